// Guest helper: shows the argument vector it was started with, one line,
// and exits with status 1 at once.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char line[4096];
  size_t used = snprintf(line, sizeof line, "showargs:");
  for (int i = 0; i < argc && used < sizeof line; ++i)
    used += snprintf(line + used, sizeof line - used, " [%s]", argv[i]);
  if (used < sizeof line) used += snprintf(line + used, sizeof line - used, "\n");
  write(STDOUT_FILENO, line, strlen(line));
  return 1;
}

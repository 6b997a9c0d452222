// Guest helper: a stand-in for a shell at the console, for testing the
// console driver itself. It prompts with "# ", answers each line with
// "got [LINE]" and ends at "exit".
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main() {
  static char line[BUFSIZ];
  for (;;) {
    write(STDOUT_FILENO, "# ", 2);
    if (!gets(line) || strcmp(line, "exit") == 0) return 0;
    char answer[BUFSIZ + 16];
    int n = snprintf(answer, sizeof answer, "got [%s]\n", line);
    write(STDOUT_FILENO, answer, n);
  }
}

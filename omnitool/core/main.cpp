// The program entry: the name it runs under selects the applet.
#include <errno.h>
#include <string.h>
#include <sys/prctl.h>
#include <stdlib.h>

#include "core/applets.h"
#include "core/common.h"

static const char *after_last_slash(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int main(int argc, char **argv) {
  errno_ptr = &errno;
  applet_name = "omnitool";
  if (argv[0] && argv[1] && strncmp(after_last_slash(argv[0]), "omnitool", 8) == 0) ++argv;

  const char *name = argv[0] ? argv[0] : "";
  if (*name == '-') ++name;
  name = after_last_slash(name);
  applet_name = name;

  // Applets the shell starts through /proc/self/exe would all be called "exe".
  char process_name[16 + 1] = {};
  prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(process_name), 0, 0, 0);
  if (strcmp(process_name, "exe") == 0)
    prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);

  int number = find_applet_by_name(name);
  if (number >= 0) run_applet_and_exit(number, name, argv);
  write_stderr_text(name);
  write_stderr_text(": applet not found\n");
  exit(127);
}

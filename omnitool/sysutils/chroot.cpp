// chroot: run a command, or the user's shell, with a new root directory.
#include "core/applets.h"
#include "core/common.h"

int chroot_main(int argc, char **argv) {
  if (!argv[1]) usage_failure();
  chroot_or_die(argv[1]);
  char **command = argv + 2;
  // The shell is looked up after the change, in the new root's files.
  char *interactive_shell[] = {const_cast<char *>(login_shell_path()), const_cast<char *>("-i"),
                               nullptr};
  if (!*command) command = interactive_shell;
  exec_or_die(command);
}

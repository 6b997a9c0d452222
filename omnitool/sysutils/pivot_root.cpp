// pivot_root: make NEW_ROOT the root file system and move the old one to
// PUT_OLD.
#include <sys/syscall.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"

int pivot_root_main(int argc, char **argv) {
  if (argc != 3) usage_failure();
  if (syscall(SYS_pivot_root, argv[1], argv[2]) != 0)
    msg_errno_die(nullptr);  // the system text alone
  return 0;
}

// Applets that are named in the table but not built into this binary yet.
// Each is a weak definition, so the real entry wins as soon as it is linked.
#include "core/applets.h"
#include "core/common.h"

static int not_built() {
  msg_error("applet not built yet");
  return 127;
}

#define UNBUILT(entry) \
  __attribute__((weak)) int entry(int, char **) { return not_built(); }

UNBUILT(shell_main)
UNBUILT(cat_main)
UNBUILT(chroot_main)
UNBUILT(cp_main)
UNBUILT(dd_main)
UNBUILT(echo_main)
UNBUILT(halt_applet_entry)
UNBUILT(init_applet_entry)
UNBUILT(kill_main)
UNBUILT(ln_main)
UNBUILT(ls_main)
UNBUILT(mkdir_applet_entry)
UNBUILT(mknod_applet_entry)
UNBUILT(mv_main)
UNBUILT(pivot_root_main)
UNBUILT(pwd_main)
UNBUILT(readahead_main)
UNBUILT(rm_main)
UNBUILT(tree_main)
UNBUILT(uptime_main)
UNBUILT(vi_main)
UNBUILT(xxd_main)
UNBUILT(printf_main)

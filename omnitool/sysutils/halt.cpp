// halt and poweroff: ask process 1 to shut the system down, or with -f ask
// the kernel directly. The first letter of the applet name picks the action.
#include <signal.h>
#include <stdlib.h>
#include <sys/reboot.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "sysutils/shutdown.h"

namespace {

struct HaltAction {
  char letter;
  int signo;    // what the init applet takes as the request
  int command;  // the Linux reboot command
};

constexpr HaltAction halt_actions[] = {
    {'h', SIGNAL_HALT, REBOOT_HALT},
    {'p', SIGNAL_POWER_OFF, REBOOT_POWER_OFF},
};

// -d takes the delay; -i is taken and ignored.
constexpr char HALT_OPTIONS[] = "^d:+nfwi\0=0";
constexpr uint32_t OPT_NO_SYNC = option_bit(HALT_OPTIONS, 'n');
constexpr uint32_t OPT_FORCE = option_bit(HALT_OPTIONS, 'f');
constexpr uint32_t OPT_WAIT_ONLY = option_bit(HALT_OPTIONS, 'w');

// Early in boot /proc may not be mounted yet, and an init that has just
// started may not yet take the signal; once /proc appears (or after the
// last look) process 1 is asked again.
int signal_init(int signo) {
  // init answers with SIGTERM to every process: this one, still on its way
  // out, would be reported by the shell as terminated, a stray line among
  // the shutdown messages.
  signal(SIGTERM, SIG_IGN);
  int result = kill(1, signo);
  if (access("/proc/meminfo", F_OK) == 0) return result;
  for (int look = 0; look < 4; look++) {
    sleep(1);
    if (access("/proc/meminfo", F_OK) == 0) break;
  }
  return kill(1, signo);
}

}  // namespace

int halt_applet_entry(int argc, char **argv) {
  const HaltAction *action = &halt_actions[0];
  for (const HaltAction &a : halt_actions)
    if (a.letter == applet_name[0]) action = &a;
  int delay = 0;
  // An operand is refused: "halt now" must not shut the system down.
  uint32_t opts = parse_options(argv, HALT_OPTIONS, &delay);
  sleep(delay);
  if (opts & OPT_WAIT_ONLY) return 0;
  if (!(opts & OPT_NO_SYNC)) sync();
  int result = opts & OPT_FORCE ? reboot(action->command) : signal_init(action->signo);
  if (result != 0) msg_errno_die(nullptr);
  if (!(opts & OPT_FORCE) && !init_takes_signal(action->signo))
    msg_error_die("process 1 does not take the request; -f asks the kernel");
  return 0;
}

// The applet table and running one applet to the end of the process.
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"

// The flag block lies directly before the names: two bits per applet, the odd
// one being the no-exec flag that the shell consults before forking.
static constexpr char applet_block[] =
    "\xa0\x0e\xeb\x3a\x23\x88"
    "ash\0cat\0chroot\0cp\0dd\0echo\0halt\0init\0kill\0ln\0ls\0mkdir\0mknod\0mv\0"
    "pivot_root\0poweroff\0pwd\0readahead\0rm\0sh\0tree\0uptime\0vi\0xxd\0";
constexpr int FLAG_BYTES = 6;

const char *const applet_names = applet_block + FLAG_BYTES;

// An applet not built into this binary leaves a null entry: its name is then
// not found, and the shell goes on to look for the command along PATH.
#pragma weak shell_main
#pragma weak cat_main
#pragma weak chroot_main
#pragma weak cp_main
#pragma weak dd_main
#pragma weak echo_main
#pragma weak halt_applet_entry
#pragma weak init_applet_entry
#pragma weak kill_main
#pragma weak ln_main
#pragma weak ls_main
#pragma weak mkdir_applet_entry
#pragma weak mknod_applet_entry
#pragma weak mv_main
#pragma weak pivot_root_main
#pragma weak pwd_main
#pragma weak readahead_main
#pragma weak rm_main
#pragma weak tree_main
#pragma weak uptime_main
#pragma weak vi_main
#pragma weak xxd_main

const AppletMain applet_mains[APPLET_COUNT] = {
    shell_main,        cat_main,           chroot_main,     cp_main,
    dd_main,           echo_main,          halt_applet_entry, init_applet_entry,
    kill_main,         ln_main,            ls_main,         mkdir_applet_entry,
    mknod_applet_entry, mv_main,           pivot_root_main, halt_applet_entry,
    pwd_main,          readahead_main,     rm_main,         shell_main,
    tree_main,         uptime_main,        vi_main,         xxd_main,
};

static constexpr const char *nth_name(int n) {
  const char *p = applet_block + FLAG_BYTES;
  for (; n > 0; --n)
    while (*p++) {
    }
  return p;
}

static constexpr int compare_names(const char *a, const char *b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return (unsigned char)*a - (unsigned char)*b;
}

static constexpr bool names_sorted_and_counted() {
  for (int i = 1; i < APPLET_COUNT; ++i)
    if (compare_names(nth_name(i - 1), nth_name(i)) >= 0) return false;
  return *nth_name(APPLET_COUNT - 1) && !*nth_name(APPLET_COUNT);
}
static_assert(names_sorted_and_counted(), "applet names must be sorted, 24 of them");
static_assert(compare_names(nth_name(APPLET_ECHO), "echo") == 0);

static constexpr bool flag_no_exec(int n) {
  return (applet_block[n / 4] >> (2 * (n % 4) + 1)) & 1;
}

static constexpr bool flags_match_no_exec_list() {
  constexpr const char *no_exec[] = {"chroot", "cp", "dd", "echo", "kill",
                                     "ln", "ls", "mkdir", "mknod", "mv",
                                     "pivot_root", "pwd", "rm", "uptime", "xxd"};
  for (int n = 0; n < APPLET_COUNT; ++n) {
    bool listed = false;
    for (const char *name : no_exec) listed |= compare_names(nth_name(n), name) == 0;
    if (listed != flag_no_exec(n)) return false;
  }
  return true;
}
static_assert(flags_match_no_exec_list(), "no-exec bits disagree with the no-exec list");

int find_applet_by_name(const char *name) {
  const char *entry = applet_names;
  for (int number = 0;; ++number) {
    const char *n = name;
    while (*entry == *n) {
      if (!*entry) return applet_mains[number] ? number : -1;
      ++entry, ++n;
    }
    // The names are sorted, so a greater byte means no later entry can match.
    if ((unsigned char)*entry > (unsigned char)*n) return -1;
    while (*entry++) {
    }
    if (!*entry) return -1;
  }
}

bool applet_no_exec(int number) { return flag_no_exec(number); }

void run_applet_and_exit(int number, const char *name, char **argv) {
  applet_name = name;
  if (number != APPLET_ECHO && argv[1] && strcmp(argv[1], "--help") == 0) {
    die_status = 0;
    fatal_exit();
  }
  int argc = 0;
  while (argv[argc]) ++argc;
  die_status = (unsigned char)applet_mains[number](argc, argv);
  fatal_exit();
}

void run_noexec_applet_and_exit(int number, const char *name, char **argv) {
  log_mode = 1;
  die_status = 1;
  optind = 0;
  die_hook = nullptr;
  prctl(PR_SET_NAME, (unsigned long)name, 0, 0, 0);
  run_applet_and_exit(number, name, argv);
}

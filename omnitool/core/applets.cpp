// The applet table and running one applet to the end of the process.
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"

constexpr unsigned char applet_flag_list[] = {
#define APPLET(name, entry, flags) flags,
#include "core/applets.def"
#undef APPLET
};
constexpr int FLAG_BYTES = (APPLET_COUNT + 3) / 4;
constexpr int NAME_BYTES = 1
#define APPLET(name, entry, flags) +int(sizeof #name)
#include "core/applets.def"
#undef APPLET
    ;

// The flag block lies directly before the names: applet n has bits 2*(n%4)
// and 2*(n%4)+1 of byte n/4. The names follow, each ended by a NUL, the block
// by an empty name.
struct AppletBlock {
  char bytes[FLAG_BYTES + NAME_BYTES];
};

static constexpr AppletBlock make_applet_block() {
  AppletBlock block{};
  for (int n = 0; n < APPLET_COUNT; ++n)
    block.bytes[n / 4] = static_cast<char>(block.bytes[n / 4] | applet_flag_list[n] << 2 * (n % 4));
  char *p = block.bytes + FLAG_BYTES;
  for (const char *name : applet_list)
    while ((*p++ = *name++)) {
    }
  *p = 0;
  return block;
}
static constexpr AppletBlock applet_block = make_applet_block();

static constexpr bool names_sorted_and_unique() {
  for (int i = 1; i < APPLET_COUNT; ++i)
    if (compare_text(applet_list[i - 1], applet_list[i]) >= 0) return false;
  return true;
}
static_assert(names_sorted_and_unique(),
              "applets.def must list the applets in byte order, each name once");

const char *const applet_names = applet_block.bytes + FLAG_BYTES;

// An applet not built into this binary leaves a null entry: its name is then
// not found, and the shell goes on to look for the command along PATH.
#define WEAK_PRAGMA(text) _Pragma(#text)
#define APPLET(name, entry, flags) WEAK_PRAGMA(weak entry)
#include "core/applets.def"
#undef APPLET

const AppletMain applet_mains[APPLET_COUNT] = {
#define APPLET(name, entry, flags) entry,
#include "core/applets.def"
#undef APPLET
};

static constexpr bool flag_no_exec(int n) {
  return applet_block.bytes[n / 4] >> 2 * (n % 4) & APPLET_NO_EXEC;
}

int find_applet_by_name(const char *name) {
  const char *entry = applet_names;
  for (int number = 0;; ++number) {
    const char *n = name;
    while (*entry == *n) {
      if (!*entry) return applet_mains[number] ? number : -1;
      ++entry, ++n;
    }
    // The names are sorted, so a greater byte means no later entry can match.
    if (static_cast<unsigned char>(*entry) > static_cast<unsigned char>(*n)) return -1;
    while (*entry++) {
    }
    if (!*entry) return -1;
  }
}

bool applet_no_exec(int number) { return flag_no_exec(number); }

void run_applet_and_exit(int number, const char *name, char **argv) {
  applet_name = name;
  // A help request ends the process, and process 1 must not end: the init
  // applet there takes the word as its runlevel instead.
  bool takes_help = number != APPLET_ECHO && !(number == APPLET_INIT && getpid() == 1);
  if (takes_help && argv[1] && strcmp(argv[1], "--help") == 0) {
    die_status = 0;
    fatal_exit();
  }
  int argc = 0;
  while (argv[argc]) ++argc;
  die_status = static_cast<unsigned char>(applet_mains[number](argc, argv));
  fatal_exit();
}

void run_noexec_applet_and_exit(int number, const char *name, char **argv) {
  log_mode = 1;
  die_status = 1;
  optind = 0;
  die_hook = nullptr;
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);
  run_applet_and_exit(number, name, argv);
}

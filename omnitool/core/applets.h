// The applet table: names, entry functions and flags, shared by the
// dispatcher and the shell's command lookup. Everything here is derived from
// the one list in applets.def.
#pragma once

#include "core/helpers.h"

using AppletMain = int (*)(int argc, char **argv);

// Two flag bits per applet. APPLET_NO_EXEC: the applet may run in a child the
// shell has already forked, without a new execve. APPLET_UNCONSULTED: carried
// in the flag block for the applets that have always had it, but read by no
// part of the system.
enum AppletFlag : unsigned char {
  APPLET_UNCONSULTED = 1,
  APPLET_NO_EXEC = 2,
};

// Entry functions of the applets, one per source file.
#define APPLET(name, entry, flags) int entry(int argc, char **argv);
#include "core/applets.def"
#undef APPLET
// Not an applet: the shell's printf builtin runs it in-process.
int printf_main(int argc, char **argv);

inline constexpr const char *applet_list[] = {
#define APPLET(name, entry, flags) #name,
#include "core/applets.def"
#undef APPLET
};
constexpr int APPLET_COUNT = sizeof applet_list / sizeof applet_list[0];

// The number of a named applet, for the few that the dispatcher treats
// specially; -1 (and so a failed static_assert at the use) if there is none.
constexpr int applet_number(const char *name) {
  for (int n = 0; n < APPLET_COUNT; ++n)
    if (compare_text(applet_list[n], name) == 0) return n;
  return -1;
}
constexpr int APPLET_ECHO = applet_number("echo");
static_assert(APPLET_ECHO >= 0);
constexpr int APPLET_INIT = applet_number("init");
static_assert(APPLET_INIT >= 0);

extern const char *const applet_names;
extern const AppletMain applet_mains[APPLET_COUNT];

int find_applet_by_name(const char *name);
[[noreturn]] void run_applet_and_exit(int number, const char *name, char **argv);
[[noreturn]] void run_noexec_applet_and_exit(int number, const char *name, char **argv);
bool applet_no_exec(int number);

// The applet table: names, entry functions and flags, shared by the
// dispatcher and the shell's command lookup. Applet numbers are positions in
// the sorted name block and must not change.
#pragma once

using AppletMain = int (*)(int argc, char **argv);

constexpr int APPLET_COUNT = 24;
constexpr int APPLET_ECHO = 5;

extern const char *const applet_names;
extern const AppletMain applet_mains[APPLET_COUNT];

int find_applet_by_name(const char *name);
[[noreturn]] void run_applet_and_exit(int number, const char *name, char **argv);
[[noreturn]] void run_noexec_applet_and_exit(int number, const char *name, char **argv);
bool applet_no_exec(int number);

// Entry functions of the applets, one per source file.
int shell_main(int argc, char **argv);
int cat_main(int argc, char **argv);
int chroot_main(int argc, char **argv);
int cp_main(int argc, char **argv);
int dd_main(int argc, char **argv);
int echo_main(int argc, char **argv);
int halt_applet_entry(int argc, char **argv);
int init_applet_entry(int argc, char **argv);
int kill_main(int argc, char **argv);
int ln_main(int argc, char **argv);
int ls_main(int argc, char **argv);
int mkdir_applet_entry(int argc, char **argv);
int mknod_applet_entry(int argc, char **argv);
int mv_main(int argc, char **argv);
int pivot_root_main(int argc, char **argv);
int pwd_main(int argc, char **argv);
int readahead_main(int argc, char **argv);
int rm_main(int argc, char **argv);
int tree_main(int argc, char **argv);
int uptime_main(int argc, char **argv);
int vi_main(int argc, char **argv);
int xxd_main(int argc, char **argv);
// Not an applet: the shell's printf builtin runs it in-process.
int printf_main(int argc, char **argv);

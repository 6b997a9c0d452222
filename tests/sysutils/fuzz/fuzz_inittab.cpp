// libFuzzer target: the inittab reader, from the configuration reader's
// lines to the action list. The input is the whole file. Every action kept
// must be one known kind with a command that can run and a terminal that
// is either empty or a terminated /dev/ name; a repeated line is kept once.
// The init applet's own file is compiled in here so that its reader is the
// one fuzzed; its log goes nowhere (no system log, no console).
#include <stdio.h>
#include <sys/mman.h>
#include <syslog.h>

#include "../../core/fuzz/fuzz_common.h"

#define openlog(...) static_cast<void>(0)
#define syslog(...) static_cast<void>(0)
#define closelog() static_cast<void>(0)
#define write_all(fd, buffer, count) static_cast<ssize_t>(count)
#include "sysutils/init.cpp"
#undef write_all

namespace {

bool known_kind(unsigned char kind) {
  return kind && (kind & (kind - 1)) == 0;  // one bit of the eight
}

void check_and_free_actions() {
  for (InitAction *a = action_list; a;) {
    InitAction *next = a->next;
    if (!known_kind(a->action_type)) abort();
    if (!memchr(a->terminal, '\0', TERMINAL_SIZE)) abort();
    if (a->terminal[0] && strncmp(a->terminal, "/dev/", 5) != 0) abort();
    if (!a->command[strspn(a->command, " \t")]) abort();
    for (InitAction *b = next; b; b = b->next)
      if (strcmp(a->command, b->command) == 0 && strcmp(a->terminal, b->terminal) == 0) abort();
    free(a);
    a = next;
  }
  action_list = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > 4096) return 0;
  fuzz_init("init");
  int fd = memfd_create("inittab", 0);
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (setjmp(fuzz_jump) == 0) load_inittab(path);
  close(fd);
  check_and_free_actions();
  return 0;
}

// The one table of signal names, shared by kill and the shell's trap and
// kill builtins.
#include <errno.h>
#include <stdio.h>
#include <strings.h>

#include "core/common.h"
#include "core/helpers.h"

namespace {

// Indexed by signal number; 0 is the shell's EXIT pseudo-signal.
constexpr char signal_names[SIGNAL_NAME_COUNT][7] = {
    "EXIT", "HUP",  "INT",  "QUIT", "ILL",    "TRAP",   "ABRT",  "BUS",  "FPE",  "KILL", "USR1",
    "SEGV", "USR2", "PIPE", "ALRM", "TERM",   "STKFLT", "CHLD",  "CONT", "STOP", "TSTP", "TTIN",
    "TTOU", "URG",  "XCPU", "XFSZ", "VTALRM", "PROF",   "WINCH", "POLL", "PWR",  "SYS",
};

static_assert(SIGNAL_NAME_COUNT == 32);
// Spot checks that no entry was lost or added before these positions, since the index is the
// signal number.
static_assert(signal_names[9][0] == 'K' && signal_names[15][0] == 'T' &&
              signal_names[31][0] == 'S');

}  // namespace

int signal_number(const char *text) {
  int saved = errno;
  unsigned long n = strict_strtoul(text, nullptr, 10);
  errno = saved;
  // Text that is a name converts to the largest unsigned long, so it fails this test and goes on
  // to the table.
  if (n <= 64) return static_cast<int>(n);
  // The prefix is optional and case does not matter: "sigterm" and "TERM" both give 15.
  if (strncasecmp(text, "SIG", 3) == 0) text += 3;
  for (int i = 0; i < SIGNAL_NAME_COUNT; i++) {
    if (signal_names[i][0] && strcasecmp(text, signal_names[i]) == 0) return i;
  }
  return -1;
}

const char *signal_name(int number) {
  if (number >= 0 && number < SIGNAL_NAME_COUNT && signal_names[number][0])
    return signal_names[number];
  // This text sits in the shared number buffer, so the next number conversion there overwrites it.
  return signed_to_text(number);
}

void print_signal_list() {
  // Starting at 1 leaves out EXIT, which is not a real signal.
  for (unsigned n = 1; n < SIGNAL_NAME_COUNT; n++) {
    if (signal_names[n][0]) printf("%2u) %s\n", n, signal_names[n]);
  }
}

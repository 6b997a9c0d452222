// kill: send a signal to processes, or list signal names. The shell's kill
// builtin calls this entry in-process after turning job specifications into
// space-separated process ids, so one argument may hold several ids.
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"

namespace {

// The highest number signal_number accepts.
constexpr unsigned long MAX_SIGNAL = 64;

// Output may go to the shell's own standard output, so an error is
// reported and cleared rather than ending the process.
int flush_listing(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    msg_errno_text("standard output");
    clearerr(stdout);
    return 1;
  }
  return status;
}

int unknown_signal(const char *arg) {
  msg_error("unknown signal '%s'", arg);
  return flush_listing(1);
}

int list_signals(char **args) {
  clearerr(stdout);  // only this listing's own errors count
  if (!*args) {
    print_signal_list();
    return flush_listing(0);
  }
  for (; *args; args++) {
    const char *arg = *args;
    if (isdigit(static_cast<unsigned char>(arg[0]))) {
      errno = 0;
      unsigned long n = strict_strtoul(arg, nullptr, 10);
      // A number names signal N or the exit status 128 + N; anything else
      // would be printed back as if it were a signal.
      if (errno || n > 255 || (n & 127) > MAX_SIGNAL) return unknown_signal(arg);
      printf("%s\n", signal_name(static_cast<int>(n & 127)));
    } else {
      int n = signal_number(arg);
      if (n < 0) return unknown_signal(arg);
      printf("%d\n", n);
    }
  }
  return flush_listing(0);
}

// Signals every id in one argument; returns the number of failures.
int signal_ids(const char *arg, int signo) {
  // An empty id would otherwise send nothing and report success.
  if (!*arg) {
    msg_error("invalid number '%s'", arg);
    return 1;
  }
  int failures = 0;
  const char *p = arg;
  while (*p) {
    if (*p == ' ') p++;
    char *end;
    errno = 0;
    long pid = strict_strtol(p, &end, 10);
    if (errno && !(errno == EINVAL && *end == ' ')) {
      msg_error("invalid number '%s'", p);
      return failures + 1;
    }
    if (kill(static_cast<pid_t>(pid), signo) != 0) {
      msg_errno("can't kill pid %d", static_cast<int>(pid));
      failures++;
    }
    p = end;
  }
  return failures;
}

}  // namespace

int kill_main(int argc, char **argv) {
  int signo = SIGTERM;
  char **args = argv + 1;
  const char *first = *args;
  if (first && first[0] == '-') {
    if (strcmp(first, "-l") == 0) return list_signals(args + 1);
    args++;
    if (strcmp(first, "--") != 0) {
      const char *spec = first + 1;
      if (strcmp(first, "-s") == 0 && *args) spec = *args++;
      signo = signal_number(spec);
      if (signo < 0) {
        msg_error("bad signal name '%s'", spec);
        return 1;
      }
      // kill -TERM -- -PGID: the ids may start with '-' after the signal.
      if (*args && strcmp(*args, "--") == 0) args++;
    }
  }
  if (!*args) {
    msg_error("you need to specify whom to kill");
    return 1;
  }
  int failures = 0;
  for (; *args; args++) failures += signal_ids(*args, signo);
  // The status counts failures; past 255 it would wrap to success.
  return failures > 255 ? 255 : failures;
}

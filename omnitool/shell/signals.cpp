// The shell's own signal dispositions and its handler, which only records
// what arrived: traps run at safe points (traps.cpp), and SIGINT becomes an
// interrupt only where interrupts are not held.
#include "shell/shell.h"

#include <signal.h>
#include <string.h>

// Works out whether a signal should be caught, ignored or left at its default, and notes the ones
// that arrive in shared shell state. set_signal derives the wanted mode from the trap table and
// the shell options, and calls sigaction only when that differs from the mode remembered in
// signal_mode. It therefore has to run again after a trap changes. on_signal leaves its marks in
// got_signal and signal_pending, which run_pending_traps reads later.
enum : int { MODE_UNKNOWN, MODE_DEFAULT, MODE_CAUGHT, MODE_IGNORED, MODE_IGNORED_FOR_GOOD };

static void on_signal(int sig) {
  if (sig == SIGCHLD) {
    shell->sigchld_pending = 1;
    if (!shell->trap[SIGCHLD]) return;
  }
  shell->got_signal[sig] = 1;
  shell->signal_pending = static_cast<unsigned char>(sig);
  if ((sig == SIGHUP || sig == SIGTERM) && !shell->trap[sig])
    shell->fatal_signal = sig;  // for EXIT
  // An untrapped SIGINT, or a SIGHUP or SIGTERM just noted as fatal, interrupts at once; while
  // int_suppress is nonzero it is only remembered in int_pending.
  if ((sig == SIGINT || shell->fatal_signal == sig) && !shell->trap[sig]) {
    if (!shell->int_suppress) {
      shell->signal_pending = 0;
      raise_interrupt();
    }
    shell->int_pending = 1;
  }
}

void set_signal(int sig) {
  if (sig <= 0 || sig >= SIGNAL_LIMIT) return;
  const char *trap = shell->trap[sig];
  // No trap means default, an empty trap text means ignore, any other text means catch.
  int wanted = trap ? (*trap ? MODE_CAUGHT : MODE_IGNORED) : MODE_DEFAULT;
  if (!trap && shell->shell_level == 0) {
    switch (sig) {
      case SIGINT:
        if (is_interactive() || shell->minus_c_arg || !option_on(OPT_STDIN)) wanted = MODE_CAUGHT;
        break;
      case SIGQUIT: wanted = MODE_IGNORED; break;
      case SIGTERM:
        if (is_interactive()) wanted = MODE_IGNORED;
        break;
      case SIGTSTP:
      case SIGTTOU:
        if (option_on(OPT_MONITOR)) wanted = MODE_IGNORED;
        break;
      default: break;
    }
  }
  if (sig == SIGCHLD) wanted = MODE_CAUGHT;
  // With an EXIT trap, the signals that end a shell are caught so that the
  // trap can run first (raise_interrupt).
  if ((sig == SIGHUP || sig == SIGTERM) && wanted == MODE_DEFAULT && shell->trap[TRAP_EXIT])
    wanted = MODE_CAUGHT;
  unsigned char &mode = shell->signal_mode[sig];
  if (mode == MODE_UNKNOWN) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) < 0) return;
    if (current.sa_handler == SIG_IGN) {
      if ((sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) && !option_on(OPT_MONITOR))
        mode = MODE_DEFAULT;
      else
        mode = MODE_IGNORED_FOR_GOOD;
      if (mode == MODE_IGNORED_FOR_GOOD) return;
    } else {
      mode = MODE_DEFAULT;
      if (wanted == MODE_DEFAULT) return;
    }
  }
  // A signal ignored for good stays ignored whatever its trap says, and an unchanged mode needs no
  // system call.
  if (mode == MODE_IGNORED_FOR_GOOD || mode == wanted) return;
  mode = static_cast<unsigned char>(wanted);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = wanted == MODE_CAUGHT    ? on_signal
                      : wanted == MODE_IGNORED ? SIG_IGN
                                               : SIG_DFL;
  // Other signals wait while the handler runs, so they cannot cut into its updates.
  sigfillset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// The recorded mode makes later set_signal calls for sig return early. sig must be a valid index
// into signal_mode.
void ignore_signal_for_good(int sig) {
  unsigned char &mode = shell->signal_mode[sig];
  if (mode != MODE_IGNORED && mode != MODE_IGNORED_FOR_GOOD) signal(sig, SIG_IGN);
  mode = MODE_IGNORED_FOR_GOOD;
}

void signals_init() { set_signal(SIGCHLD); }

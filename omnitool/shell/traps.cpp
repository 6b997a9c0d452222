// The trap table: the trap builtin, clearing the traps in a child and
// running the traps of signals that arrived.
#include "shell/shell.h"

#include "shell/builtins.h"

#include "core/helpers.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

// A child starts with the traps of its parent cleared, except those that
// ignore a signal.
void clear_traps() {
  INTS_OFF();
  for (int i = 0; i < TRAP_COUNT; i++) {
    char *t = shell->trap[i];
    if (t && *t) {
      // A separate trap_view may still point at these strings for trap_builtin to list, so they
      // are freed only when the view is the table itself.
      if (shell->trap_view == shell->trap) free(t);
      shell->trap[i] = nullptr;
      if (i >= 1 && i < SIGNAL_LIMIT) set_signal(i);
    }
  }
  shell->traps_may_be_set = 0;
  set_signal(SIGHUP);  // no longer caught for an EXIT trap
  set_signal(SIGTERM);
  INTS_ON();
}

void run_pending_traps() {
  if (!shell->signal_pending) return;
  int saved = shell->saved_status;
  int keep = saved != -1 ? saved : shell->exit_status;
  shell->saved_status = keep;
  // Cleared before the scan, so that a signal arriving during it sets the mark again.
  shell->signal_pending = 0;
  for (int sig = 1; sig < SIGNAL_LIMIT; sig++) {
    if (!shell->got_signal[sig]) continue;
    // A pending skip stops the scan; the signal is marked pending again so that a later call picks
    // it up.
    if (shell->eval.skip_state) {
      shell->signal_pending = static_cast<unsigned char>(sig);
      break;
    }
    if (sig == SIGINT && !shell->trap[SIGINT]) continue;
    // Cleared before the trap runs, so that a repeat during the trap is not lost.
    shell->got_signal[sig] = 0;
    char *trap = shell->trap[sig];
    if (!trap || !*trap) continue;
    vars.trap_depth++;
    evaluate_string(trap, 0);
    vars.trap_depth--;
    // The status from before the traps comes back: if it was 3 and the trap ends with 0, it is 3
    // again. Under SKIP_FUNC the trap's own status stands.
    if (shell->eval.skip_state != SKIP_FUNC) shell->exit_status = static_cast<unsigned char>(keep);
  }
  shell->saved_status = saved;
}

int trap_builtin(int argc, char **argv) {
  char **args = argv + 1;
  if (*args && strcmp(*args, "--") == 0) args++;
  if (!*args) {
    char **view = shell->trap_view ? shell->trap_view : shell->trap;
    for (int i = 0; i < TRAP_COUNT; i++)
      if (view[i])
        out1_format("trap -- %s %s\n", shell_quote(view[i]),
                    i == TRAP_ERR ? "ERR" : signal_name(i));
    return 0;
  }
  const char *action = nullptr;
  // A lone operand, or a number in first place, means there is no action: every operand is then a
  // signal to reset.
  if (args[1] && !is_number(args[0])) action = *args++;
  int status = 0;
  for (; *args; args++) {
    int sig = strcmp(*args, "ERR") == 0 ? TRAP_ERR : signal_number(*args);
    if (sig < 0 || sig >= TRAP_COUNT) {
      shell_report(MessagePrefix::none, "%s: invalid signal specification", *args);
      status = 1;
      continue;
    }
    INTS_OFF();
    char *text = nullptr;
    // A missing action or - leaves text null, which restores the default; an empty action is
    // stored as an empty string, which ignores the signal.
    if (action && strcmp(action, "-") != 0) {
      if (*action) shell->traps_may_be_set = 1;
      text = strdup_or_die(action);
    }
    free(shell->trap[sig]);
    shell->trap[sig] = text;
    if (sig >= 1 && sig < SIGNAL_LIMIT) set_signal(sig);
    // set_signal looks at the EXIT trap when choosing the mode of these two.
    if (sig == TRAP_EXIT) {
      set_signal(SIGHUP);
      set_signal(SIGTERM);
    }
    INTS_ON();
  }
  return status;
}

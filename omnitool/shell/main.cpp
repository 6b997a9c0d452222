// The shell applet's entry: global state, the command line and options,
// start-up files, the read-parse-evaluate loop, recovery at top level and
// the single exit path.
#include "shell/shell.h"

#include "core/version.h"
#include "shell/builtins.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Runs the shell from start to exit. shell_main sets up the global state, then works through
// numbered start stages (arguments, profiles, the ENV file, commands) behind one catch point, so
// an error at an interactive prompt resumes at the right stage instead of starting over.
// command_loop reads and evaluates one command at a time, both for profiles and for the main
// input. Options live in shell->option_flags, shared by the command line and the set builtin.
// Endings go through exit_shell, which runs the EXIT trap and keeps the status from before it.
extern char **environ;

// One string per option: its letter (a zero byte when it has none), then its
// long name (empty for options given on the command line only).
static constexpr char option_table[OPTION_COUNT][11] = {
    "eerrexit", "fnoglob",  "Iignoreeof", "i",        "mmonitor",   "nnoexec",
    "s",        "c",        "xxtrace",    "vverbose", "Cnoclobber", "aallexport",
    "bnotify",  "unounset", "Eerrtrace",  "\0vi",     "\0pipefail"};
// Catches a table and an OPT_ enum that have drifted apart, since rows are found by option number.
static_assert(option_table[OPT_PIPEFAIL][1] == 'p' && option_table[OPT_XTRACE][0] == 'x');

// Built on first use. Options without a letter give a zero byte and stand last in the table, so
// the letters before them form one string.
const char *option_letters() {
  if (!shell->start.option_letter_list[0])
    for (int i = 0; i < OPTION_COUNT; i++) shell->start.option_letter_list[i] = option_table[i][0];
  return shell->start.option_letter_list;
}

static const char *long_name(int i) { return option_table[i] + 1; }

// ---- positional parameters ------------------------------------------------------

// Owned parameters live in one block: the vector followed by the strings.
void free_positional() {
  // Borrowed parameters are left alone; freeing them is up to their owner.
  if (!vars.params_owned) return;
  INTS_OFF();
  free(vars.params);
  vars.params = nullptr;
  vars.param_count = 0;
  vars.params_owned = false;
  INTS_ON();
}

void set_positional(char **argv) {
  int n = 0;
  size_t bytes = 0;
  while (argv[n]) bytes += strlen(argv[n++]) + 1;
  // One block for the n + 1 pointers and the text: for "a" and "bc" that is three pointers and 5
  // bytes. Since the copy is finished before the old block goes, argv may point into the current
  // parameters.
  char **copy = static_cast<char **>(alloc_or_die((n + 1) * sizeof(char *) + bytes));
  char *text = reinterpret_cast<char *>(copy + n + 1);
  for (int i = 0; i < n; i++) {
    size_t length = strlen(argv[i]) + 1;
    memcpy(text, argv[i], length);
    copy[i] = text;
    text += length;
  }
  copy[n] = nullptr;
  INTS_OFF();
  free_positional();
  vars.params = copy;
  vars.param_count = n;
  vars.params_owned = true;
  INTS_ON();
}

// ---- options ------------------------------------------------------------------------

void show_options(int plus) {
  // With plus set, the output is a list of set commands that would restore the options. Testing
  // for 1 makes the "not given" value 2, present during start-up, show as off.
  for (int i = 0; i < OPTION_COUNT; i++) {
    if (!*long_name(i)) continue;
    if (plus)
      out1_format("set %co %s\n", shell->option_flags[i] == 1 ? '-' : '+', long_name(i));
    else
      out1_format("%-16s%s\n", long_name(i), shell->option_flags[i] == 1 ? "on" : "off");
  }
}

int find_long_option(const char *name) {
  for (int i = 0; i < OPTION_COUNT; i++)
    if (*long_name(i) && strcmp(long_name(i), name) == 0) return i;
  return -1;
}

static bool set_long_option(const char *name, int value) {
  int i = find_long_option(name);
  if (i < 0) return false;
  shell->option_flags[i] = static_cast<unsigned char>(value);
  return true;
}

// Letters without a long name (i, s, c) are refused here, so they can be given on the command line
// but not through set.
static void set_option_letter(int letter, int value, int sign) {
  for (int i = 0; i < OPTION_COUNT; i++)
    if (option_table[i][0] == letter && *long_name(i)) {
      shell->option_flags[i] = static_cast<unsigned char>(value);
      return;
    }
  raise_shell_error("illegal option %c%c", sign, letter);
}

// Shared by start-up (login not null) and the set builtin (login null). It moves arg_cursor past
// the options and leaves it at the first operand. A bad -o name returns 1, while a bad letter
// raises an error.
int shell_parse_options(int *login) {
  static char *empty[] = {nullptr};
  while (char *word = *shell->options.arg_cursor) {
    if (word[0] != '-' && word[0] != '+') break;
    shell->options.arg_cursor++;
    int value = word[0] == '-';
    // "-" and "--" end the options. For set, "-" also turns off tracing and verbose, and "--" with
    // nothing after it clears the parameters.
    if (value && (!word[1] || (word[1] == '-' && !word[2]))) {
      if (!login) {
        if (!word[1]) {
          shell->option_flags[OPT_XTRACE] = 0;
          shell->option_flags[OPT_VERBOSE] = 0;
        } else if (!*shell->options.arg_cursor) {
          set_positional(empty);
        }
      }
      break;
    }
    for (const char *p = word + 1; *p; p++) {
      int c = static_cast<unsigned char>(*p);
      if (login) {
        if (c == 'c') {
          shell->option_flags[OPT_CSTRING] = 1;
          continue;
        }
        if (c == 's') {
          shell->option_flags[OPT_STDIN] = 1;
          continue;
        }
        if (c == 'i') {
          shell->option_flags[OPT_INTERACTIVE] = 1;
          continue;
        }
        if (c == 'l') {
          *login = 1;
          continue;
        }
        if (c == '-' && value) {
          if (strcmp(p + 1, "login") != 0) raise_shell_error("illegal option %s", word);
          *login = 1;
          break;
        }
      }
      if (c == 'o') {
        if (*shell->options.arg_cursor) {
          // The name is the next word, not the rest of this one, so "-eo pipefail" sets both
          // options and any letters after 'o' are still read.
          const char *name = *shell->options.arg_cursor++;
          if (!set_long_option(name, value)) {
            shell_message("illegal option %co %s", word[0], name);
            return 1;
          }
        } else {
          show_options(!value);
        }
        continue;
      }
      set_option_letter(c, value, word[0]);
    }
  }
  return 0;
}

void options_changed() {
  // Stored plus one, so 0 matches neither state and a zeroed field makes the first call set up the
  // signals.
  int now = shell->option_flags[OPT_INTERACTIVE] + 1;
  if (now != shell->start.last_interactive) {
    shell->start.last_interactive = now;
    set_signal(SIGINT);
    set_signal(SIGQUIT);
    set_signal(SIGTERM);
    if (is_interactive() && !shell->start.banner_printed) {
      shell->start.banner_printed = true;
      out1_format("\n\n%s %s\n\n", OMNITOOL_VERSION, "built-in shell (ash)");
      shell_flush_all();
    }
  }
  set_job_control(shell->option_flags[OPT_MONITOR]);
  // The vi option is accepted but cleared again at once.
  shell->option_flags[OPT_VI] = 0;
}

int set_builtin(int argc, char **argv) {
  if (argc < 2) {
    var_show("", 0, VAR_UNSET);
    return 0;
  }
  INTS_OFF();
  // Reads from shell->options.arg_cursor, not from argv, so the cursor must already stand at the
  // first argument.
  int status = shell_parse_options(nullptr);
  if (status == 0) {
    options_changed();
    // Without operands the parameters stay, so "set -x" does not clear them.
    if (*shell->options.arg_cursor) set_positional(shell->options.arg_cursor);
  }
  INTS_ON();
  return status;
}

int shift_builtin(int argc, char **argv) {
  int n = argc > 1 ? parse_status_number(argv[1]) : 1;
  if (n > vars.param_count) return 1;
  INTS_OFF();
  // The + 1 moves the closing null pointer too: with 3 parameters and a shift of 1, three pointers
  // move. The block's start does not change, so free_positional can still free it.
  memmove(vars.params, vars.params + n, (vars.param_count - n + 1) * sizeof(char *));
  vars.param_count -= n;
  INTS_ON();
  return 0;
}

// ---- the command loop -------------------------------------------------------------

int command_loop(int top) {
  int status = 0;
  int eof_count = 0;
  for (;;) {
    StackMark mark;
    stack_mark_set(&mark);
    report_changed_jobs();
    // A trap whose signal came while the shell waited at its prompt runs
    // before the next prompt, not after the next line.
    if (is_interactive() && top) run_pending_traps();
    Node *n = parse_command(is_interactive() && top);
    if (n == NODE_EOF) {
      stack_mark_pop(&mark);
      // A nested loop ends at the first end of input. At top level, stopped jobs or ignoreeof can
      // hold the shell open, but after 50 ends in a row the next one leaves anyway, so a closed
      // terminal cannot keep it looping.
      if (!top || eof_count >= 50) break;
      if (!stopped_jobs_warning()) {
        if (!is_interactive()) break;
        if (!option_on(OPT_IGNOREEOF)) {
          out2_string("\n");
          break;
        }
        out2_string("\nUse \"exit\" to leave shell.\n");
      }
      eof_count++;
      continue;
    }
    // Halved with each command, so the warning state runs down to 0 unless it is set again.
    shell->job_warning >>= 1;
    eof_count = 0;
    if (n) status = evaluate_tree(n, 0);
    stack_mark_pop(&mark);
    if (shell->eval.skip_state) {
      // A return has reached its target here, so its bits are cleared; others are left for the
      // caller.
      shell->eval.skip_state &= static_cast<unsigned char>(~(SKIP_FUNC | SKIP_FILE));
      break;
    }
  }
  return status;
}

// The name is expanded first, which is what makes "$HOME/.profile" work. A file that cannot be
// opened is skipped.
static void read_profile(const char *name) {
  const char *file = expand_prompt_string(name);
  if (input_set_file(file, INPUT_PUSH | INPUT_MISSING_OK) < 0) return;
  command_loop(0);
  input_pop();
}

// ---- exiting --------------------------------------------------------------------------

void reset_exit_state(int kind) {
  // -1 means no status is waiting. Otherwise the saved one wins when an exit raised the exception
  // or exit_shell has marked its trap as finished with SKIP_FILE.
  if (shell->saved_status != -1) {
    if (kind == EXC_EXIT || shell->eval.skip_state == SKIP_FILE)
      shell->exit_status = static_cast<unsigned char>(shell->saved_status);
    shell->saved_status = -1;
  }
  reset_evaluation();
  unwind_redirections(nullptr);
}

void exit_shell() {
  shell->saved_status = shell->exit_status;
  volatile int kind = -1;
  Catch c;
  if (!SHELL_TRY(c)) {
    if (char *trap = shell->trap[TRAP_EXIT]) {
      // Cleared before it runs, so an exit inside the trap cannot start it again.
      shell->trap[TRAP_EXIT] = nullptr;
      shell->eval.skip_state = SKIP_NONE;
      vars.trap_depth++;
      evaluate_string(trap, 0);
      vars.trap_depth--;
      // Makes reset_exit_state bring back the earlier status: after status 3 and a trap that ends
      // with 0, the shell still exits with 3.
      shell->eval.skip_state = SKIP_FILE;
    }
    catch_end(c);
  } else {
    kind = shell->exception_kind;
  }
  reset_exit_state(kind);
  set_job_control(0);
  // _exit skips stdio's own clean-up, so buffered output would be lost without these flushes.
  fflush(stdout);
  fflush(stderr);
  if (shell->fatal_signal) {
    // Dies by the signal itself, with its default action restored, so that the parent sees a death
    // by signal and not a plain exit status.
    signal(shell->fatal_signal, SIG_DFL);
    raise(shell->fatal_signal);
  }
  _exit(shell->exit_status);
}

// The end of a forked child: whatever exception ended its work decides the
// status the same way the top level would.
void exit_after_exception() {
  reset_exit_state(shell->exception_kind);
  exit_shell();
}

// ---- start ------------------------------------------------------------------------------

static void process_arguments(char **argv) {
  shell->start.login_flag = argv[0][0] == '-';
  shell->dollar_zero = argv[0];
  shell->options.arg_cursor = argv + 1;
  // 2 means "not given", which lets the defaults below tell an untouched option from one turned
  // off, such as +m. The & 1 further down turns a remaining 2 into 0.
  memset(shell->option_flags, 2, OPTION_COUNT);
  if (shell_parse_options(&shell->start.login_flag)) {
    shell->exit_status = 2;  // a bad -o name on the command line runs nothing and fails
    raise_exception(EXC_ERROR);
  }
  bool minus_c = shell->option_flags[OPT_CSTRING] == 1;
  if (!*shell->options.arg_cursor) {
    if (minus_c) raise_shell_error("%s requires an argument", "-c");
    shell->option_flags[OPT_STDIN] = 1;
  }
  if (shell->option_flags[OPT_INTERACTIVE] == 2 && shell->option_flags[OPT_STDIN] == 1 &&
      !minus_c && isatty(0) && isatty(1))
    shell->option_flags[OPT_INTERACTIVE] = 1;
  if (shell->option_flags[OPT_MONITOR] == 2)
    shell->option_flags[OPT_MONITOR] = shell->option_flags[OPT_INTERACTIVE];
  for (int i = 0; i < OPTION_COUNT; i++) shell->option_flags[i] &= 1;
  if (minus_c) {
    shell->minus_c_arg = *shell->options.arg_cursor++;
    // In sh -c 'echo $1' name a, "name" becomes $0 and "a" becomes $1.
    if (*shell->options.arg_cursor) {
      shell->dollar_zero = *shell->options.arg_cursor++;
      shell->command_name = shell->dollar_zero;
    }
  } else if (!option_on(OPT_STDIN)) {
    const char *file = *shell->options.arg_cursor++;
    input_set_file(file, 0);
    shell->dollar_zero = const_cast<char *>(file);
    shell->command_name = file;
  }
  set_positional(shell->options.arg_cursor);
  if (is_interactive()) signal(SIGHUP, SIG_DFL);
  options_changed();
}

// Back to a clean reader, scope and lexer after an error or interrupt at
// the prompt: the evaluation and the redirections were put back by
// reset_exit_state already, as on every exit path.
static void reset_after_error(StackMark *mark) {
  input_pop_all();
  input_discard_buffered();
  locals_pop_to(nullptr);
  lexer_reset();
  stack_mark_pop(mark);
  // The exception may have jumped out of a section that held interrupts, so the hold is dropped
  // whatever its depth.
  INTS_FORCE_ON();
}

int shell_main(int argc, char **argv) {
  shell_state_init();
  arena_init();
  input_init();
  check_stack_depth();
  shell->root_pid = getpid();
  signals_init();
  vars_init(environ);
  StackMark mark;
  stack_mark_set(&mark);
  Catch top;
  // The body runs each time an exception arrives here; the loop then sets the catch point again
  // and falls through to the stage reached.
  while (SHELL_TRY(top)) {
    int kind = shell->exception_kind;
    reset_exit_state(kind);
    if (kind == EXC_END || kind == EXC_EXIT || shell->start.start_stage == StartStage::arguments ||
        !is_interactive() || shell->shell_level != 0)
      exit_shell();
    if (kind == EXC_INTERRUPT) out2_string("\n");
    reset_after_error(&mark);
    if (shell->start.start_stage != StartStage::commands)
      shell->start.start_stage =
          static_cast<StartStage>(static_cast<int>(shell->start.start_stage) + 1);
  }
  if (shell->start.start_stage == StartStage::arguments) {
    process_arguments(argv);
    shell->start.start_stage = StartStage::system_profile;
  }
  if (shell->start.start_stage == StartStage::system_profile) {
    if (shell->start.login_flag) read_profile("/etc/profile");
    shell->start.start_stage = StartStage::user_profile;
  }
  if (shell->start.start_stage == StartStage::user_profile) {
    if (shell->start.login_flag && var_lookup("HOME")) read_profile("$HOME/.profile");
    shell->start.start_stage = StartStage::env_file;
  }
  if (shell->start.start_stage == StartStage::env_file) {
    const char *env = var_lookup("ENV");
    if (is_interactive() && env && *env) read_profile(env);
    stack_mark_pop(&mark);
    // Set before the -c string runs, so an error in that string cannot make it run a second time.
    shell->start.start_stage = StartStage::commands;
    if (shell->minus_c_arg) {
      vars.line_number = 1;
      evaluate_string(shell->minus_c_arg, EV_EXIT);
    }
  }
  // With -c alone there is no further input to read; -s together with -c goes on to standard
  // input.
  if (option_on(OPT_STDIN) || !shell->minus_c_arg) command_loop(1);
  exit_shell();
}

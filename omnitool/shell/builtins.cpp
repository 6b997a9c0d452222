// The builtin table, the builtin option reader and the control builtins:
// . source : true false break continue return exit exec let.
#include "shell/shell.h"

#include "shell/builtins.h"

#include "core/applets.h"
#include "core/helpers.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Finds builtins by name in a table that is checked while compiling, and implements the ones that
// steer execution. The evaluator resets the shared option state in shell->options before it calls
// a handler, and next_option then walks argv through that state. break, continue and return only
// record a skip in shell->eval, which the loops, lists and function calls of the evaluator act on
// as they unwind; exit and reported errors leave by raising an exception instead. The dot builtin
// runs a file with the command loop and restores the positional parameters whether that loop
// returns or raises.
int true_builtin(int, char **) { return 0; }
int false_builtin(int, char **) { return 1; }

// Sorted by name after the flag digit (bit 0 special, 1 regular, 2 assignment).
// clang-format off
static constexpr BuiltinRecord builtin_table[] = {
    {"3.", dot_builtin},
    {"3:", true_builtin},
    {"2[", test_builtin},
    {"6alias", alias_builtin},
    {"2bg", fg_builtin},
    {"3break", break_builtin},
    {"2cd", cd_builtin},
    {"0chdir", cd_builtin},
    {"2command", command_builtin},
    {"3continue", break_builtin},
    {"2echo", echo_builtin},
    {"3eval", nullptr},
    {"3exec", exec_builtin},
    {"3exit", exit_builtin},
    {"7export", export_builtin},
    {"2false", false_builtin},
    {"2fg", fg_builtin},
    {"2getopts", getopts_builtin},
    {"2hash", hash_builtin},
    {"2jobs", jobs_builtin},
    {"2kill", kill_builtin},
    {"0let", let_builtin},
    {"7local", local_builtin},
    {"2printf", printf_builtin},
    {"2pwd", pwd_builtin},
    {"2read", read_builtin},
    {"7readonly", export_builtin},
    {"3return", return_builtin},
    {"3set", set_builtin},
    {"3shift", shift_builtin},
    {"3source", dot_builtin},
    {"2test", test_builtin},
    {"3times", times_builtin},
    {"3trap", trap_builtin},
    {"2true", true_builtin},
    {"2type", type_builtin},
    {"2ulimit", ulimit_builtin},
    {"2umask", umask_builtin},
    {"2unalias", unalias_builtin},
    {"3unset", unset_builtin},
    {"2wait", wait_builtin},
};
// clang-format on
constexpr int BUILTIN_COUNT = sizeof builtin_table / sizeof builtin_table[0];

// The + 1 steps over the flag digit. Equal neighbours fail as well as misplaced ones, because with
// duplicates the search could return either row.
static constexpr bool names_sorted() {
  for (int i = 1; i < BUILTIN_COUNT; i++)
    if (compare_text(builtin_table[i - 1].name + 1, builtin_table[i].name + 1) >= 0) return false;
  return true;
}
static_assert(names_sorted(), "the builtin table must be sorted for binary search");

// The row of a name, found while compiling, so that rows the evaluator treats
// specially stay right when the table grows (-1 when the name is missing,
// which makes the row pointers below fail to compile).
static constexpr int builtin_index(const char *name) {
  for (int i = 0; i < BUILTIN_COUNT; i++)
    if (compare_text(builtin_table[i].name + 1, name) == 0) return i;
  return -1;
}

// Only eval has no handler: run_builtin recognises its row.
static constexpr bool only_eval_lacks_a_handler() {
  for (int i = 0; i < BUILTIN_COUNT; i++)
    if (!builtin_table[i].handler && i != builtin_index("eval")) return false;
  return builtin_index("eval") >= 0 && !builtin_table[builtin_index("eval")].handler;
}
static_assert(only_eval_lacks_a_handler());
static_assert(builtin_index("exec") >= 0 &&
              builtin_table[builtin_index("exec")].handler == exec_builtin);

// Stands for a line without a command word. The evaluator recognises it by address, so it stays
// outside the table and is compared, not copied.
const BuiltinRecord null_builtin = {"2", true_builtin};
const BuiltinRecord *const EVAL_BUILTIN = &builtin_table[builtin_index("eval")];
const BuiltinRecord *const EXEC_BUILTIN = &builtin_table[builtin_index("exec")];
const BuiltinRecord *const COMMAND_BUILTIN = &builtin_table[builtin_index("command")];

// Bisects the 41 rows, comparing from the character after the flag digit. A search for "cd" probes
// kill (row 20), continue (9), bg (4) and then cd (6). An unknown name gives null.
const BuiltinRecord *find_builtin(const char *name) {
  int low = 0, high = BUILTIN_COUNT - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int cmp = strcmp(name, builtin_table[mid].name + 1);
    if (cmp == 0) return &builtin_table[mid];
    if (cmp < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return nullptr;
}

bool is_special_builtin_name(const char *name) {
  const BuiltinRecord *b = find_builtin(name);
  return b && (builtin_bits(b) & BUILTIN_SPECIAL);
}

// ---- option reader ---------------------------------------------------------------

void reset_builtin_options(char **argv) {
  // Starts after the command name. The null option_cursor makes next_option begin with a fresh
  // word instead of continuing a cluster from the previous builtin.
  shell->options.arg_cursor = argv + 1;
  shell->options.option_cursor = nullptr;
  shell->options.option_argument = nullptr;
}

// Returns the next option letter, or 0 when the options end, with arg_cursor then at the first
// operand. A colon after a letter means it takes an argument: with "a:", both -afoo and -a foo
// return 'a' with option_argument "foo".
int next_option(const char *letters) {
  if (!shell->options.option_cursor || !*shell->options.option_cursor) {
    char *word = *shell->options.arg_cursor;
    // A lone "-" is an operand and is left in place, which is how cd gets to see it.
    if (!word || word[0] != '-' || !word[1]) return 0;
    shell->options.arg_cursor++;
    // "--" ends the options but is itself consumed, since arg_cursor has already moved past it.
    if (word[1] == '-' && !word[2]) return 0;
    shell->options.option_cursor = word + 1;
  }
  int c = static_cast<unsigned char>(*shell->options.option_cursor++);
  const char *q = strchr(letters, c);
  // The colon needs its own test because strchr would find it in letters as an argument marker.
  if (!q || c == ':') raise_shell_error("illegal option -%c", c);
  if (q[1] == ':') {
    if (*shell->options.option_cursor) {
      shell->options.option_argument = shell->options.option_cursor;
    } else if (*shell->options.arg_cursor) {
      shell->options.option_argument = *shell->options.arg_cursor++;
    } else {
      raise_shell_error("no arg for -%c option", c);
    }
    // The argument used up the rest of the word or the word after it, so the next call must start
    // on a new word.
    shell->options.option_cursor = nullptr;
  }
  return c;
}

// ---- control builtins ----------------------------------------------------------------

int64_t shell_arith(const char *text) {
  ArithState st;
  st.lookup = var_lookup;
  st.assign = var_set0;
  st.alloc = stack_alloc;
  INTS_OFF();
  int64_t value = arith_evaluate(&st, text);
  INTS_ON();
  // Errors come back in st.error, so the raise can wait until interrupts are enabled again.
  if (st.error) raise_shell_error("%s", st.error);
  return value;
}

int let_builtin(int argc, char **argv) {
  if (argc < 2) raise_shell_error("expression expected");
  int64_t value = 0;
  for (int i = 1; i < argc; i++) value = shell_arith(argv[i]);
  // The status is the inverse of the last value: "let 0 5" returns 0 and "let 5 0" returns 1.
  return value == 0;
}

// Serves break and continue. The count is clamped to the loops being run, so "break 5" inside two
// loops leaves both, and outside a loop nothing is recorded and the status is 0.
int break_builtin(int argc, char **argv) {
  int n = 1;
  if (argc > 1) {
    n = is_number(argv[1]) ? parse_status_number(argv[1]) : 0;
    if (n <= 0) raise_shell_error("Illegal number: %s", argv[1]);
  }
  if (n > shell->eval.loop_depth) n = shell->eval.loop_depth;
  if (n > 0) {
    // The first letter of the invoked name tells the two commands apart, so both table rows can
    // share this handler.
    shell->eval.skip_state = argv[0][0] == 'c' ? SKIP_CONTINUE : SKIP_BREAK;
    shell->eval.skip_count = n;
  }
  return 0;
}

int return_builtin(int argc, char **argv) {
  if (argc > 1) {
    int n = parse_status_number(argv[1]);
    shell->eval.skip_state = SKIP_FUNC;
    // Only the low eight bits survive: "return 256" gives 0.
    return n & 0xff;
  }
  shell->eval.skip_state = SKIP_FILE;
  return shell->exit_status;
}

int exit_builtin(int argc, char **argv) {
  // A warning about stopped jobs cancels this exit, and the shell carries on with status 0.
  if (stopped_jobs_warning()) return 0;
  if (argc > 1) shell->saved_status = parse_status_number(argv[1]) & 0xff;
  raise_exception(EXC_EXIT);
}

int exec_builtin(int argc, char **argv) {
  reset_builtin_options(argv);
  const char *new_argv0 = nullptr;
  int c;
  while ((c = next_option("a:")) != 0) new_argv0 = shell->options.option_argument;
  // Without a command there is nothing to run; the evaluator then treats the redirections of the
  // line specially because the builtin was exec.
  if (!*shell->options.arg_cursor) return 0;
  shell->option_flags[OPT_INTERACTIVE] = 0;
  shell->option_flags[OPT_MONITOR] = 0;
  options_changed();
  shell->shell_level++;
  set_signal(SIGQUIT);
  // The name to look up is saved before -a overwrites the word: "exec -a foo ls" runs ls with
  // "foo" as its argv[0].
  const char *command = *shell->options.arg_cursor;
  if (new_argv0) *shell->options.arg_cursor = const_cast<char *>(new_argv0);
  exec_program(command, shell->options.arg_cursor, path_value(), 0);
}

// Finds a file for '.' along PATH: plain entries and %func entries only.
static const char *find_dot_file(const char *name) {
  // A name with a slash bypasses PATH and is not checked here.
  if (strchr(name, '/')) return name;
  const char *cursor = path_value();
  char *candidate;
  while (path_step(&cursor, name, &candidate) >= 0) {
    if (shell->exec.path_option && strncmp(shell->exec.path_option, "func", 4) != 0) continue;
    struct stat st;
    // Only a regular file ends the search, so a directory of the same name is passed over.
    if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  raise_shell_error("%s: not found", name);
}

int dot_builtin(int argc, char **argv) {
  char **args = argv + 1;
  if (*args && strcmp(*args, "--") == 0) args++;
  if (!*args) return 2;
  const char *file = find_dot_file(*args);
  int saved_count = vars.param_count;
  bool saved_owned = vars.params_owned;
  char **saved_params = vars.params;
  bool replaced = args[1] != nullptr;
  if (replaced) {
    vars.params = args + 1;
    vars.param_count = 0;
    while (vars.params[vars.param_count]) vars.param_count++;
    // These parameters are words of argv and must not be freed. If the file installs parameters of
    // its own, params_owned becomes true and they are freed below before the saved ones return.
    vars.params_owned = false;
  }
  Catch c;
  int status = 0;
  bool failed = false;
  if (!SHELL_TRY(c)) {
    input_set_file(file, INPUT_PUSH);
    shell->command_name = file;
    status = command_loop(0);
    input_pop();
  } else {
    failed = true;
  }
  catch_end(c);
  if (replaced) {
    if (vars.params_owned) free_positional();
    vars.param_count = saved_count;
    vars.params_owned = saved_owned;
    vars.params = saved_params;
  }
  // Raised again only after the parameters are restored, so the caller's handler finds them as
  // they were.
  if (failed) raise_exception(shell->exception_kind);
  return status;
}

// Walking the command tree: lists, and/or, pipelines, subshells, compound
// commands, function definitions and calls, and simple commands with their
// expansion, redirections, assignments, tracing, lookup and execution.
#include "shell/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

// ---- recursion guard ---------------------------------------------------------

// The address space still free under RLIMIT_AS, or SIZE_MAX without a limit.
static size_t address_space_left() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) < 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // The first field of statm is the total program size in pages. If it can't be read, used stays 0
  // and the whole limit counts as free.
  size_t used = 0;
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n > 0) {
      buf[n] = 0;
      used = static_cast<size_t>(strtoul(buf, nullptr, 10)) *
             static_cast<size_t>(sysconf(_SC_PAGESIZE));
    }
  }
  // The comparison keeps the unsigned subtraction from wrapping to a huge value when usage is
  // already above the limit.
  return rl.rlim_cur > used ? static_cast<size_t>(rl.rlim_cur - used) : 0;
}

// Deep recursion (functions calling themselves, nested eval) must end with a
// message, not a crash on the guard page. The stack may grow up to its own
// limit, but under an address-space limit also only into the room left, which
// the heap needs as well: half of that room goes to the stack.
void check_stack_depth() {
  char here;
  // The first call only records where the stack stands and computes the budget; later calls
  // measure their distance from that point.
  if (!shell->eval.stack_base) {
    shell->eval.stack_base = &here;
    struct rlimit rl;
    size_t limit = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < limit)
      limit = rl.rlim_cur;
    size_t room = address_space_left() / 2;
    if (room < limit) limit = room;
    // Leaves a reserve for frames below the last check. An 8 MiB limit gives a budget of 7.5 MiB;
    // at 1 MiB or less half is used, so 600 KiB gives 300 KiB.
    shell->eval.stack_budget = limit > (1u << 20) ? limit - (512u << 10) : limit / 2;
    return;
  }
  // The subtraction relies on a stack that grows towards lower addresses.
  if (static_cast<size_t>(shell->eval.stack_base - &here) > shell->eval.stack_budget)
    raise_shell_error("nesting too deep");
}

// An exception jumps over the code that lowers loop_depth or clears in_trace_prefix, so these have
// to be put back by hand before evaluation starts afresh.
void reset_evaluation() {
  shell->eval.skip_state = SKIP_NONE;
  shell->eval.skip_count = 0;
  shell->eval.loop_depth = 0;
  shell->eval.in_trace_prefix = false;
  free_regions();
}

static int evaluate_simple_command(Node *n, int flags);
static int evaluate_pipeline(Node *n, int flags);
static int evaluate_subshell(Node *n, int flags);

// EV_EXIT makes evaluate_tree finish by raising EXC_END, so a normal end and an error both arrive
// at exit_after_exception and the child never returns into its parent's code.
[[noreturn]] void evaluate_in_child(Node *tree, int flags) {
  Catch c;
  if (!SHELL_TRY(c)) evaluate_tree(tree, flags | EV_EXIT);
  exit_after_exception();
}

static void set_line(int line) {
  vars.line_number = line;
  shell->error_line = line;
}

// Reports what a loop must do after its body or condition.
static int consult_skip() {
  // Each loop that is left takes one off skip_count. For "continue 2", the inner loop counts 2
  // down to 1 and gets SKIP_BREAK; the outer one reaches 0, clears the state and gets
  // SKIP_CONTINUE. A pending return is reported without being cleared, so that enclosing code sees
  // it too.
  if (shell->eval.skip_state == SKIP_BREAK || shell->eval.skip_state == SKIP_CONTINUE) {
    if (--shell->eval.skip_count > 0) return SKIP_BREAK;
    int s = shell->eval.skip_state;
    shell->eval.skip_state = SKIP_NONE;
    return s;
  }
  return shell->eval.skip_state;
}

// The status is that of the last body run, or 0 if the body never ran. A raise skips the decrement
// of loop_depth at the end, which reset_evaluation makes up for.
static int evaluate_loop(Node *n, int flags) {
  shell->eval.loop_depth++;
  int status = 0;
  bool is_while = n->kind == NODE_WHILE;
  for (;;) {
    int cond = evaluate_tree(n->binary.left, EV_TESTED);
    int s = consult_skip();
    if (s) {
      // A return inside the condition hands its own status on as the loop's, since the body did
      // not produce one.
      if (s & (SKIP_FUNC | SKIP_FILE)) status = cond;
      if (s == SKIP_CONTINUE) continue;
      break;
    }
    if (is_while ? cond != 0 : cond == 0) break;
    // EV_EXIT is withheld because the process must survive the body to test the condition again.
    status = evaluate_tree(n->binary.right, flags & EV_TESTED);
    s = consult_skip();
    if (s && s != SKIP_CONTINUE) break;
  }
  shell->eval.loop_depth--;
  return status;
}

static int evaluate_for(Node *n, int flags) {
  set_line(n->for_.line);
  ArgList list;
  arglist_init(&list);
  // All words are expanded before the first round, so changes made by the body don't alter the
  // list being walked. An empty list gives status 0.
  for (Node *w = n->for_.words; w; w = w->word.next)
    expand_word(w, &list, EXPAND_FIELDS | EXPAND_TILDE);
  shell->eval.loop_depth++;
  int status = 0;
  for (StringListEntry *e = list.head; e; e = e->next) {
    var_set0(n->for_.var_name, e->text);
    status = evaluate_tree(n->for_.body, flags & EV_TESTED);
    int s = consult_skip();
    if (s && s != SKIP_CONTINUE) break;
  }
  shell->eval.loop_depth--;
  return status;
}

static int evaluate_case(Node *n, int flags) {
  set_line(n->case_.line);
  char *subject = expand_word_to_string(n->case_.subject, EXPAND_TILDE);
  // The first matching pattern decides, and later items aren't tried. The body gets the full flags
  // because nothing remains to be done after it; no match or an empty body gives 0.
  for (Node *item = n->case_.items; item && !shell->eval.skip_state; item = item->case_item.next)
    for (Node *pattern = item->case_item.patterns; pattern; pattern = pattern->word.next)
      if (case_match(pattern, subject)) {
        if (!shell->eval.skip_state && item->case_item.body)
          return evaluate_tree(item->case_item.body, flags);
        return 0;
      }
  return 0;
}

static int evaluate_redirected(Node *n, int flags) {
  set_line(n->redirected.line);
  int scope = substitution_scope_enter();
  Node *list = n->redirected.redirections;
  prepare_redirections(list);
  // The frame is pushed before anything is applied, so a failure partway is undone by the same
  // unwind. The body then doesn't run, and the failure's status is returned.
  RedirFrame *level = push_redirection_frame(list);
  int status = apply_redirections_safely(list);
  // Without EV_EXIT, because the redirections still have to be unwound after the body.
  if (status == 0) status = evaluate_tree(n->redirected.body, flags & EV_TESTED);
  unwind_redirections(level);
  substitution_scope_leave(scope);
  return status;
}

static void define_function_node(Node *n) {
  // The copy lets the function outlive its parsed command, whose memory evaluate_string releases
  // after each command. Interrupts stay off so that the copy can't be lost before it is entered
  // under its name.
  INTS_OFF();
  FunctionRecord *f = copy_function_body(n);
  define_function(n->function_def.name, f);
  INTS_ON();
}

static void run_err_trap() {
  char *trap = shell->trap[TRAP_ERR];
  // The flag stops a failing command inside the trap from starting the trap again.
  if (!trap || vars.in_err_trap) return;
  vars.in_err_trap = true;
  vars.trap_depth++;
  shell->saved_status = shell->exit_status;
  Catch c;
  volatile bool raised = false;
  if (!SHELL_TRY(c)) {
    evaluate_string(trap, 0);
    catch_end(c);
  } else {
    raised = true;
  }
  vars.trap_depth--;
  vars.in_err_trap = false;
  // An ordinary error inside the trap ends only the trap; other exceptions, such as an exit, go on
  // to the caller.
  if (raised && shell->exception_kind != EXC_ERROR) raise_exception(shell->exception_kind);
  // Puts back the status of the failed command, so the trap's own commands don't replace it.
  shell->exit_status = static_cast<unsigned char>(shell->saved_status);
}

// Lists are chained to the left, one link per command: walking the chain
// keeps a long list from costing a stack frame per command.
static int evaluate_sequence(Node *n, int flags) {
  // "a; b; c" arrives as ((a; b); c). The count is 3, and the array is filled from its end: c,
  // then b, with a, the leftmost node, in slot 0.
  size_t count = 1;
  for (Node *s = n; s->kind == NODE_SEQUENCE; s = s->binary.left) count++;
  Node **items = static_cast<Node **>(stack_alloc(count * sizeof(Node *)));
  size_t i = count;
  Node *s = n;
  for (; s->kind == NODE_SEQUENCE; s = s->binary.left) items[--i] = s->binary.right;
  items[0] = s;
  int status = shell->exit_status;
  for (i = 0; i < count; i++) {
    // Only the last command may get EV_EXIT; with it, an earlier one would end the process before
    // the rest had run.
    status = evaluate_tree(items[i], i + 1 == count ? flags : (flags & EV_TESTED));
    if (shell->eval.skip_state) break;
  }
  return status;
}

// An and-or chain, walked from its first command: every command but the
// last is tested, and a link whose left side decided the result is skipped.
static int evaluate_and_or(Node *n, int flags) {
  size_t count = 0;
  for (Node *s = n; s->kind == NODE_AND || s->kind == NODE_OR; s = s->binary.left) count++;
  Node **links = static_cast<Node **>(stack_alloc(count * sizeof(Node *)));
  size_t i = count;
  Node *s = n;
  for (; s->kind == NODE_AND || s->kind == NODE_OR; s = s->binary.left) links[--i] = s;
  int status = evaluate_tree(s, EV_TESTED);
  for (i = 0; i < count && !shell->eval.skip_state; i++) {
    Node *link = links[i];
    // AND goes on after status 0, OR after any other. In "false && x || y" the first link is
    // skipped with status 1, which then lets the second run y.
    if ((link->kind == NODE_AND) != (status == 0)) continue;
    // The last command keeps the caller's flags, so its failure can trigger errexit, unlike that
    // of the tested ones before it.
    status = evaluate_tree(link->binary.right, i + 1 == count ? flags : EV_TESTED);
  }
  return status;
}

// A return inside the negated command sets the function's status itself:
// `! return 3` returns 3, so the negation must not touch it.
static int evaluate_not(Node *n) {
  int status = evaluate_tree(n->not_.command, EV_TESTED);
  if (shell->eval.skip_state & (SKIP_FUNC | SKIP_FILE)) return status;
  return !status;
}

int evaluate_tree(Node *n, int flags) {
  // Every nested command passes through here, which makes this the one place where the depth needs
  // checking.
  check_stack_depth();
  StackMark mark;
  stack_mark_set(&mark);
  // Set only for simple commands, pipelines and subshells. Other compound commands leave the
  // failure to the commands inside them, so one failure doesn't run the ERR trap once per level.
  bool armed = false;
  // A null tree or noexec runs nothing and leaves the exit status as it was, though EV_EXIT below
  // still applies.
  if (n && !option_on(OPT_NOEXEC)) {
    run_pending_traps();
    int status;
    switch (n->kind) {
      case NODE_NOT: status = evaluate_not(n); break;
      case NODE_REDIRECTED: status = evaluate_redirected(n, flags); break;
      case NODE_SIMPLE:
        armed = !(flags & EV_TESTED);
        status = evaluate_simple_command(n, flags);
        break;
      case NODE_PIPE:
        armed = !(flags & EV_TESTED);
        status = evaluate_pipeline(n, flags);
        break;
      case NODE_SUBSHELL:
      case NODE_BACKGROUND:
        armed = !(flags & EV_TESTED);
        status = evaluate_subshell(n, flags);
        break;
      case NODE_SEQUENCE: status = evaluate_sequence(n, flags); break;
      case NODE_AND:
      case NODE_OR: status = evaluate_and_or(n, flags); break;
      case NODE_IF: {
        int test = evaluate_tree(n->if_.test, EV_TESTED);
        // A break or return inside the test leaves both branches unrun.
        if (shell->eval.skip_state) {
          status = shell->exit_status;
          break;
        }
        if (test == 0)
          status = evaluate_tree(n->if_.then_part, flags);
        else if (n->if_.else_part)
          status = evaluate_tree(n->if_.else_part, flags);
        else
          status = 0;
        break;
      }
      case NODE_WHILE:
      case NODE_UNTIL: status = evaluate_loop(n, flags); break;
      case NODE_FOR: status = evaluate_for(n, flags); break;
      case NODE_CASE: status = evaluate_case(n, flags); break;
      case NODE_FUNCTION_DEF:
        define_function_node(n);
        status = 0;
        break;
      default: status = evaluate_not(n); break;
    }
    // Stored before the traps are run, so that they see the status of the command just finished.
    shell->exit_status = static_cast<unsigned char>(status);
    run_pending_traps();
    if (armed && shell->exit_status != 0) {
      // The ERR trap runs before errexit raises, or it would be missed when the shell is about to
      // end.
      run_err_trap();
      if (option_on(OPT_ERREXIT)) raise_exception(EXC_END);
    }
  }
  // With EV_EXIT the function doesn't return: the raise carries the status to whoever ends the
  // process.
  if (flags & EV_EXIT) raise_exception(EXC_END);
  stack_mark_pop(&mark);
  return shell->exit_status;
}

// ---- pipelines and subshells ------------------------------------------------------

static void prelookup(Node *cmd) {
  if (cmd->kind != NODE_SIMPLE || !cmd->simple.args) return;
  const char *text = cmd->simple.args->word.text;
  if (!*text || *end_of_name(text)) return;
  CommandEntry entry;
  // The entry is thrown away. The lookup runs in the parent so that whatever it remembers is
  // inherited by the forked children and is still there for later commands.
  locate_command(text, &entry, 0, path_value());
}

static int evaluate_pipeline(Node *n, int flags) {
  unsigned count = 0;
  for (NodeListEntry *e = n->pipe.commands; e; e = e->next) count++;
  // Each stage runs in its own child, which must end after its one command.
  flags |= EV_EXIT;
  bool background = n->pipe.background;
  INTS_OFF();
  Job *job = make_job(count);
  int previous = -1;
  for (NodeListEntry *e = n->pipe.commands; e; e = e->next) {
    prelookup(e->node);
    int fds[2] = {-1, -1};
    // The last stage gets no pipe, and its fds stay at -1. previous holds the read end that the
    // stage before it left for this one.
    if (e->next && pipe(fds) < 0) {
      int err = errno;
      if (previous >= 0) close(previous);
      INTS_ON();
      raise_pipe_error(err);
    }
    if (fork_shell(job, e->node, background ? FORK_BACKGROUND : FORK_FOREGROUND) == 0) {
      INTS_FORCE_ON();
      // A stage must not hold the read end of its own output pipe, or it would not get SIGPIPE
      // when the real reader is gone.
      if (fds[0] >= 0) close(fds[0]);
      // If the read end already is descriptor 0 it is in place, and closing it would cut off the
      // input. The test for descriptor 1 below serves the same purpose.
      if (previous > 0) {
        dup2(previous, 0);
        close(previous);
      }
      if (fds[1] > 1) {
        dup2(fds[1], 1);
        close(fds[1]);
      }
      evaluate_in_child(e->node, flags & ~(background ? EV_TESTED : 0));
    }
    if (previous >= 0) close(previous);
    previous = fds[0];
    // The parent drops its write end, since a reader sees end of file only once every copy is
    // closed.
    if (fds[1] >= 0) close(fds[1]);
  }
  // A background pipeline reports 0 at once without waiting.
  int status = background ? 0 : wait_for_job(job);
  INTS_ON();
  return status;
}

// The redirections of a subshell, applied in the process that runs it: one
// that fails ends it with status 1, as it fails a simple command.
static void apply_subshell_redirections(Node *list) {
  if (!list) return;
  Catch c;
  if (!SHELL_TRY(c)) {
    apply_redirections(list, 0);
    catch_end(c);
    return;
  }
  // The status is set before the exception goes on, so the process ends with 1.
  if (shell->exception_kind == EXC_ERROR) shell->exit_status = 1;
  reraise(c);
}

[[noreturn]] static void subshell_child(Node *list, Node *body, int flags) {
  Catch c;
  if (!SHELL_TRY(c)) {
    apply_subshell_redirections(list);
    evaluate_tree(body, flags);
  }
  exit_after_exception();
}

static int evaluate_subshell(Node *n, int flags_in) {
  int flags = flags_in;
  set_line(n->redirected.line);
  Node *list = n->redirected.redirections;
  prepare_redirections(list);
  bool background = n->kind == NODE_BACKGROUND;
  // When the process ends after this command anyway and no trap may be set, it can serve as the
  // subshell itself. That saves a fork, and the redirections need no undoing.
  if (!background && (flags & EV_EXIT) && !shell->traps_may_be_set) {
    apply_subshell_redirections(list);
    return evaluate_tree(n->redirected.body, flags);
  }
  INTS_OFF();
  Job *job = make_job(1);
  if (fork_shell(job, n, background ? FORK_BACKGROUND : FORK_FOREGROUND) == 0) {
    INTS_ON();
    // The child must always exit after the body. A background body also loses EV_TESTED, as
    // nothing tests its result.
    int child_flags = (flags | EV_EXIT) & ~(background ? EV_TESTED : 0);
    subshell_child(list, n->redirected.body, child_flags);
  }
  int status = background ? 0 : wait_for_job(job);
  INTS_ON();
  return status;
}

// ---- builtins and functions ---------------------------------------------------------

static char *join_words(int argc, char **argv) {
  // Starts at argv[1], so "eval a 'b c'" yields the text "a b c".
  char *p = stack_str_start();
  for (int i = 1; i < argc; i++) {
    if (i > 1) p = stack_str_put(' ', p);
    p = stack_str_append(argv[i], p);
  }
  return stack_str_finish(p);
}

// Returns 0, or the exception kind plus one, so that a kind of 0 can't be mistaken for success.
// The caller raises it after its own cleanup; the status travels in shell->exit_status.
int run_builtin(const BuiltinRecord *b, int argc, char **argv, int flags) {
  const char *saved_name = shell->command_name;
  Catch c;
  volatile int exception = 0;
  if (!SHELL_TRY(c)) {
    shell->command_name = argv[0];
    reset_builtin_options(argv);
    int status;
    // eval has no handler in the table and must be caught before the indirect call below.
    if (b == EVAL_BUILTIN) {
      status = argc < 2 ? 0
                        : evaluate_string(argc == 2 ? argv[1] : join_words(argc, argv),
                                          flags & EV_TESTED);
    } else {
      status = b->handler(argc, argv);
    }
    shell_flush_all();
    // Output is buffered, so a failed write may show up only at the flush; it turns a status of 0
    // into 1.
    if (ferror(stdout)) status |= 1;
    shell->exit_status = static_cast<unsigned char>(status);
    catch_end(c);
  } else {
    exception = shell->exception_kind + 1;
  }
  // Otherwise the error flag would be blamed on the next builtin as well.
  clearerr(stdout);
  shell->command_name = saved_name;
  return exception;
}

// Reports exceptions as run_builtin does. Parameters, name, line and ERR trap are saved first and
// restored on both ways out, before the caller raises anything.
int call_function(FunctionRecord *f, int argc, char **argv, int flags) {
  char *saved_err = shell->trap[TRAP_ERR];
  bool err_taken = !option_on(OPT_ERRTRACE);
  // Hides the ERR trap from the body unless errtrace is on.
  if (err_taken) shell->trap[TRAP_ERR] = nullptr;
  int saved_line = vars.line_number;
  int saved_count = vars.param_count;
  bool saved_owned = vars.params_owned;
  char **saved_params = vars.params;
  const char *saved_name = vars.func_name;
  Catch c;
  volatile int exception = 0;
  INTS_OFF();
  // Holds the record while it runs, since the body may redefine or unset its own function.
  f->use_count++;
  vars.func_name = f->definition->function_def.name;
  vars.params_owned = false;
  vars.params = argv + 1;
  // argv[0] is the function name and isn't counted: a call with two arguments has argc 3 and
  // param_count 2.
  vars.param_count = argc - 1;
  INTS_ON();
  shell->eval.function_depth++;
  if (!SHELL_TRY(c)) {
    // EV_EXIT is left out because the cleanup below must still run.
    evaluate_tree(f->definition->function_def.body, flags & EV_TESTED);
    catch_end(c);
  } else {
    exception = shell->exception_kind + 1;
  }
  INTS_OFF();
  shell->eval.function_depth--;
  vars.func_name = saved_name;
  if (err_taken) {
    // If the body set an ERR trap of its own, that one stays and the hidden one is freed;
    // otherwise the hidden one returns.
    if (shell->trap[TRAP_ERR])
      free(saved_err);
    else
      shell->trap[TRAP_ERR] = saved_err;
  }
  vars.line_number = saved_line;
  release_function(f);
  // Parameters installed by the body are owned and freed here; the words of argv are not.
  if (vars.params_owned) free_positional();
  vars.param_count = saved_count;
  vars.params_owned = saved_owned;
  vars.params = saved_params;
  INTS_ON();
  // A return stops at this call, while a break or continue stays pending for a loop around it.
  shell->eval.skip_state &= static_cast<unsigned char>(~(SKIP_FUNC | SKIP_FILE));
  return exception;
}

// ---- simple commands ----------------------------------------------------------------

static bool is_assignment_text(const char *text) {
  const char *end = end_of_name(text);
  // "a=1" qualifies; "=1" has an empty name and doesn't.
  return end != text && *end == '=';
}

// The trace line is collected on the heap: the quoting routines use the
// arena's growing string themselves.
struct TraceLine {
  char *text;
  size_t length, capacity;
};

static void trace_append(TraceLine &t, const char *s) {
  size_t n = strlen(s);
  if (t.length + n + 1 > t.capacity) {
    INTS_OFF();
    // Doubling keeps repeated appends cheap: 10 characters in an empty buffer give a capacity of
    // 22. The text isn't terminated, so only length tells where it ends.
    t.capacity = (t.length + n + 1) * 2;
    t.text = static_cast<char *>(realloc_or_die(t.text, t.capacity));
    INTS_ON();
  }
  memcpy(t.text + t.length, s, n);
  t.length += n;
}

static void write_trace(StringListEntry *assignments, char **argv) {
  // PS4 is expanded below and may run commands, whose traces would expand PS4 again without end.
  if (!option_on(OPT_XTRACE) || shell->eval.in_trace_prefix) return;
  shell->eval.in_trace_prefix = true;
  const char *ps4 = var_lookup("PS4");
  char *prefix = expand_prompt_string(ps4 ? ps4 : "");
  shell->eval.in_trace_prefix = false;
  // The buffer is kept between calls and only its length is reset. That happens after the prefix
  // is expanded, so the expansion can't disturb the line.
  static TraceLine line;
  line.length = 0;
  trace_append(line, prefix);
  const char *sep = "";
  for (StringListEntry *a = assignments; a; a = a->next) {
    const char *eq = strchr(a->text, '=');
    trace_append(line, sep);
    // Copies the name with its equals sign, so that only the value is quoted.
    char *name = stack_memdup(a->text, eq - a->text + 1);
    trace_append(line, name);
    trace_append(line, shell_quote_if_needed(eq + 1));
    sep = " ";
  }
  for (char **arg = argv; *arg; arg++) {
    trace_append(line, sep);
    // A word that spells a keyword is always quoted, so the trace can't be read as shell syntax.
    trace_append(line, keyword_token(*arg) ? shell_quote(*arg) : shell_quote_if_needed(*arg));
    sep = " ";
  }
  trace_append(line, "\n");
  // Buffered output goes first, so the trace appears after what earlier commands printed.
  shell_flush_all();
  write_all(shell->redir.trace_fd, line.text, line.length);
}

static int select_trace_fd() {
  if (option_on(OPT_XTRACE)) {
    const char *fd = var_lookup("BASH_XTRACEFD");
    // An empty or non-numeric value falls back to standard error.
    if (fd && is_small_number(fd) && *fd) return atoi(fd);
  }
  return 2;
}

[[noreturn]] static void exec_in_child(const char *name, char **argv, const char *path, int index) {
  Catch c;
  if (!SHELL_TRY(c)) exec_program(name, argv, path, index);
  exit_after_exception();
}

// What the first word named, found before the rest is expanded: an
// assignment builtin expands its name=value operands as assignments.
struct CommandWords {
  int special;
  bool is_exec, assignment_builtin, found_regular;
};

static void expand_command_words(Node *n, ArgList *args, CommandEntry *entry, CommandWords *cw) {
  Node *w = n->simple.args;
  // Goes on until a word yields a field: in "$empty ls" the first word vanishes and ls names the
  // command.
  while (w && !args->head) {
    expand_word(w, args, EXPAND_FIELDS | EXPAND_TILDE);
    w = w->word.next;
  }
  *cw = CommandWords{0, false, false, false};
  if (args->head) {
    locate_command(args->head->text, entry, LOOKUP_REGULAR_ONLY, path_value());
    if (entry->kind == CMD_BUILTIN) {
      int bits = builtin_bits(entry->u.builtin);
      cw->special = bits & BUILTIN_SPECIAL;
      cw->assignment_builtin = bits & BUILTIN_ASSIGNMENT;
      cw->is_exec = entry->u.builtin == EXEC_BUILTIN;
      // Spares evaluate_simple_command a second lookup after the assignments. An external command
      // is looked up again there, because the assignments may change PATH.
      cw->found_regular = true;
    } else if (entry->kind == CMD_FUNCTION) {
      cw->found_regular = true;
    }
  }
  for (; w; w = w->word.next) {
    if (cw->assignment_builtin && is_assignment_text(w->word.text)) {
      StringListEntry *e = static_cast<StringListEntry *>(stack_alloc(sizeof(StringListEntry)));
      // Expanded as one text without splitting: with x holding "1 2", "export a=$x" passes a
      // single operand "a=1 2".
      e->text = expand_word_to_string(w, EXPAND_ASSIGN_TILDE);
      e->next = nullptr;
      *args->tail = e;
      args->tail = &e->next;
    } else {
      expand_word(w, args, EXPAND_FIELDS | EXPAND_TILDE);
    }
  }
}

// The assignments written before the command: into the temporary scope when
// there is one, else straight into the variables.
static void make_prefix_assignments(Node *n, bool temporary, bool export_assignments, char **argv) {
  ArgList assignments;
  arglist_init(&assignments);
  for (Node *a = n->simple.assignments; a; a = a->word.next) {
    // The trace shows every assignment after they are all made, so it
    // needs texts of its own.
    if (!temporary && !option_on(OPT_XTRACE)) {
      expand_assignment(a, export_assignments ? VAR_EXPORT : 0);
      continue;
    }
    char *text = expand_word_to_string(a, EXPAND_ASSIGN_TILDE);
    StringListEntry *e = static_cast<StringListEntry *>(stack_alloc(sizeof(StringListEntry)));
    e->text = text;
    e->next = nullptr;
    *assignments.tail = e;
    assignments.tail = &e->next;
    if (temporary)
      make_local(text, VAR_EXPORT);
    else
      var_set_text(text, export_assignments ? VAR_EXPORT : 0);
  }
  write_trace(assignments.head, argv);
}

// Runs what entry found. Returns the status; *exception is one more than an
// exception to raise after the cleanup, or 0.
static int run_located_command(const CommandEntry &entry, int special, Node *n, int argc,
                               char **argv, const char *path, int flags, int *exception) {
  int status = 0;
  switch (entry.kind) {
    case CMD_UNKNOWN:
      shell_flush_all();
      status = 127;
      // Sets the customary status for a command not found; the message came from the lookup, which
      // was asked to report.
      shell->exit_status = 127;
      break;
    case CMD_EXTERNAL:
      // A process that would end after this command can become the program directly. It forks when
      // traps may be set, because exec would leave no shell to run them.
      if (!(flags & EV_EXIT) || shell->traps_may_be_set) {
        INTS_OFF();
        Job *job = make_job(1);
        if (fork_shell(job, n, FORK_FOREGROUND) == 0) {
          INTS_FORCE_ON();
          exec_in_child(argv[0], argv, path, entry.u.index);
        }
        status = wait_for_job(job);
        INTS_ON();
      } else {
        INTS_FORCE_ON();
        exec_program(argv[0], argv, path, entry.u.index);
      }
      shell->exit_status = static_cast<unsigned char>(status);
      break;
    case CMD_BUILTIN:
      if (entry.u.builtin == &null_builtin) {
        // A line of assignments and redirections only: the status of its
        // last command substitution.
        status = shell->back_exit_status;
        shell->exit_status = static_cast<unsigned char>(status);
        break;
      }
      *exception = run_builtin(entry.u.builtin, argc, argv, flags);
      // An error in an ordinary builtin ends just that command; in a special one it goes on to be
      // raised. The + 1 matches the encoding of run_builtin.
      if (*exception == EXC_ERROR + 1 && !special) *exception = 0;
      status = shell->exit_status;
      INTS_FORCE_ON();
      break;
    case CMD_FUNCTION:
      *exception = call_function(entry.u.function, argc, argv, flags);
      status = shell->exit_status;
      INTS_FORCE_ON();
      break;
    default: status = shell->back_exit_status;
  }
  return status;
}

static int evaluate_simple_command(Node *n, int flags) {
  set_line(n->simple.line);
  int scope = substitution_scope_enter();
  InputFile *saved_input = shell->input.current;
  LocalFrame *saved_frame = vars.local_frames;
  // Cleared first, so that "x=1" gives 0 while "x=$(false)" gives the 1 of its substitution.
  shell->back_exit_status = 0;
  CommandEntry entry;
  // The default for a line whose words expand to nothing.
  entry.kind = CMD_BUILTIN;
  entry.u.builtin = &null_builtin;
  ArgList args;
  arglist_init(&args);
  CommandWords cw;
  expand_command_words(n, &args, &entry, &cw);
  int special = cw.special;
  bool is_exec = cw.is_exec;
  int argc = 0;
  for (StringListEntry *e = args.head; e; e = e->next) argc++;
  // The scope for assignments written before the command (and for the locals
  // of a function it may turn out to be); a builtin without assignments needs
  // none, which spares the common loop of builtins a heap frame per command.
  bool temporary =
      args.head && !special &&
      (n->simple.assignments || entry.kind != CMD_BUILTIN || entry.u.builtin == COMMAND_BUILTIN);
  // exec is special and gets no temporary scope, so its assignments are exported to reach the new
  // program.
  bool export_assignments = is_exec && argc > 1;
  if (temporary) locals_push_frame();
  // Two extra slots: one before argv[0] and one for the closing null. With two words, four slots
  // are allocated.
  char **argv = static_cast<char **>(stack_alloc((argc + 2) * sizeof(char *))) + 1;
  {
    int i = 0;
    for (StringListEntry *e = args.head; e; e = e->next) argv[i++] = e->text;
    argv[i] = nullptr;
  }
  const char *path;
  Node *redirections = n->simple.redirections;
  prepare_redirections(redirections);
  RedirFrame *level = push_redirection_frame(redirections);
  shell->redir.trace_fd = select_trace_fd();
  int status = 0;
  int exception = 0;
  if (apply_redirections_safely(redirections) != 0) {
    status = 1;
    shell->exit_status = 1;
    // A failed redirection on a special builtin is raised as an error; on other commands it only
    // gives status 1.
    if (special) {
      unwind_redirections(level);
      raise_exception(EXC_ERROR);
    }
    goto cleanup;
  }
  make_prefix_assignments(n, temporary, export_assignments, argv);
  path = path_value();  // after the assignments, which may set PATH for this command
  if (argc > 0 && !cw.found_regular) locate_command(argv[0], &entry, LOOKUP_REPORT, path);
  if (entry.kind == CMD_BUILTIN && entry.u.builtin == COMMAND_BUILTIN) {
    // "command name ...": the name is looked up again without functions, and
    // a special builtin found so loses its special rules.
    int describe;
    int skip = command_options(argv, &path, &describe);
    // With a describing option or no name left, the command builtin runs as itself.
    if (!describe && argv[skip]) {
      argv += skip;
      argc -= skip;
      locate_command(argv[0], &entry, LOOKUP_REPORT | LOOKUP_NO_FUNCTIONS, path);
      special = 0;
      is_exec = entry.kind == CMD_BUILTIN && entry.u.builtin == EXEC_BUILTIN;
    }
  }
  status = run_located_command(entry, special, n, argc, argv, path, flags, &exception);
cleanup:
  if (redirections) {
    // After a successful exec the frame is popped here with its own argument, ahead of the
    // ordinary unwinding.
    if (is_exec && exception == 0) pop_redirection_frame(1);
  }
  unwind_redirections(level);
  input_unwind_to(saved_input);
  locals_pop_to(saved_frame);
  substitution_scope_leave(scope);
  // Raised last, after redirections, input and local variables are back in their earlier state.
  if (exception) raise_exception(exception - 1);
  return status;
}

// ---- strings --------------------------------------------------------------------------

int evaluate_string(const char *text, int flags_in) {
  volatile int flags = flags_in;
  // The text may be a trap or variable that the commands replace while running. The copy is made
  // before the mark, so the releases in the loop don't reach it.
  char *copy = stack_strdup(text);
  InputFile *saved_input = shell->input.current;
  input_set_string(copy);
  StackMark mark;
  stack_mark_set(&mark);
  Catch c;
  volatile int status = 0;
  volatile bool raised = false;
  if (!SHELL_TRY(c)) {
    for (;;) {
      Node *n = parse_command(0);
      if (n == NODE_EOF) break;
      // Tells whether this was the last command, either from an end token already read or from the
      // input itself.
      bool at_end = (shell->lexer.token_pushed_back && shell->lexer.last_token == TOK_EOF) ||
                    (!shell->lexer.token_pushed_back && input_at_end());
      // EV_EXIT on an earlier command would end the process with the rest of the string unread.
      int f = at_end ? flags : (flags & ~EV_EXIT);
      if (n) status = evaluate_tree(n, f);
      stack_mark_pop(&mark);
      // The skip state stays set for the loop, function or file around this string to act on.
      if (shell->eval.skip_state) break;
    }
    catch_end(c);
  } else {
    raised = true;
  }
  stack_mark_pop(&mark);
  input_unwind_to(saved_input);
  // The input is unwound first, so the handler doesn't go on reading this string.
  if (raised) raise_exception(shell->exception_kind);
  return status;
}

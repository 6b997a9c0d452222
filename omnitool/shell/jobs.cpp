// Child processes: the job table, forking with child set-up, waiting and
// exit statuses, the shell's signal dispositions and handler, and the trap
// table with the running of pending traps.
#include "shell/shell.h"

#include "shell/builtins.h"

#include "core/helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static Job *job_table;
static unsigned job_table_size;
static Job *current_job;

enum : int { MODE_UNKNOWN, MODE_DEFAULT, MODE_CAUGHT, MODE_IGNORED, MODE_IGNORED_FOR_GOOD };
enum : int { INSERT_STOPPED, INSERT_RUNNING, INSERT_DELETE };
enum : int { WAIT_NONBLOCK, WAIT_BLOCK, WAIT_BLOCK_OR_SIGNAL };

// ---- the job table -------------------------------------------------------------

static void unlink_current(Job *job) {
  for (Job **link = &current_job; *link; link = &(*link)->previous)
    if (*link == job) {
      *link = job->previous;
      return;
    }
}

static void set_current_job(Job *job, int mode) {
  INTS_OFF();
  unlink_current(job);
  if (mode == INSERT_STOPPED) {
    job->previous = current_job;
    current_job = job;
  } else if (mode == INSERT_RUNNING) {
    Job **link = &current_job;
    while (*link && (*link)->state == JOB_STOPPED) link = &(*link)->previous;
    job->previous = *link;
    *link = job;
  }
  INTS_ON();
}

static void grow_job_table() {
  Job *old = job_table;
  unsigned old_size = job_table_size;
  Job *grown = static_cast<Job *>(realloc_or_die(job_table, (old_size + 4) * sizeof(Job)));
  long delta = reinterpret_cast<char *>(grown) - reinterpret_cast<char *>(old);
  for (unsigned i = 0; i < old_size; i++) {
    Job *j = &grown[i];
    if (j->processes == &reinterpret_cast<Job *>(reinterpret_cast<char *>(j) - delta)->first)
      j->processes = &j->first;
    if (j->previous)
      j->previous = reinterpret_cast<Job *>(reinterpret_cast<char *>(j->previous) + delta);
  }
  if (current_job)
    current_job = reinterpret_cast<Job *>(reinterpret_cast<char *>(current_job) + delta);
  memset(&grown[old_size], 0, 4 * sizeof(Job));
  job_table = grown;
  job_table_size = old_size + 4;
}

void free_job(Job *job) {
  if (!job) return;
  INTS_OFF();
  for (unsigned i = 0; i < job->process_count; i++)
    if (job->processes[i].command != shell->null_string) free(job->processes[i].command);
  if (job->processes != &job->first) free(job->processes);
  job->flags &= ~JOB_USED;
  unlink_current(job);
  INTS_ON();
}

Job *make_job(unsigned count) {
  INTS_OFF();
  Job *job = nullptr;
  for (unsigned i = 0; i < job_table_size && !job; i++) {
    Job *j = &job_table[i];
    if (!(j->flags & JOB_USED)) {
      job = j;
    } else if (j->state == JOB_DONE && (j->flags & JOB_WAITED) && !option_on(OPT_MONITOR)) {
      free_job(j);
      job = j;
    }
  }
  if (!job) {
    unsigned index = job_table_size;
    grow_job_table();
    job = &job_table[index];
  }
  memset(job, 0, sizeof *job);
  job->flags = JOB_USED;
  job->previous = current_job;
  current_job = job;
  job->processes = count > 1
                       ? static_cast<ProcessRecord *>(alloc_or_die(count * sizeof(ProcessRecord)))
                       : &job->first;
  INTS_ON();
  return job;
}

int job_status(Job *job) {
  int i = (int)job->process_count - 1;
  if (i < 0) return 0;
  int status = job->processes[i].status;
  if (option_on(OPT_PIPEFAIL))
    for (int k = i; k >= 0; k--)
      if (job->processes[k].status != 0) {
        status = job->processes[k].status;
        break;
      }
  if (job->state == JOB_STOPPED) status = job->stop_status;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  int sig = WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status);
  if (!WIFSTOPPED(status) && sig == SIGINT) job->flags |= JOB_SIGINT;
  return 128 + sig;
}

static int status_text(char *buf, int size, int status, bool signals_only) {
  if (WIFEXITED(status)) {
    if (signals_only) return 0;
    int code = WEXITSTATUS(status);
    return code ? format_to_buffer(buf, size, "Done(%d)", code)
                : format_to_buffer(buf, size, "Done");
  }
  int sig = WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status);
  if (signals_only && (sig == SIGINT || sig == SIGPIPE || WIFSTOPPED(status))) return 0;
  int n = format_to_buffer(buf, size, "%.32s", strsignal(sig));
  if (WCOREDUMP(status)) n += format_to_buffer(buf + n, size - n, " (core dumped)");
  return n;
}

// ---- forking ---------------------------------------------------------------------

static void clear_traps() {
  INTS_OFF();
  for (int i = 0; i < TRAP_COUNT; i++) {
    char *t = shell->trap[i];
    if (t && *t) {
      if (shell->trap_view == shell->trap) free(t);
      shell->trap[i] = nullptr;
      if (i >= 1 && i < SIGNAL_LIMIT) set_signal(i);
    }
  }
  shell->traps_may_be_set = 0;
  INTS_ON();
}

static bool is_simple_named(Node *node, const char *name, bool only_word) {
  if (!node || node->kind != NODE_SIMPLE || !node->simple.args) return false;
  Node *w = node->simple.args;
  if (only_word && w->word.next) return false;
  return strcmp(w->word.text, name) == 0;
}

static void child_setup(Job *job, Node *node, int mode) {
  bool was_root = shell->shell_level == 0;
  shell->shell_level++;
  shell->random_state[0] = 0;
  forget_saved_descriptors();
  input_pop_all();
  if (input->fd > 0) {
    close(input->fd);
    input->fd = -1;
  }
  if (mode == FORK_NO_JOB && is_simple_named(node, "trap", true)) {
    char **view = static_cast<char **>(zalloc_or_die(TRAP_COUNT * sizeof(char *)));
    for (int i = 0; i < TRAP_COUNT; i++)
      if (shell->trap[i]) view[i] = strdup_or_die(shell->trap[i]);
    shell->trap_view = view;
  }
  clear_traps();
  if (mode == FORK_BACKGROUND) {
    ignore_signal_for_good(SIGINT);
    ignore_signal_for_good(SIGQUIT);
    if (job && job->process_count == 0) {
      close(0);
      if (open("/dev/null", O_RDONLY) != 0)
        raise_shell_error("can't open '%s': %s", "/dev/null", strerror(errno));
    }
  }
  if (was_root) {
    if (is_interactive()) {
      set_signal(SIGINT);
      set_signal(SIGTERM);
    }
    set_signal(SIGQUIT);
  }
  for (unsigned i = 0; i < job_table_size; i++)
    if (job_table[i].flags & JOB_USED) free_job(&job_table[i]);
}

int fork_shell(Job *job, Node *node, int mode) {
  shell_flush_all();
  int pid = fork();
  if (pid < 0) {
    int err = errno;
    free_job(job);
    raise_shell_error("can't fork: %s", strerror(err));
  }
  if (pid == 0) {
    child_setup(job, node, mode);
    return 0;
  }
  if (mode == FORK_BACKGROUND) {
    shell->last_background_pid = pid;
    if (job) set_current_job(job, INSERT_RUNNING);
  }
  if (job) {
    ProcessRecord *p = &job->processes[job->process_count++];
    p->pid = pid;
    p->status = -1;
    p->command = shell->null_string;
  }
  return pid;
}

// ---- waiting -----------------------------------------------------------------------

static Job *job_of_pid(int pid, ProcessRecord **process) {
  for (unsigned i = 0; i < job_table_size; i++) {
    Job *j = &job_table[i];
    if (!(j->flags & JOB_USED) || j->state == JOB_DONE) continue;
    for (unsigned k = 0; k < j->process_count; k++)
      if (j->processes[k].pid == pid) {
        *process = &j->processes[k];
        return j;
      }
  }
  return nullptr;
}

static int wait_one(int mode, Job *target) {
  INTS_OFF();
  int status = 0, pid;
  for (;;) {
    shell->sigchld_pending = 0;
    pid = waitpid(-1, &status, mode == WAIT_BLOCK ? 0 : WNOHANG);
    if (pid < 0 && errno == EINTR) {
      if (mode == WAIT_BLOCK_OR_SIGNAL && shell->signal_pending) break;
      continue;
    }
    if (pid == 0 && mode == WAIT_BLOCK_OR_SIGNAL) {
      sigset_t all, old;
      sigfillset(&all);
      sigprocmask(SIG_SETMASK, &all, &old);
      while (!shell->sigchld_pending && !shell->signal_pending) sigsuspend(&old);
      sigprocmask(SIG_SETMASK, &old, nullptr);
      if (shell->sigchld_pending) continue;
      pid = 0;
    }
    break;
  }
  if (pid > 0) {
    ProcessRecord *p;
    Job *job = job_of_pid(pid, &p);
    if (job) {
      p->status = status;
      int state = JOB_DONE;
      for (unsigned k = 0; k < job->process_count; k++) {
        int s = job->processes[k].status;
        if (s == -1) {
          state = JOB_RUNNING;
          break;
        }
        if (WIFSTOPPED(s)) {
          state = JOB_STOPPED;
          job->stop_status = s;
        }
      }
      if (state != JOB_RUNNING) {
        job->flags |= JOB_CHANGED;
        if (job->state != state) {
          job->state = (unsigned char)state;
          if (state == JOB_STOPPED) set_current_job(job, INSERT_STOPPED);
        }
      }
      if (job == target && state == JOB_DONE) {
        char text[64];
        int n =
            status_text(text, sizeof text - 1, job->processes[job->process_count - 1].status, true);
        if (n) {
          text[n++] = '\n';
          write_all(2, text, n);
        }
      }
    }
  }
  INTS_ON();
  if (pid < 0) return -1;
  if (pid == 0 && mode == WAIT_NONBLOCK) return -1;
  return pid;
}

int wait_children(int mode, Job *job) {
  if (job && job->state != JOB_RUNNING) mode = WAIT_NONBLOCK;
  if (mode == WAIT_NONBLOCK && !shell->sigchld_pending) return 1;
  int all = 1;
  for (;;) {
    int r = wait_one(mode, job);
    if (r <= 0) all = 0;
    if (r == 0 || (job && job->state != JOB_RUNNING)) mode = WAIT_NONBLOCK;
    if (r < 0 || (r == 0)) break;
    if (mode == WAIT_NONBLOCK && job && job->state != JOB_RUNNING) {
      // collect anything else that is ready, without blocking
      while (wait_one(WAIT_NONBLOCK, nullptr) > 0) {
      }
      break;
    }
  }
  return all;
}

int wait_for_job(Job *job) {
  if (!job) return shell->exit_status;
  while (job->state == JOB_RUNNING) {
    if (wait_one(WAIT_BLOCK, job) < 0) break;
  }
  int status = job_status(job);
  if (job->state == JOB_DONE) free_job(job);
  return status;
}

// ---- signals -------------------------------------------------------------------------

static void on_signal(int sig) {
  if (sig == SIGCHLD) {
    shell->sigchld_pending = 1;
    if (!shell->trap[SIGCHLD]) return;
  }
  shell->got_signal[sig] = 1;
  shell->signal_pending = (unsigned char)sig;
  if (sig == SIGINT && !shell->trap[SIGINT]) {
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
  if (mode == MODE_IGNORED_FOR_GOOD || mode == wanted) return;
  mode = (unsigned char)wanted;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = wanted == MODE_CAUGHT    ? on_signal
                      : wanted == MODE_IGNORED ? SIG_IGN
                                               : SIG_DFL;
  sigfillset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void ignore_signal_for_good(int sig) {
  unsigned char &mode = shell->signal_mode[sig];
  if (mode != MODE_IGNORED && mode != MODE_IGNORED_FOR_GOOD) signal(sig, SIG_IGN);
  mode = MODE_IGNORED_FOR_GOOD;
}

void signals_init() { set_signal(SIGCHLD); }

// Job control needs the terminal side that comes with the interactive job
// builtins; until then a shell with -m runs its jobs in its own process
// group. The stop signals stay ignored so that a ^Z can never stop the
// shell (or leave it waiting for a stopped child it cannot resume).
void set_job_control(int on) {
  if (shell->shell_level != 0) return;
  set_signal(SIGTSTP);
  set_signal(SIGTTOU);
  (void)on;
}

void run_pending_traps() {
  if (!shell->signal_pending) return;
  int saved = shell->saved_status;
  int keep = saved != -1 ? saved : shell->exit_status;
  shell->saved_status = keep;
  shell->signal_pending = 0;
  for (int sig = 1; sig < SIGNAL_LIMIT; sig++) {
    if (!shell->got_signal[sig]) continue;
    if (skip_state) {
      shell->signal_pending = (unsigned char)sig;
      break;
    }
    if (sig == SIGINT && !shell->trap[SIGINT]) continue;
    shell->got_signal[sig] = 0;
    char *trap = shell->trap[sig];
    if (!trap || !*trap) continue;
    vars.trap_depth++;
    evaluate_string(trap, 0);
    vars.trap_depth--;
    if (skip_state != SKIP_FUNC) shell->exit_status = (unsigned char)keep;
  }
  shell->saved_status = saved;
}

// ---- builtins --------------------------------------------------------------------------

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
    if (action && strcmp(action, "-") != 0) {
      if (*action) shell->traps_may_be_set = 1;
      text = strdup_or_die(action);
    }
    free(shell->trap[sig]);
    shell->trap[sig] = text;
    if (sig >= 1 && sig < SIGNAL_LIMIT) set_signal(sig);
    INTS_ON();
  }
  return status;
}

static Job *find_job_by_pid_text(const char *text) {
  int pid = atoi(text);
  for (unsigned i = 0; i < job_table_size; i++) {
    Job *j = &job_table[i];
    if (!(j->flags & JOB_USED)) continue;
    for (unsigned k = 0; k < j->process_count; k++)
      if (j->processes[k].pid == pid) return j;
  }
  return nullptr;
}

int wait_builtin(int argc, char **argv) {
  int status = 0;
  if (argc < 2) {
    for (;;) {
      bool running = false;
      for (unsigned i = 0; i < job_table_size; i++)
        if ((job_table[i].flags & JOB_USED) && job_table[i].state == JOB_RUNNING) running = true;
      if (!running) break;
      if (wait_one(WAIT_BLOCK_OR_SIGNAL, nullptr) <= 0 && shell->signal_pending)
        return 128 + shell->signal_pending;
    }
    for (unsigned i = 0; i < job_table_size; i++)
      if ((job_table[i].flags & JOB_USED) && job_table[i].state == JOB_DONE)
        free_job(&job_table[i]);
    return 0;
  }
  for (int i = 1; i < argc; i++) {
    Job *job = nullptr;
    if (argv[i][0] == '%') {
      unsigned n = (unsigned)atoi(argv[i] + 1);
      if (n >= 1 && n <= job_table_size && (job_table[n - 1].flags & JOB_USED))
        job = &job_table[n - 1];
      if (!job) raise_shell_error("%s: no such job", argv[i]);
    } else {
      job = find_job_by_pid_text(argv[i]);
    }
    if (!job) {
      status = 127;
      continue;
    }
    while (job->state == JOB_RUNNING)
      if (wait_one(WAIT_BLOCK_OR_SIGNAL, nullptr) <= 0 && shell->signal_pending)
        return 128 + shell->signal_pending;
    status = job_status(job);
    job->flags |= JOB_WAITED;
    free_job(job);
  }
  return status;
}

int jobs_builtin(int argc, char **argv) {
  wait_children(WAIT_NONBLOCK, nullptr);
  for (unsigned i = 0; i < job_table_size; i++) {
    Job *j = &job_table[i];
    if (!(j->flags & JOB_USED)) continue;
    char text[64];
    if (j->state == JOB_RUNNING)
      format_to_buffer(text, sizeof text, "Running");
    else
      status_text(text, sizeof text, j->processes[j->process_count - 1].status, false);
    out1_format("[%u]%c  %s\n", i + 1, j == current_job ? '+' : ' ', text);
    if (j->state == JOB_DONE) free_job(j);
  }
  return 0;
}

int fg_builtin(int argc, char **argv) { raise_shell_error("job control not enabled"); }

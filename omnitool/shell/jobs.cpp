// Child processes: the job table, forking with child set-up, waiting and
// exit statuses, and job control with the terminal's process groups.
#include "shell/shell.h"

#include "shell/builtins.h"

#include "core/applets.h"
#include "core/helpers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// Jobs sit in a growable array and are also chained through previous into a list headed by the
// current job: the array slot gives a job its number, the list its rank for %+ and %-. make_job
// reserves a slot, fork_shell fills in a process record after a fork, and wait_one passes what
// waitpid reports to record_status, which works out the job's state from its records. A record
// status of -1 stands for a process with no report since it was started or continued. Changes to
// the list are made between INTS_OFF and INTS_ON, pairs that nest. Under job control a job has its
// own process group, named by its first pid, and the terminal is lent to that group while the job
// is in the foreground.
enum : int { INSERT_STOPPED, INSERT_RUNNING, INSERT_DELETE };
// The first three are exclusive modes kept in the low four bits; WAIT_REPORT_FINISHED is a flag
// above them. 18 therefore splits into mode 2, WAIT_BLOCK_OR_SIGNAL, plus the flag.
enum : int { WAIT_NONBLOCK, WAIT_BLOCK, WAIT_BLOCK_OR_SIGNAL, WAIT_REPORT_FINISHED = 16 };
enum : int { SHOW_GROUPS = 1, SHOW_PIDS = 2, SHOW_CHANGED = 4, SHOW_TO_STDERR = 8 };

// ---- the job table -------------------------------------------------------------

static void unlink_current(Job *job) {
  // Walking the links rather than the jobs lets the head be removed like any other entry. A job
  // that is not on the list leaves it unchanged.
  for (Job **link = &shell->jobs.current_job; *link; link = &(*link)->previous)
    if (*link == job) {
      *link = job->previous;
      return;
    }
}

// INSERT_STOPPED puts the job at the head, INSERT_RUNNING behind the leading stopped jobs, and
// INSERT_DELETE just leaves it unlinked. With stopped A and B before running C, inserting D as
// running gives A, B, D, C.
static void set_current_job(Job *job, int mode) {
  INTS_OFF();
  unlink_current(job);
  if (mode == INSERT_STOPPED) {
    job->previous = shell->jobs.current_job;
    shell->jobs.current_job = job;
  } else if (mode == INSERT_RUNNING) {
    Job **link = &shell->jobs.current_job;
    while (*link && (*link)->state == JOB_STOPPED) link = &(*link)->previous;
    job->previous = *link;
    *link = job;
  }
  INTS_ON();
}

// realloc may move the whole table, so the pointers into it are shifted here. A Job pointer held
// by a caller across make_job can go stale in the same way.
static void grow_job_table() {
  Job *old = shell->jobs.job_table;
  unsigned old_size = shell->jobs.job_table_size;
  Job *grown =
      static_cast<Job *>(realloc_or_die(shell->jobs.job_table, (old_size + 4) * sizeof(Job)));
  // Measured in bytes, since the two blocks need not lie a whole number of Job sizes apart.
  long delta = reinterpret_cast<char *>(grown) - reinterpret_cast<char *>(old);
  for (unsigned i = 0; i < old_size; i++) {
    Job *j = &grown[i];
    // A job without a separate record array points at its own first member. The test rebuilds that
    // member's old address, because the copied pointer still holds it; separately allocated arrays
    // did not move and are left alone.
    if (j->processes == &reinterpret_cast<Job *>(reinterpret_cast<char *>(j) - delta)->first)
      j->processes = &j->first;
    if (j->previous)
      j->previous = reinterpret_cast<Job *>(reinterpret_cast<char *>(j->previous) + delta);
  }
  if (shell->jobs.current_job)
    shell->jobs.current_job =
        reinterpret_cast<Job *>(reinterpret_cast<char *>(shell->jobs.current_job) + delta);
  // Zeroed flags mark the new slots as free, which is what make_job looks for.
  memset(&grown[old_size], 0, 4 * sizeof(Job));
  shell->jobs.job_table = grown;
  shell->jobs.job_table_size = old_size + 4;
}

void free_job(Job *job) {
  if (!job) return;
  INTS_OFF();
  // null_string is shared between records and must not be freed.
  for (unsigned i = 0; i < job->process_count; i++)
    if (job->processes[i].command != shell->null_string) free(job->processes[i].command);
  if (job->processes != &job->first) free(job->processes);
  // The slot stays in the table with its used flag cleared, so the numbers of the other jobs do
  // not shift.
  job->flags &= ~JOB_USED;
  unlink_current(job);
  INTS_ON();
}

// Room is made for count processes, and for one when count is 0 or 1; fork_shell does no bounds
// check, so no more than that may be forked into the job. The new job becomes the current one.
Job *make_job(unsigned count) {
  INTS_OFF();
  Job *job = nullptr;
  for (unsigned i = 0; i < shell->jobs.job_table_size && !job; i++) {
    Job *j = &shell->jobs.job_table[i];
    if (!(j->flags & JOB_USED)) {
      // With job control off, a finished job whose status wait has already seen is recycled
      // instead of letting the table grow.
      job = j;
    } else if (j->state == JOB_DONE && (j->flags & JOB_WAITED) && !shell->jobs.job_control_on) {
      free_job(j);
      job = j;
    }
  }
  if (!job) {
    // The old size is the index of the first added slot: a full table of 4 yields index 4, which
    // is job number 5.
    unsigned index = shell->jobs.job_table_size;
    grow_job_table();
    job = &shell->jobs.job_table[index];
  }
  memset(job, 0, sizeof *job);
  job->flags = JOB_USED | (shell->jobs.job_control_on ? JOB_CONTROL : 0);
  job->previous = shell->jobs.current_job;
  shell->jobs.current_job = job;
  job->processes = count > 1
                       ? static_cast<ProcessRecord *>(alloc_or_die(count * sizeof(ProcessRecord)))
                       : &job->first;
  INTS_ON();
  return job;
}

static unsigned job_number(const Job *job) {
  return static_cast<unsigned>(job - shell->jobs.job_table) + 1;
}

// Turns the job's records into a shell status: exit code 3 gives 3, death by SIGTERM (15) gives
// 143, and a stop gives 128 plus the stop signal. A job without processes counts as 0.
int job_status(Job *job) {
  int i = static_cast<int>(job->process_count) - 1;
  if (i < 0) return 0;
  int status = job->processes[i].status;
  // With pipefail the rightmost failure wins: exit codes 1, 2, 0 give 2 instead of 0.
  if (option_on(OPT_PIPEFAIL))
    for (int k = i; k >= 0; k--)
      if (job->processes[k].status != 0) {
        status = job->processes[k].status;
        break;
      }
  // In a stopped pipeline the last process may already have exited, so the recorded stop status
  // takes precedence.
  if (job->state == JOB_STOPPED) status = job->stop_status;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  int sig = WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status);
  // Leaves a mark for wait_for_job, which raises the interrupt in the shell itself.
  if (!WIFSTOPPED(status) && sig == SIGINT) job->flags |= JOB_SIGINT;
  return 128 + sig;
}

// Returns the length written. With signals_only, normal exits, stops, SIGINT and SIGPIPE give 0
// and leave buf untouched, so the caller must check the length before using the text.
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
  if (!WIFSTOPPED(status) && WCOREDUMP(status))
    n += format_to_buffer(buf + n, size - n, " (core dumped)");
  return n;
}

// ---- the terminal ------------------------------------------------------------------

static void give_terminal_to(int group) {
  if (shell->jobs.terminal_fd >= 0 && tcsetpgrp(shell->jobs.terminal_fd, group) < 0)
    raise_shell_error("can't set tty process group: %s", strerror(errno));
}

// ---- forking ---------------------------------------------------------------------

static bool is_simple_named(Node *node, const char *name, bool only_word) {
  // Compares the first word as it stands in the parsed command. With only_word, a command that has
  // arguments does not match.
  if (!node || node->kind != NODE_SIMPLE || !node->simple.args) return false;
  Node *w = node->simple.args;
  if (only_word && w->word.next) return false;
  return strcmp(w->word.text, name) == 0;
}

// Runs in the new child and strips what it inherited from the parent. The order matters: the trap
// copy comes before the traps are cleared, and the terminal is handed over before its descriptor
// is closed.
static void child_setup(Job *job, Node *node, int mode) {
  // Read before the level is raised, so it tells whether the parent was the top-level shell; only
  // children of that shell get process groups.
  bool was_root = shell->shell_level == 0;
  shell->shell_level++;
  shell->random_state[0] = 0;
  forget_saved_descriptors();
  input_pop_all();
  // The child must not go on reading the parent's script. Descriptor 0 is spared, as it is also
  // standard input.
  if (shell->input.current->fd > 0) {
    close(shell->input.current->fd);
    shell->input.current->fd = -1;
  }
  // A lone trap command in such a child is there to show the parent's traps, so their texts are
  // copied before clear_traps drops them.
  if (mode == FORK_NO_JOB && is_simple_named(node, "trap", true)) {
    char **view = static_cast<char **>(zalloc_or_die(TRAP_COUNT * sizeof(char *)));
    for (int i = 0; i < TRAP_COUNT; i++)
      if (shell->trap[i]) view[i] = strdup_or_die(shell->trap[i]);
    shell->trap_view = view;
  }
  clear_traps();
  shell->jobs.job_control_on = false;
  if (mode != FORK_NO_JOB && job && (job->flags & JOB_CONTROL) && was_root) {
    // The parent records a pid after the fork, so the first child still sees a count of 0 and
    // leads the group with its own pid. Later members join the first one's group.
    int group = job->process_count ? job->processes[0].pid : getpid();
    setpgid(0, group);
    // While SIGTTOU is still ignored: a new group is not yet the foreground.
    if (mode == FORK_FOREGROUND) give_terminal_to(group);
    set_signal(SIGTSTP);
    set_signal(SIGTTOU);
  } else if (mode == FORK_BACKGROUND) {
    // Without a group of its own the child shares the shell's, and the interrupt and quit keys
    // meant for the foreground would hit it too.
    ignore_signal_for_good(SIGINT);
    ignore_signal_for_good(SIGQUIT);
    // Only the first process of the job is cut off from the shell's input; later ones in a
    // pipeline read from their pipe. With 0 just closed, open returns 0 as the lowest free
    // descriptor.
    if (job && job->process_count == 0) {
      close(0);
      if (open("/dev/null", O_RDONLY) != 0)
        raise_shell_error("can't open '%s': %s", "/dev/null", strerror(errno));
    }
  }
  if (shell->jobs.terminal_fd >= 0) {
    close(shell->jobs.terminal_fd);
    shell->jobs.terminal_fd = -1;
  }
  if (was_root) {
    if (is_interactive()) {
      set_signal(SIGINT);
      set_signal(SIGTERM);
    }
    set_signal(SIGQUIT);
  }
  if (is_simple_named(node, "jobs", false)) {
    free_job(shell->jobs.current_job);  // so that jobs in a pipeline still lists the others
  } else {
    // The copied jobs are children of the parent, which this process cannot wait for.
    for (unsigned i = 0; i < shell->jobs.job_table_size; i++)
      if (shell->jobs.job_table[i].flags & JOB_USED) free_job(&shell->jobs.job_table[i]);
  }
}

// Returns 0 in the child and the pid in the parent. On failure the job is freed before the error
// is raised, so the caller must not use it again.
int fork_shell(Job *job, Node *node, int mode) {
  // Text still buffered at the fork would be written twice, once by each process.
  shell_flush_all();
  int pid = fork();
  if (pid < 0) {
    // Saved because free_job may change errno.
    int err = errno;
    free_job(job);
    raise_shell_error("can't fork: %s", strerror(err));
  }
  if (pid == 0) {
    child_setup(job, node, mode);
    return 0;
  }
  // The child makes the same call, as either process may run first and both need the group in
  // place. For pids 100 and 101 in one pipeline, both end up in group 100.
  if (job && mode != FORK_NO_JOB && (job->flags & JOB_CONTROL))
    setpgid(pid, job->process_count ? job->processes[0].pid : pid);
  if (mode == FORK_BACKGROUND) {
    shell->last_background_pid = pid;
    if (job) set_current_job(job, INSERT_RUNNING);
  }
  if (job) {
    // The count goes up only now, because the choice of group above depends on its old value.
    ProcessRecord *p = &job->processes[job->process_count++];
    p->pid = pid;
    p->status = -1;
    // Command texts are kept only under job control; otherwise the record shares null_string,
    // which free_job knows not to free.
    p->command = shell->jobs.job_control_on && node ? command_text(node) : shell->null_string;
  }
  return pid;
}

// ---- waiting -----------------------------------------------------------------------

static Job *job_of_pid(int pid, ProcessRecord **process) {
  for (Job *j = shell->jobs.current_job; j; j = j->previous) {
    // Finished jobs are skipped, as the system may have given their pids to newer processes.
    if (j->state == JOB_DONE) continue;
    for (unsigned k = 0; k < j->process_count; k++)
      if (j->processes[k].pid == pid) {
        *process = &j->processes[k];
        return j;
      }
  }
  return nullptr;
}

// A process still at -1 makes the whole job running; failing that, a stopped one makes it stopped;
// otherwise it is done. One stopped and one exited process thus make a stopped job.
static void record_status(int pid, int status, Job *target) {
  ProcessRecord *p;
  Job *job = job_of_pid(pid, &p);
  // Set to null for a child that belongs to no job, so that callers do not act on an earlier
  // change.
  shell->jobs.last_changed_job = job;
  if (!job) return;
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
      job->state = static_cast<unsigned char>(state);
      if (state == JOB_STOPPED) set_current_job(job, INSERT_STOPPED);
    }
  }
  // Only the job being waited for gets its death by signal announced at once, judged by its last
  // process. Others keep JOB_CHANGED for a later listing.
  if (job == target && state == JOB_DONE) {
    char text[64];
    int n = status_text(text, sizeof text - 1, job->processes[job->process_count - 1].status, true);
    if (n) {
      text[n++] = '\n';
      write_all(2, text, n);
    }
  }
}

// Collects one child; returns its pid, 0 when none changed (or a signal
// ended a blocking-or-signal wait), -1 when there is none or nothing is
// ready without blocking.
static int wait_one(int mode, Job *target) {
  INTS_OFF();
  int status = 0, pid;
  // WAIT_BLOCK_OR_SIGNAL also polls, since its sleeping is done by sigsuspend below. Stops are
  // asked for only under job control.
  int options = (mode == WAIT_BLOCK ? 0 : WNOHANG) | (shell->jobs.job_control_on ? WUNTRACED : 0);
  for (;;) {
    // Cleared before waitpid, not after: a child that changes just after the call sets the flag
    // again, and clearing it then would lose that wakeup.
    shell->sigchld_pending = 0;
    pid = waitpid(-1, &status, options);
    if (pid < 0 && errno == EINTR) {
      if (mode == WAIT_BLOCK_OR_SIGNAL && shell->signal_pending) {
        pid = 0;
        break;
      }
      continue;
    }
    if (pid == 0 && mode == WAIT_BLOCK_OR_SIGNAL) {
      sigset_t all, old;
      sigfillset(&all);
      // With signals blocked, none can slip in between testing the flags and going to sleep;
      // sigsuspend restores the old mask and sleeps in one step.
      sigprocmask(SIG_SETMASK, &all, &old);
      while (!shell->sigchld_pending && !shell->signal_pending) sigsuspend(&old);
      sigprocmask(SIG_SETMASK, &old, nullptr);
      // A child changed, so waitpid is tried again. Otherwise pid stays 0, which tells the caller
      // that another signal ended the wait.
      if (shell->sigchld_pending) continue;
    }
    break;
  }
  if (pid > 0) record_status(pid, status, target);
  INTS_ON();
  if (pid < 0) return -1;
  if (pid == 0 && mode == WAIT_NONBLOCK) return -1;
  return pid;
}

// With WAIT_REPORT_FINISHED the result is the raw wait status of a finished job's last process, or
// -1. Otherwise it is 1 when a non-blocking call finds no SIGCHLD pending, and 0 after collecting.
int wait_children(int mode_flags, Job *job) {
  int mode = mode_flags & 15;
  if (mode_flags & WAIT_REPORT_FINISHED) {
    for (;;) {
      int r = wait_one(mode, nullptr);
      if (r <= 0) return -1;
      Job *j = shell->jobs.last_changed_job;
      if (j && j->state == JOB_DONE) return j->processes[j->process_count - 1].status;
      if (j && j->state == JOB_STOPPED) return -1;
    }
  }
  // The job has already stopped or ended, so blocking could wait for an unrelated child; only what
  // is ready is collected.
  if (job && job->state != JOB_RUNNING) mode = WAIT_NONBLOCK;
  if (mode == WAIT_NONBLOCK && !shell->sigchld_pending) return 1;
  int all = 1;
  for (;;) {
    int r = wait_one(mode, job);
    if (r <= 0) all = 0;
    if (r <= 0) break;
    // Without a job the caller decides after each change whether to wait
    // on: a stopped child would otherwise keep this loop asleep for good.
    if (!job || job->state != JOB_RUNNING) mode = WAIT_NONBLOCK;
  }
  return all;
}

// A foreground job that dies of a signal leaves the terminal in the modes
// it set (raw, without echo) with nobody left to put them back: the shell's
// own are restored then. A job that exits keeps its changes, as that is how
// stty is used; a stopped one may still rely on them once continued.
static void settle_terminal_modes(Job *job) {
  JobState &jobs = shell->jobs;
  if (job->state == JOB_STOPPED) return;
  // One signalled process anywhere in the pipeline is enough, not just the last.
  bool broken = false;
  for (unsigned i = 0; i < job->process_count; i++) {
    int s = job->processes[i].status;
    if (s != -1 && WIFSIGNALED(s)) broken = true;
  }
  if (broken && jobs.have_terminal_modes)
    tcsetattr(jobs.terminal_fd, TCSADRAIN, &jobs.terminal_modes);
  else
    jobs.have_terminal_modes = tcgetattr(jobs.terminal_fd, &jobs.terminal_modes) == 0;
}

// Without a job the shell's last exit status is returned. A finished job is freed here, while a
// stopped one stays in the table for fg or bg.
int wait_for_job(Job *job) {
  if (!job) return shell->exit_status;
  while (job->state == JOB_RUNNING)
    if (wait_one(WAIT_BLOCK, job) < 0) break;
  // Must come before the JOB_SIGINT test, because job_status sets that flag, and before free_job
  // releases the records.
  int status = job_status(job);
  if (job->flags & JOB_CONTROL) {
    if (shell->jobs.terminal_fd >= 0) {
      // The shell takes the terminal back first, so that it changes or reads the modes as the
      // foreground group.
      tcsetpgrp(shell->jobs.terminal_fd, shell->root_pid);
      settle_terminal_modes(job);
    }
    // The job ran in its own group, so the interrupt key did not reach the shell; raising the
    // signal passes the interruption on.
    if (job->flags & JOB_SIGINT) raise(SIGINT);
  }
  if (job->state == JOB_DONE) free_job(job);
  return status;
}

// ---- listing and finding jobs ---------------------------------------------------------

static void show_job(Job *job, int mode) {
  FILE *out = (mode & SHOW_TO_STDERR) ? stderr : stdout;
  INTS_OFF();
  if (mode & SHOW_GROUPS) {
    fprintf(out, "%d\n", job->processes[0].pid);
  } else {
    char text[96];
    // The three trailing spaces leave room for the mark: "[1]   " has length 6, so n - 3 is index
    // 3 and the result is "[1]+  ".
    int n = format_to_buffer(text, sizeof text, "[%u]   ", job_number(job));
    int prefix = n;
    if (job == shell->jobs.current_job)
      text[n - 3] = '+';
    else if (shell->jobs.current_job && job == shell->jobs.current_job->previous)
      text[n - 3] = '-';
    if (mode & SHOW_PIDS)
      n += format_to_buffer(text + n, sizeof text - n, "%d ", job->processes[0].pid);
    if (job->state == JOB_RUNNING)
      n += format_to_buffer(text + n, sizeof text - n, "Running");
    else
      n += status_text(text + n, sizeof text - n,
                       job->state == JOB_STOPPED ? job->stop_status
                                                 : job->processes[job->process_count - 1].status,
                       false);
    // Lines the commands up at column 33: "[1]+  Running" is 13 long, so the blank is printed 20
    // wide. A longer text still gets one blank.
    int pad = 33 - n;
    fprintf(out, "%s%*c%s%s", text, pad > 0 ? pad : 0, ' ', "", job->processes[0].command);
    for (unsigned i = 1; i < job->process_count; i++) {
      if (mode & SHOW_PIDS) {
        // The newline is part of the formatted length but takes no column, hence the 1 subtracted.
        n = format_to_buffer(text, sizeof text, "\n%*c%d ", prefix, ' ', job->processes[i].pid) - 1;
      } else {
        // Without pids the pipeline stays on one line: n of 33 makes the padding a single blank
        // before the bar.
        text[0] = 0;
        n = 33;
      }
      pad = 33 - n;
      fprintf(out, "%s%*c%s%s", text, pad > 0 ? pad : 0, ' ', "| ", job->processes[i].command);
    }
    fputc('\n', out);
  }
  fflush(out);
  INTS_ON();
  // The ids alone do not report the job: a finished one keeps its report.
  if (mode & SHOW_GROUPS) return;
  job->flags &= ~JOB_CHANGED;
  if (job->state == JOB_DONE) free_job(job);
}

static void show_jobs(int mode) {
  wait_children(WAIT_NONBLOCK, nullptr);
  // Showing a finished job frees it: the next link is taken first.
  for (Job *j = shell->jobs.current_job, *next; j; j = next) {
    next = j->previous;
    if (!(mode & SHOW_CHANGED) || (j->flags & JOB_CHANGED)) show_job(j, mode);
  }
}

void report_changed_jobs() {
  if (shell->jobs.job_control_on) show_jobs(SHOW_CHANGED | SHOW_TO_STDERR);
}

// Either returns a job or raises an error, so callers need no null check. A missing specifier
// means the current job.
static Job *find_job(const char *spec, bool require_control) {
  Job *job = nullptr;
  if (!spec || strcmp(spec, "%") == 0 || strcmp(spec, "%%") == 0 || strcmp(spec, "%+") == 0) {
    job = shell->jobs.current_job;
    if (!job) raise_shell_error("No current job");
  } else if (strcmp(spec, "%-") == 0) {
    job = shell->jobs.current_job ? shell->jobs.current_job->previous : nullptr;
    if (!job) raise_shell_error("No previous job");
  } else if (spec[0] == '%' && is_number(spec + 1)) {
    // %2 selects slot 1 of the table. The range test comes first, so %0 and numbers past the end
    // never index it.
    unsigned long n = strtoul(spec + 1, nullptr, 10);
    if (n >= 1 && n <= shell->jobs.job_table_size &&
        (shell->jobs.job_table[n - 1].flags & JOB_USED))
      job = &shell->jobs.job_table[n - 1];
    if (!job) raise_shell_error("%s: no such job", spec);
  } else if (spec[0] == '%') {
    // "%?text" looks for text anywhere in the first command, "%text" only at its start; adding
    // contains skips the question mark. A second match is an error rather than a silent choice.
    bool contains = spec[1] == '?';
    const char *text = spec + 1 + contains;
    for (Job *j = shell->jobs.current_job; j; j = j->previous) {
      const char *command = j->processes[0].command;
      bool match =
          contains ? strstr(command, text) != nullptr : strncmp(command, text, strlen(text)) == 0;
      if (!match) continue;
      if (job) raise_shell_error("%s: ambiguous", spec);
      job = j;
    }
    if (!job) raise_shell_error("%s: no such job", spec);
  } else {
    raise_shell_error("%s: no such job", spec);
  }
  if (require_control && !(job->flags & JOB_CONTROL))
    raise_shell_error("job %s not created under job control", spec ? spec : "%%");
  return job;
}

// Returns 1 when it has warned, and a nonzero job_warning prevents a repeat. Looking at the head
// relies on record_status moving a job there when it stops.
int stopped_jobs_warning() {
  if (!is_interactive() || shell->job_warning || !shell->jobs.current_job ||
      shell->jobs.current_job->state != JOB_STOPPED)
    return 0;
  out2_string("You have stopped jobs.\n");
  shell->job_warning = 2;
  return 1;
}

// ---- job control ----------------------------------------------------------------------

static bool is_console_device(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 &&
         minor(st.st_rdev) == 1;
}

// The kernel never stops a background job for reading or writing through
// /dev/console, so a job put in the background there would take the
// operator's lines from the shell. Standard descriptors on /dev/console are
// moved to the terminal device behind it, when /dev has a node for it.
static void leave_console_device() {
  unsigned int number;
  if (!is_console_device(0) || ioctl(0, TIOCGDEV, &number) < 0) return;
  dev_t wanted = static_cast<dev_t>(number);
  DIR *dir = opendir("/dev");
  if (!dir) return;
  int fd = -1;
  char path[300];
  while (struct dirent *entry = readdir(dir)) {
    struct stat st;
    format_to_buffer(path, sizeof path, "/dev/%s", entry->d_name);
    if (stat(path, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == major(wanted) &&
        minor(st.st_rdev) == minor(wanted)) {
      // O_NOCTTY keeps this search from acquiring a controlling terminal as a side effect.
      fd = open(path, O_RDWR | O_NOCTTY);
      if (fd >= 0) break;
    }
  }
  closedir(dir);
  if (fd < 0) return;
  // Descriptors already redirected elsewhere are left as they are.
  for (int i = 0; i <= 2; i++)
    if (is_console_device(i)) dup2(fd, i);
  // A number up to 2 means the open filled a closed standard descriptor, which is to stay open.
  if (fd > 2) close(fd);
}

// A session leader started on a terminal that is nobody's controlling
// terminal yet (the init program's child on the console) takes it, so that
// the terminal's job-control characters reach its jobs at all.
static void claim_controlling_terminal() {
  if (getsid(0) != getpid() || !isatty(0)) return;
  // The 0 argument asks for the terminal without taking it from another session.
  ioctl(0, TIOCSCTTY, 0);
}

// Returns a close-on-exec descriptor numbered 10 or higher, out of the way of the low numbers
// scripts redirect, or -1 when no terminal is found.
static int open_terminal() {
  // Also when the console already is the controlling terminal (the init
  // applet makes it so for a login shell): the descriptors the jobs inherit
  // must still not be /dev/console.
  leave_console_device();
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    claim_controlling_terminal();
    fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  }
  int copy = -1;
  if (fd >= 0) {
    copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
  } else {
    for (int i = 2; i >= 0; i--)
      if (isatty(i)) {
        copy = fcntl(i, F_DUPFD_CLOEXEC, 10);
        break;
      }
  }
  return copy;
}

// Acts only in the top-level shell and only on a real change. When no terminal can be used, the
// monitor option is cleared again so that it agrees with the actual state.
void set_job_control(int on) {
  if (shell->shell_level != 0 || (on != 0) == shell->jobs.job_control_on) return;
  if (on) {
    int fd = open_terminal();
    int group = -1;
    // Started in the background, the shell stops its own group here; once continued it looks
    // again, until its group owns the terminal.
    while (fd >= 0) {
      group = tcgetpgrp(fd);
      if (group < 0) break;
      if (group == getpgrp()) break;
      killpg(0, SIGTTIN);  // wait until the shell is in the foreground
    }
    if (fd < 0 || group < 0) {
      shell_message("can't access tty; job control turned off");
      shell->option_flags[OPT_MONITOR] = 0;
      if (fd >= 0) close(fd);
      return;
    }
    shell->jobs.terminal_fd = fd;
    // Kept so that turning job control off can give the terminal back to this group.
    shell->jobs.initial_group = group;
    shell->jobs.job_control_on = true;
    shell->jobs.have_terminal_modes = tcgetattr(fd, &shell->jobs.terminal_modes) == 0;
    set_signal(SIGTSTP);
    set_signal(SIGTTOU);
    set_signal(SIGTTIN);
    setpgid(0, shell->root_pid);
    tcsetpgrp(shell->jobs.terminal_fd, shell->root_pid);
  } else {
    // The terminal and the shell both return to the starting group while the descriptor is still
    // open.
    tcsetpgrp(shell->jobs.terminal_fd, shell->jobs.initial_group);
    setpgid(0, shell->jobs.initial_group);
    shell->jobs.job_control_on = false;
    set_signal(SIGTSTP);
    set_signal(SIGTTOU);
    set_signal(SIGTTIN);
    close(shell->jobs.terminal_fd);
    shell->jobs.terminal_fd = -1;
  }
}

// ---- builtins --------------------------------------------------------------------------

static Job *job_of_last_pid(const char *text) {
  if (!is_number(text)) raise_shell_error("Illegal number: %s", text);
  long pid = strtol(text, nullptr, 10);
  for (Job *j = shell->jobs.current_job; j; j = j->previous)
    if (j->process_count && j->processes[j->process_count - 1].pid == pid) return j;
  return nullptr;
}

static int status_of_wait(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Without operands it waits until no job is running, or with -n until one finishes. Stopped jobs
// do not count as running, so they cannot hold it up.
int wait_builtin(int argc, char **argv) {
  bool one = false;
  while (next_option("n")) one = true;
  if (!*shell->options.arg_cursor) {
    for (;;) {
      bool running = false;
      for (Job *j = shell->jobs.current_job; j; j = j->previous) {
        // Marks the status as seen, which lets make_job recycle the slot.
        if (j->state == JOB_DONE) j->flags |= JOB_WAITED;
        if (j->state == JOB_RUNNING) running = true;
      }
      if (!running) {
        if (one && !shell->jobs.current_job) return 127;
        // Under job control finished jobs are kept, so that they can still be reported.
        if (!shell->jobs.job_control_on)
          for (unsigned i = 0; i < shell->jobs.job_table_size; i++)
            if ((shell->jobs.job_table[i].flags & JOB_USED) &&
                shell->jobs.job_table[i].state == JOB_DONE)
              free_job(&shell->jobs.job_table[i]);
        return 0;
      }
      int r = wait_children(WAIT_BLOCK_OR_SIGNAL | (one ? WAIT_REPORT_FINISHED : 0), nullptr);
      // A pending signal ends the wait early: SIGTERM (15) gives 143.
      if (shell->signal_pending) return 128 + shell->signal_pending;
      if (one && r >= 0) {
        for (unsigned i = 0; i < shell->jobs.job_table_size; i++)
          if ((shell->jobs.job_table[i].flags & JOB_USED) &&
              shell->jobs.job_table[i].state == JOB_DONE &&
              &shell->jobs.job_table[i] == shell->jobs.last_changed_job)
            free_job(&shell->jobs.job_table[i]);
        return status_of_wait(r);
      }
    }
  }
  // This result stands when no operand leads to a known job.
  int status = 127;
  for (char **p = shell->options.arg_cursor; *p; p++) {
    Job *job = **p == '%' ? find_job(*p, false) : job_of_last_pid(*p);
    if (!job) continue;
    // The loop also ends when the job stops; the status is then 128 plus the stop signal and the
    // job is kept.
    while (job->state == JOB_RUNNING) {
      wait_children(WAIT_BLOCK_OR_SIGNAL, job);
      if (shell->signal_pending) return 128 + shell->signal_pending;
    }
    job->flags |= JOB_WAITED;
    status = job_status(job);
    if (job->state == JOB_DONE) free_job(job);
  }
  return status;
}

int jobs_builtin(int argc, char **argv) {
  // When both options are given, show_job lets SHOW_GROUPS win and prints only the leader's pid.
  int mode = 0, c;
  while ((c = next_option("lp")) != 0) mode |= c == 'l' ? SHOW_PIDS : SHOW_GROUPS;
  if (!*shell->options.arg_cursor) {
    show_jobs(mode);
    return 0;
  }
  wait_children(WAIT_NONBLOCK, nullptr);
  for (char **p = shell->options.arg_cursor; *p; p++) show_job(find_job(*p, false), mode);
  return 0;
}

static void continue_job(Job *job, bool foreground) {
  INTS_OFF();
  if (job->state == JOB_DONE) {  // it ended while stopped: only its status is left
    INTS_ON();
    return;
  }
  job->state = JOB_RUNNING;
  int group = job->processes[0].pid;
  // The terminal is handed over before SIGCONT, or the job could stop again on its first read.
  if (foreground) give_terminal_to(group);
  killpg(group, SIGCONT);
  // Only stopped processes go back to -1. Members that have exited keep their status, as no
  // further report will come for them.
  for (unsigned i = 0; i < job->process_count; i++)
    if (job->processes[i].status != -1 && WIFSTOPPED(job->processes[i].status))
      job->processes[i].status = -1;
  INTS_ON();
}

// Serves both fg and bg, told apart by the first letter of the name used. The loop runs once even
// without operands, when the null specifier selects the current job.
int fg_builtin(int argc, char **argv) {
  bool foreground = argv[0][0] == 'f';
  char **args = argv + 1;
  if (*args && strcmp(*args, "--") == 0) args++;
  int status = 0;
  wait_children(WAIT_NONBLOCK, nullptr);
  do {
    Job *job = find_job(*args, true);
    // With job control turned off since, the terminal cannot be handed to
    // the job: it would run on in the background while the shell waits,
    // deaf to the interrupt key, or stop for good on its first read.
    if (foreground && !shell->jobs.job_control_on) raise_shell_error("no job control");
    if (!foreground) {
      set_current_job(job, INSERT_RUNNING);
      out1_format("[%u] ", job_number(job));
    }
    out1_format("%s", job->processes[0].command);
    for (unsigned i = 1; i < job->process_count; i++)
      out1_format(" | %s", job->processes[i].command);
    out1_format("\n");
    // The command line must appear before output from the job it announces.
    shell_flush_all();
    continue_job(job, foreground);
    if (foreground) {
      INTS_OFF();
      status = wait_for_job(job);
      INTS_ON();
    }
  } while (*args && *++args);
  return status;
}

// Job specifiers become process ids for the kill utility: the whole process
// group of a job under job control, else every live process of the job.
int kill_builtin(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "-l") != 0) {
    for (int i = 1; i < argc; i++) {
      if (argv[i][0] != '%') continue;
      Job *job = find_job(argv[i], false);
      char *p = stack_str_start();
      char number[16];
      // The number starts with a blank instead of a dash: group 120 becomes " -120". Without job
      // control the pids are strung together in one argument, such as " 120 121".
      if (job->flags & JOB_CONTROL) {
        format_to_buffer(number, sizeof number, " -%u",
                         static_cast<unsigned>(job->processes[0].pid));
        p = stack_str_append(number, p);
      } else {
        for (unsigned k = 0; k < job->process_count; k++) {
          int s = job->processes[k].status;
          // Processes that have ended are left out, since their pids may by now belong to others.
          if (s != -1 && !WIFSTOPPED(s)) continue;
          format_to_buffer(number, sizeof number, " %u",
                           static_cast<unsigned>(job->processes[k].pid));
          p = stack_str_append(number, p);
        }
      }
      argv[i] = stack_str_finish(p);
    }
  }
  shell_flush_all();
  return kill_main(argc, argv);
}

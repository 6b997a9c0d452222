// init: the table-driven first process. It reads /etc/inittab (or uses a
// built-in table), runs the start-up actions, keeps the respawn and askfirst
// actions running, and shuts the system down when a signal asks for it.
// NOTE: every signal it reacts to stays blocked for its whole life and is
// taken with sigtimedwait in the one main loop, so no handler ever runs in
// the middle of the action list; only the stop handler is asynchronous.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"
#include "core/version.h"
#include "sysutils/shutdown.h"

namespace {

enum : unsigned char {
  ACT_SYSINIT = 1,
  ACT_WAIT = 2,
  ACT_ONCE = 4,
  ACT_RESPAWN = 8,
  ACT_ASKFIRST = 16,
  ACT_CTRLALTDEL = 32,
  ACT_SHUTDOWN = 64,
  ACT_RESTART = 128,
};

// The position of a name in this list is the bit number of its kind.
constexpr char action_names[] =
    "sysinit\0wait\0once\0respawn\0askfirst\0ctrlaltdel\0shutdown\0restart\0";

constexpr int action_bit(const char *name) {
  const char *p = action_names;
  for (int bit = 0; *p; bit++) {
    if (compare_text(p, name) == 0) return bit;
    while (*p++) {
    }
  }
  return -1;
}
static_assert(1 << action_bit("sysinit") == ACT_SYSINIT && 1 << action_bit("wait") == ACT_WAIT &&
              1 << action_bit("once") == ACT_ONCE && 1 << action_bit("respawn") == ACT_RESPAWN &&
              1 << action_bit("askfirst") == ACT_ASKFIRST &&
              1 << action_bit("ctrlaltdel") == ACT_CTRLALTDEL &&
              1 << action_bit("shutdown") == ACT_SHUTDOWN &&
              1 << action_bit("restart") == ACT_RESTART);

constexpr size_t TERMINAL_SIZE = 32;
constexpr char INITTAB[] = "/etc/inittab";

struct InitAction {
  InitAction *next;
  pid_t pid;
  unsigned char action_type;
  char terminal[TERMINAL_SIZE];
  char command[1];  // the rest of the allocation holds the whole command
};

InitAction *action_list;

struct DefaultAction {
  unsigned char action_type;
  const char *terminal;
  const char *command;
};

constexpr DefaultAction default_table[] = {
    {ACT_SYSINIT, "", "/etc/init.d/rcS"},
    {ACT_ASKFIRST, "", "-/bin/sh"},
    {ACT_ASKFIRST, "/dev/tty2", "-/bin/sh"},
    {ACT_ASKFIRST, "/dev/tty3", "-/bin/sh"},
    {ACT_ASKFIRST, "/dev/tty4", "-/bin/sh"},
    {ACT_CTRLALTDEL, "", "reboot"},
    {ACT_SHUTDOWN, "", "umount -a -r"},
    {ACT_SHUTDOWN, "", "swapoff -a"},
    {ACT_RESTART, "", "init"},
};

constexpr int collected_signals[] = {SIGINT,  SIGQUIT, SIGPWR, SIGUSR1,
                                     SIGTERM, SIGUSR2, SIGHUP, SIGCHLD};

constexpr unsigned VT_QUERY = 0x5600;  // VT_OPENQRY: fails on anything but a virtual console
constexpr char SHELL_CHARACTERS[] = "~`!$^&*()=|\\{}[];\"'<>?";
static_assert(sizeof SHELL_CHARACTERS - 1 == 22);

constexpr int LOG_TO_SYSLOG = 1;
constexpr int LOG_TO_CONSOLE = 2;
constexpr int LOG_BOTH = LOG_TO_SYSLOG | LOG_TO_CONSOLE;
constexpr int LOG_TEXT = 126;

__attribute__((format(printf, 2, 3))) void init_log(int flags, const char *fmt, ...) {
  char message[1 + LOG_TEXT + 2];
  message[0] = '\r';
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(message + 1, LOG_TEXT + 1, fmt, ap);
  va_end(ap);
  size_t length = n < 0 ? 0 : n > LOG_TEXT ? LOG_TEXT : n;
  if (flags & LOG_TO_SYSLOG) {
    openlog(applet_name, 0, LOG_DAEMON);
    syslog(LOG_INFO, "%s", message + 1);
    closelog();
  }
  if (flags & LOG_TO_CONSOLE) {
    message[1 + length] = '\n';
    write_all(STDERR_FILENO, message, length + 2);
  }
}

sigset_t collected_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : collected_signals) sigaddset(&set, signo);
  return set;
}

void set_sane_terminal() {
  struct termios tty;
  if (tcgetattr(STDIN_FILENO, &tty) != 0) return;
  tty.c_cc[VINTR] = 3;
  tty.c_cc[VQUIT] = 28;
  tty.c_cc[VERASE] = 127;
  tty.c_cc[VKILL] = 21;
  tty.c_cc[VEOF] = 4;
  tty.c_cc[VSTART] = 17;
  tty.c_cc[VSTOP] = 19;
  tty.c_cc[VSUSP] = 26;
  tty.c_line = 0;
  tty.c_iflag = ICRNL | IXON | IXOFF;
  tty.c_oflag = OPOST | ONLCR;
  tty.c_cflag = (tty.c_cflag & 0x8000137fu) | CREAD | HUPCL | CLOCAL;
  tty.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  tcsetattr(STDIN_FILENO, TCSANOW, &tty);
}

// The action whose process this was loses its pid.
InitAction *mark_terminated(pid_t pid) {
  if (pid <= 0) return nullptr;
  for (InitAction *a = action_list; a; a = a->next) {
    if (a->pid == pid) {
      a->pid = 0;
      return a;
    }
  }
  return nullptr;
}

// What a child (or init before it becomes another program) starts with.
void reset_signals() {
  signal(SIGSTOP, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// An empty terminal name means the console init already holds as 0-2.
// Safe in a vfork child: it reports nothing, errno tells why it failed.
bool open_action_terminal(const char *terminal) {
  if (!terminal[0]) return true;
  close(STDIN_FILENO);
  int fd = -1;
  for (int tries = 0; tries < 5 && fd < 0; tries++) fd = open(terminal, O_RDWR | O_NONBLOCK);
  if (fd != STDIN_FILENO) {
    if (fd > 0) {
      close(fd);
      errno = EBUSY;  // descriptor 0 was taken again meanwhile
    }
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  dup2(STDIN_FILENO, STDOUT_FILENO);
  dup2(STDIN_FILENO, STDERR_FILENO);
  set_sane_terminal();
  return true;
}

// A command made ready to run before any vfork: between vfork and exec the
// child may only make system calls, so the words, the program's path and
// everything that could need the heap or the log are prepared in init.
struct PreparedCommand {
  char **argv;
  char *text;           // the storage argv points into
  char *path;           // what execve runs; null when nothing was found
  const char *program;  // the name messages give
  bool login;
};

// The PATH search execvp would make, done ahead: the first executable
// candidate that is no directory, else the first that exists (so that exec
// says why not).
char *find_program(const char *program) {
  if (!*program) return nullptr;
  if (strchr(program, '/')) return strdup_or_die(program);
  const char *path = getenv("PATH");
  if (!path) path = "/sbin:/usr/sbin:/bin:/usr/bin";
  char *existing = nullptr;
  for (const char *dir = path;; dir++) {
    size_t length = strcspn(dir, ":");
    char *candidate =
        asprintf_or_die("%.*s%s%s", static_cast<int>(length), dir, length ? "/" : "", program);
    struct stat st;
    if (stat(candidate, &st) == 0 && !S_ISDIR(st.st_mode) && access(candidate, X_OK) == 0) {
      free(existing);
      return candidate;
    }
    if (!existing && access(candidate, F_OK) == 0)
      existing = candidate;
    else
      free(candidate);
    dir += length;
    if (!*dir) return existing;
  }
}

PreparedCommand prepare_command(const char *command) {
  PreparedCommand c = {};
  c.login = command[0] == '-';
  const char *body = command + c.login;
  if (strpbrk(body, SHELL_CHARACTERS)) {
    c.text = asprintf_or_die("exec %s", body);
    c.argv = static_cast<char **>(alloc_or_die(4 * sizeof(char *)));
    c.argv[0] = const_cast<char *>(c.login ? "-/bin/sh" : "/bin/sh");
    c.argv[1] = const_cast<char *>("-c");
    c.argv[2] = c.text;
    c.argv[3] = nullptr;
    c.program = "/bin/sh";
  } else {
    size_t length = strlen(command);
    c.text = strdup_or_die(command);
    c.argv = static_cast<char **>(alloc_or_die((length / 2 + 2) * sizeof(char *)));
    int count = 0;
    for (char *p = c.text; *p;) {
      if (*p == ' ' || *p == '\t') {
        *p++ = '\0';
        continue;
      }
      c.argv[count++] = p;
      while (*p && *p != ' ' && *p != '\t') p++;
    }
    c.argv[count] = nullptr;
    c.program = count ? c.argv[0] + c.login : "";
  }
  c.path = find_program(c.program);
  return c;
}

void free_command(PreparedCommand *c) {
  free(c->argv);
  free(c->text);
  free(c->path);
}

// Runs the command in this process; returns, with errno, only when it
// cannot be run. Safe in a vfork child.
void run_command(const PreparedCommand &c) {
  if (c.login) ioctl(STDIN_FILENO, TIOCSCTTY, 0);
  if (c.path)
    execve(c.path, c.argv, environ);
  else
    errno = ENOENT;
}

enum ChildStage : int { STAGE_STARTED, STAGE_TERMINAL, STAGE_EXEC };

// What a vfork child leaves for init to report: until it execs or exits
// it runs in init's memory, and init resumes only after that.
struct ChildFailure {
  int stage;
  int error;
};
ChildFailure vfork_failure;

void report_child_failure(int stage, const char *terminal, const PreparedCommand &c) {
  if (stage == STAGE_TERMINAL)
    init_log(LOG_BOTH, "can't open %s: %m", terminal);
  else
    init_log(LOG_BOTH, "can't run '%s': %m", c.program);
}

void wait_for_enter() {
  static const char ask[] = "\nPlease press Enter to activate this console. ";
  static_assert(sizeof ask - 1 == 46);
  write_all(STDOUT_FILENO, ask, sizeof ask - 1);
  char c;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
  }
}

// The child's side. A forked child (askfirst) may report and log itself;
// a vfork child only leaves its failure behind.
[[noreturn]] void run_action_child(const InitAction *a, const PreparedCommand &c, bool vforked) {
  reset_signals();
  setsid();
  int stage = STAGE_TERMINAL;
  if (open_action_terminal(a->terminal)) {
    if (!vforked) {
      wait_for_enter();
      init_log(LOG_TO_SYSLOG, "starting pid %u, tty '%s': '%s'", static_cast<unsigned>(getpid()),
               a->terminal, a->command);
    }
    run_command(c);
    stage = STAGE_EXEC;
  }
  if (vforked)
    vfork_failure = {stage, errno};
  else
    report_child_failure(stage, a->terminal, c);
  _exit(stage == STAGE_TERMINAL ? 1 : 255);
}

// Starts the action's process and returns its pid, or -1.
pid_t spawn_action(InitAction *a) {
  PreparedCommand c = prepare_command(a->command);
  // askfirst waits for a key in the child, so init must not be held meanwhile.
  bool vforked = !(a->action_type & ACT_ASKFIRST);
  vfork_failure = {};
  pid_t pid = vforked ? vfork() : fork();
  if (pid == 0) run_action_child(a, c, vforked);
  if (pid < 0) {
    init_log(LOG_BOTH, "can't fork");
  } else if (vforked) {
    // The child has exec'd or ended by now.
    ChildFailure failure = vfork_failure;
    if (failure.stage != STAGE_TERMINAL)
      init_log(LOG_TO_SYSLOG, "starting pid %u, tty '%s': '%s'", static_cast<unsigned>(pid),
               a->terminal, a->command);
    if (failure.stage != STAGE_STARTED) {
      errno = failure.error;
      report_child_failure(failure.stage, a->terminal, c);
    }
  }
  free_command(&c);
  return pid;
}

// The process wait_for_action blocks on. A stop handler that reaped it
// would leave that wait, restarted after the handler, blocked until some
// other child ends, with every request held meanwhile.
volatile pid_t awaited_pid;

// Waits for pid, clearing the pid of every action whose process ends meanwhile.
void wait_for_action(pid_t pid) {
  awaited_pid = pid;
  // Looked at before the first wait: a stop taken before awaited_pid was
  // set may have reaped the process already.
  while (kill(pid, 0) == 0) {
    pid_t ended = wait(nullptr);
    mark_terminated(ended);
    if (ended == pid) break;
  }
  awaited_pid = 0;
}

void start_actions(unsigned mask) {
  for (InitAction *a = action_list; a; a = a->next) {
    if (!(a->action_type & mask)) continue;
    if (a->action_type & (ACT_RESPAWN | ACT_ASKFIRST)) {
      if (a->pid == 0) {
        pid_t pid = spawn_action(a);
        if (pid > 0) a->pid = pid;
      }
      continue;
    }
    pid_t pid = spawn_action(a);
    if (pid <= 0) continue;
    a->pid = pid;
    if (a->action_type != ACT_ONCE) wait_for_action(pid);
  }
}

void add_init_action(unsigned char kind, const char *command, const char *terminal) {
  InitAction **link = &action_list;
  InitAction *found = nullptr;
  while (*link) {
    InitAction *a = *link;
    if (strcmp(a->command, command) == 0 && strcmp(a->terminal, terminal) == 0) {
      *link = a->next;  // taken out here, appended below
      found = a;
      continue;
    }
    link = &a->next;
  }
  if (!found) {
    size_t length = strlen(command);
    found = static_cast<InitAction *>(zalloc_or_die(sizeof(InitAction) + length));
    memcpy(found->command, command, length + 1);
    safe_copy(found->terminal, terminal, TERMINAL_SIZE);
  }
  found->next = nullptr;
  found->action_type = kind;
  *link = found;
}

void add_default_table() {
  for (const DefaultAction &d : default_table)
    add_init_action(d.action_type, d.command, d.terminal);
}

// A missing inittab silently means the built-in table. One that cannot be
// opened or read (a directory, say) is reported, and the built-in table
// keeps the console usable.
FILE *open_inittab(const char *path) {
  FILE *stream = fopen(path, "r");
  if (!stream && errno != ENOENT) init_log(LOG_BOTH, "can't open %s: %m", path);
  return stream;
}

void load_inittab(const char *path) {
  ConfigParser *parser = config_open(path, open_inittab);
  if (!parser) {
    add_default_table();
    return;
  }
  char *token[4];
  constexpr unsigned flags =
      config_tokens(0, 4) | CONFIG_GREEDY | CONFIG_EOL_COMMENTS | CONFIG_BLANK_COMMENTS;
  while (config_read(parser, token, flags, "#:")) {
    int bit = token[2] ? index_in_strings(action_names, token[2]) : -1;
    // A command of blanks alone is as empty as none: it could never run.
    if (bit < 0 || !token[3] || !token[3][strspn(token[3], " \t")]) {
      init_log(LOG_BOTH, "Bad inittab entry at line %d", static_cast<int>(parser->line_number));
      continue;
    }
    char terminal[TERMINAL_SIZE] = "";
    if (token[0][0]) {
      memcpy(terminal, "/dev/", 5);
      safe_copy(terminal + 5, skip_dev_prefix(token[0]), TERMINAL_SIZE - 5);
    }
    add_init_action(static_cast<unsigned char>(1 << bit), token[3], terminal);
  }
  if (ferror(parser->stream)) {
    init_log(LOG_BOTH, "can't read %s: %m", path);
    if (parser->line_number == 0) add_default_table();
  }
  config_close(parser);
}

// Processes of lines that are gone keep their record (with kind 0) until
// they end, so they are left alone and never restarted.
void reload_inittab() {
  init_log(LOG_TO_SYSLOG, "reloading /etc/inittab");
  for (InitAction *a = action_list; a; a = a->next) a->action_type = 0;
  load_inittab(INITTAB);
  InitAction **link = &action_list;
  while (InitAction *a = *link) {
    if ((a->action_type == 0 || a->action_type == ACT_SYSINIT) && a->pid == 0) {
      *link = a->next;
      free(a);
    } else {
      link = &a->next;
    }
  }
}

void shutdown_processes() {
  start_actions(ACT_SHUTDOWN);
  init_log(LOG_BOTH, "The system is going down NOW!");
  kill(-1, SIGTERM);
  init_log(LOG_TO_CONSOLE, "Sent SIG%s to all processes", "TERM");
  sync();
  sleep(1);
  kill(-1, SIGKILL);
  init_log(LOG_TO_CONSOLE, "Sent SIG%s to all processes", "KILL");
  sync();
}

// reboot runs in a child: process 1 itself must never end.
[[noreturn]] void final_step(int command) {
  sleep(1);
  pid_t pid = vfork();
  if (pid == 0) {
    reboot(command);
    _exit(0);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
  sleep(1);
  _exit(0);
}

[[noreturn]] void restart_init(InitAction *a) {
  reset_signals();
  shutdown_processes();
  reboot(REBOOT_CAD_ON);
  PreparedCommand c = prepare_command(a->command);
  if (!open_action_terminal(a->terminal)) {
    report_child_failure(STAGE_TERMINAL, a->terminal, c);
  } else {
    run_command(c);
    report_child_failure(STAGE_EXEC, a->terminal, c);
  }
  final_step(REBOOT_HALT);
}

struct ShutdownKind {
  int signo;
  const char *name;
  int command;
};

constexpr ShutdownKind shutdown_kinds[] = {
    {SIGNAL_REBOOT, "reboot", REBOOT_RESTART},
    {SIGNAL_POWER_OFF, "poweroff", REBOOT_POWER_OFF},
    {SIGNAL_HALT, "halt", REBOOT_HALT},
    {SIGPWR, "halt", REBOOT_HALT},
};

enum class SignalWait { no, forever };

void handle_signal(int signo) {
  if (signo == SIGHUP) {
    reload_inittab();
  } else if (signo == SIGINT) {
    start_actions(ACT_CTRLALTDEL);
  } else if (signo == SIGQUIT) {
    for (InitAction *a = action_list; a; a = a->next)
      if (a->action_type & ACT_RESTART) restart_init(a);
  } else {
    for (const ShutdownKind &k : shutdown_kinds) {
      if (k.signo != signo) continue;
      reset_signals();
      shutdown_processes();
      init_log(LOG_TO_CONSOLE, "Requesting system %s", k.name);
      final_step(k.command);
    }
  }
}

// Takes every request that is pending, not just the first: the lowest
// number comes first, so a child that keeps failing would otherwise hand
// back its SIGCHLD round after round ahead of a power-fail request.
void handle_pending_signals(SignalWait wait) {
  sigset_t set = collected_set();
  static const struct timespec zero = {};
  const struct timespec *timeout = wait == SignalWait::forever ? nullptr : &zero;
  for (int signo; (signo = sigtimedwait(&set, nullptr, timeout)) > 0; timeout = &zero)
    handle_signal(signo);
}

void stop_handler(int) {
  int saved = errno;
  signal(SIGCONT, record_signal);
  recorded_signal = 0;
  while (recorded_signal != SIGCONT) {
    // Looked at first, so that the process init waits for is left to it.
    siginfo_t info = {};
    pid_t ended = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid > 0 &&
        info.si_pid != awaited_pid)
      ended = waitpid(info.si_pid, nullptr, WNOHANG);
    if (ended > 0)
      mark_terminated(ended);
    else
      sleep(1);
  }
  signal(SIGCONT, SIG_DFL);
  errno = saved;
}

void install_stop_handler() {
  struct sigaction sa = {};
  sa.sa_handler = stop_handler;
  sigfillset(&sa.sa_mask);
  sigdelset(&sa.sa_mask, SIGCONT);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
  sigaction(SIGSTOP, &sa, nullptr);  // refused by the kernel; kept for symmetry with SIGTSTP
}

// A fatal error must not end process 1 at once: that would stop the kernel.
void sleep_thirty_days() { sleep(2592000); }

void take_console() {
  const char *console = getenv("CONSOLE");
  if (!console) console = getenv("console");
  if (!console) {
    fill_standard_descriptors();
    return;
  }
  int fd = open(console, O_RDWR | O_NOCTTY | O_NONBLOCK);
  // A console that cannot be opened must not leave 0-2 free for the
  // files init opens next (the log socket, the inittab).
  if (fd < 0) {
    fill_standard_descriptors();
    return;
  }
  // Children read the console as it is left here: blocking.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (int target = 0; target < 3; target++)
    if (fd != target) dup2(fd, target);
  if (fd > 2) close(fd);
}

void choose_terminal_type() {
  int vt;
  const char *term = getenv("TERM");
  if (ioctl(STDIN_FILENO, VT_QUERY, &vt) != 0) {
    if (!term || strcmp(term, "linux") == 0) setenv_or_die("TERM", "vt102");
  } else if (!term) {
    setenv_or_die("TERM", "linux");
  }
}

bool is_single_user(const char *word) {
  return strcmp(word, "single") == 0 || strcmp(word, "-s") == 0 || strcmp(word, "1") == 0;
}

// Process listings then show only "init". The applet name points into
// argv[0], and the system log still needs it.
void hide_arguments(char **argv) {
  applet_name = strdup_or_die(applet_name);
  strncpy(argv[0], "init", strlen(argv[0]));
  for (int i = 1; argv[i]; i++) memset(argv[i], 0, strlen(argv[i]));
}

// A signal mask of /proc/1/status ("SigCgt:" and the like), or all ones when
// it cannot be read, so that not knowing never counts as a refusal.
unsigned long long init_signal_mask(const char *status, const char *field) {
  const char *at = strstr(status, field);
  if (at == nullptr) return ~0ull;
  char *end;
  unsigned long long mask = strtoull(at + strlen(field), &end, 16);
  return end == at + strlen(field) ? ~0ull : mask;
}

bool init_is_this_program() {
  struct stat init, self;
  return stat("/proc/1/exe", &init) == 0 && stat("/proc/self/exe", &self) == 0 &&
         init.st_dev == self.st_dev && init.st_ino == self.st_ino;
}

}  // namespace

// The kernel drops a signal that process 1 neither catches nor blocks, and
// kill() still succeeds: an init that takes no requests (the system's own
// init program) must not leave the operator believing the machine goes
// down. The init applet is trusted as it is: while it waits for a request
// the kernel shows the signals it waits for as unblocked.
bool init_takes_signal(int signo) {
  if (init_is_this_program()) return true;
  char status[4096];
  int fd = open("/proc/1/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  ssize_t n = read_all(fd, status, sizeof status - 1);
  close(fd);
  if (n <= 0) return true;
  status[n] = '\0';
  unsigned long long bit = 1ull << (signo - 1);
  return ((init_signal_mask(status, "SigBlk:") | init_signal_mask(status, "SigCgt:")) & bit) != 0;
}

int init_applet_entry(int argc, char **argv) {
  sigset_t set = collected_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const char *runlevel = argc > 1 ? argv[1] : nullptr;
  // Process 1 cannot ask itself: returning would end it, and the kernel
  // with it. There the word is a runlevel like any other.
  if (runlevel && strcmp(runlevel, "-q") == 0 && getpid() != 1) {
    if (kill(1, SIGHUP) != 0) {
      msg_errno("can't signal process 1");
      return 1;
    }
    if (!init_takes_signal(SIGHUP)) {
      msg_error("process 1 does not take the request");
      return 1;
    }
    return 0;
  }
  if (getpid() != 1) msg_error_die("must be run as PID 1");

  reboot(REBOOT_CAD_OFF);
  die_hook = sleep_thirty_days;
  take_console();
  choose_terminal_type();
  set_sane_terminal();
  chdir_or_die("/");
  setsid();
  setenv_or_die("PATH", "/sbin:/usr/sbin:/bin:/usr/bin");
  setenv_or_die("SHELL", "/bin/sh");
  setenv_or_die("USER", "root");
  if (runlevel) setenv_or_die("RUNLEVEL", runlevel);
  init_log(LOG_BOTH, "init started: %s", OMNITOOL_VERSION);

  if (runlevel && is_single_user(runlevel))
    add_init_action(ACT_RESPAWN, "-/bin/sh", "");
  else
    load_inittab(INITTAB);
  hide_arguments(argv);
  install_stop_handler();

  start_actions(ACT_SYSINIT);
  handle_pending_signals(SignalWait::no);
  start_actions(ACT_WAIT);
  handle_pending_signals(SignalWait::no);
  start_actions(ACT_ONCE);

  for (;;) {
    start_actions(ACT_RESPAWN | ACT_ASKFIRST);
    handle_pending_signals(SignalWait::forever);
    pid_t ended;
    while ((ended = waitpid(-1, nullptr, WNOHANG)) > 0) {
      if (InitAction *a = mark_terminated(ended))
        init_log(LOG_TO_SYSLOG, "process '%s' (pid %u) exited. Scheduling for restart.", a->command,
                 static_cast<unsigned>(ended));
    }
    sleep(1);
  }
}

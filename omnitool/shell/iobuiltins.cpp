// Builtins for input, limits and the utilities that run in-process:
// read, umask, times, ulimit, echo and printf.
#include "shell/shell.h"

#include "shell/builtins.h"

#include "core/applets.h"
#include "core/helpers.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <termios.h>
#include <unistd.h>

static bool is_white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The bytes of read. From a regular file they are taken a block at a time
// and what was not used is given back with lseek, so the file offset ends
// just after the line as if it had been read byte by byte; from anything
// else (a pipe, a terminal) one byte is read at a time, as only that leaves
// the rest of the input to the next reader.
struct ReadSource {
  int fd;
  bool seekable;
  int used, filled;
  char block[512];
};

static void read_source_init(ReadSource &src, int fd, bool byte_at_a_time) {
  struct stat st;
  src.fd = fd;
  src.used = src.filled = 0;
  src.seekable =
      !byte_at_a_time && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0;
}

static ssize_t read_source_byte(ReadSource &src, char *ch) {
  if (!src.seekable) return read(src.fd, ch, 1);
  if (src.used == src.filled) {
    ssize_t n = read(src.fd, src.block, sizeof src.block);
    if (n <= 0) return n;
    src.used = 0;
    src.filled = static_cast<int>(n);
  }
  *ch = src.block[src.used++];
  return 1;
}

static void read_source_end(ReadSource &src) {
  if (src.seekable && src.used < src.filled) lseek(src.fd, src.used - src.filled, SEEK_CUR);
}

// An unsigned decimal with digits only (no sign, no blanks): 1, with 2 when
// it is too large for the value, 0 when it is no such number.
static int unsigned_text(const char *text, unsigned long *value) {
  unsigned long v = 0;
  bool over = false;
  if (!*text) return 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    unsigned d = static_cast<unsigned>(*p - '0');
    if (v > (~0UL - d) / 10)
      over = true;
    else
      v = v * 10 + d;
  }
  *value = v;
  return over ? 2 : 1;
}

// What the options of one read ask for.
struct ReadRequest {
  bool raw, silent;
  const char *prompt, *timeout_text;
  unsigned long count, timeout_ms;
  int fd;
  int delimiter;
  const char *ifs;
  char **names;
  int name_count;
};

// Returns false after reporting a bad variable name; a bad number raises.
static bool read_options(ReadRequest &rq) {
  const char *count_text = nullptr, *fd_text = nullptr, *delim_text = nullptr;
  rq.raw = rq.silent = false;
  rq.prompt = rq.timeout_text = nullptr;
  int c;
  while ((c = next_option("p:u:rt:n:sd:")) != 0) {
    switch (c) {
      case 'p': rq.prompt = shell->options.option_argument; break;
      case 'u': fd_text = shell->options.option_argument; break;
      case 'r': rq.raw = true; break;
      case 't': rq.timeout_text = shell->options.option_argument; break;
      case 'n': count_text = shell->options.option_argument; break;
      case 's': rq.silent = true; break;
      case 'd': delim_text = shell->options.option_argument; break;
    }
  }
  rq.names = shell->options.arg_cursor;
  for (char **p = rq.names; *p; p++)
    if (!**p || *end_of_name(*p)) {
      shell_report(MessagePrefix::applet, "read: '%s': bad variable name", *p);
      return false;
    }
  unsigned long n;
  rq.count = rq.timeout_ms = 0;
  rq.fd = 0;
  if (count_text) {
    if (unsigned_text(count_text, &n) != 1) raise_shell_error("invalid count");
    rq.count = n;
  }
  if (rq.timeout_text) {
    int r = unsigned_text(rq.timeout_text, &n);
    if (!r) raise_shell_error("invalid timeout");
    if (r == 2 || n > 2097151) n = 2097151;
    rq.timeout_ms = n * 1000;
  }
  if (fd_text) {
    if (unsigned_text(fd_text, &n) != 1 || n > 0x7fffffff)
      raise_shell_error("invalid file descriptor");
    rq.fd = static_cast<int>(n);
  }
  rq.delimiter = delim_text ? static_cast<unsigned char>(delim_text[0]) : '\n';
  return true;
}

// Puts a terminal into the mode -n and -s need; true when *saved is to be
// put back.
static bool read_terminal_mode(const ReadRequest &rq, struct termios *saved) {
  if (!(rq.count || rq.silent) || tcgetattr(rq.fd, saved) != 0) return false;
  struct termios t = *saved;
  if (rq.count) {
    t.c_lflag &= ~ICANON;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
  }
  if (rq.silent) t.c_lflag &= ~(ECHO | ECHOK | ECHONL);
  tcsetattr(rq.fd, TCSANOW, &t);
  return true;
}

// The last variable takes the rest of the line, less trailing IFS white
// space and a single trailing IFS delimiter that ends it. Bytes up to
// literal_end include escaped ones, which are never delimiters, and
// separators counts the unescaped separators kept in the field.
static void store_last_field(const ReadRequest &rq, char *line, size_t field_start, int current,
                             size_t literal_end, size_t separators) {
  const char *ifs = rq.ifs;
  if (rq.name_count == 0) {
    var_set("REPLY", line, 0);
    return;
  }
  char *field = line + field_start;
  size_t floor = literal_end > field_start ? literal_end - field_start : 0;
  size_t flen = strlen(field);
  // Trailing white space goes even when it was escaped, as users of other
  // shells expect; only an escaped delimiter is kept.
  while (flen > 0 && strchr(ifs, field[flen - 1]) &&
         is_white(static_cast<unsigned char>(field[flen - 1]))) {
    if (flen > floor) separators--;
    flen--;
  }
  field[flen] = 0;
  if (flen > floor && strchr(ifs, field[flen - 1]) &&
      !is_white(static_cast<unsigned char>(field[flen - 1]))) {
    size_t k = flen - 1;
    separators--;
    while (k > floor && strchr(ifs, field[k - 1]) && is_white(static_cast<unsigned char>(field[k - 1]))) {
      k--;
      separators--;
    }
    if (separators == 0) field[k] = 0;
  }
  var_set(rq.names[current], field, 0);
  for (int i = current + 1; i < rq.name_count; i++) var_set(rq.names[i], "", 0);
}

// Reads the line, splitting it into the variables as it comes. Sets *status
// to 1 at the end of the input; a timeout leaves the variables alone.
static void read_fields(const ReadRequest &rq, ReadSource &src, int *status) {
  uint64_t deadline = rq.timeout_text ? now_ms() + rq.timeout_ms : 0;
  char *p = stack_str_start();
  int current = 0;
  size_t field_start = 0;
  bool at_field_start = true, nonwhite_used = true;
  size_t literal_end = 0, separators = 0;
  unsigned long consumed = 0;
  for (;;) {
    if (rq.count && consumed >= rq.count) break;
    if (rq.timeout_text) {
      int64_t left = static_cast<int64_t>(deadline - now_ms());
      struct pollfd pfd = {rq.fd, POLLIN, 0};
      if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
        *status = 1;
        return;
      }
    }
    char ch;
    ssize_t n = read_source_byte(src, &ch);
    if (n < 0 && errno == EINTR && !shell->signal_pending) continue;
    if (n <= 0) {
      *status = 1;
      break;
    }
    consumed++;
    int b = static_cast<unsigned char>(ch);
    bool literal = false;
    if (!rq.raw && b == '\\') {
      n = read_source_byte(src, &ch);
      if (n <= 0) {
        *status = 1;
        break;
      }
      if (ch == '\n') continue;
      b = static_cast<unsigned char>(ch);
      literal = true;
    } else if (b == rq.delimiter) {
      break;
    }
    if (b == 0) continue;
    if (rq.name_count > 0 && !literal && strchr(rq.ifs, b)) {
      bool white = is_white(b);
      if (at_field_start && white) continue;
      if (at_field_start && !nonwhite_used) {
        nonwhite_used = true;
        continue;
      }
      if (current + 1 < rq.name_count) {
        p = stack_str_reserve(1, p);
        *p = 0;
        size_t keep = p - arena.next_free;
        var_set(rq.names[current], arena.next_free + field_start, 0);
        current++;
        field_start = keep;
        at_field_start = true;
        nonwhite_used = !white;
        separators = 0;
        continue;
      }
      separators++;
    }
    at_field_start = false;
    p = stack_str_put(b, p);
    if (literal) literal_end = static_cast<size_t>(p - arena.next_free);
  }
  store_last_field(rq, stack_str_finish(p), field_start, current, literal_end, separators);
}

int read_builtin(int argc, char **argv) {
  ReadRequest rq;
  if (!read_options(rq)) return 1;
  if (rq.timeout_text && rq.timeout_ms == 0) {
    struct pollfd p = {rq.fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 ? 0 : 1;
  }
  rq.ifs = ifs_value();
  if (!rq.ifs) rq.ifs = " \t\n";
  rq.name_count = 0;
  while (rq.names[rq.name_count]) rq.name_count++;
  // Interrupts are held until the terminal is put back: an interrupt ends the
  // read (the system call returns EINTR) and is taken afterwards.
  INTS_OFF();
  struct termios saved;
  bool restore = read_terminal_mode(rq, &saved);
  // Only now the prompt: what is typed once it shows must already find the
  // echo off, or a secret typed quickly is shown.
  if (rq.prompt && isatty(rq.fd)) out2_string(rq.prompt);
  ReadSource src;
  read_source_init(src, rq.fd, rq.timeout_text != nullptr);
  int status = 0;
  read_fields(rq, src, &status);
  read_source_end(src);
  if (restore) tcsetattr(rq.fd, TCSANOW, &saved);
  INTS_ON();
  return status;
}

int umask_builtin(int argc, char **argv) {
  bool symbolic = false;
  int c;
  while ((c = next_option("S")) != 0) symbolic = true;
  INTS_OFF();
  mode_t mask = umask(0);
  umask(mask);
  INTS_ON();
  const char *operand = *shell->options.arg_cursor;
  if (!operand) {
    if (symbolic) {
      mode_t kept = ~mask & 0777;
      const char *who = "ugo";
      for (int i = 0; i < 3; i++) {
        int bits = (kept >> (6 - 3 * i)) & 7;
        out1_format("%s%c=%s%s%s", i ? "," : "", who[i], bits & 4 ? "r" : "", bits & 2 ? "w" : "",
                    bits & 1 ? "x" : "");
      }
      out1_format("\n");
    } else {
      out1_format("%04o\n", static_cast<unsigned>(mask));
    }
    return 0;
  }
  bool numeric = operand[0] >= '0' && operand[0] <= '9';
  mode_t base = numeric ? mask : (~mask & 0777);
  // A clause without classes means every class here: filtering it by the
  // mask being replaced would make umask +w keep write masked.
  INTS_OFF();
  umask(0);
  mode_t result = parse_mode(operand, base);
  umask(mask);
  INTS_ON();
  if (result == MODE_INVALID || result > 0777) raise_shell_error("illegal mode: %s", operand);
  if (!numeric) result = ~result & 0777;
  umask(result);
  return 0;
}

int times_builtin(int argc, char **argv) {
  struct tms t;
  times(&t);
  long rate = sysconf(_SC_CLK_TCK);
  if (rate <= 0) rate = 100;
  clock_t values[4] = {t.tms_utime, t.tms_stime, t.tms_cutime, t.tms_cstime};
  const char separators[4] = {' ', '\n', ' ', '\n'};
  for (int i = 0; i < 4; i++) {
    unsigned long ticks = static_cast<unsigned long>(values[i]);
    unsigned long seconds = ticks / rate;
    out1_format("%lum%lu.%03lus%c", seconds / 60, seconds % 60, (ticks % rate) * 1000 / rate,
                separators[i]);
  }
  return 0;
}

// ---- ulimit ----------------------------------------------------------------------

struct LimitRow {
  char letter;
  unsigned char resource;
  unsigned char shift;  // shown = kernel value >> shift
  const char *label;
};

constexpr LimitRow limit_table[] = {
    {'c', RLIMIT_CORE, 9, "core file size (blocks)"},
    {'d', RLIMIT_DATA, 10, "data seg size (kb)"},
    {'e', RLIMIT_NICE, 0, "scheduling priority"},
    {'f', RLIMIT_FSIZE, 9, "file size (blocks)"},
    {'i', RLIMIT_SIGPENDING, 0, "pending signals"},
    {'l', RLIMIT_MEMLOCK, 10, "max locked memory (kb)"},
    {'m', RLIMIT_RSS, 10, "max memory size (kb)"},
    {'n', RLIMIT_NOFILE, 0, "open files"},
    {'q', RLIMIT_MSGQUEUE, 0, "POSIX message queues (bytes)"},
    {'r', RLIMIT_RTPRIO, 0, "real-time priority"},
    {'s', RLIMIT_STACK, 10, "stack size (kb)"},
    {'t', RLIMIT_CPU, 0, "cpu time (seconds)"},
    {'u', RLIMIT_NPROC, 0, "max user processes"},
    {'v', RLIMIT_AS, 10, "virtual memory (kb)"},
    {'x', RLIMIT_LOCKS, 0, "file locks"},
};
static_assert(sizeof limit_table / sizeof limit_table[0] == 15);
static_assert(sizeof(rlim_t) == 8, "limits are 64-bit values");

static const char ULIMIT_OPTIONS[] = "-HSac::d::e::f::i::l::m::n::q::r::s::t::u::v::x::";

static const LimitRow *limit_row(int letter) {
  for (const LimitRow &row : limit_table)
    if (row.letter == letter) return &row;
  return nullptr;
}

static void print_limit(const LimitRow &row, const struct rlimit &rl, bool soft) {
  rlim_t value = soft ? rl.rlim_cur : rl.rlim_max;
  if (value == RLIM_INFINITY)
    out1_format("unlimited\n");
  else
    out1_format("%llu\n", static_cast<unsigned long long>(value >> row.shift));
}

// The kernel value of a limit text: "unlimited", or a decimal number in the
// row's unit whose kernel value must fit in 64 bits; false when it is neither.
static bool limit_value(const LimitRow &row, const char *text, rlim_t *out) {
  if (strcmp(text, "unlimited") == 0) {
    *out = RLIM_INFINITY;
    return true;
  }
  if (!*text) return false;
  uint64_t value = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (value > (UINT64_MAX >> row.shift)) return false;
  *out = static_cast<rlim_t>(value << row.shift);
  return true;
}

static int ulimit_engine(char **argv) {
  int argc = 0;
  while (argv[argc]) argc++;
  bool hard = false, soft = false, all = false;
  int requests = 0, c;
  optind = 0;  // musl starts over from argv[1]
  while ((c = getopt(argc, argv, ULIMIT_OPTIONS)) != -1) {
    if (c == 'H')
      hard = true;
    else if (c == 'S')
      soft = true;
    else if (c == 'a')
      all = true;
    else if (c == '?')
      return 1;
    else
      requests++;
  }
  if (!hard && !soft) hard = soft = true;
  struct rlimit rl;
  if (all) {
    for (const LimitRow &row : limit_table) {
      getrlimit(row.resource, &rl);
      out1_format("%-32s(-%c) ", row.label, row.letter);
      print_limit(row, rl, soft);
    }
    return 0;
  }
  if (requests == 0) {
    getrlimit(RLIMIT_FSIZE, &rl);
    print_limit(*limit_row('f'), rl, soft);
    return 0;
  }
  int status = 0;
  optind = 0;
  while ((c = getopt(argc, argv, ULIMIT_OPTIONS)) != -1) {
    if (c == 'H' || c == 'S') continue;
    const LimitRow &row = *limit_row(c == 1 ? 'f' : c);
    const char *text = optarg;
    if (!text && optind < argc && argv[optind][0] != '-') text = argv[optind++];
    getrlimit(row.resource, &rl);
    if (!text) {
      if (requests > 1) out1_format("%-32s(-%c) ", row.label, row.letter);
      print_limit(row, rl, soft);
      continue;
    }
    rlim_t value;
    if (!limit_value(row, text, &value)) {
      shell_report(MessagePrefix::applet, "invalid number '%s'", text);
      status = 1;
      continue;
    }
    if (hard) rl.rlim_max = value;
    if (soft) rl.rlim_cur = value;
    if (setrlimit(row.resource, &rl) < 0) {
      shell_report(MessagePrefix::applet, "error setting limit: %s", strerror(errno));
      status = 1;
    }
  }
  return status;
}

int ulimit_builtin(int argc, char **argv) {
  shell_flush_all();
  return ulimit_engine(argv);
}

int echo_builtin(int argc, char **argv) {
  shell_flush_all();
  return echo_main(argc, argv);
}

int printf_builtin(int argc, char **argv) { return printf_main(argc, argv); }

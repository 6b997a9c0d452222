// Small helpers many applets share: descriptors, terminals, numbers as text,
// time, signals, line reading and the user's shell.
#include <ctype.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/common.h"

// Wraps descriptor, terminal, clock, signal, stream and text calls in small functions that mostly
// keep no state between calls. The terminal size calls let the environment override what the
// terminal reports and fall back to 80 by 24. The number writers build on one bounded digit
// writer; the two that take no buffer share one static array, so each result lasts only until the
// next such call. The line readers return heap memory that the caller frees.
void fill_standard_descriptors() {
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) fd = open_or_die("/", O_RDONLY);
  while (fd == 0 || fd == 1) fd = dup(fd);
  // If 0, 1 and 2 were all closed, the copies fill them and fd stops at 2, which must stay open.
  // If all were open, the first open already gave 3 or more, and that spare is closed.
  if (fd > 2) close(fd);
}

// A variable that is set replaces the terminal's value and clears *result, even if its number is
// then rejected.
static unsigned env_dimension(const char *name, unsigned value, int *result) {
  if (const char *s = getenv(name)) {
    value = atoi(s);
    *result = 0;
  }
  // Zero tells the caller to use its default. A negative number from atoi becomes a huge unsigned
  // value and is rejected here too.
  return value < 2 || value > 29999 ? 0 : value;
}

int terminal_size(int fd, unsigned *width, unsigned *height) {
  int opened = -1;
  if (fd == -1) {
    if (isatty(1)) fd = 1;
    else if (isatty(2)) fd = 2;
    else if (isatty(0)) fd = 0;
    else fd = opened = open("/dev/tty", O_RDONLY);
  }
  // Zeroed so that a failed ioctl leaves 0 rows and columns, which lead to the defaults.
  struct winsize ws = {};
  int result = ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0;
  if (height) {
    unsigned h = env_dimension("LINES", ws.ws_row, &result);
    *height = h ? h : 24;
  }
  if (width) {
    unsigned w = env_dimension("COLUMNS", ws.ws_col, &result);
    *width = w ? w : 80;
  }
  // Only a descriptor opened here is closed; one passed in or picked from 0 to 2 stays open.
  if (opened >= 0) close(opened);
  return result;
}

unsigned terminal_width(int fd) {
  unsigned width;
  terminal_size(fd, &width, nullptr);
  return width;
}

int terminal_make_raw(int fd, struct termios *new_settings, struct termios *old_settings,
                      TerminalRaw flags) {
  int r = tcgetattr(fd, old_settings);
  *new_settings = *old_settings;
  new_settings->c_lflag &= ~(ICANON | ECHO | ECHONL);
  if (flags & TERM_RAW_NO_SIGNALS) new_settings->c_lflag &= ~ISIG;
  // With VMIN 1 and VTIME 0 a read waits, without a time limit, until at least one byte arrives.
  new_settings->c_cc[VMIN] = 1;
  new_settings->c_cc[VTIME] = 0;
  // Without ICRNL the Enter key arrives as '\r', and without IXON Ctrl-S and Ctrl-Q arrive as
  // ordinary bytes.
  if (flags & TERM_RAW_NO_CR_XON) new_settings->c_iflag &= ~(IXON | ICRNL);
  if (flags & TERM_RAW_NO_OUTPUT_CR) new_settings->c_oflag &= ~ONLCR;
  if (flags & TERM_RAW_ALL_INPUT_BYTES)
    new_settings->c_iflag &= ~(BRKINT | INLCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
  return r;
}

int terminal_set_raw(int fd, struct termios *old_settings, TerminalRaw flags) {
  struct termios raw;
  int r = terminal_make_raw(fd, &raw, old_settings, flags);
  tcsetattr(fd, TCSANOW, &raw);
  return r;
}

int tcsetattr_stdin_now(const struct termios *settings) {
  return tcsetattr(0, TCSANOW, settings);
}

// Digits come out lowest first and are copied back in reverse. One byte of room is kept for a
// terminator the caller writes at the returned position. Short room drops the low digits: 1234
// with room 3 gives "12".
char *unsigned_to_text_buf(unsigned value, char *buf, unsigned room) {
  char digits[10];
  int n = 0;
  do digits[n++] = '0' + value % 10;
  while (value /= 10);
  while (n > 0 && room > 1) *buf++ = digits[--n], --room;
  return buf;
}

char *signed_to_text_buf(int value, char *buf, unsigned room) {
  if (value >= 0) return unsigned_to_text_buf(value, buf, room);
  if (room > 1) *buf++ = '-', --room;
  // Negating as unsigned keeps the lowest int defined: its magnitude 2147483648 does not fit an
  // int.
  return unsigned_to_text_buf(-static_cast<unsigned>(value), buf, room);
}

// Room for "-2147483648" and its terminator: eleven characters of text.
static char number_text[12];

char *unsigned_to_text(unsigned value) {
  *unsigned_to_text_buf(value, number_text, 11) = '\0';
  return number_text;
}

char *signed_to_text(int value) {
  *signed_to_text_buf(value, number_text, 12) = '\0';
  return number_text;
}

uint64_t now_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // The cast comes first so that the product is computed in 64 bits.
  return static_cast<uint64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

uint64_t now_ms() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

volatile int recorded_signal;

void record_signal(int signo) { recorded_signal = signo; }

int sigaction_set(int signo, const struct sigaction *action) {
  return sigaction(signo, action, nullptr);
}

int signal_restart_handler(int signo, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return sigaction_set(signo, &sa);
}

// Bit i stands for signal i, so mask 6 sets signals 1 and 2.
void set_signals(unsigned mask, void (*handler)(int)) {
  for (int i = 0; mask; ++i, mask >>= 1)
    if (mask & 1) signal(i, handler);
}

int block_all_signals(int how) {
  sigset_t set;
  sigfillset(&set);
  return sigprocmask(how, &set, nullptr);
}

int sigprocmask_swap(int how, sigset_t *set) {
  // The set is both input and output, so the wanted mask is copied before the old one overwrites
  // it.
  sigset_t wanted = *set;
  return sigprocmask(how, &wanted, set);
}

int fputs_stdout(const char *text) { return fputs(text, stdout); }
int putchar_stdout(int c) { return putchar(c); }
int flush_all() { return fflush(nullptr); }

char *skip_name(const char *text) {
  if (*text != '_' && !isalpha(static_cast<unsigned char>(*text))) return const_cast<char *>(text);
  while (*text == '_' || isalnum(static_cast<unsigned char>(*text))) ++text;
  return const_cast<char *>(text);
}

// With a length pointer a line ends after '\n' and may hold NUL bytes;
// without one a record ends after its NUL byte.
char *read_line_dynamic(FILE *stream, size_t *length) {
  char *buf = nullptr;
  size_t used = 0, size = 0;
  int c;
  while ((c = getc(stream)) != EOF) {
    // Growing while one byte is still free leaves space for the terminator: the buffer goes from
    // 256 to 512 bytes when 255 are used.
    if (used + 1 >= size) buf = static_cast<char *>(realloc_or_die(buf, size += 256));
    buf[used++] = c;
    if (length ? c == '\n' : c == '\0') break;
  }
  // Null means end of input before the first byte; a last line without its '\n' is still returned.
  if (!used) {
    free(buf);
    if (length) *length = 0;
    return nullptr;
  }
  buf = static_cast<char *>(realloc_or_die(buf, used + 1));
  buf[used] = '\0';
  if (length) *length = used;
  return buf;
}

char *read_line_dynamic_trimmed(FILE *stream) {
  size_t len;
  char *line = read_line_dynamic(stream, &len);
  if (line && len && line[len - 1] == '\n') line[len - 1] = '\0';
  return line;
}

const char *login_shell_path() {
  const char *shell = getenv("SHELL");
  if (shell && *shell) return shell;
  struct passwd *pw = getpwuid(getuid());
  // The string belongs to the passwd library's storage, so callers must not free the result.
  if (pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
  return "/bin/sh";
}

// The common layer every applet stands on: process-wide dispatch state, the
// one message format, checked wrappers that succeed or end the process, the
// retrying I/O loops, the option parser and the number parsers.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

// Dispatch state, owned by the dispatcher.
extern const char *applet_name;
extern int *errno_ptr;
extern unsigned char die_status;
extern void (*die_hook)();
extern unsigned char log_mode;

// Messages: "applet: text[: system error]\n" on standard error.
void msg_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void msg_error_die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void msg_errno(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void msg_errno_die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void msg_error_text(const char *text);
[[noreturn]] void msg_error_text_die(const char *text);
void msg_errno_text(const char *text);
[[noreturn]] void msg_errno_text_die(const char *text);
void msg_verror(const char *fmt, va_list ap, const char *system_text);
[[noreturn]] void die_out_of_memory();
[[noreturn]] void usage_failure();
[[noreturn]] void fatal_exit();

// Checked wrappers.
void *alloc_or_die(size_t size);
void *zalloc_or_die(size_t size);
void *realloc_or_die(void *p, size_t size);
char *strdup_or_die(const char *text);
char *strndup_or_die(const char *text, size_t n);
void *memdup_or_die(const void *src, size_t length);
char *asprintf_or_die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void setenv_or_die(const char *name, const char *value);
void *mmap_anon_or_die(size_t size);
int open_mode_or_die(const char *path, int flags, mode_t mode);
int open_or_die(const char *path, int flags);
FILE *fopen_or_die(const char *path, const char *mode);
void dup2_or_die(int from, int to);
void move_fd(int from, int to);
void write_all_or_die(int fd, const void *buf, size_t count);
off_t lseek_or_die(int fd, off_t offset, int whence);
void chdir_or_die(const char *path);
void chroot_or_die(const char *path);
void fstat_or_die(int fd, struct stat *st, const char *message);
[[noreturn]] void exec_or_die(char **argv);
[[noreturn]] void flush_stdout_and_exit(int status);

int open_mode_with_warning(const char *path, int flags, mode_t mode);
int open_with_warning(const char *path, int flags);
DIR *opendir_with_warning(const char *path);
int chdir_with_warning(const char *path);

// Retrying and complete I/O.
ssize_t read_retrying(int fd, void *buf, size_t count);
ssize_t write_retrying(int fd, const void *buf, size_t count);
ssize_t read_all(int fd, void *buf, size_t count);
ssize_t write_all(int fd, const void *buf, size_t count);
void write_stderr_text(const char *text);
pid_t waitpid_retrying(pid_t pid, int *status, int options);
pid_t reap_any_child(int *status);
int64_t copy_descriptor(int src, int dst, int64_t size);
int64_t copy_descriptor_to_end(int src, int dst);
// The same copy, reporting nothing: on failure -1 with errno set, and the
// side that failed, for callers that name the file in their own message.
enum class CopyFailure { none, reading, writing };
int64_t copy_descriptor_unreported(int src, int dst, int64_t size, CopyFailure *failure);

// Small shared helpers.
void fill_standard_descriptors();
int terminal_size(int fd, unsigned *width, unsigned *height);
unsigned terminal_width(int fd);
// What raw mode takes away beyond line editing and echo.
enum TerminalRaw : unsigned {
  TERM_RAW_NO_SIGNALS = 1,       // ^C and ^Z arrive as bytes
  TERM_RAW_NO_CR_XON = 2,        // no CR-to-NL, no ^S/^Q flow control
  TERM_RAW_NO_OUTPUT_CR = 4,     // NL goes out without a CR
  TERM_RAW_ALL_INPUT_BYTES = 8,  // no input translation at all
};
constexpr TerminalRaw operator|(TerminalRaw a, TerminalRaw b) {
  return static_cast<TerminalRaw>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
int terminal_make_raw(int fd, struct termios *new_settings, struct termios *old_settings,
                      TerminalRaw flags);
int terminal_set_raw(int fd, struct termios *old_settings, TerminalRaw flags);
int tcsetattr_stdin_now(const struct termios *settings);
char *unsigned_to_text_buf(unsigned value, char *buf, unsigned room);
char *signed_to_text_buf(int value, char *buf, unsigned room);
char *unsigned_to_text(unsigned value);
char *signed_to_text(int value);
uint64_t now_us();
uint64_t now_ms();
extern volatile int recorded_signal;
void record_signal(int signo);
int sigaction_set(int signo, const struct sigaction *action);
int signal_restart_handler(int signo, void (*handler)(int));
void set_signals(unsigned mask, void (*handler)(int));
int block_all_signals(int how);
int sigprocmask_swap(int how, sigset_t *set);
int fputs_stdout(const char *text);
int putchar_stdout(int c);
int flush_all();
char *skip_name(const char *text);
char *read_line_dynamic(FILE *stream, size_t *length);
char *read_line_dynamic_trimmed(FILE *stream);
const char *login_shell_path();

// Option parser.
struct OptionList {
  OptionList *next;
  char *text;
};
extern uint32_t option_mask;
constexpr uint32_t OPTIONS_FAILED = 0xffffffffu;
uint32_t parse_options(char **argv, const char *spec, ...);

// Reached only when option_bit is asked for a letter its string lacks: not
// constexpr, so the build stops there.
void option_letter_missing();

// The bit parse_options gives letter in spec, read from the option part the
// way parse_options reads it, so a flag named after its letter cannot drift
// from the string when an option is added.
consteval uint32_t option_bit(const char *spec, char letter) {
  if (*spec == '^') ++spec;
  if (*spec == '!') ++spec;
  if (*spec == '+' || *spec == '-') ++spec;
  for (int n = 0; *spec && n < 32; ++n) {
    if (*spec == letter) return 1u << n;
    if (*++spec != ':') continue;
    if (spec[1] == '*' || spec[1] == '+') spec += 2;
    while (*spec == ':') ++spec;
  }
  option_letter_missing();
  return 0;
}

// Number parsers. The fatal ones end the applet with "invalid number" or a
// range message; the strict ones report through errno.
struct SuffixMultiplier {
  char suffix[4];
  uint32_t multiplier;
};
uint64_t parse_u64_range_suffix(const char *text, int base, uint64_t low, uint64_t high,
                                const SuffixMultiplier *table);
uint64_t parse_u64_range(const char *text, int base, uint64_t low, uint64_t high);
uint64_t parse_u64_suffix(const char *text, const SuffixMultiplier *table);
int64_t parse_s64_range_suffix(const char *text, int base, int64_t low, int64_t high,
                               const SuffixMultiplier *table);
int64_t parse_s64(const char *text, int base);
uint32_t parse_u32_range_suffix(const char *text, int base, uint32_t low, uint32_t high,
                                const SuffixMultiplier *table);
uint32_t parse_u32_base_range(const char *text, int base, uint32_t low, uint32_t high);
uint32_t parse_u32_range_suffix10(const char *text, uint32_t low, uint32_t high,
                                  const SuffixMultiplier *table);
uint32_t parse_u32_range(const char *text, uint32_t low, uint32_t high);
uint32_t parse_positive_int(const char *text);
unsigned long long strict_strtoull(const char *text, char **end, int base);
long long strict_strtoll(const char *text, char **end, int base);
unsigned long strict_strtoul(const char *text, char **end, int base);
long strict_strtol(const char *text, char **end, int base);

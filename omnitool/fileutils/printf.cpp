// printf: the format applied to the arguments, again while arguments are
// left. The shell's printf builtin runs it inside the shell process, so it
// keeps no state between calls.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/echo_escapes.h"

namespace {

// Whether c is a byte of set; never for the terminating NUL.
inline bool is_one_of(char c, const char *set) {
  for (; *set; set++)
    if (*set == c) return true;
  return false;
}

constexpr char PRINTF_CONVERSIONS[] = "diouxXfeEgGcs";
constexpr char PRINTF_FLAGS[] = "-+ #0";
constexpr char PRINTF_SIZES[] = "lLhz";

struct PrintfRun {
  char **args;
  bool failed;
  bool stopped;
};

const char *next_argument(PrintfRun &run) { return *run.args ? *run.args++ : ""; }

void invalid_number(PrintfRun &run, const char *text) {
  msg_error("invalid number '%s'", text);
  run.failed = true;
}

// Conversion of a numeric argument; sets *ok false on trailing text or
// overflow, in which case the value is 0.
template <typename T, typename Convert>
T convert_number(const char *text, bool *ok, Convert convert) {
  char *end;
  errno = 0;
  T value = convert(text, &end);
  // musl reports an empty text as EINVAL; here it is simply 0.
  *ok = (errno == 0 || (errno == EINVAL && end == text)) && *end == '\0';
  return *ok ? value : 0;
}

// A plain decimal of up to 18 digits, with no leading zero (which would
// make it octal) and nothing around it: the value strtoll would give,
// without its general scan. False for anything else.
bool quick_decimal(const char *p, long long *value) {
  bool negative = *p == '-';
  if (negative) p++;
  if (*p < '1' || *p > '9') return false;
  long long v = 0;
  int count = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (++count > 18) return false;
    v = v * 10 + (*p - '0');
  }
  if (*p) return false;
  *value = negative ? -v : v;
  return true;
}

long long signed_argument(PrintfRun &run, const char *arg) {
  const char *p = skip_whitespace(arg);
  if (*p == '"' || *p == '\'') return static_cast<unsigned char>(p[1]);
  if (*p == '+') p++;
  long long quick;
  if (quick_decimal(p, &quick)) return quick;
  bool ok;
  long long v =
      convert_number<long long>(p, &ok, [](const char *t, char **e) { return strtoll(t, e, 0); });
  if (!ok) invalid_number(run, arg);
  return v;
}

unsigned long long unsigned_argument(PrintfRun &run, const char *arg) {
  const char *p = skip_whitespace(arg);
  if (*p == '"' || *p == '\'') return static_cast<unsigned char>(p[1]);
  if (*p == '+') p++;
  bool ok;
  unsigned long long v = convert_number<unsigned long long>(
      p, &ok, [](const char *t, char **e) { return strtoull(t, e, 0); });
  if (ok) return v;
  v = convert_number<long long>(p, &ok, [](const char *t, char **e) { return strtoll(t, e, 0); });
  if (!ok) invalid_number(run, arg);
  return v;
}

double double_argument(PrintfRun &run, const char *arg) {
  bool ok;
  double v = convert_number<double>(arg, &ok, [](const char *t, char **e) { return strtod(t, e); });
  if (!ok) invalid_number(run, arg);
  return v;
}

// A '*' width or precision: the next argument as a decimal int.
int star_argument(PrintfRun &run) {
  if (!*run.args) return 0;
  const char *arg = next_argument(run);
  bool ok;
  long long v = convert_number<long long>(
      arg, &ok, [](const char *t, char **e) { return strtoll(t, e, 10); });
  // A width of -2147483648 is left-justified in 2147483648 columns, which the
  // C library cannot take: the argument would vanish from the output.
  if (!ok || v <= INT_MIN || v > INT_MAX) {
    invalid_number(run, arg);
    return 0;
  }
  return static_cast<int>(v);
}

constexpr char SPACES[] = "                                ";
constexpr char ZEROS[] = "00000000000000000000000000000000";

void put_repeated(char c, int count) {
  const char *chunk = c == '0' ? ZEROS : SPACES;
  constexpr int size = sizeof SPACES - 1;
  for (; count > 0; count -= size) fwrite(chunk, 1, count < size ? count : size, stdout);
}

// The digits of a non-negative value at out, as "%d" writes them;
// returns their count.
size_t decimal_text(char *out, int value) {
  char digits[24];
  size_t k = 0;
  do {
    digits[k++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (size_t i = 0; i < k; i++) out[i] = digits[k - 1 - i];
  out[k] = '\0';
  return k;
}

// A decimal conversion with only a width and the '-' or '0' flag, printed
// the way the C library prints it, without its format parsing.
void print_decimal(unsigned long long magnitude, bool negative, int width, bool left, bool zeros) {
  char digits[24];
  char *end = digits + sizeof digits, *q = end;
  // Most values fit 32 bits, whose division is far cheaper here.
  while (magnitude > 0xffffffffULL) {
    *--q = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  unsigned small = static_cast<unsigned>(magnitude);
  do {
    *--q = static_cast<char>('0' + small % 10);
    small /= 10;
  } while (small);
  int length = static_cast<int>(end - q) + (negative ? 1 : 0);
  int pad = width > length ? width - length : 0;
  if (pad <= 32 && !left) {
    // The whole conversion in one write to the stream.
    char text[64];
    char *t = text;
    if (!zeros) t += pad;
    if (negative) *t++ = '-';
    if (zeros) t += pad;
    memset(zeros ? t - pad : text, zeros ? '0' : ' ', pad);
    memcpy(t, q, end - q);
    t += end - q;
    fwrite(text, 1, t - text, stdout);
    return;
  }
  if (!left && !zeros) put_repeated(' ', pad);
  if (negative) putchar_stdout('-');
  if (!left && zeros) put_repeated('0', pad);
  fwrite(q, 1, end - q, stdout);
  if (left) put_repeated(' ', pad);
}

// Reads "%[flags][width][.precision][sizes]C" at p and prints it. The
// directive handed to the C library carries '*' values as digits and "ll"
// for the integer conversions. Returns the position after it, or null for
// an invalid directive.
const char *print_directive(PrintfRun &run, const char *p) {
  const char *start = p;
  char directive[64];
  size_t n = 0;
  directive[n++] = *p++;
  // What the quick path below needs: only '-' and '0' flags, a width
  // written as digits and no precision.
  bool plain = true, left = false, zeros = false;
  for (; is_one_of(*p, PRINTF_FLAGS); p++) {
    if (n < 16) directive[n++] = *p;
    if (*p == '-')
      left = true;
    else if (*p == '0')
      zeros = true;
    else
      plain = false;
  }
  long long width = 0;
  // Digits past what an int holds would be wrapped or refused by the C
  // library without a word; such a directive is reported instead.
  bool too_wide = false;
  auto append_number = [&](const char *&q, bool precision) {
    if (*q == '*') {
      plain = false;
      q++;
      int v = star_argument(run);
      if (!precision || v >= 0) n += snprintf(directive + n, 16, "%s%d", precision ? "." : "", v);
      return;
    }
    if (precision) directive[n++] = '.';
    const char *digits = q;
    long long value = 0;
    for (; isdigit(static_cast<unsigned char>(*q)); q++) {
      value = value * 10 + (*q - '0');
      if (value > INT_MAX) {
        too_wide = true;
        value = INT_MAX;
      }
    }
    if (q != digits) n += decimal_text(directive + n, static_cast<int>(value));
    if (!precision) width = value;
  };
  append_number(p, false);
  if (*p == '.') {
    plain = false;
    p++;
    append_number(p, true);
  }
  if (too_wide) {
    msg_error("%s: invalid format", start);
    return nullptr;
  }
  while (is_one_of(*p, PRINTF_SIZES)) p++;
  if (!is_one_of(*p, PRINTF_CONVERSIONS)) {
    msg_error("%s: invalid format", start);
    return nullptr;
  }
  char conversion = *p++;
  if (is_one_of(conversion, "diouxX")) {
    directive[n++] = 'l';
    directive[n++] = 'l';
  }
  directive[n++] = conversion;
  directive[n] = '\0';
  const char *arg = next_argument(run);
  if (plain && !too_wide) {
    if (conversion == 'd' || conversion == 'i') {
      long long v = signed_argument(run, arg);
      print_decimal(
          v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v),
          v < 0, static_cast<int>(width), left, zeros);
      return p;
    }
    if (conversion == 'u') {
      print_decimal(unsigned_argument(run, arg), false, static_cast<int>(width), left, zeros);
      return p;
    }
    if (conversion == 's' && !zeros) {
      size_t length = strlen(arg);
      int pad = width > static_cast<long long>(length) ? static_cast<int>(width - length) : 0;
      if (!left) put_repeated(' ', pad);
      fwrite(arg, 1, length, stdout);
      if (left) put_repeated(' ', pad);
      return p;
    }
  }
  switch (conversion) {
    case 'c': printf(directive, arg[0]); break;
    case 's': printf(directive, arg); break;
    case 'd':
    case 'i': printf(directive, signed_argument(run, arg)); break;
    case 'o':
    case 'u':
    case 'x':
    case 'X': printf(directive, unsigned_argument(run, arg)); break;
    default: printf(directive, double_argument(run, arg)); break;
  }
  return p;
}

// %b: the argument with echo -e's escapes; \c ends all output.
void print_escaped_argument(PrintfRun &run) {
  if (!*run.args) return;
  const char *arg = next_argument(run);
  char *buffer = static_cast<char *>(alloc_or_die(strlen(arg) + 1));
  char *out = buffer;
  if (copy_escaped(out, arg) == Stop::yes) run.stopped = true;
  fwrite(buffer, 1, out - buffer, stdout);
  free(buffer);
}

// One pass over the format; false after an invalid directive.
bool format_once(PrintfRun &run, const char *format) {
  for (const char *p = format; *p && !run.stopped;) {
    if (*p == '\\') {
      p++;
      if (*p == 'c') {
        run.stopped = true;
        break;
      }
      putchar_stdout(process_escape(&p));
    } else if (*p != '%') {
      size_t length = 0;
      while (p[length] && p[length] != '\\' && p[length] != '%') length++;
      fwrite(p, 1, length, stdout);
      p += length;
    } else if (p[1] == '%') {
      putchar_stdout('%');
      p += 2;
    } else if (p[1] == 'b') {
      print_escaped_argument(run);
      p += 2;
    } else {
      p = print_directive(run, p);
      if (!p) return false;
    }
  }
  return true;
}

}  // namespace

int printf_main(int argc, char **argv) {
  if (fcntl(STDOUT_FILENO, F_GETFL) < 0) return 1;
  argv++;
  if (*argv && strcmp(*argv, "--") == 0) argv++;
  if (!*argv) {
    msg_error("usage: printf FORMAT [ARGUMENT...]");
    return 2;
  }
  const char *format = *argv++;
  PrintfRun run = {argv, false, false};
  clearerr(stdout);
  for (;;) {
    char **before = run.args;
    if (!format_once(run, format)) {
      run.failed = true;
      break;
    }
    if (run.stopped || run.args == before || !*run.args) break;
  }
  // A failed write may already have dropped its buffer, so the error flag
  // counts as much as the flush.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    msg_errno_text("write error");
    run.failed = true;
    clearerr(stdout);
  }
  return run.failed ? 1 : 0;
}

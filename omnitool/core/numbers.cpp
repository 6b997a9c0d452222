// Number arguments: the fatal parsers end the applet with one of two
// messages; the strict conversions leave the verdict in errno.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "core/common.h"

// Turns text into integers in two styles. The parse functions lead to a few range parsers, which
// apply an optional suffix multiplier, check the limits and end the applet with a message on bad
// input. The strict functions share one template that returns to the caller with a value and an
// errno verdict. The range parsers put errno back after a successful conversion, while the strict
// ones overwrite it.
[[noreturn]] static void invalid_number(const char *text) {
  msg_error_die("invalid number '%s'", text);
}

[[noreturn]] static void out_of_range(const char *text, uint64_t low, uint64_t high) {
  msg_error_die("number %s is not in %llu..%llu range", text, static_cast<unsigned long long>(low),
                static_cast<unsigned long long>(high));
}

// Signs and leading white space would be accepted by strtoull and silently
// wrap negative numbers, so they are refused before it sees them.
static bool bad_start(const char *text) {
  char c = *text;
  return c == '+' || c == '-' || c == ' ' || (c >= 9 && c <= 13);
}

static const SuffixMultiplier *match_suffix(const char *rest, const SuffixMultiplier *table) {
  // A zero multiplier ends the table. The comparison covers the whole suffix field, so "kB" does
  // not match an entry "k".
  for (; table && table->multiplier; ++table)
    if (strncmp(rest, table->suffix, sizeof table->suffix) == 0) return table;
  return nullptr;
}

uint64_t parse_u64_range_suffix(const char *text, int base, uint64_t low, uint64_t high,
                                const SuffixMultiplier *table) {
  if (bad_start(text)) invalid_number(text);
  // The library sets errno only on failure, so it must be cleared first to tell an overflow from a
  // valid maximum value.
  int saved = *errno_ptr;
  *errno_ptr = 0;
  char *end;
  unsigned long long v = strtoull(text, &end, base);
  // No digits at all, or a number too large for the type, counts as invalid rather than out of
  // range.
  if (*errno_ptr || end == text) invalid_number(text);
  *errno_ptr = saved;
  if (*end) {
    const SuffixMultiplier *s = match_suffix(end, table);
    if (!s) invalid_number(text);
    if (__builtin_mul_overflow(v, static_cast<unsigned long long>(s->multiplier), &v))
      out_of_range(text, low, high);
  }
  // The limits apply after the multiplier: with an entry of 1024 for "k", "2k" is checked as 2048.
  if (v < low || v > high) out_of_range(text, low, high);
  return v;
}

uint64_t parse_u64_range(const char *text, int base, uint64_t low, uint64_t high) {
  return parse_u64_range_suffix(text, base, low, high, nullptr);
}

uint64_t parse_u64_suffix(const char *text, const SuffixMultiplier *table) {
  return parse_u64_range_suffix(text, 10, 0, UINT64_MAX, table);
}

int64_t parse_s64_range_suffix(const char *text, int base, int64_t low, int64_t high,
                               const SuffixMultiplier *table) {
  // The sign is taken off here because the unsigned parser refuses one, which also makes "--5"
  // invalid.
  bool negative = *text == '-';
  const char *digits = text + (*text == '+' || negative);
  // A negative number may have a magnitude one larger, so that INT64_MIN can be written.
  uint64_t magnitude = parse_u64_range_suffix(
      digits, base, 0, negative ? static_cast<uint64_t>(INT64_MAX) + 1 : INT64_MAX, table);
  // Subtracting in unsigned arithmetic avoids signed overflow: a magnitude of 2^63 wraps to itself
  // and converts to INT64_MIN.
  int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (v < low || v > high)
    msg_error_die("number %s is not in %lld..%lld range", text, static_cast<long long>(low),
                  static_cast<long long>(high));
  return v;
}

int64_t parse_s64(const char *text, int base) {
  return parse_s64_range_suffix(text, base, INT64_MIN, INT64_MAX, nullptr);
}

uint32_t parse_u32_range_suffix(const char *text, int base, uint32_t low, uint32_t high,
                                const SuffixMultiplier *table) {
  if (bad_start(text)) invalid_number(text);
  int saved = *errno_ptr;
  *errno_ptr = 0;
  char *end;
  unsigned long v = strtoul(text, &end, base);
  if (*errno_ptr || end == text) invalid_number(text);
  *errno_ptr = saved;
  if (*end) {
    const SuffixMultiplier *s = match_suffix(end, table);
    if (!s) invalid_number(text);
    if (__builtin_mul_overflow(v, static_cast<unsigned long>(s->multiplier), &v))
      out_of_range(text, low, high);
  }
  // unsigned long may be wider than 32 bits. The check against high, a 32-bit value, means the
  // return below loses nothing.
  if (v < low || v > high) out_of_range(text, low, high);
  return v;
}

uint32_t parse_u32_base_range(const char *text, int base, uint32_t low, uint32_t high) {
  return parse_u32_range_suffix(text, base, low, high, nullptr);
}

uint32_t parse_u32_range_suffix10(const char *text, uint32_t low, uint32_t high,
                                  const SuffixMultiplier *table) {
  return parse_u32_range_suffix(text, 10, low, high, table);
}

uint32_t parse_u32_range(const char *text, uint32_t low, uint32_t high) {
  return parse_u32_range_suffix(text, 10, low, high, nullptr);
}

// Zero is accepted too; the upper limit makes the result fit an int.
uint32_t parse_positive_int(const char *text) { return parse_u32_range(text, 0, INT32_MAX); }

static bool alnum_ascii(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Shared verdict of the strict conversions once the library has converted.
template <typename T>
static T strict_result(T value, const char *stop, char **end) {
  if (end) *end = const_cast<char *>(stop);
  if (!*stop) return value;
  // "12x" gives -1 with ERANGE, while "12 " gives 12 with EINVAL, so a caller can accept a number
  // followed by a separator.
  if (alnum_ascii(*stop) || *errno_ptr) {
    *errno_ptr = ERANGE;
    return static_cast<T>(-1);
  }
  *errno_ptr = EINVAL;
  return value;
}

template <typename T, typename Convert>
static T strict_convert(const char *text, char **end, int base, bool is_signed, Convert convert) {
  // Only the signed conversions let a '-' through. A '+', leading white space or empty text fails
  // the next test, and *end then points at the start of the text.
  const char *first = text + (is_signed && *text == '-');
  if (!alnum_ascii(*first)) {
    if (end) *end = const_cast<char *>(text);
    *errno_ptr = ERANGE;
    return static_cast<T>(-1);
  }
  *errno_ptr = 0;
  char *stop;
  T value = convert(text, &stop, base);
  // For text used up completely, errno stays as the library left it: 0, or ERANGE on overflow.
  return strict_result(value, stop, end);
}

unsigned long long strict_strtoull(const char *text, char **end, int base) {
  return strict_convert<unsigned long long>(text, end, base, false, strtoull);
}

long long strict_strtoll(const char *text, char **end, int base) {
  return strict_convert<long long>(text, end, base, true, strtoll);
}

unsigned long strict_strtoul(const char *text, char **end, int base) {
  return strict_convert<unsigned long>(text, end, base, false, strtoul);
}

long strict_strtol(const char *text, char **end, int base) {
  return strict_convert<long>(text, end, base, true, strtol);
}

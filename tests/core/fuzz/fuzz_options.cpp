// libFuzzer target: the option parser and the number parsers. The input is
// lines. When the first line is "options": the second is the option part,
// the third the relation part and the rest the command line (its first
// word is the program name), as core_probe's options verb takes them.
// Otherwise the first line names one of core_probe's number or strict
// verbs and the second is the text it converts. A number that a parser
// accepts is checked against a plain digit-by-digit reading of the text.
#include <stdio.h>
#include <unistd.h>

#include "fuzz_common.h"

namespace {

constexpr SuffixMultiplier suffixes[] = {{"k", 1024}, {"M", 1048576}, {"G", 1073741824}, {"", 0}};

// The pointers core_probe passes: as many as a specification may ask for.
constexpr int SLOTS = 8;

int pointers_needed(const char *option_part, const char *relations) {
  int n = 0;
  for (const char *p = option_part; *p; p++)
    if (*p == ':' && p > option_part && p[-1] != ':') n++;
  for (const char *p = relations; *p && p[1]; p++)
    if (*p == p[1] && *p != ':') n++;
  return n;
}

void fuzz_options(char **lines) {
  if (!lines[1] || !lines[2]) return;
  const char *option_part = lines[1], *relations = lines[2];
  if (pointers_needed(option_part, relations) > SLOTS / 2) return;
  char spec[512];
  size_t ol = strlen(option_part), rl = strlen(relations);
  if (ol + rl + 3 > sizeof spec) return;
  size_t n = 0;
  if (*relations) spec[n++] = '^';
  memcpy(spec + n, option_part, ol + 1);
  n += ol + 1;
  memcpy(spec + n, relations, rl + 1);
  void *slots[SLOTS] = {};
  char **argv = lines + 3;
  if (!argv[0]) return;
  if (setjmp(fuzz_jump) == 0) {
    uint32_t mask = parse_options(argv, spec, &slots[0], &slots[1], &slots[2], &slots[3], &slots[4],
                                  &slots[5], &slots[6], &slots[7]);
    int argc = 0;
    while (argv[argc]) argc++;
    if (mask != OPTIONS_FAILED && (optind < 1 || optind > argc)) abort();
  }
}

struct Verdict {
  bool ok;
  unsigned __int128 value;
};

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The text read by hand: optional base prefix, digits, then a suffix of the
// table or nothing; values far past 64 bits are only marked too big.
Verdict reference(const char *text, int base, const SuffixMultiplier *table, uint64_t low,
                  uint64_t high) {
  const unsigned __int128 too_big = static_cast<unsigned __int128>(1) << 100;
  char c = *text;
  if (c == '+' || c == '-' || c == ' ' || (c >= 9 && c <= 13)) return {false, 0};
  const char *p = text;
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      digit_value(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  const char *start = p;
  unsigned __int128 v = 0;
  for (; digit_value(*p) < base; p++) v = v < too_big ? v * base + digit_value(*p) : too_big;
  if (p == start || v > UINT64_MAX) return {false, 0};
  if (*p) {
    const SuffixMultiplier *s = table;
    while (s && s->multiplier && strncmp(p, s->suffix, sizeof s->suffix) != 0) s++;
    if (!s || !s->multiplier) return {false, 0};
    v *= s->multiplier;
  }
  return {v >= low && v <= high, v};
}

struct NumberVerb {
  const char *name;
  int base;
  const SuffixMultiplier *table;
  uint64_t low, high;
  bool thirty_two;
};

constexpr NumberVerb number_verbs[] = {
    {"u64", 0, nullptr, 0, UINT64_MAX, false},
    {"u64_suffix", 10, suffixes, 0, UINT64_MAX, false},
    {"u32_0_255", 10, nullptr, 0, 255, true},
    {"u32_suffix", 10, suffixes, 0, UINT32_MAX, true},
    {"u32_hex", 16, nullptr, 0, UINT32_MAX, true},
    {"positive", 10, nullptr, 0, INT32_MAX, true},
};

void check_number(const NumberVerb &verb, const char *text) {
  Verdict want = reference(text, verb.base, verb.table, verb.low, verb.high);
  // A 32-bit conversion fails on digits past 32 bits even when a suffix
  // would follow: the reference cannot tell that case apart, so it only
  // checks what the parser accepts.
  volatile bool accepted = false;
  volatile uint64_t got = 0;
  if (setjmp(fuzz_jump) == 0) {
    got = verb.thirty_two
              ? parse_u32_range_suffix(text, verb.base, static_cast<uint32_t>(verb.low),
                                       static_cast<uint32_t>(verb.high), verb.table)
              : parse_u64_range_suffix(text, verb.base, verb.low, verb.high, verb.table);
    accepted = true;
  }
  if (accepted && (!want.ok || want.value != got)) abort();
  if (!verb.thirty_two && !accepted && want.ok) abort();
}

void check_signed(const char *text, int64_t low, int64_t high) {
  volatile bool accepted = false;
  volatile int64_t got = 0;
  if (setjmp(fuzz_jump) == 0) {
    got = parse_s64_range_suffix(text, 10, low, high, nullptr);
    accepted = true;
  }
  const char *digits = text + (*text == '-' || *text == '+');
  Verdict magnitude = reference(digits, 10, nullptr, 0, UINT64_MAX);
  __int128 v = *text == '-' ? -static_cast<__int128>(magnitude.value)
                            : static_cast<__int128>(magnitude.value);
  bool ok = magnitude.ok && v >= low && v <= high;
  if (accepted != ok || (ok && got != v)) abort();
}

void check_strict(const char *which, const char *text) {
  char *end = nullptr;
  errno = 12345;
  if (strcmp(which, "ul") == 0)
    strict_strtoul(text, &end, 10);
  else if (strcmp(which, "l") == 0)
    strict_strtol(text, &end, 10);
  else if (strcmp(which, "ull") == 0)
    strict_strtoull(text, &end, 10);
  else if (strcmp(which, "ll") == 0)
    strict_strtoll(text, &end, 10);
  else
    return;
  if (!end || end < text || end > text + strlen(text)) abort();
  if (errno != 0 && errno != EINVAL && errno != ERANGE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > 600) return 0;
  fuzz_init("fuzz_options");
  // The host's getopt would reorder the arguments and print its own
  // messages; the product's stops at the first operand.
  static bool posix = setenv("POSIXLY_CORRECT", "1", 1) == 0;
  if (!posix) abort();
  opterr = 0;
  char **lines = fuzz_words(data, size, 40);
  if (strcmp(lines[0], "options") == 0) {
    fuzz_options(lines);
  } else if (lines[1]) {
    for (const NumberVerb &verb : number_verbs)
      if (strcmp(lines[0], verb.name) == 0) check_number(verb, lines[1]);
    if (strcmp(lines[0], "s64") == 0) check_signed(lines[1], INT64_MIN, INT64_MAX);
    if (strcmp(lines[0], "s64_small") == 0) check_signed(lines[1], -5, 5);
    check_strict(lines[0], lines[1]);
  }
  free(lines);
  return 0;
}

// Backslash escapes as echo -e, printf and the dump formats read them.
#include "core/helpers.h"

namespace {

struct EscapeTable {
  char letters[10];
  char values[10];
};

// Letters and the control values they stand for, position by position.
constexpr EscapeTable escapes = {
    {'a', 'b', 'e', 'f', 'n', 'r', 't', 'v', '\\', 0},
    {7, 8, 27, 12, 10, 13, 9, 11, '\\', 0},
};

constexpr int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

static_assert(digit_value('7', 8) == 7 && digit_value('8', 8) == -1 && digit_value('F', 16) == 15);

}  // namespace

char process_escape(const char **cursor) {
  const char *p = *cursor;
  int base = 8, max_digits = 3;
  if (*p == 'x') {
    base = 16;
    max_digits = 2;
    p++;
  }
  int value = 0, digits = 0;
  for (; digits < max_digits; digits++, p++) {
    int d = digit_value(*p, base);
    // A digit that would push the value past a byte stays text.
    if (d < 0 || value * base + d > 255) break;
    value = value * base + d;
  }
  if (digits > 0) {
    *cursor = p;
    return static_cast<char>(value);
  }
  if (base == 16) return '\\';
  for (int i = 0; escapes.letters[i]; i++) {
    if (escapes.letters[i] == *p) {
      *cursor = p + 1;
      return escapes.values[i];
    }
  }
  return '\\';
}

char *copy_with_escapes(char *destination, const char *source) {
  while (*source) {
    char c = *source++;
    if (c == '\\') c = process_escape(&source);
    *destination++ = c;
  }
  *destination = '\0';
  return destination;
}

// What the tnlibc test programs share: reading numbers from arguments and
// showing bytes unambiguously. Output goes through write() so that it does
// not depend on the stdio being tested.
#pragma once

#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace probe {

inline void out(const char *text, size_t length) { write(STDOUT_FILENO, text, length); }

inline void out(const char *text) { out(text, strlen(text)); }

// Decimal with an optional sign, or hexadecimal after 0x; 64 bits.
inline unsigned long long number(const char *s) {
  bool negative = *s == '-';
  if (negative) ++s;
  unsigned long long value = 0;
  if (s[0] == '0' && s[1] == 'x') {
    for (s += 2; *s; ++s) {
      int digit = *s <= '9' ? *s - '0' : (*s | 0x20) - 'a' + 10;
      value = (value << 4) | digit;
    }
  } else {
    for (; *s; ++s) value = value * 10 + (*s - '0');
  }
  return negative ? 0 - value : value;
}

// The bytes with NUL as \0, other control and high bytes as \xHH.
inline void out_bytes(const char *bytes, size_t length) {
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = bytes[i];
    char shown[4] = {static_cast<char>(c)};
    size_t n = 1;
    if (c == 0) {
      shown[0] = '\\';
      shown[1] = '0';
      n = 2;
    } else if (c < 32 || c > 126 || c == '\\') {
      shown[0] = '\\';
      shown[1] = 'x';
      shown[2] = hex[c >> 4];
      shown[3] = hex[c & 15];
      n = 4;
    }
    out(shown, n);
  }
}

// A line made with the library's snprintf; used only where that engine is
// not what the test is about.
template <typename... Args>
void line(const char *format, Args... args) {
  char text[512];
  int n = snprintf(text, sizeof text, format, args...);
  out(text, n < static_cast<int>(sizeof text) ? n : sizeof text - 1);
}

}  // namespace probe

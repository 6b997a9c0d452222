// The escapes echo -e and printf's %b share.
#pragma once

#include "core/helpers.h"

// echo and %b also take \0 before up to three octal digits.
inline char escape_with_zero_prefix(const char **cursor) {
  if (**cursor == '0' && (*cursor)[1] >= '0' && (*cursor)[1] <= '7') ++*cursor;
  return process_escape(cursor);
}

enum class Stop { no, yes };

// Copies text with escapes translated; \c stops everything after it.
inline Stop copy_escaped(char *&out, const char *text) {
  while (*text) {
    char c = *text++;
    if (c == '\\') {
      if (*text == 'c') return Stop::yes;
      c = escape_with_zero_prefix(&text);
    }
    *out++ = c;
  }
  return Stop::no;
}

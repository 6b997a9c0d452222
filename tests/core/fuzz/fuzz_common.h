// What the core fuzz targets share: fatal errors jump back to the target
// instead of ending the process, and the messages are off (bad input comes
// by the thousand) while the sanitizers' reports still reach stderr.
#pragma once

#include <errno.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "core/common.h"

inline jmp_buf fuzz_jump;

inline void fuzz_die_hook() { longjmp(fuzz_jump, 1); }

inline void fuzz_init(const char *name) {
  applet_name = name;
  errno_ptr = &errno;
  die_hook = fuzz_die_hook;
  log_mode = 0;
}

// Splits a copy of the input at newlines into words; the array and the
// words share one allocation, released with free.
inline char **fuzz_words(const unsigned char *data, size_t size, int max_words) {
  char **words = static_cast<char **>(malloc((max_words + 1) * sizeof(char *) + size + 1));
  char *text = reinterpret_cast<char *>(words + max_words + 1);
  memcpy(text, data, size);
  text[size] = '\0';
  int n = 0;
  for (char *p = text; n < max_words;) {
    words[n++] = p;
    p = strchr(p, '\n');
    if (!p) break;
    *p++ = '\0';
  }
  words[n] = nullptr;
  return words;
}

// What the shell fuzz targets share: a shell state fit for parsing and
// expanding, the input text as the shell reads it, and a silenced stderr.
#pragma once

#include "shell/shell.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

inline void fuzz_shell_init() {
  shell_state_init();
  shell->dollar_zero = const_cast<char *>("fuzz");
  arena_init();
  input_init();
  check_stack_depth();
  static char *no_env[] = {nullptr};
  vars_init(no_env);
}

// NUL bytes end a string source; the file reader drops them the same way.
inline char *fuzz_text_without_nuls(const unsigned char *data, size_t size) {
  char *text = static_cast<char *>(malloc(size + 1));
  size_t n = 0;
  for (size_t i = 0; i < size; i++)
    if (data[i]) text[n++] = static_cast<char>(data[i]);
  text[n] = 0;
  return text;
}

// Syntax errors are expected by the thousand; their messages are noise.
inline int silence_stderr() {
  int saved = dup(2);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  close(null_fd);
  return saved;
}

inline void restore_stderr(int saved) {
  dup2(saved, 2);
  close(saved);
}

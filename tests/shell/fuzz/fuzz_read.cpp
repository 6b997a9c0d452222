// libFuzzer target: read splitting a line into variables. The first byte
// picks -r, the number of names and the IFS; the rest is the input, given
// to read through a pipe.
#include "fuzz_shell.h"
#include "shell/builtins.h"

#include <stdio.h>
#include <string.h>

static const char *const ifs_choices[] = {" \t\n", "", ":", " :", ":x", "\t", ",: ", nullptr};

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_shell_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  // A pipe holds the whole input, so no writer has to run beside the reader.
  if (size < 1 || size > 4096) return 0;
  unsigned config = data[0];
  int fds[2];
  if (pipe(fds) != 0) return 0;
  if (write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
  close(fds[1]);
  char fd_text[16];
  snprintf(fd_text, sizeof fd_text, "%d", fds[0]);
  const char *ifs = ifs_choices[(config >> 3) % 8];
  if (ifs)
    var_set("IFS", ifs, 0);
  else
    var_unset("IFS");
  char *argv[8];
  int argc = 0;
  argv[argc++] = const_cast<char *>("read");
  if (config & 1) argv[argc++] = const_cast<char *>("-r");
  argv[argc++] = const_cast<char *>("-u");
  argv[argc++] = fd_text;
  static const char *names[] = {"v0", "v1", "v2"};
  for (unsigned i = 0; i < ((config >> 1) & 3); i++) argv[argc++] = const_cast<char *>(names[i]);
  argv[argc] = nullptr;
  StackMark mark;
  stack_mark_set(&mark);
  reset_builtin_options(argv);
  read_builtin(argc, argv);
  close(fds[0]);
  stack_mark_pop(&mark);
  return 0;
}

// libFuzzer target: the printf applet's format and arguments, and the same
// words through echo -e. The input is the words, one a line (the first is
// the format). Output goes to /dev/null; what is checked is that any format
// and any arguments end with one of printf's statuses and echo's, never
// with undefined behaviour or a read past a word.
#include <stdio.h>
#include <stdlib.h>

#include "core/applets.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    ready = true;
  }
  if (size > 300) return 0;
  fuzz_init("printf");
  constexpr int max_words = 12;
  char **words = fuzz_words(data, size, max_words);
  char *argv[max_words + 3];
  int argc = 0;
  argv[argc++] = const_cast<char *>("printf");
  for (char **w = words; *w; w++) argv[argc++] = *w;
  argv[argc] = nullptr;
  if (setjmp(fuzz_jump) == 0) {
    int status = printf_main(argc, argv);
    if (status < 0 || status > 2) abort();
  }
  argv[0] = const_cast<char *>("echo");
  char *echo_argv[max_words + 3];
  echo_argv[0] = argv[0];
  echo_argv[1] = const_cast<char *>("-e");
  for (int i = 1; i <= argc; i++) echo_argv[i + 1] = argv[i];
  if (setjmp(fuzz_jump) == 0 && echo_main(argc + 1, echo_argv) != 0) abort();
  fflush(stdout);
  free(words);
  return 0;
}

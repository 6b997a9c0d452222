// libFuzzer target: xxd's command line, numbers above all. The text before
// the first NUL byte is the arguments, one a line (the first is the
// program name); the bytes after it are standard input. Output goes to
// /dev/null, and the working directory is an empty one made for the run
// (so name the corpus directories with absolute paths): what is checked is that every option value
// either works or ends the applet with a message, never with undefined behaviour.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "core/applets.h"
#include "fuzz_common.h"

namespace {

// A huge line width costs memory and time, not coverage.
bool wide_columns(char **argv) {
  bool c = false, long_number = false;
  for (char **a = argv + 1; *a; a++) {
    if (strchr(*a, 'c')) c = true;
    int run = 0;
    for (const char *p = *a; *p; p++) {
      bool alnum = (*p >= '0' && *p <= '9') || ((*p | 32) >= 'a' && (*p | 32) <= 'z');
      run = alnum ? run + 1 : 0;
      if (run > 4) long_number = true;
    }
  }
  return c && long_number;
}

// Only standard input and names without a slash, in an empty directory.
bool names_a_path(char **argv) {
  for (char **a = argv; *a; a++)
    if (strchr(*a, '/')) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    mkdir("fuzz_xxd.empty", 0755);
    if (chdir("fuzz_xxd.empty") != 0) abort();
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    ready = true;
  }
  fuzz_init("xxd");
  // The host's getopt would reorder the arguments and print its own
  // messages; the product's stops at the first operand.
  static bool posix = setenv("POSIXLY_CORRECT", "1", 1) == 0;
  if (!posix) abort();
  opterr = 0;
  const unsigned char *nul = static_cast<const unsigned char *>(memchr(data, 0, size));
  size_t text_size = nul ? nul - data : size;
  if (text_size > 200) return 0;
  const unsigned char *input = nul ? nul + 1 : data + size;
  size_t input_size = data + size - input;
  if (input_size > 2048) return 0;
  char *text = strndup(reinterpret_cast<const char *>(data), text_size);
  char **argv = static_cast<char **>(calloc(18, sizeof(char *)));
  int argc = 0;
  argv[argc++] = const_cast<char *>("xxd");
  for (char *w = strtok(text, "\n"); w && argc < 16; w = strtok(nullptr, "\n")) argv[argc++] = w;
  if (!wide_columns(argv) && !names_a_path(argv)) {
    fuzz_file_on(STDIN_FILENO, input, input_size);
    if (setjmp(fuzz_jump) == 0) xxd_main(argc, argv);
    fflush(stdout);
    clearerr(stdout);
    clearerr(stdin);
  }
  free(argv);
  free(text);
  return 0;
}

// libFuzzer target: getopts called again and again while the script changes
// what it walks. The first line is the option string; each further line is
// one step: "+words" sets new positional parameters, "=text" assigns OPTIND,
// "!words" calls getopts with those words as its arguments, and any other
// line calls it on the positional parameters.
#include "fuzz_shell.h"
#include "shell/builtins.h"

#include <string.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_shell_init();
  return 0;
}

// Splits a line at spaces into at most `room` words (the vector stays
// null-terminated); the line's bytes are cut in place.
static int split_words(char *line, char **words, int room) {
  int n = 0;
  for (char *word = strtok(line, " "); word && n < room; word = strtok(nullptr, " "))
    words[n++] = word;
  words[n] = nullptr;
  return n;
}

static void step(const char *spec, char *line) {
  char *words[16];
  if (*line == '+') {
    split_words(line + 1, words, 15);
    set_positional(words);
    return;
  }
  if (*line == '=') {
    var_set("OPTIND", line + 1, 0);
    return;
  }
  char *argv[20] = {const_cast<char *>("getopts"), const_cast<char *>(spec),
                    const_cast<char *>("o")};
  int argc = 3;
  if (*line == '!') argc += split_words(line + 1, argv + 3, 15);
  argv[argc] = nullptr;
  StackMark mark;
  stack_mark_set(&mark);
  reset_builtin_options(argv);
  getopts_builtin(argc, argv);
  stack_mark_pop(&mark);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > 4096) return 0;
  char *text = fuzz_text_without_nuls(data, size);
  char *cursor = text;
  char *spec = strsep(&cursor, "\n");
  if (!*spec) spec = const_cast<char *>("ab:c");
  int saved = silence_stderr();
  var_set("OPTIND", "1", 0);
  static char *no_words[] = {nullptr};
  set_positional(no_words);
  for (int steps = 0; cursor && steps < 64; steps++) step(spec, strsep(&cursor, "\n"));
  restore_stderr(saved);
  free(text);
  return 0;
}

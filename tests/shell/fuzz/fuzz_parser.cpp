// libFuzzer target: the lexer and parser over arbitrary bytes. Every input
// must end in a tree or a syntax error; nothing is evaluated.
#include "fuzz_shell.h"

int alias_builtin(int argc, char **argv);

#include <string.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_shell_init();
  // Aliases make the lexer push and pop strings in the middle of words.
  static char defs[][16] = {"alias", "a=b ", "b=a", "i=if ", "l=ls -l", "e=", "q='x"};
  static char *alias_args[] = {defs[0], defs[1], defs[2], defs[3],
                               defs[4], defs[5], defs[6], nullptr};
  reset_builtin_options(alias_args);
  alias_builtin(7, alias_args);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  char *text = fuzz_text_without_nuls(data, size);
  StackMark mark;
  stack_mark_set(&mark);
  InputFile *saved = shell->input.current;
  int saved_stderr = silence_stderr();
  Catch c;
  if (!SHELL_TRY(c)) {
    input_set_string(text);
    for (int i = 0; i < 10000; i++) {
      Node *node = parse_command(0);
      if (node == NODE_EOF) break;
      if (node) free(command_text(node));
      stack_mark_pop(&mark);
      stack_mark_set(&mark);
    }
    catch_end(c);
  }
  input_unwind_to(saved);
  lexer_reset();
  stack_mark_pop(&mark);
  restore_stderr(saved_stderr);
  free(text);
  return 0;
}

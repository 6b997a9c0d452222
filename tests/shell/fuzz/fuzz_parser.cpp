// libFuzzer target: the lexer and parser over arbitrary bytes. Every input
// must end in a tree or a syntax error; nothing is evaluated.
#include "shell/shell.h"

int alias_builtin(int argc, char **argv);

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static ShellState state;
  shell = &state;
  shell->saved_status = -1;
  shell->dollar_zero = const_cast<char *>("fuzz");
  arena_init();
  input_init();
  check_stack_depth();
  static char *no_env[] = {nullptr};
  vars_init(no_env);
  // Aliases make the lexer push and pop strings in the middle of words.
  static char defs[][16] = {"alias", "a=b ", "b=a", "i=if ", "l=ls -l", "e=", "q='x"};
  static char *alias_args[] = {defs[0], defs[1], defs[2], defs[3],
                               defs[4], defs[5], defs[6], nullptr};
  reset_builtin_options(alias_args);
  alias_builtin(7, alias_args);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  // NUL bytes end a string source; the file reader drops them the same way.
  char *text = static_cast<char *>(malloc(size + 1));
  size_t n = 0;
  for (size_t i = 0; i < size; i++)
    if (data[i]) text[n++] = (char)data[i];
  text[n] = 0;
  StackMark mark;
  stack_mark_set(&mark);
  InputFile *saved = input;
  int saved_stderr = dup(2);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  close(null_fd);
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
  dup2(saved_stderr, 2);
  close(saved_stderr);
  free(text);
  return 0;
}

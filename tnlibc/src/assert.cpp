#include <assert.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern "C" {

// The canary for code built with a global stack-protector guard. The zero
// low byte stops string copies from reproducing it.
unsigned long __stack_chk_guard = 0x7e3a5d00;

void __assert_fail(const char *expression, const char *file, int line, const char *function) {
  char message[256];
  memset(message, 0, sizeof message);
  snprintf(message, sizeof message, "Assertion failed: (%s) in %s:%d, %s\n", expression, file, line,
           function);
  write(STDERR_FILENO, message, strlen(message));
  _exit(-1);
}

// The stack is not to be trusted any more: no stream is flushed on the way out.
void __stack_chk_fail(void) {
  static const char message[] = "***** stack overflow detected *****\nquiting...\n";
  write(STDERR_FILENO, message, sizeof message - 1);
  _exit(-1);
}

__attribute__((visibility("hidden"))) void __stack_chk_fail_local(void) { __stack_chk_fail(); }
}

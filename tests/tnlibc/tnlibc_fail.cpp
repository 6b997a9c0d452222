// The failure routines: tnlibc_fail assert EXPRESSION FILE LINE FUNCTION,
// tnlibc_fail assert-macro, tnlibc_fail smash BYTES.
#include <assert.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "probe.h"

namespace {

// Built with the stack protector on for this function only: writes count
// bytes into a buffer of 16.
__attribute__((stack_protect, noinline)) int overflow(const char *fill, int count) {
  char buffer[16];
  for (int i = 0; i < count; ++i) buffer[i] = fill[i % 4];
  return buffer[0];
}

}  // namespace

int main(int argc, char **argv) {
  printf("unflushed");
  if (argc == 6 && strcmp(argv[1], "assert") == 0)
    __assert_fail(argv[2], argv[3], static_cast<int>(probe::number(argv[4])), argv[5]);
  if (argc == 2 && strcmp(argv[1], "assert-macro") == 0)
    assert(argc == 99);  // the assertion the test expects
  if (argc == 3 && strcmp(argv[1], "smash") == 0) {
    overflow("abcd", static_cast<int>(probe::number(argv[2])));
    probe::out("survived\n");
    return 0;
  }
  return 2;
}

#include "internal.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnlibc.h>
#include <unistd.h>

using namespace tnlibc;

namespace {

constexpr int INITIAL_ENVIRON_SLOTS = 4;

// Entries without a name are dropped; a later entry for the same name wins.
// The '=' is put back so the kernel's copy of the environment stays intact.
void import_environment(char **envp) {
  for (; *envp; ++envp) {
    char *equals = strchr(*envp, '=');
    if (!equals || equals == *envp) continue;
    *equals = '\0';
    setenv(*envp, equals + 1, 1);
    *equals = '=';
  }
}

}  // namespace

extern "C" void __init_tnlibc(int argc, char **argv, char **envp) {
  heap_start();

  *__environ_size_location() = INITIAL_ENVIRON_SLOTS;
  environ = static_cast<char **>(malloc(INITIAL_ENVIRON_SLOTS * sizeof(char *)));
  assert(environ);
  environ[0] = nullptr;
  import_environment(envp);

  // Each stream goes in right after the list head, so the list ends up
  // ordered standard error, standard input, standard output.
  stdout = attach_stream(STDOUT_FILENO, __IO_WRITE, Buffering::full);
  stdin = attach_stream(STDIN_FILENO, __IO_READ, Buffering::full);
  stderr = attach_stream(STDERR_FILENO, __IO_WRITE, Buffering::none);
}

/*
 * Waits for child processes through one system call.
 */
#include "internal.h"

#include <sys/wait.h>

using namespace tnlibc;

extern "C" {

pid_t waitpid(pid_t pid, int *status, int options) {
  // The result stays raw, as init compares it with -ECHILD.
  return syscall3(SYS_WAITPID, pid, word(status), options);
}

pid_t wait(int *status) { return waitpid(-1, status, 0); }
}

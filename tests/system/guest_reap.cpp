// Guest helper: runs its arguments as a child, collects it and every
// descendant orphaned on the way (as their subreaper), reports the exit
// statuses in one line and then stays, so that init starts nothing new.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long SYS_PAUSE = 29;
constexpr long SYS_PRCTL = 172;
constexpr long PR_SET_CHILD_SUBREAPER = 36;
constexpr int MOST = 64;

long system_call(long number, long a = 0, long b = 0) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b) : "memory");
  return result;
}

int ascending(const void *a, const void *b) {
  return *static_cast<const int *>(a) - *static_cast<const int *>(b);
}

}  // namespace

int main(int argc, char **argv) {
  system_call(SYS_PRCTL, PR_SET_CHILD_SUBREAPER, 1);
  pid_t child = fork();
  if (child == 0) {
    execve(argv[1], argv + 1, environ);
    return 127;
  }
  int statuses[MOST];
  int count = 0;
  int status;
  while (waitpid(-1, &status, 0) > 0) {
    if (count < MOST) statuses[count++] = status;
  }
  qsort(statuses, count, sizeof statuses[0], ascending);
  char line[512];
  size_t used = snprintf(line, sizeof line, "reap: %d processes ended, statuses:", count);
  for (int i = 0; i < count && used < sizeof line; ++i)
    used += snprintf(line + used, sizeof line - used, " %d", statuses[i]);
  if (used < sizeof line) snprintf(line + used, sizeof line - used, "\n");
  write(STDOUT_FILENO, line, strlen(line));
  for (;;) system_call(SYS_PAUSE);
}

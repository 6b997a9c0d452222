// The first process. It takes the console, then keeps one session of the
// shell (or of the program named by its first argument) alive forever,
// reporting every child that ends.
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ARGV_SLOTS = 128;

void say(const char *text) { write(STDERR_FILENO, text, strlen(text)); }

// Opens the console until descriptors 0-2 all refer to it. Read and write:
// the same descriptors serve as standard input, output and error.
void claim_console() {
  for (;;) {
    int fd = open("/dev/console", O_RDWR, 0);
    if (fd < 0) return;
    if (fd > 2) {
      close(fd);
      return;
    }
  }
}

int run_child(int argc, char **argv) {
  if (setsid() < 0) {
    say("[init] unable to setsid, exiting...\n");
    return -1;
  }
  char *vector[ARGV_SLOTS] = {};
  vector[0] = argc > 1 ? argv[1] : const_cast<char *>("/bin/sh");
  // The last slot always stays null; words beyond it are left out.
  for (int i = 2, slot = 1; i < argc && slot < ARGV_SLOTS - 1; ++i, ++slot) vector[slot] = argv[i];
  execve(vector[0], vector, environ);
  say("[init] unable to run sh, exiting...\n");
  return -1;
}

// Reports children as they end until the one started last is among them.
void collect(pid_t child) {
  pid_t pid;
  do {
    int ret = 0;
    pid = wait(&ret);
    if (pid == -ECHILD) return;
    char *buf;
    assert(asprintf(&buf, "[init] pid%d has exited with code %d\n", pid, ret) >= 0);
    say(buf);
    free(buf);
  } while (pid != child);
}

}  // namespace

int main(int argc, char **argv) {
  claim_console();
  say("***** TNOS INIT SYSTEM *****\n");
  for (;;) {
    pid_t child = fork();
    if (child < 0) {
      say("[init] unable to fork(), exiting...\n");
      return -1;
    }
    if (child == 0) return run_child(argc, argv);
    collect(child);
  }
}

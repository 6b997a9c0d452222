// Start-up, environment and system-call wrappers, driven by a script:
//   env              the environment and its capacity in slots
//   set N V O        setenv(N, V, O)
//   exec E...        runs this program again with environment E... and "env"
//   ioctl FD REQ     isatty FD     tcgetpgrp FD     sbrk N     getcwd SIZE
//   chdir D          close FD      spawn STATUS     setsid     errno
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <tnlibc.h>
#include <unistd.h>

#include "probe.h"

namespace {

// Stops at the null pointer that ends environ, so the lines printed are the entries in use, while
// capacity comes from a separate counter kept by the library.
void show_environment() {
  for (char **e = environ; *e; ++e) {
    probe::out_bytes(*e, strlen(*e));
    probe::out("\n");
  }
  probe::line("capacity=%d\n", *__environ_size_location());
}

// A child that reports on a pipe and exits with status; the parent shows
// what it read and the raw status word.
void spawn(int status) {
  int fds[2];
  if (pipe(fds) < 0) return probe::out("pipe failed\n");
  // Taken before the fork, so the child can compare its getppid with it.
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    // Puts the pipe in place of the child's standard output, so its report goes to the parent's
    // read.
    dup2(fds[1], 1);
    probe::out(getppid() == parent ? "child of the caller" : "orphan");
    // Ends the child here; returning instead would let it run the rest of the script a second
    // time.
    _exit(status);
  }
  // With its own write end closed, the parent's read returns 0 instead of blocking when a child
  // exits without writing.
  close(fds[1]);
  // At most 63 bytes are read into 64 zeroed ones, so text stays terminated.
  char text[64] = {};
  ssize_t n = read(fds[0], text, sizeof text - 1);
  int raw = 0;
  pid_t waited = waitpid(child, &raw, 0);
  // An exited child's status sits in bits 8 to 15, so spawn 3 prints status=768.
  probe::line("read %d [%s] waited=%s status=%d\n", static_cast<int>(n), text,
              waited == child ? "child" : "other", raw);
  // The child was reaped above; with no other left, wait hands back the negative error number
  // itself, -10 for ECHILD.
  probe::line("again=%d\n", wait(&raw));
}

}  // namespace

// Runs the script from left to right in one process, so a set shows in a later env and a chdir in
// a later getcwd. A branch adds its operand count to i and the loop's ++i steps over the name. An
// unknown name returns 2 after the earlier operations have taken effect.
int main(int argc, char **argv) {
  // Read before any operation, so the sbrk reports are totals: sbrk 4096 twice gives +4096, then
  // +8192, if nothing else moves the break.
  char *start_break = static_cast<char *>(*__curr_brk_location());
  for (int i = 1; i < argc; ++i) {
    const char *op = argv[i];
    // Holds i by reference, so arg(1) is the word after the current name; call it before i is
    // advanced.
    auto arg = [&](int k) { return static_cast<int>(probe::number(argv[i + k])); };
    // A successful call need not touch errno, so an old failure would otherwise show up in the
    // next report.
    errno = 0;
    if (strcmp(op, "env") == 0) {
      show_environment();
    } else if (strcmp(op, "set") == 0) {
      int r = setenv(argv[i + 1], argv[i + 2], arg(3));
      probe::line("setenv=%d errno=%d\n", r, errno);
      i += 3;
    } else if (strcmp(op, "exec") == 0) {
      char *again[] = {argv[0], const_cast<char *>("env"), nullptr};
      // argv ends with a null pointer, so its tail already has the form of an environment. All
      // remaining words go to it, which makes exec the last operation; execve returns only on
      // failure.
      execve(argv[0], again, argv + i + 1);
      probe::line("execve=%d\n", errno);
      return 1;
    } else if (strcmp(op, "ioctl") == 0) {
      int pgrp;
      int r = ioctl(arg(1), static_cast<unsigned long>(probe::number(argv[i + 2])), &pgrp);
      probe::line("ioctl=%d errno=%d\n", r, errno);
      i += 2;
    } else if (strcmp(op, "isatty") == 0) {
      int r = isatty(arg(1));
      probe::line("isatty=%d errno=%d\n", r, errno);
      i += 1;
    } else if (strcmp(op, "tcgetpgrp") == 0) {
      pid_t pgrp = tcgetpgrp(arg(1));
      // Names the group by comparison, since the number itself changes from run to run.
      probe::line("tcgetpgrp=%s errno=%d\n",
                  pgrp == getsid(0) ? "session"
                  : pgrp == -1      ? "-1"
                                    : "other",
                  errno);
      i += 1;
    } else if (strcmp(op, "sbrk") == 0) {
      char *before = static_cast<char *>(*__curr_brk_location());
      char *r = static_cast<char *>(sbrk(arg(1)));
      char *after = static_cast<char *>(*__curr_brk_location());
      probe::line("sbrk returned %s, break +%d errno=%d\n",
                  r == before                         ? "the old break"
                  : r == reinterpret_cast<char *>(-1) ? "-1"
                                                      : "something else",
                  static_cast<int>(after - start_break), errno);
      i += 1;
    } else if (strcmp(op, "getcwd") == 0) {
      char where[256];
      char *r = getcwd(where, arg(1));
      probe::line("getcwd=%s errno=%d\n", r == where ? where : r ? "?" : "null", errno);
      i += 1;
    } else if (strcmp(op, "chdir") == 0) {
      int r = chdir(argv[i + 1]);
      probe::line("chdir=%d errno=%d\n", r, errno);
      i += 1;
    } else if (strcmp(op, "close") == 0) {
      int r = close(arg(1));
      probe::line("close=%d errno=%d\n", r, errno);
      i += 1;
    } else if (strcmp(op, "spawn") == 0) {
      spawn(arg(1));
      i += 1;
    } else if (strcmp(op, "setsid") == 0) {
      // A new session takes its leader's pid as its id. A second setsid fails because the process
      // already leads a group, so it prints "other" while getsid still prints "pid".
      pid_t s = setsid();
      probe::line("setsid=%s getsid=%s\n", s == getpid() ? "pid" : "other",
                  getsid(0) == getpid() ? "pid" : "other");
    } else if (strcmp(op, "errno") == 0) {
      // Fails on purpose with EBADF, so a nonzero value, 9, is there to be printed.
      close(-1);
      probe::line("errno=%d location=%s\n", errno,
                  __errno_location() == &errno ? "errno" : "elsewhere");
    } else {
      return 2;
    }
  }
  return 0;
}

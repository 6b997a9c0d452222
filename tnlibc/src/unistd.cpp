#include "internal.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <tnlibc.h>
#include <unistd.h>

using namespace tnlibc;

namespace {

void *start_brk;
void *curr_brk;

constexpr long TCGETS = 0x5401;

[[noreturn]] void exit_process(int status) {
  for (;;) syscall1(SYS_EXIT, status);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void *buffer, size_t count) {
  return syscall_result(syscall3(SYS_READ, fd, word(buffer), count));
}

ssize_t write(int fd, const void *buffer, size_t count) {
  return syscall_result(syscall3(SYS_WRITE, fd, word(buffer), count));
}

int close(int fd) { return syscall_result(syscall1(SYS_CLOSE, fd)); }

int dup(int fd) { return syscall_result(syscall1(SYS_DUP, fd)); }

int dup2(int fd, int newfd) { return syscall_result(syscall2(SYS_DUP2, fd, newfd)); }

int pipe(int fds[2]) { return syscall_result(syscall1(SYS_PIPE, word(fds))); }

pid_t fork(void) { return syscall_result(syscall0(SYS_FORK)); }

int execve(const char *path, char *const argv[], char *const envp[]) {
  return syscall_result(syscall3(SYS_EXECVE, word(path), word(argv), word(envp)));
}

int chdir(const char *path) { return syscall_result(syscall1(SYS_CHDIR, word(path))); }

// The kernel answers with the length it stored; callers of getcwd expect the
// buffer back, or null with errno.
char *getcwd(char *buffer, size_t size) {
  if (syscall_result(syscall2(SYS_GETCWD, word(buffer), size)) < 0) return nullptr;
  return buffer;
}

pid_t getpid(void) { return syscall0(SYS_GETPID); }

pid_t getppid(void) { return syscall0(SYS_GETPPID); }

int setpgid(pid_t pid, pid_t pgid) { return syscall_result(syscall2(SYS_SETPGID, pid, pgid)); }

pid_t setsid(void) { return syscall_result(syscall0(SYS_SETSID)); }

pid_t getsid(pid_t pid) { return syscall_result(syscall1(SYS_GETSID, pid)); }

int ioctl(int fd, unsigned long request, ...) {
  if (request != TIOCGPGRP && request != TIOCSPGRP) {
    errno = EINVAL;
    return -1;
  }
  va_list args;
  va_start(args, request);
  long argument = va_arg(args, long);
  va_end(args);
  return syscall_result(syscall3(SYS_IOCTL, fd, request, argument));
}

pid_t tcgetpgrp(int fd) {
  pid_t pgrp;
  if (ioctl(fd, TIOCGPGRP, &pgrp) < 0) return -1;
  return pgrp;
}

int tcsetpgrp(int fd, pid_t pgrp) { return ioctl(fd, TIOCSPGRP, &pgrp); }

// Asks for the terminal settings: unlike the foreground group, they exist
// for every terminal, not only for the caller's controlling one.
int isatty(int fd) {
  unsigned char termios[64];
  if (syscall_result(syscall3(SYS_IOCTL, fd, TCGETS, word(termios))) < 0) return 0;
  return 1;
}

void _exit(int status) { exit_process(status); }

// Standard C promises that exit delivers what the streams still hold; _exit
// is the way out that does not.
void exit(int status) {
  __stdio_flush_all();
  exit_process(status);
}

void *_sys_brk(void *address) { return reinterpret_cast<void *>(syscall1(SYS_BRK, word(address))); }

// The kernel refuses by answering with the old break.
int brk(void *address) {
  void *result = _sys_brk(address);
  if (result != address) {
    errno = ENOMEM;
    return -1;
  }
  curr_brk = result;
  return 0;
}

void *sbrk(int increment) {
  char *old = static_cast<char *>(curr_brk);
  if (increment == 0) return old;
  if (brk(old + increment) < 0) return reinterpret_cast<void *>(-1);
  return old;
}

void **__start_brk_location(void) { return &start_brk; }

void **__curr_brk_location(void) { return &curr_brk; }
}

// What the library's areas share and callers never see: the raw system-call
// primitives, the errno boundary and the call numbers.
#pragma once

#include <stddef.h>
#include <stdio.h>

namespace tnlibc {

enum Syscall : long {
  SYS_EXIT = 1,
  SYS_FORK = 2,
  SYS_READ = 3,
  SYS_WRITE = 4,
  SYS_OPEN = 5,
  SYS_CLOSE = 6,
  SYS_WAITPID = 7,
  SYS_EXECVE = 11,
  SYS_CHDIR = 12,
  SYS_GETPID = 20,
  SYS_DUP = 41,
  SYS_PIPE = 42,
  SYS_BRK = 45,
  SYS_IOCTL = 54,
  SYS_SETPGID = 57,
  SYS_DUP2 = 63,
  SYS_GETPPID = 64,
  SYS_SETSID = 66,
  SYS_GETSID = 147,
  SYS_GETCWD = 183,
  SYS_EXIT_GROUP = 252,
};

// One primitive per argument count; each returns what the kernel left in eax.
long syscall0(long number);
long syscall1(long number, long a);
long syscall2(long number, long a, long b);
long syscall3(long number, long a, long b, long c);

// The one place where a kernel result becomes -1 and errno.
long syscall_result(long result);

template <typename T>
long word(T value) {
  return reinterpret_cast<long>(value);
}

constexpr size_t STREAM_BUFFER_SIZE = 1024;

enum class Buffering { none, full };

// A stream on fd, linked into the open-stream list; null when memory runs out.
FILE *attach_stream(int fd, unsigned int flags, Buffering buffering);

// Takes the program break for the heap and lays down its end block.
void heap_start();

}  // namespace tnlibc

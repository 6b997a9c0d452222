#include "internal.h"

#include <fcntl.h>
#include <stdarg.h>

using namespace tnlibc;

extern "C" int open(const char *path, int flags, ...) {
  // The mode word is taken whether or not O_CREAT asks for it; on i386 a
  // missing third argument only reads a stack word that is there anyway.
  va_list args;
  va_start(args, flags);
  mode_t mode = va_arg(args, mode_t);
  va_end(args);
  return syscall_result(syscall3(SYS_OPEN, word(path), flags, mode));
}

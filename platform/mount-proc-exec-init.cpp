// Stands in for what the TNOS kernel provides by itself and Linux leaves to
// user space: /proc mounted (for /proc/self/exe and /proc/meminfo) and
// /dev/fd pointing into it. Then it becomes the real /sbin/init, with the
// arguments the kernel passed on.
#include <string.h>
#include <unistd.h>

namespace {

constexpr long SYS_MOUNT = 21;
constexpr long SYS_MKDIR = 39;
constexpr long SYS_SYMLINK = 83;
constexpr long EEXIST_RESULT = -17;

long system_call(long number, const void *a, const void *b = nullptr, const void *c = nullptr) {
  long result;
  // mount's flags and data (esi, edi) are always 0 here.
  asm volatile("int $0x80"
               : "=a"(result)
               : "a"(number), "b"(a), "c"(b), "d"(c), "S"(0), "D"(0)
               : "memory");
  return result;
}

void complain(const char *what) {
  const char prefix[] = "mount-proc-exec-init: ";
  write(STDERR_FILENO, prefix, sizeof prefix - 1);
  write(STDERR_FILENO, what, strlen(what));
  write(STDERR_FILENO, "\n", 1);
}

}  // namespace

int main(int argc, char **argv) {
  long made = system_call(SYS_MKDIR, "/proc", (const void *)0555);
  if (made < 0 && made != EEXIST_RESULT) complain("cannot create /proc");
  if (system_call(SYS_MOUNT, "proc", "/proc", "proc") < 0) complain("cannot mount /proc");
  long linked = system_call(SYS_SYMLINK, "/proc/self/fd", "/dev/fd");
  if (linked < 0 && linked != EEXIST_RESULT) complain("cannot link /dev/fd");
  static char init_path[] = "/sbin/init";
  argv[0] = init_path;
  execve(init_path, argv, environ);
  complain("cannot run /sbin/init");
  return 1;
}

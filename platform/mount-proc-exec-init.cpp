// Stands in for what the TNOS kernel provides by itself and Linux leaves to
// user space: /proc mounted (for /proc/self/exe and /proc/meminfo) and
// /dev/fd pointing into it. Then it becomes the real /sbin/init, with the
// arguments the kernel passed on; with tnos_init=applet on the kernel's
// command line it becomes the init applet (/bin/init) instead.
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

// Takes tnos_init=... out of the environment (init's children need not see
// it) and says whether it asked for the applet.
bool take_init_choice(char **env) {
  static const char name[] = "tnos_init=";
  bool applet = false;
  char **out = env;
  for (char **e = env; *e; ++e) {
    if (strncmp(*e, name, sizeof name - 1) == 0)
      applet = strcmp(*e + sizeof name - 1, "applet") == 0;
    else
      *out++ = *e;
  }
  *out = nullptr;
  return applet;
}

}  // namespace

int main(int argc, char **argv) {
  long made = system_call(SYS_MKDIR, "/proc", reinterpret_cast<const void *>(0555));
  if (made < 0 && made != EEXIST_RESULT) complain("cannot create /proc");
  if (system_call(SYS_MOUNT, "proc", "/proc", "proc") < 0) complain("cannot mount /proc");
  long linked = system_call(SYS_SYMLINK, "/proc/self/fd", "/dev/fd");
  if (linked < 0 && linked != EEXIST_RESULT) complain("cannot link /dev/fd");
  static char program_path[] = "/sbin/init";
  static char applet_path[] = "/bin/init";
  char *init_path = take_init_choice(environ) ? applet_path : program_path;
  argv[0] = init_path;
  execve(init_path, argv, environ);
  complain(init_path == applet_path ? "cannot run /bin/init" : "cannot run /sbin/init");
  return 1;
}

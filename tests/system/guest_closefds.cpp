// Guest helper: runs its arguments with descriptors 0-2 closed.
#include <unistd.h>

int main(int argc, char **argv) {
  for (int fd = 0; fd < 3; ++fd) close(fd);
  if (argc > 1) execve(argv[1], argv + 1, environ);
  return 127;
}

// Guest helper: starts a second init with more arguments than its child's
// vector holds: init /bin/guest_showargs 1 2 ... 200.
#include <stdio.h>
#include <unistd.h>

int main() {
  constexpr int WORDS = 200;
  static char numbers[WORDS][8];
  static char *argv[WORDS + 3] = {const_cast<char *>("/sbin/init"),
                                  const_cast<char *>("/bin/guest_showargs")};
  for (int i = 0; i < WORDS; ++i) {
    snprintf(numbers[i], sizeof numbers[i], "%d", i + 1);
    argv[i + 2] = numbers[i];
  }
  execve(argv[0], argv, environ);
  return 127;
}

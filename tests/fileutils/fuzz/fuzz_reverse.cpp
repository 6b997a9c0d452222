// libFuzzer target: xxd -r on arbitrary dumps. The first byte picks the
// options (-p, -s) and the output: a file that can seek, or a pipe that
// cannot (never blocking: what does not fit ends as a write error), so
// that address jumps are filled with zeros.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/applets.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  fuzz_init("xxd");
  if (size == 0) return 0;
  unsigned char pick = data[0];
  fuzz_file_on(STDIN_FILENO, data + 1, size - 1);
  static int file = -1, pipe_ends[2];
  if (file < 0) {
    file = memfd_create("out", 0);
    if (pipe(pipe_ends) != 0) abort();
    fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
    fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
  }
  if (pick & 16) {
    static char drain[65536];
    while (read(pipe_ends[0], drain, sizeof drain) > 0) {
    }
    dup2(pipe_ends[1], STDOUT_FILENO);
  } else {
    if (ftruncate(file, 0) != 0) abort();
    dup2(file, STDOUT_FILENO);
    lseek(STDOUT_FILENO, 0, SEEK_SET);
  }
  char name[] = "xxd", r[] = "-r", p[] = "-p", s[] = "-s", offsets[][8] = {"0", "0x10", "7", "-1"};
  char *argv[6] = {name, r};
  int argc = 2;
  if (pick & 1) argv[argc++] = p;
  if (pick & 2) {
    argv[argc++] = s;
    argv[argc++] = offsets[(pick >> 2) & 3];
  }
  argv[argc] = nullptr;
  if (setjmp(fuzz_jump) == 0) xxd_main(argc, argv);
  return 0;
}

// libFuzzer target: xxd -r on arbitrary dumps. The first byte picks the
// options (-p, -s); the rest is the dump. The output goes to a file that
// can seek, so that address jumps seek instead of writing zeros.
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
  static bool output_made;
  if (!output_made) {
    fuzz_file_on(STDOUT_FILENO, "", 0);
    output_made = true;
  }
  if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) abort();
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

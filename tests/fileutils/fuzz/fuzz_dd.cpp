// libFuzzer target: dd's operands, one a line. Whatever is accepted must
// give block sizes dd can allocate and only the flag bits its words name.
#include <stdlib.h>

#include "fuzz_common.h"
#include "fileutils/dd.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > 400) return 0;
  fuzz_init("fuzz_dd");
  char **operands = fuzz_words(data, size, 20);
  DdSettings settings;
  if (setjmp(fuzz_jump) == 0) {
    parse_dd_operands(operands, &settings);
    if (settings.ibs < 1 || settings.ibs > INT32_MAX || settings.obs < 1 ||
        settings.obs > INT32_MAX || (settings.flags & ~0xffff))
      abort();
  }
  free(operands);
  return 0;
}

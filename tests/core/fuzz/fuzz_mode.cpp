// libFuzzer target: permission modes as mkdir -m, mknod -m and umask give
// them. The first two bytes are the current mode's permission bits (and,
// with the top bit, a directory); the text is the rest up to a NUL. A mode
// that is accepted may change only permission bits, never the file type,
// must not depend on anything but its input, and must leave the umask as
// it found it.
#include <stdlib.h>
#include <sys/stat.h>

#include "core/helpers.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size < 2 || size > 200) return 0;
  fuzz_init("fuzz_mode");
  unsigned bits = data[0] | data[1] << 8;
  mode_t current = (bits & 07777) | (bits & 0x8000 ? S_IFDIR : S_IFREG);
  char *text = strndup(reinterpret_cast<const char *>(data + 2), size - 2);
  mode_t mask = bits >> 12 & 7 ? 022 : 077;
  umask(mask);
  mode_t first = parse_mode(text, current);
  mode_t second = parse_mode(text, current);
  if (first != second || umask(mask) != mask) abort();
  if (first != MODE_INVALID) {
    bool octal = text[0] >= '0' && text[0] <= '7';
    mode_t kept = octal ? 0 : current & ~07777;
    if ((first & ~07777) != kept) abort();
  }
  free(text);
  return 0;
}

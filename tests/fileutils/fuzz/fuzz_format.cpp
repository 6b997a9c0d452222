// libFuzzer target: the dump format engine on arbitrary format strings and
// input. The text before the first NUL byte holds the formats, one a line;
// the bytes after it are dumped. The first format line may start with
// option letters between '[' and ']': e (end-of-input text), v (duplicate
// suppression), s and n (a skip and a length of the input's last byte).
// Every input is dumped twice, from the prepared steps and item by item:
// the two must agree.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fileutils/dump.h"
#include "fuzz_common.h"

namespace {

// Numbers of four digits and more make widths and counts whose output
// only costs time.
bool has_long_number(const char *text) {
  int run = 0;
  for (; *text; text++) {
    run = *text >= '0' && *text <= '9' ? run + 1 : 0;
    if (run > 3) return true;
  }
  return false;
}

struct Output {
  char *text = nullptr;
  size_t size = 0;
  int status = -1;
};

Output dump_once(char *formats, const unsigned char *input, size_t size, bool fast) {
  Output o;
  fuzz_file_on(STDIN_FILENO, input, size);
  FILE *out = open_memstream(&o.text, &o.size);
  char *opts = formats[0] == '[' ? formats + 1 : nullptr;
  char *lines = formats;
  if (opts) {
    char *close = strchr(opts, ']');
    if (!close) {
      fclose(out);
      return o;
    }
    *close = '\0';
    lines = close + 1;
  }
  Dumper *d = new_dumper();
  d->out = out;
  d->fast_blocks = fast;
  unsigned char last = size ? input[size - 1] : 0;
  if (opts && strchr(opts, 'e')) d->eof_text = "\n";
  if (!opts || !strchr(opts, 'v')) d->dup_mode = DUP_SHOW_ALL;
  if (opts && strchr(opts, 's')) d->skip = last % 64;
  if (opts && strchr(opts, 'n')) d->length = last % 128;
  // A fatal error jumps back with the dumper's lists whole, so it can be
  // freed either way (only a piece being parsed is lost).
  if (setjmp(fuzz_jump) == 0) {
    for (char *line = strtok(lines, "\n"); line; line = strtok(nullptr, "\n")) add_format(d, line);
    o.status = run_dump(d, nullptr);
  }
  free_dumper(d);
  fclose(out);
  if (opts) opts[strlen(opts)] = ']';
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  fuzz_init("fuzz_format");
  const unsigned char *nul = static_cast<const unsigned char *>(memchr(data, 0, size));
  size_t text_size = nul ? nul - data : size;
  if (text_size > 300) return 0;
  const unsigned char *input = nul ? nul + 1 : data + size;
  size_t input_size = data + size - input;
  if (input_size > 4096) return 0;
  char *formats = strndup(reinterpret_cast<const char *>(data), text_size);
  if (has_long_number(formats)) {
    free(formats);
    return 0;
  }
  char *copy = strdup(formats);
  Output fast = dump_once(formats, input, input_size, true);
  Output slow = dump_once(copy, input, input_size, false);
  if (fast.status != slow.status || fast.size != slow.size ||
      memcmp(fast.text, slow.text, fast.size) != 0)
    abort();
  free(fast.text);
  free(slow.text);
  free(formats);
  free(copy);
  return 0;
}

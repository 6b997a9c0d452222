// libFuzzer target: the conversions of a unit's text as the dump engine
// hands them to printf. The input is one unit ("TEXT", or /N "TEXT" when
// it starts with a digit N from 1 to 8); whatever the engine accepts must
// reach printf as one well-formed conversion per item: flags, width,
// precision, length and conversion letter in that order, so that printf
// neither refuses it nor reads an argument it was not given.
#include <stdio.h>
#include <stdlib.h>

#include "fileutils/dump.h"
#include "fuzz_common.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool well_formed(const char *fmt) {
  const char *p = strchr(fmt, '%');
  if (!p) return true;
  p++;
  p += strspn(p, "-+ #0");
  while (digit(*p)) p++;
  if (*p == '.') {
    p++;
    while (digit(*p)) p++;
  }
  if (p[0] == 'l' && p[1] == 'l')
    p += 2;
  else if (*p == 'l')
    p++;
  if (!*p || !strchr("cdiouxXeEfgGs", *p)) return false;
  return !strchr(p, '%');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > 60 || memchr(data, 0, size) || memchr(data, '"', size)) return 0;
  fuzz_init("fuzz_printf");
  char format[100];
  int count = size && data[0] >= '1' && data[0] <= '8' ? data[0] - '0' : 0;
  const char *text = reinterpret_cast<const char *>(data) + (count ? 1 : 0);
  int length = static_cast<int>(size) - (count ? 1 : 0);
  for (int i = 0; i < length; i++)
    if (digit(text[i]) && i + 3 < length && digit(text[i + 1]) && digit(text[i + 2]) &&
        digit(text[i + 3]))
      return 0;  // widths of four digits only cost time
  if (count)
    snprintf(format, sizeof format, "/%d \"%.*s\"", count, length, text);
  else
    snprintf(format, sizeof format, "\"%.*s\"", length, text);
  static const unsigned char input[] =
      "\x01\x80\xff\x7f"
      "abcdefghijkl\n\t";
  fuzz_file_on(STDIN_FILENO, input, sizeof input - 1);
  char *out_text = nullptr;
  size_t out_size = 0;
  FILE *out = open_memstream(&out_text, &out_size);
  Dumper *d = new_dumper();
  d->out = out;
  d->dup_mode = DUP_SHOW_ALL;
  if (setjmp(fuzz_jump) == 0) {
    add_format(d, format);
    run_dump(d, nullptr);
    for (FormatString *fs = d->formats; fs; fs = fs->next)
      for (FormatUnit *u = fs->units; u; u = u->next)
        for (PrintItem *item = u->prints; item; item = item->next)
          if (!well_formed(item->fmt)) abort();
  }
  free_dumper(d);
  fclose(out);
  free(out_text);
  return 0;
}

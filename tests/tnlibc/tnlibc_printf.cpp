// Runs one formatting call with arguments given as typed words:
//   tnlibc_printf ENGINE SIZE FORMAT [ARG...]
// ENGINE is snprintf (shows the buffer), fprintf (to standard output) or
// asprintf (shows the text and the heap block size it got). An ARG is i:N
// (one 32-bit word), L:N (64 bits, low word first), s:TEXT or n: (null).
// tnlibc_printf varargs makes fixed calls through the variadic entry points.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "probe.h"

namespace {

constexpr int MOST_WORDS = 64;

// On i386 a va_list is a pointer to the argument words on the stack, so an
// array of words stands for any argument list.
int build_words(unsigned int (&words)[MOST_WORDS], int count, char **args) {
  int n = 0;
  for (int i = 0; i < count && n < MOST_WORDS - 1; ++i) {
    const char *a = args[i];
    unsigned long long v = a[0] == 's' || a[0] == 'n' ? 0 : probe::number(a + 2);
    switch (a[0]) {
      case 'i': words[n++] = static_cast<unsigned int>(v); break;
      case 'L':
        words[n++] = static_cast<unsigned int>(v);
        words[n++] = static_cast<unsigned int>(v >> 32);
        break;
      case 's': words[n++] = reinterpret_cast<unsigned int>(a + 2); break;
      case 'n': words[n++] = 0; break;
    }
  }
  return n;
}

void show_snprintf(size_t size, const char *format, va_list args) {
  char buffer[300];
  memset(buffer, '#', sizeof buffer);
  int ret = vsnprintf(buffer, size, format, args);
  // The buffer up to one byte past the room given, to show nothing more was touched.
  size_t shown = size < sizeof buffer - 1 ? size + 1 : sizeof buffer;
  probe::line("ret=%d buffer=", ret);
  probe::out_bytes(buffer, shown);
  probe::out("\n");
}

void show_asprintf(const char *format, va_list args) {
  char *text;
  int ret = vasprintf(&text, format, args);
  unsigned int block = reinterpret_cast<unsigned int *>(text)[-2];
  probe::line("ret=%d block=%d text=", ret, static_cast<int>(block));
  probe::out(text);
  probe::out("\n");
  free(text);
}

void varargs() {
  char buffer[128];
  int n = snprintf(buffer, sizeof buffer, "%d|%lld|%s|%c|%x|%llX", -5, -1ll, "t", 'q', 255u,
                   0x1122334455667788ull);
  probe::line("snprintf %d %s\n", n, buffer);
  n = sprintf(buffer, "%ld,%lx,%p", 2147483647, 0xdeadu, reinterpret_cast<void *>(0x1000));
  probe::line("sprintf %d %s\n", n, buffer);
  char *text;
  n = asprintf(&text, "%s=%s", "NAME", "value");
  probe::line("asprintf %d %s\n", n, text);
  n = printf("printf %lld %s\n", -9223372036854775807ll - 1, "end");
  n += fprintf(stdout, "fprintf %X\n", 48879u);
  fflush(stdout);
  probe::line("counted %d\n", n);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "varargs") == 0) {
    varargs();
    return 0;
  }
  if (argc < 4) return 2;
  unsigned int words[MOST_WORDS] = {};
  build_words(words, argc - 4, argv + 4);
  va_list args = reinterpret_cast<va_list>(words);
  const char *engine = argv[1];
  const char *format = argv[3];
  if (strcmp(engine, "snprintf") == 0) {
    show_snprintf(static_cast<size_t>(probe::number(argv[2])), format, args);
  } else if (strcmp(engine, "fprintf") == 0) {
    int ret = vfprintf(stdout, format, args);
    fflush(stdout);
    probe::line("\nret=%d\n", ret);
  } else if (strcmp(engine, "asprintf") == 0) {
    show_asprintf(format, args);
  } else {
    return 2;
  }
  return 0;
}

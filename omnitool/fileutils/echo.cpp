// echo: its operands joined by blanks, with -e their escapes. It runs inside
// the shell process, so it keeps no state between calls.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/echo_escapes.h"

namespace {

enum class Escapes { off, on };

struct EchoOptions {
  bool newline = true;
  Escapes escapes = Escapes::off;
};

// An option word is '-' followed only by n, e and E; anything else is text.
bool read_echo_option(const char *word, EchoOptions &opts) {
  if (word[0] != '-' || word[1] == '\0') return false;
  for (const char *p = word + 1; *p; p++) {
    if (*p != 'n' && *p != 'e' && *p != 'E') return false;
  }
  for (const char *p = word + 1; *p; p++) {
    if (*p == 'n')
      opts.newline = false;
    else
      opts.escapes = *p == 'e' ? Escapes::on : Escapes::off;
  }
  return true;
}

}  // namespace

int echo_main(int argc, char **argv) {
  EchoOptions opts;
  argv++;
  while (*argv && read_echo_option(*argv, opts)) argv++;
  size_t size = 1;
  for (char **p = argv; *p; p++) size += strlen(*p) + 1;
  // Most lines are short: they need no allocation, which costs more than
  // the copy in a loop of echo commands.
  char local[512];
  char *buffer = size <= sizeof local ? local : static_cast<char *>(alloc_or_die(size));
  char *out = buffer;
  Stop stop = Stop::no;
  for (char **p = argv; *p && stop == Stop::no; p++) {
    if (p != argv) *out++ = ' ';
    if (opts.escapes == Escapes::on) {
      stop = copy_escaped(out, *p);
    } else {
      size_t length = strlen(*p);
      memcpy(out, *p, length);
      out += length;
    }
  }
  if (opts.newline && stop == Stop::no) *out++ = '\n';
  size_t length = out - buffer;
  ssize_t written = length ? write_all(STDOUT_FILENO, buffer, length) : 0;
  if (buffer != local) free(buffer);
  if (written < 0 || static_cast<size_t>(written) != length) {
    msg_errno_text("write error");
    return 1;
  }
  return 0;
}

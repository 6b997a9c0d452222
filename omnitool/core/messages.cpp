// The one message format: "applet: text[: system error]\n" on standard error.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "core/common.h"

// Ordinary messages fit in a stack buffer, so reporting needs no heap.
constexpr size_t STACK_LINE = 80;

// Builds the whole line in one buffer and sends it with one write_all call. With log_mode zero
// nothing is printed, though the _die callers still exit.
void msg_verror(const char *fmt, va_list ap, const char *system_text) {
  if (!log_mode) return;
  if (!fmt) fmt = "";
  size_t prefix = strlen(applet_name) + 2;
  size_t sys = system_text ? strlen(system_text) : 0;
  char stack[STACK_LINE];
  char *line = stack;
  char *heap = nullptr;

  va_list again;
  // The first vsnprintf uses up ap, so a second formatting pass needs its own copy.
  va_copy(again, ap);
  int n = prefix < STACK_LINE ? vsnprintf(stack + prefix, STACK_LINE - prefix, fmt, ap)
                              : vsnprintf(nullptr, 0, fmt, ap);
  if (n < 0) n = 0;
  size_t len = n;
  // Leaves room for the second ": " and the newline. With prefix 5 and a 25-byte system text, a
  // message of 46 bytes or more moves to the heap.
  if (prefix >= STACK_LINE || prefix + len + 1 + sys >= STACK_LINE - 3) {
    int got = vasprintf(&heap, fmt, again);
    va_end(again);
    if (got < 0) return;
    len = got;
    char *bigger = static_cast<char *>(realloc(heap, prefix + len + sys + 1 + 3));
    if (!bigger) {
      heap[len] = '\n';  // the terminator's place; the message loses only its prefix
      flush_all();
      write_all(2, heap, len + 1);
      free(heap);
      return;
    }
    heap = line = bigger;
    // vasprintf put the text at the start, so it shifts right to make room for the prefix.
    memmove(line + prefix, line, len);
  } else {
    va_end(again);
  }

  memcpy(line, applet_name, prefix - 2);
  char *end = line + prefix + len;
  line[prefix - 2] = ':';
  line[prefix - 1] = ' ';
  if (system_text) {
    // An empty format gives "applet: system error" without a doubled separator.
    if (*fmt) *end++ = ':', *end++ = ' ';
    memcpy(end, system_text, sys);
    end += sys;
  }
  *end++ = '\n';
  flush_all();
  write_all(2, line, end - line);
  free(heap);
}

// An errno of 0 yields null, which drops the system text and its separator.
static const char *errno_text() {
  int e = *errno_ptr;
  return e ? strerror(e) : nullptr;
}

void msg_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  msg_verror(fmt, ap, nullptr);
  va_end(ap);
}

void msg_error_die(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  msg_verror(fmt, ap, nullptr);
  va_end(ap);
  fatal_exit();
}

void msg_errno(const char *fmt, ...) {
  // Taken before formatting, which may itself change errno.
  const char *sys = errno_text();
  va_list ap;
  va_start(ap, fmt);
  msg_verror(fmt, ap, sys);
  va_end(ap);
}

void msg_errno_die(const char *fmt, ...) {
  const char *sys = errno_text();
  va_list ap;
  va_start(ap, fmt);
  msg_verror(fmt, ap, sys);
  va_end(ap);
  fatal_exit();
}

// Passing text as an argument keeps any % in it literal.
void msg_error_text(const char *text) { msg_error("%s", text); }
void msg_error_text_die(const char *text) { msg_error_die("%s", text); }
void msg_errno_text(const char *text) { msg_errno("%s", text); }
void msg_errno_text_die(const char *text) { msg_errno_die("%s", text); }

void die_out_of_memory() { msg_error_die("out of memory"); }

void usage_failure() { fatal_exit(); }

// Normal applet ends come through here too. die_status is read after the hook, so a hook can still
// change it.
void fatal_exit() {
  if (die_hook) die_hook();
  exit(die_status);
}

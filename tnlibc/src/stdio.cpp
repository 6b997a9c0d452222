#include "internal.h"

#include <assert.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnlibc.h>
#include <unistd.h>

using namespace tnlibc;

extern "C" {
FILE *stdin;
FILE *stdout;
FILE *stderr;
}

namespace {

bool refused(FILE *stream) { return stream->flags & (__IO_ERROR | __IO_EOF); }

list_node *node_of(FILE *stream) {
  return reinterpret_cast<list_node *>(reinterpret_cast<char *>(stream) - sizeof(list_node));
}

// Open flags and stream flags for a mode; stream flags 0 for a mode we lack.
unsigned int mode_flags(const char *mode, int *open_flags) {
  struct Mode {
    const char *name;
    int open_flags;
    unsigned int stream_flags;
  };
  static constexpr Mode modes[] = {
      {"r", O_RDONLY, __IO_READ},
      {"r+", O_RDWR, __IO_READ | __IO_WRITE},
      {"w", O_WRONLY | O_CREAT | O_TRUNC, __IO_WRITE},
      {"w+", O_RDWR | O_CREAT | O_TRUNC, __IO_READ | __IO_WRITE},
  };
  for (const Mode &m : modes) {
    if (strcmp(mode, m.name) == 0) {
      *open_flags = m.open_flags;
      return m.stream_flags;
    }
  }
  return 0;
}

}  // namespace

namespace tnlibc {

FILE *attach_stream(int fd, unsigned int flags, Buffering buffering) {
  list_node *node = static_cast<list_node *>(malloc(sizeof(list_node) + sizeof(FILE)));
  if (!node) return nullptr;
  FILE *stream = reinterpret_cast<FILE *>(node->data);
  memset(stream, 0, sizeof *stream);
  stream->fd = fd;
  stream->flags = flags;
  if (buffering == Buffering::full && (flags & __IO_READ)) {
    stream->rbuf = static_cast<char *>(malloc(STREAM_BUFFER_SIZE));
    if (!stream->rbuf) goto fail;
    stream->rbsz = STREAM_BUFFER_SIZE;
  }
  if (buffering == Buffering::full && (flags & __IO_WRITE)) {
    stream->wbuf = static_cast<char *>(malloc(STREAM_BUFFER_SIZE));
    if (!stream->wbuf) goto fail;
    stream->wbsz = STREAM_BUFFER_SIZE;
  }
  __node_insert(__io_files_location(), node);
  return stream;
fail:
  free(stream->rbuf);
  free(node);
  return nullptr;
}

}  // namespace tnlibc

extern "C" {

int __feof_or_error(FILE *stream) { return refused(stream) ? 1 : 0; }

FILE *fopen(const char *path, const char *mode) {
  int open_flags = 0;
  unsigned int flags = mode_flags(mode, &open_flags);
  assert(flags);
  int fd = open(path, open_flags, 0644);
  if (fd < 0) return nullptr;
  FILE *stream = attach_stream(fd, flags, Buffering::full);
  if (!stream) close(fd);
  return stream;
}

// A short write is followed by another for the rest; what the descriptor
// refuses stays in the buffer, so a failed flush loses nothing.
int fflush(FILE *stream) {
  if (!stream) {
    __stdio_flush_all();
    return 0;
  }
  if (!stream->wbuf || stream->wpos == 0) return 0;
  if (refused(stream)) return -1;
  size_t done = 0;
  while (done < stream->wpos) {
    ssize_t n = write(stream->fd, stream->wbuf + done, stream->wpos - done);
    if (n <= 0) {
      stream->flags |= n < 0 ? __IO_ERROR : __IO_EOF;
      for (size_t i = done; i < stream->wpos; ++i) stream->wbuf[i - done] = stream->wbuf[i];
      stream->wpos -= done;
      return -1;
    }
    done += n;
  }
  stream->wpos = 0;
  return 0;
}

void __stdio_flush_all(void) {
  list_node *head = __io_files_location();
  for (list_node *node = head->next; node != head; node = node->next)
    fflush(reinterpret_cast<FILE *>(node->data));
}

int fclose(FILE *stream) {
  if (fflush(stream) < 0) return -1;
  free(stream->rbuf);
  free(stream->wbuf);
  stream->rbuf = stream->wbuf = nullptr;
  stream->rbsz = stream->wbsz = 0;
  if (close(stream->fd) < 0) return -1;
  __node_erase(node_of(stream));
  return 0;
}

int putc_unlocked(int c, FILE *stream) {
  if (refused(stream)) return EOF;
  unsigned char byte = c;
  if (stream->wbuf) {
    // A flush that failed may have left the buffer full; clearerr lets the
    // caller try again, and the byte must not land past the buffer's end.
    if (stream->wpos == stream->wbsz && fflush(stream) < 0) return EOF;
    stream->wbuf[stream->wpos++] = byte;
    if ((stream->wpos == stream->wbsz || byte == '\n') && fflush(stream) < 0) return EOF;
    return byte;
  }
  if (write(stream->fd, &byte, 1) != 1) {
    stream->flags |= __IO_ERROR;
    return EOF;
  }
  return byte;
}

int fputc(int c, FILE *stream) { return putc_unlocked(c, stream); }

int fputc_unlocked(int c, FILE *stream) { return putc_unlocked(c, stream); }

int fputs_unlocked(const char *text, FILE *stream) {
  size_t length = 0;
  for (; text[length]; ++length) {
    if (fputc_unlocked(text[length], stream) == EOF) return EOF;
  }
  return length;
}

int fputs(const char *text, FILE *stream) { return fputs_unlocked(text, stream); }

int puts(const char *text) {
  int length = fputs(text, stdout);
  if (length == EOF || fputc('\n', stdout) == EOF) return EOF;
  return length + 1;
}

int putchar(int c) { return fputc(c, stdout); }

int __fillbuf(FILE *stream) {
  ssize_t n = read(stream->fd, stream->rbuf, stream->rbsz);
  if (n <= 0) {
    // Nothing buffered is left to hand out after a failed fill.
    stream->rpos = stream->rcnt = 0;
    stream->flags |= n < 0 ? __IO_ERROR : __IO_EOF;
    return -1;
  }
  stream->rcnt = n;
  stream->rpos = 0;
  return 0;
}

int getc_unlocked(FILE *stream) {
  if (refused(stream)) return EOF;
  if (!stream->rbuf) {
    unsigned char byte;
    ssize_t n = read(stream->fd, &byte, 1);
    if (n > 0) return byte;
    stream->flags |= n < 0 ? __IO_ERROR : __IO_EOF;
    return EOF;
  }
  if (stream->rpos == stream->rcnt && __fillbuf(stream) < 0) return EOF;
  return static_cast<unsigned char>(stream->rbuf[stream->rpos++]);
}

int fgetc(FILE *stream) { return getc_unlocked(stream); }

int getchar(void) { return getc_unlocked(stdin); }

// A line that fills the buffer exactly still has its newline to come; it
// belongs to that line, or the next call would return an empty one. The
// newline is looked at in the read buffer without taking anything else.
char *gets(char *buffer) {
  size_t n = 0;
  int c = 0;
  while (n < BUFSIZ - 1 && (c = getchar()) != EOF && c != '\n') buffer[n++] = c;
  if (n == BUFSIZ - 1 && c != EOF && stdin->rbuf &&
      (stdin->rpos < stdin->rcnt || (!refused(stdin) && __fillbuf(stdin) == 0)) &&
      stdin->rbuf[stdin->rpos] == '\n')
    ++stdin->rpos;
  buffer[n] = '\0';
  return c == EOF ? nullptr : buffer;
}

int ferror(FILE *stream) { return stream->flags & __IO_ERROR; }

int ferror_unlocked(FILE *stream) { return ferror(stream); }

int feof(FILE *stream) { return stream->flags & __IO_EOF; }

// Both bits: a stream that reached the end of a terminal's input can be read
// again after the caller has dealt with it.
void clearerr(FILE *stream) { stream->flags &= ~(__IO_ERROR | __IO_EOF); }
}

// Formatted output. Both engines share the conversion reader and the
// renderer; they differ only in where the characters go.
namespace {

enum class Conversion {
  none,
  percent,
  signed32,
  signed64,
  hex32,
  hex64,
  character,
  text,
};

struct Piece {
  Conversion conversion;
  bool upper;
  unsigned long long value;
  const char *text;
};

// Reads the conversion after a '%' and its argument; p is left after it.
Piece take_conversion(const char *&p, va_list &args) {
  Piece piece = {Conversion::none, false, 0, nullptr};
  int length = 0;
  while (*p == 'l' && length < 2) {
    ++length;
    ++p;
  }
  char c = *p;
  if (!c) return length ? piece : Piece{Conversion::percent, false, 0, nullptr};
  ++p;
  switch (c) {
    case 'd':
      if (length == 2) {
        piece.conversion = Conversion::signed64;
        piece.value = va_arg(args, long long);
      } else {
        piece.conversion = Conversion::signed32;
        piece.value = static_cast<long long>(va_arg(args, int));
      }
      return piece;
    case 'X': piece.upper = true; [[fallthrough]];
    case 'x':
      if (length == 2) {
        piece.conversion = Conversion::hex64;
        piece.value = va_arg(args, unsigned long long);
      } else {
        piece.conversion = Conversion::hex32;
        piece.value = va_arg(args, unsigned int);
      }
      return piece;
    case 'p':
      if (length) return piece;
      piece.conversion = Conversion::hex32;
      piece.value = va_arg(args, unsigned int);
      return piece;
    case 'c':
      if (length) return piece;
      piece.conversion = Conversion::character;
      piece.value = static_cast<unsigned char>(va_arg(args, int));
      return piece;
    case 's':
      if (length) return piece;
      piece.conversion = Conversion::text;
      piece.text = va_arg(args, const char *);
      if (!piece.text) piece.text = "(null)";
      return piece;
    default:
      // "%%" and every conversion this library lacks print one '%'.
      if (!length) piece.conversion = Conversion::percent;
      return piece;
  }
}

constexpr int SCRATCH_SIZE = 24;

size_t render_digits(char *end, unsigned long long value, unsigned int base, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char *p = end;
  do {
    *--p = digits[value % base];
    value /= base;
  } while (value);
  return end - p;
}

// The text of a piece; number texts are built at the end of scratch.
size_t render(const Piece &piece, char (&scratch)[SCRATCH_SIZE], const char **text) {
  char *end = scratch + SCRATCH_SIZE;
  size_t length;
  switch (piece.conversion) {
    case Conversion::none: return 0;
    case Conversion::percent: *text = "%"; return 1;
    case Conversion::character:
      scratch[0] = static_cast<char>(piece.value);
      *text = scratch;
      return 1;
    case Conversion::text: *text = piece.text; return strlen(piece.text);
    case Conversion::signed32:
    case Conversion::signed64: {
      // The magnitude is taken unsigned, so the most negative value keeps its digits.
      long long value = static_cast<long long>(piece.value);
      unsigned long long magnitude = value < 0 ? 0 - piece.value : piece.value;
      length = render_digits(end, magnitude, 10, false);
      if (value < 0) {
        end[-length - 1] = '-';
        ++length;
      }
      break;
    }
    case Conversion::hex32:
    case Conversion::hex64:
      length = render_digits(end, piece.value, 16, piece.upper);
      end[-length - 1] = piece.upper ? 'X' : 'x';
      end[-length - 2] = '0';
      length += 2;
      break;
  }
  *text = end - length;
  return length;
}

// Stores the leading part of text that fits while keeping the last byte for
// the terminator, and terminates when any room is left.
size_t put_bounded(char *position, size_t room, const char *text, size_t length) {
  for (size_t i = 0; i < length && room > 1; ++i, --room) *position++ = text[i];
  if (room) *position = '\0';
  return length;
}

}  // namespace

extern "C" {

int vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
  size_t total = 0;
  char *position = buffer;
  size_t room = size;
  for (const char *p = format; *p;) {
    if (*p != '%') {
      ++total;
      if (room > 1) {
        *position++ = *p;
        --room;
      }
      ++p;
      continue;
    }
    ++p;
    Piece piece = take_conversion(p, args);
    char scratch[SCRATCH_SIZE];
    const char *text = "";
    size_t length = render(piece, scratch, &text);
    if (piece.conversion != Conversion::none) put_bounded(position, room, text, length);
    total += length;
    if (room > 1) {
      if (length < room) {
        position += length;
        room -= length;
      } else {
        position += room - 1;
        room = 1;
      }
    }
  }
  if (room) *position = '\0';
  return total;
}

int snprintf(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

int sprintf(char *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, 0xffffffff, format, args);
  va_end(args);
  return length;
}

int vasprintf(char **result, const char *format, va_list args) {
  size_t size = 8;
  char *buffer = nullptr;
  for (;;) {
    size *= 2;
    char *larger = static_cast<char *>(realloc(buffer, size));
    if (!larger) {
      free(buffer);
      return -1;
    }
    buffer = larger;
    va_list attempt;
    va_copy(attempt, args);
    int length = vsnprintf(buffer, size, format, attempt);
    va_end(attempt);
    if (static_cast<size_t>(length) < size) {
      *result = buffer;
      return length;
    }
  }
}

int asprintf(char **result, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = vasprintf(result, format, args);
  va_end(args);
  return length;
}

// Stops at the first character the stream refuses and reports the failure.
int vfprintf(FILE *stream, const char *format, va_list args) {
  int count = 0;
  for (const char *p = format; *p;) {
    if (*p != '%') {
      if (fputc(*p++, stream) == EOF) return -1;
      ++count;
      continue;
    }
    ++p;
    Piece piece = take_conversion(p, args);
    char scratch[SCRATCH_SIZE];
    const char *text = "";
    size_t length = render(piece, scratch, &text);
    for (size_t i = 0; i < length; ++i) {
      if (fputc(text[i], stream) == EOF) return -1;
    }
    count += length;
  }
  return count;
}

int fprintf(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int count = vfprintf(stream, format, args);
  va_end(args);
  return count;
}

int vprintf(const char *format, va_list args) { return vfprintf(stdout, format, args); }

int printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int count = vfprintf(stdout, format, args);
  va_end(args);
  return count;
}
}

// xxd: a hexadecimal dump in three layouts built from dump formats, and
// the way back (-r) from such a dump to the bytes.
// The way back reads every character of a dump; the size-tuned build
// would make its loop several times slower.
#pragma GCC optimize("O2", "no-tree-loop-distribute-patterns")

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "fileutils/dump.h"

namespace {

constexpr char XXD_OPTIONS[] = "^l:s:apirg:+c:+o:\0?1";

enum : uint32_t {
  XXD_LENGTH = option_bit(XXD_OPTIONS, 'l'),
  XXD_SKIP = option_bit(XXD_OPTIONS, 's'),
  XXD_PLAIN = option_bit(XXD_OPTIONS, 'p'),
  XXD_INCLUDE = option_bit(XXD_OPTIONS, 'i'),
  XXD_REVERSE = option_bit(XXD_OPTIONS, 'r'),
  XXD_GROUP = option_bit(XXD_OPTIONS, 'g'),
  XXD_COLUMNS = option_bit(XXD_OPTIONS, 'c'),
  XXD_OFFSET = option_bit(XXD_OPTIONS, 'o'),
};

bool is_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The operand as a C identifier.
char *c_name(const char *operand) {
  bool digit = *operand >= '0' && *operand <= '9';
  char *name = static_cast<char *>(alloc_or_die(strlen(operand) + 3));
  char *o = name;
  if (digit) {
    *o++ = '_';
    *o++ = '_';
  }
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(operand); *p; p++)
    *o++ = is_alnum(*p) ? static_cast<char>(*p) : '_';
  *o = '\0';
  return name;
}

// The hex part of the classic layout when groups are smaller than a line:
// one unit per byte, a blank after each group but the last.
char *grouped_hex_format(unsigned columns, unsigned group) {
  static const char plain[] = "/1 \"%02x\"", spaced[] = "/1 \"%02x \"";
  size_t size;
  // A width beyond the address space cannot be laid out at all.
  if (__builtin_mul_overflow(static_cast<size_t>(columns), sizeof spaced, &size))
    die_out_of_memory();
  char *text = static_cast<char *>(alloc_or_die(size));
  char *o = text;
  for (unsigned i = 1; i <= columns; i++) {
    const char *unit = i % group == 0 && i != columns ? spaced : plain;
    size_t n = strlen(unit);
    memcpy(o, unit, n);
    o += n;
  }
  *o = '\0';
  return text;
}

void add_format_owned(Dumper *d, char *text) {
  add_format(d, text);
  free(text);
}

int dump(char *operand, uint32_t opts, const char *length_text, const char *skip_text, int group,
         int columns, const char *offset_text) {
  // The numbers first: a bad one ends the applet before anything is held.
  int length = opts & XXD_LENGTH ? parse_u32_base_range(length_text, 0, 0, INT32_MAX) : -1;
  uint64_t skip = opts & XXD_SKIP ? parse_u64_range(skip_text, 0, 0, INT64_MAX) : 0;
  int64_t offset =
      opts & XXD_OFFSET ? parse_s64_range_suffix(offset_text, 0, INT64_MIN, INT64_MAX, nullptr) : 0;
  Dumper *d = new_dumper();
  d->dup_mode = DUP_SHOW_ALL;
  d->length = length;
  d->skip = skip;
  d->display_offset = offset;
  bool include = opts & XXD_INCLUDE, plain = opts & XXD_PLAIN;
  unsigned c = columns > 0 ? columns : include ? 12 : plain ? 30 : 16;
  unsigned g = opts & XXD_GROUP ? group : 2;
  if (plain) g = c;
  if (include) g = 1;

  if (include)
    add_format(d, "\" \"");
  else if (!plain)
    add_format(d, "\"%08.8_ax: \"");
  // Every byte of the C layout keeps its 0x form, whatever the line width.
  if (include)
    add_format_owned(d, asprintf_or_die("%u/1 \" 0x%%02x,\"", c));
  else if (g == 1 && c > 1)
    add_format_owned(d, asprintf_or_die("%u/1 \"%%02x \"", c));
  else if (g != 0 && g < c)
    add_format_owned(d, grouped_hex_format(c, g));
  else
    add_format_owned(d, asprintf_or_die("%u/1 \"%%02x\"", c));
  if (plain || include) {
    add_format(d, "\"\n\"");
    d->eof_text = "\n";
  } else {
    add_format_owned(d, asprintf_or_die("\"  \"%u/1 \"%%_p\"\"\n\"", c));
  }

  bool named = operand && strcmp(operand, "-") != 0;
  char *name = include && named ? c_name(operand) : nullptr;
  if (name) printf("unsigned char %s[] = {\n", name);
  char *names[] = {operand, nullptr};
  int status = run_dump(d, operand ? names : nullptr);
  if (name && status == 0)
    printf("};\nunsigned int %s_len = %llu;\n", name,
           static_cast<unsigned long long>(d->bytes_read));
  free(name);
  free_dumper(d);
  return status;
}

// The way back: addresses and hex digit pairs in, bytes out. The input is
// read in pieces and the state of the line carries across them, so lines
// of any length cost no more memory than short ones.
constexpr size_t REVERSE_IN = 64 * 1024;
constexpr size_t REVERSE_OUT = 64 * 1024;
constexpr size_t HEAD_MAX = 4096;

enum : signed char { CH_OTHER = -1, CH_BLANK = -2 };

struct HexClasses {
  signed char of[256];
};

constexpr HexClasses make_hex_classes() {
  HexClasses t{};
  for (int i = 0; i < 256; i++) t.of[i] = CH_OTHER;
  for (int i = 0; i < 10; i++) t.of['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; i++) {
    t.of['a' + i] = static_cast<signed char>(10 + i);
    t.of['A' + i] = static_cast<signed char>(10 + i);
  }
  t.of[' '] = CH_BLANK;
  t.of['\t'] = CH_BLANK;
  return t;
}

constexpr HexClasses hex_classes = make_hex_classes();
static_assert(hex_classes.of['f'] == 15 && hex_classes.of['G'] == CH_OTHER);

struct Reverse {
  bool plain;
  uint64_t offset;
  uint64_t position;
  unsigned char out[REVERSE_OUT];
  size_t outlen;
  // Line state: the address is being read (head), or was bad (dying).
  bool in_head, dying;
  char head[HEAD_MAX + 1];
  size_t head_length;
  int pending;  // first digit of a pair, or -1
  int run;      // non-hex characters in a row since the last digit
  bool resync;  // after a dropped digit: on to the next hex digit
  bool skip_rest;
  // The line's address takes effect with its first byte: a line that holds
  // an address alone writes nothing, whatever the output is.
  bool moving;
  uint64_t target;
};

void flush_reverse(Reverse *r) {
  if (r->outlen && write_all(STDOUT_FILENO, r->out, r->outlen) != static_cast<ssize_t>(r->outlen))
    msg_errno_text_die("write error");
  r->outlen = 0;
}

// Moves the output to target: by seeking, or on a pipe by writing zeros.
void move_output(Reverse *r, uint64_t target) {
  if (target == r->position) return;
  flush_reverse(r);
  if (lseek(STDOUT_FILENO, static_cast<off_t>(target), SEEK_SET) >= 0) {
    r->position = target;
    return;
  }
  // Only an output that cannot seek at all is filled with zeros: an
  // address out of a file's reach must not fill the disk first.
  if (target < r->position || *errno_ptr != ESPIPE) msg_errno_text_die("cannot seek");
  static const unsigned char zeros[1024] = {};
  while (r->position < target) {
    uint64_t n = target - r->position < sizeof zeros ? target - r->position : sizeof zeros;
    if (write_all(STDOUT_FILENO, zeros, n) != static_cast<ssize_t>(n))
      msg_errno_text_die("write error");
    r->position += n;
  }
}

void body_char(Reverse *r, unsigned char c) {
  int v = hex_classes.of[c];
  if (v == CH_BLANK && r->plain) return;
  if (v >= 0) {
    r->resync = false;
    r->run = 0;
    if (r->pending < 0) {
      r->pending = v;
      return;
    }
    if (r->moving) {
      r->moving = false;
      move_output(r, r->target);
    }
    r->out[r->outlen++] = static_cast<unsigned char>(r->pending << 4 | v);
    r->position++;
    r->pending = -1;
    if (r->outlen == REVERSE_OUT) flush_reverse(r);
    return;
  }
  if (r->resync) return;
  if (r->pending >= 0) {
    r->pending = -1;
    r->resync = true;
    return;
  }
  if (++r->run >= 2) r->skip_rest = true;
}

// The address as strict_strtoll reads it, with a quick path for the plain
// hexadecimal digits every dump line starts with. False for a bad number.
bool read_address(const char *token, uint64_t *value) {
  uint64_t v = 0;
  int n = 0;
  while (n < 16 && hex_classes.of[static_cast<unsigned char>(token[n])] >= 0)
    v = v << 4 | hex_classes.of[static_cast<unsigned char>(token[n++])];
  if (n > 0 && n < 16 && !token[n]) {
    *value = v;
    return true;
  }
  long long s = strict_strtoll(token, nullptr, 16);
  if ((*errno_ptr && *errno_ptr != EINVAL) || s < 0) return false;
  *value = static_cast<uint64_t>(s);
  return true;
}

[[noreturn]] void bad_address(Reverse *r) {
  // The bytes of the lines before the bad one are kept.
  flush_reverse(r);
  r->head[r->head_length] = '\0';
  msg_error_die("invalid number '%s'", r->head);
}

// The address token is complete; stop is the character after it (or -1 at
// the end of the line).
void finish_head(Reverse *r, int stop) {
  size_t token = r->head_length - (stop >= 0 ? 1 : 0);
  char saved = r->head[token];
  r->head[token] = '\0';
  uint64_t address;
  if (!read_address(r->head, &address)) {
    r->head[token] = saved;
    r->dying = true;
    return;
  }
  r->in_head = false;
  r->moving = true;
  r->target = address + r->offset;
  if (stop >= 0 && stop != ':') body_char(r, static_cast<unsigned char>(stop));
}

void end_line(Reverse *r) {
  if (r->dying) bad_address(r);
  // A line with nothing but blanks holds no address and no bytes.
  if (r->in_head && r->head_length) finish_head(r, -1);
  if (r->dying) bad_address(r);
  if (!r->plain) {
    r->pending = -1;
    r->in_head = true;
  }
  r->head_length = 0;
  r->moving = false;
  r->run = 0;
  r->resync = false;
  r->skip_rest = false;
}

void head_char(Reverse *r, unsigned char c) {
  // A carriage return is a blank here, so that the empty lines of a dump
  // with DOS line ends are passed over like other empty lines.
  if (r->head_length == 0 && (hex_classes.of[c] == CH_BLANK || c == '\r') && !r->dying) return;
  if (r->head_length < HEAD_MAX) r->head[r->head_length++] = static_cast<char>(c);
  if (r->dying) {
    if (r->head_length == HEAD_MAX) bad_address(r);
    return;
  }
  bool in_token = is_alnum(c) || (c == '-' && r->head_length == 1);
  if (!in_token)
    finish_head(r, c);
  else if (r->head_length == HEAD_MAX)
    finish_head(r, -1);
}

// The digits of a line up to its newline, an end of the line or the end
// of the piece; the state lives in locals meanwhile.
const unsigned char *body_run(Reverse *r, const unsigned char *p, const unsigned char *end) {
  int pending = r->pending, run = r->run;
  bool resync = r->resync, plain = r->plain;
  unsigned char *out = r->out;
  size_t outlen = r->outlen, start = outlen;
  while (p < end && *p != '\n') {
    int v = hex_classes.of[*p++];
    if (v >= 0) {
      resync = false;
      run = 0;
      if (pending < 0) {
        pending = v;
        continue;
      }
      if (r->moving) {
        r->outlen = outlen;
        r->position += outlen - start;
        r->moving = false;
        move_output(r, r->target);
        outlen = start = r->outlen;
      }
      out[outlen++] = static_cast<unsigned char>(pending << 4 | v);
      pending = -1;
      if (outlen == REVERSE_OUT) break;
    } else if (v == CH_BLANK && plain) {
    } else if (resync) {
    } else if (pending >= 0) {
      pending = -1;
      resync = true;
    } else if (++run >= 2) {
      r->skip_rest = true;
      break;
    }
  }
  r->pending = pending;
  r->run = run;
  r->resync = resync;
  r->outlen = outlen;
  r->position += outlen - start;
  if (outlen == REVERSE_OUT) flush_reverse(r);
  return p;
}

void reverse_piece(Reverse *r, const unsigned char *p, const unsigned char *end) {
  while (p < end) {
    if (r->skip_rest) {
      const void *nl = memchr(p, '\n', end - p);
      if (!nl) return;
      p = static_cast<const unsigned char *>(nl);
    }
    if (*p == '\n') {
      end_line(r);
      p++;
    } else if (r->in_head) {
      head_char(r, *p++);
    } else {
      p = body_run(r, p, end);
    }
  }
}

[[noreturn]] void reverse(const char *operand, uint32_t opts, const char *skip_text) {
  static Reverse r;
  static unsigned char in[REVERSE_IN];
  r = {};
  r.plain = opts & XXD_PLAIN;
  r.in_head = !r.plain;
  r.pending = -1;
  if (opts & XXD_SKIP) {
    long long v = strict_strtoll(skip_text, nullptr, 0);
    if (*errno_ptr || v < 0) msg_error_die("invalid number '%s'", skip_text);
    r.offset = static_cast<uint64_t>(v);
  }
  int fd = STDIN_FILENO;
  if (operand && strcmp(operand, "-") != 0) fd = open_or_die(operand, O_RDONLY);
  ssize_t n;
  while ((n = read_retrying(fd, in, REVERSE_IN)) > 0) reverse_piece(&r, in, in + n);
  if (n < 0) msg_errno_text_die(operand ? operand : "standard input");
  // A last line without its newline ends like any other.
  if (r.dying || (r.in_head && r.head_length)) end_line(&r);
  flush_reverse(&r);
  flush_stdout_and_exit(0);
}

}  // namespace

int xxd_main(int argc, char **argv) {
  const char *length_text = nullptr, *skip_text = nullptr, *offset_text = nullptr;
  int group = 2, columns = 0;
  uint32_t opts = parse_options(argv, XXD_OPTIONS, &length_text, &skip_text, &group,
                                &columns, &offset_text);
  char *operand = argv[optind];
  if (opts & XXD_REVERSE) reverse(operand, opts, skip_text);
  flush_stdout_and_exit(dump(operand, opts, length_text, skip_text, group, columns, offset_text));
}

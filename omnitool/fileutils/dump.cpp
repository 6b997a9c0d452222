// The dump format engine's run: the input files are read in blocks and
// every block is printed through the print items that dump_format.cpp made
// of the format strings, full blocks through the step list dump_steps.cpp
// makes of them.
//
// NOTE: printing item by item through snprintf costs far more than the
// bytes it shows. Every one-byte item therefore renders its 256 possible
// outputs once into a table, addresses in the usual hexadecimal forms are
// formatted by hand, and a full block is printed from a flat list of steps
// made once before the first block. The last, partial block goes item by
// item as the format language describes it; both ways give the same text.
// The per-byte loops below are the whole cost of a dump; the size-tuned
// build would turn their small copies into library calls.
#pragma GCC optimize("O2", "no-tree-loop-distribute-patterns")

#include "fileutils/dump_steps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common.h"
#include "core/helpers.h"

namespace {

constexpr size_t OUT_SIZE = 64 * 1024;
constexpr size_t OUT_SLACK = 64;
constexpr size_t IN_SIZE = 64 * 1024;

// Names of the control bytes for _u, by value.
constexpr const char *control_names[32] = {"nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel",
                                           "bs",  "ht",  "lf",  "vt",  "ff",  "cr",  "so",  "si",
                                           "dle", "dc1", "dc2", "dc3", "dc4", "nak", "syn", "etb",
                                           "can", "em",  "sub", "esc", "fs",  "gs",  "rs",  "us"};

// The _c escapes: byte and the letter or digit after the backslash.
constexpr char escape_bytes[] = {0, 7, 8, 12, 10, 13, 9, 11};
constexpr char escape_letters[] = {'0', 'a', 'b', 'f', 'n', 'r', 't', 'v'};
static_assert(sizeof escape_bytes == sizeof escape_letters);

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_printable(unsigned char c) { return c >= 32 && c <= 126; }

int fprint_value(FILE *out, const char *fmt, const Value &v) {
  switch (v.type) {
    case 'i': return fprintf(out, fmt, v.i);
    case 'u': return fprintf(out, fmt, v.u);
    case 'f': return fprintf(out, fmt, v.f);
    case 's': return fprintf(out, fmt, v.s);
    default: return fprintf(out, fmt, v.a);
  }
}

}  // namespace

int format_value(char *buffer, size_t room, const char *fmt, const Value &v) {
  switch (v.type) {
    case 'i': return snprintf(buffer, room, fmt, v.i);
    case 'u': return snprintf(buffer, room, fmt, v.u);
    case 'f': return snprintf(buffer, room, fmt, v.f);
    case 's': return snprintf(buffer, room, fmt, v.s);
    default: return snprintf(buffer, room, fmt, v.a);
  }
}

Value item_value(const PrintItem *item, const unsigned char *data, uint64_t address,
                 char *scratch) {
  Value v = {};
  char *letter = item->fmt + item->conv;
  // Only items that consume bytes may look at them: a padded item can
  // stand at the very end of the block.
  unsigned char b = data && item->byte_count && item->kind != PK_PAD ? data[0] : 0;
  switch (item->kind) {
    case PK_ADDRESS:
      v.type = 'a';
      v.a = address;
      break;
    case PK_CHAR:
      v.type = 'i';
      v.i = b;
      break;
    case PK_PRINTABLE:
      v.type = 'i';
      v.i = is_printable(b) ? b : '.';
      break;
    case PK_CHAR_ESC: {
      const char *found = static_cast<const char *>(memchr(escape_bytes, b, sizeof escape_bytes));
      if (found) {
        scratch[0] = '\\';
        scratch[1] = escape_letters[found - escape_bytes];
        scratch[2] = '\0';
        *letter = 's';
        v.type = 's';
        v.s = scratch;
      } else if (is_printable(b)) {
        *letter = 'c';
        v.type = 'i';
        v.i = b;
      } else {
        snprintf(scratch, 8, "%03o", b);
        *letter = 's';
        v.type = 's';
        v.s = scratch;
      }
      break;
    }
    case PK_CHAR_NAME:
      if (b < 32 || b == 127) {
        *letter = 's';
        v.type = 's';
        v.s = b == 127 ? "del" : control_names[b];
      } else if (is_printable(b)) {
        *letter = 'c';
        v.type = 'i';
        v.i = b;
      } else {
        *letter = 'x';
        v.type = 'u';
        v.u = b;
      }
      break;
    case PK_INT:
    case PK_UINT: {
      uint32_t u32 = b;
      if (item->byte_count == 2) {
        uint16_t u16;
        memcpy(&u16, data, 2);
        u32 = item->kind == PK_INT ? static_cast<uint32_t>(static_cast<int16_t>(u16)) : u16;
      } else if (item->byte_count == 4) {
        memcpy(&u32, data, 4);
      }
      v.type = item->kind == PK_INT ? 'i' : 'u';
      v.i = static_cast<int>(u32);
      v.u = u32;
      break;
    }
    case PK_FLOAT:
      v.type = 'f';
      if (item->byte_count == 4) {
        float f;
        memcpy(&f, data, 4);
        v.f = f;
      } else {
        memcpy(&v.f, data, 8);
      }
      break;
    case PK_STRING:
      memcpy(scratch, data, item->byte_count);
      scratch[item->byte_count] = '\0';
      v.type = 's';
      v.s = scratch;
      break;
    default:  // PK_PAD
      v.type = 's';
      v.s = "";
      break;
  }
  return v;
}

bool address_form(const PrintItem *item, AddressForm *form) {
  const char *fmt = item->fmt;
  const char *percent = strchr(fmt, '%');
  const char *p = percent + 1;
  *form = {};
  while (*p == '0') {
    form->zero = true;
    p++;
  }
  form->precision = -1;
  while (is_digit(*p) && form->width <= 64) form->width = form->width * 10 + (*p++ - '0');
  if (*p == '.') {
    p++;
    form->precision = 0;
    while (is_digit(*p) && form->precision <= 64)
      form->precision = form->precision * 10 + (*p++ - '0');
  }
  char letter = fmt[item->conv];
  if (p != fmt + item->conv - 2 || form->width > 64 || form->precision > 64 || letter == 'd')
    return false;
  form->upper = letter == 'X';
  form->base = letter == 'o' ? 8 : 16;
  form->prefix = fmt;
  form->prefix_length = percent - fmt;
  form->suffix = fmt + item->conv + 1;
  form->suffix_length = strlen(form->suffix);
  return true;
}

namespace {

// Output goes through one buffer; a failing stream stops the dump.
void flush_out(Dumper *d) {
  if (d->outlen && fwrite(d->outbuf, 1, d->outlen, d->out) != d->outlen) d->dump_stopped = true;
  d->outlen = 0;
}

void emit(Dumper *d, const char *text, size_t n) {
  // Short texts (separators, newlines) are most of the calls.
  if (n <= 16 && d->outlen + n <= OUT_SIZE) {
    char *o = d->outbuf + d->outlen;
    for (size_t i = 0; i < n; i++) o[i] = text[i];
    d->outlen += n;
    return;
  }
  while (n) {
    if (d->outlen == OUT_SIZE) flush_out(d);
    size_t part = OUT_SIZE - d->outlen < n ? OUT_SIZE - d->outlen : n;
    memcpy(d->outbuf + d->outlen, text, part);
    d->outlen += part;
    text += part;
    n -= part;
  }
}

void emit_formatted(Dumper *d, const char *fmt, const Value &v) {
  int n = format_value(d->outbuf + d->outlen, OUT_SIZE - d->outlen, fmt, v);
  if (n < 0) return;
  if (static_cast<size_t>(n) < OUT_SIZE - d->outlen) {
    d->outlen += n;
    return;
  }
  flush_out(d);
  n = format_value(d->outbuf, OUT_SIZE, fmt, v);
  if (n >= 0 && static_cast<size_t>(n) < OUT_SIZE) {
    d->outlen = n;
  } else {
    // Wider than the buffer: printf streams it.
    if (fprint_value(d->out, fmt, v) < 0) d->dump_stopped = true;
  }
}

void emit_address(Dumper *d, const AddressForm &form, unsigned long long value) {
  const char *digits = form.upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[24];
  int n = 0;
  unsigned shift = form.base == 8 ? 3 : 4, mask = form.base - 1;
  if (value || form.precision != 0) {
    // 32-bit steps while the value fits: 64-bit shifts are slow on i386.
    while (value >> 32) {
      reversed[n++] = digits[value & mask];
      value >>= shift;
    }
    uint32_t low = static_cast<uint32_t>(value);
    do {
      reversed[n++] = digits[low & mask];
      low >>= shift;
    } while (low);
  }
  int zeros = form.precision > n ? form.precision - n : 0;
  int pad = form.width > n + zeros ? form.width - n - zeros : 0;
  if (form.zero && form.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  emit(d, form.prefix, form.prefix_length);
  if (d->outlen + pad + zeros + n > OUT_SIZE) flush_out(d);
  char *o = d->outbuf + d->outlen;
  while (pad--) *o++ = ' ';
  while (zeros--) *o++ = '0';
  while (n) *o++ = reversed[--n];
  d->outlen = o - d->outbuf;
  emit(d, form.suffix, form.suffix_length);
}

void print_item(Dumper *d, PrintItem *item, const unsigned char *data, bool cut) {
  char *fmt = item->fmt;
  if (item->kind == PK_TEXT) {
    emit(d, fmt, cut ? item->trailing_blanks : strlen(fmt));
    return;
  }
  uint64_t address = d->address + d->display_offset;
  AddressForm form;
  if (item->kind == PK_ADDRESS && !cut && address_form(item, &form)) {
    emit_address(d, form, address);
    return;
  }
  char saved = 0;
  if (cut) {
    saved = fmt[item->trailing_blanks];
    fmt[item->trailing_blanks] = '\0';
  }
  char small[16];
  bool large = item->kind == PK_STRING && item->byte_count >= static_cast<int>(sizeof small);
  char *scratch = large ? static_cast<char *>(alloc_or_die(item->byte_count + 1)) : small;
  emit_formatted(d, fmt, item_value(item, data, address, scratch));
  if (large) free(scratch);
  if (cut) fmt[item->trailing_blanks] = saved;
}

// Past the end of the input an item prints blanks in its field width.
void make_pad(PrintItem *item) {
  char *fmt = item->fmt;
  size_t length = strlen(fmt);
  char *pad = static_cast<char *>(alloc_or_die(length + 2));
  const char *percent = strchr(fmt, '%');
  size_t head = percent - fmt + 1;
  memcpy(pad, fmt, head);
  const char *p = percent + 1;
  p += strspn(p, " -0+#");
  size_t n = head;
  for (; p < fmt + item->conv; p++)
    if (*p != 'l') pad[n++] = *p;
  pad[n++] = 's';
  int conv = static_cast<int>(n - 1);
  strcpy(pad + n, fmt + item->conv + 1);
  if (item->trailing_blanks >= 0)
    item->trailing_blanks = static_cast<int>(strlen(pad) - (length - item->trailing_blanks));
  free(fmt);
  item->fmt = pad;
  item->conv = conv;
  item->kind = PK_PAD;
}

// The outputs of n bytes, each through its own table, copied word by word
// (the buffer has room for the whole words).
template <int WORDS>
char *copy_outputs(char *o, const ByteTable **t, const unsigned char *data, int n) {
  for (int j = 0; j < n; j++) {
    const uint32_t *w = t[j]->words[data[j]];
    for (int k = 0; k < WORDS; k++) {
      uint32_t word = w[k];
      memcpy(o + 4 * k, &word, 4);
    }
    o += t[j]->length[data[j]];
  }
  return o;
}

void display_fast(Dumper *d) {
  const unsigned char *block = d->current;
  for (int i = 0; i < d->op_count && !d->dump_stopped; i++) {
    const DumpOp &op = d->ops[i];
    switch (op.kind) {
      case OP_TEXT: emit(d, op.text, op.count); break;
      case OP_BYTES: {
        const ByteTable **t = dump_tables.list + op.first_table;
        const unsigned char *data = block + op.offset;
        for (int done = 0; done < op.count;) {
          int part = op.count - done;
          if (part > 1024) part = 1024;
          if (d->outlen + part * 16 + OUT_SLACK > OUT_SIZE) flush_out(d);
          char *o = d->outbuf + d->outlen;
          if (op.words == 1)
            o = copy_outputs<1>(o, t + done, data + done, part);
          else if (op.words == 2)
            o = copy_outputs<2>(o, t + done, data + done, part);
          else
            o = copy_outputs<4>(o, t + done, data + done, part);
          d->outlen = o - d->outbuf;
          done += part;
        }
        break;
      }
      case OP_ADDRESS:
        emit_address(d, op.form, d->block_address + op.offset + d->display_offset);
        break;
      default:
        d->address = d->block_address + op.offset;
        print_item(d, op.item, block + op.offset, op.cut);
        break;
    }
  }
}

void display_items(Dumper *d) {
  for (FormatString *fs = d->formats; fs; fs = fs->next) {
    d->address = d->block_address;
    for (FormatUnit *u = fs->units; u; u = u->next) {
      if (u->flags & UNIT_END_ONLY) continue;
      for (int r = 0; r < u->reps; r++) {
        for (PrintItem *item = u->prints; item; item = item->next) {
          if (d->end_address && d->address >= d->end_address) {
            if (d->eof_text) {
              emit(d, d->eof_text, strlen(d->eof_text));
              d->dump_stopped = true;
              return;
            }
            if (item->kind != PK_TEXT && item->kind != PK_PAD) make_pad(item);
          }
          bool cut = r == u->reps - 1 && !item->next && item->trailing_blanks >= 0;
          print_item(d, item, d->current + (d->address - d->block_address), cut);
          if (item->kind != PK_TEXT && item->kind != PK_ADDRESS) d->address += item->byte_count;
          if (d->dump_stopped) return;
        }
      }
    }
  }
}

void display_end_unit(Dumper *d, uint64_t final_address) {
  FormatUnit *u = d->end_unit;
  if (!u || d->bytes_read == 0 || d->dump_stopped) return;
  d->address = d->end_address ? d->end_address : final_address;
  for (int r = 0; r < u->reps; r++) {
    for (PrintItem *item = u->prints; item; item = item->next) {
      bool cut = r == u->reps - 1 && !item->next && item->trailing_blanks >= 0;
      if (item->kind == PK_ADDRESS || item->kind == PK_TEXT) print_item(d, item, nullptr, cut);
    }
  }
}

// Input: the named files in turn, through one read buffer.
struct Input {
  int fd = -1;
  char **next_name;
  unsigned char *buffer;
  size_t start = 0, end = 0;
};

void close_input(Dumper *d, Input *in) {
  if (in->fd > 0) close(in->fd);
  in->fd = -1;
  in->start = in->end = 0;
  d->file_done = true;
}

// One read of the current input into its buffer. At the input's end, or
// after a failure that is reported, the input is closed and 0 returned.
size_t read_input(Dumper *d, Input *in, size_t want) {
  ssize_t r = read_retrying(in->fd, in->buffer, want);
  if (r > 0) return static_cast<size_t>(r);
  if (r < 0) {
    msg_errno_text(d->input_name);
    d->exit_status = 1;
  }
  close_input(d, in);
  return 0;
}

// Reads and drops bytes of an input that cannot change position.
void discard_skip(Dumper *d, Input *in) {
  while (d->skip) {
    size_t want = d->skip < IN_SIZE ? d->skip : IN_SIZE;
    size_t r = read_input(d, in, want);
    if (r == 0) return;
    d->skip -= r;
    d->address += r;
  }
}

void apply_skip(Dumper *d, Input *in) {
  struct stat st;
  if (fstat(in->fd, &st) != 0) msg_errno_text_die(d->input_name);
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= d->skip) {
    d->skip -= st.st_size;
    d->address += st.st_size;
    close_input(d, in);
    return;
  }
  if (lseek(in->fd, static_cast<off_t>(d->skip), SEEK_SET) < 0) {
    // A pipe cannot change position; its bytes are read and dropped.
    if (*errno_ptr != ESPIPE) msg_errno_text_die(d->input_name);
    discard_skip(d, in);
    return;
  }
  d->address += d->skip;
  d->skip = 0;
}

// Opens the next file that has bytes left after the skip; false at the end.
bool open_next(Dumper *d, Input *in) {
  while (*in->next_name) {
    const char *name = *in->next_name++;
    d->file_done = false;
    if (strcmp(name, "-") == 0) {
      in->fd = STDIN_FILENO;
      d->input_name = "standard input";
    } else {
      in->fd = open(name, O_RDONLY);
      d->input_name = name;
      if (in->fd < 0) {
        msg_errno_text(name);
        d->exit_status = 1;
        d->file_done = true;
        continue;
      }
    }
    if (d->skip) apply_skip(d, in);
    if (!d->file_done) return true;
  }
  return false;
}

// Fills the current block; returns the bytes it holds.
int fill_block(Dumper *d, Input *in) {
  int got = 0;
  while (got < d->block_size && !d->no_more_files) {
    if (in->start < in->end) {
      size_t part = in->end - in->start;
      if (part > static_cast<size_t>(d->block_size - got)) part = d->block_size - got;
      if (got == 0) d->block_address = d->address;
      memcpy(d->current + got, in->buffer + in->start, part);
      in->start += part;
      got += static_cast<int>(part);
      d->address += part;
      d->bytes_read += part;
      continue;
    }
    if (d->file_done && !open_next(d, in)) {
      d->no_more_files = true;
      break;
    }
    if (d->length == 0) {
      d->no_more_files = true;
      break;
    }
    size_t want = IN_SIZE;
    if (d->length > 0 && static_cast<size_t>(d->length) < want) want = d->length;
    size_t r = read_input(d, in, want);
    if (r == 0) continue;
    if (d->length > 0) d->length -= static_cast<int>(r);
    in->start = 0;
    in->end = r;
  }
  return got;
}

}  // namespace

int run_dump(Dumper *d, char **names) {
  static char dash[] = "-";
  static char *standard_input[] = {dash, nullptr};
  d->names = names && *names ? names : standard_input;
  if (!d->out) d->out = stdout;
  prepare_dump(d);
  d->outbuf = static_cast<char *>(alloc_or_die(OUT_SIZE + OUT_SLACK));
  Input in;
  in.next_name = d->names;
  in.buffer = static_cast<unsigned char *>(alloc_or_die(IN_SIZE));
  d->file_done = true;
  if (d->block_size > 0) {
    d->current = static_cast<unsigned char *>(zalloc_or_die(d->block_size));
    d->previous = static_cast<unsigned char *>(zalloc_or_die(d->block_size));
    while (!d->dump_stopped) {
      int got = fill_block(d, &in);
      if (got == 0) break;
      if (got < d->block_size) {
        memset(d->current + got, 0, d->block_size - got);
        d->end_address = d->block_address + got;
      } else if (d->dup_mode != DUP_SHOW_ALL) {
        if (d->dup_mode != DUP_FIRST && memcmp(d->current, d->previous, d->block_size) == 0) {
          if (d->dup_mode == DUP_WAITING) emit(d, "*\n", 2);
          d->dup_mode = DUP_SUPPRESSING;
          continue;
        }
        d->dup_mode = DUP_WAITING;
      }
      if (got == d->block_size && d->op_count)
        display_fast(d);
      else
        display_items(d);
      d->address = d->block_address + got;
      unsigned char *swap = d->current;
      d->current = d->previous;
      d->previous = swap;
    }
    display_end_unit(d, d->address);
  }
  if (in.fd > 0) close(in.fd);
  free(in.buffer);
  flush_out(d);
  return d->exit_status;
}

void free_dumper(Dumper *d) {
  for (FormatString *fs = d->formats; fs;) {
    for (FormatUnit *u = fs->units; u;) {
      for (PrintItem *item = u->prints; item;) {
        PrintItem *next = item->next;
        free(item->fmt);
        free(item);
        item = next;
      }
      FormatUnit *next = u->next;
      free(u->text);
      free(u);
      u = next;
    }
    FormatString *next = fs->next;
    free(fs);
    fs = next;
  }
  free_dump_tables();
  free(d->ops);
  free(d->outbuf);
  free(d->current);
  free(d->previous);
  free(d);
}

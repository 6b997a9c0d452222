// The dump format language: format strings are parsed into units, and
// the units' texts into print items (the conversions and their printf
// formats), before the first block is read.
#include <stdlib.h>
#include <string.h>

#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/dump.h"

namespace {

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void bad_format(const char *text) { msg_error_die("bad format {%s}", text); }

// A decimal count in a format; the position after it goes to *end.
int format_number(const char *p, const char **end, const char *whole) {
  long long v = 0;
  while (is_decimal_digit(*p)) {
    v = v * 10 + (*p++ - '0');
    if (v > INT32_MAX) bad_format(whole);
  }
  *end = p;
  return static_cast<int>(v);
}

bool is_int_letter(char c) { return c && strchr("diouxX", c); }
bool is_float_letter(char c) { return c && strchr("eEfgG", c); }

// Bytes the conversions of a unit's text consume when it has no count.
int64_t conversion_sizes(const char *p) {
  int64_t sum = 0;
  while ((p = strchr(p, '%'))) {
    p++;
    p += strspn(p, "#-+ 0123456789");
    int64_t precision = 0;
    if (*p == '.') {
      p++;
      while (is_decimal_digit(*p)) {
        precision = precision * 10 + (*p++ - '0');
        if (precision > INT32_MAX) return INT64_MAX / 4;
      }
    }
    if (*p == 'l' && is_int_letter(p[1])) p++;
    if (!*p) break;
    char c = *p++;
    if (c == 'c')
      sum += 1;
    else if (is_int_letter(c))
      sum += 4;
    else if (is_float_letter(c))
      sum += 8;
    else if (c == 's')
      sum += precision;
    else if (c == '_' && *p && strchr("cpu", *p))
      sum += 1;
  }
  return sum;
}

// The characters between '%' and a conversion go to printf as they are,
// and printf knows them only as flags, then a width, then one precision:
// "%02-x" or "%09.8.x" would make it print nothing at all.
bool conversions_in_printf_order(const char *text) {
  for (const char *p = text; (p = strchr(p, '%'));) {
    p++;
    const char *conversion = p + strspn(p, ".#-+ 0123456789");
    p += strspn(p, "#-+ 0");
    while (is_decimal_digit(*p)) p++;
    if (*p == '.') {
      p++;
      while (is_decimal_digit(*p)) p++;
    }
    if (p != conversion) return false;
  }
  return true;
}

}  // namespace

Dumper *new_dumper() {
  Dumper *d = static_cast<Dumper *>(zalloc_or_die(sizeof(Dumper)));
  d->length = -1;
  d->dup_mode = DUP_FIRST;
  d->fast_blocks = true;
  return d;
}

void add_format(Dumper *d, const char *text) {
  FormatString *fs = static_cast<FormatString *>(zalloc_or_die(sizeof(FormatString)));
  FormatString **tail = &d->formats;
  while (*tail) tail = &(*tail)->next;
  *tail = fs;
  FormatUnit **unit_tail = &fs->units;
  int64_t size = 0;
  const char *p = text;
  for (;;) {
    while (is_space_or_tab(*p)) p++;
    if (!*p) break;
    FormatUnit *u = static_cast<FormatUnit *>(zalloc_or_die(sizeof(FormatUnit)));
    *unit_tail = u;
    unit_tail = &u->next;
    u->reps = 1;
    if (is_decimal_digit(*p)) {
      u->reps = format_number(p, &p, text);
      if (!is_space_or_tab(*p) && *p != '/') bad_format(text);
      u->flags |= UNIT_REPS_GIVEN;
    }
    while (is_space_or_tab(*p)) p++;
    if (*p == '/') {
      p++;
      while (is_space_or_tab(*p)) p++;
      if (is_decimal_digit(*p)) {
        u->byte_count = format_number(p, &p, text);
        if (!is_space_or_tab(*p)) bad_format(text);
      }
    }
    while (is_space_or_tab(*p)) p++;
    if (*p != '"') bad_format(text);
    const char *start = ++p;
    while (*p != '"') {
      if (!*p) bad_format(text);
      p++;
    }
    char *raw = strndup_or_die(start, p - start);
    p++;
    u->text = static_cast<char *>(alloc_or_die(strlen(raw) + 1));
    copy_with_escapes(u->text, raw);
    free(raw);
    if (!conversions_in_printf_order(u->text)) bad_format(text);
    size +=
        static_cast<int64_t>(u->reps) * (u->byte_count ? u->byte_count : conversion_sizes(u->text));
    if (size > INT32_MAX) bad_format(text);
  }
  fs->byte_count = static_cast<int>(size);
  if (fs->byte_count > d->block_size) d->block_size = fs->byte_count;
}

namespace {

// The conversion a piece of unit text starts with, as the item will hold it.
struct Conversion {
  unsigned kind;
  const char *letters;  // what printf is given in its place
  int length;           // characters of the unit text it takes
  int allowed[3];       // the byte counts it accepts, the first by default
  bool end_unit;
};

bool read_conversion(const char *p, Conversion *c) {
  *c = {};
  if (*p == 'l' && is_int_letter(p[1])) {
    bool ok = read_conversion(p + 1, c);
    c->length++;
    return ok;
  }
  c->length = 1;
  switch (*p) {
    case 'c': *c = {PK_CHAR, "c", 1, {1}, false}; return true;
    case 'd':
    case 'i': *c = {PK_INT, *p == 'd' ? "d" : "i", 1, {4, 2, 1}, false}; return true;
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      static const char letters[] = "o\0u\0x\0X";
      const char *l = letters + 2 * (strchr("ouxX", *p) - "ouxX");
      *c = {PK_UINT, l, 1, {4, 2, 1}, false};
      return true;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
      static const char letters[] = "e\0E\0f\0g\0G";
      const char *l = letters + 2 * (strchr("eEfgG", *p) - "eEfgG");
      *c = {PK_FLOAT, l, 1, {8, 4}, false};
      return true;
    }
    case 's': *c = {PK_STRING, "s", 1, {0}, false}; return true;
    case '_': break;
    default: return false;
  }
  switch (p[1]) {
    case 'a':
    case 'A': {
      const char *radix = p[2] ? strchr("dox", p[2]) : nullptr;
      if (!radix) return false;
      static const char letters[] = "lld\0llo\0llx";
      *c = {PK_ADDRESS, letters + 4 * (radix - "dox"), 3, {0}, p[1] == 'A'};
      return true;
    }
    case 'c': *c = {PK_CHAR_ESC, "s", 2, {1}, false}; return true;
    case 'p': *c = {PK_PRINTABLE, "c", 2, {1}, false}; return true;
    case 'u': *c = {PK_CHAR_NAME, "s", 2, {1}, false}; return true;
    default: return false;
  }
}

void append_item(PrintItem ***tail, PrintItem *item) {
  **tail = item;
  *tail = &item->next;
}

PrintItem *new_item(unsigned kind, char *fmt) {
  PrintItem *item = static_cast<PrintItem *>(zalloc_or_die(sizeof(PrintItem)));
  item->kind = kind;
  item->fmt = fmt;
  item->trailing_blanks = -1;
  return item;
}

// Splits a unit's text into print items.
void prepare_unit(Dumper *d, FormatUnit *u) {
  PrintItem **tail = &u->prints;
  const char *p = u->text;
  int conversions = 0, sum = 0;
  while (*p) {
    const char *percent = strchr(p, '%');
    if (!percent) {
      append_item(&tail, new_item(PK_TEXT, strdup_or_die(p)));
      break;
    }
    const char *q = percent + 1;
    int precision = -1;
    if (u->byte_count) {
      q += strspn(q, ".#-+ 0123456789");
    } else {
      q += strspn(q, "#-+ 0123456789");
      if (*q == '.') {
        q++;
        precision = 0;
        while (is_decimal_digit(*q)) precision = precision * 10 + (*q++ - '0');
      }
    }
    Conversion c;
    if (!read_conversion(q, &c)) msg_error_die("bad conversion character %%%s", q);
    const char *after = q + c.length;
    const char *next = strchr(after, '%');
    if (!next) next = after + strlen(after);
    // The printf format: the text before the conversion, its flags, the
    // letters printf needs, and the text up to the next conversion.
    size_t head = q - p, letters = strlen(c.letters), tail_length = next - after;
    char *fmt = static_cast<char *>(alloc_or_die(head + letters + tail_length + 1));
    memcpy(fmt, p, head);
    memcpy(fmt + head, c.letters, letters);
    memcpy(fmt + head + letters, after, tail_length);
    fmt[head + letters + tail_length] = '\0';
    PrintItem *item = new_item(c.kind, fmt);
    // In the list before it is checked, so that the dumper owns it even
    // when the check fails.
    append_item(&tail, item);
    item->conv = static_cast<int>(head + letters - 1);
    if (c.kind == PK_ADDRESS) {
      if (c.end_unit) {
        u->flags |= UNIT_END_ONLY;
        d->end_unit = u;
      }
    } else if (c.kind == PK_STRING) {
      if (u->byte_count)
        item->byte_count = u->byte_count;
      else if (precision >= 0)
        item->byte_count = precision;
      else
        msg_error_die("%s needs precision or byte count", fmt);
    } else if (u->byte_count) {
      bool allowed = false;
      for (int n : c.allowed) allowed |= n == u->byte_count;
      if (!allowed) msg_error_die("bad byte count for conversion character %s", q);
      item->byte_count = u->byte_count;
    } else {
      item->byte_count = c.allowed[0];
    }
    if (c.kind != PK_ADDRESS && u->byte_count && ++conversions > 1)
      msg_error_die("byte count with multiple conversion characters");
    sum += item->byte_count;
    p = next;
  }
  if (!u->byte_count) u->byte_count = sum;
}

// Bytes one pass over a format string's units really consumes.
int64_t format_consumes(const FormatString *fs) {
  int64_t total = 0;
  for (const FormatUnit *u = fs->units; u; u = u->next) {
    if (u->flags & UNIT_END_ONLY) continue;
    int64_t per_rep = 0;
    for (const PrintItem *item = u->prints; item; item = item->next) per_rep += item->byte_count;
    total += per_rep * u->reps;
  }
  return total;
}

}  // namespace

// Splits every unit into print items, grows the last unit of a short
// format string to fill the block and marks the blanks a repeated unit
// drops on its last repetition.
void prepare_formats(Dumper *d) {
  for (FormatString *fs = d->formats; fs; fs = fs->next)
    for (FormatUnit *u = fs->units; u; u = u->next) prepare_unit(d, u);
  for (FormatString *fs = d->formats; fs; fs = fs->next) {
    FormatUnit *last = fs->units;
    while (last && last->next) last = last->next;
    if (last && fs->byte_count < d->block_size && !(last->flags & UNIT_REPS_GIVEN) &&
        last->byte_count)
      last->reps += (d->block_size - fs->byte_count) / last->byte_count;
    // A block holds whatever one pass over a format string reads.
    int64_t consumed = format_consumes(fs);
    if (consumed > d->block_size) d->block_size = static_cast<int>(consumed);
  }
  for (FormatString *fs = d->formats; fs; fs = fs->next) {
    for (FormatUnit *u = fs->units; u; u = u->next) {
      for (PrintItem *item = u->prints; item; item = item->next) {
        if (u->reps < 2 || item->next) continue;
        int n = static_cast<int>(strlen(item->fmt));
        int start = n;
        while (start > 0 && is_space_or_tab(item->fmt[start - 1])) start--;
        // Blanks that are part of the conversion's flags are not trailing.
        if (item->kind != PK_TEXT && start <= item->conv) start = n;
        if (start < n) item->trailing_blanks = start;
      }
    }
  }
}

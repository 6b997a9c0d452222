// The dump engine's preparation: every one-byte item renders its 256
// outputs once into a table, and a full block becomes a flat list of steps
// (runs of table bytes, texts, addresses and items printed as the format
// says) that the run walks for every block.
#pragma GCC optimize("O2", "no-tree-loop-distribute-patterns")

#include "fileutils/dump_steps.h"

#include <stdlib.h>
#include <string.h>

#include "core/common.h"

DumpTables dump_tables;

namespace {

constexpr int MAX_FAST_STEPS = 1 << 20;

bool table_kind(const PrintItem *item) {
  switch (item->kind) {
    case PK_CHAR:
    case PK_CHAR_ESC:
    case PK_CHAR_NAME:
    case PK_PRINTABLE: return true;
    case PK_INT:
    case PK_UINT: return item->byte_count == 1;
    default: return false;
  }
}

// The table of an item's 256 outputs for the format fmt (the item's own, or
// a copy with the trailing blanks cut); null when one output is too long.
const ByteTable *byte_table(const PrintItem *item, const char *fmt) {
  for (DumpTables::Cached *c = dump_tables.cache; c; c = c->next)
    if (c->kind == item->kind && strcmp(c->fmt, fmt) == 0) return c->table;
  PrintItem copy = *item;
  copy.fmt = strdup_or_die(fmt);
  ByteTable *table = static_cast<ByteTable *>(zalloc_or_die(sizeof(ByteTable)));
  char scratch[16], text[32];
  for (int b = 0; b < 256 && table; b++) {
    unsigned char byte = static_cast<unsigned char>(b);
    Value v = item_value(&copy, &byte, 0, scratch);
    int n = format_value(text, sizeof text, copy.fmt, v);
    if (n < 0 || n > 16) {
      free(table);
      table = nullptr;
      break;
    }
    memcpy(table->words[b], text, n);
    table->length[b] = static_cast<unsigned char>(n);
    unsigned char words = n > 8 ? 4 : n > 4 ? 2 : 1;
    if (words > table->words_used) table->words_used = words;
  }
  DumpTables::Cached *c = static_cast<DumpTables::Cached *>(alloc_or_die(sizeof(DumpTables::Cached)));
  *c = {dump_tables.cache, item->kind, copy.fmt, table};
  dump_tables.cache = c;
  return table;
}

void make_tables(PrintItem *item) {
  if (!table_kind(item)) return;
  item->table = byte_table(item, item->fmt);
  if (item->trailing_blanks >= 0) {
    char *cut = strndup_or_die(item->fmt, item->trailing_blanks);
    item->cut_table = byte_table(item, cut);
    free(cut);
  }
}

void add_op(Dumper *d, int *room, const DumpOp &op) {
  if (d->op_count == *room) {
    *room = *room ? *room * 2 : 64;
    d->ops = static_cast<DumpOp *>(realloc_or_die(d->ops, *room * sizeof(DumpOp)));
  }
  d->ops[d->op_count++] = op;
}

void add_table(const ByteTable *table) {
  if (dump_tables.count == dump_tables.room) {
    dump_tables.room = dump_tables.room ? dump_tables.room * 2 : 64;
    dump_tables.list = static_cast<const ByteTable **>(
        realloc_or_die(dump_tables.list, dump_tables.room * sizeof(ByteTable *)));
  }
  dump_tables.list[dump_tables.count++] = table;
}

// A text step: the item's text, or with cut its part before the trailing
// blanks (the line ends there).
void add_text_step(Dumper *d, int *room, const PrintItem *item, bool cut) {
  int n = cut ? item->trailing_blanks : static_cast<int>(strlen(item->fmt));
  if (n) add_op(d, room, {.kind = OP_TEXT, .count = n, .text = item->fmt});
}

// A byte shown through a table: it extends the step before when that one
// ends at the byte before, so a row of bytes becomes one step.
void add_bytes_step(Dumper *d, int *room, const ByteTable *table, int offset) {
  DumpOp *last = d->op_count ? &d->ops[d->op_count - 1] : nullptr;
  if (last && last->kind == OP_BYTES && last->offset + last->count == offset) {
    last->count++;
    if (table->words_used > last->words) last->words = table->words_used;
  } else {
    add_op(d, room,
           {.kind = OP_BYTES,
            .words = table->words_used,
            .offset = offset,
            .count = 1,
            .first_table = dump_tables.count});
  }
  add_table(table);
}

// An item printed as the format language describes it, or an address in a
// form formatted by hand.
void add_item_step(Dumper *d, int *room, PrintItem *item, bool cut, int offset) {
  DumpOp op = {.kind = OP_ITEM, .cut = cut, .offset = offset, .item = item};
  if (item->kind == PK_ADDRESS && !cut && address_form(item, &op.form)) op.kind = OP_ADDRESS;
  add_op(d, room, op);
}

// The steps of every repetition of u, from offset in the block on; false
// once the list would grow past MAX_FAST_STEPS.
bool add_unit_steps(Dumper *d, int *room, const FormatUnit *u, int &offset, int64_t &steps) {
  for (int r = 0; r < u->reps; r++) {
    for (PrintItem *item = u->prints; item; item = item->next) {
      if (++steps > MAX_FAST_STEPS) return false;
      bool cut = r == u->reps - 1 && !item->next && item->trailing_blanks >= 0;
      const ByteTable *table = cut ? item->cut_table : item->table;
      if (item->kind == PK_TEXT)
        add_text_step(d, room, item, cut);
      else if (table)
        add_bytes_step(d, room, table, offset);
      else
        add_item_step(d, room, item, cut, offset);
      offset += item->byte_count;
    }
  }
  return true;
}

// The flat list of steps that prints one full block.
void make_fast_steps(Dumper *d) {
  int room = 0;
  int64_t steps = 0;
  for (FormatString *fs = d->formats; fs; fs = fs->next) {
    int offset = 0;
    for (FormatUnit *u = fs->units; u; u = u->next) {
      if (u->flags & UNIT_END_ONLY) continue;
      if (!add_unit_steps(d, &room, u, offset, steps)) {
        d->op_count = 0;
        return;
      }
    }
  }
}

}  // namespace

void prepare_dump(Dumper *d) {
  prepare_formats(d);
  for (FormatString *fs = d->formats; fs; fs = fs->next)
    for (FormatUnit *u = fs->units; u; u = u->next)
      for (PrintItem *item = u->prints; item; item = item->next) make_tables(item);
  if (d->fast_blocks) make_fast_steps(d);
}

void free_dump_tables() {
  for (DumpTables::Cached *c = dump_tables.cache; c;) {
    DumpTables::Cached *next = c->next;
    free(c->fmt);
    free(c->table);
    free(c);
    c = next;
  }
  free(dump_tables.list);
  dump_tables = {};
}

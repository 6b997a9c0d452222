// What the dump engine's run shares with the step list it prints full
// blocks from: the byte tables, the steps, and the values an item prints.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fileutils/dump.h"

// Outputs are kept in words so that the hot loop copies them as words.
struct ByteTable {
  unsigned char length[256];
  unsigned char words_used;  // 1, 2 or 4: words the longest output needs
  uint32_t words[256][4];
};

// An address item in the forms xxd uses ("%08.8llx: "), formatted by hand.
struct AddressForm {
  bool zero, upper;
  unsigned base;
  int width, precision;
  const char *prefix, *suffix;
  size_t prefix_length, suffix_length;
};

enum : unsigned char { OP_TEXT, OP_BYTES, OP_ADDRESS, OP_ITEM };

// Each kind sets only the fields it reads; the rest keep these values.
struct DumpOp {
  unsigned char kind = OP_TEXT;
  bool cut = false;
  unsigned char words = 0;     // OP_BYTES: the most words_used of its tables
  int offset = 0;
  int count = 0;               // OP_BYTES: bytes; OP_TEXT: text length
  const char *text = nullptr;  // OP_TEXT
  PrintItem *item = nullptr;   // OP_ITEM
  size_t first_table = 0;      // OP_BYTES: index into the dumper's table list
  AddressForm form = {};       // OP_ADDRESS
};

// The state every table and fast step list of a run is kept in.
struct DumpTables {
  struct Cached {
    Cached *next;
    unsigned kind;
    char *fmt;
    ByteTable *table;
  };
  Cached *cache;
  const ByteTable **list;  // the tables of OP_BYTES steps, in order
  size_t count, room;
};
extern DumpTables dump_tables;

// Values handed to printf, one kind at a time.
struct Value {
  char type;  // 'i' int, 'u' unsigned, 'f' double, 's' text, 'a' 64-bit address
  int i;
  unsigned u;
  double f;
  const char *s;
  unsigned long long a;
};

int format_value(char *buffer, size_t room, const char *fmt, const Value &v);
// Sets the item's conversion letter for this byte value and returns what
// printf is to print; scratch holds texts made here.
Value item_value(const PrintItem *item, const unsigned char *data, uint64_t address,
                 char *scratch);
// False when the format asks for more than width, precision and zeros.
bool address_form(const PrintItem *item, AddressForm *form);

// Parses the formats, renders the byte tables and, for full blocks, makes
// the step list.
void prepare_dump(Dumper *d);
void free_dump_tables();

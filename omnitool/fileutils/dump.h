// The dump format engine: hexdump-style format strings turn blocks of input
// bytes into text. xxd builds its layouts from them.
#pragma once

#include <stdint.h>
#include <stdio.h>

enum : unsigned {
  PK_ADDRESS = 1,
  PK_PAD = 2,
  PK_CHAR_ESC = 4,
  PK_CHAR = 8,
  PK_FLOAT = 16,
  PK_INT = 32,
  PK_PRINTABLE = 64,
  PK_STRING = 128,
  PK_CHAR_NAME = 256,
  PK_UINT = 512,
  PK_TEXT = 1024,
};

enum : unsigned { UNIT_END_ONLY = 1, UNIT_REPS_GIVEN = 2 };

enum : unsigned char { DUP_SHOW_ALL = 0, DUP_SUPPRESSING = 1, DUP_FIRST = 2, DUP_WAITING = 3 };

struct ByteTable;

struct PrintItem {
  PrintItem *next;
  unsigned kind;
  int byte_count;
  int conv;             // index of the conversion letter in fmt
  int trailing_blanks;  // index where fmt's trailing blanks begin, or -1
  char *fmt;
  // Every output of a one-byte item, rendered once; null when it has none.
  const ByteTable *table;
  const ByteTable *cut_table;  // the same with the trailing blanks cut
};

struct FormatUnit {
  FormatUnit *next;
  int reps;
  int byte_count;
  unsigned flags;
  char *text;
  PrintItem *prints;
};

struct FormatString {
  FormatString *next;
  FormatUnit *units;
  int byte_count;
};

struct DumpOp;

struct Dumper {
  uint64_t skip;
  int length;
  unsigned char dup_mode;
  FormatString *formats;
  const char *eof_text;
  uint64_t address;
  uint64_t display_offset;
  FormatUnit *end_unit;
  uint64_t block_address;
  uint64_t end_address;
  int block_size;
  unsigned char exit_status;
  char **names;
  unsigned char *current;
  unsigned char *previous;
  bool file_done;
  bool no_more_files;
  // Bytes read from the input in all (after the skip).
  uint64_t bytes_read;
  // Where the text goes; standard output unless a caller says otherwise.
  FILE *out;
  // Full blocks are printed from a flat list of steps; false prints them
  // item by item like the last block (the two must agree).
  bool fast_blocks;
  // Implementation state.
  const char *input_name;
  bool dump_stopped;
  DumpOp *ops;
  int op_count;
  char *outbuf;
  size_t outlen;
};

Dumper *new_dumper();
void add_format(Dumper *dumper, const char *text);
int run_dump(Dumper *dumper, char **names);
// Releases everything the dumper holds (the caller may also just exit).
void free_dumper(Dumper *dumper);

// The engine's own step between the two: turns the parsed units into
// print items and fixes the block size (run_dump calls it).
void prepare_formats(Dumper *dumper);

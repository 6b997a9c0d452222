// dd's operands as parsed, apart from the copy, so that they can be
// checked on their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct DdSettings {
  size_t ibs = 512, obs = 512;
  uint64_t count = 0, seek = 0, skip = 0;
  const char *infile = nullptr, *outfile = nullptr;
  int flags = 0;  // the conv, iflag, oflag and status words and a given count
};

// Fatal (or a silent usage failure) on an operand it cannot take.
void parse_dd_operands(char **argv, DdSettings *settings);

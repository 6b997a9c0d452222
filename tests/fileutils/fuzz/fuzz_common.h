// What the dump fuzz targets share besides the core targets' set-up
// (fatal errors jump back, messages are off): inputs are handed over as
// files on descriptors.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "../../core/fuzz/fuzz_common.h"

// Puts bytes on descriptor fd as a file read from its start.
inline void fuzz_file_on(int fd, const void *data, size_t size) {
  int m = memfd_create("fuzz", 0);
  if (size && write(m, data, size) != static_cast<ssize_t>(size)) abort();
  lseek(m, 0, SEEK_SET);
  dup2(m, fd);
  close(m);
}

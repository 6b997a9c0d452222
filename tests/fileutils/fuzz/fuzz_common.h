// What the dump fuzz targets share: fatal errors jump back to the target
// instead of ending the process, inputs are handed over as files on
// descriptors, and the applets' messages are off (bad formats and dumps
// come by the thousand) while the sanitizers' reports still reach stderr.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/common.h"

inline jmp_buf fuzz_jump;

inline void fuzz_die_hook() { longjmp(fuzz_jump, 1); }

inline void fuzz_init(const char *name) {
  applet_name = name;
  errno_ptr = &errno;
  die_hook = fuzz_die_hook;
  log_mode = 0;
}

// Puts bytes on descriptor fd as a file read from its start.
inline void fuzz_file_on(int fd, const void *data, size_t size) {
  int m = memfd_create("fuzz", 0);
  if (size && write(m, data, size) != static_cast<ssize_t>(size)) abort();
  lseek(m, 0, SEEK_SET);
  dup2(m, fd);
  close(m);
}

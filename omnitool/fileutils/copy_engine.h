// The copy engine (cp, mv) and the remove engine (rm, mv). The flag bits
// are the positions of cp's option letters in "pdRfinlsLHarPvuTt:", so
// cp's option mask becomes the engine's flags with one inversion.
#pragma once

#include <stdint.h>

enum : uint32_t {
  COPY_PRESERVE = 1 << 0,
  COPY_DEREF = 1 << 1,
  COPY_RECURSE = 1 << 2,
  COPY_FORCE = 1 << 3,
  COPY_INTERACTIVE = 1 << 4,
  COPY_NO_CLOBBER = 1 << 5,
  COPY_HARDLINK = 1 << 6,
  COPY_SYMLINK = 1 << 7,
  COPY_DEREF_ALL = 1 << 8,
  COPY_DEREF_ARGS = 1 << 9,
  COPY_VERBOSE = 1 << 13,
  COPY_UPDATE = 1 << 14,
  COPY_NO_TARGET_DIR = 1 << 15,
  COPY_TARGET_DIR = 1 << 16,
};

// 0 on success or when there was nothing to do, -1 after a message.
int copy_file(const char *source, const char *dest, uint32_t flags);
// 1 when dest was removed and may be created again, 0 when the user
// declined, -1 after a message.
int ask_overwrite_and_unlink(const char *dest, uint32_t flags);
// Reads one answer line from standard input: yes when it starts with y/Y.
bool ask_yes();

// Removes path, a whole tree with COPY_RECURSE; 0 on success or when the
// user declined, -1 after a message.
int remove_file(const char *path, uint32_t flags);

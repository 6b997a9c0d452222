// The copy engine (cp, mv) and the remove engine (rm, mv). The flag bits
// are the positions of cp's option letters in "pdRfinlsLHarPvuTt:", so
// cp's option mask becomes the engine's flags with one inversion.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "core/helpers.h"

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
// The question of ask_overwrite_and_unlink without the removal: 1 when dest
// may be replaced.
int ask_overwrite(const char *dest, uint32_t flags);
// Reads one answer line from standard input: yes when it starts with y/Y.
bool ask_yes();

// copy_file onto an existing dest that is replaced only once the copy is
// complete; a failed copy leaves dest as it was.
int copy_file_over(const char *source, const char *dest, uint32_t flags);

// Puts what make creates at a free name beside dest in dest's place in one
// step (rename). make returns 0, or -1 with errno set; on -1 (make's or the
// rename's) dest is as it was and nothing is left at the spare name.
int replace_by_rename(const char *dest, int (*make)(const char *name, void *context),
                      void *context);
template <typename Make>
int replace_by_rename(const char *dest, Make make) {
  return replace_by_rename(
      dest, [](const char *name, void *context) { return (*static_cast<Make *>(context))(name); },
      &make);
}
// The path, from the current directory, that a symbolic link at link_name
// with this text names (heap).
char *link_path_from_here(const char *text, const char *link_name);
// path's directory part with its slash ("d/" for "d/a", "" for "a"; heap).
char *directory_part(const char *path);
// With several sources (or -t) the target must be a directory; false after
// one message saying why it is not.
bool is_target_directory(const char *target, FollowLinks follow);

// Removes path, a whole tree with COPY_RECURSE; 0 on success or when the
// user declined, -1 after a message.
int remove_file(const char *path, uint32_t flags);

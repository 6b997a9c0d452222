// The copy engine (cp, mv) and the remove engine (rm, mv). The flag bits
// are the bits of cp's option letters, so cp's option mask becomes the
// engine's flags with one inversion.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <sys/stat.h>

#include "core/common.h"
#include "core/helpers.h"

inline constexpr char CP_OPTIONS[] = "^pdRfinlsLHarPvuTt:\0-1:l--s:s--l:Pd:rRd:Rd:apdR";

enum : uint32_t {
  COPY_PRESERVE = option_bit(CP_OPTIONS, 'p'),
  COPY_DEREF = option_bit(CP_OPTIONS, 'd'),
  COPY_RECURSE = option_bit(CP_OPTIONS, 'R'),
  COPY_FORCE = option_bit(CP_OPTIONS, 'f'),
  COPY_INTERACTIVE = option_bit(CP_OPTIONS, 'i'),
  COPY_NO_CLOBBER = option_bit(CP_OPTIONS, 'n'),
  COPY_HARDLINK = option_bit(CP_OPTIONS, 'l'),
  COPY_SYMLINK = option_bit(CP_OPTIONS, 's'),
  COPY_DEREF_ALL = option_bit(CP_OPTIONS, 'L'),
  COPY_DEREF_ARGS = option_bit(CP_OPTIONS, 'H'),
  COPY_VERBOSE = option_bit(CP_OPTIONS, 'v'),
  COPY_UPDATE = option_bit(CP_OPTIONS, 'u'),
  COPY_NO_TARGET_DIR = option_bit(CP_OPTIONS, 'T'),
  COPY_TARGET_DIR = option_bit(CP_OPTIONS, 't'),
};

// 0 on success or when there was nothing to do, -1 after a message.
int copy_file(const char *source, const char *dest, uint32_t flags);
// 1 when dest was removed and may be created again, 0 when the user
// declined, -1 after a message.
int ask_overwrite_and_unlink(const char *dest, uint32_t flags);
// The question of ask_overwrite_and_unlink without the removal: 1 when dest
// may be replaced, 0 when the user declined, -1 when the question could not
// be asked.
int ask_overwrite(const char *dest, uint32_t flags);
// Puts question (a format of the applet name and path) on standard error
// and reads one answer line from standard input: 1 when it starts with y/Y,
// 0 otherwise, -1 when the question could not be written and so was not
// seen.
int ask_about(const char *question, const char *path);

// Calls visit with every entry of dir until the listing ends: 0 then, or -1
// with errno set when reading it failed, so that a listing cut short does
// not pass for a complete one.
template <typename Visit>
int for_each_entry(DIR *dir, Visit visit) {
  for (;;) {
    errno = 0;
    struct dirent *entry = readdir(dir);
    if (!entry) return errno ? -1 : 0;
    visit(entry);
  }
}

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

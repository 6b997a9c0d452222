// Replacing a name in one step, and what a new symbolic link would name.
//
// NOTE: ln -f, cp -l/-s over an existing name and mv across file systems
// all put something new in the place of an existing name. Removing the
// old name first loses it whenever the new one then cannot be made (a
// hard link to a directory or across file systems, a full disk). So the
// successor is made under a spare name in the same directory and renamed
// over the old name, which the kernel does in one step; until then the old
// name is untouched.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/copy_engine.h"

namespace {

// A name in dest's directory that nothing has: hidden, short enough for
// any file system, and varied by process and call so that two runs in one
// directory do not meet.
char *free_name_beside(const char *dest) {
  static uint32_t calls;
  char *directory = directory_part(dest);
  char *name = nullptr;
  for (int tries = 0; tries < 100; tries++) {
    uint32_t mix = static_cast<uint32_t>(now_us()) * 2654435761u ^
                   static_cast<uint32_t>(getpid()) << 12 ^ ++calls * 40503u;
    free(name);
    name = asprintf_or_die("%s.tmp-%08x", directory, mix);
    struct stat st;
    if (lstat(name, &st) != 0 && errno == ENOENT) break;
  }
  free(directory);
  return name;
}

}  // namespace

char *directory_part(const char *path) {
  const char *slash = strrchr(path, '/');
  return strndup_or_die(path, slash ? static_cast<size_t>(slash - path + 1) : 0);
}

int replace_by_rename(const char *dest, int (*make)(const char *name, void *context),
                      void *context) {
  char *spare = free_name_beside(dest);
  int result = make(spare, context);
  if (result == 0 && rename(spare, dest) != 0) result = -1;
  int saved = errno;
  struct stat st;
  // Left over: a failed copy's remains, or a hard link renamed onto another
  // name of the same file, which rename accepts and does nothing. A spare
  // name that was already taken when make ran belongs to someone else.
  bool ours = result == 0 || saved != EEXIST;
  if (ours && lstat(spare, &st) == 0) remove_file(spare, COPY_RECURSE | COPY_FORCE);
  errno = saved;
  free(spare);
  return result;
}

char *link_path_from_here(const char *text, const char *link_name) {
  char *directory = directory_part(link_name);
  char *path =
      *text == '/' || !*directory ? strdup_or_die(text) : concat_path_file(directory, text);
  free(directory);
  return path;
}

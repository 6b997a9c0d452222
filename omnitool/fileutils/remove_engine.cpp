// The remove engine shared by rm and mv: one path, a whole tree with
// COPY_RECURSE, asking where the policy says so. Links are never followed:
// a symbolic link to a directory is removed as the link it is.
//
// NOTE: inside a tree every file is reached from its directory's open
// descriptor, by its own name. A directory is opened with O_NOFOLLOW, so
// one that is swapped for a link to elsewhere between the stat and the
// open is not descended into; and no path longer than the system's limit
// is ever handed to the kernel, so trees deeper than that are removed too
// (as far as descriptors last: one per level). The full path is kept
// only for questions and messages.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/copy_engine.h"

namespace {

// A file as the engine reaches it: by name from a directory descriptor,
// and by its whole path for the person reading the messages.
struct Place {
  int dir_fd;
  const char *name;
  const char *path;
};

// Asked once per process: a tree of many files needs no ioctl per file.
bool stdin_is_terminal() {
  static int answer = -1;
  if (answer < 0) answer = isatty(STDIN_FILENO) ? 1 : 0;
  return answer;
}

bool confirm(const char *question, const char *path) {
  flush_all();
  fprintf(stderr, question, applet_name, path);
  return ask_yes();
}

// The policy for a file that is not writable: ask only a person.
bool ask_about_protected(const Place &at, uint32_t flags) {
  return !(flags & COPY_FORCE) && stdin_is_terminal() &&
         faccessat(at.dir_fd, at.name, W_OK, 0) != 0;
}

int remove_at(const Place &at, uint32_t flags);

// A file that is not a directory and will not be asked about is unlinked
// straight from the listing, without a stat. Any failure goes the full way
// through remove_at, which stats it and reports.
bool removed_at_once(int dir_fd, const struct dirent *entry, uint32_t flags) {
  if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) return false;
  if ((flags & COPY_INTERACTIVE) || (!(flags & COPY_FORCE) && stdin_is_terminal())) return false;
  return unlinkat(dir_fd, entry->d_name, 0) == 0;
}

int remove_entries(const Place &at, uint32_t flags) {
  int fd = openat(at.dir_fd, at.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    msg_errno("can't open '%s'", at.path);
    if (fd >= 0) close(fd);
    return -1;
  }
  int status = 0;
  for (;;) {
    errno = 0;
    struct dirent *entry = readdir(dir);
    if (!entry) {
      if (errno) {
        msg_errno("can't read directory '%s'", at.path);
        status = -1;
      }
      break;
    }
    const char *name = entry->d_name;
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
    if (removed_at_once(fd, entry, flags)) continue;
    char *child = concat_path_file(at.path, name);
    if (remove_at({fd, name, child}, flags) != 0) status = -1;
    free(child);
  }
  closedir(dir);
  return status;
}

int remove_directory(const Place &at, uint32_t flags) {
  if (!(flags & COPY_RECURSE)) {
    msg_error("'%s' is a directory", at.path);
    return -1;
  }
  if (((flags & COPY_INTERACTIVE) || ask_about_protected(at, flags)) &&
      !confirm("%s: descend into directory '%s'? ", at.path))
    return 0;
  int status = remove_entries(at, flags);
  if ((flags & COPY_INTERACTIVE) && !confirm("%s: remove directory '%s'? ", at.path)) return status;
  if (status == 0 && unlinkat(at.dir_fd, at.name, AT_REMOVEDIR) != 0) {
    msg_errno("can't remove '%s'", at.path);
    return -1;
  }
  return status;
}

int remove_at(const Place &at, uint32_t flags) {
  struct stat st;
  if (fstatat(at.dir_fd, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      msg_errno("can't stat '%s'", at.path);
      return -1;
    }
    if (flags & COPY_FORCE) return 0;
    msg_errno("can't remove '%s'", at.path);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return remove_directory(at, flags);
  bool ask = (flags & COPY_INTERACTIVE) || (!S_ISLNK(st.st_mode) && ask_about_protected(at, flags));
  if (ask && !confirm("%s: remove '%s'? ", at.path)) return 0;
  if (unlinkat(at.dir_fd, at.name, 0) != 0) {
    msg_errno("can't remove '%s'", at.path);
    return -1;
  }
  return 0;
}

}  // namespace

int remove_file(const char *path, uint32_t flags) {
  return remove_at({AT_FDCWD, path, path}, flags);
}

// The remove engine shared by rm and mv: one path, a whole tree with
// COPY_RECURSE, asking where the policy says so. Links are never followed:
// a symbolic link to a directory is removed as the link it is.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/copy_engine.h"

namespace {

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
bool ask_about_protected(const char *path, uint32_t flags) {
  return !(flags & COPY_FORCE) && stdin_is_terminal() && access(path, W_OK) != 0;
}

int remove_entries(const char *path, uint32_t flags) {
  DIR *dir = opendir_with_warning(path);
  if (!dir) return -1;
  int status = 0;
  for (;;) {
    errno = 0;
    struct dirent *entry = readdir(dir);
    if (!entry) {
      if (errno) {
        msg_errno("can't read directory '%s'", path);
        status = -1;
      }
      break;
    }
    char *child = concat_subpath_file(path, entry->d_name);
    if (!child) continue;
    if (remove_file(child, flags) != 0) status = -1;
    free(child);
  }
  closedir(dir);
  return status;
}

int remove_directory(const char *path, uint32_t flags) {
  if (!(flags & COPY_RECURSE)) {
    msg_error("'%s' is a directory", path);
    return -1;
  }
  if (((flags & COPY_INTERACTIVE) || ask_about_protected(path, flags)) &&
      !confirm("%s: descend into directory '%s'? ", path))
    return 0;
  int status = remove_entries(path, flags);
  if ((flags & COPY_INTERACTIVE) && !confirm("%s: remove directory '%s'? ", path)) return status;
  if (status == 0 && rmdir(path) != 0) {
    msg_errno("can't remove '%s'", path);
    return -1;
  }
  return status;
}

}  // namespace

int remove_file(const char *path, uint32_t flags) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno != ENOENT) {
      msg_errno("can't stat '%s'", path);
      return -1;
    }
    if (flags & COPY_FORCE) return 0;
    msg_errno("can't remove '%s'", path);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return remove_directory(path, flags);
  bool ask =
      (flags & COPY_INTERACTIVE) || (!S_ISLNK(st.st_mode) && ask_about_protected(path, flags));
  if (ask && !confirm("%s: remove '%s'? ", path)) return 0;
  if (unlink(path) != 0) {
    msg_errno("can't remove '%s'", path);
    return -1;
  }
  return 0;
}

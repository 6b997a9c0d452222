// The remove engine shared by rm and mv: one path, a whole tree with
// COPY_RECURSE, asking where the policy says so. Links are never followed:
// a symbolic link to a directory is removed as the link it is.
//
// NOTE: inside a tree every file is reached from its directory's open
// descriptor, by its own name. A directory is opened with O_NOFOLLOW, so
// one that is swapped for a link to elsewhere between the stat and the
// open is not descended into; and no path longer than the system's limit
// is ever handed to the kernel, so trees deeper than that are removed too
// (as far as descriptors last: one per level). The full path is put
// together from the chain of names only for a question or a message, so
// a deep tree costs no memory for paths.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common.h"
#include "core/descriptor.h"
#include "core/helpers.h"
#include "fileutils/copy_engine.h"

namespace {

// A file as the engine reaches it: by name from its directory's
// descriptor; the outer places give its whole path. The outermost name is
// the operand as given.
struct Place {
  int dir_fd;
  const char *name;
  const Place *outer;
};

// The whole path of a place, for the person reading a question or message.
class PathText {
 public:
  explicit PathText(const Place &at) {
    size_t length = 0;
    for (const Place *p = &at; p; p = p->outer) length += strlen(p->name) + 1;
    text_ = static_cast<char *>(alloc_or_die(length + 1));
    char *end = text_ + length;
    *end = '\0';
    for (const Place *p = &at; p; p = p->outer) {
      size_t n = strlen(p->name);
      end -= n;
      memcpy(end, p->name, n);
      // The operand may end in a slash already; the result is then shorter.
      if (p->outer && !ends_with_char(p->outer->name, '/')) *--end = '/';
    }
    memmove(text_, end, strlen(end) + 1);
  }
  ~PathText() { free(text_); }
  PathText(const PathText &) = delete;
  PathText &operator=(const PathText &) = delete;
  const char *get() const { return text_; }

 private:
  char *text_;
};

void report_errno(const char *fmt, const Place &at) {
  int saved = errno;
  PathText path(at);
  errno = saved;
  msg_errno(fmt, path.get());
}

// Asked once per process: a tree of many files needs no ioctl per file.
bool stdin_is_terminal() {
  static int answer = -1;
  if (answer < 0) answer = isatty(STDIN_FILENO) ? 1 : 0;
  return answer;
}

// 1 for yes, 0 for no, -1 when the question could not be shown: a failure,
// as nothing was asked.
int confirm(const char *question, const Place &at) {
  return ask_about(question, PathText(at).get());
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
  Fd opened(openat(at.dir_fd, at.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DirStream dir(opened);
  if (!dir) {
    report_errno("can't open '%s'", at);
    return -1;
  }
  int fd = dirfd(dir.get());
  int status = 0;
  int listed = for_each_entry(dir.get(), [&](const struct dirent *entry) {
    const char *name = entry->d_name;
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) return;
    if (removed_at_once(fd, entry, flags)) return;
    if (remove_at({fd, name, &at}, flags) != 0) status = -1;
  });
  if (listed != 0) {
    report_errno("can't read directory '%s'", at);
    status = -1;
  }
  return status;
}

int remove_directory(const Place &at, uint32_t flags) {
  if (!(flags & COPY_RECURSE)) {
    msg_error("'%s' is a directory", PathText(at).get());
    return -1;
  }
  if ((flags & COPY_INTERACTIVE) || ask_about_protected(at, flags)) {
    int answer = confirm("%s: descend into directory '%s'? ", at);
    if (answer != 1) return answer;
  }
  int status = remove_entries(at, flags);
  if (flags & COPY_INTERACTIVE) {
    int answer = confirm("%s: remove directory '%s'? ", at);
    if (answer != 1) return answer < 0 ? -1 : status;
  }
  if (status == 0 && unlinkat(at.dir_fd, at.name, AT_REMOVEDIR) != 0) {
    report_errno("can't remove '%s'", at);
    return -1;
  }
  return status;
}

int remove_at(const Place &at, uint32_t flags) {
  struct stat st;
  if (fstatat(at.dir_fd, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      report_errno("can't stat '%s'", at);
      return -1;
    }
    if (flags & COPY_FORCE) return 0;
    report_errno("can't remove '%s'", at);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return remove_directory(at, flags);
  bool ask = (flags & COPY_INTERACTIVE) || (!S_ISLNK(st.st_mode) && ask_about_protected(at, flags));
  if (ask) {
    int answer = confirm("%s: remove '%s'? ", at);
    if (answer != 1) return answer;
  }
  if (unlinkat(at.dir_fd, at.name, 0) != 0) {
    report_errno("can't remove '%s'", at);
    return -1;
  }
  return 0;
}

}  // namespace

int remove_file(const char *path, uint32_t flags) {
  return remove_at({AT_FDCWD, path, nullptr}, flags);
}

// The copy engine shared by cp and mv: one source path to one destination
// path, directories recursively, links and special files re-created.
//
// NOTE: the destination of a content copy is opened without truncation and
// compared with the source through the open descriptor before anything is
// cut. A destination that is the source under another name (a symbolic
// link to it, a link met inside a tree) is then refused instead of being
// emptied. Destinations are opened without blocking, so a FIFO without a
// reader is reported instead of hanging the copy. A FIFO read as data is
// opened as cat would open it, waiting for its writer: opened without
// blocking it would read as empty at once and leave a late writer blocked
// for ever.
//
// A copy that does not keep its source's owner is made without the
// set-user-id and set-group-id bits: as root, a copy of another user's
// set-user-id program would otherwise run as root. Only -p puts them back,
// and only once the owner and group are the source's.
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

// A hard link to a symbolic link source is a link to the link itself,
// unless links in sources are followed: then to the file it leads to.
enum class LinkKind { hard, hard_to_target, symbolic };

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// While copy_file_over copies under a spare name, messages name the
// destination the user gave.
struct SpareName {
  const char *spare, *shown;
};
SpareName replacing;

const char *shown(const char *dest) {
  return replacing.spare && strcmp(dest, replacing.spare) == 0 ? replacing.shown : dest;
}

void cannot_preserve(const char *what, const char *dest) {
  msg_errno("can't preserve %s of '%s'", what, shown(dest));
}

// A relative link text is read from the link's own directory, not from
// ours. A link that would not reach its source is refused (cp -s a d), and
// so is one that names the file it replaces: its contents would be gone
// and the link would lead to itself.
bool symlink_reaches_source(const char *text, const char *dest) {
  char *path = link_path_from_here(text, dest);
  struct stat source, reached, named, existing;
  bool has_source = stat(text, &source) == 0;
  bool leads = stat(path, &reached) == 0;
  bool names_itself =
      lstat(path, &named) == 0 && lstat(dest, &existing) == 0 && same_file(named, existing);
  free(path);
  if (!names_itself && (has_source ? leads && same_file(source, reached) : !leads)) return true;
  msg_error("link '%s' would not lead to '%s'", shown(dest), text);
  return false;
}

// A link at dest. What is in the way is replaced, once the user agrees,
// by a link made beside it first, so a link that cannot be made at all
// costs nothing.
int make_link(LinkKind kind, const char *from, const char *dest, uint32_t flags) {
  if (kind == LinkKind::symbolic && !symlink_reaches_source(from, dest)) return -1;
  auto make = [&](const char *name) {
    if (kind == LinkKind::symbolic) return symlink(from, name);
    return linkat(AT_FDCWD, from, AT_FDCWD, name,
                  kind == LinkKind::hard_to_target ? AT_SYMLINK_FOLLOW : 0);
  };
  if (make(dest) == 0) return 0;
  int asked = ask_overwrite(dest, flags);
  if (asked != 1) return asked;
  if (replace_by_rename(dest, make) != 0) {
    msg_errno("can't create link '%s'", shown(dest));
    return -1;
  }
  return 0;
}

// Our descriptors carry no other status flag. A regular file ignores
// O_NONBLOCK, so only FIFOs and devices need the call.
void clear_nonblocking(int fd, mode_t type) {
  if (!S_ISREG(type)) fcntl(fd, F_SETFL, 0);
}

// Times, owner and mode of src onto dest, through fd when dest is open
// (a copied file: no path to walk again), else by name.
int preserve(const char *dest, int fd, const struct stat &src, uint32_t flags, int result) {
  if (!(flags & COPY_PRESERVE)) return result;
  struct timespec times[2] = {{src.st_mtime, 0}, {src.st_mtime, 0}};
  if ((fd >= 0 ? futimens(fd, times) : utimensat(AT_FDCWD, dest, times, 0)) != 0)
    cannot_preserve("times", dest);
  mode_t mode = src.st_mode & 07777;
  if ((fd >= 0 ? fchown(fd, src.st_uid, src.st_gid) : chown(dest, src.st_uid, src.st_gid)) != 0) {
    cannot_preserve("ownership", dest);
    mode &= ~(S_ISUID | S_ISGID);
  }
  if ((fd >= 0 ? fchmod(fd, mode) : chmod(dest, mode)) != 0) cannot_preserve("permissions", dest);
  return result;
}

int copy_entries(const char *source, const char *dest, uint32_t flags) {
  DirStream dir(opendir_with_warning(source));
  if (!dir) return -1;
  int result = 0;
  int listed = for_each_entry(dir.get(), [&](const struct dirent *entry) {
    char *child_source = concat_subpath_file(source, entry->d_name);
    if (!child_source) return;
    char *child_dest = concat_path_file(dest, entry->d_name);
    if (copy_file(child_source, child_dest, flags & ~COPY_DEREF_ARGS) != 0) result = -1;
    free(child_source);
    free(child_dest);
  });
  // mv removes the source after a copy that succeeded.
  if (listed != 0) {
    msg_errno("can't read directory '%s'", source);
    result = -1;
  }
  return result;
}

// The source directories being copied, innermost first, one record in
// each copy_directory frame. Followed links (-L) can lead back into one of
// them; without this each such link would copy the tree again, and two of
// them would double the work at every level.
struct ActiveDirectory {
  const struct stat *st;
  const ActiveDirectory *outer;
};
const ActiveDirectory *active_directories;

bool is_active(const struct stat &st) {
  for (const ActiveDirectory *a = active_directories; a; a = a->outer)
    if (same_file(*a->st, st)) return true;
  return false;
}

// The directory that is to hold dest is src or lies below it. Walked up by
// "..", so links and mount points on the way are seen as the kernel sees
// them.
bool lies_inside(const char *dest, const struct stat &src) {
  char *directory = directory_part(dest);
  Fd fd(open(*directory ? directory : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  free(directory);
  struct stat here, up;
  while (fd.valid() && fstat(fd.get(), &here) == 0) {
    if (same_file(here, src)) return true;
    fd.reset(openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid() && fstat(fd.get(), &up) == 0 && same_file(up, here)) break;  // the root
  }
  return false;
}

int copy_directory(const char *source, const char *dest, const struct stat &src, bool dest_exists,
                   const struct stat &dst, uint32_t flags) {
  if (!(flags & COPY_RECURSE)) {
    msg_error("omitting directory '%s'", source);
    return -1;
  }
  if (inode_table_find(&src) || is_active(src)) {
    msg_error("recursion detected, omitting directory '%s'", source);
    return -1;
  }
  // Inside the tree the check above stops a copy that meets itself; at the
  // top it must come first, or half the tree is copied before that.
  if (!active_directories && lies_inside(dest, src)) {
    msg_error("can't copy a directory, '%s', into itself, '%s'", source, shown(dest));
    return -1;
  }
  mode_t old_umask = 0;
  struct stat made;
  if (dest_exists) {
    if (!S_ISDIR(dst.st_mode)) {
      msg_error("target '%s' is not a directory", shown(dest));
      return -1;
    }
    made = dst;
  } else {
    old_umask = umask(0);
    mode_t mode = src.st_mode & 07777;
    if (!(flags & COPY_PRESERVE)) mode &= ~old_umask;
    int r = mkdir(dest, mode | S_IRWXU);
    umask(old_umask);
    if (r != 0) {
      msg_errno("can't create directory '%s'", shown(dest));
      return -1;
    }
    if (lstat(dest, &made) != 0) {
      msg_errno("can't stat '%s'", shown(dest));
      return -1;
    }
  }
  inode_table_add(&made, nullptr);
  ActiveDirectory active = {&src, active_directories};
  active_directories = &active;
  int result = copy_entries(source, dest, flags);
  active_directories = active.outer;
  if (!dest_exists && chmod(dest, src.st_mode & 07777 & ~old_umask) != 0)
    cannot_preserve("permissions", dest);
  return preserve(dest, -1, src, flags, result);
}

// Links and special files are made anew at dest rather than read as data.
int recreate(const char *source, const char *dest, const struct stat &src, bool dest_exists,
             uint32_t flags) {
  if (dest_exists) {
    errno = EEXIST;
    int asked = ask_overwrite_and_unlink(dest, flags);
    if (asked != 1) return asked;
  }
  if (S_ISLNK(src.st_mode)) {
    // Unlike a plain warning, a link that cannot be read fails the copy:
    // mv would otherwise remove the only copy of it.
    char *target = readlink_with_warning(source);
    if (!target) return -1;
    int result = 0;
    if (symlink(target, dest) != 0) {
      msg_errno("can't create %slink '%s' to '%s'", "sym", shown(dest), target);
      result = -1;
    } else if ((flags & COPY_PRESERVE) && lchown(dest, src.st_uid, src.st_gid) != 0) {
      cannot_preserve("ownership", dest);
    }
    free(target);
    return result;
  }
  if (S_ISCHR(src.st_mode) || S_ISBLK(src.st_mode) || S_ISSOCK(src.st_mode) ||
      S_ISFIFO(src.st_mode)) {
    if (mknod(dest, src.st_mode, src.st_rdev) != 0) {
      msg_errno("can't create '%s'", shown(dest));
      return -1;
    }
    return preserve(dest, -1, src, flags, 0);
  }
  msg_error("unrecognized file '%s' with mode %x", source, static_cast<unsigned>(src.st_mode));
  return -1;
}

// With -i an existing file fails the exclusive open, which asks. A
// destination that is a symbolic link is written through only when its
// target exists: creating the target of a dangling link would put a file
// wherever the link leads. On -1 the caller returns result at once
// (declined: 0, failed: -1).
int open_destination(const char *dest, mode_t mode, uint32_t flags, bool dest_is_link,
                     int *result) {
  int create = (flags & COPY_INTERACTIVE) ? O_CREAT | O_EXCL : dest_is_link ? 0 : O_CREAT;
  int fd = open(dest, O_WRONLY | O_NONBLOCK | create, mode);
  if (fd >= 0) return fd;
  int asked = ask_overwrite_and_unlink(dest, flags);
  *result = asked == 0 ? 0 : -1;
  if (asked != 1) return -1;
  fd = open(dest, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK, mode);
  if (fd < 0) msg_errno("can't open '%s'", shown(dest));
  return fd;
}

// Refuses a destination that is the source itself, then empties it.
int check_destination(int out, const char *source, const char *dest, const struct stat &src) {
  struct stat written;
  if (fstat(out, &written) != 0) {
    msg_errno("can't stat '%s'", shown(dest));
    return -1;
  }
  if (same_file(written, src)) {
    msg_error("'%s' and '%s' are the same file", source, shown(dest));
    return -1;
  }
  // Cut even when empty: the cut is what marks an empty copy as written now.
  if (S_ISREG(written.st_mode) && ftruncate(out, 0) != 0) {
    msg_errno("can't open '%s'", shown(dest));
    return -1;
  }
  clear_nonblocking(out, written.st_mode);
  return 0;
}

// The data of in into out. Among many files the user needs to know which
// one a read or write error concerns, so the message names it.
int copy_data(int in, int out, const char *source, const char *dest) {
  CopyFailure failure;
  if (copy_descriptor_unreported(in, out, 0, &failure) >= 0) return 0;
  if (failure == CopyFailure::writing)
    msg_errno("error writing to '%s'", shown(dest));
  else
    msg_errno("error reading '%s'", source);
  return -1;
}

// The data of source into dest, 0 or -1; *copied tells whether dest now
// holds it (0 is also the answer when the user declined). A regular file
// whose data was copied, even in part, keeps times, owner and mode with -p;
// a device or FIFO read as data does not.
int copy_contents(const char *source, const char *dest, const struct stat &src, bool dest_is_link,
                  uint32_t flags, bool *copied) {
  *copied = false;
  Fd in(open(source, O_RDONLY | (S_ISFIFO(src.st_mode) ? 0 : O_NONBLOCK)));
  if (!in.valid()) {
    msg_errno("can't open '%s'", source);
    return -1;
  }
  clear_nonblocking(in.get(), src.st_mode);
  mode_t mode = S_ISREG(src.st_mode) ? src.st_mode & 07777 & ~(S_ISUID | S_ISGID) : 0666;
  int result = -1;
  int out = open_destination(dest, mode, flags, dest_is_link, &result);
  if (out < 0) return result;
  result = check_destination(out, source, dest, src);
  if (result == 0) {
    result = copy_data(in.get(), out, source, dest);
    if (S_ISREG(src.st_mode)) result = preserve(dest, out, src, flags, result);
  }
  // The destination is closed by hand: its close can report a failed write.
  if (close(out) != 0 && result == 0) {
    msg_errno("error writing to '%s'", shown(dest));
    result = -1;
  }
  *copied = result == 0;
  return result;
}

int copy_non_directory(const char *source, const char *dest, const struct stat &src,
                       bool dest_exists, const struct stat &dst, uint32_t flags) {
  if (dest_exists && (flags & COPY_UPDATE) && dst.st_mtime >= src.st_mtime) return 0;
  if (flags & (COPY_HARDLINK | COPY_SYMLINK)) {
    LinkKind kind = (flags & COPY_SYMLINK)                       ? LinkKind::symbolic
                    : (flags & (COPY_DEREF | COPY_DEREF_ARGS)) ? LinkKind::hard_to_target
                                                               : LinkKind::hard;
    return make_link(kind, source, dest, flags);
  }
  if (((flags & COPY_RECURSE) && !S_ISREG(src.st_mode)) ||
      (!(flags & COPY_DEREF) && S_ISLNK(src.st_mode)))
    return recreate(source, dest, src, dest_exists, flags);
  // Only a file with more than one name can be met again, so only those
  // are remembered for keeping hard links; and only once its copy is made:
  // a declined or failed copy leaves at dest a file that is not this one.
  bool keep_links = !(flags & COPY_DEREF) && src.st_nlink > 1;
  if (keep_links)
    if (const char *first = inode_table_find(&src))
      return make_link(LinkKind::hard, first, dest, flags);
  bool copied;
  int result =
      copy_contents(source, dest, src, dest_exists && S_ISLNK(dst.st_mode), flags, &copied);
  if (keep_links && copied) inode_table_add(&src, dest);
  return result;
}

// Reads one answer line from standard input: yes when it starts with y/Y.
bool ask_yes() {
  flush_all();
  bool first = true, yes = false;
  char c;
  while (read_retrying(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    if (first && c != ' ' && c != '\t') {
      yes = c == 'y' || c == 'Y';
      first = false;
    }
  }
  return yes;
}

}  // namespace

int ask_about(const char *question, const char *path) {
  flush_all();
  if (fprintf(stderr, question, applet_name, path) < 0) return -1;
  return ask_yes() ? 1 : 0;
}

int ask_overwrite(const char *dest, uint32_t flags) {
  // Nothing at dest (its directory is missing, say): there is nothing to
  // ask about or remove, and a "no" would pass the failure off as declined.
  int saved = errno;
  struct stat st;
  bool exists = lstat(dest, &st) == 0;
  errno = saved;
  if (!exists || !(flags & (COPY_FORCE | COPY_INTERACTIVE))) {
    msg_errno("can't create '%s'", shown(dest));
    return -1;
  }
  if (flags & COPY_INTERACTIVE) return ask_about("%s: overwrite '%s'? ", dest);
  return 1;
}

int ask_overwrite_and_unlink(const char *dest, uint32_t flags) {
  int saved = errno;
  int asked = ask_overwrite(dest, flags);
  if (asked != 1) return asked;
  if (unlink(dest) != 0) {
    errno = saved;
    msg_errno("can't create '%s'", shown(dest));
    return -1;
  }
  return 1;
}

int copy_file(const char *source, const char *dest, uint32_t flags) {
  struct stat src, dst = {};
  bool follow = flags & (COPY_DEREF | COPY_DEREF_ARGS);
  if ((follow ? stat(source, &src) : lstat(source, &src)) != 0) {
    // A link to a link that leads nowhere may still be made.
    if (flags & COPY_HARDLINK) return make_link(LinkKind::hard, source, dest, flags);
    if (flags & COPY_SYMLINK) return make_link(LinkKind::symbolic, source, dest, flags);
    msg_errno("can't stat '%s'", source);
    return -1;
  }
  bool dest_exists = lstat(dest, &dst) == 0;
  if (!dest_exists && errno != ENOENT) {
    msg_errno("can't stat '%s'", shown(dest));
    return -1;
  }
  if (dest_exists) {
    // A link copied as a link (or hard-linked) onto the file it leads to
    // would take the place of the only copy of that file's data.
    struct stat target;
    if (same_file(src, dst) ||
        (!follow && S_ISLNK(src.st_mode) && stat(source, &target) == 0 && same_file(target, dst))) {
      msg_error("'%s' and '%s' are the same file", source, shown(dest));
      return -1;
    }
    if (flags & COPY_NO_CLOBBER) return 0;
  }
  if (S_ISDIR(src.st_mode)) return copy_directory(source, dest, src, dest_exists, dst, flags);
  return copy_non_directory(source, dest, src, dest_exists, dst, flags);
}

int copy_file_over(const char *source, const char *dest, uint32_t flags) {
  bool copied = false;
  int r = replace_by_rename(dest, [&](const char *name) {
    replacing = {name, dest};
    copied = copy_file(source, name, flags) == 0;
    replacing = {};
    return copied ? 0 : -1;
  });
  if (r != 0) {
    if (copied) msg_errno("can't create '%s'", shown(dest));
    return -1;
  }
  // A copy kept for making hard links to was recorded under its spare name.
  struct stat st;
  if (!(flags & COPY_DEREF) && lstat(source, &st) == 0 && inode_table_find(&st))
    inode_table_add(&st, dest);
  return 0;
}

bool is_target_directory(const char *target, FollowLinks follow) {
  if (is_directory(target, follow)) return true;
  struct stat st;
  if ((follow == FollowLinks::yes ? stat(target, &st) : lstat(target, &st)) != 0)
    msg_errno("can't stat '%s'", target);
  else
    msg_error("target '%s' is not a directory", target);
  return false;
}

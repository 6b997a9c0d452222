// mv: rename files, copying and then removing across file systems.
//
// NOTE: across file systems the source is removed only after the whole
// copy succeeded; a failed copy leaves the source as it was and takes away
// the partial destination. An existing destination is replaced only by a
// complete copy, made beside it and renamed over it, so a failed move (a
// full disk) leaves both names as they were.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/copy_engine.h"

namespace {

constexpr char MV_OPTIONS[] = "^finTt:v\0-1:f-in:i-fn:n-fi:t--T:T--t";

enum : uint32_t {
  MV_FORCE = option_bit(MV_OPTIONS, 'f'),
  MV_INTERACTIVE = option_bit(MV_OPTIONS, 'i'),
  MV_NO_CLOBBER = option_bit(MV_OPTIONS, 'n'),
  MV_NO_TARGET_DIR = option_bit(MV_OPTIONS, 'T'),
  MV_TARGET_DIR = option_bit(MV_OPTIONS, 't'),
};

const char *directory_prefix(bool is_directory) { return is_directory ? "" : "non-"; }

// A symbolic link named with a trailing slash ("link/"), which rename
// refuses on one file system; the copy and the removal would go through
// the link and empty the directory it points to.
bool names_link_through_slash(const char *source) {
  if (!ends_with_char(source, '/')) return false;
  char *name = strdup_or_die(source);
  size_t length = strlen(name);
  while (length > 1 && name[length - 1] == '/') name[--length] = '\0';
  struct stat st;
  bool link = lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
  free(name);
  return link;
}

// "." or ".." as the last component. rename refuses them on one file
// system; across two the copy would succeed and the removal would then
// empty the directory they name.
bool names_dot_or_dotdot(const char *source) {
  char *name = strdup_or_die(source);
  const char *last = last_component_strip(name);
  bool dots = strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
  free(name);
  return dots;
}

int move_across(const char *source, const char *dest) {
  constexpr uint32_t flags = COPY_RECURSE | COPY_PRESERVE;
  struct stat src, dst;
  int refusal = names_dot_or_dotdot(source)        ? EBUSY
                : names_link_through_slash(source) ? ENOTDIR
                                                   : 0;
  if (refusal || lstat(source, &src) != 0) {
    if (refusal) errno = refusal;
    msg_errno("can't rename '%s'", source);
    return 1;
  }
  if (lstat(dest, &dst) == 0) {
    bool dest_dir = S_ISDIR(dst.st_mode), source_dir = S_ISDIR(src.st_mode);
    if (dest_dir != source_dir) {
      msg_error("can't overwrite %sdirectory with %sdirectory", directory_prefix(dest_dir),
                directory_prefix(source_dir));
      return 1;
    }
    // An existing directory is not replaced (its entries would be lost).
    if (dest_dir) {
      errno = EISDIR;
      msg_errno("can't remove '%s'", dest);
      return 1;
    }
    if (copy_file_over(source, dest, flags) != 0) return 1;
  } else if (copy_file(source, dest, flags) != 0) {
    struct stat partial;
    if (lstat(dest, &partial) == 0) remove_file(dest, COPY_RECURSE | COPY_FORCE);
    return 1;
  }
  return remove_file(source, COPY_RECURSE | COPY_FORCE) == 0 ? 0 : 1;
}

// Source is a symbolic link to the file dest: the move would put the link
// in the place of the only copy of that file's data.
bool leads_to(const char *source, const struct stat &dest) {
  struct stat link, target;
  return lstat(source, &link) == 0 && S_ISLNK(link.st_mode) && stat(source, &target) == 0 &&
         target.st_dev == dest.st_dev && target.st_ino == dest.st_ino;
}

int move(const char *source, const char *dest, uint32_t opts) {
  struct stat st, src;
  if (lstat(dest, &st) == 0) {
    // A missing source is an error before any policy about the destination:
    // -n would otherwise report it as moved, and -i would ask for nothing.
    if (lstat(source, &src) != 0) {
      msg_errno("can't rename '%s'", source);
      return 1;
    }
    if (opts & MV_NO_CLOBBER) return 0;
    if (leads_to(source, st)) {
      msg_error("'%s' and '%s' are the same file", source, dest);
      return 1;
    }
    if (!(opts & MV_FORCE) &&
        ((opts & MV_INTERACTIVE) || (access(dest, W_OK) != 0 && isatty(STDIN_FILENO)))) {
      int answer = ask_overwrite(dest, COPY_INTERACTIVE);
      if (answer != 1) return answer < 0 ? 1 : 0;
    }
  } else if (errno != ENOENT) {
    msg_errno("can't stat '%s'", dest);
    return 1;
  }
  if (rename(source, dest) == 0) return 0;
  if (errno != EXDEV) {
    msg_errno("can't rename '%s'", source);
    return 1;
  }
  return move_across(source, dest);
}

}  // namespace

int mv_main(int argc, char **argv) {
  const char *target = nullptr;
  uint32_t opts = parse_options(argv, MV_OPTIONS, &target);
  argv += optind;
  int sources = argc - optind;
  if (!(opts & MV_TARGET_DIR)) {
    if (sources < 2) usage_failure();
    if (sources > 2 && (opts & MV_NO_TARGET_DIR)) usage_failure();
    target = argv[--sources];
    if (sources == 1) {
      struct stat st;
      if (stat(target, &st) != 0) {
        if (errno != ENOENT) msg_errno_die("can't stat '%s'", target);
        return move(argv[0], target, opts);
      }
      if (!S_ISDIR(st.st_mode)) return move(argv[0], target, opts);
      if (opts & MV_NO_TARGET_DIR) {
        struct stat src;
        if (lstat(argv[0], &src) == 0 && !S_ISDIR(src.st_mode))
          msg_error_die("'%s' is a directory", target);
        return move(argv[0], target, opts);
      }
    }
  }
  if (!is_target_directory(target, FollowLinks::yes)) return 1;
  int status = 0;
  for (int i = 0; i < sources; i++) {
    char *name = strdup_or_die(argv[i]);
    char *dest = concat_path_file(target, last_component_strip(name));
    if (move(argv[i], dest, opts) != 0) status = 1;
    free(dest);
    free(name);
  }
  return status;
}

// ln: make hard or symbolic links, optionally backing up what was there.
//
// NOTE: removing an existing link name with -f is refused when that name is
// the very file the new link would lead to ("ln -f a a", "ln -sf a ." in
// a's directory): the removal would lose the only copy of the data. A hard
// link made with -b onto the source's own name ("ln -b a a") is refused
// too, and the backup renamed back, instead of leaving the file under the
// backup name only.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"

namespace {

enum : uint32_t {
  LN_SYMBOLIC = 1 << 0,
  LN_FORCE = 1 << 1,
  LN_NO_DEREFERENCE = 1 << 2,
  LN_BACKUP = 1 << 3,
  LN_SUFFIX = 1 << 4,
  LN_VERBOSE = 1 << 5,
  LN_NO_TARGET_DIR = 1 << 6,
};

// The file a new link at link_name would lead to, as the kernel will see it.
bool link_leads_to(const char *source, const char *link_name, uint32_t opts, struct stat *st) {
  if (!(opts & LN_SYMBOLIC)) return lstat(source, st) == 0;
  if (*source == '/') return stat(source, st) == 0;
  char *directory = strdup_or_die(link_name);
  char *slash = strrchr(directory, '/');
  char *path =
      slash ? (slash[1] = '\0', concat_path_file(directory, source)) : strdup_or_die(source);
  bool found = stat(path, st) == 0;
  free(path);
  free(directory);
  return found;
}

bool is_link_target(const char *source, const char *link_name, uint32_t opts) {
  struct stat existing, target;
  if (lstat(link_name, &existing) != 0) return false;
  auto same = [&] { return existing.st_dev == target.st_dev && existing.st_ino == target.st_ino; };
  if (!link_leads_to(source, link_name, opts, &target)) return false;
  if (same()) return true;
  // A hard link to a symbolic link that leads to link_name: the new name
  // would be that link, and the file it led to gone.
  return !(opts & LN_SYMBOLIC) && S_ISLNK(target.st_mode) && stat(source, &target) == 0 && same();
}

// The link name is the source's one and only name (a hard link's case).
bool is_only_name(const char *source, const char *link_name) {
  struct stat existing, self;
  return lstat(link_name, &existing) == 0 && lstat(source, &self) == 0 &&
         existing.st_dev == self.st_dev && existing.st_ino == self.st_ino && self.st_nlink == 1;
}

int make_one(const char *source, const char *target, uint32_t opts, const char *suffix) {
  char *allocated = nullptr;
  const char *link_name = target;
  FollowLinks follow =
      (opts & (LN_NO_DEREFERENCE | LN_NO_TARGET_DIR)) ? FollowLinks::no : FollowLinks::yes;
  if (is_directory(target, follow)) {
    if (opts & LN_NO_TARGET_DIR) msg_error_die("'%s' is a directory", target);
    char *name = strdup_or_die(source);
    link_name = allocated = concat_path_file(target, last_component_strip(name));
    free(name);
  }
  int status = 0;
  struct stat st;
  if (!(opts & LN_SYMBOLIC) && stat(source, &st) != 0 && lstat(source, &st) != 0) {
    msg_errno_text(source);
    status = 1;
  } else if ((opts & LN_BACKUP) && !(opts & LN_SYMBOLIC) && is_only_name(source, link_name)) {
    // The backup would take the source away (and an older backup with it).
    msg_error("'%s' and '%s' are the same file", source, link_name);
    status = 1;
  } else if (opts & LN_BACKUP) {
    char *backup = asprintf_or_die("%s%s", link_name, suffix);
    if (rename(link_name, backup) != 0) {
      if (errno != ENOENT) {
        msg_errno_text(link_name);
        status = 1;
      }
    } else if (!(opts & LN_SYMBOLIC) && lstat(source, &st) != 0) {
      // The link name was the source itself: put it back.
      rename(backup, link_name);
      msg_error("'%s' and '%s' are the same file", source, link_name);
      status = 1;
    } else {
      unlink(link_name);
    }
    free(backup);
  } else if (opts & LN_FORCE) {
    if (is_link_target(source, link_name, opts)) {
      msg_error("'%s' and '%s' are the same file", source, link_name);
      status = 1;
    } else {
      unlink(link_name);
    }
  }
  if (status == 0) {
    if (opts & LN_VERBOSE) printf("'%s' -> '%s'\n", link_name, source);
    int r = (opts & LN_SYMBOLIC) ? symlink(source, link_name) : link(source, link_name);
    if (r != 0) {
      msg_errno_text(link_name);
      status = 1;
    }
  }
  free(allocated);
  return status;
}

}  // namespace

int ln_main(int argc, char **argv) {
  const char *suffix = "~";
  uint32_t opts = parse_options(argv, "^sfnbS:vT\0-1", &suffix);
  argv += optind;
  int operands = argc - optind;
  if ((opts & LN_NO_TARGET_DIR) && operands > 2) msg_error_die("-T accepts 2 args max");
  int status = 0;
  if (operands == 1) {
    char *name = strdup_or_die(argv[0]);
    status = make_one(argv[0], last_component_strip(name), opts, suffix);
    free(name);
  } else {
    for (int i = 0; i < operands - 1; i++)
      status |= make_one(argv[i], argv[operands - 1], opts, suffix);
  }
  flush_stdout_and_exit(status);
}

// ln: make hard or symbolic links, optionally backing up what was there.
//
// NOTE: replacing an existing link name with -f or -b is refused when that
// name is the very file the new link would lead to ("ln -f a a", "ln -sf
// a ." in a's directory, "ln -b a a"): the removal would lose the only copy
// of the data, or leave it under the backup name only. The new link is
// made under a spare name first and renamed over the old one, so a link
// that cannot be made (a hard link to a directory, across file systems)
// leaves the old name, and with -b no backup, as they were.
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

constexpr char LN_OPTIONS[] = "^sfnbS:vT\0-1";

enum : uint32_t {
  LN_SYMBOLIC = option_bit(LN_OPTIONS, 's'),
  LN_FORCE = option_bit(LN_OPTIONS, 'f'),
  LN_NO_DEREFERENCE = option_bit(LN_OPTIONS, 'n'),
  LN_BACKUP = option_bit(LN_OPTIONS, 'b'),
  LN_SUFFIX = option_bit(LN_OPTIONS, 'S'),
  LN_VERBOSE = option_bit(LN_OPTIONS, 'v'),
  LN_NO_TARGET_DIR = option_bit(LN_OPTIONS, 'T'),
};

// The file a new link at link_name would lead to, as the kernel will see it.
bool link_leads_to(const char *source, const char *link_name, uint32_t opts, struct stat *st) {
  if (!(opts & LN_SYMBOLIC)) return lstat(source, st) == 0;
  char *path = link_path_from_here(source, link_name);
  bool found = stat(path, st) == 0;
  free(path);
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

// The new link at a spare name, then (with -b) the old name moved to the
// backup, then the new link renamed into its place. 0, or -1 with errno
// set and the old name as it was.
int replace_link(const char *source, const char *link_name, uint32_t opts, const char *suffix) {
  char *backup = (opts & LN_BACKUP) ? asprintf_or_die("%s%s", link_name, suffix) : nullptr;
  bool backed_up = false;
  int r = replace_by_rename(link_name, [&](const char *name) {
    if (((opts & LN_SYMBOLIC) ? symlink(source, name) : link(source, name)) != 0) return -1;
    if (!backup) return 0;
    if (rename(link_name, backup) == 0)
      backed_up = true;
    else if (errno != ENOENT)
      return -1;
    return 0;
  });
  if (r != 0 && backed_up) {
    int saved = errno;
    rename(backup, link_name);
    errno = saved;
  }
  free(backup);
  return r;
}

// With a single operand the link goes into the current directory under
// the source's own name; a directory of that name is in the way, not a
// place to make the link in (it would lead to itself there).
enum class LinkTarget { maybe_directory, name_only };

int make_one(const char *source, const char *target, uint32_t opts, const char *suffix,
             LinkTarget where) {
  char *allocated = nullptr;
  const char *link_name = target;
  FollowLinks follow =
      (opts & (LN_NO_DEREFERENCE | LN_NO_TARGET_DIR)) ? FollowLinks::no : FollowLinks::yes;
  if (where == LinkTarget::maybe_directory && is_directory(target, follow)) {
    if (opts & LN_NO_TARGET_DIR) msg_error_die("'%s' is a directory", target);
    char *name = strdup_or_die(source);
    link_name = allocated = concat_path_file(target, last_component_strip(name));
    free(name);
  }
  int status = 0;
  struct stat st;
  bool replacing = opts & (LN_FORCE | LN_BACKUP);
  if (!(opts & LN_SYMBOLIC) && stat(source, &st) != 0 && lstat(source, &st) != 0) {
    msg_errno_text(source);
    status = 1;
  } else if (replacing && is_link_target(source, link_name, opts)) {
    msg_error("'%s' and '%s' are the same file", source, link_name);
    status = 1;
  } else {
    if (opts & LN_VERBOSE) printf("'%s' -> '%s'\n", link_name, source);
    int r = replacing              ? replace_link(source, link_name, opts, suffix)
            : (opts & LN_SYMBOLIC) ? symlink(source, link_name)
                                   : link(source, link_name);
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
  uint32_t opts = parse_options(argv, LN_OPTIONS, &suffix);
  argv += optind;
  int operands = argc - optind;
  if ((opts & LN_NO_TARGET_DIR) && operands > 2) msg_error_die("-T accepts 2 args max");
  int status = 0;
  if (operands == 1) {
    char *name = strdup_or_die(argv[0]);
    status = make_one(argv[0], last_component_strip(name), opts, suffix, LinkTarget::name_only);
    free(name);
  } else {
    const char *target = argv[operands - 1];
    FollowLinks follow = (opts & LN_NO_DEREFERENCE) ? FollowLinks::no : FollowLinks::yes;
    if (operands > 2 && !is_target_directory(target, follow)) flush_stdout_and_exit(1);
    for (int i = 0; i < operands - 1; i++)
      status |= make_one(argv[i], target, opts, suffix, LinkTarget::maybe_directory);
  }
  flush_stdout_and_exit(status);
}

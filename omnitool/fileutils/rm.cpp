// rm: remove files, with -r whole trees.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/copy_engine.h"

namespace {

enum : uint32_t { RM_FORCE = 1 << 0, RM_INTERACTIVE = 1 << 1, RM_R = 1 << 2, RM_r = 1 << 3 };

// A name written with a trailing slash names a directory; stripped of the
// slash, a file would be removed instead of refused. (A symbolic link so
// named is still removed as the link it is.)
bool slash_names_non_directory(const char *operand, const char *stripped) {
  struct stat st;
  return ends_with_char(operand, '/') && lstat(stripped, &st) == 0 && !S_ISDIR(st.st_mode) &&
         !S_ISLNK(st.st_mode);
}

bool is_root(const char *path) {
  struct stat st, root;
  return lstat(path, &st) == 0 && lstat("/", &root) == 0 && st.st_dev == root.st_dev &&
         st.st_ino == root.st_ino;
}

}  // namespace

int rm_main(int argc, char **argv) {
  uint32_t opts = parse_options(argv, "^fiRrv\0f-i:i-f");
  argv += optind;
  if (!*argv) {
    if (opts & RM_FORCE) return 0;
    usage_failure();
  }
  uint32_t flags = 0;
  if (opts & RM_FORCE) flags |= COPY_FORCE;
  if (opts & RM_INTERACTIVE) flags |= COPY_INTERACTIVE;
  if (opts & (RM_R | RM_r)) flags |= COPY_RECURSE;
  int status = 0;
  for (; *argv; argv++) {
    char *operand = strdup_or_die(*argv);
    const char *base = last_component_strip(*argv);
    bool refused = slash_names_non_directory(operand, *argv);
    if (refused) {
      errno = ENOTDIR;
      msg_errno("can't remove '%s'", operand);
      status = 1;
    }
    free(operand);
    if (refused) continue;
    if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
      msg_error("can't remove '.' or '..'");
      status = 1;
      continue;
    }
    // A recursive remove of the root would take every mounted file system.
    if ((flags & COPY_RECURSE) && is_root(*argv)) {
      msg_error("refusing to remove the root directory '%s'", *argv);
      status = 1;
      continue;
    }
    if (remove_file(*argv, flags) != 0) status = 1;
  }
  return status;
}

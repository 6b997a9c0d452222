// cp: copy files and trees through the copy engine.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/copy_engine.h"

namespace {

// Option letters that are only shorthands for others (-a, -r, -P).
constexpr uint32_t CP_SHORTHANDS = 1 << 10 | 1 << 11 | 1 << 12;

// DIR + "/" + the last component of source, trailing slashes aside.
char *destination_in(const char *dir, const char *source) {
  char *name = strdup_or_die(source);
  char *dest = concat_path_file(dir, last_component_strip(name));
  free(name);
  return dest;
}

// Whether an operand is a directory; a missing one is not, any other
// failure ends cp.
bool names_directory(const char *path, FollowLinks follow) {
  struct stat st;
  int r = follow == FollowLinks::yes ? stat(path, &st) : lstat(path, &st);
  if (r != 0 && errno != ENOENT) msg_errno_die("can't stat '%s'", path);
  return r == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int cp_main(int argc, char **argv) {
  const char *target = nullptr;
  uint32_t opts = parse_options(argv, "^pdRfinlsLHarPvuTt:\0-1:l--s:s--l:Pd:rRd:Rd:apdR", &target);
  // The -d bit stands where COPY_DEREF lives, inverted; -L always follows.
  uint32_t flags = (opts & ~CP_SHORTHANDS) ^ COPY_DEREF;
  if (flags & COPY_DEREF_ALL) flags |= COPY_DEREF;
  argv += optind;
  int sources = argc - optind;
  if (!(flags & COPY_TARGET_DIR)) {
    if (sources < 2) usage_failure();
    target = argv[--sources];
    if (sources == 1) {
      bool follow = flags & (COPY_DEREF | COPY_DEREF_ARGS);
      bool source_is_directory =
          names_directory(argv[0], follow ? FollowLinks::yes : FollowLinks::no);
      bool dest_is_directory = names_directory(target, FollowLinks::yes);
      if ((flags & COPY_NO_TARGET_DIR) && !source_is_directory && dest_is_directory)
        msg_error_die("'%s' is a directory", target);
      // A directory onto a name that is not one is the engine's to judge
      // (omitted, or the target refused): going into that name would only
      // report a path below it that cannot exist.
      if (!dest_is_directory || (flags & COPY_NO_TARGET_DIR))
        return copy_file(argv[0], target, flags) == 0 ? 0 : 1;
    } else if (flags & COPY_NO_TARGET_DIR) {
      usage_failure();
    }
  }
  if (!is_target_directory(target, FollowLinks::yes)) return 1;
  int status = 0;
  for (int i = 0; i < sources; i++) {
    char *dest = destination_in(target, argv[i]);
    if (copy_file(argv[i], dest, flags) != 0) status = 1;
    free(dest);
  }
  return status;
}

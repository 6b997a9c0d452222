// mkdir: make directories, with -p their missing parents too.
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"

namespace {

constexpr char MKDIR_OPTIONS[] = "m:pv";

enum : uint32_t {
  MKDIR_MODE = option_bit(MKDIR_OPTIONS, 'm'),
  MKDIR_PARENTS = option_bit(MKDIR_OPTIONS, 'p'),
};

}  // namespace

int mkdir_applet_entry(int argc, char **argv) {
  const char *mode_text = nullptr;
  uint32_t opts = parse_options(argv, MKDIR_OPTIONS, &mode_text);
  mode_t mode = MODE_INVALID;
  if (opts & MKDIR_MODE) {
    // Symbolic modes apply to a fresh directory's 0777; its type makes X
    // count even where the mode text took the execute bits away first.
    mode = parse_mode(mode_text, S_IFDIR | 0777);
    if (mode == MODE_INVALID) msg_error_die("invalid mode '%s'", mode_text);
    mode &= 07777;
  }
  argv += optind;
  if (!*argv) usage_failure();
  int flags = (opts & MKDIR_PARENTS) ? MAKE_DIR_PARENTS : 0;
  int status = 0;
  for (; *argv; argv++) {
    if (make_directory(*argv, mode, flags) != 0) status = 1;
  }
  return status;
}

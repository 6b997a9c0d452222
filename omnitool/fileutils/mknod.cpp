// mknod: make a named pipe or a character or block device node.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"

namespace {

constexpr char NODE_TYPES[] = "pcub";
constexpr mode_t NODE_MODES[] = {S_IFIFO, S_IFCHR, S_IFCHR, S_IFBLK};
static_assert(S_IFIFO == 0x1000 && S_IFCHR == 0x2000 && S_IFBLK == 0x6000);

// The kernel's encoding: major in bits 8-19, minor split around it.
constexpr dev_t device_number(uint32_t major, uint32_t minor) {
  return ((major & 0xfff) << 8) | (minor & 0xff) | ((minor & 0xfff00) << 12);
}
static_assert(device_number(4, 64) == 0x440 && device_number(8, 1) == 0x801);
static_assert(device_number(1, 0x12345) == 0x12300145);

}  // namespace

int mknod_applet_entry(int argc, char **argv) {
  const char *mode_text = nullptr;
  mode_t permissions = 0666;
  parse_options(argv, "m:", &mode_text);
  if (mode_text) {
    // Passed on, an unusable mode would come back from the kernel as a bare
    // "Invalid argument" about the node's name.
    permissions = parse_mode(mode_text, 0666);
    if (permissions == MODE_INVALID) msg_error_die("invalid mode '%s'", mode_text);
    umask(0);
  }
  argv += optind;
  const char *name = argv[0];
  const char *type = name ? argv[1] : nullptr;
  const char *kind = type && *type ? strchr(NODE_TYPES, *type) : nullptr;
  if (!kind) usage_failure();
  mode_t file_type = NODE_MODES[kind - NODE_TYPES];
  dev_t device = 0;
  argv += 2;
  if (file_type != S_IFIFO) {
    if (!argv[0] || !argv[1]) usage_failure();
    uint32_t major = parse_u32_range(argv[0], 0, 4095);
    uint32_t minor = parse_u32_range(argv[1], 0, 1048575);
    device = device_number(major, minor);
    argv += 2;
  }
  if (*argv) usage_failure();
  if (mknod(name, file_type | permissions, device) != 0) msg_errno_text_die(name);
  return 0;
}

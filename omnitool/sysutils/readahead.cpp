// readahead: ask the kernel to load files into the page cache.
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/descriptor.h"

int readahead_main(int argc, char **argv) {
  if (!argv[1]) usage_failure();
  int status = 0;
  for (char **name = argv + 1; *name; name++) {
    // Without O_NONBLOCK a named pipe would hold the applet until a writer came.
    Fd fd(open_with_warning(*name, O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) {
      status = 1;
      continue;
    }
    // A pipe or a terminal has no length: say which operand and go on.
    off_t length = lseek(fd.get(), 0, SEEK_END);
    if (length < 0 || lseek(fd.get(), 0, SEEK_SET) < 0) {
      msg_errno_text(*name);
      status = 1;
      continue;
    }
    // A length past what size_t holds would wrap; ask for all we can.
    size_t count = length > static_cast<off_t>(SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(length);
    if (readahead(fd.get(), 0, count) != 0) status = 1;
  }
  return status;
}

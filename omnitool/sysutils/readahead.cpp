// readahead: ask the kernel to load files into the page cache.
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"

int readahead_main(int argc, char **argv) {
  if (!argv[1]) usage_failure();
  int status = 0;
  for (char **name = argv + 1; *name; name++) {
    // Without O_NONBLOCK a named pipe would hold the applet until a writer came.
    int fd = open_with_warning(*name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
      status = 1;
      continue;
    }
    // A pipe or a terminal has no length: say which operand and go on.
    off_t length = lseek(fd, 0, SEEK_END);
    if (length < 0 || lseek(fd, 0, SEEK_SET) < 0) {
      msg_errno_text(*name);
      close(fd);
      status = 1;
      continue;
    }
    // A length past what size_t holds would wrap; ask for all we can.
    size_t count = length > static_cast<off_t>(SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(length);
    ssize_t r = readahead(fd, 0, count);
    close(fd);
    if (r != 0) status = 1;
  }
  return status;
}

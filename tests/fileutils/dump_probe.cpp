// Drives the dump format engine from the command line, as xxd does but with
// any formats, so that tests can reach the whole format language:
//   dump_probe [-s SKIP] [-n LENGTH] [-v MODE] [-e EOFTEXT] [-o OFFSET]
//              [-i] -f FORMAT... [FILE...]
// -v sets the duplicate mode (0 show all, 2 the new dumper's default), -i
// prints every block item by item. The exit status is run_dump's.
#include <stdlib.h>
#include <string.h>

#include "core/common.h"

// The engine is part of the applets, not of the core library.
#include "fileutils/dump.cpp"
#include "fileutils/dump_format.cpp"
#include "fileutils/dump_steps.cpp"

int main(int argc, char **argv) {
  applet_name = "dump_probe";
  errno_ptr = &errno;
  Dumper *d = new_dumper();
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
    const char *opt = argv[i];
    if (strcmp(opt, "-i") == 0) {
      d->fast_blocks = false;
      continue;
    }
    if (i + 1 >= argc) return 2;
    const char *value = argv[++i];
    switch (opt[1]) {
      case 's': d->skip = strtoull(value, nullptr, 0); break;
      case 'n': d->length = atoi(value); break;
      case 'v': d->dup_mode = static_cast<unsigned char>(atoi(value)); break;
      case 'e': d->eof_text = value; break;
      case 'o': d->display_offset = strtoull(value, nullptr, 0); break;
      case 'f': add_format(d, value); break;
      default: return 2;
    }
  }
  int status = run_dump(d, argv + i);
  fflush(stdout);
  return status;
}

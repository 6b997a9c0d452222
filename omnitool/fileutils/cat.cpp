// cat: copy files to standard output, optionally numbering lines and
// showing non-printing bytes.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"

namespace {

constexpr char CAT_OPTIONS[] = "^etvAnbu\0Aetv";

enum : uint32_t {
  CAT_ENDS = option_bit(CAT_OPTIONS, 'e'),
  CAT_TABS = option_bit(CAT_OPTIONS, 't'),
  CAT_VISIBLE = option_bit(CAT_OPTIONS, 'v'),
  CAT_ALL = option_bit(CAT_OPTIONS, 'A'),
  CAT_NUMBER = option_bit(CAT_OPTIONS, 'n'),
  CAT_NUMBER_NONBLANK = option_bit(CAT_OPTIONS, 'b'),
  CAT_UNBUFFERED = option_bit(CAT_OPTIONS, 'u'),
};
constexpr uint32_t CAT_SHOW = CAT_ENDS | CAT_TABS | CAT_VISIBLE;

bool is_stdin(const char *name) { return strcmp(name, "-") == 0; }

// Standard output when it is a regular file: an input that is the same file
// would be read while it grows (cat f >> f never ends and fills the disk).
struct stat output_file;
bool output_is_file;

void note_output_file() {
  output_is_file = fstat(STDOUT_FILENO, &output_file) == 0 && S_ISREG(output_file.st_mode);
}

bool input_is_output(int fd, const char *name) {
  struct stat st;
  if (!output_is_file || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_dev != output_file.st_dev || st.st_ino != output_file.st_ino) return false;
  msg_error("%s: input file is output", name);
  return true;
}

// Opens an operand for the block-reading paths; -1 when it is not to be read.
int open_input(const char *name) {
  int fd = is_stdin(name) ? STDIN_FILENO : open_with_warning(name, O_RDONLY);
  if (fd >= 0 && input_is_output(fd, name)) {
    if (fd != STDIN_FILENO) close(fd);
    return -1;
  }
  return fd;
}

int copy_plain(char **names) {
  int status = 0;
  for (; *names; names++) {
    int fd = open_input(*names);
    if (fd < 0) {
      status = 1;
      continue;
    }
    if (copy_descriptor_to_end(fd, STDOUT_FILENO) < 0) status = 1;
    if (fd != STDIN_FILENO) close(fd);
  }
  return status;
}

// Lines are copied as they come rather than gathered whole: a line may be
// longer than memory holds (a disk image, /dev/zero).
int number_lines(char **names, uint32_t opts) {
  int status = 0;
  unsigned number = 0;  // runs on across files
  char buffer[4096];
  for (; *names; names++) {
    int fd = is_stdin(*names) ? STDIN_FILENO : open(*names, O_RDONLY);
    if (fd < 0) {
      msg_errno_text(*names);
      status = 1;
      continue;
    }
    if (input_is_output(fd, *names)) {
      if (fd != STDIN_FILENO) close(fd);
      status = 1;
      continue;
    }
    bool at_line_start = true;
    ssize_t count;
    while ((count = read_retrying(fd, buffer, sizeof buffer)) > 0) {
      for (char *p = buffer, *end = buffer + count; p < end;) {
        bool empty = *p == '\n';
        if (at_line_start && (!(opts & CAT_NUMBER_NONBLANK) || !empty))
          printf("%*u%s", 6, ++number, "\t");
        char *newline = static_cast<char *>(memchr(p, '\n', end - p));
        char *next = newline ? newline + 1 : end;
        fwrite(p, 1, next - p, stdout);
        at_line_start = newline != nullptr;
        p = next;
      }
    }
    if (!at_line_start) putchar_stdout('\n');
    if (count < 0) {
      msg_errno_text(*names);
      status = 1;
    }
    if (fd != STDIN_FILENO) close(fd);
  }
  return status;
}

void show_byte(unsigned char c, uint32_t opts) {
  if (c >= 128) {
    fputs_stdout("M-");
    c -= 128;
    // In the upper half a tab or newline is only a control byte.
    if (c == '\t' || c == '\n') {
      putchar_stdout('^');
      putchar_stdout(c ^ 0x40);
      return;
    }
  }
  if (c == '\t' && !(opts & CAT_TABS)) {
    putchar_stdout(c);
  } else if (c == '\n') {
    if (opts & CAT_ENDS) putchar_stdout('$');
    putchar_stdout(c);
  } else if (c < 32 || c == 127) {
    putchar_stdout('^');
    putchar_stdout(c ^ 0x40);
  } else {
    putchar_stdout(c);
  }
}

int show_visible(char **names, uint32_t opts) {
  int status = 0;
  bool numbering = opts & (CAT_NUMBER | CAT_NUMBER_NONBLANK);
  // Line starts are a property of the output, so they carry across files.
  unsigned number = 0;
  bool at_line_start = true;
  unsigned char buffer[1024];
  for (; *names; names++) {
    int fd = open_input(*names);
    if (fd < 0) {
      status = 1;
      continue;
    }
    ssize_t count;
    while ((count = read_retrying(fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; i < count; i++) {
        unsigned char c = buffer[i];
        if (numbering && at_line_start && !((opts & CAT_NUMBER_NONBLANK) && c == '\n'))
          printf("%6u  ", ++number);
        at_line_start = c == '\n';
        show_byte(c, opts);
      }
    }
    if (count < 0) {
      msg_errno_text(*names);
      status = 1;
    }
    if (fd != STDIN_FILENO) close(fd);
  }
  return status;
}

}  // namespace

int cat_main(int argc, char **argv) {
  uint32_t opts = parse_options(argv, CAT_OPTIONS);
  argv += optind;
  char *standard_input[] = {const_cast<char *>("-"), nullptr};
  if (!*argv) argv = standard_input;
  note_output_file();
  int status;
  if (opts & CAT_SHOW)
    status = show_visible(argv, opts);
  else if (opts & (CAT_NUMBER | CAT_NUMBER_NONBLANK))
    status = number_lines(argv, opts);
  else
    status = copy_plain(argv);
  flush_stdout_and_exit(status);
}

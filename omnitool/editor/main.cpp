// vi [-c CMD]... [-R] [-H] [FILE]...: the applet entry, the start-up
// commands from EXINIT or $HOME/.exrc, and the files edited in turn.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "editor/editor.h"

char **file_operands;
int file_index;

namespace {

constexpr char VI_OPTIONS[] = "c:*HhR";

enum : uint32_t {
  VI_COMMAND = option_bit(VI_OPTIONS, 'c'),
  VI_FEATURES = option_bit(VI_OPTIONS, 'H'),
  VI_HELP = option_bit(VI_OPTIONS, 'h'),
  VI_READONLY = option_bit(VI_OPTIONS, 'R')
};

bool alternate_screen;

}  // namespace

// A hook that was in place before the editor's own, run after it.
static void (*outer_die_hook)();

static void restore_terminal_and_chain() {
  restore_terminal();
  if (outer_die_hook) outer_die_hook();
}

// A fatal error anywhere leaves the terminal as it was found.
void restore_terminal() {
  raw_mode_off();
  if (alternate_screen) {
    fputs("\x1b[?1049l", stdout);
    fflush(stdout);
    alternate_screen = false;
  }
}

namespace {

char *read_whole_file(int fd) {
  size_t used = 0, size = 4096;
  char *text = static_cast<char *>(alloc_or_die(size));
  for (;;) {
    ssize_t n = read_retrying(fd, text + used, size - used - 1);
    if (n <= 0) break;
    used += n;
    if (used + 1 == size) text = static_cast<char *>(realloc_or_die(text, size *= 2));
  }
  text[used] = '\0';
  return text;
}

// The start-up file is read only when it is the user's own and nobody else
// may change it.
char *startup_file_text() {
  const char *home = getenv("HOME");
  if (!home || !*home) return nullptr;
  char *path = concat_path_file(home, ".exrc");
  char *text = nullptr;
  struct stat st;
  if (stat(path, &st) == 0) {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_uid != getuid()) {
      status_message_standout(".exrc: permission denied");
    } else {
      int fd = open(path, O_RDONLY);
      if (fd >= 0) {
        text = read_whole_file(fd);
        close(fd);
      }
    }
  }
  free(path);
  return text;
}

void initialise_state() {
  ed = static_cast<EditorState *>(zalloc_or_die(sizeof *ed));
  ed->counted_change_count = -1;
  ed->search_pattern = static_cast<char *>(zalloc_or_die(2));
  ed->next_indent = -1;
  ed->tabstop = 8;
  ed->queue_state = QUEUE_IDLE;
  ed->cur_register = REG_DEFAULT;
  ed->screen_rows = 24;
  ed->screen_cols = 80;
}

}  // namespace

int vi_main(int argc, char **argv) {
  initialise_state();
  uint32_t opts = parse_options(argv, VI_OPTIONS, &ed->startup_commands);
  if (opts & VI_HELP) usage_failure();
  if (opts & VI_FEATURES) {
    print_features();
    fflush(stdout);
    usage_failure();
  }
  if (opts & VI_READONLY) ed->readonly_bits |= READONLY_MODE;
  file_operands = argv + optind;
  ed->file_count = argc - optind;

  static char output[16384];
  setvbuf(stdout, output, _IOFBF, sizeof output);
  outer_die_hook = die_hook;
  die_hook = restore_terminal_and_chain;

  const char *exinit = getenv("EXINIT");
  char *startup = exinit ? strdup_or_die(exinit) : startup_file_text();
  if (startup) {
    load_file(nullptr);
    run_command_lines(startup);
    free(startup);
  }

  fputs("\x1b[?1049h", stdout);
  alternate_screen = true;
  file_index = 0;
  do {
    edit_file(ed->file_count > 0 && file_index >= 0 ? file_operands[file_index] : nullptr);
    ++file_index;
  } while (file_index < ed->file_count);
  fputs("\x1b[?1049l", stdout);
  alternate_screen = false;
  fflush(stdout);
  die_hook = outer_die_hook;
  return 0;
}

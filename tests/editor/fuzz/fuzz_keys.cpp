// libFuzzer target: the editor on arbitrary keys, and on arbitrary colon
// command lines given with -c. An input is
//   one byte of choices, two bytes of text length (little endian), the
//   text of the file edited, then the keys;
// choice bit 0 adds -R, bit 1 gives the first line of the keys to -c, bit 2
// edits with no file operand, bit 3 uses a screen of 5 rows and 10 columns.
// The keys come from a file, so the editor reads them without waiting and
// ends with "can't read user input" when they run out, a fatal error that
// jumps back here. Shell commands do not run (system is replaced below),
// and the editor runs as nobody in a directory of its own, so that written
// files stay there.
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../../fileutils/fuzz/fuzz_common.h"
#include "core/applets.h"
#include "editor/editor.h"

extern "C" int system(const char *) { return 0; }

namespace {

void settle_once() {
  static bool done;
  if (done) return;
  done = true;
  // A memory file system: the editor syncs what it writes.
  char dir[] = "/dev/shm/vi-fuzz-XXXXXX";
  if (!mkdtemp(dir) || chmod(dir, 0777) != 0 || chdir(dir) != 0) abort();
  if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    abort();
  setenv("HOME", dir, 1);
  unsetenv("EXINIT");
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) abort();
  close(null_fd);
}

// What one run left behind: the next run starts from a fresh state record.
void free_editor() {
  if (!ed) return;
  undo_free_all();
  for (int r = 0; r < REGISTER_COUNT; ++r) free(ed->registers[r]);
  while (OptionList *item = ed->startup_commands) {
    ed->startup_commands = item->next;
    free(item);
  }
  free(ed->buf_start);
  free(ed->screen_image);
  free(ed->file_name);
  free(ed->alt_file_name);
  free(ed->search_pattern);
  free(ed->replay_text);
  free(ed);
  ed = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size < 3) return 0;
  settle_once();
  fuzz_init("vi");
  unsigned char choice = data[0];
  size_t text_len = data[1] | data[2] << 8;
  data += 3, size -= 3;
  if (text_len > size) text_len = size;
  FILE *f = fopen("f", "wb");
  if (!f) abort();
  if (text_len && fwrite(data, 1, text_len, f) != text_len) abort();
  fclose(f);
  const char *keys = reinterpret_cast<const char *>(data + text_len);
  size_t keys_len = size - text_len;
  static char command[256];
  command[0] = '\0';
  if (choice & 2) {
    const char *nl = static_cast<const char *>(memchr(keys, '\n', keys_len));
    size_t n = nl ? static_cast<size_t>(nl - keys) : keys_len;
    if (n >= sizeof command) n = sizeof command - 1;
    memcpy(command, keys, n);
    command[n] = '\0';
    size_t used = nl ? n + 1 : keys_len;
    if (used > keys_len) used = keys_len;
    keys += used, keys_len -= used;
  }
  fuzz_file_on(STDIN_FILENO, keys, keys_len);
  setenv("LINES", choice & 8 ? "5" : "24", 1);
  setenv("COLUMNS", choice & 8 ? "10" : "80", 1);
  char name[] = "vi", readonly[] = "-R", c[] = "-c", file[] = "f";
  char *argv[7] = {name};
  int argc = 1;
  if (choice & 1) argv[argc++] = readonly;
  if (choice & 2) argv[argc++] = c, argv[argc++] = command;
  if (!(choice & 4)) argv[argc++] = file;
  argv[argc] = nullptr;
  optind = 0;
  if (setjmp(fuzz_jump) == 0) vi_main(argc, argv);
  free_editor();
  return 0;
}

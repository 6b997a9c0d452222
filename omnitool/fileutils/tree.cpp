// tree: print directories recursively as an indented tree drawn with ASCII
// connectors, then count the directories and files seen.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"

namespace {

constexpr char TEE[] = "|-- ";
constexpr char ELBOW[] = "`-- ";
constexpr char BAR[] = "|   ";
constexpr char BLANK[] = "    ";
constexpr size_t STEP = 4;

// Each depth adds one 4-character column; a directory is descended only
// while its column starts at most this far into the buffer.
constexpr size_t DEEPEST_COLUMN = 1007;

unsigned directory_count, file_count;
char prefix[1024];

void put_column(char *point, const char *text) { memcpy(point, text, STEP + 1); }

// Lists directory dir, whose entries draw their connectors at point.
void list_tree(const char *dir, char *point) {
  struct dirent **entries;
  int count = scandir(dir, &entries, nullptr, alphasort);
  if (count < 0) {
    printf("%s [error opening dir]\n", dir);
    return;
  }
  printf("%s\n", dir);
  // The way back is held open, so relative arguments and deep levels return
  // to exactly where they started.
  int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (back < 0) msg_errno_die("can't open '%s'", ".");
  chdir_or_die(dir);
  for (int k = 1; k <= count; k++) {
    const char *name = entries[k - 1]->d_name;
    if (name[0] == '.') {
      free(entries[k - 1]);
      continue;
    }
    bool last = k == count;
    struct stat st;
    int status = lstat(name, &st);
    put_column(point, last ? ELBOW : TEE);
    fputs_stdout(prefix);
    if (status != 0) {
      printf("%s\n", name);
      file_count++;
    } else if (S_ISLNK(st.st_mode)) {
      char *target = readlink_alloc(name);
      printf("%s -> %s\n", name, target ? target : "(null)");
      free(target);
      file_count++;
    } else if (S_ISDIR(st.st_mode) && static_cast<size_t>(point - prefix) <= DEEPEST_COLUMN) {
      put_column(point, last ? BLANK : BAR);
      list_tree(name, point + STEP);
      directory_count++;
    } else {
      printf("%s\n", name);
      file_count++;
    }
    free(entries[k - 1]);
  }
  free(entries);
  if (fchdir(back) != 0) msg_errno_die("can't change directory to '%s'", "..");
  close(back);
}

}  // namespace

int tree_main(int argc, char **argv) {
  char *dot[] = {const_cast<char *>("."), nullptr};
  char **dirs = argc > 1 ? argv + 1 : dot;
  for (; *dirs; dirs++) {
    prefix[0] = '\0';
    list_tree(*dirs, prefix);
  }
  printf("\n%u directories, %u files\n", directory_count, file_count);
  flush_stdout_and_exit(0);
}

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
bool on_terminal;  // names are masked there, as ls masks them
int status;

// NOTE: the walk holds one descriptor per level and reads each directory
// through one shared buffer, so it never changes the working directory and
// allocates nothing per directory once the pools have grown. The names of
// every level on the current path live in one pool, the current level's
// after its parent's; they are found by offset, since the pool moves when it
// grows. Each name follows the kind of file its directory entry gives.
struct NamePool {
  char *text;
  size_t used, room;
  size_t *starts;
  size_t count, slots;
};
NamePool pool;
alignas(8) char entries_buffer[8192];
char *link_target;
size_t link_room;

const char *shown(const char *name) { return on_terminal ? printable_name(name, nullptr) : name; }

void put_column(char *point, const char *text) { memcpy(point, text, STEP + 1); }

void keep_name(const char *name, unsigned char kind) {
  size_t length = strlen(name) + 2;
  if (pool.used + length > pool.room) {
    pool.room = (pool.used + length) * 2;
    pool.text = static_cast<char *>(realloc_or_die(pool.text, pool.room));
  }
  if (pool.count == pool.slots) {
    pool.slots = pool.slots ? pool.slots * 2 : 256;
    pool.starts = static_cast<size_t *>(realloc_or_die(pool.starts, pool.slots * sizeof *pool.starts));
  }
  pool.text[pool.used] = static_cast<char>(kind);
  memcpy(pool.text + pool.used + 1, name, length - 1);
  pool.starts[pool.count++] = pool.used + 1;
  pool.used += length;
}

// The C library's collating order of names is byte order in this system.
int by_name(const void *a, const void *b) {
  return strcmp(pool.text + *static_cast<const size_t *>(a),
                pool.text + *static_cast<const size_t *>(b));
}

// Adds every entry of the directory open as fd to the pool, sorted; false
// when it cannot be read.
bool read_names(int fd, size_t first) {
  for (;;) {
    int n = getdents(fd, reinterpret_cast<struct dirent *>(entries_buffer), sizeof entries_buffer);
    if (n < 0) return false;
    if (n == 0) break;
    for (int at = 0; at < n;) {
      auto *entry = reinterpret_cast<struct dirent *>(entries_buffer + at);
      keep_name(entry->d_name, entry->d_type);
      at += entry->d_reclen;
    }
  }
  qsort(pool.starts + first, pool.count - first, sizeof *pool.starts, by_name);
  return true;
}

// The target of link name in directory fd, as the shared buffer, grown in
// steps of 80 bytes until it fits; null when it cannot be read.
const char *read_link(int fd, const char *name) {
  for (;;) {
    ssize_t n = link_room ? readlinkat(fd, name, link_target, link_room) : 0;
    if (n < 0) return nullptr;
    if (link_room && static_cast<size_t>(n) < link_room) {
      link_target[n] = '\0';
      return link_target;
    }
    link_room += 80;
    link_target = static_cast<char *>(realloc_or_die(link_target, link_room));
  }
}

void print_line(const char *name) {
  fputs_stdout(shown(name));
  putchar_stdout('\n');
}

void list_tree(int parent, const char *dir, char *point);

// The kind of an entry as lstat tells it: DT_UNKNOWN when lstat fails,
// which shows as any other file does.
unsigned char entry_kind(int fd, const char *name, unsigned char kind) {
  if (kind != DT_UNKNOWN) return kind;
  struct stat st;
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
}

// One entry of a listed directory, its connector already in the prefix.
// Where the directory entry tells the kind of file, no lstat is needed: the
// output depends on nothing else.
void show_entry(int fd, const char *name, unsigned char kind, bool last, char *point) {
  kind = entry_kind(fd, name, kind);
  put_column(point, last ? ELBOW : TEE);
  fputs_stdout(prefix);
  if (kind == DT_LNK) {
    const char *target = read_link(fd, name);
    fputs_stdout(shown(name));
    fputs_stdout(" -> ");
    print_line(target ? target : "(null)");
    file_count++;
  } else if (kind == DT_DIR && static_cast<size_t>(point - prefix) <= DEEPEST_COLUMN) {
    put_column(point, last ? BLANK : BAR);
    list_tree(fd, name, point + STEP);
    directory_count++;
  } else {
    print_line(name);
    file_count++;
  }
}

// Lists directory dir (relative to the directory open as parent), whose
// entries draw their connectors at point.
void list_tree(int parent, const char *dir, char *point) {
  size_t first = pool.count, first_byte = pool.used;
  int fd = openat(parent, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !read_names(fd, first)) {
    fputs_stdout(shown(dir));
    fputs_stdout(" [error opening dir]\n");
  } else {
    print_line(dir);
    // Reading a directory needs only read permission, looking at its
    // entries also search permission: without it the entries stay unlisted.
    struct stat self;
    if (fstatat(fd, ".", &self, 0) != 0) {
      msg_errno("can't change directory to '%s'", dir);
      status = 1;
    } else {
      size_t count = pool.count - first;
      for (size_t k = 0; k < count; k++) {
        const char *name = pool.text + pool.starts[first + k];
        if (name[0] == '.') continue;
        // Copied out, since deeper levels may move the pool.
        char own[sizeof(dirent::d_name)];
        memcpy(own, name, strlen(name) + 1);
        show_entry(fd, own, static_cast<unsigned char>(name[-1]), k + 1 == count, point);
      }
    }
  }
  if (fd >= 0) close(fd);
  pool.count = first;
  pool.used = first_byte;
}

}  // namespace

int tree_main(int argc, char **argv) {
  char *dot[] = {const_cast<char *>("."), nullptr};
  char **dirs = argc > 1 ? argv + 1 : dot;
  on_terminal = isatty(STDOUT_FILENO);
  static char out_buffer[32 * 1024];
  if (!on_terminal) setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  for (; *dirs; dirs++) {
    prefix[0] = '\0';
    list_tree(AT_FDCWD, *dirs, prefix);
  }
  printf("\n%u directories, %u files\n", directory_count, file_count);
  flush_stdout_and_exit(status);
}

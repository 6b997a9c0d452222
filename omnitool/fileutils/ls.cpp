// ls: list files and directories in columns, one per line or in the long
// format, sorted by name, size, time, extension or version, optionally
// recursing into subdirectories.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"

namespace {

enum : uint32_t {
  LS_COLUMNS = 1 << 0,
  LS_ALL = 1 << 1,
  LS_DIRECTORY = 1 << 2,
  LS_INODE = 1 << 3,
  LS_ONE = 1 << 4,
  LS_LONG = 1 << 5,
  LS_NO_OWNER = 1 << 6,
  LS_NUMERIC = 1 << 7,
  LS_SIZE = 1 << 8,
  LS_ACROSS = 1 << 9,
  LS_ALMOST_ALL = 1 << 10,
  LS_KIBIBYTES = 1 << 11,
  LS_CLASSIFY = 1 << 12,
  LS_SLASH = 1 << 13,
  LS_RECURSIVE = 1 << 14,
  LS_QUOTE = 1 << 15,
  LS_CTIME = 1 << 16,
  LS_SORT_TIME = 1 << 17,
  LS_ATIME = 1 << 18,
  LS_SORT_SIZE = 1 << 19,
  LS_SORT_EXTENSION = 1 << 20,
  LS_REVERSE = 1 << 21,
  LS_SORT_VERSION = 1 << 22,
  LS_DEREFERENCE = 1 << 23,
  LS_FOLLOW_OPERANDS = 1 << 24,
  LS_HUMAN = 1 << 25,
  LS_TABSIZE = 1 << 26,
  LS_WIDTH = 1 << 27,
};

constexpr char LS_OPTIONS[] =
    "^Cadi1lgnsxAkFpRQctuSXrvLHhT:w:"
    "\0nl:gl:t-S:S-t:H-L:L-H:C-xl:x-Cl:l-xC:C-1:1-C:x-1:1-x:c-u:u-c:w+";

// Options under which an operand's symbolic link is shown, not followed.
constexpr uint32_t LS_SHOWS_LINKS = LS_LONG | LS_INODE | LS_SIZE | LS_CLASSIFY;
// Options that need more of an entry than its name and type.
constexpr uint32_t LS_NEEDS_STATUS =
    LS_SHOWS_LINKS | LS_SLASH | LS_SORT_TIME | LS_SORT_SIZE | LS_DEREFERENCE | LS_CTIME | LS_ATIME;

// A recent time shows the clock; an old one (or one far ahead) the year.
constexpr int64_t HALF_A_YEAR = 365 * 24 * 3600 / 2;
constexpr int64_t FUTURE_SLACK = 899;

struct FileEntry {
  const char *name;
  const char *full_name;
  FileEntry *next;
  mode_t lstat_mode;
  mode_t stat_mode;
  mode_t mode;
  uint64_t size;
  uid_t uid;
  gid_t gid;
  int64_t time;
  uint64_t inode;
  uint64_t blocks;
  unsigned long nlink;
  unsigned rdev_major;
  unsigned rdev_minor;
  bool name_owned;
};

uint32_t opts;

struct ListingState {
  unsigned char exit_code;
  unsigned char show_dir_names;
  int terminal_width;
  int64_t now;
};
ListingState state;

// NOTE: a directory's entries and their paths are carved from blocks that
// are released together once the directory is shown, so listing a large
// directory costs one allocation per block, not two per entry.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  ~Arena() { release(); }

  void *take(size_t size) {
    size = (size + 7) & ~size_t{7};
    if (!top || top->size - top->used < size) grow(size);
    void *p = top->data + top->used;
    top->used += size;
    return p;
  }

  void release() {
    while (top) {
      Block *prev = top->prev;
      free(top);
      top = prev;
    }
  }

 private:
  struct Block {
    Block *prev;
    size_t used;
    size_t size;
    alignas(8) char data[];
  };
  static constexpr size_t BLOCK_SIZE = 32 * 1024;

  void grow(size_t size) {
    size_t room = size > BLOCK_SIZE ? size : BLOCK_SIZE;
    auto *block = static_cast<Block *>(alloc_or_die(sizeof(Block) + room));
    block->prev = top;
    block->used = 0;
    block->size = room;
    top = block;
  }

  Block *top = nullptr;
};

unsigned device_major(uint64_t rdev) {
  return static_cast<unsigned>(((rdev >> 8) & 0xfff) | ((rdev >> 32) & 0xfffff000));
}

unsigned device_minor(uint64_t rdev) {
  return static_cast<unsigned>((rdev & 0xff) | ((rdev >> 12) & 0xffffff00));
}

void fill_entry(FileEntry *e, const struct stat &st, bool followed) {
  (followed ? e->stat_mode : e->lstat_mode) = st.st_mode;
  e->mode = st.st_mode;
  e->size = st.st_size;
  e->uid = st.st_uid;
  e->gid = st.st_gid;
  e->time = opts & LS_CTIME ? st.st_ctime : opts & LS_ATIME ? st.st_atime : st.st_mtime;
  e->inode = st.st_ino;
  e->blocks = st.st_blocks;
  e->nlink = st.st_nlink;
  e->rdev_major = device_major(st.st_rdev);
  e->rdev_minor = device_minor(st.st_rdev);
}

// Fills e from the file at path (relative to directory fd at); false, with
// the path reported, when the file cannot be examined.
bool stat_entry(FileEntry *e, int at, const char *path, FollowLinks follow) {
  struct stat st;
  bool followed = follow == FollowLinks::yes || (opts & LS_DEREFERENCE);
  if (fstatat(at, path, &st, followed ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    msg_errno_text(e->full_name);
    state.exit_code = 1;
    return false;
  }
  fill_entry(e, st, followed);
  return true;
}

// The type bits a directory entry announces, or 0 when it does not say.
mode_t type_from_dirent(unsigned char type) {
  switch (type) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;
  }
}

const char *extension(const char *name) {
  const char *dot = strchr(name, '.');
  return dot ? dot : "";
}

template <typename T>
int descending(T a, T b) {
  return (a < b) - (a > b);
}

int compare_entries(const void *left, const void *right) {
  const FileEntry *a = *static_cast<FileEntry *const *>(left);
  const FileEntry *b = *static_cast<FileEntry *const *>(right);
  int r = 0;
  if (opts & LS_SORT_SIZE)
    r = descending(a->size, b->size);
  else if (opts & LS_SORT_TIME)
    r = descending(a->time, b->time);
  else if (opts & LS_SORT_VERSION)
    r = strverscmp(a->name, b->name);
  else if (opts & LS_SORT_EXTENSION)
    r = strcmp(extension(a->name), extension(b->name));
  if (r == 0) r = strcmp(a->name, b->name);
  return r;
}

void sort_entries(FileEntry **list, unsigned count) {
  qsort(list, count, sizeof *list, compare_entries);
  if (!(opts & LS_REVERSE)) return;
  for (unsigned i = 0, j = count; i + 1 < j; i++, j--) {
    FileEntry *t = list[i];
    list[i] = list[j - 1];
    list[j - 1] = t;
  }
}

// Characters a name takes on screen: with -Q its quotes and a backslash
// before each quote or backslash inside.
int name_width(const char *name) {
  int width = static_cast<int>(strlen(name));
  if (!(opts & LS_QUOTE)) return width;
  for (const char *p = name; *p; p++) width += *p == '"' || *p == '\\';
  return width + 2;
}

int show_name(const char *text) {
  const char *shown = printable_name(text, nullptr);
  if (!(opts & LS_QUOTE)) {
    fputs_stdout(shown);
    return static_cast<int>(strlen(shown));
  }
  int n = 2;
  putchar_stdout('"');
  for (const char *p = shown; *p; p++) {
    if (*p == '"' || *p == '\\') {
      putchar_stdout('\\');
      n++;
    }
    putchar_stdout(*p);
    n++;
  }
  putchar_stdout('"');
  return n;
}

char indicator(mode_t mode) {
  if (S_ISDIR(mode)) return '/';
  if (!(opts & LS_CLASSIFY)) return 0;
  if (S_ISREG(mode)) return mode & 0111 ? '*' : 0;
  if (S_ISFIFO(mode)) return '|';
  if (S_ISLNK(mode)) return '@';
  if (S_ISSOCK(mode)) return '=';
  return 0;
}

int show_indicator(mode_t mode) {
  char c = indicator(mode);
  if (!c) return 0;
  putchar_stdout(c);
  return 1;
}

// The ten-character type and permission text of the long format.
void mode_string(mode_t mode, char out[11]) {
  out[0] = "?pc?d?b?-?l?s???"[(mode & S_IFMT) >> 12];
  constexpr mode_t special[3] = {S_ISUID, S_ISGID, S_ISVTX};
  for (int who = 0; who < 3; who++) {
    unsigned bits = (mode >> (6 - 3 * who)) & 7;
    char *p = out + 1 + 3 * who;
    p[0] = bits & 4 ? 'r' : '-';
    p[1] = bits & 2 ? 'w' : '-';
    bool exec = bits & 1;
    if (mode & special[who])
      p[2] = who == 2 ? (exec ? 't' : 'T') : (exec ? 's' : 'S');
    else
      p[2] = exec ? 'x' : '-';
  }
  out[10] = '\0';
}

int show_time(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  const char *text = ctime(&t);
  if (!text) return printf("%12lld ", static_cast<long long>(seconds));
  text += 4;  // the month comes after the day of the week
  if (seconds > state.now + FUTURE_SLACK || state.now - seconds >= HALF_A_YEAR) {
    char year[16];
    safe_copy(year, text + 16, sizeof year);
    if (char *newline = strchr(year, '\n')) *newline = '\0';
    return printf("%.7s%6s ", text, year);
  }
  return printf("%.12s ", text);
}

int show_long_columns(const FileEntry *e) {
  char mode[11];
  mode_string(e->mode, mode);
  int n = printf("%-10s %4lu ", mode, e->nlink);
  if (opts & LS_NUMERIC) {
    if (!(opts & LS_NO_OWNER)) n += printf("%-8u ", static_cast<unsigned>(e->uid));
    n += printf("%-8u ", static_cast<unsigned>(e->gid));
  } else {
    if (!(opts & LS_NO_OWNER)) n += printf("%-8.8s ", user_name(e->uid));
    n += printf("%-8.8s ", group_name(e->gid));
  }
  if (S_ISCHR(e->mode) || S_ISBLK(e->mode))
    n += printf("%4u, %3u ", e->rdev_major, e->rdev_minor);
  else if (opts & LS_HUMAN)
    n += printf("%7s ", human_readable(e->size, 1, 0));
  else
    n += printf("%9llu ", static_cast<unsigned long long>(e->size));
  return n + show_time(e->time);
}

// Writes one entry without a line end; returns the characters written.
int show_entry(const FileEntry *e) {
  char *target = nullptr;
  if ((opts & LS_LONG) && S_ISLNK(e->mode)) target = readlink_with_warning(e->full_name);
  int n = 0;
  if (opts & LS_INODE) n += printf("%7llu ", static_cast<unsigned long long>(e->inode));
  if (opts & LS_SIZE) {
    if (opts & LS_HUMAN)
      n += printf("%7s ", human_readable(e->blocks, 512, 0));
    else
      n += printf("%6llu ", static_cast<unsigned long long>((e->blocks + 1) / 2));
  }
  if (opts & LS_LONG) n += show_long_columns(e);
  n += show_name(e->name);
  if (target) {
    fputs_stdout(" -> ");
    n += 4 + show_name(target);
    free(target);
    struct stat st;
    if ((opts & (LS_CLASSIFY | LS_SLASH)) && stat(e->full_name, &st) == 0)
      n += show_indicator(st.st_mode);
  } else if (opts & (LS_CLASSIFY | LS_SLASH)) {
    n += show_indicator(e->mode);
  }
  return n;
}

void show_list(FileEntry **list, unsigned count) {
  if (opts & (LS_LONG | LS_ONE)) {
    for (unsigned i = 0; i < count; i++) {
      show_entry(list[i]);
      putchar_stdout('\n');
    }
    return;
  }
  int width = 0;
  for (unsigned i = 0; i < count; i++) {
    int w = name_width(list[i]->name);
    if (w > width) width = w;
  }
  width += 2;
  if (opts & LS_SIZE) width += 5;
  if (opts & LS_INODE) width += 8;
  unsigned columns = static_cast<unsigned>(state.terminal_width / width);
  if (columns < 2) columns = 1;
  unsigned rows = (count + columns - 1) / columns;
  for (unsigned row = 0; row < rows; row++) {
    int position = 0;
    for (unsigned column = 0; column < columns; column++) {
      unsigned index = opts & LS_ACROSS ? row * columns + column : column * rows + row;
      if (index >= count) continue;
      int start = static_cast<int>(column) * width;
      if (column > 0 && position < start) {
        printf("%*s", start - position, "");
        position = start;
      }
      position += show_entry(list[index]);
    }
    putchar_stdout('\n');
  }
}

// The entries of an open directory, linked in the order read.
FileEntry *read_entries(DIR *dir, const char *path, Arena &arena, unsigned *count) {
  size_t path_length = strlen(path);
  bool add_slash = !ends_with_char(path, '/');
  bool lazy = !(opts & LS_NEEDS_STATUS);
  FileEntry *head = nullptr;
  FileEntry **tail = &head;
  *count = 0;
  while (struct dirent *d = readdir(dir)) {
    const char *base = d->d_name;
    if (base[0] == '.') {
      if (!(opts & (LS_ALL | LS_ALMOST_ALL))) continue;
      bool dot_or_dot_dot = base[1] == '\0' || (base[1] == '.' && base[2] == '\0');
      if (dot_or_dot_dot && !(opts & LS_ALL)) continue;
    }
    size_t base_length = strlen(base);
    auto *e = static_cast<FileEntry *>(arena.take(sizeof(FileEntry)));
    *e = {};
    char *full = static_cast<char *>(arena.take(path_length + add_slash + base_length + 1));
    memcpy(full, path, path_length);
    if (add_slash) full[path_length] = '/';
    memcpy(full + path_length + add_slash, base, base_length + 1);
    e->full_name = full;
    e->name = full + path_length + add_slash;
    // Listed by name and type only, the type the directory gives is enough.
    e->mode = lazy ? type_from_dirent(d->d_type) : 0;
    if (!e->mode && !stat_entry(e, dirfd(dir), base, FollowLinks::no)) continue;
    *tail = e;
    tail = &e->next;
    ++*count;
  }
  return head;
}

FileEntry **entry_array(FileEntry *head, unsigned count, Arena &arena) {
  auto **list = static_cast<FileEntry **>(arena.take(count * sizeof(FileEntry *) + 1));
  for (unsigned i = 0; head; head = head->next) list[i++] = head;
  return list;
}

bool is_dot_or_dot_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The paths of the subdirectories to descend into, packed into one heap
// block (a null-terminated pointer array followed by the texts).
char **subdirectory_paths(FileEntry **list, unsigned count) {
  unsigned dirs = 0;
  size_t bytes = 0;
  for (unsigned i = 0; i < count; i++) {
    if (S_ISDIR(list[i]->mode) && !is_dot_or_dot_dot(list[i]->name)) {
      dirs++;
      bytes += strlen(list[i]->full_name) + 1;
    }
  }
  if (!dirs) return nullptr;
  auto **paths = static_cast<char **>(alloc_or_die((dirs + 1) * sizeof(char *) + bytes));
  char *text = reinterpret_cast<char *>(paths + dirs + 1);
  unsigned k = 0;
  for (unsigned i = 0; i < count; i++) {
    if (S_ISDIR(list[i]->mode) && !is_dot_or_dot_dot(list[i]->name)) {
      size_t length = strlen(list[i]->full_name) + 1;
      memcpy(text, list[i]->full_name, length);
      paths[k++] = text;
      text += length;
    }
  }
  paths[k] = nullptr;
  return paths;
}

void list_directory(const char *path, bool first) {
  if (state.show_dir_names || (opts & LS_RECURSIVE)) {
    if (!first) putchar_stdout('\n');
    printf("%s:\n", path);
  }
  DIR *dir = opendir_with_warning(path);
  if (!dir) {
    state.exit_code = 1;
    return;
  }
  char **subdirectories = nullptr;
  {
    Arena arena;
    unsigned count;
    FileEntry *head = read_entries(dir, path, arena, &count);
    closedir(dir);
    if (!count) return;
    FileEntry **list = entry_array(head, count, arena);
    sort_entries(list, count);
    show_list(list, count);
    if (opts & LS_RECURSIVE) subdirectories = subdirectory_paths(list, count);
  }
  if (!subdirectories) return;
  for (char **p = subdirectories; *p; p++) list_directory(*p, false);
  free(subdirectories);
}

}  // namespace

int ls_main(int argc, char **argv) {
  state.terminal_width = static_cast<int>(terminal_width(STDIN_FILENO)) - 1;
  state.now = time(nullptr);
  const char *tab_size = nullptr;
  int width = 0;
  opts = parse_options(argv, LS_OPTIONS, &tab_size, &width);
  if (opts & LS_WIDTH) state.terminal_width = width;
  if (opts & LS_DIRECTORY) opts &= ~LS_RECURSIVE;
  if ((opts & (LS_CTIME | LS_ATIME)) && !(opts & LS_LONG)) opts |= LS_SORT_TIME;
  if (!(opts & (LS_COLUMNS | LS_ONE | LS_LONG | LS_ACROSS)))
    opts |= isatty(STDOUT_FILENO) ? LS_COLUMNS : LS_ONE;
  // Long listings are written in large pieces, not a kilobyte at a time.
  static char out_buffer[32 * 1024];
  if (!isatty(STDOUT_FILENO)) setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

  argv += optind;
  char *dot[] = {const_cast<char *>("."), nullptr};
  if (!*argv) argv = dot;
  if (argv[0] && argv[1]) state.show_dir_names = 1;

  bool follow = !(opts & LS_SHOWS_LINKS) || (opts & LS_FOLLOW_OPERANDS);
  int operands = 0;
  while (argv[operands]) operands++;
  auto *entries = static_cast<FileEntry *>(zalloc_or_die(operands * sizeof(FileEntry) + 1));
  auto **files = static_cast<FileEntry **>(alloc_or_die(operands * sizeof(FileEntry *) + 1));
  auto **dirs = static_cast<FileEntry **>(alloc_or_die(operands * sizeof(FileEntry *) + 1));
  unsigned file_count = 0, dir_count = 0;
  for (int i = 0; i < operands; i++) {
    FileEntry *e = &entries[i];
    e->name = e->full_name = argv[i];
    if (!stat_entry(e, AT_FDCWD, argv[i], follow ? FollowLinks::yes : FollowLinks::no)) continue;
    if (!(opts & LS_DIRECTORY) && S_ISDIR(e->mode))
      dirs[dir_count++] = e;
    else
      files[file_count++] = e;
  }
  if (file_count) {
    sort_entries(files, file_count);
    show_list(files, file_count);
  }
  sort_entries(dirs, dir_count);
  for (unsigned i = 0; i < dir_count; i++)
    list_directory(dirs[i]->full_name, i == 0 && !file_count);
  flush_stdout_and_exit(state.exit_code);
}

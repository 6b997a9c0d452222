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

constexpr char LS_OPTIONS[] =
    "^Cadi1lgnsxAkFpRQctuSXrvLHhT:w:"
    "\0nl:gl:t-S:S-t:H-L:L-H:C-xl:x-Cl:l-xC:C-1:1-C:x-1:1-x:c-u:u-c:w+";

enum : uint32_t {
  LS_COLUMNS = option_bit(LS_OPTIONS, 'C'),
  LS_ALL = option_bit(LS_OPTIONS, 'a'),
  LS_DIRECTORY = option_bit(LS_OPTIONS, 'd'),
  LS_INODE = option_bit(LS_OPTIONS, 'i'),
  LS_ONE = option_bit(LS_OPTIONS, '1'),
  LS_LONG = option_bit(LS_OPTIONS, 'l'),
  LS_NO_OWNER = option_bit(LS_OPTIONS, 'g'),
  LS_NUMERIC = option_bit(LS_OPTIONS, 'n'),
  LS_SIZE = option_bit(LS_OPTIONS, 's'),
  LS_ACROSS = option_bit(LS_OPTIONS, 'x'),
  LS_ALMOST_ALL = option_bit(LS_OPTIONS, 'A'),
  LS_KIBIBYTES = option_bit(LS_OPTIONS, 'k'),
  LS_CLASSIFY = option_bit(LS_OPTIONS, 'F'),
  LS_SLASH = option_bit(LS_OPTIONS, 'p'),
  LS_RECURSIVE = option_bit(LS_OPTIONS, 'R'),
  LS_QUOTE = option_bit(LS_OPTIONS, 'Q'),
  LS_CTIME = option_bit(LS_OPTIONS, 'c'),
  LS_SORT_TIME = option_bit(LS_OPTIONS, 't'),
  LS_ATIME = option_bit(LS_OPTIONS, 'u'),
  LS_SORT_SIZE = option_bit(LS_OPTIONS, 'S'),
  LS_SORT_EXTENSION = option_bit(LS_OPTIONS, 'X'),
  LS_REVERSE = option_bit(LS_OPTIONS, 'r'),
  LS_SORT_VERSION = option_bit(LS_OPTIONS, 'v'),
  LS_DEREFERENCE = option_bit(LS_OPTIONS, 'L'),
  LS_FOLLOW_OPERANDS = option_bit(LS_OPTIONS, 'H'),
  LS_HUMAN = option_bit(LS_OPTIONS, 'h'),
  LS_TABSIZE = option_bit(LS_OPTIONS, 'T'),
  LS_WIDTH = option_bit(LS_OPTIONS, 'w'),
};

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
  mode_t mode;  // of the link itself or of what it points to, as examined
  uint64_t size;
  uid_t uid;
  gid_t gid;
  int64_t time;
  uint64_t inode;
  uint64_t blocks;
  unsigned long nlink;
  unsigned rdev_major;
  unsigned rdev_minor;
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
// are kept from one directory to the next and reused, so listing a tree
// costs a few allocations in all, not two per entry and a mapping per level.
class Arena {
 public:
  void *take(size_t size) {
    size = (size + 7) & ~size_t{7};
    if (!current || current->size - current->used < size) advance(size);
    void *p = current->data + current->used;
    current->used += size;
    return p;
  }

  // Everything taken so far is given up at once; the blocks stay.
  void reset() {
    current = first;
    if (current) current->used = 0;
  }

 private:
  struct Block {
    Block *next;
    size_t used;
    size_t size;
    alignas(8) char data[];
  };
  static constexpr size_t BLOCK_SIZE = 64 * 1024;

  void advance(size_t size) {
    if (current && current->next && current->next->size >= size) {
      current = current->next;
      current->used = 0;
      return;
    }
    size_t room = size > BLOCK_SIZE ? size : BLOCK_SIZE;
    auto *block = static_cast<Block *>(alloc_or_die(sizeof(Block) + room));
    block->used = 0;
    block->size = room;
    if (current) {
      block->next = current->next;
      current->next = block;
    } else {
      block->next = first;
      first = block;
    }
    current = block;
  }

  Block *first = nullptr;
  Block *current = nullptr;
};

Arena arena;

unsigned device_major(uint64_t rdev) {
  return static_cast<unsigned>(((rdev >> 8) & 0xfff) | ((rdev >> 32) & 0xfffff000));
}

unsigned device_minor(uint64_t rdev) {
  return static_cast<unsigned>((rdev & 0xff) | ((rdev >> 12) & 0xffffff00));
}

void fill_entry(FileEntry *e, const struct stat &st) {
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
  fill_entry(e, st);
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

// The orders; each falls back to the names' bytes when its keys are equal.
struct ByName {
  static int key(const FileEntry *, const FileEntry *) { return 0; }
};
struct BySize {
  static int key(const FileEntry *a, const FileEntry *b) { return descending(a->size, b->size); }
};
struct ByTime {
  static int key(const FileEntry *a, const FileEntry *b) { return descending(a->time, b->time); }
};
struct ByVersion {
  static int key(const FileEntry *a, const FileEntry *b) { return strverscmp(a->name, b->name); }
};
struct ByExtension {
  static int key(const FileEntry *a, const FileEntry *b) {
    return strcmp(extension(a->name), extension(b->name));
  }
};

template <typename Order>
bool before(const FileEntry *a, const FileEntry *b) {
  int r = Order::key(a, b);
  if (r == 0) r = strcmp(a->name, b->name);
  return r < 0;
}

// NOTE: a merge sort with the order compiled in, rather than qsort through
// a comparison pointer: sorting dominated listing a large directory.
template <typename Order>
void merge_sort(FileEntry **list, FileEntry **scratch, unsigned count) {
  constexpr unsigned RUN = 12;
  for (unsigned start = 0; start < count; start += RUN) {
    unsigned end = start + RUN < count ? start + RUN : count;
    for (unsigned i = start + 1; i < end; i++) {
      FileEntry *e = list[i];
      unsigned j = i;
      for (; j > start && before<Order>(e, list[j - 1]); j--) list[j] = list[j - 1];
      list[j] = e;
    }
  }
  FileEntry **from = list, **to = scratch;
  for (unsigned width = RUN; width < count; width *= 2) {
    for (unsigned left = 0; left < count; left += 2 * width) {
      unsigned middle = left + width < count ? left + width : count;
      unsigned right = left + 2 * width < count ? left + 2 * width : count;
      unsigned i = left, j = middle, k = left;
      while (i < middle && j < right)
        to[k++] = before<Order>(from[j], from[i]) ? from[j++] : from[i++];
      while (i < middle) to[k++] = from[i++];
      while (j < right) to[k++] = from[j++];
    }
    FileEntry **t = from;
    from = to;
    to = t;
  }
  if (from != list) memcpy(list, from, count * sizeof *list);
}

void sort_entries(FileEntry **list, unsigned count) {
  auto **scratch = static_cast<FileEntry **>(arena.take(count * sizeof *list + 1));
  if (opts & LS_SORT_SIZE)
    merge_sort<BySize>(list, scratch, count);
  else if (opts & LS_SORT_TIME)
    merge_sort<ByTime>(list, scratch, count);
  else if (opts & LS_SORT_VERSION)
    merge_sort<ByVersion>(list, scratch, count);
  else if (opts & LS_SORT_EXTENSION)
    merge_sort<ByExtension>(list, scratch, count);
  else
    merge_sort<ByName>(list, scratch, count);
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

// The columns before the name, built in one buffer and written at once:
// formatting through printf cost more than everything else in a long
// listing. The widths are minimums, as in printf.
struct Columns {
  char text[256];
  int length = 0;

  void put(const char *s, size_t n) {
    memcpy(text + length, s, n);
    length += static_cast<int>(n);
  }
  void spaces(int n) {
    for (; n > 0; n--) text[length++] = ' ';
  }
  // %-W.Ms: at most max characters, padded on the right to width.
  void left(const char *s, int width, size_t max) {
    size_t n = strnlen(s, max);
    put(s, n);
    spaces(width - static_cast<int>(n));
  }
  // %Ws: padded on the left to width.
  void right(const char *s, int width) {
    size_t n = strlen(s);
    spaces(width - static_cast<int>(n));
    put(s, n);
  }
  void number(uint64_t value, int width, bool on_left = false) {
    char digits[24];
    char *p = digits + sizeof digits;
    *--p = '\0';
    // Most values fit 32 bits, whose division needs no library call.
    for (; value > UINT32_MAX; value /= 10) *--p = static_cast<char>('0' + value % 10);
    uint32_t small = static_cast<uint32_t>(value);
    do *--p = static_cast<char>('0' + small % 10);
    while (small /= 10);
    if (on_left)
      left(p, width, sizeof digits);
    else
      right(p, width);
  }
  void two_digits(int value) {
    text[length++] = static_cast<char>('0' + value / 10);
    text[length++] = static_cast<char>('0' + value % 10);
  }
};

// The time as the C library's time text from the month on ("Dec 20 10:34"
// or "Dec 20  2026"), from the broken-down local time.
void put_time(Columns &c, int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) {
    c.number(static_cast<uint64_t>(seconds), 12);
    c.spaces(1);
    return;
  }
  constexpr char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  c.put(months + 3 * (tm.tm_mon % 12), 3);
  c.number(static_cast<unsigned>(tm.tm_mday), 3);
  c.spaces(1);
  if (seconds > state.now + FUTURE_SLACK || state.now - seconds >= HALF_A_YEAR) {
    long long year = tm.tm_year + 1900LL;
    char digits[24];
    snprintf(digits, sizeof digits, "%lld", year);
    c.right(digits, 6);
  } else {
    c.two_digits(tm.tm_hour);
    c.put(":", 1);
    c.two_digits(tm.tm_min);
  }
  c.spaces(1);
}

void put_long_columns(Columns &c, const FileEntry *e) {
  char mode[11];
  mode_string(e->mode, mode);
  c.put(mode, 10);
  c.spaces(1);
  c.number(e->nlink, 4);
  c.spaces(1);
  if (opts & LS_NUMERIC) {
    if (!(opts & LS_NO_OWNER)) {
      c.number(e->uid, 8, true);
      c.spaces(1);
    }
    c.number(e->gid, 8, true);
  } else {
    if (!(opts & LS_NO_OWNER)) {
      c.left(user_name(e->uid), 8, 8);
      c.spaces(1);
    }
    c.left(group_name(e->gid), 8, 8);
  }
  c.spaces(1);
  if (S_ISCHR(e->mode) || S_ISBLK(e->mode)) {
    c.number(e->rdev_major, 4);
    c.put(", ", 2);
    c.number(e->rdev_minor, 3);
  } else if (opts & LS_HUMAN) {
    c.right(human_readable(e->size, 1, 0), 7);
  } else {
    c.number(e->size, 9);
  }
  c.spaces(1);
  put_time(c, e->time);
}

// Writes one entry without a line end; returns the characters written.
int show_entry(const FileEntry *e) {
  char *target = nullptr;
  if ((opts & LS_LONG) && S_ISLNK(e->mode)) target = readlink_with_warning(e->full_name);
  Columns c;
  if (opts & LS_INODE) {
    c.number(e->inode, 7);
    c.spaces(1);
  }
  if (opts & LS_SIZE) {
    if (opts & LS_HUMAN)
      c.right(human_readable(e->blocks, 512, 0), 7);
    else
      c.number((e->blocks + 1) / 2, 6);
    c.spaces(1);
  }
  if (opts & LS_LONG) put_long_columns(c, e);
  fwrite(c.text, 1, c.length, stdout);
  int n = c.length + show_name(e->name);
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
  if (columns > count) columns = count;  // a huge -w must not mean a huge loop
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

bool shown_in_listing(const char *base) {
  if (base[0] != '.') return true;
  if (!(opts & (LS_ALL | LS_ALMOST_ALL))) return false;
  bool dot_or_dot_dot = base[1] == '\0' || (base[1] == '.' && base[2] == '\0');
  return !dot_or_dot_dot || (opts & LS_ALL);
}

FileEntry *new_entry(const char *path, size_t path_length, bool add_slash, const char *base) {
  size_t base_length = strlen(base);
  auto *e = static_cast<FileEntry *>(arena.take(sizeof(FileEntry)));
  *e = {};
  char *full = static_cast<char *>(arena.take(path_length + add_slash + base_length + 1));
  memcpy(full, path, path_length);
  if (add_slash) full[path_length] = '/';
  memcpy(full + path_length + add_slash, base, base_length + 1);
  e->full_name = full;
  e->name = full + path_length + add_slash;
  return e;
}

// The listed entries of the open directory fd, linked in the order read.
// The records are read in large batches: the library's own reads are small.
FileEntry *read_entries(int fd, const char *path, unsigned *count) {
  static char batch[32 * 1024];
  size_t path_length = strlen(path);
  bool add_slash = !ends_with_char(path, '/');
  bool lazy = !(opts & LS_NEEDS_STATUS);
  FileEntry *head = nullptr;
  FileEntry **tail = &head;
  *count = 0;
  int got;
  while ((got = getdents(fd, reinterpret_cast<struct dirent *>(batch), sizeof batch)) > 0) {
    for (int at = 0; at < got;) {
      auto *d = reinterpret_cast<struct dirent *>(batch + at);
      at += d->d_reclen;
      if (!shown_in_listing(d->d_name)) continue;
      FileEntry *e = new_entry(path, path_length, add_slash, d->d_name);
      // Listed by name and type only, the type the directory gives is enough.
      e->mode = lazy ? type_from_dirent(d->d_type) : 0;
      if (!e->mode && !stat_entry(e, fd, d->d_name, FollowLinks::no)) continue;
      *tail = e;
      tail = &e->next;
      ++*count;
    }
  }
  if (got < 0) {
    msg_errno("can't read directory '%s'", path);
    state.exit_code = 1;
  }
  return head;
}

FileEntry **entry_array(FileEntry *head, unsigned count) {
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

// A directory being listed, for the ones below it: following links, a
// link back up would otherwise be listed again and again.
struct Ancestor {
  dev_t device;
  ino_t inode;
  const Ancestor *up;
};

bool listed_above(const char *path, const Ancestor *up, Ancestor *here) {
  struct stat st;
  if (stat(path, &st) != 0) return false;  // open reports it
  for (const Ancestor *a = up; a; a = a->up) {
    if (a->device == st.st_dev && a->inode == st.st_ino) return true;
  }
  *here = {st.st_dev, st.st_ino, up};
  return false;
}

void list_directory(const char *path, bool first, const Ancestor *up = nullptr) {
  Ancestor here = {0, 0, up};
  if ((opts & LS_RECURSIVE) && (opts & LS_DEREFERENCE) && listed_above(path, up, &here)) {
    msg_error("%s: not listing already-listed directory", path);
    state.exit_code = 1;
    return;
  }
  if (state.show_dir_names || (opts & LS_RECURSIVE)) {
    if (!first) putchar_stdout('\n');
    printf("%s:\n", path);
  }
  int fd = open(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    msg_errno("can't open '%s'", path);
    state.exit_code = 1;
    return;
  }
  arena.reset();
  unsigned count;
  FileEntry *head = read_entries(fd, path, &count);
  close(fd);
  if (!count) return;
  FileEntry **list = entry_array(head, count);
  sort_entries(list, count);
  show_list(list, count);
  // The arena is reused below, so the paths to descend into are copied out.
  char **subdirectories = opts & LS_RECURSIVE ? subdirectory_paths(list, count) : nullptr;
  if (!subdirectories) return;
  for (char **p = subdirectories; *p; p++) list_directory(*p, false, &here);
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

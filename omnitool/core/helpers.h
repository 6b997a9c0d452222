// Routines several applets share that carry decisions of their own: the
// configuration reader, modes and directories, signal names, escapes, size
// and name formatting, the user/group and inode tables, paths and strings.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

// Configuration files (config.cpp). The delimiters text is the comment
// character followed by the separators; with CONFIG_SKIP_MARK the first
// character marks lines to skip and the comment character follows it.
struct ConfigParser {
  FILE *stream;
  char *line;
  size_t line_size;
  char *next_line;
  size_t next_size;
  unsigned line_number;
};

constexpr unsigned CONFIG_MAX_TOKENS = 0xffu;
constexpr unsigned CONFIG_MIN_SHIFT = 8;
constexpr unsigned CONFIG_COLLAPSE = 0x10000;
constexpr unsigned CONFIG_TRIM = 0x20000;
constexpr unsigned CONFIG_GREEDY = 0x40000;
constexpr unsigned CONFIG_MIN_DIE = 0x100000;
constexpr unsigned CONFIG_EOL_COMMENTS = 0x400000;
constexpr unsigned CONFIG_SKIP_MARK = 0x800000;
constexpr unsigned CONFIG_BLANK_COMMENTS = 0x1000000;

constexpr unsigned config_tokens(unsigned min, unsigned max) {
  return min << CONFIG_MIN_SHIFT | max;
}

FILE *fopen_for_read(const char *path);
FILE *fopen_for_read_or_die(const char *path);
ConfigParser *config_open(const char *path, FILE *(*open)(const char *path));
void config_close(ConfigParser *parser);
int config_read(ConfigParser *parser, char **tokens, unsigned flags, const char *delimiters);

// Modes and directories (mode.cpp).
constexpr mode_t MODE_INVALID = static_cast<mode_t>(-1);
constexpr int MAKE_DIR_PARENTS = 4;

// Octal or chmod-style symbolic text applied to current; MODE_INVALID for
// text that is neither. Symbolic clauses without a class honour the umask.
mode_t parse_mode(const char *text, mode_t current);
// mkdir with a message on failure; mode MODE_INVALID leaves the umask's
// result. With MAKE_DIR_PARENTS missing parents are made and an existing
// directory is fine. Returns 0 or -1.
int make_directory(const char *path, mode_t mode, int flags);

// Signal names (signames.cpp).
constexpr int SIGNAL_NAME_COUNT = 32;

// A number up to 64, or a name with or without "SIG" in any case; -1 when
// it is neither. 0 is "EXIT".
int signal_number(const char *text);
// The table name, or the decimal text (valid until the next such text).
const char *signal_name(int number);
void print_signal_list();

// Backslash escapes (escapes.cpp). The cursor points after the backslash.
char process_escape(const char **cursor);
char *copy_with_escapes(char *destination, const char *source);

// Sizes and names for listings (human.cpp, names.cpp). Results that are
// not the caller's own text live in a ring of four slots.
struct PrintableWidths {
  int bytes;
  int characters;
  int columns;
};

const char *human_readable(uint64_t size, unsigned long block_size, unsigned long display_unit);
const char *printable_name(const char *text, PrintableWidths *widths);
const char *user_name(uid_t uid);
const char *group_name(gid_t gid);
void inode_table_add(const struct stat *st, const char *name);
const char *inode_table_find(const struct stat *st);

// Paths and strings (paths.cpp).
enum class FollowLinks { no, yes };

bool is_directory(const char *path, FollowLinks follow);
const char *last_component(const char *path);
char *last_component_strip(char *path);
char *concat_path_file(const char *directory, const char *name);
char *concat_subpath_file(const char *directory, const char *name);
const char *skip_dev_prefix(const char *name);
const char *ends_with_char(const char *text, char c);
int index_in_strings(const char *list, const char *text);
const char *is_prefixed_with(const char *text, const char *prefix);
char *safe_copy(char *buffer, const char *text, size_t size);
const char *skip_whitespace(const char *text);
char *getcwd_alloc();
char *readlink_alloc(const char *path);
char *readlink_with_warning(const char *path);

// strcmp's order, usable while compiling (tables checked by static_assert).
constexpr int compare_text(const char *a, const char *b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The same lookups on texts the caller may change.
inline char *last_component(char *path) {
  return const_cast<char *>(last_component(static_cast<const char *>(path)));
}
inline char *skip_whitespace(char *text) {
  return const_cast<char *>(skip_whitespace(static_cast<const char *>(text)));
}
inline char *is_prefixed_with(char *text, const char *prefix) {
  return const_cast<char *>(is_prefixed_with(static_cast<const char *>(text), prefix));
}

// Permission modes as chmod-style text, and the directory maker behind
// mkdir -p.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "core/common.h"
#include "core/helpers.h"

namespace {

// Parses octal and symbolic modes and creates directories, with their parents if asked. The parser
// looks each letter up in two tables of this type, where a letter's position gives its bits, and
// applies the clauses from left to right to a running mode. The directory maker creates the
// parents first, on a private copy of the path, then the last component, and finally puts back the
// process umask it may have changed.
struct ModeLetters {
  char letters[7];
  mode_t bits[6];
};

// Each class owns its special bit as well: u covers setuid and g covers setgid. The sticky bit
// belongs only to a, so "o+t" changes nothing.
constexpr ModeLetters mode_classes = {"augo", {07777, 04700, 02070, 00007}};
// 'X' is conditional: it counts only for directories and executable modes.
constexpr ModeLetters mode_permissions = {"rwxXst", {0444, 0222, 0111, 0111, 06000, 01000}};

int letter_index(const ModeLetters &table, char c) {
  // The scan stops at the table's terminator, so the end of the mode text gives -1 and ends the
  // letter loops.
  for (int i = 0; table.letters[i]; i++) {
    if (table.letters[i] == c) return i;
  }
  return -1;
}

mode_t process_umask() {
  // The umask can only be read by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// g=u and friends: any read, write or execute bit of the class becomes that
// bit for all three classes.
mode_t copied_bits(mode_t mode, char who) {
  mode_t bits = mode & mode_classes.bits[letter_index(mode_classes, who)] & 0777;
  mode_t result = 0;
  if (bits & 0444) result |= 0444;
  if (bits & 0222) result |= 0222;
  if (bits & 0111) result |= 0111;
  return result;
}

mode_t parse_octal_mode(const char *text) {
  char *end;
  unsigned long value = strtoul(text, &end, 8);
  if (*end || value > 07777) return MODE_INVALID;
  return static_cast<mode_t>(value);
}

}  // namespace

mode_t parse_mode(const char *text, mode_t current) {
  if (*text >= '0' && *text <= '7') return parse_octal_mode(text);
  mode_t mode = current;
  const char *p = text;
  for (;;) {
    mode_t who = 0;
    int i;
    for (; (i = letter_index(mode_classes, *p)) >= 0; p++) who |= mode_classes.bits[i];
    if (*p != '+' && *p != '-' && *p != '=') return MODE_INVALID;
    while (*p == '+' || *p == '-' || *p == '=') {
      char op = *p++;
      mode_t bits = 0;
      if (*p == 'u' || *p == 'g' || *p == 'o') {
        bits = copied_bits(mode, *p++);
      } else {
        for (; (i = letter_index(mode_permissions, *p)) >= 0; p++) {
          // This tests the mode as changed so far, so an earlier clause can decide whether 'X'
          // counts.
          if (*p != 'X' || S_ISDIR(mode) || (mode & 0111)) bits |= mode_permissions.bits[i];
        }
      }
      // Clearing comes after copied_bits has read the old mode. "o=g" on 0750 turns the group's 5
      // into 0555, clears the low digit and gives 0755.
      if (op == '=') mode &= ~(who ? who : 07777);
      if (bits) {
        // With no class named the umask filters the change: under 022, "+w" adds only 0200.
        mode_t mask = who ? who : ~process_umask();
        if (op == '-')
          mode &= ~(bits & mask);
        else
          mode |= bits & mask;
      }
    }
    if (*p == '\0') return mode;
    if (*p++ != ',') return MODE_INVALID;
  }
}

namespace {

bool is_existing_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Made { no, created, existed };

// mkdir that, for -p, also accepts a directory that is already there.
Made create_one(const char *path, int flags) {
  if (mkdir(path, 0777) == 0) return Made::created;
  int e = errno;
  if ((flags & MAKE_DIR_PARENTS) && (e == EEXIST || e == EISDIR) && is_existing_directory(path))
    return Made::existed;
  // The stat call may have changed errno, and the caller's message needs the mkdir error.
  errno = e;
  return Made::no;
}

int make_parents(char *path, mode_t saved_mask) {
  bool mask_changed = false;
  for (char *p = path; *p;) {
    char *slash = strchr(p, '/');
    if (!slash) break;
    char *after = slash + strspn(slash, "/");
    // Only trailing slashes remain, so this is the last component, which make_directory creates
    // itself.
    if (!*after) break;
    if (slash > path) {
      if (!mask_changed) {
        // Parents we make must stay writable and searchable for us.
        umask(saved_mask & ~0300);
        mask_changed = true;
      }
      char c = *after;
      *after = '\0';
      // The path is cut where the next component starts: "a/b/c" makes "a/" and then "a/b/".
      Made made = create_one(path, MAKE_DIR_PARENTS);
      *after = c;
      if (made == Made::no) {
        *after = '\0';
        msg_errno("can't %s directory '%s'", "create", path);
        return -1;
      }
    }
    p = after;
  }
  umask(saved_mask);
  return 0;
}

}  // namespace

int make_directory(const char *path, mode_t mode, int flags) {
  if (strcmp(path, ".") == 0 || strcmp(path, "/") == 0) return 0;
  mode_t saved_mask = umask(0);
  umask(saved_mask);
  int result = 0;
  char *copy = nullptr;
  if (flags & MAKE_DIR_PARENTS) {
    copy = strdup_or_die(path);
    result = make_parents(copy, saved_mask);
  }
  if (result == 0) {
    // The chmod below applies only to a directory created now; one that already existed keeps its
    // mode.
    Made made = create_one(path, flags);
    if (made == Made::no) {
      msg_errno("can't %s directory '%s'", "create", path);
      result = -1;
    } else if (made == Made::created && mode != MODE_INVALID && chmod(path, mode) != 0) {
      msg_errno("can't %s directory '%s'", "set permissions of", path);
      result = -1;
    }
  }
  // Needed after a failed parent too, since make_parents then returns with its own umask still
  // set.
  umask(saved_mask);
  free(copy);
  return result;
}

// The working directory builtins: cd, chdir and pwd, with the logical
// directory kept in PWD.
#include "shell/shell.h"

#include "shell/builtins.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Tracks the current directory as two cached strings: cur_dir, the path as it was walked by name,
// and phys_dir, which getcwd fills in when pwd first needs it. cd picks a target, resolves it as
// text unless -P is in force, and calls chdir; only after that succeeds are the caches and PWD and
// OLDPWD updated. pwd prints one of the two strings.
static void set_working_directory(const char *logical, bool record_old) {
  // Must come before the swap, which frees the string that OLDPWD is set from.
  if (record_old && shell->cur_dir) var_set("OLDPWD", shell->cur_dir, VAR_EXPORT);
  INTS_OFF();
  char *old = shell->cur_dir;
  if (logical) {
    shell->cur_dir = strdup_or_die(logical);
  } else {
    // Without a logical path the kernel's answer is used. If getcwd fails, cur_dir becomes an
    // empty string, which pwd treats as unknown.
    char *cwd = getcwd(nullptr, 0);
    shell->cur_dir = cwd ? cwd : strdup_or_die("");
  }
  free(old);
  free(shell->phys_dir);
  shell->phys_dir = nullptr;
  INTS_ON();
  var_set("PWD", shell->cur_dir, VAR_EXPORT);
}

// The logical path of target relative to the current logical directory.
static char *logical_path(const char *target) {
  // A relative target needs an absolute base. Null makes cd pass the target to chdir unchanged and
  // ask getcwd afterwards.
  if (target[0] != '/' && (!shell->cur_dir || shell->cur_dir[0] != '/')) return nullptr;
  char *p = stack_str_start();
  const char *t = target;
  if (target[0] == '/') {
    p = stack_str_put('/', p);
    // Exactly two leading slashes are kept, as POSIX allows them a meaning of their own: "//a"
    // stays, "///a" becomes "/a".
    if (target[1] == '/' && target[2] != '/') p = stack_str_put('/', p);
  } else {
    p = stack_str_append(shell->cur_dir, p);
  }
  size_t root_length = (target[0] == '/' && target[1] == '/' && target[2] != '/') ? 2 : 1;
  while (*t) {
    while (*t == '/') t++;
    const char *end = strchrnul(t, '/');
    size_t n = end - t;
    if (n == 0 || (n == 1 && t[0] == '.')) {
    } else if (n == 2 && t[0] == '.' && t[1] == '.') {
      // The start is read again because the growing string may have moved. From "/usr/lib", "..",
      // then "bin" gives "/usr" and "/usr/bin"; root_length stops ".." at the root.
      char *start = arena.next_free;
      while (p > start + root_length && p[-1] != '/') p--;
      if (p > start + root_length) p--;
    } else {
      char *start = arena.next_free;
      if (p > start + root_length || (p > start && p[-1] != '/')) p = stack_str_put('/', p);
      p = stack_str_append_n(t, n, p);
    }
    t = end;
  }
  return stack_str_finish(p);
}

static int physical_flag(const char *letters_seen) {
  int physical = 0;
  // The last letter wins, so -P followed by -L is logical.
  for (const char *p = letters_seen; *p; p++) physical = *p == 'P';
  return physical;
}

int cd_builtin(int argc, char **argv) {
  char seen[64];
  int n = 0, c;
  while ((c = next_option("LP")) != 0)
    if (n < 63) seen[n++] = static_cast<char>(c);
  seen[n] = 0;
  bool physical = physical_flag(seen);
  bool print = false;
  const char *target = *shell->options.arg_cursor;
  if (!target) {
    target = var_lookup("HOME");
  } else if (strcmp(target, "-") == 0) {
    target = var_lookup("OLDPWD");
    print = true;
  }
  if (!target) target = "";
  const char *dir = target;
  bool direct = target[0] == '/' || strcmp(target, ".") == 0 || strcmp(target, "..") == 0 ||
                strncmp(target, "./", 2) == 0 || strncmp(target, "../", 3) == 0;
  if (!direct) {
    const char *name = *target ? target : ".";
    const char *cdpath = var_lookup("CDPATH");
    if (cdpath) {
      const char *cursor = cdpath;
      char *candidate;
      while (path_step(&cursor, name, &candidate) >= 0) {
        struct stat st;
        if (stat(candidate, &st) == 0 && S_ISDIR(st.st_mode)) {
          // Prints the new directory when CDPATH led somewhere other than the name as typed.
          if (strcmp(candidate, name) != 0) print = true;
          dir = stack_strdup(candidate);
          break;
        }
      }
    }
  }
  INTS_OFF();
  char *logical = physical ? nullptr : logical_path(dir);
  int rc = chdir(logical ? logical : dir);
  // Saved at once, before enabling interrupts can run code that changes errno.
  int err = errno;
  INTS_ON();
  if (rc < 0) raise_shell_error("can't cd to %s: %s", target, strerror(err));
  set_working_directory(logical, true);
  mark_stale();
  if (print) out1_format("%s\n", shell->cur_dir);
  return 0;
}

int pwd_builtin(int argc, char **argv) {
  char seen[64];
  int n = 0, c;
  while ((c = next_option("LP")) != 0)
    if (n < 63) seen[n++] = static_cast<char>(c);
  seen[n] = 0;
  if (physical_flag(seen) || !shell->cur_dir || !*shell->cur_dir) {
    if (!shell->phys_dir) {
      INTS_OFF();
      shell->phys_dir = getcwd(nullptr, 0);
      int err = errno;
      INTS_ON();
      // A directory that was removed has no path left to print.
      if (!shell->phys_dir) {
        shell_report(MessagePrefix::full, "getcwd: %s", strerror(err));
        return 1;
      }
    }
    out1_format("%s\n", shell->phys_dir);
  } else {
    out1_format("%s\n", shell->cur_dir);
  }
  return 0;
}

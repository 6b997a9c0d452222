// Drives the shared helpers that no applet reaches (yet) from the command
// line, one routine per subcommand, so that tests can compare whole outputs:
//   helpers_probe human (SIZE BLOCK UNIT)...   human_readable, up to 4 at once
//   helpers_probe printable TEXT               printable_name and its widths
//   helpers_probe mode TEXT CURRENT [dir]      parse_mode, octal in and out
//   helpers_probe escape TEXT                  process_escape: value, rest
//   helpers_probe escapes TEXT                 copy_with_escapes
//   helpers_probe signal TEXT | -N             signal_number / signal_name
//   helpers_probe config FILE FLAGS DELIMS     config_read, one line a record
//   helpers_probe path ROUTINE ARGS...         the path and string helpers
//   helpers_probe ids UID GID                  user_name, group_name
//   helpers_probe inodes PATH...               inode_table_add/find
//   helpers_probe readlink PATH                readlink_with_warning
//   helpers_probe cwd                          getcwd_alloc
//   helpers_probe printf FORMAT ARGS...        the printf engine
//   helpers_probe twice ENTRY ARGS...          echo, printf or kill run twice
//                                              in this process, with statuses
// Routines returning null print "(null)".
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"

// The shell runs echo, printf and kill in its own process; the probe
// carries those entries to run them twice in one process.
#include "fileutils/echo.cpp"
#include "fileutils/printf.cpp"
#include "sysutils/kill.cpp"

namespace {

const char *shown(const char *text) { return text ? text : "(null)"; }

// Takes up to four (size, block, unit) triples and prints the results only
// after all are made: the ring must keep four alive at once.
int probe_human(char **a) {
  const char *results[4];
  int n = 0;
  for (; n < 4 && a[0] && a[1] && a[2]; n++, a += 3)
    results[n] = human_readable(strtoull(a[0], nullptr, 0), strtoul(a[1], nullptr, 0),
                                strtoul(a[2], nullptr, 0));
  if (n == 0 || *a) return 2;
  for (int i = 0; i < n; i++) printf("%s\n", results[i]);
  return 0;
}

int probe_printable(char **a) {
  if (!a[0]) return 2;
  PrintableWidths w = {-1, -1, -1};
  const char *result = printable_name(a[0], &w);
  printf("%s %s %d %d %d\n", result, result == a[0] ? "same" : "copy", w.bytes, w.characters,
         w.columns);
  return 0;
}

int probe_mode(char **a) {
  if (!a[0] || !a[1]) return 2;
  mode_t current = static_cast<mode_t>(strtoul(a[1], nullptr, 8));
  if (a[2] && strcmp(a[2], "dir") == 0) current |= S_IFDIR;
  mode_t mode = parse_mode(a[0], current);
  if (mode == MODE_INVALID)
    printf("invalid\n");
  else
    printf("%04o\n", static_cast<unsigned>(mode & 07777));
  return 0;
}

int probe_escape(char **a) {
  if (!a[0]) return 2;
  const char *cursor = a[0];
  unsigned char value = static_cast<unsigned char>(process_escape(&cursor));
  printf("%u [%s]\n", value, cursor);
  return 0;
}

int probe_escapes(char **a) {
  if (!a[0]) return 2;
  char *buffer = static_cast<char *>(alloc_or_die(strlen(a[0]) + 1));
  char *end = copy_with_escapes(buffer, a[0]);
  fwrite(buffer, 1, end - buffer, stdout);
  printf("|%d\n", static_cast<int>(end - buffer));
  free(buffer);
  return 0;
}

int probe_signal(char **a) {
  if (!a[0]) return 2;
  if (a[0][0] == '-')
    printf("%s\n", signal_name(atoi(a[0] + 1)));
  else
    printf("%d\n", signal_number(a[0]));
  return 0;
}

int probe_config(char **a) {
  if (!a[0] || !a[1] || !a[2]) return 2;
  ConfigParser *parser = config_open(a[0], fopen_for_read);
  if (!parser) {
    printf("(null)\n");
    return 0;
  }
  unsigned flags = static_cast<unsigned>(strtoul(a[1], nullptr, 0));
  char *tokens[CONFIG_MAX_TOKENS];
  int n;
  while ((n = config_read(parser, tokens, flags, a[2])) > 0) {
    printf("%u:%d", parser->line_number, n);
    for (unsigned i = 0; i < (flags & CONFIG_MAX_TOKENS); i++) printf(" [%s]", shown(tokens[i]));
    printf("\n");
  }
  config_close(parser);
  return 0;
}

int probe_path(char **a) {
  if (!a[0] || !a[1]) return 2;
  const char *r = a[0];
  char *x = a[1];
  const char *y = a[2] ? a[2] : "";
  if (strcmp(r, "last_component") == 0) {
    printf("%s\n", last_component(x));
  } else if (strcmp(r, "last_component_strip") == 0) {
    const char *last = last_component_strip(x);
    printf("%s %s\n", last, x);
  } else if (strcmp(r, "concat_path_file") == 0) {
    char *p = concat_path_file(strcmp(x, "(null)") == 0 ? nullptr : x, y);
    printf("%s\n", p);
    free(p);
  } else if (strcmp(r, "concat_subpath_file") == 0) {
    char *p = concat_subpath_file(x, y);
    printf("%s\n", shown(p));
    free(p);
  } else if (strcmp(r, "skip_dev_prefix") == 0) {
    printf("%s\n", skip_dev_prefix(x));
  } else if (strcmp(r, "ends_with_char") == 0) {
    const char *p = ends_with_char(x, y[0]);
    printf("%s\n", p ? p == x + strlen(x) - 1 ? "last" : "elsewhere" : "(null)");
  } else if (strcmp(r, "index_in_strings") == 0) {
    // The list comes with ',' in place of the NUL separators.
    char *list = static_cast<char *>(zalloc_or_die(strlen(x) + 2));
    strcpy(list, x);
    for (char *p = list; *p; p++)
      if (*p == ',') *p = '\0';
    printf("%d\n", index_in_strings(list, y));
    free(list);
  } else if (strcmp(r, "is_prefixed_with") == 0) {
    printf("%s\n", shown(is_prefixed_with(static_cast<const char *>(x), y)));
  } else if (strcmp(r, "safe_copy") == 0) {
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    size_t size = strtoul(y, nullptr, 10);
    safe_copy(buffer, x, size > sizeof buffer ? sizeof buffer : size);
    fwrite(buffer, 1, sizeof buffer, stdout);
    printf("\n");
  } else if (strcmp(r, "skip_whitespace") == 0) {
    printf("[%s]\n", skip_whitespace(static_cast<const char *>(x)));
  } else if (strcmp(r, "is_directory") == 0) {
    printf("%d %d\n", is_directory(x, FollowLinks::yes), is_directory(x, FollowLinks::no));
  } else {
    return 2;
  }
  return 0;
}

int probe_ids(char **a) {
  if (!a[0] || !a[1]) return 2;
  uid_t uid = static_cast<uid_t>(strtoul(a[0], nullptr, 10));
  gid_t gid = static_cast<gid_t>(strtoul(a[1], nullptr, 10));
  const char *u = user_name(uid);
  // A second lookup must come from the cache: the same storage.
  printf("%s %s %s\n", u, group_name(gid), user_name(uid) == u ? "cached" : "uncached");
  return 0;
}

// Adds each path under its own name unless the same inode is known; then
// prints what find answers for each.
int probe_inodes(char **a) {
  for (char **p = a; *p; p++) {
    struct stat st;
    if (lstat(*p, &st) != 0) return 2;
    const char *known = inode_table_find(&st);
    printf("%s %s\n", *p, shown(known));
    if (!known) inode_table_add(&st, strcmp(*p, "-") == 0 ? nullptr : *p);
  }
  return 0;
}

int probe_readlink(char **a) {
  if (!a[0]) return 2;
  char *text = readlink_with_warning(a[0]);
  printf("%s\n", shown(text));
  free(text);
  return 0;
}

int probe_cwd(char **) {
  char *cwd = getcwd_alloc();
  printf("%s\n", shown(cwd));
  free(cwd);
  return 0;
}

int probe_printf(char **a) {
  int argc = 1;
  while (a[argc - 1]) argc++;
  return printf_main(argc, a - 1);
}

// Runs an in-process entry twice over the same arguments, the way the
// shell calls its builtins: the second run must not see the first.
int probe_twice(char **a) {
  AppletMain entry = nullptr;
  if (a[0] && strcmp(a[0], "echo") == 0) entry = echo_main;
  if (a[0] && strcmp(a[0], "printf") == 0) entry = printf_main;
  if (a[0] && strcmp(a[0], "kill") == 0) entry = kill_main;
  if (!entry) return 2;
  applet_name = a[0];
  int argc = 0;
  while (a[argc]) argc++;
  for (int round = 0; round < 2; round++) {
    // Entries may rewrite their vector; each run gets a fresh copy.
    char *args[64];
    if (argc >= 64) return 2;
    for (int i = 0; i <= argc; i++) args[i] = a[i];
    int status = entry(argc, args);
    fflush(stdout);
    clearerr(stdout);
    fprintf(stderr, "status=%d\n", status);
  }
  return 0;
}

struct Probe {
  const char *name;
  int (*run)(char **args);
};

constexpr Probe probes[] = {
    {"human", probe_human},   {"printable", probe_printable}, {"mode", probe_mode},
    {"escape", probe_escape}, {"escapes", probe_escapes},     {"signal", probe_signal},
    {"config", probe_config}, {"path", probe_path},           {"ids", probe_ids},
    {"inodes", probe_inodes}, {"readlink", probe_readlink},   {"cwd", probe_cwd},
    {"printf", probe_printf}, {"twice", probe_twice},
};

}  // namespace

int main(int argc, char **argv) {
  errno_ptr = &errno;
  if (argc < 2) return 2;
  applet_name = argv[1];
  for (const Probe &probe : probes) {
    if (strcmp(probe.name, argv[1]) == 0) {
      int status = probe.run(argv + 2);
      fflush(stdout);
      return status;
    }
  }
  return 2;
}

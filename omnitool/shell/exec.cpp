// What a command name means: the command hash table, the builtin table,
// the applets of this binary and the PATH walk with its %builtin and %func
// entries; and running a program in the current process.
#include "shell/shell.h"

#include "shell/builtins.h"

#include "core/applets.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns a command name into a CommandEntry and, for programs, replaces the process image.
// locate_command consults the hash table first, then builtins, applets and finally the search
// path, storing what builtin and path lookups find. An external answer is kept as a position in
// the path, not as a file name, so path_step has to rebuild the name and path_changed has to empty
// the table when PATH changes. path_step shares one candidate buffer and the path_option field in
// shell->exec, so both hold only until its next call.
extern char **environ;

struct HashEntry {
  HashEntry *next;
  // kind selects the member: index for CMD_EXTERNAL, function for CMD_FUNCTION, builtin for
  // CMD_BUILTIN. An entry that is still CMD_UNKNOWN holds none of them.
  union {
    int index;
    FunctionRecord *function;
    const BuiltinRecord *builtin;
  } u;
  signed char kind;
  // Set when the answer must be confirmed by a new path walk; the old position is kept because it
  // shortens that walk.
  unsigned char stale;
  char name[];
};

// An unset PATH reads as the empty string, which path_step treats as one empty entry, so the bare
// name is tried.
const char *path_value() {
  const char *p = path_lookup();
  return p ? p : "";
}

// Returns the link that points at the entry, or the null link at the end of the chain when the
// name is absent. Callers can therefore insert or unlink through it without a second search. The
// first character counts extra: "ls" hashes to 108*16 + 108 + 115 = 1951 before the modulo.
static HashEntry **hash_find(const char *name) {
  unsigned h = static_cast<unsigned char>(*name) << 4;
  for (const char *p = name; *p; p++) h += static_cast<unsigned char>(*p);
  h &= 0x7fff;
  HashEntry **link = &shell->exec.hash_table[h % HASH_BUCKETS];
  while (*link && strcmp((*link)->name, name) != 0) link = &(*link)->next;
  shell->exec.last_lookup_link = link;
  return link;
}

static HashEntry *hash_create(const char *name) {
  HashEntry **link = hash_find(name);
  if (*link) return *link;
  size_t n = strlen(name) + 1;
  // One block holds the entry and its name including the final NUL. The zeroed memory gives a null
  // next link, so the entry can go straight to the end of its chain.
  HashEntry *e = static_cast<HashEntry *>(zalloc_or_die(sizeof(HashEntry) + n));
  memcpy(e->name, name, n);
  e->kind = CMD_UNKNOWN;
  *link = e;
  shell->exec.last_lookup_link = link;
  return e;
}

// Unlinks before freeing, so the chain stays whole. A function entry also gives up its hold on the
// function record; a null link is accepted.
static void hash_delete(HashEntry **link) {
  HashEntry *e = *link;
  if (!e) return;
  *link = e->next;
  if (e->kind == CMD_FUNCTION) release_function(e->u.function);
  free(e);
}

static bool is_regular_builtin(const BuiltinRecord *b) { return builtin_bits(b) & BUILTIN_REGULAR; }

// Takes only builtin and external answers; functions enter the table through define_function.
// Interrupts are held off so that kind and union cannot be seen half updated.
static void store_answer(const char *name, const CommandEntry *entry) {
  INTS_OFF();
  HashEntry *e = hash_create(name);
  e->kind = static_cast<signed char>(entry->kind);
  e->stale = 0;
  if (entry->kind == CMD_BUILTIN)
    e->u.builtin = entry->u.builtin;
  else
    e->u.index = entry->u.index;
  INTS_ON();
}

// The table takes over f and releases it when the entry is redefined or deleted. A stored builtin
// or path answer for the same name is simply overwritten.
void define_function(const char *name, FunctionRecord *f) {
  HashEntry *e = hash_create(name);
  if (e->kind == CMD_FUNCTION) release_function(e->u.function);
  e->kind = CMD_FUNCTION;
  e->stale = 0;
  e->u.function = f;
}

FunctionRecord *find_function(const char *name) {
  HashEntry *e = *hash_find(name);
  return e && e->kind == CMD_FUNCTION ? e->u.function : nullptr;
}

// Leaves the entry alone if the name is stored as something other than a function.
void unset_function(const char *name) {
  HashEntry **link = hash_find(name);
  if (*link && (*link)->kind == CMD_FUNCTION) {
    INTS_OFF();
    hash_delete(link);
    INTS_ON();
  }
}

void clear_command_hash() {
  INTS_OFF();
  for (int i = 0; i < HASH_BUCKETS; i++) {
    HashEntry **link = &shell->exec.hash_table[i];
    while (*link) {
      HashEntry *e = *link;
      // Functions survive because they do not depend on PATH. A builtin that is not regular
      // depends on it only when %builtin stands after the first entry, since a directory before it
      // could then supply the name.
      bool drop = e->kind == CMD_EXTERNAL || e->kind == CMD_UNKNOWN ||
                  (e->kind == CMD_BUILTIN && shell->exec.builtin_position > 0 &&
                   !is_regular_builtin(e->u.builtin));
      if (drop)
        hash_delete(link);
      else
        link = &e->next;
    }
  }
  INTS_ON();
}

// Keeps the answers but makes locate_command confirm them, as is needed when relative path entries
// may lead to different files.
void mark_stale() {
  for (int i = 0; i < HASH_BUCKETS; i++)
    for (HashEntry *e = shell->exec.hash_table[i]; e; e = e->next)
      if (e->kind == CMD_EXTERNAL || (e->kind == CMD_BUILTIN && shell->exec.builtin_position > 0 &&
                                      !is_regular_builtin(e->u.builtin)))
        e->stale = 1;
}

// Records the position of the first entry that starts with %builtin, or -1 if there is none:
// "/bin:%builtin:/usr/bin" gives 1. This must precede the clearing, which uses the new position to
// decide which builtins to drop.
void path_changed(const char *value) {
  shell->exec.builtin_position = -1;
  int index = 0;
  for (const char *p = value; p; index++) {
    if (strncmp(p, "%builtin", 8) == 0) {
      shell->exec.builtin_position = index;
      break;
    }
    p = strchr(p, ':');
    if (p) p++;
  }
  clear_command_hash();
}

// ---- the PATH walk ---------------------------------------------------------------

static const char *option_word(const char *p) {
  if (strncmp(p, "builtin", 7) == 0) return "builtin";
  if (strncmp(p, "func", 4) == 0) return "func";
  return nullptr;
}

// Builds the candidate for the entry at *cursor, moves the cursor on and returns the candidate's
// length, or -1 when the path is used up. With "/bin:/usr/bin" and "ls" the first call yields
// "/bin/ls" and 7. An empty entry yields the bare name, and a trailing colon counts as one more
// empty entry.
int path_step(const char **cursor, const char *name, char **candidate) {
  const char *start = *cursor;
  if (!start) return -1;
  const char *end = strchr(start, ':');
  if (!end) end = start + strlen(start);
  const char *dir = start, *dir_end = end;
  shell->exec.path_option = nullptr;
  // Option in front of the directory: "%func/lib" gives option func and directory "/lib", while
  // plain "%builtin" leaves no directory at all.
  if (*start == '%' && option_word(start + 1)) {
    shell->exec.path_option = option_word(start + 1);
    dir = start + 1 + strlen(shell->exec.path_option);
    while (dir < end && *dir != '%' && *dir != '/' && *dir != ':') dir++;
    if (dir < end && *dir == '%') dir++;
  } else {
    // Option behind the directory: "/lib%func" is cut at its last percent sign. A percent sign
    // without a known option word after it stays part of the directory name.
    const char *percent = nullptr;
    for (const char *q = start; q < end; q++)
      if (*q == '%') percent = q;
    if (percent && option_word(percent + 1)) {
      shell->exec.path_option = option_word(percent + 1);
      dir_end = percent;
    }
  }
  size_t dir_length = dir_end > dir ? static_cast<size_t>(dir_end - dir) : 0;
  size_t name_length = strlen(name);
  // The two extra bytes are for the slash and the final NUL.
  size_t need = dir_length + name_length + 2;
  if (need > shell->exec.candidate_capacity) {
    INTS_OFF();
    shell->exec.candidate_buffer =
        static_cast<char *>(realloc_or_die(shell->exec.candidate_buffer, need + 64));
    shell->exec.candidate_capacity = need + 64;
    INTS_ON();
  }
  char *p = shell->exec.candidate_buffer;
  if (dir_length) {
    memcpy(p, dir, dir_length);
    p += dir_length;
    *p++ = '/';
  }
  memcpy(p, name, name_length + 1);
  *candidate = shell->exec.candidate_buffer;
  *cursor = *end ? end + 1 : nullptr;
  return static_cast<int>(p - shell->exec.candidate_buffer + name_length);
}

// ---- lookup ------------------------------------------------------------------------

static void not_found(const char *name, int err, int mode) {
  if (!(mode & LOOKUP_REPORT)) return;
  FunctionRecord *handler = find_function("command_not_found_handle");
  if (handler) {
    char *argv[] = {const_cast<char *>("command_not_found_handle"), const_cast<char *>(name),
                    nullptr};
    // A nonzero result is an exception number plus one, so that exception zero can be told from a
    // normal return.
    int exception = call_function(handler, 2, argv, 0);
    if (exception) raise_exception(exception - 1);
    return;
  }
  shell_message("%s: %s", name, err == ENOENT || err == ENOTDIR ? "not found" : strerror(err));
}

// Runs the file in the current shell, so the functions it defines land in this command table.
static void run_func_file(const char *file) {
  input_set_file(file, INPUT_PUSH);
  command_loop(0);
  input_pop();
}

// For CMD_EXTERNAL, u.index is the position in the path if it is 0 or more, -1 for a name with a
// slash, and -2 - n for applet n, so applet 5 gives -7. Neither negative form is stored in the
// table.
void locate_command(const char *name, CommandEntry *entry, int mode, const char *path) {
  if (find_byte(name, '/')) {
    entry->u.index = -1;
    entry->kind = CMD_EXTERNAL;
    struct stat st;
    if ((mode & LOOKUP_CHECK_ABSOLUTE) && stat(name, &st) < 0) entry->kind = CMD_UNKNOWN;
    return;
  }
  // Without functions (command name) the hash table is neither read nor
  // written: it may hold the function, and the path may not be PATH.
  bool hashing = !(mode & LOOKUP_NO_FUNCTIONS);
  HashEntry **link = hash_find(name);
  HashEntry *hashed = hashing ? *link : nullptr;
  int stale_index = -1;
  if (hashed && hashed->kind != CMD_UNKNOWN) {
    // LOOKUP_REGULAR_ONLY accepts just functions and regular builtins; anything else reads as
    // unknown without a path walk.
    if ((mode & LOOKUP_REGULAR_ONLY) &&
        (hashed->kind == CMD_EXTERNAL ||
         (hashed->kind == CMD_BUILTIN && !is_regular_builtin(hashed->u.builtin)))) {
      entry->kind = CMD_UNKNOWN;
      return;
    }
    if (!hashed->stale) {
      entry->kind = hashed->kind;
      if (hashed->kind == CMD_BUILTIN)
        entry->u.builtin = hashed->u.builtin;
      else if (hashed->kind == CMD_FUNCTION)
        entry->u.function = hashed->u.function;
      else
        entry->u.index = hashed->u.index;
      return;
    }
    // The position where the old answer was found; for a builtin that is the place of %builtin.
    stale_index = hashed->kind == CMD_EXTERNAL ? hashed->u.index : shell->exec.builtin_position;
  }
  const BuiltinRecord *b = find_builtin(name);
  // Regular builtins win over PATH wherever %builtin stands; the others win here only if it is
  // absent or comes first.
  if (b && (is_regular_builtin(b) || shell->exec.builtin_position <= 0)) {
    entry->kind = CMD_BUILTIN;
    entry->u.builtin = b;
    if (hashing) store_answer(name, entry);
    return;
  }
  if (mode & LOOKUP_REGULAR_ONLY) {
    entry->kind = CMD_UNKNOWN;
    return;
  }
  int applet = find_applet_by_name(name);
  if (applet >= 0) {
    entry->kind = CMD_EXTERNAL;
    entry->u.index = -2 - applet;
    return;
  }
  int err = ENOENT;
  const char *cursor = path;
  char *candidate;
  for (int index = 0; path_step(&cursor, name, &candidate) >= 0; index++) {
    // Absolute entries before the old position did not match then and are skipped, and an external
    // answer at that position is accepted without stat. Relative entries are examined again. With
    // "/bin:.:/usr/bin" and old position 2, only "./name" is checked before 2 is confirmed.
    if (stale_index >= 0 && index <= stale_index && candidate[0] == '/') {
      if (index < stale_index) continue;
      if (hashed->kind == CMD_EXTERNAL) {
        entry->kind = CMD_EXTERNAL;
        entry->u.index = index;
        hashed->stale = 0;
        return;
      }
    }
    if (shell->exec.path_option && shell->exec.path_option[0] == 'b') {
      if (b) {
        entry->kind = CMD_BUILTIN;
        entry->u.builtin = b;
        if (hashing) store_answer(name, entry);
        return;
      }
      continue;
    }
    struct stat st;
    if (stat(candidate, &st) < 0) {
      // A plain miss does not hide a more telling error from another directory, such as EACCES.
      if (errno != ENOENT && errno != ENOTDIR) err = errno;
      continue;
    }
    // Only the file type is tested here; whether the file may be executed shows when execve is
    // tried.
    if (!S_ISREG(st.st_mode)) {
      err = EACCES;
      continue;
    }
    if (shell->exec.path_option && shell->exec.path_option[0] == 'f') {
      if (!hashing) continue;
      // The commands in the file may look up names themselves and overwrite the candidate buffer,
      // so the name is copied first.
      char *file = stack_strdup(candidate);
      run_func_file(file);
      FunctionRecord *f = find_function(name);
      if (!f) raise_shell_error("%s not defined in %s", name, file);
      entry->kind = CMD_FUNCTION;
      entry->u.function = f;
      return;
    }
    entry->kind = CMD_EXTERNAL;
    entry->u.index = index;
    if (hashing) store_answer(name, entry);
    return;
  }
  link = hash_find(name);
  // The walk did not confirm the stale answer, so it is dropped rather than kept for a name that
  // is gone.
  if (hashing && *link && (*link)->stale) {
    INTS_OFF();
    hash_delete(link);
    INTS_ON();
  }
  entry->kind = CMD_UNKNOWN;
  not_found(name, err, mode);
}

// ---- execution ---------------------------------------------------------------------

static void try_exec(int applet, const char *file, char **argv, char **env) {
  // Returns only on failure, with the reason in errno. The caller must leave a writable slot
  // before argv[0], because the script fallback uses argv[-1].
  if (applet >= 0 && applet_no_exec(applet)) {
    // The applet runs in this process without execve, so environ itself has to be made to hold
    // exactly the strings of env.
    clearenv();
    for (char **e = env; *e; e++) putenv(*e);
    while (vars.redir_list) pop_redirection_frame(1);
    run_noexec_applet_and_exit(applet, file, argv);
  }
  if (applet >= 0) {
    // The re-executed binary picks its applet by argv[0], so a name given
    // with exec -a cannot survive this path.
    argv[0] = const_cast<char *>(file);
    execve("/proc/self/exe", argv, env);
    return;
  }
  execve(file, argv, env);
  // The kernel does not recognise the format, so the file is run as a script by this binary: "x a"
  // found as /bin/x becomes "ash /bin/x a". ENOEXEC is put back afterwards for the caller's
  // status.
  if (errno == ENOEXEC && strcmp(file, "/proc/self/exe") != 0) {
    argv[-1] = const_cast<char *>("ash");
    argv[0] = const_cast<char *>(file);
    execve("/proc/self/exe", argv - 1, env);
    errno = ENOEXEC;
  }
}

// Does not return: either the program takes over or EXC_END is raised. An applet that cannot be
// started falls through to the path walk, whereas a name with a slash is tried just once.
void exec_program(const char *name, char **argv, const char *path, int index) {
  char **env = var_list(VAR_EXPORT, VAR_UNSET);
  int err = ENOENT;
  bool slash = strchr(name, '/') != nullptr;
  int applet = slash ? -1 : find_applet_by_name(name);
  if (slash || applet >= 0) {
    try_exec(applet, name, argv, env);
    if (slash) err = errno;
  }
  if (!slash) {
    const char *cursor = path;
    char *candidate;
    while (path_step(&cursor, name, &candidate) >= 0) {
      // Skips the entries before the position already found: index 2 passes over entries 0 and 1.
      // A negative index skips none. If the found file fails, later directories are still tried.
      if (--index >= 0 || shell->exec.path_option) continue;
      try_exec(-1, candidate, argv, env);
      if (errno != ENOENT && errno != ENOTDIR) err = errno;
    }
  }
  // 127 means the name led to no file, 126 that something was found but could not be run, as with
  // EACCES.
  int status = (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP) ? 127 : 126;
  shell->exit_status = static_cast<unsigned char>(status);
  shell_message("%s: %s", name, err == ENOENT || err == ENOTDIR ? "not found" : strerror(err));
  raise_exception(EXC_END);
}

// ---- type and hash ---------------------------------------------------------------------

static const char *path_entry_candidate(const char *name, int index, const char *path) {
  const char *cursor = path;
  char *candidate = nullptr;
  for (int i = 0; path_step(&cursor, name, &candidate) >= 0; i++)
    if (i == index) return candidate;
  return name;
}

// Says what a name means, as type does (verbose) or as type - and command -v
// do; false when it means nothing.
static bool describe_command(const char *name, bool verbose, const char *path) {
  if (verbose) out1_format("%s", name);
  if (keyword_token(name)) {
    out1_format(verbose ? " is a shell keyword\n" : "%s\n", name);
    return true;
  }
  if (Alias *a = alias_lookup(name, false)) {
    if (verbose)
      out1_format(" is an alias for %s\n", a->value);
    else
      out1_format("alias %s=%s\n", name, shell_quote(a->value));
    return true;
  }
  CommandEntry entry;
  // This is a full lookup, so describing a name can store an answer or run a %func file.
  locate_command(name, &entry, LOOKUP_CHECK_ABSOLUTE, path);
  switch (entry.kind) {
    case CMD_EXTERNAL: {
      const char *shown =
          entry.u.index >= 0 ? path_entry_candidate(name, entry.u.index, path) : name;
      out1_format(verbose ? " is %s\n" : "%s\n", shown);
      return true;
    }
    case CMD_FUNCTION: out1_format(verbose ? " is a function\n" : "%s\n", name); return true;
    case CMD_BUILTIN:
      if (verbose)
        out1_format(" is a %sshell builtin\n",
                    (builtin_bits(entry.u.builtin) & BUILTIN_SPECIAL) ? "special " : "");
      else
        out1_format("%s\n", name);
      return true;
    default:
      if (verbose) out1_format(": not found\n");
      return false;
  }
}

int type_builtin(int argc, char **argv) {
  char **args = argv + 1;
  bool verbose = true;
  // Whatever follows the dash, this first word selects the short form and is not itself looked up.
  if (*args && **args == '-') {
    verbose = false;
    args++;
  }
  int status = 0;
  for (; *args; args++)
    if (!describe_command(*args, verbose, path_value())) status = 127;
  return status;
}

// The PATH of command -p: where the standard utilities are found.
static const char DEFAULT_PATH[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The options of command before the name: -p sets the search path; -v and
// -V mean the name is to be described, not run (answered through *describe:
// 0 none, 'v' or 'V'). Returns the number of words before the name.
int command_options(char **argv, const char **path, int *describe) {
  int i = 1;
  *describe = 0;
  for (; argv[i] && argv[i][0] == '-' && argv[i][1]; i++) {
    if (strcmp(argv[i], "--") == 0) {
      i++;
      break;
    }
    for (const char *p = argv[i] + 1; *p; p++) {
      if (*p == 'p')
        *path = DEFAULT_PATH;
      else if (*p == 'v' || *p == 'V')
        *describe = *p;
      else
        raise_shell_error("illegal option -%c", *p);
    }
  }
  return i;
}

// Reached only for command with -v or -V, or without a name: the evaluator
// runs "command name ..." itself, bypassing functions.
int command_builtin(int argc, char **argv) {
  const char *path = path_value();
  int describe;
  int first = command_options(argv, &path, &describe);
  if (!describe) return 0;
  int status = 0;
  for (char **p = argv + first; *p; p++)
    if (!describe_command(*p, describe == 'V', path)) status = 1;
  return status;
}

// With -r it empties the table, without names it lists the external answers, marking stale ones
// with an asterisk.
int hash_builtin(int argc, char **argv) {
  int c;
  while ((c = next_option("r")) != 0) {
    clear_command_hash();
    return 0;
  }
  if (!*shell->options.arg_cursor) {
    for (int i = 0; i < HASH_BUCKETS; i++)
      for (HashEntry *e = shell->exec.hash_table[i]; e; e = e->next)
        if (e->kind == CMD_EXTERNAL)
          out1_format("%s%s\n", path_entry_candidate(e->name, e->u.index, path_value()),
                      e->stale ? "*" : "");
    return 0;
  }
  int status = 0;
  for (char **p = shell->options.arg_cursor; *p; p++) {
    // The old answer is removed first; otherwise locate_command would return it without walking
    // the path.
    HashEntry **link = hash_find(*p);
    if (*link && ((*link)->kind == CMD_EXTERNAL ||
                  ((*link)->kind == CMD_BUILTIN && shell->exec.builtin_position > 0 &&
                   !is_regular_builtin((*link)->u.builtin))))
      hash_delete(link);
    CommandEntry entry;
    locate_command(*p, &entry, LOOKUP_REPORT, path_value());
    if (entry.kind == CMD_UNKNOWN) status = 1;
  }
  return status;
}

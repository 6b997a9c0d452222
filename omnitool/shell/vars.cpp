// Shell variables: one hash table of records, the set and unset rules, the
// dynamic variables, function-local scopes and the variable builtins.
#include "shell/shell.h"

#include "shell/builtins.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

// Stores each shell variable as a record holding one NAME=value text, or a bare NAME when unset,
// in a hash table kept in vars. Writes end in set_text_held, which applies the read-only, hook and
// ownership rules, except that var_assign and var_set may overwrite an ordinary value in place.
// Reads by name go through var_lookup, which first recomputes dynamic values. make_local moves the
// old text and flags of a variable into the current frame, and locals_pop_to puts them back.
// vars_init has to run first, since it links the builtin records into the table.
VarState vars;

// Stops at =, so that PATH and PATH=/bin land in the same bucket.
static unsigned var_hash(const char *name) {
  unsigned h = static_cast<unsigned char>(*name) * 16u;
  for (const char *p = name; *p && *p != '='; p++) h += static_cast<unsigned char>(*p);
  return h % VAR_BUCKETS;
}

// An = counts as the end of the name, so A=1 and A compare equal, while AB sorts after A=1.
int var_name_compare(const char *a, const char *b) {
  for (;; a++, b++) {
    int ca = *a == '=' ? 0 : static_cast<unsigned char>(*a);
    int cb = *b == '=' ? 0 : static_cast<unsigned char>(*b);
    if (ca != cb || !ca) return ca - cb;
  }
}

// Returns the link that points at the record, or the null link at the end of the chain when there
// is none, so that the caller can unlink or append through it.
static ShellVar **var_find(const char *name) {
  ShellVar **link = &vars.var_table[var_hash(name)];
  while (*link && var_name_compare((*link)->text, name) != 0) link = &(*link)->next;
  return link;
}

// Names are short: a plain loop beats the library's word-at-a-time strchr.
static const char *value_part(const char *text) {
  for (; *text; text++)
    if (*text == '=') return text + 1;
  return nullptr;
}

// Brings a value computed on reading (RANDOM, LINENO, ...) up to date.
static void refresh_value(ShellVar *v) {
  // A null argument asks the hook to compute and store a new value; a string would be an
  // assignment.
  if (v->flags & VAR_DYNAMIC) v->on_change(nullptr);
  // Once an assignment has replaced the text, the pointers differ and the variable keeps what it
  // was given. The offset 7 skips LINENO=, and 12 bytes hold the longest int, -2147483648, with
  // its NUL.
  if (v == &vars.builtin_vars[BUILTIN_LINENO] && v->text == vars.lineno_text)
    format_to_buffer(vars.lineno_text + 7, 12, "%d", vars.line_number);
  else if (v == &vars.builtin_vars[BUILTIN_FUNCNAME] && v->text == vars.funcname_text)
    format_to_buffer(vars.funcname_text + 9, 65, "%s", vars.func_name ? vars.func_name : "");
}

const char *var_lookup(const char *name) {
  ShellVar *v = *var_find(name);
  if (!v) return nullptr;
  // Has to come before the unset test: RANDOM starts out marked unset, and storing its first value
  // clears the mark.
  refresh_value(v);
  if (v->flags & VAR_UNSET) return nullptr;
  return value_part(v->text);
}

const char *ifs_value() {
  ShellVar *v = &vars.builtin_vars[BUILTIN_IFS];
  if (v->flags & VAR_UNSET) return nullptr;
  return value_part(v->text);
}

// PATH, like IFS, keeps its builtin record for the life of the shell
// (unsetting it only marks the record), so no search is needed.
const char *path_lookup() {
  ShellVar *v = &vars.builtin_vars[BUILTIN_PATH];
  if (v->flags & VAR_UNSET) return nullptr;
  return value_part(v->text);
}

// Static and stack texts did not come from the allocator and must not reach free.
static void free_text(ShellVar *v) {
  if (!(v->flags & (VAR_STATIC_TEXT | VAR_ON_STACK))) free(v->text);
}

// An unset variable that is exported, read-only or in a static record still needs its record to
// carry those flags, so it does not count as a plain removal.
static bool is_unset_request(int flags) {
  return (flags & VAR_UNSET) && !(flags & (VAR_EXPORT | VAR_READONLY | VAR_STATIC_RECORD));
}

// A text passed with VAR_TEXT_OWNED belongs to the callee, which has to free it on the paths that
// do not store it.
static void drop_handed_text(char *text, int flags) {
  if ((flags & VAR_TEXT_OWNED) && !(flags & (VAR_STATIC_TEXT | VAR_ON_STACK))) free(text);
}

static ShellVar *set_text_held(char *text, int flags) {
  ShellVar **link = var_find(text);
  ShellVar *v = *link;
  if (option_on(OPT_ALLEXPORT)) flags |= VAR_EXPORT;
  if (v) {
    // A variable that is both read-only and dynamic passes, since its own hook has to store fresh
    // values through here.
    if ((v->flags & (VAR_READONLY | VAR_DYNAMIC)) == VAR_READONLY) {
      const char *eq = strchr(v->text, '=');
      int len = eq ? static_cast<int>(eq - v->text) : static_cast<int>(strlen(v->text));
      // Freed before the error is raised, because control does not come back here afterwards.
      drop_handed_text(text, flags);
      char name[256];
      format_to_buffer(name, sizeof name, "%.*s", len, v->text);
      raise_shell_error_status(1, "%s: is read only", name);
    }
    // Placed after the read-only check, so that make_local can use a lookup to raise that error
    // without changing anything.
    if (flags & VAR_LOOKUP_ONLY) return v;
    // The hook runs before the new text is stored. Unsetting passes an empty string, since null
    // would ask for a computed value; VAR_NO_HOOK keeps a hook that stores its own result from
    // being called again.
    if (v->on_change && !(flags & VAR_NO_HOOK)) {
      const char *value = value_part(text);
      v->on_change(value ? value : "");
    }
    free_text(v);
    if (is_unset_request(flags) && !(v->flags & VAR_STATIC_RECORD)) {
      *link = v->next;
      free(v);
      drop_handed_text(text, flags);
      return nullptr;
    }
    // Attributes such as export survive a new assignment. The storage bits described the old text,
    // just released, and the unset mark must not outlive a new value.
    flags |= v->flags & ~(VAR_STATIC_TEXT | VAR_ON_STACK | VAR_TEXT_OWNED | VAR_UNSET);
    // An unset dynamic variable loses its special meaning: later reads no longer recompute it.
    if (flags & VAR_UNSET) flags &= ~VAR_DYNAMIC;
  } else {
    if (flags & VAR_LOOKUP_ONLY) return nullptr;
    if (is_unset_request(flags)) {
      drop_handed_text(text, flags);
      return nullptr;
    }
    v = static_cast<ShellVar *>(zalloc_or_die(sizeof(ShellVar)));
    *link = v;
  }
  // A text that is neither static, on the stack nor handed over still belongs to the caller, so
  // the record gets its own copy.
  if (!(flags & (VAR_STATIC_TEXT | VAR_ON_STACK | VAR_TEXT_OWNED))) text = strdup_or_die(text);
  v->text = text;
  // These bits steer a single call and would mislead later ones if they stayed in the record.
  v->flags = flags & ~(VAR_TEXT_OWNED | VAR_NO_HOOK | VAR_LOOKUP_ONLY);
  return v;
}

// The old text is freed and the new one stored with Ctrl-C held, so that
// an interrupt never leaves a variable pointing at freed memory.
ShellVar *var_set_text(char *text, int flags) {
  INTS_OFF();
  ShellVar *v = set_text_held(text, flags);
  INTS_ON();
  return v;
}

// A variable's text is given room to grow by half, so that a value built up
// one piece per assignment is copied into the same block most of the time
// instead of into a new one (and, for large values, a new mapping) each time.
static char *text_block(size_t size) {
  return static_cast<char *>(alloc_or_die(size + size / 2));
}

// The text of an ordinary variable may be overwritten where it stands.
static bool is_reusable(const ShellVar *v, size_t size) {
  // A hook has to see each assignment, and static, stack or read-only text must not be written to,
  // so such variables take the full path.
  if (!v || v->on_change ||
      (v->flags & (VAR_READONLY | VAR_DYNAMIC | VAR_STATIC_TEXT | VAR_ON_STACK | VAR_UNSET)))
    return false;
  // A short old text at least as long as the new one is room enough, and
  // quicker to see than to ask the allocator.
  if (size <= 32) {
    size_t n = 0;
    while (n + 1 < size && v->text[n]) n++;
    if (n + 1 == size) return true;
  }
  // Valid only for allocated text, which the flag test above has ensured.
  return malloc_usable_size(v->text) >= size;
}

// Sets from a NAME=value text that need not end in NUL (an expansion result).
ShellVar *var_assign(const char *text, size_t length, int flags) {
  INTS_OFF();
  ShellVar *v = nullptr;
  // Extra flags would have to be stored in the record, so only a plain assignment may reuse the
  // text. The search stops at =, which the text must contain because it may lack a NUL.
  if (!flags && !option_on(OPT_ALLEXPORT)) v = *var_find(text);
  char *copy;
  if (is_reusable(v, length + 1)) {
    copy = v->text;
  } else {
    copy = text_block(length + 1);
    // A null v marks the copy as a new block that still has to be handed to var_set_text.
    v = nullptr;
  }
  memcpy(copy, text, length);
  copy[length] = 0;
  if (!v) v = var_set_text(copy, flags | VAR_TEXT_OWNED);
  INTS_ON();
  return v;
}

ShellVar *var_set(const char *name, const char *value, int flags) {
  const char *end = end_of_name(name);
  const char *eq = strchr(name, '=');
  size_t name_length = eq ? static_cast<size_t>(eq - name) : strlen(name);
  // The valid part of the name must reach exactly to = or the end. name may itself be a NAME=value
  // text: for RANDOM=123 the length is 6 and the rest is disregarded.
  if (end == name || static_cast<size_t>(end - name) != name_length) {
    char shown[256];
    format_to_buffer(shown, sizeof shown, "%.*s", static_cast<int>(name_length), name);
    raise_shell_error("%s: bad variable name", shown);
  }
  if (!value) flags |= VAR_UNSET;
  // Overwriting the value of an ordinary variable in place, when its text
  // has room, spares an allocation per assignment in loops.
  if (value && !(flags & ~VAR_TEXT_OWNED) && !option_on(OPT_ALLEXPORT)) {
    ShellVar *v = *var_find(name);
    size_t value_length = strlen(value);
    // The 2 stands for = and the NUL: X with the value abc needs 1 + 3 + 2 = 6 bytes.
    if (is_reusable(v, name_length + value_length + 2)) {
      // The = is already in place, since is_reusable rejects unset variables. memmove allows value
      // to point into this same text.
      memmove(v->text + name_length + 1, value, value_length + 1);
      return v;
    }
  }
  // Held from the allocation until the record owns the text, so that an interrupt cannot lose the
  // block in between.
  INTS_OFF();
  size_t value_length = value ? strlen(value) : 0;
  char *text = text_block(name_length + value_length + 2);
  memcpy(text, name, name_length);
  if (value) {
    text[name_length] = '=';
    memcpy(text + name_length + 1, value, value_length + 1);
  } else {
    text[name_length] = 0;
  }
  ShellVar *v = var_set_text(text, flags | VAR_TEXT_OWNED);
  INTS_ON();
  return v;
}

void var_set0(const char *name, const char *value) { var_set(name, value, 0); }
void var_unset(const char *name) { var_set(name, nullptr, 0); }

char **var_list(int on, int off) {
  // Selects records with all bits of on set and all bits of off clear; a bit in neither does not
  // matter.
  int mask = on | off;
  size_t count = 0;
  for (int i = 0; i < VAR_BUCKETS; i++)
    for (ShellVar *v = vars.var_table[i]; v; v = v->next)
      if ((v->flags & mask) == on) count++;
  // The list lives on the shell's stack allocator and its entries point into the records, so a
  // later assignment may make one stale.
  char **list = static_cast<char **>(stack_alloc((count + 1) * sizeof(char *)));
  char **p = list;
  for (int i = 0; i < VAR_BUCKETS; i++)
    for (ShellVar *v = vars.var_table[i]; v; v = v->next)
      if ((v->flags & mask) == on) {
        // Refreshed before the pointer is taken, because a hook may replace the text.
        refresh_value(v);
        *p++ = v->text;
      }
  *p = nullptr;
  return list;
}

static int compare_var_texts(const void *a, const void *b) {
  return var_name_compare(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

void var_show(const char *prefix, int on, int off) {
  char **list = var_list(on, off);
  size_t count = 0;
  while (list[count]) count++;
  qsort(list, count, sizeof *list, compare_var_texts);
  for (size_t i = 0; i < count; i++) {
    const char *text = list[i];
    const char *eq = strchr(text, '=');
    // Includes the =, so that only the value is quoted; an unset variable has none and is shown as
    // its bare name.
    int name_length = eq ? static_cast<int>(eq - text + 1) : static_cast<int>(strlen(text));
    out1_format("%s%s%.*s%s\n", prefix, *prefix ? " " : "", name_length, text,
                eq ? shell_quote(eq + 1) : "");
  }
}

// ---- dynamic variables -----------------------------------------------------

static void store_dynamic(ShellVar *v, const char *digits) {
  // The current text serves as the name, as var_set stops at =. Without VAR_NO_HOOK the result
  // would go back into the hook as an assignment, which for RANDOM means a new seed.
  var_set(v->text, digits, VAR_NO_HOOK);
  v->flags &= ~VAR_NO_HOOK;
}

static void store_dynamic_value(ShellVar *v, const char *value) { store_dynamic(v, value); }

uint32_t random_next() {
  uint32_t *s = shell->random_state;
  // Zero here means not yet seeded. Seeding stores a nonzero word and the step below keeps it
  // nonzero, so this happens at most once.
  if (s[0] == 0) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    s[0] = s[2] = static_cast<uint32_t>(getpid());
    s[1] = s[3] = static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000000u + tv.tv_usec);
  }
  s[1] = s[1] * 1664525u + 1013904223u;
  uint32_t next = s[0] << 1;
  // The XOR replaces the bit shifted out: 0x80000000 would become 0, but gives 0x8000000B instead.
  if (s[0] & 0x80000000u) next ^= 0x8000000Bu;
  s[0] = next;
  for (;;) {
    uint32_t t = s[2] ^ (s[2] << 2);
    uint32_t y = s[3] ^ (s[3] >> 3) ^ t ^ (t >> 7);
    s[2] = s[3];
    s[3] = y;
    // Repeats the step when y is 0 and the word before it is at most 2, so the pair is never left
    // with both words zero.
    if (!(y == 0 && s[2] <= 2)) break;
  }
  // The mask limits the result to 0 through 32767.
  return (s[3] + s[0] - s[1]) & 0x7fff;
}

static void random_hook(const char *value) {
  ShellVar *v = &vars.builtin_vars[BUILTIN_RANDOM];
  if (!value) {
    char digits[12];
    format_to_buffer(digits, sizeof digits, "%u", random_next());
    store_dynamic_value(v, digits);
    return;
  }
  // Text that does not start with a number yields seed 0.
  uint32_t seed = static_cast<uint32_t>(strtoul(value, nullptr, 10));
  uint32_t *s = shell->random_state;
  // Seed 0 is stored as 1 here, because a zero in s[0] would make random_next reseed from the
  // clock and RANDOM=0 would not repeat its sequence.
  s[0] = s[2] = seed ? seed : 1;
  s[1] = s[3] = seed;
}

static void epoch_text(char *buf, int size, bool real) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // The microseconds are padded to six digits, so that 5 of them print as .000005 and not as .5.
  if (real)
    format_to_buffer(buf, size, "%llu.%06u", static_cast<unsigned long long>(tv.tv_sec),
                     static_cast<unsigned>(tv.tv_usec));
  else
    format_to_buffer(buf, size, "%llu", static_cast<unsigned long long>(tv.tv_sec));
}

static void epoch_seconds_hook(const char *value) {
  // An assignment needs no work: the variable stays dynamic, so the next read replaces the
  // assigned value.
  if (value) return;
  char buf[40];
  epoch_text(buf, sizeof buf, false);
  store_dynamic_value(&vars.builtin_vars[BUILTIN_EPOCHSECONDS], buf);
}

static void epoch_realtime_hook(const char *value) {
  if (value) return;
  char buf[40];
  epoch_text(buf, sizeof buf, true);
  store_dynamic_value(&vars.builtin_vars[BUILTIN_EPOCHREALTIME], buf);
}

// ---- function-local scopes -------------------------------------------------

void make_local(char *arg, int flags) {
  INTS_OFF();
  LocalFrame *frame = vars.local_frames;
  bool has_value = strchr(arg, '=') != nullptr;
  for (LocalEntry *e = frame->entries; e; e = e->next) {
    // An entry without a variable stands for the saved options, which the argument - names.
    bool same = e->var ? var_name_compare(e->var->text, arg) == 0 : strcmp(arg, "-") == 0;
    if (same) {
      // Already local in this frame: the first saved value has to survive for the pop, so only the
      // new value is set.
      if (has_value) var_set_text(arg, flags);
      INTS_ON();
      return;
    }
  }
  LocalEntry *entry = static_cast<LocalEntry *>(zalloc_or_die(sizeof(LocalEntry)));
  if (strcmp(arg, "-") == 0) {
    entry->saved_text = static_cast<char *>(memdup_or_die(shell->option_flags, OPTION_COUNT));
  } else {
    ShellVar *v = *var_find(arg);
    if (!v) {
      // The entry will point at this record, so VAR_STATIC_RECORD keeps an unset inside the
      // function from freeing it.
      if (has_value)
        v = var_set_text(arg, VAR_STATIC_RECORD | flags);
      else
        v = var_set(arg, nullptr, VAR_STATIC_RECORD | flags);
      // Exactly VAR_UNSET tells locals_pop_to that there was no variable to restore.
      entry->saved_flags = VAR_UNSET;
    } else {
      if ((v->flags & (VAR_READONLY | VAR_DYNAMIC)) == VAR_READONLY) {
        free(entry);
        var_set_text(arg, VAR_LOOKUP_ONLY | flags);  // raises the read-only error
      }
      entry->saved_text = v->text;
      entry->saved_flags = v->flags;
      // The entry now owns the old text. Marking it static keeps the assignment below from freeing
      // it or writing over it.
      v->flags |= VAR_STATIC_RECORD | VAR_STATIC_TEXT;
      if (has_value)
        var_set_text(arg, flags);
      else
        var_set(arg, nullptr, flags | VAR_STATIC_RECORD);
    }
    entry->var = v;
  }
  entry->next = frame->entries;
  frame->entries = entry;
  INTS_ON();
}

// Nearly every function call and command with assignments pushes a frame
// and pops it again: a few popped frames are kept for the next pushes
// rather than going back to the allocator each time.

void locals_push_frame() {
  INTS_OFF();
  LocalFrame *frame = vars.spare_frames;
  if (frame) {
    vars.spare_frames = frame->prev;
    vars.spare_frame_count--;
  } else {
    frame = static_cast<LocalFrame *>(alloc_or_die(sizeof(LocalFrame)));
  }
  // A frame from either source holds leftover contents, so the list has to be emptied here.
  frame->entries = nullptr;
  frame->prev = vars.local_frames;
  vars.local_frames = frame;
  INTS_ON();
}

static void release_frame(LocalFrame *frame) {
  // At most 8 spare frames are kept; beyond that they are freed.
  if (vars.spare_frame_count >= 8) {
    free(frame);
    return;
  }
  frame->prev = vars.spare_frames;
  vars.spare_frames = frame;
  vars.spare_frame_count++;
}

// Pops frames until target is the innermost one; target must be in the chain, or null to pop them
// all.
void locals_pop_to(LocalFrame *target) {
  while (vars.local_frames != target) {
    INTS_OFF();
    LocalFrame *frame = vars.local_frames;
    vars.local_frames = frame->prev;
    LocalEntry *e = frame->entries;
    while (e) {
      LocalEntry *next = e->next;
      ShellVar *v = e->var;
      if (!v) {
        memcpy(shell->option_flags, e->saved_text, OPTION_COUNT);
        free(e->saved_text);
        // The flags were overwritten directly, so whatever depends on them is brought up to date
        // here.
        options_changed();
      } else if (e->saved_flags == VAR_UNSET) {
        // With the static mark left on, the record would only be marked unset, and a local made
        // read-only would raise an error here.
        v->flags &= ~(VAR_STATIC_RECORD | VAR_READONLY);
        char name[256];
        const char *eq = strchr(v->text, '=');
        format_to_buffer(name, sizeof name, "%.*s",
                         eq ? static_cast<int>(eq - v->text) : static_cast<int>(strlen(v->text)),
                         v->text);
        var_set_text(name, VAR_UNSET | VAR_NO_HOOK);
      } else {
        // The hook learns of the value coming back just as for an assignment, so leaving a
        // function with a local PATH reaches path_changed.
        if (v->on_change) {
          const char *value = value_part(e->saved_text);
          v->on_change(value ? value : "");
        }
        // Runs before the flags are restored, since it goes by the flags that describe the local
        // text.
        free_text(v);
        v->flags = e->saved_flags;
        v->text = e->saved_text;
      }
      free(e);
      e = next;
    }
    release_frame(frame);
    INTS_ON();
  }
}

// ---- builtins --------------------------------------------------------------

int export_builtin(int argc, char **argv) {
  // export and readonly share this code and are told apart by the first letter of the command
  // name.
  bool is_readonly = argv[0][0] == 'r';
  int flag = is_readonly ? VAR_READONLY : VAR_EXPORT;
  bool remove = false;
  int c;
  while ((c = next_option("np")) != 0)
    if (c == 'n' && !is_readonly) remove = true;
  if (!*shell->options.arg_cursor) {
    var_show(is_readonly ? "readonly" : "export", flag, 0);
    return 0;
  }
  for (char **p = shell->options.arg_cursor; *p; p++) {
    char *arg = *p;
    char *eq = strchr(arg, '=');
    if (eq) {
      *eq = 0;
      // The = is cut out for the call, so that arg is a bare name, and then put back to leave the
      // argument as it was.
      var_set(arg, eq + 1, remove ? 0 : flag);
      *eq = '=';
      continue;
    }
    ShellVar *v = *var_find(arg);
    if (v) {
      if (remove)
        v->flags &= ~VAR_EXPORT;
      else
        v->flags |= flag;
    } else if (!remove) {
      // Creates a record that is unset but carries the flag, which a later assignment then
      // inherits.
      var_set(arg, nullptr, flag);
    }
  }
  return 0;
}

int local_builtin(int argc, char **argv) {
  // Commands with assignments push frames too, so a frame alone does not prove that a function is
  // running.
  if (!vars.local_frames || shell->eval.function_depth == 0) raise_shell_error("not in a function");
  for (char **p = argv + 1; *p; p++) {
    if (strcmp(*p, "-") != 0) {
      const char *eq = strchr(*p, '=');
      size_t len = eq ? static_cast<size_t>(eq - *p) : strlen(*p);
      const char *end = end_of_name(*p);
      if (end == *p || static_cast<size_t>(end - *p) != len) {
        char shown[256];
        format_to_buffer(shown, sizeof shown, "%.*s", static_cast<int>(len), *p);
        raise_shell_error("%s: bad variable name", shown);
      }
    }
    make_local(*p, 0);
  }
  return 0;
}

int unset_builtin(int argc, char **argv) {
  // The last option given wins, and without one the operands are variables.
  int mode = 'v';
  int c;
  while ((c = next_option("vf")) != 0) mode = c;
  for (char **p = shell->options.arg_cursor; *p; p++) {
    if (mode == 'f')
      unset_function(*p);
    else
      var_unset(*p);
  }
  return 0;
}

// ---- start-up ----------------------------------------------------------------

struct BuiltinVarEntry {
  // Either NAME=value, a bare NAME for a variable that starts unset, or null where vars_init
  // supplies a buffer.
  const char *text;
  int flags;
};

// The order has to match the BUILTIN_ indexes, because vars_init copies entry i into record i.
static const BuiltinVarEntry builtin_var_entries[BUILTIN_VAR_COUNT] = {
    {"IFS= \t\n", 0},
    {"PATH=/sbin:/usr/sbin:/bin:/usr/bin", 0},
    {"PS1=$ ", 0},
    {"PS2=> ", 0},
    {"PS4=+ ", 0},
    {nullptr, 0},
    {nullptr, 0},
    {"RANDOM", VAR_UNSET | VAR_DYNAMIC},
    {"EPOCHSECONDS", VAR_UNSET | VAR_DYNAMIC},
    {"EPOCHREALTIME", VAR_UNSET | VAR_DYNAMIC},
};

// Runs before the new text is stored, so path_lookup still returns the old PATH during this call.
static void path_hook(const char *value) { path_changed(value); }

// A logical directory never holds . or .. components: pwd would print them,
// and cd .. would step back through them instead of to the parent.
static bool has_dot_component(const char *path) {
  for (const char *p = path; *p;) {
    const char *end = strchrnul(p, '/');
    // Compares whole components: /a/../b matches, while /a/.b does not.
    if ((end - p == 1 && p[0] == '.') || (end - p == 2 && p[0] == '.' && p[1] == '.')) return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

static void set_pwd_from(const char *pwd) {
  struct stat a, b;
  char *cwd = nullptr;
  // An inherited PWD keeps its route through symbolic links, but only if it is absolute and names
  // the same device and inode as the current directory.
  if (pwd && pwd[0] == '/' && !has_dot_component(pwd) && stat(pwd, &a) == 0 &&
      stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    cwd = strdup_or_die(pwd);
  } else {
    cwd = getcwd(nullptr, 0);
  }
  shell->cur_dir = cwd;
  // getcwd can fail; cur_dir is then null and PWD is left as it was.
  if (cwd) var_set("PWD", cwd, VAR_EXPORT);
}

void vars_init(char **envp) {
  strcpy(vars.lineno_text, "LINENO=");
  strcpy(vars.funcname_text, "FUNCNAME=");
  for (int i = 0; i < BUILTIN_VAR_COUNT; i++) {
    ShellVar *v = &vars.builtin_vars[i];
    v->flags = VAR_STATIC_RECORD | VAR_STATIC_TEXT | builtin_var_entries[i].flags;
    v->text = const_cast<char *>(builtin_var_entries[i].text);
  }
  // Has to come before the loop that links the records, which hashes each text and cannot take a
  // null one.
  vars.builtin_vars[BUILTIN_LINENO].text = vars.lineno_text;
  vars.builtin_vars[BUILTIN_FUNCNAME].text = vars.funcname_text;
  vars.builtin_vars[BUILTIN_PATH].on_change = path_hook;
  vars.builtin_vars[BUILTIN_RANDOM].on_change = random_hook;
  vars.builtin_vars[BUILTIN_EPOCHSECONDS].on_change = epoch_seconds_hook;
  vars.builtin_vars[BUILTIN_EPOCHREALTIME].on_change = epoch_realtime_hook;
  if (geteuid() == 0) vars.builtin_vars[BUILTIN_PS1].text = const_cast<char *>("PS1=# ");
  for (int i = 0; i < BUILTIN_VAR_COUNT; i++) {
    ShellVar *v = &vars.builtin_vars[i];
    ShellVar **head = &vars.var_table[var_hash(v->text)];
    v->next = *head;
    *head = v;
  }
  // The environment strings are referenced, not copied, so envp's strings must stay in place.
  // Entries without = are skipped.
  for (char **e = envp; e && *e; e++)
    if (strchr(*e, '=')) var_set_text(*e, VAR_EXPORT | VAR_STATIC_TEXT);
  // Set after the import, so that an IFS or OPTIND from the environment does not take effect.
  var_set_text(const_cast<char *>("IFS= \t\n"), VAR_STATIC_TEXT);
  var_set_text(const_cast<char *>("OPTIND=1"), VAR_STATIC_TEXT);
  char buf[24];
  format_to_buffer(buf, sizeof buf, "%d", static_cast<int>(getppid()));
  var_set("PPID", buf, 0);
  const char *level = var_lookup("SHLVL");
  // A missing level counts as 0, so the shell shows 1; an inherited 2 becomes 3.
  format_to_buffer(buf, sizeof buf, "%d", (level ? atoi(level) : 0) + 1);
  var_set("SHLVL", buf, VAR_EXPORT);
  if (!var_lookup("HOSTNAME")) {
    struct utsname u;
    if (uname(&u) == 0) var_set("HOSTNAME", u.nodename, 0);
  }
  set_pwd_from(var_lookup("PWD"));
}

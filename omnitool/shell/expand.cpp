// Word expansion: tilde, parameters, command and process substitution and
// arithmetic in one pass over the encoded word, then field splitting,
// pathname expansion and quote removal.
//
// NOTE: the result is built in a reusable heap buffer rather than on the
// arena's growing string, so that the arena stays free for the temporary
// allocations that substitutions and arithmetic make in the middle of a word.
#include "shell/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Turns one parsed word into finished strings on the arena, for argument lists, assignments and
// case patterns. expand_core resets the state shared through shell->expand, and expand_text then
// walks the encoded bytes, calling itself through the handlers for operands and arithmetic and
// appending to one result buffer. Nested expansions use the end of that buffer as scratch space,
// copy what they need and put result_length back. Unquoted results are noted as regions, and
// split_fields cuts inside regions alone before glob_or_unquote finishes the fields. Substitution
// trees are taken off expand_backquote in word order, so even an operand whose value is not wanted
// must be walked.
struct SplitRegion {
  // Half-open offsets into the result rather than pointers, because the buffer may move when it
  // grows.
  size_t begin, end;
  // Set for "$@": a NUL byte ends a field there and the characters of IFS do not.
  int nul_only;
};

// Under these flags a later stage still has to tell quoted characters from active ones, so CTL_ESC
// and quote marks stay in the result. Without them the result is plain text at once.
constexpr int KEEP_ESCAPES = EXPAND_FIELDS | EXPAND_CASE;

// Makes room for extra bytes plus one for a closing NUL. With 250 bytes used of 256 and 20 more
// wanted, want is 271 and the buffer doubles to 512.
static void grow_result(size_t extra) {
  size_t want = shell->expand.result_length + extra + 1;
  if (want <= shell->expand.result_capacity) return;
  size_t cap = shell->expand.result_capacity ? shell->expand.result_capacity * 2 : 256;
  while (cap < want) cap *= 2;
  // An interrupt between the reallocation and the two stores would leave a stale pointer or
  // capacity behind.
  INTS_OFF();
  shell->expand.result = static_cast<char *>(realloc_or_die(shell->expand.result, cap));
  shell->expand.result_capacity = cap;
  INTS_ON();
}

static inline void put(int c) {
  if (shell->expand.result_length + 1 >= shell->expand.result_capacity) grow_result(1);
  shell->expand.result[shell->expand.result_length++] = static_cast<char>(c);
}

// Copies bytes as they are, without escaping. Values that need escapes for their context go
// through copy_to_result instead.
static void put_n(const char *s, size_t n) {
  grow_result(n);
  memcpy(shell->expand.result + shell->expand.result_length, s, n);
  shell->expand.result_length += n;
}

static void record_region(size_t begin, size_t end, int nul_only) {
  // An empty stretch has nothing to split, but an empty "$@" region is kept: with one empty
  // parameter it is what makes split_fields produce an empty field.
  if (begin >= end && !nul_only) return;
  if (shell->expand.region_count == shell->expand.region_capacity) {
    INTS_OFF();
    size_t capacity = shell->expand.region_capacity ? shell->expand.region_capacity * 2 : 8;
    shell->expand.regions = static_cast<SplitRegion *>(
        realloc_or_die(shell->expand.regions, capacity * sizeof(SplitRegion)));
    shell->expand.region_capacity = capacity;
    INTS_ON();
  }
  shell->expand.regions[shell->expand.region_count++] = {begin, end, nul_only};
}

// Drops regions from the newest backwards while they reach past offset, for text that is being cut
// off the result. One that ends exactly at offset stays.
static void remove_regions_after(size_t offset) {
  while (shell->expand.region_count &&
         shell->expand.regions[shell->expand.region_count - 1].end > offset)
    shell->expand.region_count--;
}

// Resets the count and keeps the array for the next word. It also runs before errors are raised,
// since those do not come back here.
void free_regions() { shell->expand.region_count = 0; }

// ---- appending values ----------------------------------------------------------

struct EscapeTable {
  // Bytes to escape in a quoted value: besides the control bytes, those that a later pattern match
  // could take as special. With x=a* the quoted "$x" becomes a, CTL_ESC, *, while an unquoted $x
  // keeps a bare * that can still glob.
  unsigned char quoted[256];
  // An unquoted value keeps its pattern characters active, so just the bytes that would be
  // mistaken for control bytes are escaped.
  unsigned char unquoted[256];
};
static constexpr EscapeTable make_escape_table() {
  EscapeTable t{};
  for (int c = 0; c < 256; c++) {
    bool ctl = is_control_byte(c);
    bool dq = ctl || c == '!' || c == '*' || c == '-' || c == ':' || c == '=' || c == '?' ||
              c == '[' || c == ']' || c == '~' || c == '\\';
    t.quoted[c] = dq;
    t.unquoted[c] = ctl;
  }
  return t;
}
static constexpr EscapeTable escape_table = make_escape_table();

// Copies a value into the result, escaping what its context needs escaped.
// The value holds no NUL bytes unless EXPAND_KEEP_NUL asked for them to be
// kept (substituted output is cleaned of them first).
static void copy_to_result(const char *s, size_t n, int flags) {
  // The worst case is an escape before each byte, so reserving twice the length lets the loop
  // below write without checking for space.
  grow_result(n * 2);
  char *d = shell->expand.result + shell->expand.result_length;
  if (!(flags & KEEP_ESCAPES)) {
    memcpy(d, s, n);
    d += n;
  } else {
    const unsigned char *table =
        (flags & EXPAND_QUOTED) ? escape_table.quoted : escape_table.unquoted;
    for (size_t i = 0; i < n; i++) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (table[c]) *d++ = static_cast<char>(CTL_ESC);
      *d++ = static_cast<char>(c);
    }
  }
  shell->expand.result_length = d - shell->expand.result;
}

static void string_to_result(const char *s, int flags) { copy_to_result(s, strlen(s), flags); }

// Returns the number of characters before escaping. The longest value, -9223372036854775808, has
// 20 characters and fits buf with its NUL.
static size_t number_to_result(int64_t value, int flags) {
  char buf[24];
  int n = format_int64(buf, value);
  copy_to_result(buf, n, flags);
  return n;
}

// ---- tilde -----------------------------------------------------------------------

static const char *expand_tilde(const char *p, int flags) {
  // p points at '~'.
  const char *start = p + 1, *end = start;
  // In an assignment a colon ends the user name as a slash does, so that PATH=~/bin:~/lib expands
  // both parts.
  bool assign = flags & (EXPAND_ASSIGN_TILDE | EXPAND_TILDE_COLON);
  while (*end && *end != '/' && static_cast<unsigned char>(*end) != CTL_ENDVAR &&
         !(assign && *end == ':')) {
    unsigned char c = static_cast<unsigned char>(*end);
    // A quote or an expansion inside the name means this is no tilde prefix. Returning p unchanged
    // leaves the ~ to be copied as ordinary text.
    if (is_control_byte(c)) return p;
    end++;
  }
  const char *home;
  if (end == start) {
    home = var_lookup("HOME");
  } else {
    // getpwnam needs a terminated string, and the name sits in the middle of the word.
    char *name = stack_memdup(start, end - start);
    struct passwd *pw = getpwnam(name);
    home = pw ? pw->pw_dir : nullptr;
  }
  // HOME unset or an unknown user: the tilde stays in the word as written.
  if (!home) return p;
  // The directory is escaped as quoted text and no region is recorded, so a space or a * in it
  // neither splits nor globs.
  if (!(flags & EXPAND_DISCARD)) string_to_result(home, (flags & KEEP_ESCAPES) | EXPAND_QUOTED);
  return end;
}

// ---- parameters ----------------------------------------------------------------

static const char *expand_text(const char *p, int flags);

static size_t param_count() { return static_cast<size_t>(vars.param_count); }

// Appends the value of a parameter; returns its length or -1 when unset.
static long value_of(const char *name, size_t name_length, int flags, bool quoted_at) {
  size_t before = shell->expand.result_length;
  unsigned char c = static_cast<unsigned char>(name[0]);
  // Special parameters are single characters that are neither digits nor the start of a name.
  // Positional parameters and variables are looked up further down.
  if (name_length == 1 && !is_name_start(c) && !(c >= '0' && c <= '9')) {
    switch (c) {
      case '$': return static_cast<long>(number_to_result(shell->root_pid, flags));
      case '?': return static_cast<long>(number_to_result(shell->exit_status, flags));
      case '#': return static_cast<long>(number_to_result(vars.param_count, flags));
      case '!':
        // Until a background process has been started, $! counts as unset rather than as 0.
        if (!shell->last_background_pid) return -1;
        return static_cast<long>(number_to_result(shell->last_background_pid, flags));
      case '-': {
        const char *letters = option_letters();
        for (int i = OPTION_COUNT - 1; i >= 0; i--)
          if (shell->option_flags[i] && letters[i]) put(letters[i]);
        return static_cast<long>(shell->expand.result_length - before);
      }
      case '@':
        // With no positional parameters $@ and $* count as unset for
        // ${@-word} and friends, though nounset lets them pass.
        if (param_count() == 0) return -1;
        // The parameters are joined by unescaped NUL bytes, which cannot occur inside a C string.
        // The caller records a nul_only region so that split_fields cuts exactly there.
        if (quoted_at) {
          for (size_t i = 0; i < param_count(); i++) {
            if (i) put(0);
            string_to_result(vars.params[i], flags);
          }
          return static_cast<long>(shell->expand.result_length - before);
        }
        [[fallthrough]];
      case '*': {
        if (param_count() == 0) return -1;
        // A null ifs means that IFS is unset and a space joins; an empty IFS gives sep 0 and joins
        // with nothing. For the parameters a and b, "$*" is then "ab", while the unquoted form
        // with field splitting still puts a NUL between them so that they stay two fields.
        const char *ifs = ifs_value();
        int sep;
        if (flags & EXPAND_QUOTED)
          sep = ifs ? static_cast<unsigned char>(ifs[0]) : ' ';
        else if (flags & EXPAND_FIELDS)
          sep = ifs ? 0x100 : ' ';  // 0x100: a NUL byte that splits
        else
          sep = ifs ? static_cast<unsigned char>(ifs[0]) : ' ';
        for (size_t i = 0; i < param_count(); i++) {
          if (i && sep) put(sep == 0x100 ? 0 : sep);
          string_to_result(vars.params[i], flags);
        }
        return static_cast<long>(shell->expand.result_length - before);
      }
    }
    return -1;
  }
  const char *value;
  if (c >= '0' && c <= '9') {
    long n = 0;
    for (size_t i = 0; i < name_length; i++) {
      n = n * 10 + (name[i] - '0');
      // Checking after each digit stops a long number before n can overflow. A number that large
      // is treated as an unset parameter.
      if (n > 0x7fffffff) return -1;
    }
    if (n == 0)
      value = shell->dollar_zero;
    else if (static_cast<size_t>(n) <= param_count())
      value = vars.params[n - 1];
    else
      return -1;
  } else {
    char small[64];
    const char *key = name;
    // In an encoded word the name is followed by '=', and such a name or a terminated one is
    // passed on without a copy. Other names are copied first, and one of 64 bytes or more counts
    // as unset.
    if (name[name_length] != '=' && name[name_length] != 0) {
      if (name_length >= sizeof small) return -1;
      memcpy(small, name, name_length);
      small[name_length] = 0;
      key = small;
    }
    value = var_lookup(key);
    if (!value) return -1;
  }
  // The length returned is that of the value itself. The result may have grown by more, because
  // escapes are added on the way.
  size_t n = strlen(value);
  copy_to_result(value, n, flags);
  return static_cast<long>(n);
}

[[noreturn]] static void parameter_error(const char *name, size_t n, const char *text,
                                         const char *more) {
  free_regions();
  char shown[256];
  format_to_buffer(shown, sizeof shown, "%.*s", static_cast<int>(n), name);
  raise_shell_error("%s: %s%s", shown, text, more);
}

// Skips the operand of a ${...} without producing anything.
static const char *skip_operand(const char *operand, int flags) {
  size_t saved = shell->expand.result_length;
  // The operand is walked rather than searched for its end, because substitutions inside it have
  // to take their trees off expand_backquote. EXPAND_DISCARD keeps them from running.
  const char *end = expand_text(operand, (flags & EXPAND_QUOTED) | EXPAND_DISCARD);
  shell->expand.result_length = saved;
  return end;
}

// Expands text (ended by CTL_ENDVAR) to a plain heap-free arena string.
static char *operand_text(const char *operand, int flags, const char **end) {
  // The operand is expanded at the end of the result, copied to the arena and cut off again. Its
  // regions are dropped as well, since they describe text that is no longer there.
  size_t start = shell->expand.result_length;
  size_t saved_regions = shell->expand.region_count;
  *end = expand_text(operand, flags);
  char *text = stack_memdup(shell->expand.result + start, shell->expand.result_length - start);
  shell->expand.result_length = start;
  shell->expand.region_count = saved_regions;
  return text;
}

static bool has_glob_chars(const char *p) {
  // A leading backslash merely quotes the next character, which replace_value strips itself. A
  // later backslash counts as special and sends the pattern to fnmatch.
  if (*p == '\\') p++;
  return strpbrk(p, "*?[\\") != nullptr;
}

static char *trim_value(char *v, char *pattern, int kind) {
  size_t n = strlen(v);
  switch (kind) {
    case VSUB_TRIM_LEFT:
    case VSUB_TRIM_LEFT_MAX:
      for (size_t k = 0; k <= n; k++) {
        // The order of the tries decides between shortest and longest: lengths count up from 0 for
        // the short form and down from n for the long one, and the first match wins.
        size_t len = kind == VSUB_TRIM_LEFT ? k : n - k;
        char saved = v[len];
        // fnmatch has no length argument, so the prefix is ended with a NUL for the test and the
        // byte is put back at once.
        v[len] = 0;
        bool match = fnmatch(pattern, v, 0) == 0;
        v[len] = saved;
        if (match) return v + len;
      }
      return v;
    default:
      for (size_t k = 0; k <= n; k++) {
        size_t start = kind == VSUB_TRIM_RIGHT ? n - k : k;
        if (fnmatch(pattern, v + start, 0) == 0) {
          v[start] = 0;
          return v;
        }
      }
      return v;
  }
}

static size_t longest_match_at(char *v, size_t n, size_t i, const char *pattern, bool plain,
                               size_t plain_length) {
  // A pattern without special characters is compared directly, which spares an fnmatch call for
  // each possible length.
  if (plain)
    return plain_length && i + plain_length <= n && memcmp(v + i, pattern, plain_length) == 0
               ? plain_length
               : 0;
  // The longest candidate is tried first. Empty matches are not tried, so 0 can stand for no match
  // and each match moves the caller forward.
  for (size_t len = n - i; len >= 1; len--) {
    char saved = v[i + len];
    v[i + len] = 0;
    bool match = fnmatch(pattern, v + i, 0) == 0;
    v[i + len] = saved;
    if (match) return len;
  }
  return 0;
}

static char *replace_value(char *v, char *pattern, const char *replacement, bool all) {
  // An empty pattern matches nothing here and leaves the value as it is.
  if (!*pattern) return v;
  size_t n = strlen(v);
  bool plain = !has_glob_chars(pattern);
  const char *plain_pattern = pattern;
  if (plain && *plain_pattern == '\\') plain_pattern++;
  size_t plain_length = strlen(plain_pattern);
  // If a pattern that begins with * fails at one position, it fails at the later ones too, because
  // the star could have taken in the characters between. The loop can then stop and copy the rest.
  bool star_first = pattern[0] == '*';
  size_t rlen = strlen(replacement);
  // The output grows on the arena's open string, so nothing in the loop may allocate on the arena
  // before stack_str_finish.
  char *out = stack_str_start();
  size_t i = 0;
  bool replaced = false;
  while (i < n) {
    size_t m = (replaced && !all) ? 0
                                  : longest_match_at(v, n, i, plain ? plain_pattern : pattern,
                                                     plain, plain_length);
    if (m) {
      out = stack_str_append_n(replacement, rlen, out);
      i += m;
      replaced = true;
      // A single replacement ends here and the tail is copied below: replacing "." by "-" in
      // "a.b.c" gives "a-b.c", and with all set the loop goes on to "a-b-c".
      if (!all) break;
      continue;
    }
    if (star_first) break;
    out = stack_str_put(v[i], out);
    i++;
  }
  out = stack_str_append_n(v + i, n - i, out);
  return stack_str_finish(out);
}

// Finds the '/' that separates pattern and replacement in the operand.
static const char *find_replace_slash(const char *p) {
  // Counts open nested expansions, so that a slash or an end mark inside one is not taken for that
  // of the outer operand.
  int depth = 0;
  bool quoted = false;
  const char *first = p;
  for (; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == CTL_ESC) {
      // Steps over the escaped byte, so a quoted slash stays part of the pattern.
      if (p[1]) p++;
      continue;
    }
    if (c == CTL_QUOTEMARK) {
      quoted = !quoted;
      continue;
    }
    if (c == CTL_VAR) {
      int kind = static_cast<unsigned char>(p[1]) & VSUB_KIND_MASK;
      // Jumps over the name to its '='. A plain $name has no operand and no CTL_ENDVAR, so it must
      // not raise the depth.
      p = strchr(p + 2, '=');
      if (!p) return nullptr;
      if (kind != VSUB_NORMAL) depth++;
      continue;
    }
    if (c == CTL_ARI) depth++;
    if (c == CTL_ENDARI) depth--;
    if (c == CTL_ENDVAR) {
      // There is no slash in the operand. The caller tells this from the byte pointed at and uses
      // an empty replacement.
      if (depth == 0) return p;
      depth--;
      continue;
    }
    // A slash in first place is the pattern itself, or its start, and not the separator.
    if (c == '/' && depth == 0 && !quoted && p != first) return p;
  }
  return p;
}

// Limits a 64-bit arithmetic result to the int range, so that the sums in substring_value cannot
// wrap round.
static int clamp32(int64_t v) {
  if (v > 0x7fffffff) return 0x7fffffff;
  if (v < -0x7fffffffLL - 1) return static_cast<int>(-0x7fffffffLL - 1);
  return static_cast<int>(v);
}

static char *substring_value(char *v, char *operand) {
  int n = static_cast<int>(strlen(v));
  char *colon = strchr(operand, ':');
  // Ends the offset expression at the colon, so that the offset and the length are evaluated as
  // two separate expressions, offset first.
  if (colon) *colon = 0;
  int offset = clamp32(shell_arith(operand));
  bool has_length = colon != nullptr;
  int length = has_length ? clamp32(shell_arith(colon + 1)) : 0;
  // A negative offset counts from the end: for "abcdef" an offset of -2 becomes 4 and gives "ef".
  if (offset < 0) offset += n;
  // An offset outside the value gives an empty string. This one is a literal, so the caller may
  // read it but not write to it.
  if (offset < 0 || offset > n) return const_cast<char *>("");
  int remaining = n - offset;
  if (!has_length || length > remaining) length = remaining;
  // A negative length leaves that many bytes off the end: "abcdef" with offset 1 and length -2 has
  // 5 bytes remaining, so the length becomes 3 and the result is "bcd".
  if (length < 0) length = remaining + length;
  if (length < 0) length = 0;
  v[offset + length] = 0;
  return v + offset;
}

static bool is_all_params(const char *name, size_t name_length) {
  return name_length == 1 && (name[0] == '@' || name[0] == '*');
}

// Puts back the value of a parameter that is set; "$@" keeps one field per
// parameter here too, as in "${@:-.}".
static void put_present_value(const char *name, size_t name_length, const char *value,
                              size_t start, int flags) {
  bool quoted = flags & EXPAND_QUOTED;
  if (name_length == 1 && name[0] == '@' && quoted && (flags & EXPAND_FIELDS)) {
    // The saved value has the parameters already joined, so they are read again to get the NUL
    // bytes that keep them apart.
    value_of(name, name_length, flags, true);
    if (vars.param_count > 0) record_region(start, shell->expand.result_length, 1);
    return;
  }
  // Unquoted $@ and $* are read again too, so that their separators suit the splitting that
  // follows.
  if (is_all_params(name, name_length) && !quoted) {
    value_of(name, name_length, flags, false);
  } else {
    copy_to_result(value, strlen(value), flags);
  }
  if (!quoted) record_region(start, shell->expand.result_length, 0);
}

// ${name=word} and ${name?word} of a parameter that is unset (or null with
// the colon): assigns the word, or reports it. Returns the end of the word.
static const char *assign_or_fail(const char *name, size_t name_length, const char *operand,
                                  int kind, bool colon, size_t start, int flags) {
  const char *end;
  // Neither flag of KEEP_ESCAPES is passed, so the word comes back as plain text that can be
  // stored in a variable or shown in a message.
  char *text = operand_text(operand, (flags & EXPAND_QUOTED) | EXPAND_TILDE, &end);
  if (kind == VSUB_QUESTION) {
    if (*text) parameter_error(name, name_length, text, "");
    parameter_error(name, name_length, "parameter not set", colon ? " or null" : "");
  }
  // Positional and special parameters cannot be assigned, so ${1=x} with $1 unset ends in an
  // error.
  if (!is_name_start(static_cast<unsigned char>(name[0]))) {
    free_regions();
    char shown[256];
    format_to_buffer(shown, sizeof shown, "%.*s", static_cast<int>(name_length), name);
    raise_shell_error("%s: bad variable name", shown);
  }
  // In the encoded word the name runs on into '=' and the operand, so it needs a terminated copy.
  char *var = stack_memdup(name, name_length);
  var_set0(var, text);
  copy_to_result(text, strlen(text), flags);
  // The word that was just assigned is split like the value of any unquoted parameter.
  if (!(flags & EXPAND_QUOTED)) record_region(start, shell->expand.result_length, 0);
  return end;
}

// The value cut by a substring, replacement or trim operator; when the
// result is discarded only the operand is read past. *end is set to the
// end of the operand.
static char *edited_value(char *value, const char *operand, int kind, int flags, const char **end) {
  bool discard = flags & EXPAND_DISCARD;
  // A pattern is read as if unquoted even inside double quotes: only its own
  // quotes make parts of it literal, so "${p#"$dir"/}" strips $dir as text.
  int pattern_flags = (flags & EXPAND_DISCARD) | EXPAND_CASE;
  if (kind == VSUB_SUBSTR) {
    // The offset and length are arithmetic, so they are expanded as quoted text, as in
    // arithmetic_expansion.
    char *text = operand_text(operand, (flags & EXPAND_DISCARD) | EXPAND_QUOTED, end);
    return discard ? value : substring_value(value, text);
  }
  if (kind == VSUB_REPLACE || kind == VSUB_REPLACE_ALL) {
    const char *slash = find_replace_slash(operand);
    // The terminated copy makes expand_text stop where the slash was. The pattern must be expanded
    // before the replacement, because substitutions in the two take their trees in word order.
    char *pattern_part = stack_memdup(operand, slash - operand);
    const char *ignored;
    char *pattern = operand_text(pattern_part, pattern_flags, &ignored);
    pattern = pattern_from_escaped(pattern);
    char *replacement;
    if (static_cast<unsigned char>(*slash) == '/') {
      replacement = operand_text(slash + 1, flags & (EXPAND_QUOTED | EXPAND_DISCARD), end);
    } else {
      // ${x/pattern} without a second slash deletes the match.
      replacement = const_cast<char *>("");
      *end = slash;
    }
    return discard ? value : replace_value(value, pattern, replacement, kind == VSUB_REPLACE_ALL);
  }
  char *pattern = pattern_from_escaped(operand_text(operand, pattern_flags | EXPAND_TILDE, end));
  return discard ? value : trim_value(value, pattern, kind);
}

static const char *expand_parameter(const char *p, int flags) {
  // The encoding is CTL_VAR, a subtype byte, the name, '=' and, for kinds other than VSUB_NORMAL,
  // an operand closed by CTL_ENDVAR.
  int subtype = static_cast<unsigned char>(p[1]);
  const char *name = p + 2;
  const char *eq = find_byte(name, '=');
  size_t name_length = eq - name;
  const char *operand = eq + 1;
  int kind = subtype & VSUB_KIND_MASK;
  bool colon = subtype & VSUB_COLON;
  bool quoted = flags & EXPAND_QUOTED;
  bool discard = flags & EXPAND_DISCARD;
  size_t start = shell->expand.result_length;
  bool quoted_at = quoted && (flags & EXPAND_FIELDS);

  if (kind == VSUB_NORMAL) {
    if (discard) return operand;
    long len = value_of(name, name_length, flags, quoted_at);
    if (len < 0 && option_on(OPT_NOUNSET) && !is_all_params(name, name_length))
      parameter_error(name, name_length, "parameter not set", "");
    // Unquoted values become ordinary regions. Quoted ones are left out and so do not split,
    // except "$@", which may be cut at its NUL bytes.
    if (!quoted)
      record_region(start, shell->expand.result_length, 0);
    else if (name[0] == '@' && name_length == 1 && quoted_at && vars.param_count > 0)
      record_region(start, shell->expand.result_length, 1);
    return operand;
  }
  if (kind == 0) {
    // The error is raised when the expansion is really carried out; in a discarded word it is
    // passed over.
    if (!discard) {
      free_regions();
      raise_shell_error("syntax error: %s", "bad substitution");
    }
    return skip_operand(operand, flags);
  }

  // The plain value, for every other kind.
  long len = value_of(name, name_length, 0, false);
  char *value = stack_memdup(shell->expand.result + start, len > 0 ? static_cast<size_t>(len) : 0);
  shell->expand.result_length = start;
  // With the colon, a null value is handled as if the parameter were unset.
  if (colon && len == 0) len = -1;
  bool missing = len < 0;
  const char *end;
  switch (kind) {
    case VSUB_MINUS:
    case VSUB_PLUS:
      // The word is used for ${x-word} when x is missing and for ${x+word} when it is not. With x
      // set but empty, ${x-w} gives nothing, while ${x:-w} and ${x+w} both give w.
      if (missing == (kind == VSUB_MINUS)) {
        end = expand_text(operand, flags | EXPAND_TILDE | EXPAND_PARAM_WORD);
        // Inside a double-quoted ${x-word} the outer quotes make the field,
        // whatever a "${@+word}" in the word left.
        if (quoted) shell->expand.at_vanished = false;
        // Steps past CTL_ENDVAR, but stays on the NUL if the text ended there, so that the walk
        // cannot run beyond the word.
        return *end ? end + 1 : end;
      }
      end = skip_operand(operand, flags);
      if (kind == VSUB_MINUS && !discard) put_present_value(name, name_length, value, start, flags);
      // "${@+word}" without parameters should leave no field. The flag lets the closing quote in
      // expand_text take its opening mark back.
      if (kind == VSUB_PLUS && quoted_at && name[0] == '@' && name_length == 1 &&
          vars.param_count == 0)
        shell->expand.at_vanished = true;
      return *end ? end + 1 : end;
    case VSUB_ASSIGN:
    case VSUB_QUESTION:
      if (!missing) {
        end = skip_operand(operand, flags);
        if (!discard) put_present_value(name, name_length, value, start, flags);
        return *end ? end + 1 : end;
      }
      // A discarded operand must have no side effects, so it neither assigns nor reports an error.
      if (discard) {
        end = skip_operand(operand, flags);
        return *end ? end + 1 : end;
      }
      end = assign_or_fail(name, name_length, operand, kind, colon, start, flags);
      return *end ? end + 1 : end;
    default: break;
  }
  // Length, substring, replacement and trim have no fallback word, so an unset parameter is an
  // error under nounset, as for a plain $x.
  if (missing && option_on(OPT_NOUNSET) && !discard && !is_all_params(name, name_length))
    parameter_error(name, name_length, "parameter not set", "");
  char *out;
  if (kind == VSUB_LENGTH) {
    end = skip_operand(operand, flags);
    if (!discard) {
      number_to_result(len < 0 ? 0 : static_cast<int64_t>(strlen(value)), flags);
      if (!quoted) record_region(start, shell->expand.result_length, 0);
    }
    return *end ? end + 1 : end;
  }
  out = edited_value(value, operand, kind, flags, &end);
  if (!discard) {
    copy_to_result(out, strlen(out), flags);
    if (!quoted) record_region(start, shell->expand.result_length, 0);
  }
  return *end ? end + 1 : end;
}

// ---- command and process substitution -------------------------------------------

static size_t drop_nul_bytes(char *buf, size_t n) {
  // Output without a NUL is returned untouched after one search. Otherwise the rest is moved down
  // in place: the three bytes a, NUL, b become "ab" with length 2.
  char *d = static_cast<char *>(memchr(buf, 0, n));
  if (!d) return n;
  for (const char *s = d; s < buf + n; s++)
    if (*s) *d++ = *s;
  return d - buf;
}

static void read_substitution_output(int fd, int flags) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The pipe may be in non-blocking mode, so the code waits in poll for more data instead of
    // ending early or spinning.
    if (n < 0 && errno == EAGAIN) {
      struct pollfd pfd = {fd, POLLIN, 0};
      poll(&pfd, 1, -1);
      continue;
    }
    if (n <= 0) break;
    // A chunk made up of NUL bytes shrinks to 0 here, but the end of output was tested before, so
    // reading goes on.
    if (!(flags & EXPAND_KEEP_NUL)) n = drop_nul_bytes(buf, static_cast<size_t>(n));
    copy_to_result(buf, static_cast<size_t>(n), flags);
  }
}

[[noreturn]] void evaluate_in_child(Node *tree, int flags);

static void command_substitution(Node *tree, int flags) {
  size_t start = shell->expand.result_length;
  bool quoted = flags & EXPAND_QUOTED;
  // An empty $() has no tree: nothing is forked and back_exit_status keeps its value.
  if (tree) {
    INTS_OFF();
    int fds[2];
    if (pipe(fds) < 0) {
      INTS_ON();
      free_regions();
      raise_pipe_error(errno);
    }
    Job *job = make_job(1);
    if (fork_shell(job, tree, FORK_NO_JOB) == 0) {
      // The child inherits the parent's blocked interrupts and will not reach the matching
      // INTS_ON, so they are turned on outright.
      INTS_FORCE_ON();
      close(fds[0]);
      // If standard output was closed, the pipe may already have landed on descriptor 1, and
      // closing it after dup2 would lose the output.
      if (fds[1] != 1) {
        dup2(fds[1], 1);
        close(fds[1]);
      }
      shell->option_flags[OPT_ERREXIT] = 0;
      free_regions();
      // Does not return, so the child cannot run on into the parent's code below.
      evaluate_in_child(tree, EV_EXIT);
    }
    // While the parent holds its own copy of the write end, read would not report end of file.
    close(fds[1]);
    // The output is read to its end before waiting. The other way round, a child that filled the
    // pipe would block and neither side would go on.
    read_substitution_output(fds[0], flags);
    close(fds[0]);
    shell->back_exit_status = static_cast<unsigned char>(wait_for_job(job));
    INTS_ON();
  }
  // Removes trailing newlines from this output and stops at start, so that a newline earlier in
  // the word stays.
  while (shell->expand.result_length > start &&
         shell->expand.result[shell->expand.result_length - 1] == '\n')
    shell->expand.result_length--;
  if (!quoted) record_region(start, shell->expand.result_length, 0);
}

static void process_substitution(Node *tree, int flags, int kind) {
  int fds[2];
  INTS_OFF();
  if (pipe(fds) < 0) {
    INTS_ON();
    free_regions();
    raise_pipe_error(errno);
  }
  bool from = kind == CTL_FROMPROC;  // <(list): we read what it writes
  // No job is passed and nothing waits here: the child runs alongside the command that is given
  // the path.
  if (fork_shell(nullptr, tree, FORK_NO_JOB) == 0) {
    INTS_FORCE_ON();
    int child_end = from ? fds[1] : fds[0];
    int target = from ? 1 : 0;
    close(from ? fds[0] : fds[1]);
    if (child_end != target) {
      dup2(child_end, target);
      close(child_end);
    }
    evaluate_in_child(tree, EV_EXIT);
  }
  int keep = from ? fds[0] : fds[1];
  // The parent lets go of the child's end, or a reader of the pipe would not see end of file.
  close(from ? fds[1] : fds[0]);
  // Moves the descriptor to 64 or above, away from the low numbers that scripts use in
  // redirections. If that fails, the original number is kept.
  int moved = fcntl(keep, F_DUPFD, 64);
  if (moved >= 0) {
    close(keep);
    keep = moved;
  }
  // The command still has to open the path, so the descriptor must outlive this call and is
  // registered for closing later.
  register_close_on_pop(keep);
  INTS_ON();
  char text[32];
  format_to_buffer(text, sizeof text, "/dev/fd/%d", keep);
  // No region is recorded, so the path is not split, whatever IFS holds.
  string_to_result(text, flags);
}

// ---- arithmetic ------------------------------------------------------------------

static const char *arithmetic_expansion(const char *p, int flags) {
  size_t start = shell->expand.result_length;
  bool discard = flags & EXPAND_DISCARD;
  // Expanded as quoted and without escapes, so shell_arith gets plain text with its parameters and
  // substitutions already filled in.
  const char *end = expand_text(p, (flags & EXPAND_DISCARD) | EXPAND_QUOTED);
  if (discard) {
    shell->expand.result_length = start;
    return *end ? end + 1 : end;
  }
  char *text = stack_memdup(shell->expand.result + start, shell->expand.result_length - start);
  shell->expand.result_length = start;
  remove_regions_after(start);
  StackMark mark;
  // The mark is set after text was copied, so popping it releases what the evaluation allocated
  // and leaves text alone.
  stack_mark_set(&mark);
  int64_t value = shell_arith(text);
  stack_mark_pop(&mark);
  number_to_result(value, flags);
  // The number is open to splitting like other unquoted results: with IFS=0, $((101)) gives two
  // fields, each 1.
  if (!(flags & EXPAND_QUOTED)) record_region(start, shell->expand.result_length, 0);
  return *end ? end + 1 : end;
}

// ---- the main pass ---------------------------------------------------------------

static bool is_quoted_all_params(const char *p) {
  // The tests run left to right and stop at the first difference, so a short word is not read past
  // its closing NUL.
  return static_cast<unsigned char>(p[0]) == CTL_VAR &&
         static_cast<unsigned char>(p[1]) == VSUB_NORMAL && p[2] == '@' && p[3] == '=' &&
         static_cast<unsigned char>(p[4]) == CTL_QUOTEMARK;
}

// Appends the expansion of p up to a NUL, CTL_ENDVAR or CTL_ENDARI and returns a pointer to that
// byte without stepping over it, so the caller can see how the text ended.
static const char *expand_text(const char *p, int flags) {
  bool keep = flags & KEEP_ESCAPES;
  bool discard = flags & EXPAND_DISCARD;
  bool inq = flags & EXPAND_QUOTED;
  // Literal text is normally not split, but in the word of an unquoted ${x-a b} it is, which gives
  // the fields a and b.
  bool split_literals = (flags & EXPAND_PARAM_WORD) && !inq;
  bool assign = flags & EXPAND_ASSIGN_TILDE;
  bool after_eq = flags & EXPAND_TILDE_COLON;
  // In the operand of a double-quoted ${x-word}, quotes inside the word
  // quote again rather than end the outer ones: "${x-"$y"}" is one field.
  bool stay_quoted = (flags & EXPAND_PARAM_WORD) && inq;
  if (flags & EXPAND_TILDE) {
    flags &= ~EXPAND_TILDE;
    if (*p == '~') p = expand_tilde(p, flags);
  }
  for (;;) {
    // A literal run.
    const char *run = p;
    for (;;) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (!c || is_control_byte(c)) break;
      // In an assignment a tilde may follow the first '=' or a colon, so the run stops there.
      // Further '=' signs belong to the value and are ordinary text.
      if (assign && (c == ':' || (c == '=' && !after_eq))) break;
      p++;
    }
    if (p > run && !discard) {
      size_t begin = shell->expand.result_length;
      // Literal bytes go in without escapes, since quoted special characters arrive behind
      // CTL_ESC. An unquoted * thus stays active for globbing.
      put_n(run, p - run);
      if (split_literals && !inq) record_region(begin, shell->expand.result_length, 0);
    }
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case 0:
      case CTL_ENDVAR:
      case CTL_ENDARI: return p;
      case '=':
      case ':':
        if (c == '=') after_eq = true;
        if (!discard) put(c);
        p++;
        if (*p == '~') {
          int tflags = flags | EXPAND_TILDE_COLON;
          if (inq) tflags |= EXPAND_QUOTED;
          if (*p == '~') p = expand_tilde(p, tflags);
        }
        break;
      case CTL_QUOTEMARK:
        if (stay_quoted) {
          p++;
          break;
        }
        // A bare "$@" in quotes is handled whole and leaves no quote marks in the result. Without
        // parameters it therefore adds nothing, and the word can vanish.
        if (!inq && is_quoted_all_params(p + 1)) {
          if (!discard) {
            size_t start = shell->expand.result_length;
            value_of("@", 1, flags | EXPAND_QUOTED, (flags & EXPAND_FIELDS) != 0);
            if (vars.param_count > 0 && (flags & EXPAND_FIELDS))
              record_region(start, shell->expand.result_length, 1);
          }
          // Six bytes: the opening quote, CTL_VAR, the subtype, '@', '=' and the closing quote.
          p += 6;
          break;
        }
        inq = !inq;
        p++;
        if (keep && !discard) {
          // Quotes that held nothing but a "${@+word}" without parameters
          // vanish with it, as they do around a bare "$@".
          if (inq) {
            // Remembers where the opening mark will go. If the closing quote finds nothing but
            // that mark after it and at_vanished set, both quotes are dropped.
            shell->expand.quote_open_at = shell->expand.result_length;
            shell->expand.at_vanished = false;
          } else if (shell->expand.at_vanished &&
                     shell->expand.result_length == shell->expand.quote_open_at + 1 &&
                     shell->expand.result[shell->expand.quote_open_at] ==
                         static_cast<char>(CTL_QUOTEMARK)) {
            shell->expand.result_length = shell->expand.quote_open_at;
            shell->expand.at_vanished = false;
            break;
          }
          // The mark keeps a quoted empty string visible: "" leaves two bytes in the result, so
          // split_fields makes a field that becomes empty once the marks are removed.
          put(CTL_QUOTEMARK);
        }
        break;
      case CTL_ESC:
        p++;
        // An escape at the very end has no byte to protect, and moving on would step past the NUL.
        if (!*p) break;
        if (!discard) {
          if (keep) put(CTL_ESC);
          put(*p);
        }
        p++;
        break;
      case CTL_VAR:
        // Hands down the quoting in force at this point in place of the caller's, as quotes may
        // have opened or closed since.
        p = expand_parameter(p, (flags & ~EXPAND_QUOTED) | (inq ? EXPAND_QUOTED : 0));
        break;
      case CTL_BACKQ:
      case CTL_TOPROC:
      case CTL_FROMPROC: {
        NodeListEntry *e = shell->expand.expand_backquote;
        // The entry is taken off even when discarding. Otherwise the next substitution in the word
        // would run the wrong tree.
        if (e) shell->expand.expand_backquote = e->next;
        if (!discard && e) {
          int f = (flags & ~EXPAND_QUOTED) | (inq ? EXPAND_QUOTED : 0);
          if (c == CTL_BACKQ)
            command_substitution(e->node, f);
          else
            process_substitution(e->node, f, c);
        }
        p++;
        break;
      }
      case CTL_ARI:
        p = arithmetic_expansion(p + 1, (flags & ~EXPAND_QUOTED) | (inq ? EXPAND_QUOTED : 0));
        break;
      default: p++; break;
    }
  }
}

// ---- splitting and globbing -----------------------------------------------------------

static bool is_ifs_white(int c) { return c == ' ' || c == '\t' || c == '\n'; }

static void add_field(ArgList *list, const char *text, size_t n) {
  StringListEntry *e = static_cast<StringListEntry *>(stack_alloc(sizeof(StringListEntry)));
  // The text is copied because the result buffer is reused for the next word.
  e->text = stack_memdup(text, n);
  e->next = nullptr;
  *list->tail = e;
  // tail points at the link to fill next, so appending needs no walk and no special case for an
  // empty list.
  list->tail = &e->next;
}

static void glob_or_unquote(StringListEntry *fields, ArgList *list) {
  for (StringListEntry *f = fields, *next; f; f = next) {
    // Read before f is moved to the other list, where its next link gets overwritten.
    next = f->next;
    if (!option_on(OPT_NOGLOB) && is_pattern(f->text)) {
      char *pattern = pattern_from_escaped(f->text);
      // glob allocates memory that globfree must release, so an interrupt may not cut in. The
      // matches are copied to the arena before that.
      INTS_OFF();
      glob_t g;
      int rc = glob(pattern, 0, nullptr, &g);
      if (rc == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++)
          add_field(list, g.gl_pathv[i], strlen(g.gl_pathv[i]));
        globfree(&g);
        INTS_ON();
        continue;
      }
      // With no flags and no error callback, an unreadable directory does not stop glob, which
      // leaves lack of memory as the cause.
      if (rc != GLOB_NOMATCH) {
        INTS_ON();
        free_regions();
        raise_shell_error("out of memory");
      }
      INTS_ON();
    }
    // With globbing off, no pattern or no match, the field stands for itself once its quoting
    // bytes are removed.
    remove_escapes(f->text, 0);
    *list->tail = f;
    list->tail = &f->next;
  }
  *list->tail = nullptr;
}

// Whether the expanded text holds a quoting byte or a pattern character;
// without one, every field of it stands for itself as it is.
static bool needs_glob_or_unquote(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (is_control_byte(c) || c == '*' || c == '?' || c == '[') return true;
  }
  return false;
}

static void split_fields(ArgList *fields) {
  // Nothing in the word may be split, so the whole result is one field. An empty result gives no
  // field at all, as for an unquoted variable that is unset.
  if (shell->expand.region_count == 0) {
    if (shell->expand.result_length > 0)
      add_field(fields, shell->expand.result, shell->expand.result_length);
    return;
  }
  const char *ifs = ifs_value();
  // An unset IFS means space, tab and newline, while an empty one adds no separators to the table.
  if (!ifs) ifs = " \t\n";
  bool is_sep[256] = {};  // a byte of IFS, or the NUL that always splits
  is_sep[0] = true;
  for (const char *q = ifs; *q; q++) is_sep[static_cast<unsigned char>(*q)] = true;
  // Every test below looks at an escape before it asks is_sep, so the table
  // can also stop the quick scan over ordinary bytes there.
  is_sep[CTL_ESC] = true;
  static constexpr struct NulStops {
    bool stop[256];
    constexpr NulStops() : stop() { stop[0] = stop[CTL_ESC] = true; }
  } nul_stops;
  // The NUL that parts the parameters of an unquoted $* or $@ separates as
  // the first character of IFS would; with IFS empty it only ends a field.
  unsigned char nul_as = static_cast<unsigned char>(ifs[0]);
  size_t start = 0;
  bool last_nul_only = false;
  for (size_t r = 0; r < shell->expand.region_count; r++) {
    SplitRegion reg = shell->expand.regions[r];
    last_nul_only = reg.nul_only;
    // Text between regions is jumped over but stays part of the current field, so separators in
    // literal or quoted text do not cut.
    size_t i = reg.begin < start ? start : reg.begin;
    bool ifsspc = false;
    const bool *stops = reg.nul_only ? nul_stops.stop : is_sep;
    while (i < reg.end) {
      while (i < reg.end && !stops[static_cast<unsigned char>(shell->expand.result[i])]) i++;
      if (i >= reg.end) break;
      unsigned char c = static_cast<unsigned char>(shell->expand.result[i]);
      if (c == CTL_ESC) {
        // An escape and the byte it protects are passed over together, so that byte cannot act as
        // a separator.
        i += 2;
        continue;
      }
      if (c == 0 && !reg.nul_only) c = nul_as;
      bool sep = reg.nul_only ? c == 0 : is_sep[c];
      if (!sep) {
        i++;
        continue;
      }
      // In a "$@" region ifsspc stays false, so empty parameters become empty fields instead of
      // being skipped as white space.
      if (!reg.nul_only) ifsspc = c == 0 || is_ifs_white(c);
      // White space at the start of a field separates nothing: " a  b" gives a and b without an
      // empty field in front.
      if (i == start && ifsspc) {
        start = ++i;
        continue;
      }
      add_field(fields, shell->expand.result + start, i - start);
      i++;
      if (!reg.nul_only) {
        // One separator may be white space around a single other IFS character. With IFS " :" the
        // text "a : b" gives a and b, while "a::b" stops at the second colon and gives a, an empty
        // field and b.
        while (i < reg.end) {
          unsigned char d = static_cast<unsigned char>(shell->expand.result[i]);
          if (d == 0) d = nul_as;
          if (d == CTL_ESC || !is_sep[d]) break;
          if (!(d == 0 || is_ifs_white(d))) {
            if (!ifsspc) break;
            ifsspc = false;
          }
          i++;
        }
      }
      start = i;
    }
  }
  // Adds what follows the last separator. "a:" split at colons gets no empty field at the end, but
  // "$@" with the parameters a and '' must still yield its second, empty field.
  if (start < shell->expand.result_length || last_nul_only)
    add_field(fields, shell->expand.result + start, shell->expand.result_length - start);
}

static void expand_core(Node *word, int flags) {
  shell->expand.expand_backquote = word->word.backquotes;
  shell->expand.result_length = 0;
  shell->expand.region_count = 0;
  expand_text(word->word.text, flags);
  // Needed even for an empty word, since the buffer may not have been allocated yet. The closing
  // NUL is not counted in result_length.
  grow_result(1);
  shell->expand.result[shell->expand.result_length] = 0;
}

// A word of plain bytes (no quoting, no expansion, no pattern or tilde)
// stands for itself; such words are the common case and skip the copies.
static bool is_plain_word(const char *text, int flags) {
  if (*text == '~' && (flags & (EXPAND_TILDE | EXPAND_ASSIGN_TILDE))) return false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    unsigned char c = *p;
    if (is_control_byte(c)) return false;
    // Pattern characters matter only where fields are globbed or a case pattern is matched. In an
    // assignment they are ordinary bytes.
    if ((c == '*' || c == '?' || c == '[') && (flags & (EXPAND_FIELDS | EXPAND_CASE))) return false;
    if (c == '~' && (flags & EXPAND_ASSIGN_TILDE)) return false;
  }
  return true;
}

// Links the given text without copying it, so the entry shares the word's own string, which must
// last as long as the list.
static void append_entry(ArgList *list, char *text) {
  StringListEntry *e = static_cast<StringListEntry *>(stack_alloc(sizeof(StringListEntry)));
  e->text = text;
  e->next = nullptr;
  *list->tail = e;
  list->tail = &e->next;
}

void expand_word(Node *word, ArgList *list, int flags) {
  // An empty word takes the long way, because the flags decide its outcome: no field with
  // EXPAND_FIELDS, one empty string without.
  if (list && *word->word.text && is_plain_word(word->word.text, flags)) {
    append_entry(list, word->word.text);
    return;
  }
  expand_core(word, flags);
  // Without a list the word is expanded for its side effects alone, such as assignments by
  // ${x=word}.
  if (!list) return;
  if (flags & EXPAND_FIELDS) {
    ArgList fields;
    arglist_init(&fields);
    split_fields(&fields);
    free_regions();
    // One look at the whole result decides for its fields together, and plain results are linked
    // on without the glob pass.
    if (needs_glob_or_unquote(shell->expand.result, shell->expand.result_length)) {
      glob_or_unquote(fields.head, list);
    } else {
      *list->tail = fields.head;
      // With no fields the tail of list must stay where it is, because fields is a local that ends
      // with this block.
      if (fields.head) list->tail = fields.tail;
    }
    return;
  }
  free_regions();
  // Without field splitting there is exactly one entry, even when the text is empty.
  StringListEntry *e = static_cast<StringListEntry *>(stack_alloc(sizeof(StringListEntry)));
  e->text = stack_memdup(shell->expand.result, shell->expand.result_length);
  if (flags & EXPAND_CASE) e->text = pattern_from_escaped(e->text);
  e->next = nullptr;
  *list->tail = e;
  list->tail = &e->next;
}

char *expand_word_to_string(Node *word, int flags) {
  // The caller may get the word's own text here instead of a fresh copy, so it should not be
  // modified.
  if (is_plain_word(word->word.text, flags)) return word->word.text;
  expand_core(word, flags);
  free_regions();
  char *text = stack_memdup(shell->expand.result, shell->expand.result_length);
  if (flags & KEEP_ESCAPES) remove_escapes(text, 0);
  return text;
}

// An assignment goes from the expansion buffer straight into the variable,
// without a copy on the arena in between.
void expand_assignment(Node *word, int var_flags) {
  const char *text = word->word.text;
  // The text is the whole name=value string, and var_assign is given its length along with it.
  if (is_plain_word(text, EXPAND_ASSIGN_TILDE)) {
    var_assign(text, strlen(text), var_flags);
    return;
  }
  expand_core(word, EXPAND_ASSIGN_TILDE);
  free_regions();
  var_assign(shell->expand.result, shell->expand.result_length, var_flags);
}

bool case_match(Node *pattern, const char *subject) {
  // Without active pattern characters a string comparison is enough. A backslash does not make a
  // word non-plain, so such a pattern gets a second try with fnmatch, which reads it as an escape.
  if (is_plain_word(pattern->word.text, EXPAND_TILDE | EXPAND_CASE))
    return strcmp(pattern->word.text, subject) == 0 ||
           (strchr(pattern->word.text, '\\') && fnmatch(pattern->word.text, subject, 0) == 0);
  expand_core(pattern, EXPAND_TILDE | EXPAND_CASE);
  free_regions();
  char *text = stack_memdup(shell->expand.result, shell->expand.result_length);
  // Quoted characters in the pattern must match literally, so the escapes are converted before
  // fnmatch sees the text.
  return fnmatch(pattern_from_escaped(text), subject, 0) == 0;
}

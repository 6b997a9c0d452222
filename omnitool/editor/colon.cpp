// The ':' command language: addresses, the command table, :set options,
// substitution and the commands that read, write and leave files.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/version.h"
#include "editor/editor.h"

namespace {

// An append-only byte buffer that starts out all zero. The text carries no terminating '\0', so
// length alone says how much is valid, and whoever holds the struct has to free text.
struct GrowingText {
  char *text;
  int length;
  size_t capacity;

  // Growth doubles what is needed and adds 256, so a long run of appends costs few reallocations.
  // With the buffer still null, realloc_or_die acts as a plain allocation. An n of zero or less is
  // ignored, which lets callers append an empty gap.
  void append(const char *p, int n) {
    if (n <= 0) return;
    if (static_cast<size_t>(length) + n > capacity) {
      capacity = (static_cast<size_t>(length) + n) * 2 + 256;
      text = static_cast<char *>(realloc_or_die(text, capacity));
    }
    memcpy(text + length, p, n);
    length += n;
  }
};

// One parsed command line. run_colon fills it before any handler sees it; arg and text point into
// the string given to run_colon and own nothing. total_lines is counted before the command runs,
// so it goes stale as soon as a handler changes the text.
struct ColonCommand {
  int addresses;  // 0, 1 or 2
  int first, second;
  bool force;
  char word[128];
  const char *arg;
  const char *text;  // from the command word to the end
  int total_lines;
};

// With no address the current line, else the addressed lines.
void current_line_default(ColonCommand &c) {
  if (c.addresses == 0) c.first = c.second = line_number_of(ed->cursor);
}

char *line_position(int n) { return line_by_number(n < 1 ? 1 : n); }
char *range_start(const ColonCommand &c) { return line_position(c.first); }
// The result is the last byte that belongs to the range, normally the '\n' of its last line, and
// not one past it. delete_span, store_register and write_text are handed this inclusive end.
char *range_end(const ColonCommand &c) { return line_end_of(line_position(c.second)); }

// True means the command must stop, with the message already shown. An unchanged text or a '!'
// after the command word lets it go on.
bool modified_refusal(const ColonCommand &c) {
  if (!ed->change_count || c.force) return false;
  status_message_standout("No write since last change (:%s! overrides)", c.word);
  return true;
}

void colon_goto(ColonCommand &c) {
  if (c.addresses == 0) return;
  undo_queue_flush();
  ed->cursor = line_position(c.second);
  skip_blanks();
}

void colon_shell(ColonCommand &c) {
  // Everything after the '!' is taken from text and not from arg, because arg begins only after
  // the first blank and would lose the first word of the command.
  char *command = expand_name(c.text + 1);
  if (!command) return;
  clear_last_line();
  raw_mode_off();
  // The command runs in the editor's process group, so Ctrl-Z stops it; the
  // editor stops with it and the shell gets the terminal back, instead of
  // the editor waiting for ever for a command that cannot go on.
  struct sigaction stop = {}, editor_stop;
  stop.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stop, &editor_stop);
  int status = system(command);
  sigaction(SIGTSTP, &editor_stop, nullptr);
  if (status != 0) printf("\nshell returned %i\n\n", status);
  free(command);
  raw_mode_on();
  hit_return();
}

void colon_line_number(ColonCommand &c) {
  status_message("%d", c.addresses ? c.second : line_number_of(ed->cursor));
}

void colon_delete(ColonCommand &c) {
  current_line_default(c);
  // As for dd: an empty text has no line to give, and the register keeps
  // what it holds; a register chosen with " is for this command only (kept
  // on, it took the next delete too, and what this one put there was lost).
  if (text_has_no_lines()) {
    indicate_error();
  } else {
    // Both ends are found before the cut, while the line numbers still fit the text. Deleting
    // every line leaves the buffer empty for a moment; run_colon puts a lone '\n' back after the
    // handler returns.
    ed->cursor = cut_or_copy(range_start(c), range_end(c), RANGE_LINES, true, UNDO_NEW);
    skip_blanks();
  }
  ed->cur_register = REG_DEFAULT;
}

void colon_edit(ColonCommand &c) {
  if (modified_refusal(c)) return;
  char *name;
  if (*c.arg) {
    name = expand_name(c.arg);
    if (!name) return;
  } else if (ed->file_name) {
    // A copy of its own, so that the free at the end suits this branch as well as the one that
    // uses expand_name.
    name = strdup_or_die(ed->file_name);
  } else {
    status_message_standout("No current filename");
    return;
  }
  // Cleared first, so that a nonzero value after load_file can only mean that a message was posted
  // during the load.
  ed->status_pending = 0;
  int r = load_file(name);
  free_register(REG_LINE_UNDO);
  free_register(ed->cur_register);
  // A negative result stands for no text loaded; it becomes 0 here so that the line and byte
  // counts are not taken from it.
  int bytes = r > 0 ? r : 0;
  // A file that exists but could not be read (or not all of it) keeps the
  // message that says why: taken for a new file, it would be written over
  // unawares.
  if (!ed->status_pending)
    status_message("'%s'%s%s %uL, %uC", name, r < 0 ? " [New file]" : "",
                   ed->readonly_bits ? " [Readonly]" : "", count_lines(ed->buf_start, bytes),
                   bytes);
  free(name);
}

void colon_file(ColonCommand &c) {
  if (c.addresses) {
    status_message_standout("No address allowed on this command");
  } else if (*c.arg) {
    if (char *name = expand_name(c.arg)) {
      make_name_current(name);
      free(name);
    }
  } else {
    ed->status_checksum = 0;
  }
}

void colon_features(ColonCommand &) {
  clear_last_line();
  raw_mode_off();
  print_features();
  raw_mode_on();
  hit_return();
}

void colon_list(ColonCommand &c) {
  current_line_default(c);
  clear_last_line();
  out_text("\r\n");
  char *end = range_end(c);
  for (char *p = range_start(c); p <= end && p < ed->buf_end; ++p) {
    unsigned char b = *p;
    if (b >= 128) {
      out_text("\x1b[7m.\x1b[m");
    } else if (b == '\n') {
      out_text("$\r\n");
    } else if (b < 32 || b == 127) {
      // Caret notation: byte 1 becomes "^A" (1 + 64 is 'A'), and byte 127, for which adding 64
      // would not give a printable character, is shown as "^?".
      char shown[3] = {'^', static_cast<char>(b == 127 ? '?' : b + 64), '\0'};
      out_text(shown);
    } else {
      putchar(b);
    }
  }
  hit_return();
}

void colon_leave(ColonCommand &c) {
  int verb = c.word[0];
  if (c.force) {
    if (verb == 'q') file_index = ed->file_count;
    ed->editing = 0;
    return;
  }
  if (modified_refusal(c)) return;
  // Files after the current one: with three files and file_index 0 this is 2. It can be negative
  // once file_index has been set to file_count, hence the tests against zero and not for equality.
  int remaining = ed->file_count - file_index - 1;
  if (verb == 'q') {
    if (remaining <= 0)
      ed->editing = 0;
    else
      status_message_standout("%u more file(s) to edit", remaining);
  } else if (verb == 'p') {
    if (file_index > 0) {
      file_index -= 2;
      ed->editing = 0;
    } else {
      status_message_standout("No previous files to edit");
    }
  } else if (remaining > 0) {
    ed->editing = 0;
  } else {
    status_message_standout("No more files to edit");
  }
}

void colon_read(ColonCommand &c) {
  char *name;
  if (*c.arg) {
    name = expand_name(c.arg);
    if (!name) return;
    name_for_write(name);
  } else if (ed->file_name) {
    name = strdup_or_die(ed->file_name);
  } else {
    status_message_standout("No current filename");
    return;
  }
  int line = c.addresses ? c.second : line_number_of(ed->cursor);
  char *p = ed->buf_start;
  if (line > 0) {
    char *end = line_end_of(line_position(line));
    p = end >= ed->buf_end - 1 ? ed->buf_end : end + 1;
  }
  // Kept as an offset because inserting can reallocate the text, after which p would point into
  // freed memory. The code below works out each position again from buf_start.
  ptrdiff_t offset = p - ed->buf_start;
  int r = insert_file(name, p, false);
  if (r > 0) {
    // What is read goes in as whole lines: after a last line without '\n'
    // and before the line that follows, a file without a final '\n' would
    // otherwise run into its neighbour.
    if (offset > 0 && ed->buf_start[offset - 1] != '\n') {
      // Reading "x" after the text "abc" first gives "abcx" with offset 3. The '\n' goes in at 3
      // to make "abc\nx", and offset becomes 4, so the counts and the cursor refer to what was
      // read and not to the added line end.
      insert_string(ed->buf_start + offset, "\n", 1, UNDO_CHAIN);
      ++offset;
    }
    char *after = ed->buf_start + offset + r;
    if (after < ed->buf_end && after[-1] != '\n') insert_string(after, "\n", 1, UNDO_CHAIN);
  }
  if (r >= 0) {
    status_message("'%s'%s %uL, %uC", name, ed->readonly_bits ? " [Readonly]" : "",
                   count_lines(ed->buf_start + offset, r), r);
    ed->cursor = ed->buf_start + offset;
  }
  free(name);
}

void colon_rewind(ColonCommand &c) {
  if (modified_refusal(c)) return;
  // One before the first file, so the count of remaining files then comes out as the whole list.
  file_index = -1;
  ed->editing = 0;
}

// The words of :set in pairs, short name first; the pair's index is the
// option's bit number, the last pair is the numeric tab stop.
constexpr const char *option_words[] = {"ai", "autoindent", "et", "expandtab", "fl", "flash",
                                        "ic", "ignorecase", "sm", "showmatch", "ts", "tabstop"};
constexpr int TABSTOP_OPTION = 5;

// Accepts a single word such as "ai", "noai" or "ts=4" and returns false for anything it can't
// apply, leaving the options unchanged. For "noai" the prefix is dropped, "ai" is word 0 and so
// option 0; "ts" is word 10 and so option 5, the tab stop.
bool set_one_option(const char *word) {
  bool off = strncmp(word, "no", 2) == 0;
  const char *name = off ? word + 2 : word;
  const char *eq = strchr(name, '=');
  // The name stops at the '=', and the loop compares lengths as well as bytes, so "a" or "tab"
  // does not pass for a longer option word.
  size_t len = eq ? static_cast<size_t>(eq - name) : strlen(name);
  int option = -1;
  for (int i = 0; i < static_cast<int>(sizeof option_words / sizeof *option_words); ++i)
    if (strlen(option_words[i]) == len && strncmp(option_words[i], name, len) == 0) option = i / 2;
  if (option < 0) return false;
  if (option < TABSTOP_OPTION) {
    if (eq) return false;
    unsigned char bit = 1 << option;
    if (off)
      ed->option_bits &= ~bit;
    else
      ed->option_bits |= bit;
    return true;
  }
  // The tab stop has no on or off form: it needs a value and refuses the "no" prefix.
  if (off || !eq || !eq[1]) return false;
  char *end;
  errno = 0;
  long value = strtol(eq + 1, &end, 10);
  // Trailing characters and overflow are refused along with values out of range. Zero must never
  // get through, since next_display_col takes a remainder by tabstop.
  if (*end || errno || value < 1 || value > MAX_TABSTOP) return false;
  ed->tabstop = static_cast<int>(value);
  return true;
}

void colon_set(ColonCommand &c) {
  if (!*c.arg || strcmp(c.arg, "all") == 0) {
    unsigned char o = ed->option_bits;
    status_message_standout("%sautoindent %sexpandtab %sflash %signorecase %sshowmatch tabstop=%u",
                            o & OPT_AUTOINDENT ? "" : "no", o & OPT_EXPANDTAB ? "" : "no",
                            o & OPT_FLASH ? "" : "no", o & OPT_IGNORECASE ? "" : "no",
                            o & OPT_SHOWMATCH ? "" : "no", ed->tabstop);
    return;
  }
  char words[128];
  // strtok writes into the string it splits, so it is given a local copy and not the caller's
  // const text.
  safe_copy(words, c.arg, sizeof words);
  for (char *w = strtok(words, " \t"); w; w = strtok(nullptr, " \t"))
    if (!set_one_option(w)) status_message_standout("bad option: %s", w);
}

void colon_substitute(ColonCommand &c) {
  // The expression is parsed from text, because a blank inside the pattern or replacement ends the
  // command word early. The byte after the 's' is the delimiter, whatever it is: "s/a/b/g" gives
  // find "a", replace "b" and flags "g".
  const char *s = c.text + 1;
  char delimiter = *s;
  const char *find = delimiter ? s + 1 : s;
  const char *find_end = delimiter ? strchr(find, delimiter) : nullptr;
  if (!find_end) {
    status_message(":s expression missing delimiters");
    return;
  }
  const char *replace = find_end + 1;
  const char *replace_end = strchr(replace, delimiter);
  if (!replace_end) replace_end = replace + strlen(replace);
  // Flags exist only after a closing delimiter. Without one replace_end rests on the final '\0',
  // and the first test keeps strchr from starting beyond the string.
  bool global = *replace_end && strchr(replace_end + 1, 'g');
  int find_len = find_end - find, replace_len = replace_end - replace;
  // An empty pattern reuses the last search, stored behind a leading direction byte; that is why
  // the check looks at index 1. A new pattern is stored in the same form and so becomes the last
  // search for later commands.
  if (find_len == 0) {
    if (!ed->search_pattern[1]) {
      status_message_standout("No previous search");
      return;
    }
  } else {
    free(ed->search_pattern);
    ed->search_pattern = static_cast<char *>(alloc_or_die(find_len + 2));
    ed->search_pattern[0] = '/';
    memcpy(ed->search_pattern + 1, find, find_len);
    ed->search_pattern[find_len + 1] = '\0';
  }
  char *pattern = strdup_or_die(ed->search_pattern + 1);
  find_len = strlen(pattern);
  char *replacement = strndup_or_die(replace, replace_len);
  current_line_default(c);
  int substitutions = 0, lines = 0, last_line = 0;
  // The new text of the span from the first match to the end of the last
  // is built in one pass and replaces the span in one step: substituting
  // in place would move the rest of the text once per match. Each line's
  // end is found once, so a long line costs no more than its length.
  GrowingText out = {};
  char *span_start = nullptr, *copied_to = nullptr;
  bool abandoned = false;
  char *line = line_position(c.first);
  // n starts at 1 for an address of 0, in step with line_position, so that last_line names the
  // line that was really changed.
  for (int n = c.first < 1 ? 1 : c.first; n <= c.second && !abandoned; ++n) {
    char *from = line;
    char *end = line_end_of(line);
    char *limit = line_after(line);
    if (limit == ed->buf_end - 1) limit = ed->buf_end;
    bool counted = false;
    while (char *hit = find_text_before(from, limit, pattern)) {
      if (!span_start) span_start = copied_to = hit;
      // For "a-b-c" with s/-/+/g the first hit, at 1, adds "+", and the second, at 3, adds the
      // untouched "b" and another "+". The result "+b+" then replaces bytes 1 to 3 and gives
      // "a+b+c".
      out.append(copied_to, hit - copied_to);
      out.append(replacement, replace_len);
      copied_to = hit + find_len;
      ++substitutions;
      if (!counted) ++lines, counted = true;
      last_line = n;
      from = copied_to;
      // The test is on the net growth: new bytes so far less the old bytes they stand for. Nothing
      // has been changed in the text yet, so giving up here leaves it as it was.
      if (!text_can_grow(static_cast<int64_t>(out.length) - (copied_to - span_start)) ||
          interrupt_pending()) {
        abandoned = true;
        break;
      }
      if (!global || from >= end) break;
    }
    if (interrupt_pending()) abandoned = true;
    char *next = line_after(line);
    if (next == line || (next >= ed->buf_end - 1 && end >= ed->buf_end - 1)) break;
    line = next;
  }
  free(pattern);
  free(replacement);
  if (abandoned || !substitutions) {
    if (!abandoned) status_message_standout("No match");
    free(out.text);
    return;
  }
  // The position is held as an offset because the value delete_span returns won't do: when the
  // span reaches the end of the text, it steps back to the last remaining byte, one short of where
  // the new text belongs.
  ptrdiff_t at = span_start - ed->buf_start;
  delete_span(span_start, copied_to - 1, UNDO_NEW);
  // Chained to the deletion before it, as the two make up one change. An empty replacement may
  // leave nothing to insert, and then the deletion is the whole change.
  if (out.length > 0) insert_string(ed->buf_start + at, out.text, out.length, UNDO_CHAIN);
  free(out.text);
  ed->cursor = line_by_number(last_line);
  skip_blanks();
  if (substitutions > 1) status_message("%d substitutions on %d lines", substitutions, lines);
}

void colon_version(ColonCommand &) { status_message(OMNITOOL_RELEASE); }

void colon_write(ColonCommand &c) {
  const char *verb = c.word;
  bool leaves_after = strcmp(verb, "wq") == 0 || strcmp(verb, "x") == 0;
  // :x on an unchanged text writes nothing, so a read-only file is no reason
  // to stay.
  bool writes = strcmp(verb, "x") != 0 || ed->change_count;
  char *name;
  if (*c.arg) {
    name = expand_name(c.arg);
    if (!name) return;
    struct stat st;
    // Only a name other than the current one is checked for an existing file; naming the current
    // file outright does not need a '!'.
    bool other = !ed->file_name || strcmp(name, ed->file_name) != 0;
    if (!c.force && other && stat(name, &st) == 0) {
      status_message_standout("File exists (:w! overrides)");
      free(name);
      return;
    }
    name_for_write(name);
  } else {
    if (writes && ed->readonly_bits && !c.force && ed->file_name) {
      status_message_standout("'%s' is read only", ed->file_name);
      return;
    }
    name = ed->file_name ? strdup_or_die(ed->file_name) : nullptr;
  }
  bool whole = c.addresses == 0;
  bool written = true;
  if (writes) {
    char *first = whole ? ed->buf_start : range_start(c);
    char *last = whole ? ed->buf_end - 1 : range_end(c);
    int r = write_text(name, first, last);
    if (r == -1) status_message_standout("'%s' %m", name);
    if (r < 0) {
      free(name);
      return;
    }
    status_message("'%s' %uL, %uC", name, count_lines(first, r), r);
    // A copy under another name leaves the current file's changes unsaved.
    if (whole && ed->file_name && strcmp(name, ed->file_name) == 0) {
      ed->change_count = 0;
      ed->counted_change_count = -1;
    }
    written = true;
  }
  free(name);
  if (!written) return;
  // By now any writing is done, so files still to be edited hold back only the leaving, not the
  // write. With a '!' file_index is moved past the list, which gives up the remaining files.
  int remaining = ed->file_count - file_index - 1;
  if (strcmp(verb, "wn") == 0) {
    ed->editing = 0;
  } else if (leaves_after) {
    if (remaining <= 0) {
      ed->editing = 0;
    } else if (c.force) {
      ed->editing = 0;
      file_index = ed->file_count;
    } else {
      status_message_standout("%u more file(s) to edit", remaining);
    }
  }
}

void colon_yank(ColonCommand &c) {
  current_line_default(c);
  store_register(range_start(c), range_end(c), ed->cur_register, RANGE_LINES);
  status_message("Yank %d lines (%d chars) into [%c]", c.second - c.first + 1,
                 ed->register_len[ed->cur_register], register_letter());
  // Reset only after the message, since register_letter reads cur_register to name the register
  // that was filled.
  ed->cur_register = REG_DEFAULT;
}

enum class Match { empty, first_char, exact, prefix };

// One row of the command table. Several names may share a handler, which then tells them apart by
// the word in ColonCommand.
struct ColonEntry {
  const char *name;
  Match match;
  int least;  // shortest prefix accepted
  void (*run)(ColonCommand &c);
};

// Tried in order; the first that matches runs.
constexpr ColonEntry colon_table[] = {
    {"", Match::empty, 0, colon_goto},
    {"!", Match::first_char, 1, colon_shell},
    {"=", Match::exact, 1, colon_line_number},
    {"delete", Match::prefix, 1, colon_delete},
    {"edit", Match::prefix, 1, colon_edit},
    {"file", Match::prefix, 1, colon_file},
    {"features", Match::prefix, 2, colon_features},
    {"list", Match::prefix, 1, colon_list},
    {"quit", Match::prefix, 1, colon_leave},
    {"next", Match::prefix, 1, colon_leave},
    {"prev", Match::prefix, 1, colon_leave},
    {"read", Match::prefix, 1, colon_read},
    {"rewind", Match::prefix, 3, colon_rewind},
    {"set", Match::prefix, 1, colon_set},
    {"s", Match::first_char, 1, colon_substitute},
    {"version", Match::prefix, 1, colon_version},
    {"write", Match::prefix, 1, colon_write},
    {"wq", Match::exact, 2, colon_write},
    {"wn", Match::exact, 2, colon_write},
    {"x", Match::exact, 1, colon_write},
    {"yank", Match::prefix, 1, colon_yank},
};

// With the table's order this settles the short forms: "f" is file, while "fe" fails there and
// reaches features; "s" alone is set, while "s/a/b/" is no prefix of "set" and falls through to
// the substitution. "wq" likewise fails as a prefix of "write" before its exact entry is tried.
bool entry_matches(const ColonEntry &e, const char *word) {
  size_t len = strlen(word);
  switch (e.match) {
    case Match::empty: return len == 0;
    case Match::first_char: return word[0] == e.name[0];
    case Match::exact: return strcmp(word, e.name) == 0;
    case Match::prefix:
      return len >= static_cast<size_t>(e.least) && len <= strlen(e.name) &&
             strncmp(word, e.name, len) == 0;
  }
  return false;
}

// The line number of a search address, or -1 with the message shown.
int search_address(const char *&s) {
  char delimiter = *s++;
  const char *end = strchr(s, delimiter);
  size_t len = end ? static_cast<size_t>(end - s) : strlen(s);
  if (len > 0) {
    free(ed->search_pattern);
    ed->search_pattern = static_cast<char *>(alloc_or_die(len + 2));
    ed->search_pattern[0] = delimiter;
    memcpy(ed->search_pattern + 1, s, len);
    ed->search_pattern[len + 1] = '\0';
  }
  // s moves past the pattern and, if there is one, its closing delimiter, so that read_expression
  // goes on with what follows, such as the "+1" in "/foo/+1".
  s += len + (end ? 1 : 0);
  const char *pattern = ed->search_pattern + 1;
  char *hit = nullptr;
  if (*pattern && delimiter == '/') {
    // The search begins on the line after the cursor's and, failing that, wraps to the start of
    // the text, so the current line is tried last.
    hit = find_text(line_after(ed->cursor), pattern, SEARCH_FORWARD_TEXT);
    if (!hit) hit = find_text(ed->buf_start, pattern, SEARCH_FORWARD_TEXT);
  } else if (*pattern) {
    char *line = line_start_of(ed->cursor);
    // line - 1 is the '\n' that ends the previous line. On the first line there is none, and the
    // search goes straight to the wrap from the end of the text.
    if (line > ed->buf_start) hit = find_text(line - 1, pattern, SEARCH_BACK_TEXT);
    if (!hit) hit = find_text(ed->buf_end - 1, pattern, SEARCH_BACK_TEXT);
  }
  if (!hit) {
    status_message_standout("Pattern not found");
    return -1;
  }
  return lines_between(ed->buf_start, hit);
}

// A number is taken as at most a billion and a sum is kept in 64 bits (a
// line of terms cannot reach their end), so that a huge line number is an
// invalid range rather than one that wraps round into the text.
constexpr long long TERM_LIMIT = 1000000000, SUM_LIMIT = 1000000000000000;

long long clamp_to(long long v, long long limit) {
  return v > limit ? limit : v < -limit ? -limit : v;
}

// strtoll moves s past the digits and returns its own maximum on overflow, which the clamp brings
// down to TERM_LIMIT.
long long read_term(const char *&s) {
  return clamp_to(strtoll(s, const_cast<char **>(&s), 10), TERM_LIMIT);
}

// One address expression; false when it failed (the message is shown).
bool read_expression(const char *&s, int current, int total, int *value, bool *given) {
  long long v = current;
  bool any = false;
  for (;;) {
    while (*s == ' ' || *s == '\t') ++s;
    char c = *s;
    if (c == '.') {
      v = current, ++s;
    } else if (c == '$') {
      v = total, ++s;
    } else if (c == '\'') {
      int letter = static_cast<unsigned char>(s[1]);
      // Upper and lower case letters name the same mark. Bytes of 128 and above are left alone and
      // then fail the letter test.
      if (letter && letter < 128) letter = tolower(letter);
      char *m = letter >= 'a' && letter <= 'z' ? ed->marks[letter - 'a'] : nullptr;
      if (!mark_in_text(m)) {
        status_message_standout("Mark not set");
        return false;
      }
      v = lines_between(ed->buf_start, m);
      s += 2;
    } else if (c == '/' || c == '?') {
      v = search_address(s);
      if (v < 0) return false;
    } else if (isdigit(static_cast<unsigned char>(c))) {
      long long n = read_term(s);
      // A number that comes first replaces the current line, but after another term it is added:
      // "$" is the last line, and "/foo/ 2" is two lines below the match.
      v = clamp_to(any ? v + n : n, SUM_LIMIT);
    } else if (c == '+' || c == '-') {
      ++s;
      // A sign without digits counts as one, so "++" is two lines down.
      long long n = 1;
      if (isdigit(static_cast<unsigned char>(*s))) n = read_term(s);
      v = clamp_to(c == '+' ? v + n : v - n, SUM_LIMIT);
    } else {
      break;
    }
    any = true;
  }
  *value = static_cast<int>(clamp_to(v, INT_MAX));
  *given = any;
  return true;
}

// Reads addresses up to the command word into first and second; false means a message was already
// shown. After a single address only second is set, and run_colon copies it to first.
bool read_addresses(const char *&s, ColonCommand &c) {
  int total = c.total_lines;
  if (*s == '%') {
    ++s;
    c.addresses = 2;
    c.first = 1;
    c.second = total;
    return true;
  }
  for (;;) {
    // Asked again in each round, because a ';' may have moved the cursor since the last one.
    int current = line_number_of(ed->cursor);
    int value;
    bool given;
    if (!read_expression(s, current, total, &value, &given)) return false;
    bool separator = *s == ',' || *s == ';';
    if (given || separator) {
      // Older addresses shift out, so of more than two the last two count. For "2,4" second is 2
      // after the first round, and the next leaves first 2 and second 4. An address left out
      // before a separator is the current line, as in ",4".
      c.first = c.second;
      c.second = value;
      if (c.addresses < 2) ++c.addresses;
    }
    if (!separator) return true;
    if (*s == ';') ed->cursor = line_position(value);
    ++s;
  }
}

}  // namespace

void run_colon(const char *text) {
  while (*text == ':') ++text;
  while (*text == ' ' || *text == '\t') ++text;
  if (!*text || *text == '"') return;
  ColonCommand c = {};
  c.first = c.second = -1;
  c.total_lines = text_line_count();
  char *saved_cursor = ed->cursor;
  const char *s = text;
  bool ok = read_addresses(s, c);
  // Restored before the result is looked at, so a failed address doesn't leave the cursor where a
  // ';' put it.
  ed->cursor = saved_cursor;
  if (!ok) return;
  if (c.addresses == 1) c.first = c.second;
  c.text = s;
  // The word ends only at a blank, so it may hold an entire substitution. A word longer than the
  // array is cut to 127 bytes, and arg is found by skipping the rest of it in the source string.
  size_t len = 0;
  while (s[len] && s[len] != ' ' && s[len] != '\t' && len < sizeof c.word - 1) ++len;
  memcpy(c.word, s, len);
  c.word[len] = '\0';
  const char *arg = s + len;
  while (*arg && *arg != ' ' && *arg != '\t') ++arg;
  while (*arg == ' ' || *arg == '\t') ++arg;
  c.arg = arg;
  // The '!' is removed from the word so that table names match, but text keeps it. A word that
  // begins with '!' is a shell command, whose final '!' belongs to the command.
  if (c.word[0] != '!' && len > 0 && c.word[len - 1] == '!') {
    c.word[len - 1] = '\0';
    c.force = true;
  }
  // Zero is allowed, which :read needs to insert above the first line. Without addresses first and
  // second are still -1 here, and handlers that need lines fill them in through
  // current_line_default.
  if (c.addresses && (c.first > c.total_lines || c.second > c.total_lines || c.first < 0 ||
                      c.second < 0 || c.first > c.second)) {
    status_message_standout("Invalid range");
    return;
  }
  const ColonEntry *entry = nullptr;
  for (const ColonEntry &e : colon_table)
    if (entry_matches(e, c.word)) {
      entry = &e;
      break;
    }
  if (!entry) {
    not_implemented(c.word);
    return;
  }
  entry->run(c);
  // The empty text has to be repaired before the cursor check, which relies on buf_end - 1 being a
  // byte of the text.
  if (ed->buf_end == ed->buf_start) ensure_not_empty();
  if (ed->cursor < ed->buf_start || ed->cursor >= ed->buf_end) {
    ed->cursor = ed->cursor < ed->buf_start ? ed->buf_start : ed->buf_end - 1;
    indicate_error();
  }
}

void run_command_lines(const char *text) {
  while (*text) {
    const char *end = strchr(text, '\n');
    size_t len = end ? static_cast<size_t>(end - text) : strlen(text);
    // Empty lines and lines over 127 bytes are skipped whole; a cut line could run as a different
    // command. The limit leaves room for the '\0' in the array.
    if (len > 0 && len <= 127) {
      char line[128];
      memcpy(line, text, len);
      line[len] = '\0';
      run_colon(line);
    }
    text += len;
    while (*text == '\n') ++text;
  }
}

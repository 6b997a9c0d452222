// The editing commands of command mode: the operators c, d, y, < and > with
// the ranges their motions give, put, and the one-key changes.
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "editor/editor.h"

namespace {

bool key_in(int key, const char *set) { return key > 0 && key < 128 && strchr(set, key); }

bool is_char_motion(int key) {
  // h is a plain motion like Backspace, to the left and short of the cursor.
  return key_in(key, "^%$0bBeEfFtThnN/?|{}") || key == 8 || key == 127 || key == 'h';
}

bool is_line_motion(int key) { return key_in(key, "GHL+-gjk'\r\n"); }

bool excludes_far_end(int key) {
  return key_in(key, "^0bBFThnN/?|") || key == 8 || key == 127 || key == 'h';
}

int read_motion_key() {
  int key = get_key();
  // A 0 first is the motion to the line start, whatever count came before.
  if (key == '0') ed->repeat_count = 0;
  if (key >= '1' && key <= '9') {
    int n = 0;
    for (; key >= '0' && key <= '9'; key = get_key())
      if (n < 100000000) n = n * 10 + key - '0';
    // Both counts are below a billion; their product is kept below too.
    int64_t product = static_cast<int64_t>(n) * count_or_one();
    ed->repeat_count = product > 999999999 ? 999999999 : static_cast<int>(product);
  }
  return key;
}

int word_class(unsigned char c) { return is_blank(c) ? 0 : is_word_byte(c) ? 1 : 2; }

// True when the last step of w or W, begun at from, stopped at p because a
// word begins there.
bool begins_word(char *p, char *from, int key) {
  if (p <= from || is_blank(*p)) return false;
  return is_blank(p[-1]) || (key == 'w' && word_class(p[-1]) != word_class(*p));
}

// After w or W the range stops before the word the motion reached and the
// blanks that lead to it, and never takes the '\n' that ends the line. A
// motion that ran to the text's end takes everything up to it.
void trim_word_range(char *orig, char *from, int key, int op) {
  char *p = ed->cursor;
  char *last = ed->buf_end - 1;
  if (p > orig && (p < last || *p == '\n' || begins_word(p, from, key))) --p;
  char *remembered = p, *q = p;
  while (q > orig && is_blank(*q)) {
    if (*q == '\n') remembered = q - 1;
    --q;
  }
  ed->cursor = op != 'c' && q != p && *q != '\n' ? remembered : q;
}

}  // namespace

int read_motion_range(char **start, char **stop, int op) {
  char *orig = ed->cursor;
  bool whole_line = op == 'Y' || op == 'S';
  int key = whole_line ? op : read_motion_key();
  int count = count_or_one();
  int kind;
  if (whole_line || key == op) {
    if (count >= 2) {
      ed->repeat_count = count - 1;
      do_command('j');
      if (ed->command_failed) return RANGE_NONE;
    }
    kind = RANGE_LINES;
  } else if (is_char_motion(key)) {
    do_command(key);
    // d$ on the last byte of a line takes that byte; c$ on an empty line
    // changes nothing and inserts, as C does, instead of leaving the text
    // typed next to run as commands.
    // t stops before its target: with the target next to the cursor it moves
    // nowhere and still takes the byte under the cursor.
    bool stays = (key == '$' && (*orig != '\n' || op == 'c')) || key == 't';
    if (ed->command_failed || (ed->cursor == orig && !stays)) {
      if (key != ESC) indicate_error();
      return RANGE_NONE;
    }
    kind = key_in(key, "nN/?") ? RANGE_MULTI : RANGE_CHARS;
  } else if (key == 'w' || key == 'W') {
    char *from = word_motion(key);
    ed->repeat_count = 0;
    bool moved = ed->cursor != orig;
    trim_word_range(orig, from, key, op);
    // A range of only a '\n' takes nothing when the motion could not move
    // (yw on an empty last line) or for c (cw on an empty line inserts).
    bool only_newline = ed->cursor == orig && *orig == '\n';
    kind = only_newline && (op == 'c' || !moved) ? RANGE_CHARS : RANGE_MULTI;
  } else if (is_line_motion(key)) {
    do_command(key);
    if (ed->command_failed) {
      if (key != ESC) indicate_error();
      return RANGE_NONE;
    }
    kind = RANGE_LINES;
  } else if (key == ' ' || key == 'l') {
    do_command(key);
    if (ed->cursor - orig == count) --ed->cursor;
    kind = RANGE_CHARS;
  } else {
    if (key != ESC) indicate_error();
    return RANGE_NONE;
  }
  char *low = orig < ed->cursor ? orig : ed->cursor;
  char *high = orig < ed->cursor ? ed->cursor : orig;
  if (low != high) {
    if (excludes_far_end(key)) {
      --high;
    } else if (key == '{' || key == '}') {
      kind = RANGE_MULTI;
      bool at_line_start = low == line_start_of(low);
      // } that ran to the text's end takes its last byte; { never takes the
      // byte it started on. An empty last line ends a paragraph like any
      // other: } stops on it, and its '\n' stays.
      bool on_empty_last_line =
          high == ed->buf_end - 1 && *high == '\n' && high > ed->buf_start && high[-1] == '\n';
      bool to_text_end = key == '}' && at_last_char(high) && !on_empty_last_line;
      if (at_line_start) kind = *high == '\n' || to_text_end ? RANGE_LINES : RANGE_MULTI;
      if (!to_text_end) high -= at_line_start || !(low < high - 1) ? 1 : 2;
    }
  }
  *start = low;
  *stop = high;
  return kind;
}

// A change that deleted the text's last bytes (those of a last line without
// '\n') types at the very end, not before the byte that is now the last.
static void type_where_deleted(ptrdiff_t at) {
  if (ed->buf_start + at == ed->buf_end) ed->cursor = ed->buf_end;
}

namespace {

// The empty line that replaces the lines cc deleted: where they were, or at
// the text's end when they were its last lines.
void open_changed_line(bool last_lines) {
  ed->mode = MODE_INSERT;
  if (ed->buf_end == ed->buf_start) {
    // The whole text went; its '\n' comes back unrecorded and holds the new
    // line, so that undo restores the text exactly.
    ensure_not_empty();
    ed->cursor = ed->buf_start;
    if (ed->option_bits & OPT_AUTOINDENT)
      ed->cursor = insert_indent(ed->cursor, ed->next_indent, UNDO_CHAIN);
    return;
  }
  char *at = last_lines ? ed->buf_end : ed->cursor;
  char *after = insert_key(at, '\n', UNDO_CHAIN);
  // With autoindent the cursor is already past the indentation.
  ed->cursor = (ed->option_bits & OPT_AUTOINDENT) ? after : after - 1;
}

}  // namespace

void cmd_operator(int key) {
  unsigned stores = register_stores;
  char *start, *stop;
  int kind = read_motion_range(&start, &stop, key);
  if (kind < 0) {
    // Repeated by the dot where its motion fails, a change must not go on
    // to run the text it inserted as commands.
    drop_replay();
    end_of_change();
    return;
  }
  if (key == 'd' && kind == RANGE_LINES && text_has_no_lines()) {
    // Nothing left to delete: the register and the undo stack stay as they are.
    indicate_error();
    end_of_change();
    return;
  }
  if (key == 'S') key = 'c';
  if (kind == RANGE_LINES) {
    start = line_start_of(start);
    stop = line_end_of(stop);
    if (key == 'c') ed->next_indent = column_of(start + leading_blanks(start));
  }
  bool yank = key == 'y' || key == 'Y';
  bool last_lines = stop >= ed->buf_end - 1;
  ptrdiff_t at = (start < stop ? start : stop) - ed->buf_start;
  ed->cursor = cut_or_copy(start, stop, kind, !yank, UNDO_NEW);
  if (kind == RANGE_LINES) {
    if (key == 'c') {
      open_changed_line(last_lines);
      start_insert();
    } else if (key == 'd') {
      first_non_blank();
    } else {
      ed->cursor = start;
    }
  } else if (key == 'c') {
    type_where_deleted(at);
    start_insert();
  }
  // The cursor now rests where the operator put it, not where its motion
  // went: after y$ or d$ a j keeps this column instead of the line's end.
  ed->keep_wanted_col = 0;
  const char *text = ed->registers[ed->cur_register];
  if (register_stores != stores)
    register_report(key == 'd' ? "Delete" : "Yank", text, ed->register_len[ed->cur_register], 1);
  // A change goes on into insert mode: its typed text belongs to the
  // command that the dot repeats, so the change ends with ESC.
  if (key != 'c') end_of_change();
}

void cmd_shift(int key) {
  int line_number = line_number_of(ed->cursor);
  char *start, *stop;
  if (read_motion_range(&start, &stop, key) < 0) {
    drop_replay();
    end_of_change();
    return;
  }
  char *line = line_start_of(start);
  int lines = lines_between(line, stop);
  int undo = UNDO_NEW;
  for (int i = 0; i < lines; ++i) {
    if (key == '<') {
      int n = 0;
      if (*line == '\t')
        n = 1;
      else
        while (n < ed->tabstop && line + n < ed->buf_end - 1 && line[n] == ' ') ++n;
      if (n) {
        delete_span(line, line + n - 1, undo);
        undo = UNDO_CHAIN;
      }
    } else if (*line != '\n') {
      char *after = insert_key(line, '\t', undo);
      line = line_start_of(after);
      undo = UNDO_CHAIN;
    }
    char *next = line_after(line);
    if (next == line || next >= ed->buf_end - 1) break;
    line = next;
  }
  ed->cursor = line_by_number(line_number);
  first_non_blank();
  end_of_change();
}

void cmd_put(int key) {
  int reg = ed->cur_register;
  if (!ed->registers[reg]) {
    status_message_standout("Nothing in register %c", register_letter());
    end_of_change();
    return;
  }
  int n = count_or_one();
  int len = ed->register_len[reg];
  char *text = static_cast<char *>(memdup_or_die(ed->registers[reg], len));
  bool lines = ed->register_kind[reg] == RANGE_LINES;
  char *p;
  int undo = UNDO_NEW;
  if (lines) {
    if (key == 'P') {
      p = line_start_of(ed->cursor);
    } else {
      char *end = line_end_of(ed->cursor);
      p = end >= ed->buf_end - 1 ? ed->buf_end : end + 1;
      // A last line without '\n' gets one, so the put lines stay lines.
      if (p == ed->buf_end && ed->buf_end[-1] != '\n') {
        p += insert_string(p, "\n", 1, UNDO_NEW);
        ++p;
        undo = UNDO_CHAIN;
      }
    }
  } else {
    p = ed->cursor;
    if (key == 'p' && *p != '\n') ++p;
  }
  // Lines taken from a last line without '\n' are lines all the same: each
  // copy gets a '\n', except the last one put at the text's very end.
  bool add_newline = lines && len > 0 && text[len - 1] != '\n';
  bool at_end = p == ed->buf_end;
  int64_t unit = len + (add_newline ? 1 : 0);
  // The copies go in as one block with one undo record: a put of a large
  // count neither grows the text copy by copy nor keeps a record per copy.
  int64_t total = static_cast<int64_t>(n) * unit - (add_newline && at_end ? 1 : 0);
  if (!text_can_grow(total)) {
    free(text);
    indicate_error();
    end_of_change();
    return;
  }
  undo_record_push(p, static_cast<int>(total), undo_kind_for_insert(undo));
  make_room(p, static_cast<int>(total));
  for (int i = 0; i < n; ++i) {
    char *copy = p + static_cast<int64_t>(i) * unit;
    memcpy(copy, text, len);
    if (add_newline && copy + len < p + total) copy[len] = '\n';
  }
  bool has_newline = memchr(text, '\n', len) != nullptr;
  ed->cursor = lines || has_newline ? p : p + static_cast<int64_t>(n) * len - 1;
  skip_blanks();
  register_report("Put", text, len, n);
  free(text);
  end_of_change();
}

// A count of x or X deletes byte by byte, each deletion an undo record of
// its own chained to the first, all in one move of the text.
void delete_bytes(char *first, char *last) {
  store_register(first, last, ed->cur_register, RANGE_CHARS);
  undo_push_byte_deletions(first, last - first + 1, UNDO_NEW);
  ed->cursor = delete_span(first, last, UNDO_NONE);
}

void cmd_delete_char(int key) {
  int n = count_or_one();
  char *c = ed->cursor;
  ptrdiff_t at = c - ed->buf_start;
  if (key == 'X') {
    char *start = c;
    for (int k = 0; k < n && start > ed->buf_start && start[-1] != '\n'; ++k) --start;
    if (start != c) delete_bytes(start, c - 1);
  } else if (*c != '\n') {
    char *end = c;
    for (int k = 1; k < n && end + 1 < ed->buf_end && end[1] != '\n'; ++k) ++end;
    delete_bytes(c, end);
  }
  if (key == 's') {
    type_where_deleted(at);
    start_insert();
  } else {
    end_of_change();
  }
}

void cmd_delete_key(int) {
  if (ed->cursor < ed->buf_end - 1)
    ed->cursor = cut_or_copy(ed->cursor, ed->cursor, RANGE_CHARS, true, UNDO_NEW);
}

void cmd_delete_to_end(int key) {
  char *c = ed->cursor;
  ptrdiff_t at = c - ed->buf_start;
  if (*c != '\n') {
    char *end = line_end_of(c);
    if (*end == '\n') --end;
    ed->cursor = cut_or_copy(c, end, RANGE_CHARS, true, UNDO_NEW);
  }
  if (key == 'C') {
    type_where_deleted(at);
    start_insert();
  } else {
    end_of_change();
  }
}

// A byte that the insert-mode routine would store as it is: no line split,
// literal key, outdent, erase, expanded tab or bracket to show.
static bool replaces_in_place(int c) {
  if (c == '\n' || c == '\r' || c == 22 || c == 4 || is_erase_key(c)) return false;
  if (c == '\t' && (ed->option_bits & OPT_EXPANDTAB)) return false;
  return !((ed->option_bits & OPT_SHOWMATCH) && strchr(")]}", c));
}

void cmd_replace_char(int) {
  int c = get_key();
  int n = count_or_one();
  if (c == ESC || c <= 0 || c > 255) {
    end_of_change();
    return;
  }
  char *end = line_end_of(ed->cursor);
  if (*end != '\n') ++end;
  if (end - ed->cursor < n) {
    indicate_error();
    end_of_change();
    return;
  }
  if (replaces_in_place(c)) {
    // The same undo records as a deletion and an insertion per byte, but
    // without moving the rest of the text once per byte.
    for (int i = 0; i < n; ++i) {
      undo_record_push(ed->cursor, 1, i == 0 ? UK_DELETE : UK_DELETE_CHAIN);
      *ed->cursor = static_cast<char>(c);
      undo_record_push(ed->cursor, 1, UK_INSERT_CHAIN);
      ++ed->cursor;
    }
    ++text_generation;
  } else {
    for (int i = 0; i < n; ++i) {
      delete_span(ed->cursor, ed->cursor, i == 0 ? UNDO_NEW : UNDO_CHAIN);
      ed->cursor = insert_key(ed->cursor, c, UNDO_CHAIN);
    }
  }
  cursor_left();
  // The replacement is a whole change of its own for the dot command.
  end_of_change();
}

void cmd_join(int) {
  for (int i = count_or_one(); i > 0 && !interrupt_pending(); --i) {
    char *end = line_end_of(ed->cursor);
    if (end >= ed->buf_end - 1) break;
    delete_span(end, end, UNDO_NEW);
    end += insert_string(end, " ", 1, UNDO_CHAIN);
    // The blanks of a last line without a '\n' go too, its final byte with them.
    int k = 0;
    while (end + 1 + k < ed->buf_end && (end[1 + k] == ' ' || end[1 + k] == '\t')) ++k;
    if (k) delete_span(end + 1, end + k, UNDO_CHAIN);
    ed->cursor = end + 1 < ed->buf_end ? end + 1 : end;
  }
  end_of_change();
}

void cmd_toggle_case(int) {
  bool first = true;
  for (int i = count_or_one(); i > 0 && !interrupt_pending(); --i) {
    unsigned char c = *ed->cursor;
    if (c < 128 && isalpha(c)) {
      undo_record_push(ed->cursor, 1, first ? UK_DELETE : UK_DELETE_CHAIN);
      *ed->cursor = c ^ 0x20;
      undo_record_push(ed->cursor, 1, UK_INSERT_CHAIN);
      first = false;
    }
    char *before = ed->cursor;
    cursor_right();
    if (ed->cursor == before) break;
  }
  end_of_change();
}

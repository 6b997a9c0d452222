// Insert and replace mode: one key at a time into the text, with
// autoindent, expandtab and showmatch.
#include <string.h>

#include "editor/editor.h"

// The placeholder '^' of a Ctrl-V waiting for its key: an interrupt then
// takes it out again, so that it does not stay in the text.
static char *literal_placeholder;

void discard_literal_placeholder() {
  if (!literal_placeholder) return;
  delete_span(literal_placeholder, literal_placeholder, UNDO_NONE);
  literal_placeholder = nullptr;
}

static char *literal_key(char *p, int undo) {
  make_room(p, 1);
  *p = '^';
  ed->cursor = p;
  refresh(false);
  literal_placeholder = p;
  int key = get_key();
  literal_placeholder = nullptr;
  // A special key has no byte to insert.
  if (key < 0 || key > 255) {
    delete_span(p, p, UNDO_NONE);
    return p;
  }
  *p = static_cast<char>(key);
  ++text_generation;
  undo_record_push(p, 1, undo_kind_for_insert(undo));
  return p + 1;
}

static char *leave_insert(char *p) {
  ed->mode = MODE_COMMAND;
  undo_queue_flush();
  ed->repeat_count = 0;
  end_of_change();
  ed->status_checksum = 0;
  if (p > ed->buf_start && p[-1] != '\n') --p;
  if (ed->option_bits & OPT_AUTOINDENT) {
    char *line = line_start_of(p);
    int n = leading_blanks(line);
    if (n > 0 && line[n] == '\n' && column_of(line + n) == ed->auto_indent_col) {
      // The indent was made by this insert: taking it out again belongs to
      // the same change. Queued, a deletion of more than one byte would
      // not be recorded at all, and undo would take bytes that were not
      // typed.
      delete_span(line, line + n - 1, UNDO_CHAIN);
      p = line;
    }
  }
  ed->auto_indent_col = 0;
  return p;
}

static char *outdent(char *p) {
  char *line = line_start_of(p);
  char *first = line + leading_blanks(line);
  int w = column_of(first), ts = ed->tabstop;
  int target = w % ts ? w - w % ts : w - ts;
  while (first > line && column_of(first) > target) {
    delete_span(first - 1, first - 1, UNDO_QUEUE);
    --first;
    if (p > line) --p;
  }
  if ((ed->option_bits & OPT_AUTOINDENT) && ed->auto_indent_col && *first == '\n') {
    ed->auto_indent_col = column_of(p);
    return p;
  }
  ed->auto_indent_col = 0;
  return p;
}

static char *expand_tab(char *p, int undo) {
  int n = ed->tabstop - column_of(p) % ed->tabstop;
  for (int i = 0; i < n; ++i) {
    undo_record_push(p, 1, undo_kind_for_insert(undo));
    make_room(p, 1);
    ++p;
  }
  ed->auto_indent_col = 0;
  return p;
}

static char *erase_key(char *p) {
  ed->auto_indent_col = 0;
  if (ed->mode == MODE_REPLACE) {
    if (p > ed->replace_start) {
      // Undoing puts the cursor on the byte restored; one step left of p
      // is elsewhere when the replacement was a line split with an indent.
      undo_step();
      p = ed->cursor;
    }
    return p;
  }
  if (p > ed->buf_start) {
    delete_span(p - 1, p - 1, UNDO_QUEUE);
    --p;
  }
  return p;
}

static void show_match(char *p, int key) {
  char *partner = matching_bracket(p, key);
  if (!partner) {
    indicate_error();
    return;
  }
  char *saved = ed->cursor;
  ed->cursor = partner;
  refresh(false);
  input_waiting(40);
  ed->cursor = saved;
  refresh(false);
}

static char *indent_new_line(char *p, char *result, int undo, int indent_before) {
  int width;
  if (ed->next_indent < 0) {
    char *above = line_start_of(p);
    int n = leading_blanks(above);
    if (n > 0 && above + n == p && indent_before && column_of(above + n) == indent_before) {
      // The line above held only the indentation autoindent gave it: the
      // blanks move on with the new line.
      memmove(above + 1, above, n);
      *above = '\n';
      ++text_generation;
      ed->auto_indent_col = indent_before;
      return above + 1 + n;
    }
    width = column_of(above + n);
  } else {
    // O and cc open the line before p: the indentation goes there.
    width = ed->next_indent;
    result = p;
  }
  // The indentation belongs to the change that made the new line.
  return insert_indent(result, width, undo == UNDO_NEW ? UNDO_CHAIN : undo);
}

char *insert_indent(char *at, int width, int undo) {
  if (width <= 0) return at;
  ed->auto_indent_col = ed->mode == MODE_INSERT || ed->mode == MODE_REPLACE ? width : 0;
  char blanks[MAX_SCREEN + MAX_TABSTOP];
  int len = 0;
  if (!(ed->option_bits & OPT_EXPANDTAB)) {
    for (int i = 0; i < width / ed->tabstop; ++i) blanks[len++] = '\t';
    width %= ed->tabstop;
  }
  while (width-- > 0 && len < static_cast<int>(sizeof blanks)) blanks[len++] = ' ';
  ptrdiff_t distance = insert_string(at, blanks, len, undo);
  return at + distance + len;
}

char *insert_key(char *p, int key, int undo) {
  if (key == 22) return literal_key(p, undo);
  if (key == ESC) return leave_insert(p);
  if (key == 4) return outdent(p);
  if (key == '\t' && (ed->option_bits & OPT_EXPANDTAB)) return expand_tab(p, undo);
  if (is_erase_key(key)) return erase_key(p);
  int indent_before = ed->auto_indent_col;
  ed->auto_indent_col = 0;
  if (key == '\r') key = '\n';
  if (key == '\n') undo_queue_split();
  undo_record_push(p, 1, undo_kind_for_insert(undo));
  make_room(p, 1);
  *p = static_cast<char>(key);
  if ((ed->option_bits & OPT_SHOWMATCH) && key && strchr(")]}", key)) show_match(p, key);
  char *result = p + 1;
  if ((ed->option_bits & OPT_AUTOINDENT) && key == '\n')
    result = indent_new_line(p, result, undo, indent_before);
  return result;
}

void insert_mode_key(int key) {
  if (ed->mode == MODE_REPLACE) {
    if (key == KEY_INSERT) {
      start_insert();
      return;
    }
    // The end of a text whose last line has no '\n' ends the bytes to
    // replace as a '\n' does. An erase key there still restores the byte
    // replaced last: until a byte is typed past the end, every byte of the
    // stretch was replaced, none inserted.
    bool at_end = ed->cursor >= ed->buf_end || *ed->cursor == '\n';
    if (at_end && !is_erase_key(key)) {
      ed->mode = MODE_INSERT;
      undo_queue_flush();
    } else {
      if (key <= 0) return;
      if (key == ESC) {
        ed->cursor = insert_key(ed->cursor, ESC, UNDO_CHAIN);
        return;
      }
      if (!is_erase_key(key)) {
        // The new byte takes the old one's place, also when that was the
        // text's last byte.
        ptrdiff_t at = ed->cursor - ed->buf_start;
        cut_or_copy(ed->cursor, ed->cursor, RANGE_CHARS, true, UNDO_NEW);
        ed->cursor = ed->buf_start + at;
      }
      ed->cursor = insert_key(ed->cursor, key, UNDO_CHAIN);
      return;
    }
  }
  if (key == KEY_INSERT) {
    ed->mode = MODE_REPLACE;
    undo_queue_flush();
    ed->replace_start = ed->cursor;
    return;
  }
  if (key >= 1 && key <= 255) ed->cursor = insert_key(ed->cursor, key, UNDO_QUEUE);
}

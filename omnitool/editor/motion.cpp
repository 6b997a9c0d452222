// Cursor motions of command mode: lines, words, paragraphs, characters
// found on the line, brackets, marks, the screen and searches.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "editor/editor.h"

void scroll_screen(int n, int dir) {
  undo_queue_flush();
  for (; n > 0; --n) {
    if (dir < 0) {
      if (ed->top_line <= ed->buf_start) break;
      ed->top_line = line_before(ed->top_line);
    } else {
      if (line_end_of(ed->top_line) >= ed->buf_end - 1) break;
      ed->top_line = line_after(ed->top_line);
    }
  }
  char *last = ed->top_line;
  for (int i = 0; i < ed->screen_rows - 2; ++i) last = line_after(last);
  last = line_start_of(last);
  if (ed->cursor < ed->top_line)
    ed->cursor = ed->top_line;
  else if (ed->cursor > line_end_of(last))
    ed->cursor = last;
  skip_blanks();
}

static bool step_in_text(char *p, int dir) {
  char *q = p + dir;
  return q >= ed->buf_start && q < ed->buf_end;
}

// An empty line counts as a word of its own for w, W, b and B.
static bool is_empty_line(char *p) { return *p == '\n' && (p == ed->buf_start || p[-1] == '\n'); }

// The run of bytes that the word motions take as one word with c: 1 word
// bytes, 2 punctuation, or for W, B and E (big) anything but blanks; 0 for
// a blank or a byte that is a word of its own.
static int run_of(unsigned char c, bool big) {
  if (big) return is_blank(c) ? 0 : 1;
  return is_word_byte(c) ? 1 : is_punctuation(c) ? 2 : 0;
}

static bool in_run(unsigned char c, int run, bool big) {
  if (big) return !is_blank(c);
  return run == 1 ? is_word_byte(c) : is_punctuation(c);
}

// w and W: past the word under the cursor, then over blanks to the next
// word or empty line.
static char *word_forward(char *p, bool big) {
  char *last = ed->buf_end - 1;
  if (int run = run_of(*p, big))
    while (p < last && in_run(p[1], run, big)) ++p;
  if (p < last) ++p;
  while (p < last && is_blank(*p) && !is_empty_line(p)) ++p;
  return p;
}

// b and B (dir -1), e and E (dir 1): blanks are crossed with any '\n' in
// them, but going back stops on an empty line.
static char *word_end(char *p, int dir, bool big) {
  if (!step_in_text(p, dir)) return p;
  p += dir;
  while (is_blank(*p) && step_in_text(p, dir) && !(dir < 0 && is_empty_line(p))) p += dir;
  if (int run = run_of(*p, big))
    while (step_in_text(p, dir) && in_run(p[dir], run, big)) p += dir;
  return p;
}

char *word_motion(int key) {
  undo_queue_flush();
  char *from = ed->cursor;
  for (int i = count_or_one(); i > 0 && !interrupt_pending(); --i) {
    char *p = from = ed->cursor;
    switch (key) {
      case 'w': p = word_forward(p, false); break;
      case 'W': p = word_forward(p, true); break;
      case 'b': case 'B': p = word_end(p, -1, key == 'B'); break;
      default: p = word_end(p, 1, key == 'E'); break;
    }
    // From where it did not move it would not move again.
    if (p == ed->cursor) break;
    ed->cursor = p;
  }
  return from;
}

void paragraph_motion(int key) {
  int dir = key == '}' ? 1 : -1;
  undo_queue_flush();
  char *orig = ed->cursor;
  for (int i = count_or_one(); i > 0 && !interrupt_pending(); --i) {
    char *p = ed->cursor;
    bool passed = false;
    for (;;) {
      // An empty first line ends a paragraph like any other empty line.
      if (dir < 0 && p == ed->buf_start && *p == '\n' && passed) break;
      if (!step_in_text(p, dir)) {
        // No blank line before the text ends: the last paragraph asked for
        // ends there; one more asked for than there are ends the command.
        ed->cursor = i > 1 ? orig : p;
        if (i > 1) indicate_error();
        end_of_change();
        return;
      }
      char *q = p + dir;
      if (*p == '\n' && *q == '\n') {
        if (passed) break;
      } else if (*p != '\n') {
        passed = true;
      }
      p = q;
    }
    ed->cursor = dir > 0 ? p + 1 : p;
  }
}

bool find_char_motion(int key) {
  if (!ed->find_char) return true;
  int cmd = ed->find_cmd;
  if (key == ',') cmd = islower(cmd) ? toupper(cmd) : tolower(cmd);
  int dir = islower(cmd) ? 1 : -1;
  char *p = ed->cursor;
  // On an empty line the first byte ahead is already the next line's.
  if (dir > 0 && *p == '\n') {
    indicate_error();
    return false;
  }
  for (int i = count_or_one(); i > 0 && !interrupt_pending(); --i) {
    for (;;) {
      p += dir;
      if (p < ed->buf_start || p >= ed->buf_end || *p == '\n') {
        indicate_error();
        return false;
      }
      if (static_cast<unsigned char>(*p) == ed->find_char) break;
    }
  }
  if (cmd == 't') --p;
  if (cmd == 'T') ++p;
  undo_queue_flush();
  ed->cursor = p;
  return true;
}

void run_search(bool reverse) {
  const char *pattern = ed->search_pattern + 1;
  if (!*pattern) {
    status_message_standout("No previous search");
    return;
  }
  int dir = ed->search_pattern[0] == '?' ? -1 : 1;
  if (reverse) dir = -dir;
  SearchRange range = dir > 0 ? SEARCH_FORWARD_TEXT : SEARCH_BACK_TEXT;
  undo_queue_flush();
  // An interrupt ends a long count or a slow search without a report.
  for (int i = count_or_one(); i > 0 && !interrupt_pending(); --i) {
    char *from = ed->cursor + dir;
    char *hit =
        from >= ed->buf_start && from < ed->buf_end ? find_text(from, pattern, range) : nullptr;
    if (!hit) {
      hit = find_text(dir > 0 ? ed->buf_start : ed->buf_end - 1, pattern, range);
      if (interrupt_pending()) return;
      if (!hit) {
        status_message_standout("Pattern not found");
        ed->repeat_count = 0;
        return;
      }
      status_message_standout("search hit %s, continuing at %s", dir > 0 ? "BOTTOM" : "TOP",
                              dir > 0 ? "TOP" : "BOTTOM");
    }
    ed->cursor = hit;
  }
}

// Command mode: the loop that edits one file and the dispatcher that runs
// one command per key through the command table.
#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "editor/editor.h"

// Commands that exchange the context marks themselves; the end of the
// command then leaves the marks alone.
static bool context_marks_set;

void start_insert() {
  ed->next_indent = -1;
  ed->mode = MODE_INSERT;
  undo_queue_flush();
}

void not_implemented(const char *text) {
  char shown[128];
  int n = 0;
  if (!*text) text = "(NULL)";
  for (; *text && n < 119; ++text) {
    unsigned char c = *text;
    if (c >= 128) {
      shown[n++] = '?';
    } else if (c < 32 || c == 127) {
      shown[n++] = '^';
      shown[n++] = c == 127 ? '?' : c + 64;
    } else {
      shown[n++] = c;
    }
  }
  shown[n] = '\0';
  status_message_standout("'%s' is not implemented", shown);
}

// Set when wanted_col is to be the column of the cursor where the last
// command left it, not yet counted.
static bool wanted_col_pending;

static void settle_wanted_col() {
  if (!wanted_col_pending) return;
  ed->wanted_col = cursor_display_col();
  wanted_col_pending = false;
}

namespace {

using CommandFn = void (*)(int key);

int count() { return count_or_one(); }

void cmd_nothing(int) {}

void cmd_scroll(int key) {
  int page = ed->screen_rows - 2;
  switch (key) {
    case 2:
    case KEY_PAGEUP: scroll_screen(page, -1); break;
    case 6:
    case KEY_PAGEDOWN: scroll_screen(page, 1); break;
    case 4: scroll_screen(page / 2, 1); break;
    case 21: scroll_screen(page / 2, -1); break;
    case 5: scroll_screen(1, 1); break;
    default: scroll_screen(1, -1); break;
  }
}

void cmd_status(int) { ed->status_checksum = 0; }
void cmd_redraw(int) { redraw(true); }

void cmd_escape(int) {
  if (ed->mode == MODE_COMMAND) indicate_error();
  ed->mode = MODE_COMMAND;
  undo_queue_flush();
  end_of_change();
  ed->status_checksum = 0;
}

// A count larger than the line stops at its end.
void cmd_left(int) {
  for (int i = count(); i > 0; --i) {
    char *before = ed->cursor;
    cursor_left();
    if (ed->cursor == before) break;
  }
}

void cmd_right(int) {
  for (int i = count(); i > 0; --i) {
    char *before = ed->cursor;
    cursor_right();
    if (ed->cursor == before) break;
  }
}

void to_wanted_col() {
  if (ed->wanted_col < 0)
    ed->cursor = line_end_of(ed->cursor);
  else
    ed->cursor = pos_at_column(ed->cursor, ed->wanted_col);
  ed->keep_wanted_col = 1;
}

void cmd_down(int key) {
  settle_wanted_col();
  char *p = ed->cursor;
  for (int i = count(); i > 0 && !interrupt_pending(); --i) {
    char *end = line_end_of(p);
    if (end >= ed->buf_end - 1) {
      indicate_error();
      return;
    }
    p = end + 1;
  }
  undo_queue_flush();
  ed->cursor = p;
  if (key == '\r' || key == '+')
    skip_blanks();
  else
    to_wanted_col();
}

void cmd_up(int key) {
  settle_wanted_col();
  char *p = line_start_of(ed->cursor);
  for (int i = count(); i > 0 && !interrupt_pending(); --i) {
    if (p <= ed->buf_start) {
      indicate_error();
      return;
    }
    p = line_before(p);
  }
  undo_queue_flush();
  ed->cursor = p;
  if (key == '-')
    skip_blanks();
  else
    to_wanted_col();
}

void cmd_line_end(int) {
  char *p = ed->cursor;
  for (int i = count(); i > 1; --i) {
    char *end = line_end_of(p);
    if (end >= ed->buf_end - 1) {
      indicate_error();
      return;
    }
    p = end + 1;
  }
  ed->cursor = p;
  cursor_line_end();
  ed->wanted_col = -1;
  ed->keep_wanted_col = 1;
}

void cmd_digit(int key) {
  if (key == '0' && ed->repeat_count == 0) {
    cursor_line_start();
    return;
  }
  if (ed->repeat_count < 100000000) ed->repeat_count = ed->repeat_count * 10 + (key - '0');
}

void cmd_line_start(int) { cursor_line_start(); }
void cmd_first_non_blank(int) { first_non_blank(); }

void cmd_column(int) {
  undo_queue_flush();
  ed->cursor = pos_at_column(ed->cursor, ed->repeat_count - 1);
}

void cmd_word(int key) { word_motion(key); }
void cmd_paragraph(int key) { paragraph_motion(key); }

void cmd_find(int key) {
  int c = get_key();
  if (c <= 0 || c > 255) return;
  ed->find_char = c;
  ed->find_cmd = key;
  find_char_motion(';');
}

void cmd_find_again(int key) { find_char_motion(key); }

void cmd_bracket(int) {
  char *q = ed->cursor;
  while (q < ed->buf_end && *q != '\n' && !strchr("()[]{}", *q)) ++q;
  if (q >= ed->buf_end || *q == '\n' || !*q) {
    indicate_error();
    return;
  }
  char *partner = matching_bracket(q, *q);
  if (!partner) {
    indicate_error();
    return;
  }
  undo_queue_flush();
  ed->cursor = partner;
}

void go_to_line(int number) {
  undo_queue_flush();
  ed->cursor = number > 0 ? line_by_number(number) : line_start_of(ed->buf_end - 1);
  first_non_blank();
}

void cmd_goto(int) { go_to_line(ed->repeat_count); }

void cmd_g(int) {
  int key = get_key();
  if (key == 'g') {
    go_to_line(ed->repeat_count ? ed->repeat_count : 1);
    return;
  }
  char text[3] = {'g', key < 0 ? '*' : static_cast<char>(key), '\0'};
  if (key == 0) text[1] = '\0';
  not_implemented(text);
  ed->command_failed = 1;
}

char *last_shown_line() {
  char *p = ed->top_line;
  for (int i = 0; i < ed->screen_rows - 2; ++i) p = line_after(p);
  return line_start_of(p);
}

int screen_count() {
  int n = count();
  return n > ed->screen_rows - 1 ? ed->screen_rows - 1 : n;
}

void cmd_screen_top(int) {
  undo_queue_flush();
  char *p = ed->top_line;
  for (int i = screen_count() - 1; i > 0; --i) p = line_after(p);
  ed->cursor = p;
  first_non_blank();
}

void cmd_screen_bottom(int) {
  undo_queue_flush();
  char *p = last_shown_line();
  for (int i = screen_count() - 1; i > 0; --i) p = line_before(p);
  ed->cursor = p;
  first_non_blank();
}

void cmd_screen_middle(int) {
  undo_queue_flush();
  char *p = ed->top_line;
  for (int i = (ed->screen_rows - 1) / 2; i > 0; --i) p = line_after(p);
  ed->cursor = line_start_of(p);
  skip_blanks();
}

void cmd_z(int) {
  int key = get_key();
  int n = key == '.' ? (ed->screen_rows - 2) / 2 : key == '-' ? ed->screen_rows - 2 : 0;
  ed->top_line = line_start_of(ed->cursor);
  scroll_screen(n, -1);
}

void cmd_mark(int) {
  int key = get_key();
  if (key > 0 && key < 128) key = tolower(key);
  if (key >= 'a' && key <= 'z')
    ed->marks[key - 'a'] = ed->cursor;
  else
    indicate_error();
}

void cmd_go_mark(int) {
  int key = get_key();
  if (key > 0 && key < 128) key = tolower(key);
  if (key >= 'a' && key <= 'z') {
    char *m = ed->marks[key - 'a'];
    if (!mark_in_text(m)) {
      indicate_error();
      return;
    }
    undo_queue_flush();
    ed->cursor = m;
    first_non_blank();
  } else if (key == '\'') {
    char *m = ed->marks[MARK_PREVIOUS];
    if (mark_in_text(m)) {
      ed->marks[MARK_CONTEXT] = m;
      ed->marks[MARK_PREVIOUS] = ed->cursor;
      ed->cursor = m;
      context_marks_set = true;
    }
    first_non_blank();
  } else {
    indicate_error();
  }
}

void cmd_register(int) {
  int key = get_key();
  if (key > 0 && key < 128) key = tolower(key);
  if (key >= 'a' && key <= 'z')
    ed->cur_register = key - 'a';
  else
    indicate_error();
}

void cmd_search(int key) {
  char prompt[2] = {static_cast<char>(key), '\0'};
  char *line = read_prompt_line(prompt);
  if (!*line) return;
  if (line[1]) {
    free(ed->search_pattern);
    ed->search_pattern = strdup_or_die(line);
  } else {
    ed->search_pattern[0] = static_cast<char>(key);
  }
  run_search(false);
}

void cmd_search_again(int key) { run_search(key == 'N'); }

void cmd_colon(int) {
  char *line = read_prompt_line(":");
  run_colon(line);
}

// The register chosen with " for the change being recorded: its keys come
// after the ", so the dot would otherwise put or delete with the default
// register, another text than the change it repeats.
int repeat_register = REG_DEFAULT;

void cmd_dot(int) {
  undo_queue_flush();
  // A dot met while the recorded keys are replayed would start the replay
  // over and never end.
  if (ed->repeat_len <= 0 || ed->replay_text) return;
  if (ed->repeat_count) ed->repeat_times = ed->repeat_count;
  // The count goes first as digit keys, then the recorded keys as they
  // were read, special keys included.
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%d", ed->repeat_times);
  int total = n + ed->repeat_len;
  int *keys = static_cast<int *>(alloc_or_die(total * sizeof(int)));
  for (int i = 0; i < n; ++i) keys[i] = digits[i];
  memcpy(keys + n, ed->repeat_buf, ed->repeat_len * sizeof(int));
  ed->replay_text = ed->replay_pos = keys;
  ed->replay_end = keys + total;
  if (ed->cur_register == REG_DEFAULT) ed->cur_register = repeat_register;
}

void cmd_undo(int) { undo_step(); }

void cmd_undo_line(int) {
  const char *saved = ed->registers[REG_LINE_UNDO];
  if (!saved) return;
  int length = ed->register_len[REG_LINE_UNDO];
  char *copy = static_cast<char *>(memdup_or_die(saved, length));
  char *line = line_start_of(ed->cursor);
  delete_span(line, line_end_of(line), UNDO_NEW);
  // The line goes back where it was, also after the last line: that is the
  // text's end, not the '\n' before it.
  char *at = line;
  if (ed->buf_end == ed->buf_start) {
    // The whole text went: its last '\n' is put back at once, so the line
    // goes in without its own. A last line that had no '\n' gets none.
    at = ed->buf_start;
    if (length > 0 && copy[length - 1] == '\n') {
      ensure_not_empty();
      --length;
    }
  }
  at += insert_string(at, copy, length, UNDO_CHAIN);
  ed->cursor = at;
  skip_blanks();
  ed->undo_line_start = line_start_of(ed->cursor);
  int reg = ed->cur_register;
  ed->cur_register = REG_LINE_UNDO;
  register_report("Undo", copy, length, 1);
  ed->cur_register = reg;
  free(copy);
}

void cmd_insert(int) { start_insert(); }

void cmd_append(int) {
  if (*ed->cursor != '\n') ++ed->cursor;
  start_insert();
}

void cmd_append_end(int) {
  cursor_line_end();
  // A last line without '\n' ends at its last byte: append after it.
  if (*ed->cursor != '\n') ++ed->cursor;
  start_insert();
}

void cmd_insert_start(int) {
  first_non_blank();
  start_insert();
}

void cmd_open_below(int) {
  cursor_line_end();
  char *at = ed->cursor;
  if (*at != '\n') ++at;
  ed->mode = MODE_INSERT;
  ed->cursor = insert_key(at, '\n', UNDO_NEW);
  start_insert();
}

void cmd_open_above(int) {
  cursor_line_start();
  char *line = ed->cursor;
  ed->next_indent = column_of(line + leading_blanks(line));
  ed->mode = MODE_INSERT;
  char *after = insert_key(line, '\n', UNDO_NEW);
  // Without autoindent the cursor goes to the new, empty line.
  ed->cursor = (ed->option_bits & OPT_AUTOINDENT) ? after : after - 1;
  start_insert();
}

void cmd_replace_mode(int) {
  ed->mode = MODE_REPLACE;
  undo_queue_flush();
  ed->replace_start = ed->cursor;
}

void cmd_leave(int) {
  int key = get_key();
  if (key == 'Z') {
    write_whole_text_for_leave();
  } else if (key == 'Q') {
    ed->editing = 0;
    file_index = ed->file_count;
  } else {
    indicate_error();
  }
}

void cmd_unknown(int key) {
  char text[2] = {key < 0 ? '*' : static_cast<char>(key), '\0'};
  not_implemented(text);
  end_of_change();
}

}  // namespace

// Editing commands live in operator.cpp.
void cmd_delete_char(int key);
void cmd_delete_key(int key);
void cmd_delete_to_end(int key);
void cmd_replace_char(int key);
void cmd_join(int key);
void cmd_toggle_case(int key);
void cmd_put(int key);
void cmd_operator(int key);
void cmd_shift(int key);

namespace {

// Row flags: the dot command repeats the command's keys; a cursor move by
// the command makes its new place the context mark.
constexpr unsigned REPEATABLE = 1;
constexpr unsigned SETS_CONTEXT = 2;

struct CommandEntry {
  const char *keys;
  CommandFn run;
  int special[3];
  unsigned flags;
};

constexpr CommandEntry command_table[] = {
    {"\x02\x06", cmd_scroll, {KEY_PAGEUP, KEY_PAGEDOWN}, 0},
    {"\x04\x15\x05\x19", cmd_scroll, {}, 0},
    {"\x07", cmd_status, {}, 0},
    {"\x0c\x12", cmd_redraw, {}, 0},
    {"\x1b", cmd_escape, {}, 0},
    {"h\x08\x7f", cmd_left, {KEY_LEFT}, 0},
    {"l ", cmd_right, {KEY_RIGHT}, 0},
    {"j\n\r+", cmd_down, {KEY_DOWN}, 0},
    {"k-", cmd_up, {KEY_UP}, 0},
    {"$", cmd_line_end, {KEY_END}, 0},
    {"", cmd_line_start, {KEY_HOME}, 0},
    {"0123456789", cmd_digit, {}, 0},
    {"^", cmd_first_non_blank, {}, 0},
    {"|", cmd_column, {}, 0},
    {"wbeWBE", cmd_word, {}, 0},
    {"fFtT", cmd_find, {}, 0},
    {";,", cmd_find_again, {}, 0},
    {"%", cmd_bracket, {}, SETS_CONTEXT},
    {"G", cmd_goto, {}, SETS_CONTEXT},
    {"g", cmd_g, {}, 0},
    {"H", cmd_screen_top, {}, SETS_CONTEXT},
    {"L", cmd_screen_bottom, {}, SETS_CONTEXT},
    {"M", cmd_screen_middle, {}, SETS_CONTEXT},
    {"z", cmd_z, {}, SETS_CONTEXT},
    {"{}", cmd_paragraph, {}, SETS_CONTEXT},
    {"m", cmd_mark, {}, 0},
    {"'", cmd_go_mark, {}, SETS_CONTEXT},
    {"\"", cmd_register, {}, 0},
    {"/?", cmd_search, {}, SETS_CONTEXT},
    {"nN", cmd_search_again, {}, SETS_CONTEXT},
    {":", cmd_colon, {}, SETS_CONTEXT},
    {".", cmd_dot, {}, 0},
    {"u", cmd_undo, {}, 0},
    {"U", cmd_undo_line, {}, 0},
    {"i", cmd_insert, {}, REPEATABLE},
    {"", cmd_insert, {KEY_INSERT}, 0},
    {"a", cmd_append, {}, REPEATABLE},
    {"A", cmd_append_end, {}, REPEATABLE},
    {"I", cmd_insert_start, {}, REPEATABLE},
    {"o", cmd_open_below, {}, REPEATABLE},
    {"O", cmd_open_above, {}, REPEATABLE},
    {"R", cmd_replace_mode, {}, REPEATABLE},
    {"xsX", cmd_delete_char, {}, REPEATABLE},
    {"", cmd_delete_key, {KEY_DELETE}, 0},
    {"DC", cmd_delete_to_end, {}, REPEATABLE},
    {"r", cmd_replace_char, {}, REPEATABLE},
    {"J", cmd_join, {}, REPEATABLE},
    {"~", cmd_toggle_case, {}, REPEATABLE},
    {"pP", cmd_put, {}, REPEATABLE},
    {"dcS", cmd_operator, {}, REPEATABLE},
    {"yY", cmd_operator, {}, 0},
    {"<>", cmd_shift, {}, REPEATABLE},
    {"Z", cmd_leave, {}, 0},
};

// Bytes take slots 0-255, special key -k takes slot 255 + k.
constexpr int SPECIAL_SLOTS = 70;
constexpr int SLOT_COUNT = 256 + SPECIAL_SLOTS;

constexpr int slot_of(int key) {
  if (key >= 0 && key < 256) return key;
  if (key < 0 && -key < SPECIAL_SLOTS) return 255 - key;
  return -1;
}

struct Dispatch {
  CommandFn slots[SLOT_COUNT];
  unsigned char flags[SLOT_COUNT];
};

constexpr Dispatch build_dispatch() {
  Dispatch d{};
  for (CommandFn &f : d.slots) f = cmd_unknown;
  d.slots[0] = cmd_nothing;
  for (const CommandEntry &e : command_table) {
    for (const char *k = e.keys; *k; ++k) {
      d.slots[static_cast<unsigned char>(*k)] = e.run;
      d.flags[static_cast<unsigned char>(*k)] = e.flags;
    }
    for (int s : e.special) {
      if (!s) continue;
      d.slots[slot_of(s)] = e.run;
      d.flags[slot_of(s)] = e.flags;
    }
  }
  return d;
}

constexpr Dispatch dispatch = build_dispatch();
static_assert(dispatch.slots['x'] == cmd_delete_char && dispatch.slots[0] == cmd_nothing);
static_assert(dispatch.slots[slot_of(KEY_PAGEDOWN)] == cmd_scroll);
static_assert((dispatch.flags['d'] & REPEATABLE) && !(dispatch.flags['y'] & REPEATABLE));
static_assert((dispatch.flags['n'] & SETS_CONTEXT) && !(dispatch.flags['j'] & SETS_CONTEXT));

unsigned flags_of(int key) {
  int slot = slot_of(key);
  return slot >= 0 ? dispatch.flags[slot] : 0;
}

bool runs_in_every_mode(int key) {
  switch (key) {
    case KEY_UP:
    case KEY_DOWN:
    case KEY_RIGHT:
    case KEY_LEFT:
    case KEY_HOME:
    case KEY_END:
    case KEY_DELETE:
    case KEY_PAGEUP:
    case KEY_PAGEDOWN: return true;
    default: return false;
  }
}

// A text without a final newline is appended to at its very end (A, a, o
// on its last line); the cursor may rest there while typing.
bool appending_at_end() { return ed->mode != MODE_COMMAND && ed->cursor == ed->buf_end; }

}  // namespace

void do_command(int key) {
  char *before = ed->cursor;
  ed->keep_wanted_col = 0;
  ed->command_failed = 0;
  context_marks_set = false;
  // H, M, L and the scrolling commands count rows from it.
  settle_top_line();
  show_status_line();
  UndoRecord *top = ed->undo_top;
  EditMode mode = ed->mode;
  if (mode == MODE_COMMAND) undo_chain_typing(false);
  if (ed->mode != MODE_COMMAND && !runs_in_every_mode(key)) {
    insert_mode_key(key);
  } else {
    int slot = slot_of(key);
    (slot >= 0 ? dispatch.slots[slot] : cmd_unknown)(key);
    // A cursor key in replace mode starts a new stretch where it lands: the
    // erase key restores only bytes replaced since, and never undoes a
    // change made before replace mode began.
    if (ed->mode == MODE_REPLACE) ed->replace_start = ed->cursor;
  }
  // o, O, c, C, s and S change the text before their insert begins.
  if (mode == MODE_COMMAND && ed->mode != MODE_COMMAND && ed->undo_top != top)
    undo_chain_typing(true);
  if (ed->buf_end == ed->buf_start) {
    ensure_not_empty();
    ed->cursor = ed->buf_start;
  }
  if (ed->cursor < ed->buf_start) {
    ed->cursor = ed->buf_start;
    indicate_error();
  } else if (ed->cursor >= ed->buf_end && !appending_at_end()) {
    ed->cursor = ed->buf_end - 1;
    indicate_error();
  }
  if (ed->cursor != before && (flags_of(key) & SETS_CONTEXT) && !context_marks_set) {
    ed->marks[MARK_PREVIOUS] = ed->marks[MARK_CONTEXT];
    ed->marks[MARK_CONTEXT] = ed->cursor;
  }
  // A count typed before "x is for the command that follows the register.
  bool keeps_count = (key >= '0' && key <= '9') || (key == '"' && !ed->command_failed);
  if (!keeps_count) ed->repeat_count = 0;
  if (ed->mode == MODE_COMMAND && *ed->cursor == '\n' && ed->cursor > line_start_of(ed->cursor))
    --ed->cursor;
  // Kept here as well as by the refresh, which typed-ahead keys skip: a
  // following j or k must aim for the column the cursor has now. It is
  // counted only when one asks (settle_wanted_col), since counting walks
  // the line: pasted into a line of megabytes, every key took that walk.
  wanted_col_pending = !ed->keep_wanted_col;
}

static void run_startup_commands() {
  while (OptionList *item = ed->startup_commands) {
    ed->startup_commands = item->next;
    run_command_lines(item->text);
    free(item);
  }
}

void edit_file(const char *name) {
  // Until the interrupt handler is in place, Ctrl-C neither kills the
  // editor with the terminal raw nor stops a file half loaded.
  signal(SIGINT, SIG_IGN);
  ed->editing = 1;
  raw_mode_on();
  size_screen_for_file();
  load_file(name);
  ed->cur_register = REG_DEFAULT;
  ed->cursor_row = ed->cursor_col = 0;
  ed->marks[MARK_CONTEXT] = ed->marks[MARK_PREVIOUS] = ed->buf_start;
  install_file_signals();
  if (sigsetjmp(ed->interrupt_context, 1)) {
    // The interrupted command's typing is made a whole undo record, so
    // that later changes are undone in their order.
    discard_literal_placeholder();
    undo_queue_flush();
    ensure_not_empty();
    ed->cursor = ed->top_line = ed->buf_start;
  }
  install_interrupt_handler();
  ed->mode = MODE_COMMAND;
  ed->repeat_count = 0;
  ed->hscroll = 0;
  drop_replay();
  ed->recording = 0;
  run_startup_commands();
  redraw(false);
  while (ed->editing > 0) {
    int key = get_key();
    save_line_undo();
    if (!ed->recording && !ed->replay_text && ed->mode == MODE_COMMAND &&
        (flags_of(key) & REPEATABLE)) {
      ed->repeat_times = ed->repeat_count ? ed->repeat_count : 1;
      ed->repeat_buf[0] = key;
      ed->repeat_len = 1;
      ed->recording = 1;
      repeat_register = ed->cur_register;
    }
    do_command(key);
    if (ed->key_buffer[0] || (ed->replay_text && ed->replay_pos < ed->replay_end)) continue;
    if (!input_waiting(0)) {
      refresh(false);
      show_status_line();
    }
  }
  signal(SIGINT, SIG_DFL);
  clear_last_line();
  raw_mode_off();
}

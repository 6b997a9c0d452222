// The vi editor's one state record and the operations its parts share: the
// text buffer with marks, registers and undo (buffer.cpp, undo.cpp), the
// terminal, keys and screen (screen.cpp, keys.cpp), command mode
// (command.cpp, motion.cpp), colon commands and files (colon.cpp, files.cpp),
// insert mode (insert.cpp) and the applet entry (main.cpp).
#pragma once

#include <setjmp.h>
#include <stdint.h>
#include <termios.h>

#include "core/common.h"
#include "core/helpers.h"

// Undo record kinds and requests.
constexpr unsigned char UK_INSERT = 0;
constexpr unsigned char UK_DELETE = 1;
constexpr unsigned char UK_INSERT_CHAIN = 2;
constexpr unsigned char UK_DELETE_CHAIN = 3;
constexpr unsigned char UK_INSERT_QUEUED = 4;
constexpr unsigned char UK_DELETE_QUEUED = 5;
constexpr unsigned char UK_FROM_QUEUE = 32;
constexpr unsigned char UK_NOTHING = 64;
constexpr unsigned char QUEUE_INSERTIONS = 0;
constexpr unsigned char QUEUE_DELETIONS = 1;
constexpr unsigned char QUEUE_IDLE = 64;
constexpr int QUEUE_SIZE = 256;

// The editor's modes; the status line shows them as '-', 'I' and 'R'.
enum EditMode : unsigned char { MODE_COMMAND = 0, MODE_INSERT = 1, MODE_REPLACE = 2 };

// Undo modes passed by the editing operations.
enum UndoMode : int { UNDO_NONE = 0, UNDO_NEW = 1, UNDO_CHAIN = 2, UNDO_QUEUE = 3 };

// Range kinds of the motion reader, also the register kinds.
constexpr int RANGE_NONE = -1;
constexpr int RANGE_CHARS = 0;
constexpr int RANGE_LINES = 1;
constexpr int RANGE_MULTI = 2;

// Settable options (option_bits) and read-only reasons (readonly_bits).
constexpr unsigned char OPT_AUTOINDENT = 1;
constexpr unsigned char OPT_EXPANDTAB = 2;
constexpr unsigned char OPT_FLASH = 4;
constexpr unsigned char OPT_IGNORECASE = 8;
constexpr unsigned char OPT_SHOWMATCH = 16;
constexpr unsigned char READONLY_FILE = 1;
constexpr unsigned char READONLY_MODE = 2;

constexpr int REG_DEFAULT = 26;
constexpr int REG_LINE_UNDO = 27;
constexpr int REGISTER_COUNT = 28;
constexpr int MARK_CONTEXT = 26;
constexpr int MARK_PREVIOUS = 27;
constexpr int MARK_COUNT = 28;

constexpr int STATUS_PLAIN = 1;
constexpr int STATUS_STANDOUT = 8;
constexpr int MAX_SCREEN = 4096;
constexpr int MAX_TABSTOP = 32;

// Key codes of the key reader: bytes are 0-255, special keys negative.
constexpr int KEY_NONE = -1;
constexpr int KEY_UP = -2;
constexpr int KEY_DOWN = -3;
constexpr int KEY_RIGHT = -4;
constexpr int KEY_LEFT = -5;
constexpr int KEY_HOME = -6;
constexpr int KEY_END = -7;
constexpr int KEY_INSERT = -8;
constexpr int KEY_DELETE = -9;
constexpr int KEY_PAGEUP = -10;
constexpr int KEY_PAGEDOWN = -11;
constexpr int KEY_ALT_RIGHT = -36;
constexpr int KEY_ALT_LEFT = -37;
constexpr int KEY_ALT_BACKSPACE = -44;
constexpr int KEY_ALT_D = -45;
constexpr int KEY_CTRL_RIGHT = -68;
constexpr int KEY_CTRL_LEFT = -69;
constexpr int KEY_CURSOR_REPORT = -256;
constexpr int ESC = 27;

struct UndoRecord {
  UndoRecord *next;
  int start;
  int length;
  unsigned char kind;
  // A deletion that emptied a text whose last byte was no '\n': the '\n'
  // put back into the empty text goes again when it is undone.
  unsigned char emptied_open_text;
  char text[];
};

struct EditorState {
  char *buf_start;
  char *buf_end;
  char *cursor;
  int buf_capacity;
  unsigned char option_bits;
  unsigned char readonly_bits;
  signed char editing;
  EditMode mode;
  int change_count;
  int counted_change_count;
  int file_count;
  int repeat_count;
  char *replace_start;
  int screen_rows, screen_cols;
  int size_query_failed;
  int cursor_row, cursor_col;
  int hscroll;
  int status_pending;
  int status_checksum;
  char *file_name, *alt_file_name;
  char *top_line;
  char *screen_image;
  int screen_image_size;
  int tabstop;
  int find_char;
  unsigned char find_cmd;
  unsigned char queue_state;
  unsigned char recording;
  int repeat_len;
  // The keys of a dot command being replayed, its next key and its end.
  int *replay_text, *replay_pos, *replay_end;
  int repeat_times;
  char *search_pattern;
  int auto_indent_col;
  int next_indent;
  unsigned char command_failed;
  char *undo_line_start;
  int last_hscroll;
  int total_lines;
  unsigned char cur_register;
  char *registers[REGISTER_COUNT];
  unsigned char register_kind[REGISTER_COUNT];
  // Lengths beside the contents, so that registers may hold NUL bytes.
  int register_len[REGISTER_COUNT];
  char *marks[MARK_COUNT];
  sigjmp_buf interrupt_context;
  struct termios saved_termios;
  int wanted_col;
  int keep_wanted_col;
  OptionList *startup_commands;
  unsigned char key_buffer[16];
  char status_text[200];
  int repeat_buf[128];
  char input_line[128];
  char line_image[MAX_SCREEN + 2 * MAX_TABSTOP];
  UndoRecord *undo_top;
  char *queue_start;
  int queue_len;
  char queue_buf[QUEUE_SIZE];
};

extern EditorState *ed;
// Counts register stores, so that an operator can tell whether it stored.
extern unsigned register_stores;
// The file operands and which one is edited; colon commands move the index.
extern char **file_operands;
extern int file_index;

// Navigation (buffer.cpp).
char *line_start_of(char *p);
char *line_end_of(char *p);
char *line_after(char *p);
char *line_before(char *p);
char *line_by_number(int n);
int lines_between(char *a, char *b);
// lines_between(buf_start, p), remembered while the text does not change.
int line_number_of(char *p);
// lines_between(buf_start, buf_end - 1), remembered the same way.
int text_line_count();
// lines_between(a, b), but counting stops once it passes most.
int lines_between_at_most(char *a, char *b, int most);
extern unsigned text_generation;
int next_display_col(unsigned char c, int col);
int column_of(char *p);
char *pos_at_column(char *p, int col);
int leading_blanks(char *p);
bool at_last_char(char *p);
void cursor_left();
void cursor_right();
void cursor_line_start();
void cursor_line_end();
void cursor_next_line();
void cursor_previous_line();
void skip_blanks();
void first_non_blank();
// Where find_text looks: the values are the ones its callers have always
// passed (the sign is the direction, an even value keeps to p's line).
enum SearchRange : int {
  SEARCH_BACK_LINE = -2,
  SEARCH_BACK_TEXT = -1,
  SEARCH_FORWARD_LINE = 2,
  SEARCH_FORWARD_TEXT = 3,
};
char *find_text(char *p, const char *pattern, SearchRange dir_range);
// The first match of pattern starting from p and before limit.
char *find_text_before(char *p, char *limit, const char *pattern);
char *matching_bracket(char *p, int c);
bool is_blank(int c);
bool is_word_byte(int c);
bool is_punctuation(int c);

// Editing primitives, registers, marks, files (buffer.cpp).
// Moves the text from p on by size bytes (filled with spaces) and returns
// how far a reallocation moved the whole text; p follows it.
ptrdiff_t make_room(char *&p, int size);
// False, with a message, when the text cannot grow by that many bytes.
bool text_can_grow(int64_t more);
// Deletes p to q inclusive (either order), recorded for undo as asked.
char *delete_span(char *p, char *q, int undo);
ptrdiff_t insert_string(char *p, const char *s, int length, int undo);
int undo_kind_for_insert(int undo);
int undo_kind_for_delete(int undo);
void free_register(int reg);
void store_register(char *p, char *q, int reg, int kind);
char *cut_or_copy(char *start, char *stop, int kind, bool remove, int undo);
char register_letter();
void register_report(const char *verb, const char *s, int length, int count);
void end_of_change();
int load_file(const char *name);
void make_name_current(const char *name);
void name_for_write(const char *name);
bool mark_in_text(char *m);
void save_line_undo();
void ensure_not_empty();
// True while the text is only the '\n' put back into an empty text.
bool text_has_no_lines();
// Called by undo as each record leaves the stack.
void note_undo_pop(const UndoRecord *popped);
// Takes out the placeholder of a Ctrl-V that an interrupt abandoned.
void discard_literal_placeholder();

// Undo (undo.cpp).
void undo_record_push(char *pos, int length, int kind);
void undo_queue_flush();
// Ends the queued run without ending the change its typing belongs to.
void undo_queue_split();
// Records the deletion of the n bytes from p as n deletions of one byte at
// p, the first in the given undo mode and the others chained to it.
void undo_push_byte_deletions(char *p, int n, int undo);
// With on, the next record of typed text is chained to the record below it,
// so that one u undoes a change command and the text typed after it.
void undo_chain_typing(bool on);
void undo_step();
void undo_free_all();

// Terminal and screen (screen.cpp).
void raw_mode_on();
void raw_mode_off();
int query_screen_size();
bool input_waiting(int hundredths);
void move_cursor(int row, int col);
void clear_last_line();
void create_screen_image();
void size_screen_for_file();
void take_late_cursor_report(int64_t key);
void refresh(bool full);
int cursor_display_col();
void settle_top_line();
void redraw(bool full);
void show_status_line();
void hit_return();
void indicate_error();
void status_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void status_message_standout(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *read_prompt_line(const char *prompt);
void install_file_signals();
// Acts on the signals the handlers recorded: a new window size, a suspend,
// an interrupt (which returns to the file's command loop).
void take_signals();
// Ctrl-C from now on is recorded for take_signals.
void install_interrupt_handler();
// True once Ctrl-C was pressed: long loops give up and leave it to
// take_signals.
bool interrupt_pending();
// Readable when a signal was recorded, so that a wait for a key ends.
int signal_wake_fd();
void drain_wake_pipe();
// Raw mode off and the alternate screen left; also the fatal-error hook.
void restore_terminal();
void out_text(const char *s);
void out_bytes(const char *s, int n);
void out_flush();

// Keys (keys.cpp).
int64_t next_key(int fd, int timeout_ms);
int read_key_blocking();
int get_key();
void push_back_key(int key);
void drop_replay();
bool is_erase_key(int key);

// Command mode (command.cpp, motion.cpp).
void edit_file(const char *name);
void do_command(int key);
int read_motion_range(char **start, char **stop, int op);
void scroll_screen(int n, int dir);
void start_insert();
void not_implemented(const char *text);
void run_search(bool reverse);
// Returns where its last step began.
char *word_motion(int key);
void paragraph_motion(int key);
bool find_char_motion(int key);
void write_whole_text_for_leave();

// Insert and replace mode (insert.cpp).
char *insert_key(char *p, int key, int undo);
// Indentation of that display width at p, made as autoindent makes it.
char *insert_indent(char *p, int width, int undo);
void insert_mode_key(int key);

// Colon commands and files (colon.cpp, files.cpp).
void run_colon(const char *text);
void run_command_lines(const char *text);
char *expand_name(const char *arg);
int write_text(const char *name, char *first, char *last);
int insert_file(const char *name, char *p, bool initial);
void print_features();
int count_lines(const char *p, int length);

// Counted repetition of the current command: max(repeat_count, 1).
inline int count_or_one() { return ed->repeat_count > 0 ? ed->repeat_count : 1; }

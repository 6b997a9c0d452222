// The terminal: raw mode, the size, the screen image and the refresh that
// sends only what changed, the status line, the bottom-line prompt and the
// signals that resize, suspend or interrupt.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "editor/editor.h"

static bool raw_active;
static int cursor_column(char *line);

void out_text(const char *s) { fputs(s, stdout); }
void out_bytes(const char *s, int n) { fwrite(s, 1, n, stdout); }
void out_flush() { fflush(stdout); }

void raw_mode_on() {
  // Already raw (a shell command run by a start-up command turns it back
  // on before the first file): the settings saved first are kept.
  if (raw_active) return;
  // What was written with the terminal cooked (a shell command's report,
  // the feature list) goes out with its newlines translated.
  out_flush();
  // Signal keys stay active; output newlines are sent as they are.
  terminal_set_raw(0, &ed->saved_termios, TERM_RAW_NO_CR_XON | TERM_RAW_NO_OUTPUT_CR);
  raw_active = true;
}

void raw_mode_off() {
  out_flush();
  if (raw_active) tcsetattr_stdin_now(&ed->saved_termios);
  raw_active = false;
}

int query_screen_size() {
  unsigned width, height;
  int result = terminal_size(0, &width, &height);
  ed->screen_rows = height > MAX_SCREEN ? MAX_SCREEN : height;
  ed->screen_cols = width > MAX_SCREEN ? MAX_SCREEN : width;
  return result;
}

bool input_waiting(int hundredths) {
  if (hundredths) out_flush();
  struct pollfd pfd = {0, POLLIN, 0};
  return poll(&pfd, 1, hundredths * 10) > 0;
}

void move_cursor(int row, int col) {
  if (row > ed->screen_rows - 1) row = ed->screen_rows - 1;
  if (row < 0) row = 0;
  if (col > ed->screen_cols - 1) col = ed->screen_cols - 1;
  if (col < 0) col = 0;
  printf("\x1b[%u;%uH", row + 1, col + 1);
}

void clear_last_line() {
  move_cursor(ed->screen_rows - 1, 0);
  out_text("\x1b[K");
}

void create_screen_image() {
  free(ed->screen_image);
  ed->screen_image_size = ed->screen_rows * ed->screen_cols + 8;
  ed->screen_image = static_cast<char *>(alloc_or_die(ed->screen_image_size));
  memset(ed->screen_image, ' ', ed->screen_image_size);
}

static void take_screen_size_from(int64_t report_key) {
  uint32_t report = static_cast<uint64_t>(report_key) >> 32;
  int col = report & 0xffff, row = (report >> 16) & 0x7fff;
  ed->screen_cols = col > MAX_SCREEN ? MAX_SCREEN : col;
  ed->screen_rows = row > MAX_SCREEN ? MAX_SCREEN : row;
}

// Where the driver knows no size (a serial console), the terminal itself is
// asked where the cursor lands when sent to the far corner.
void size_screen_for_file() {
  ed->screen_rows = 24;
  ed->screen_cols = 80;
  ed->size_query_failed = query_screen_size();
  if (ed->size_query_failed) {
    out_text("\x1b[999;999H\x1b[6n");
    out_flush();
    int64_t key;
    do key = next_key(0, 100);
    while (key == KEY_NONE && errno == EINTR);
    // A key typed before the terminal answered is the user's first command.
    if (static_cast<int>(key) == KEY_CURSOR_REPORT)
      take_screen_size_from(key);
    else if (key != KEY_NONE)
      push_back_key(static_cast<int>(key));
  }
  create_screen_image();
}

// A report that comes after the wait above (a slow link: a remote terminal,
// a loaded host) still gives the size; it is the terminal's answer, never a
// key the user typed.
void take_late_cursor_report(int64_t key) {
  if (!ed->size_query_failed || !ed->screen_image) return;
  take_screen_size_from(key);
  create_screen_image();
  redraw(true);
}

static char *advance_lines(char *p, int n) {
  for (; n > 0; --n) p = line_after(p);
  return p;
}

static char *back_lines(char *p, int n) {
  for (; n > 0 && p > ed->buf_start; --n) p = line_before(p);
  return p;
}

// top_line stays where its byte was when text before it comes or goes, so
// it may then lie inside a line (the top row showed the end of one) or past
// the end: it is taken back to the start of the line it lies in.
void settle_top_line() {
  char *p = ed->top_line;
  if (p >= ed->buf_end) p = ed->buf_end - 1;
  if (p < ed->buf_start) p = ed->buf_start;
  ed->top_line = line_start_of(p);
}

static void keep_cursor_line_shown() {
  settle_top_line();
  char *line = line_start_of(ed->cursor);
  int half = (ed->screen_rows - 1) / 2;
  if (line < ed->top_line) {
    int n = lines_between_at_most(line, ed->top_line, half);
    ed->top_line = line;
    if (n > half) ed->top_line = back_lines(line, half);
    return;
  }
  char *last_end = line_end_of(advance_lines(ed->top_line, ed->screen_rows - 2));
  if (line > last_end) {
    int n = lines_between_at_most(last_end, line, half);
    if (n <= half)
      ed->top_line = advance_lines(ed->top_line, n - 1);
    else
      ed->top_line = back_lines(line, half);
  }
}

int cursor_display_col() { return cursor_column(line_start_of(ed->cursor)); }

static int cursor_column(char *line) {
  int col = 0;
  for (char *q = line; q < ed->buf_end && *q != '\n'; ++q) {
    int next = next_display_col(*q, col);
    if (q == ed->cursor) {
      if (ed->mode != MODE_COMMAND && *q == '\t' && q > line) return col;
      return next - 1;
    }
    col = next;
  }
  return col;
}

// Lays out the line at p in line_image and returns where its visible part
// starts; *next receives the start of the following line. A long line is
// laid out only as far as the screen shows it.
static int lay_out_line(char *p, int *cells_out, char **next) {
  char *img = ed->line_image;
  int ts = ed->tabstop, limit = ts + ed->screen_cols;
  int cells = 0, scroll = ed->hscroll, col = 0;
  char *q = p;
  for (; q < ed->buf_end && *q != '\n' && cells < limit; ++q) {
    unsigned char c = *q;
    int next = next_display_col(c, col);
    if (c == '\t') {
      while (col < next) img[cells++] = ' ', ++col;
    } else if (c < 32 || c == 127) {
      img[cells++] = '^';
      img[cells++] = c == 127 ? '?' : c + 64;
      col = next;
    } else {
      img[cells++] = c >= 128 ? '.' : c;
      col = next;
    }
    while (scroll >= ts && cells >= ts) {
      memmove(img, img + ts, cells - ts);
      cells -= ts;
      scroll -= ts;
    }
  }
  *next = q >= ed->buf_end ? ed->buf_end : line_end_of(q) + 1;
  *cells_out = cells;
  return scroll < cells ? scroll : cells;
}

static void draw_row(int row, const char *visible, bool full) {
  int cols = ed->screen_cols;
  char *image = ed->screen_image + row * cols;
  int first = 0, last = cols - 1;
  if (!full) {
    while (first < cols && image[first] == visible[first]) ++first;
    if (first == cols) {
      if (ed->hscroll == ed->last_hscroll) return;
      first = 0;
    } else {
      while (last > first && image[last] == visible[last]) --last;
    }
  }
  memcpy(image + first, visible + first, last - first + 1);
  move_cursor(row, first);
  out_bytes(visible + first, last - first + 1);
}

void refresh(bool full) {
  if (!ed->screen_image) return;
  ensure_not_empty();
  if (ed->size_query_failed == 0) {
    int rows = ed->screen_rows, cols = ed->screen_cols;
    query_screen_size();
    if (rows != ed->screen_rows || cols != ed->screen_cols) {
      full = true;
      create_screen_image();
    }
  }
  keep_cursor_line_shown();
  char *line = line_start_of(ed->cursor);
  int row = 0;
  for (char *p = ed->top_line; p < line && row < ed->screen_rows - 1; ++row) {
    char *next = line_after(p);
    if (next == p) break;
    p = next;
  }
  int col = cursor_column(line);
  if (col < ed->hscroll) ed->hscroll = col;
  if (col >= ed->hscroll + ed->screen_cols) ed->hscroll = col - ed->screen_cols + 1;
  if (ed->cursor == line && *ed->cursor == '\t') ed->hscroll = 0;
  ed->cursor_col = col - ed->hscroll;
  ed->cursor_row = row;

  static char visible[MAX_SCREEN];
  char *p = ed->top_line;
  for (int j = 0; j < ed->screen_rows - 1; ++j) {
    memset(visible, ' ', ed->screen_cols);
    if (p >= ed->buf_end) {
      visible[0] = '~';
    } else {
      int cells;
      char *next;
      int from = lay_out_line(p, &cells, &next);
      int n = cells - from;
      if (n > ed->screen_cols) n = ed->screen_cols;
      memcpy(visible, ed->line_image + from, n);
      p = next;
    }
    draw_row(j, visible, full);
  }
  move_cursor(ed->cursor_row, ed->cursor_col);
  if (!ed->keep_wanted_col) ed->wanted_col = ed->hscroll + ed->cursor_col;
  ed->last_hscroll = ed->hscroll;
}

void redraw(bool full) {
  out_text("\x1b[H\x1b[J");
  if (ed->screen_image) memset(ed->screen_image, ' ', ed->screen_image_size);
  ed->status_checksum = 0;
  refresh(full);
  show_status_line();
}

static void build_edit_status() {
  int cur = line_number_of(ed->cursor);
  // Counted again whenever the text changed, not only when the change
  // count did: edits without an undo record change the lines too.
  ed->total_lines = text_line_count();
  // Typing at the very end of a text whose last line had no newline: the
  // line being typed after the newline just typed is one more line.
  if (cur > ed->total_lines) ed->total_lines = cur;
  ed->counted_change_count = ed->change_count;
  int percent;
  if (ed->total_lines <= 0) {
    ed->total_lines = 0;
    cur = 0;
    percent = 100;
  } else {
    percent = static_cast<int>(static_cast<int64_t>(cur) * 100 / ed->total_lines);
  }
  int room = ed->screen_cols < 199 ? ed->screen_cols : 199;
  snprintf(ed->status_text, room + 1, "%c %s%s%s %d/%d %d%%", "-IR-"[ed->mode & 3],
           ed -> file_name ? ed -> file_name : "No file", ed->readonly_bits ? " [Readonly]" : "",
           ed->change_count ? " [Modified]" : "", cur, ed->total_lines, percent);
}

// A byte of a file name or of typed text as the bottom line shows it: a
// control byte as '^' and a letter, so that it cannot act on the terminal
// (a line feed would scroll the rows the screen image records). Returns
// the cells it takes.
static int out_shown_byte(unsigned char c) {
  if (c < 32 || c == 127) {
    char shown[2] = {'^', static_cast<char>(c == 127 ? '?' : c + 64)};
    out_bytes(shown, 2);
    return 2;
  }
  out_bytes(reinterpret_cast<const char *>(&c), 1);
  return 1;
}

static int out_shown(const char *s) {
  int cells = 0;
  for (; *s; ++s) cells += out_shown_byte(static_cast<unsigned char>(*s));
  return cells;
}

// The status text as the terminal is to show it; only the standout codes
// of a standout message are sent as they are.
static void show_status_text(int pending) {
  const char *s = ed->status_text;
  size_t n = strlen(s);
  size_t lead = 0, tail = 0;
  if (pending == STATUS_STANDOUT && n >= 7) lead = 4, tail = 3;
  out_bytes(s, static_cast<int>(lead));
  int cells = 0;
  for (size_t i = lead; i < n - tail; ++i) {
    unsigned char c = s[i];
    bool control = c < 32 || c == 127;
    // The edit status stays within the bottom line.
    cells += control ? 2 : 1;
    if (!pending && cells > ed->screen_cols) break;
    out_shown_byte(c);
  }
  out_bytes(s + n - tail, static_cast<int>(tail));
}

// The edit status last shown. Its byte sum alone cannot tell whether the
// line changed (23/100 and 32/100 have the same sum), so the text itself is
// compared; a zero checksum still forces the line out.
static char shown_status[sizeof ed->status_text];

void show_status_line() {
  int pending = ed->status_pending;
  int sum = 0;
  if (!pending) {
    build_edit_status();
    for (const char *s = ed->status_text; *s; ++s) sum += static_cast<unsigned char>(*s);
    if (!ed->status_text[0] ||
        (sum == ed->status_checksum && strcmp(shown_status, ed->status_text) == 0)) {
      out_flush();
      return;
    }
    memcpy(shown_status, ed->status_text, sizeof shown_status);
  }
  ed->status_checksum = pending ? 0 : sum;
  clear_last_line();
  show_status_text(pending);
  if (pending) {
    // Cleared before waiting: the redraw after the wait shows the status
    // line again and must not find the same message still pending.
    ed->status_pending = 0;
    int visible = static_cast<int>(strlen(ed->status_text)) - pending + 1;
    if (visible >= ed->screen_cols) hit_return();
  }
  move_cursor(ed->cursor_row, ed->cursor_col);
  out_flush();
}

void hit_return() {
  out_text("\x1b[7m[Hit return to continue]\x1b[m");
  // The keys that dismiss the message are no part of a command being
  // recorded for the dot command.
  unsigned char recording = ed->recording;
  ed->recording = 0;
  // Any other key dismisses the message too and then runs as a command:
  // where every message is wider than the screen, waiting for Enter alone
  // would leave no key that does anything else.
  int key = get_key();
  ed->recording = recording;
  if (key != '\r' && key != '\n') push_back_key(key);
  redraw(true);
}

void indicate_error() {
  ed->command_failed = 1;
  if (!(ed->option_bits & OPT_FLASH)) {
    out_text("\x07");
    return;
  }
  out_text("\x1b[7m");
  redraw(true);
  input_waiting(10);
  out_text("\x1b[m");
  redraw(true);
}

void status_message(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(ed->status_text, sizeof ed->status_text, fmt, ap);
  va_end(ap);
  ed->status_pending = STATUS_PLAIN;
}

void status_message_standout(const char *fmt, ...) {
  strcpy(ed->status_text, "\x1b[7m");
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(ed->status_text + 4, 191, fmt, ap);
  va_end(ap);
  strcat(ed->status_text, "\x1b[m");
  ed->status_pending = STATUS_STANDOUT;
}

// The bottom line being typed, while it is typed: a redraw after a window
// change or a suspension shows it again, so that the keys that follow are
// echoed after it and not over the text.
static const char *prompt_line;

static void show_prompt_again() {
  if (!prompt_line) return;
  ed->status_checksum = 0;
  clear_last_line();
  out_shown(prompt_line);
}

char *read_prompt_line(const char *prompt) {
  char *line = ed->input_line;
  safe_copy(line, prompt, sizeof ed->input_line);
  ed->status_checksum = 0;
  clear_last_line();
  int cells = out_shown(line);
  // A line as wide as the screen wraps on the bottom row and scrolls the
  // text rows up; the screen image no longer tells what they show.
  bool wrapped = false;
  prompt_line = line;
  for (size_t len = strlen(line);;) {
    if (cells >= ed->screen_cols) wrapped = true;
    int key = get_key();
    if (key == '\n' || key == '\r' || key == ESC) break;
    if (is_erase_key(key)) {
      if (len > 0) line[--len] = '\0';
      clear_last_line();
      cells = out_shown(line);
      if (len == 0) break;
    } else if (key >= 1 && key <= 255 && len >= 127) {
      // A full line waits for its Enter: the line is not run cut short, and
      // the keys typed past its end do not run as commands.
      indicate_error();
    } else if (key >= 1 && key <= 255) {
      line[len++] = key;
      line[len] = '\0';
      cells += out_shown_byte(key);
    }
  }
  prompt_line = nullptr;
  if (cells >= ed->screen_cols) wrapped = true;
  if (wrapped)
    redraw(true);
  else
    refresh(false);
  return line;
}

// The handlers only record a signal and wake the key reader; take_signals
// acts on it where nothing is half done: the buffer may be in the middle of
// a reallocation, the output buffer in the middle of a write.
namespace {

volatile sig_atomic_t window_changed, suspend_asked, interrupt_asked;
int wake_pipe[2] = {-1, -1};

void note_signal(int signo) {
  int saved = errno;
  if (signo == SIGWINCH)
    window_changed = 1;
  else if (signo == SIGTSTP)
    suspend_asked = 1;
  else
    interrupt_asked = 1;
  if (wake_pipe[1] >= 0) (void)!write(wake_pipe[1], "", 1);
  errno = saved;
}

void adapt_to_window() {
  int rows = ed->screen_rows, cols = ed->screen_cols;
  // Where the driver knows no size, the size the terminal reported stays.
  if (query_screen_size() != 0 && ed->size_query_failed) {
    ed->screen_rows = rows;
    ed->screen_cols = cols;
  }
  create_screen_image();
  redraw(true);
}

void suspend() {
  // Restoring the terminal from the background would stop the process early.
  signal(SIGTTOU, SIG_IGN);
  clear_last_line();
  out_text("\x1b[?1049l");
  raw_mode_off();
  kill(getpid(), SIGSTOP);
  raw_mode_on();
  out_text("\x1b[?1049h");
  ed->status_checksum = 0;
  redraw(true);
}

}  // namespace

int signal_wake_fd() { return wake_pipe[0]; }

bool interrupt_pending() { return interrupt_asked; }

void drain_wake_pipe() {
  char drain[64];
  if (wake_pipe[0] >= 0)
    while (read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
}

void take_signals() {
  // Called before every key read: the pipe holds nothing unless a flag is set.
  if (!window_changed && !suspend_asked && !interrupt_asked) return;
  drain_wake_pipe();
  if (window_changed) {
    window_changed = 0;
    adapt_to_window();
    show_prompt_again();
  }
  if (suspend_asked) {
    suspend_asked = 0;
    suspend();
    show_prompt_again();
  }
  if (interrupt_asked) {
    interrupt_asked = 0;
    prompt_line = nullptr;
    siglongjmp(ed->interrupt_context, 1);
  }
}

void install_interrupt_handler() {
  interrupt_asked = 0;
  signal(SIGINT, note_signal);
}

// A terminating signal leaves the terminal as it was found, then ends the
// process the way that signal does.
static void on_terminate(int signo) {
  restore_terminal();
  signal(signo, SIG_DFL);
  raise(signo);
}

void install_file_signals() {
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = -1;
  sa.sa_handler = note_signal;
  sigaction_set(SIGWINCH, &sa);
  sigaction_set(SIGTSTP, &sa);
  sa.sa_handler = on_terminate;
  sigaction_set(SIGTERM, &sa);
  sigaction_set(SIGHUP, &sa);
  // Ctrl-\ still sends it in raw mode; dying with the terminal raw would
  // leave a console that neither echoes nor ends a line on Enter. An editor
  // started with it ignored keeps it ignored.
  struct sigaction quit;
  if (sigaction(SIGQUIT, nullptr, &quit) == 0 && quit.sa_handler != SIG_IGN)
    sigaction_set(SIGQUIT, &sa);
}

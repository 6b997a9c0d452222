// The key reader: escape sequences become key codes through one table,
// cursor position reports are parsed, and the dot command's keys are
// recorded and replayed here.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "editor/editor.h"

namespace {

struct EscapeEntry {
  const char *sequence;
  int code;
};

// In the order they are tried.
constexpr EscapeEntry escape_entries[] = {
    {"\x7f", KEY_ALT_BACKSPACE},
    {"\b", KEY_ALT_BACKSPACE},
    {"d", KEY_ALT_D},
    {"f", KEY_ALT_RIGHT},
    {"b", KEY_ALT_LEFT},
    {"OA", KEY_UP},
    {"OB", KEY_DOWN},
    {"OC", KEY_RIGHT},
    {"OD", KEY_LEFT},
    {"OH", KEY_HOME},
    {"OF", KEY_END},
    {"[A", KEY_UP},
    {"[B", KEY_DOWN},
    {"[C", KEY_RIGHT},
    {"[D", KEY_LEFT},
    {"[H", KEY_HOME},
    {"[F", KEY_END},
    {"[1~", KEY_HOME},
    {"[2~", KEY_INSERT},
    {"[3~", KEY_DELETE},
    {"[4~", KEY_END},
    {"[5~", KEY_PAGEUP},
    {"[6~", KEY_PAGEDOWN},
    {"[7~", KEY_HOME},
    {"[8~", KEY_END},
    {"[1;5C", KEY_CTRL_RIGHT},
    {"[1;5D", KEY_CTRL_LEFT},
    {"[1;3C", KEY_ALT_RIGHT},
    {"[1;3D", KEY_ALT_LEFT},
};

constexpr int length_of(const char *s) {
  int n = 0;
  while (s[n]) ++n;
  return n;
}

constexpr int table_size() {
  int n = 1;
  for (const EscapeEntry &e : escape_entries) n += length_of(e.sequence) + 1;
  return n;
}

struct EscapeTable {
  unsigned char bytes[table_size()];
};

// One byte string: each sequence with bit 7 set on its last byte, then the
// key code as a signed byte; a 0 byte ends the table.
constexpr EscapeTable build_escape_table() {
  EscapeTable t{};
  int at = 0;
  for (const EscapeEntry &e : escape_entries) {
    int n = length_of(e.sequence);
    for (int i = 0; i < n; ++i)
      t.bytes[at++] = static_cast<unsigned char>(e.sequence[i]) | (i == n - 1 ? 0x80 : 0);
    t.bytes[at++] = static_cast<unsigned char>(static_cast<signed char>(e.code));
  }
  t.bytes[at] = 0;
  return t;
}

constexpr EscapeTable escape_table = build_escape_table();
static_assert(escape_table.bytes[0] == 0xff &&
              static_cast<signed char>(escape_table.bytes[1]) == -44);
static_assert(escape_table.bytes[table_size() - 1] == 0);

constexpr int WAIT_MS = 50;
constexpr int BUFFERED_MAX = 15;

unsigned char &count() { return ed->key_buffer[0]; }
unsigned char *bytes() { return ed->key_buffer + 1; }

// 1 when one more byte arrived, 0 on a time-out, -1 on a failed read.
int read_one_more(int fd) {
  struct pollfd pfd = {fd, POLLIN, 0};
  if (poll(&pfd, 1, WAIT_MS) <= 0) return 0;
  ssize_t n = read(fd, bytes() + count(), 1);
  if (n == 1) {
    ++count();
    return 1;
  }
  if (n < 0 && errno == EAGAIN) return 0;
  count() = 0;
  return -1;
}

// The ESC itself has been taken; the bytes after it are in the buffer.
bool parse_cursor_report(int *row, int *col) {
  int n = count();
  const unsigned char *b = bytes();
  int i = 1, r = 0, c = 0;
  for (; i < n && b[i] >= '0' && b[i] <= '9'; ++i)
    if ((r = r * 10 + b[i] - '0') > 32767) return false;
  if (i >= n || b[i++] != ';') return false;
  int digits = i;
  for (; i < n && b[i] >= '0' && b[i] <= '9'; ++i)
    if ((c = c * 10 + b[i] - '0') > 32767) return false;
  if (i == digits || i != n - 1 || b[i] != 'R' || r == 0 || c == 0) return false;
  *row = r;
  *col = c;
  return true;
}

}  // namespace

int64_t next_key(int fd, int timeout_ms) {
  for (;;) {
    errno = 0;
    if (count() == 0) {
      if (timeout_ms >= -1) {
        // A recorded signal ends the wait as an interrupted poll would.
        struct pollfd pfd[2] = {{fd, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
        int r = poll(pfd, pfd[1].fd >= 0 ? 2 : 1, timeout_ms);
        if (r > 0 && (pfd[1].revents & POLLIN) && !(pfd[0].revents & POLLIN)) {
          drain_wake_pipe();
          errno = EINTR;
          return KEY_NONE;
        }
        if (r < 0 && errno == EINTR) return KEY_NONE;
        if (r == 0) {
          errno = EAGAIN;
          return KEY_NONE;
        }
      }
      if (read(fd, bytes(), 1) != 1) return KEY_NONE;
      count() = 1;
    }
    unsigned char c = bytes()[0];
    memmove(bytes(), bytes() + 1, --count());
    if (c != ESC) return c;

    // Match the following bytes against the table, reading them as needed.
    const unsigned char *t = escape_table.bytes;
    bool timed_out = false;
    while (*t && !timed_out) {
      int i = 0;
      bool matched = false;
      for (;; ++i) {
        unsigned char want = t[i] & 0x7f;
        if (i >= count()) {
          int got = read_one_more(fd);
          if (got < 0) return KEY_NONE;
          if (got == 0) {
            timed_out = true;
            break;
          }
        }
        if (bytes()[i] != want) break;
        if (t[i] & 0x80) {
          matched = true;
          break;
        }
      }
      if (matched) {
        count() = 0;
        return static_cast<signed char>(t[i + 1]);
      }
      while (!(*t & 0x80)) ++t;
      t += 2;
    }
    // Terminals start their sequences with '[' or 'O'. Anything else after
    // an ESC is typed-ahead text (ESC then o, or a pasted line) and is kept,
    // not swallowed as an unknown sequence.
    if (count() > 0 && bytes()[0] != '[' && bytes()[0] != 'O') return ESC;
    // Unknown so far: collect a few more bytes, looking for a cursor report.
    while (!timed_out && count() < BUFFERED_MAX) {
      int got = read_one_more(fd);
      if (got < 0) return KEY_NONE;
      if (got == 0) {
        timed_out = true;
        break;
      }
      const unsigned char *b = bytes();
      int row, col;
      if (count() > 4 && b[0] == '[' && b[count() - 1] == 'R' && b[1] >= '0' && b[1] <= '9' &&
          parse_cursor_report(&row, &col)) {
        count() = 0;
        uint64_t report =
            0x80000000u | static_cast<uint32_t>(row) << 16 | static_cast<uint32_t>(col);
        return static_cast<int64_t>(report << 32 | static_cast<uint32_t>(KEY_CURSOR_REPORT));
      }
    }
    if (timed_out && count() <= 1) return ESC;
    count() = 0;
  }
}

bool is_erase_key(int key) {
  return key == 8 || key == 127 || (key > 0 && key == ed->saved_termios.c_cc[VERASE]);
}

int read_key_blocking() {
  int64_t key;
  do {
    take_signals();
    out_flush();
    key = next_key(0, -1);
    if (static_cast<int>(key) == KEY_CURSOR_REPORT) {
      take_late_cursor_report(key);
      key = KEY_NONE;
      errno = EAGAIN;
    }
  } while (key == KEY_NONE && (errno == EAGAIN || errno == EINTR));
  if (key == KEY_NONE) {
    clear_last_line();
    // The normal screen comes back first, so that the message stays in view.
    restore_terminal();
    msg_error_text_die("can't read user input");
  }
  return static_cast<int>(key);
}

// A key read by a prompt that did not use it, returned again by get_key.
static int pushed_key = KEY_NONE;

void push_back_key(int key) { pushed_key = key; }

void drop_replay() {
  free(ed->replay_text);
  ed->replay_text = ed->replay_pos = ed->replay_end = nullptr;
}

int get_key() {
  if (pushed_key != KEY_NONE) {
    int key = pushed_key;
    pushed_key = KEY_NONE;
    if (ed->recording && ed->repeat_len < 126) ed->repeat_buf[ed->repeat_len++] = key;
    return key;
  }
  if (ed->recording) {
    int key = read_key_blocking();
    if (ed->repeat_len < 126) {
      ed->repeat_buf[ed->repeat_len++] = key;
    } else {
      ed->recording = 0;
      ed->repeat_len = 0;
    }
    return key;
  }
  if (ed->replay_text) {
    if (ed->replay_pos < ed->replay_end) return *ed->replay_pos++;
    drop_replay();
    // A change recorded without its ESC (it failed where it was typed, or
    // was interrupted) may succeed where it is repeated: the repeat ends
    // it as ESC would, so that the keys typed next are commands again.
    if (ed->mode != MODE_COMMAND) return ESC;
  }
  return read_key_blocking();
}

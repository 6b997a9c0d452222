// The flat text buffer: line and column navigation, the two primitives that
// make room in the text and delete a span of it, registers, marks, file
// names and loading a file.
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "editor/editor.h"

EditorState *ed;
unsigned register_stores;
unsigned text_generation;

// Line numbers of two positions, valid while the text is unchanged: the
// last one asked for and the last line. The status line asks for the
// cursor's line and the line count after every key; counting from the
// nearest known line keeps G, gg and small moves in a large file from
// walking the whole text each time.
static struct {
  unsigned generation;
  char *start;
  char *line;
  int number;
  char *last_line;  // null until counted for this text
  int last_number;
} line_cache;

static void refresh_line_cache() {
  if (line_cache.generation == text_generation && line_cache.start == ed->buf_start &&
      line_cache.line)
    return;
  line_cache = {text_generation, ed->buf_start, ed->buf_start, 1, nullptr, 0};
}

static ptrdiff_t distance_between(char *a, char *b) { return a < b ? b - a : a - b; }

// The number of the line starting at line, counted from a line start whose
// number is known.
static int count_from(char *from, int n, char *line) {
  if (line >= from) {
    for (char *q = from; q < line && (q = static_cast<char *>(memchr(q, '\n', line - q))); ++q) ++n;
  } else {
    for (char *q = line; q < from && (q = static_cast<char *>(memchr(q, '\n', from - q))); ++q) --n;
  }
  return n;
}

static int number_of_line(char *line) {
  char *from = ed->buf_start;
  int n = 1;
  if (distance_between(line_cache.line, line) < line - from) {
    from = line_cache.line;
    n = line_cache.number;
  }
  if (line_cache.last_line &&
      distance_between(line_cache.last_line, line) < distance_between(from, line)) {
    from = line_cache.last_line;
    n = line_cache.last_number;
  }
  return count_from(from, n, line);
}

int line_number_of(char *p) {
  refresh_line_cache();
  char *line = line_start_of(p);
  int n = number_of_line(line);
  line_cache.line = line;
  line_cache.number = n;
  return n;
}

int text_line_count() {
  refresh_line_cache();
  if (!line_cache.last_line) {
    char *last = line_start_of(ed->buf_end - 1);
    line_cache.last_number = number_of_line(last);
    line_cache.last_line = last;
  }
  return line_cache.last_number;
}

int lines_between_at_most(char *a, char *b, int most) {
  if (a > b) {
    char *t = a;
    a = b;
    b = t;
  }
  int n = 1;
  char *e = line_end_of(b);
  while (a < e && n <= most) {
    char *nl = static_cast<char *>(memchr(a, '\n', e - a));
    if (!nl) break;
    ++n;
    a = nl + 1;
  }
  return n;
}

constexpr int BUFFER_SLACK = 10240;

char *line_start_of(char *p) {
  if (p <= ed->buf_start) return ed->buf_start;
  void *nl = memrchr(ed->buf_start, '\n', p - ed->buf_start);
  return nl ? static_cast<char *>(nl) + 1 : ed->buf_start;
}

char *line_end_of(char *p) {
  char *last = ed->buf_end - 1;
  if (p >= last) return p;
  void *nl = memchr(p, '\n', last - p);
  return nl ? static_cast<char *>(nl) : last;
}

char *line_after(char *p) {
  char *e = line_end_of(p);
  if (e < ed->buf_end - 1 && *e == '\n') ++e;
  return e;
}

char *line_before(char *p) {
  char *s = line_start_of(p);
  return s > ed->buf_start ? line_start_of(s - 1) : ed->buf_start;
}

char *line_by_number(int n) {
  char *p = ed->buf_start;
  char *last = ed->buf_end - 1;
  for (; n > 1 && p < last; --n) p = line_after(p);
  return p;
}

// Counts line ends: a final line without '\n' still ends at the last byte.
int lines_between(char *a, char *b) {
  if (a > b) {
    char *t = a;
    a = b;
    b = t;
  }
  if (a < ed->buf_start) a = ed->buf_start;
  if (ed->buf_end <= ed->buf_start) return 0;
  return lines_between_at_most(a, b, INT_MAX);
}

int next_display_col(unsigned char c, int col) {
  if (c == '\t') return col + ed->tabstop - col % ed->tabstop;
  if (c < 32 || c == 127) return col + 2;
  return col + 1;
}

int column_of(char *p) {
  int col = 0;
  for (char *q = line_start_of(p); q < p; ++q) col = next_display_col(*q, col);
  return col;
}

char *pos_at_column(char *p, int col) {
  char *q = line_start_of(p);
  int c = 0;
  while (q < ed->buf_end - 1 && *q != '\n') {
    int next = next_display_col(*q, c);
    if (next > col) break;
    c = next;
    ++q;
  }
  return q;
}

int leading_blanks(char *p) {
  int n = 0;
  while (p < ed->buf_end - 1 && (*p == ' ' || *p == '\t')) ++p, ++n;
  return n;
}

bool at_last_char(char *p) {
  return p == ed->buf_end - 1 || (p == ed->buf_end - 2 && ed->buf_end[-1] == '\n');
}

void cursor_left() {
  undo_queue_flush();
  if (ed->cursor > ed->buf_start && ed->cursor[-1] != '\n') --ed->cursor;
}

void cursor_right() {
  undo_queue_flush();
  if (*ed->cursor != '\n' && ed->cursor < ed->buf_end - 1) ++ed->cursor;
}

void cursor_line_start() {
  undo_queue_flush();
  ed->cursor = line_start_of(ed->cursor);
}

void cursor_line_end() {
  undo_queue_flush();
  ed->cursor = line_end_of(ed->cursor);
}

void cursor_next_line() {
  undo_queue_flush();
  ed->cursor = line_after(ed->cursor);
}

void cursor_previous_line() {
  undo_queue_flush();
  ed->cursor = line_before(ed->cursor);
}

void skip_blanks() {
  char *p = ed->cursor;
  while (p < ed->buf_end - 1 && (*p == ' ' || (*p >= 9 && *p <= 13 && *p != '\n'))) ++p;
  ed->cursor = p;
}

void first_non_blank() {
  cursor_line_start();
  skip_blanks();
}

bool is_blank(int c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_word_byte(int c) { return c < 128 && (isalnum(c) || c == '_'); }
bool is_punctuation(int c) { return c && strchr("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", c); }

static bool matches_at(const char *q, const char *pattern, size_t n) {
  if (!(ed->option_bits & OPT_IGNORECASE)) return memcmp(q, pattern, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(q[i])) !=
        tolower(static_cast<unsigned char>(pattern[i])))
      return false;
  return true;
}

// Interrupts are looked at once per this many candidates of a slow search.
constexpr ptrdiff_t INTERRUPT_STRIDE = 1 << 16;

char *find_text_before(char *p, char *limit, const char *pattern) {
  size_t n = strlen(pattern);
  if (n == 0 || p < ed->buf_start || p >= limit) return nullptr;
  // A match starts before limit and may end up to the text's end.
  char *end = limit - 1 + n < ed->buf_end ? limit - 1 + n : ed->buf_end;
  if (end - p < static_cast<ptrdiff_t>(n)) return nullptr;
  if (!(ed->option_bits & OPT_IGNORECASE))
    return static_cast<char *>(memmem(p, end - p, pattern, n));
  for (char *q = p; q + n <= end; ++q) {
    if ((q - p) % INTERRUPT_STRIDE == 0 && interrupt_pending()) return nullptr;
    if (matches_at(q, pattern, n)) return q;
  }
  return nullptr;
}

// A plain substring search. Backward candidates start at p itself, so that
// a match just left of the cursor is found (p is one before the cursor).
char *find_text(char *p, const char *pattern, SearchRange dir_range) {
  size_t n = strlen(pattern);
  if (n == 0 || p < ed->buf_start || p >= ed->buf_end) return nullptr;
  if (dir_range > 0) {
    // The text's final byte is a candidate too: a text without a final '\n'
    // ends in one of its own (a '\n' there never starts a match).
    char *limit = dir_range == SEARCH_FORWARD_LINE ? line_after(p) : ed->buf_end;
    if (limit == ed->buf_end - 1) limit = ed->buf_end;
    return find_text_before(p, limit, pattern);
  }
  char *limit = dir_range == SEARCH_BACK_LINE ? line_before(p) : ed->buf_start;
  for (char *q = p; q >= limit; --q) {
    if ((p - q) % INTERRUPT_STRIDE == 0 && interrupt_pending()) return nullptr;
    if (q + n <= ed->buf_end && matches_at(q, pattern, n)) return q;
  }
  return nullptr;
}

char *matching_bracket(char *p, int c) {
  static const char pairs[] = "()[]{}";
  const char *at = strchr(pairs, c);
  if (!c || !at) return nullptr;
  int index = at - pairs;
  int dir = index % 2 == 0 ? 1 : -1;
  char partner = pairs[index + dir];
  int level = 1;
  for (char *q = p + dir; q >= ed->buf_start && q < ed->buf_end; q += dir) {
    if (*q == c)
      ++level;
    else if (*q == partner && --level == 0)
      return q;
  }
  return nullptr;
}

static void move_position(char *&p, uintptr_t old_base, char *new_base) {
  if (p) p = new_base + (reinterpret_cast<uintptr_t>(p) - old_base);
}

// The size and the capacity of the text are ints; growth stops well short
// of what they can hold.
constexpr int64_t TEXT_MAX = INT_MAX - 4 * BUFFER_SLACK;

bool text_can_grow(int64_t more) {
  if (more <= TEXT_MAX - (ed->buf_end - ed->buf_start)) return true;
  status_message_standout("Result too large");
  return false;
}

ptrdiff_t make_room(char *&p, int size) {
  if (size <= 0) return 0;
  // Every caller that can grow the text by much asks text_can_grow first;
  // this only keeps the sizes from overflowing if one did not.
  if (size > TEXT_MAX - (ed->buf_end - ed->buf_start)) msg_error_text_die("text too large");
  ++text_generation;
  ptrdiff_t distance = 0;
  ptrdiff_t used = ed->buf_end - ed->buf_start;
  if (used + size >= ed->buf_capacity) {
    int overflow = static_cast<int>(used + size - ed->buf_capacity);
    int capacity = ed->buf_capacity + overflow + BUFFER_SLACK;
    uintptr_t old = reinterpret_cast<uintptr_t>(ed->buf_start);
    char *fresh = static_cast<char *>(realloc_or_die(ed->buf_start, capacity));
    distance = static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(fresh) - old);
    ed->buf_capacity = capacity;
    ed->buf_start = fresh;
    char **moved[] = {
        &ed->buf_end,         &ed->cursor, &ed->top_line, &ed->replace_start, &ed->queue_start,
        &ed->undo_line_start, &p};
    for (char **q : moved) move_position(*q, old, fresh);
    for (char *&m : ed->marks) move_position(m, old, fresh);
  }
  memmove(p + size, p, ed->buf_end - p);
  memset(p, ' ', size);
  ed->buf_end += size;
  return distance;
}

int undo_kind_for_insert(int undo) {
  static constexpr unsigned char kinds[] = {UK_NOTHING, UK_INSERT, UK_INSERT_CHAIN,
                                            UK_INSERT_QUEUED};
  return kinds[undo];
}

int undo_kind_for_delete(int undo) {
  static constexpr unsigned char kinds[] = {UK_NOTHING, UK_DELETE, UK_DELETE_CHAIN,
                                            UK_DELETE_QUEUED};
  return kinds[undo];
}

char *delete_span(char *p, char *q, int undo) {
  if (p > q) {
    char *t = p;
    p = q;
    q = t;
  }
  if (p < ed->buf_start || q >= ed->buf_end) return p;
  int length = q - p + 1;
  ++text_generation;
  undo_record_push(p, length, undo_kind_for_delete(undo));
  memmove(p, q + 1, ed->buf_end - (q + 1));
  ed->buf_end -= length;
  if (ed->buf_end == ed->buf_start) return ed->buf_start;
  if (ed->buf_end <= p) return ed->buf_end - 1;
  return p;
}

ptrdiff_t insert_string(char *p, const char *s, int length, int undo) {
  undo_record_push(p, length, undo_kind_for_insert(undo));
  ptrdiff_t distance = make_room(p, length);
  if (length > 0) memcpy(p, s, length);
  return distance;
}

void free_register(int reg) {
  free(ed->registers[reg]);
  ed->registers[reg] = nullptr;
  ed->register_len[reg] = 0;
}

void store_register(char *p, char *q, int reg, int kind) {
  if (p > q) {
    char *t = p;
    p = q;
    q = t;
  }
  int length = q - p + 1;
  char *copy = static_cast<char *>(alloc_or_die(length + 1));
  memcpy(copy, p, length);
  copy[length] = '\0';
  free(ed->registers[reg]);
  ++register_stores;
  ed->registers[reg] = copy;
  ed->register_len[reg] = length;
  ed->register_kind[reg] = kind;
}

char *cut_or_copy(char *start, char *stop, int kind, bool remove, int undo) {
  if (start > stop) {
    char *t = start;
    start = stop;
    stop = t;
  }
  if (kind == RANGE_CHARS && *start == '\n') return start;
  store_register(start, stop, ed->cur_register, kind);
  if (remove) return delete_span(start, stop, undo);
  return start;
}

char register_letter() {
  int r = ed->cur_register;
  return r < 26 ? 'a' + r : r == REG_DEFAULT ? 'D' : 'U';
}

void register_report(const char *verb, const char *s, int length, int count) {
  int lines = 0;
  for (int i = 0; i < length; ++i) lines += s[i] == '\n';
  status_message("%s %d lines (%d chars) from [%c]", verb, count * lines, count * length,
                 register_letter());
}

void end_of_change() {
  ed->cur_register = REG_DEFAULT;
  ed->recording = 0;
}

void make_name_current(const char *name) {
  if (!name || (ed->file_name && strcmp(name, ed->file_name) == 0)) return;
  free(ed->alt_file_name);
  ed->alt_file_name = ed->file_name;
  ed->file_name = strdup_or_die(name);
}

void name_for_write(const char *name) {
  if (!ed->file_name) {
    ed->file_name = strdup_or_die(name);
  } else if (strcmp(name, ed->file_name) != 0) {
    free(ed->alt_file_name);
    ed->alt_file_name = strdup_or_die(name);
  }
}

bool mark_in_text(char *m) { return m && m >= ed->buf_start && m < ed->buf_end; }

// The number of lines when the line-undo register was filled. Lines that
// came or went since (dd, J, O, a put of lines) leave another line where
// the saved one began: U would put the saved line over it and lose it.
static int line_undo_line_count;

void save_line_undo() {
  char *start = line_start_of(ed->cursor);
  // Counted in command mode only: typing keeps to the line it began on.
  if (start == ed->undo_line_start &&
      (ed->mode != MODE_COMMAND || text_line_count() == line_undo_line_count))
    return;
  ed->undo_line_start = start;
  line_undo_line_count = text_line_count();
  char *end = line_end_of(start);
  if (end >= ed->buf_end) end = ed->buf_end - 1;
  if (start <= end) store_register(start, end, REG_LINE_UNDO, RANGE_CHARS);
}

// The text generation at which the lone '\n' of an emptied text was put
// back: until the text changes again, the text holds no lines at all.
static unsigned placeholder_generation = ~0u;
// The undo records that were newest each time it was put back, oldest
// first: undoing the changes made since one of them brings back the text
// with no lines, not a text of one empty line.
static const UndoRecord *placeholder_tops[64];
static int placeholder_count;

void note_undo_pop(const UndoRecord *popped) {
  while (placeholder_count > 0 && placeholder_tops[placeholder_count - 1] == popped)
    --placeholder_count;
  if (placeholder_count > 0 && placeholder_tops[placeholder_count - 1] == ed->undo_top &&
      ed->buf_end - ed->buf_start == 1 && *ed->buf_start == '\n')
    placeholder_generation = text_generation;
}

void ensure_not_empty() {
  if (ed->buf_end != ed->buf_start) return;
  char *p = ed->buf_start;
  make_room(p, 1);
  *p = '\n';
  ed->cursor = p;
  placeholder_generation = text_generation;
  if (placeholder_count == 64) {
    memmove(placeholder_tops, placeholder_tops + 1,
            sizeof placeholder_tops - sizeof *placeholder_tops);
    --placeholder_count;
  }
  placeholder_tops[placeholder_count++] = ed->undo_top;
}

bool text_has_no_lines() {
  return ed->buf_end - ed->buf_start == 1 && *ed->buf_start == '\n' &&
         text_generation == placeholder_generation;
}

int load_file(const char *name) {
  free(ed->buf_start);
  ed->buf_start = static_cast<char *>(alloc_or_die(BUFFER_SLACK));
  ed->buf_capacity = BUFFER_SLACK;
  ed->buf_end = ed->cursor = ed->top_line = ed->buf_start;
  ed->replace_start = ed->queue_start = ed->undo_line_start = nullptr;
  ed->queue_len = 0;
  ed->queue_state = QUEUE_IDLE;
  memset(ed->marks, 0, sizeof ed->marks);
  make_name_current(name);
  int result = name ? insert_file(name, ed->buf_start, true) : -1;
  ensure_not_empty();
  ed->cursor = ed->top_line = ed->buf_start;
  undo_free_all();
  placeholder_count = 0;
  if (text_has_no_lines()) placeholder_tops[placeholder_count++] = nullptr;
  ed->change_count = 0;
  ed->counted_change_count = -1;
  return result;
}

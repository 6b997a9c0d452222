// The shell's floor: the state record, interrupt holding, exceptions, the
// message prefixes, output helpers, quoting and the command arena.
#include "shell/shell.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Holds the process-wide shell state and the services built on it: error reporting that ends in a
// longjmp, buffered output, text quoting and number tests, and a block arena. An error sets the
// exit status, prints through report_v, then jumps to the handler in shell->exception_handler, so
// one must be installed before anything raises. Memory from the arena is given back in bulk by
// popping a mark, not piece by piece. shell_state_init and arena_init set the starting values that
// the rest relies on.
constinit ShellState shell_state{};

// The state is all zeros in the program file, so that it takes no room
// there; the few fields that start otherwise are set here, first thing.
void shell_state_init() {
  shell->saved_status = -1;
  shell->lexer.syntax_top = -1;
  // Zero is a valid descriptor, so the zeroed state would name standard input here; -1 stands for
  // none.
  shell->jobs.terminal_fd = -1;
  // Tracing starts on standard error. save_descriptor and pop_redirection_frame move this number
  // along when that descriptor is redirected and restored.
  shell->redir.trace_fd = 2;
  shell->getopts.stored_index = -1;
  shell->exec.builtin_position = -1;
}
// While a string is being built it lies unclaimed at next_free, and string_end equals next_free +
// bytes_left. A stack_alloc made before stack_str_finish would hand out the same bytes.
Arena arena;

[[noreturn]] void raise_exception(int kind) {
  // Interrupts stay held across the jump, so a second one cannot start another longjmp on the way.
  // Nothing here lowers the count again; that falls to the code that catches.
  shell->int_suppress = shell->int_suppress + 1;
  shell->exception_kind = static_cast<unsigned char>(kind);
  longjmp(shell->exception_handler->buf, 1);
}

void raise_interrupt() {
  shell->int_pending = 0;
  // A signal handler runs with its own signal blocked, and longjmp need not restore the mask.
  // Without this, leaving a handler by raise_exception could keep the signal blocked for good.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int sig = shell->fatal_signal ? shell->fatal_signal : SIGINT;
  // Taken here, the signal is spent: left recorded, it would fire a trap
  // set for it any time later.
  shell->got_signal[sig] = 0;
  // Only SIGINT in the top-level interactive shell is survivable and reaches the EXC_INTERRUPT
  // jump below. Otherwise the shell ends, through the EXIT trap if one is set.
  if (sig != SIGINT || !(shell->shell_level == 0 && is_interactive())) {
    if (shell->trap[TRAP_EXIT]) {
      // The EXIT trap runs on this way out too: the exit path dies by the
      // signal once the trap is done.
      shell->fatal_signal = sig;
      // For SIGTERM, 15, this gives 143.
      shell->exit_status = static_cast<unsigned char>(128 + sig);
      raise_exception(EXC_END);
    }
    // The default action has to be back in place before raise, so that the parent sees a death by
    // signal and not an ordinary exit.
    signal(sig, SIG_DFL);
    raise(sig);
  }
  shell->exit_status = 130;
  raise_exception(EXC_INTERRUPT);
}

// ---- messages --------------------------------------------------------------

// Every shell message is written here: the prefix the form asks for, the
// text and a newline, in one write with interrupts held.
static void report_v(MessagePrefix prefix, const char *fmt, va_list ap) {
  INTS_OFF();
  // Output still buffered was produced before this message, so it is written first to keep the
  // order.
  shell_flush_all();
  char buf[512];
  int n = 0;
  if (prefix == MessagePrefix::applet)
    n += snprintf(buf + n, sizeof buf - n, "%s: ", applet_name);
  else if (prefix != MessagePrefix::none)
    n += snprintf(buf + n, sizeof buf - n, "%s: ", shell->dollar_zero);
  if (prefix == MessagePrefix::full && shell->command_name && n < static_cast<int>(sizeof buf)) {
    if (strcmp(shell->command_name, shell->dollar_zero) != 0)
      n += snprintf(buf + n, sizeof buf - n, "%s: ", shell->command_name);
    // The line number is left out only when an interactive shell is reading from descriptor 0 or
    // has no current input.
    if (n < static_cast<int>(sizeof buf) &&
        (!is_interactive() || (shell->input.current && shell->input.current->fd > 0)))
      n += snprintf(buf + n, sizeof buf - n, "line %d: ", shell->error_line);
  }
  if (n < static_cast<int>(sizeof buf)) n += vsnprintf(buf + n, sizeof buf - n, fmt, ap);
  // snprintf returns the length the text would have had, so n can pass the end of buf. Capped at
  // 510, the newline lands at index 510 and 511 bytes are written; a longer message is cut but
  // still ends its line.
  if (n > static_cast<int>(sizeof buf) - 2) n = sizeof buf - 2;
  buf[n++] = '\n';
  write_all(2, buf, n);
  INTS_ON();
}

void shell_message_v(const char *fmt, va_list ap) { report_v(MessagePrefix::full, fmt, ap); }

void shell_message(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  shell_message_v(fmt, ap);
  va_end(ap);
}

void shell_report(MessagePrefix prefix, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report_v(prefix, fmt, ap);
  va_end(ap);
}

void raise_pipe_error(int err) { raise_shell_error("can't create pipe: %s", strerror(err)); }

[[noreturn]] static void raise_with_status(int status, const char *fmt, va_list ap) {
  // Set before the jump, since nothing after raise_exception runs. Statements following a call to
  // any of the raise functions are never reached.
  shell->exit_status = static_cast<unsigned char>(status);
  shell_message_v(fmt, ap);
  shell_flush_all();
  raise_exception(EXC_ERROR);
}

void raise_shell_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  raise_with_status(2, fmt, ap);
}

void raise_shell_error_status(int status, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  raise_with_status(status, fmt, ap);
}

void raise_syntax_error(const char *text) {
  // report_v prints error_line, so it is first moved to the line the reader has reached.
  shell->error_line = shell->input.current ? shell->input.current->line : 0;
  raise_shell_error("syntax error: %s", text);
}

static const char *quoted_token_name(int token, char *buf, int size) {
  if (token <= TOK_WORD) return token_names[token];
  format_to_buffer(buf, size, "\"%s\"", token_names[token]);
  return buf;
}

void raise_unexpected_token(int expected) {
  char got[32], want[32], text[96];
  int n = format_to_buffer(text, sizeof text, "unexpected %s",
                           quoted_token_name(shell->lexer.last_token, got, sizeof got));
  // A negative expected means that no single token was wanted, and the second half is left out.
  // The n from format_to_buffer never exceeds what was stored, so text + n stays inside the array.
  if (expected >= 0)
    format_to_buffer(text + n, sizeof text - n, " (expecting %s)",
                     quoted_token_name(expected, want, sizeof want));
  raise_syntax_error(text);
}

// ---- output ----------------------------------------------------------------

void out1_format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // An interrupt taken inside vfprintf would jump out and leave the stdout buffer half updated, so
  // it is held until the call returns.
  INTS_OFF();
  vfprintf(stdout, fmt, ap);
  INTS_ON();
  va_end(ap);
}

// Returns the count of characters stored, not the length wanted as vsnprintf does: ten characters
// into a size of 8 give 7. A formatting error counts as 0.
int format_to_buffer(char *buf, int size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0) n = 0;
  return n < size ? n : (size > 0 ? size - 1 : 0);
}

void out2_string(const char *text) {
  INTS_OFF();
  shell_flush_all();
  write_all(2, text, strlen(text));
  INTS_ON();
}

void shell_flush_all() {
  INTS_OFF();
  fflush(stdout);
  fflush(stderr);
  INTS_ON();
}

// Decimal text of a value without going through printf; returns the length.
int format_int64(char *buf, int64_t value) {
  char digits[24];
  // Negating as unsigned keeps the lowest int64_t defined, where -value would overflow.
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int n = 0;
  // 5000000000 takes one pass here, leaving 500000000 for the 32-bit loop.
  while (v > UINT32_MAX) {  // 64-bit division is a library call on this machine
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  uint32_t small = static_cast<uint32_t>(v);
  // Runs at least once, so that zero gives "0" and not an empty text.
  do {
    digits[n++] = static_cast<char>('0' + small % 10);
    small /= 10;
  } while (small);
  int length = 0;
  if (value < 0) buf[length++] = '-';
  while (n) buf[length++] = digits[--n];
  buf[length] = 0;
  return length;
}

// ---- quoting and small text tests ------------------------------------------

char *shell_quote(const char *text) {
  char *p = stack_str_start();
  // A text that starts with a quote still begins with an (empty) quoted run.
  if (!*text || *text == '\'') p = stack_str_append("''", p);
  while (*text) {
    size_t run = strcspn(text, "'");
    if (run) {
      p = stack_str_put('\'', p);
      p = stack_str_append_n(text, run, p);
      p = stack_str_put('\'', p);
      text += run;
    }
    run = strspn(text, "'");
    if (run) {
      p = stack_str_put('"', p);
      p = stack_str_append_n(text, run, p);
      p = stack_str_put('"', p);
      text += run;
    }
  }
  return stack_str_finish(p);
}

static bool needs_no_quoting(unsigned char c) {
  return (c >= '+' && c <= ':') || c == '@' || (c >= 'A' && c <= 'Z') || (c >= ']' && c <= '_') ||
         (c >= 'a' && c <= 'z');
}

// May return text itself, so the result lives only as long as the argument does. Empty text
// becomes '' because it would otherwise vanish as a word.
const char *shell_quote_if_needed(const char *text) {
  for (const char *p = text; *p; p++)
    if (!needs_no_quoting(static_cast<unsigned char>(*p))) return shell_quote(text);
  return *text ? text : shell_quote(text);
}

// At most nine digits pass, so the value always fits an int and atoi is enough. Empty text passes
// too; prepare_redirections tests for that separately.
bool is_small_number(const char *text) {
  int n = 0;
  for (; *text; text++, n++)
    if (*text < '0' || *text > '9' || n >= 9) return false;
  return true;
}

bool is_number(const char *text) {
  if (!*text) return false;
  for (; *text; text++)
    if (*text < '0' || *text > '9') return false;
  return true;
}

const char *skip_prefix(const char *text, const char *head) {
  // When text is the shorter one, its terminator differs from the next byte of head, so the loop
  // stops before reading past it.
  while (*head)
    if (*text++ != *head++) return nullptr;
  return text;
}

bool is_name_start(int c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

const char *end_of_name(const char *p) {
  if (!is_name_start(static_cast<unsigned char>(*p))) return p;
  while (is_name_char(static_cast<unsigned char>(*p))) p++;
  return p;
}

int parse_status_number(const char *text) {
  if (!is_number(text)) raise_shell_error("Illegal number: %s", text);
  // strtoll sets errno only on failure, so an old value would look like an overflow. A sign has
  // already been refused by is_number.
  errno = 0;
  long long value = strtoll(text, nullptr, 10);
  if (errno || value > 0x7fffffff) raise_shell_error("Illegal number: %s", text);
  return static_cast<int>(value);
}

// ---- arena -----------------------------------------------------------------

static char *block_space(StackBlock *b) { return reinterpret_cast<char *>(b + 1); }
constexpr size_t SPARE_BLOCK_LIMIT = 256 * 1024;

static bool is_base_block(StackBlock *b) { return b == &arena.base_header; }

// Makes b, with room bytes after its header, the block that allocations
// come from.
static void install_block(StackBlock *b, size_t room) {
  b->room = room;
  arena.current_block = b;
  arena.next_free = block_space(b);
  arena.bytes_left = room;
  arena.string_end = arena.next_free + room;
}

// The base block is part of the arena object and not from malloc, so it must never reach free or
// realloc; is_base_block guards the places where that could happen.
void arena_init() {
  arena.base_header.prev = nullptr;
  arena.base_header.room = STACK_MIN_BLOCK;
  arena.current_block = &arena.base_header;
  arena.next_free = arena.base_space;
  arena.bytes_left = STACK_MIN_BLOCK;
  arena.string_end = arena.base_space + STACK_MIN_BLOCK;
}

void *stack_alloc(size_t n) {
  // Sizes round up to a multiple of 8, 13 to 16, which keeps next_free aligned for the following
  // request.
  n = (n + 7) & ~static_cast<size_t>(7);
  if (arena.bytes_left < n) {
    size_t room = n > STACK_MIN_BLOCK ? n : STACK_MIN_BLOCK;
    INTS_OFF();
    StackBlock *b;
    if (arena.spare_block && arena.spare_block->room >= room) {
      b = arena.spare_block;
      // A spare may be larger than asked for; its full room is taken so that none of it is lost.
      room = b->room;
      arena.spare_block = nullptr;
    } else {
      b = static_cast<StackBlock *>(malloc(sizeof(StackBlock) + room));
    }
    if (!b) {
      INTS_ON();
      raise_shell_error("out of memory");
    }
    b->prev = arena.current_block;
    install_block(b, room);
    INTS_ON();
  }
  char *p = arena.next_free;
  arena.next_free += n;
  arena.bytes_left -= n;
  return p;
}

void *stack_alloc_zeroed(size_t n) {
  void *p = stack_alloc(n);
  memset(p, 0, n);
  return p;
}

char *stack_memdup(const char *s, size_t n) {
  char *p = static_cast<char *>(stack_alloc(n + 1));
  // With n zero, s may be null and the result is an empty string.
  if (n) memcpy(p, s, n);
  p[n] = 0;
  return p;
}

char *stack_strdup(const char *s) { return stack_memdup(s, strlen(s)); }

void stack_mark_set(StackMark *mark) {
  mark->block = arena.current_block;
  mark->next_free = arena.next_free;
  mark->bytes_left = arena.bytes_left;
  // stack_grow may realloc a block whose space is still wholly unclaimed, which would leave this
  // mark pointing at a moved block. Claiming 8 bytes prevents that, and the pop returns them
  // because the mark was filled in first.
  if (!is_base_block(arena.current_block) && arena.next_free == block_space(arena.current_block))
    stack_alloc(8);
}

void stack_mark_pop(StackMark *mark) {
  if (!mark->block) return;
  INTS_OFF();
  // The marked block must still be on the chain, so nested marks are popped innermost first.
  while (arena.current_block != mark->block) {
    StackBlock *b = arena.current_block;
    arena.current_block = b->prev;
    // One block, the largest up to SPARE_BLOCK_LIMIT, is kept back: a loop
    // body that needs a fresh block on every pass would otherwise allocate
    // and free it each time, and a large one is a new mapping each time.
    if (b->room <= SPARE_BLOCK_LIMIT && (!arena.spare_block || arena.spare_block->room < b->room)) {
      free(arena.spare_block);
      arena.spare_block = b;
    } else {
      free(b);
    }
  }
  arena.next_free = mark->next_free;
  arena.bytes_left = mark->bytes_left;
  arena.string_end = arena.next_free + arena.bytes_left;
  INTS_ON();
}

void stack_grow(size_t minimum) {
  size_t new_size = arena.bytes_left * 2;
  if (new_size < arena.bytes_left || new_size > 0x40000000u) raise_shell_error("out of memory");
  // With 16 bytes left and a minimum of 100, the minimum becomes 232 and the new size 32 + 232 =
  // 264.
  minimum = ((minimum | 128) + 7) & ~static_cast<size_t>(7);
  if (new_size < minimum) new_size += minimum;
  StackBlock *b = arena.current_block;
  // The unfinished string is all this block holds, so the block can be resized whole. Earlier
  // allocations would be left dangling by a move, hence the copy below in the other case.
  if (!is_base_block(b) && arena.next_free == block_space(b)) {
    INTS_OFF();
    StackBlock *moved = static_cast<StackBlock *>(realloc(b, sizeof(StackBlock) + new_size));
    if (!moved) {
      INTS_ON();
      raise_shell_error("out of memory");
    }
    install_block(moved, new_size);
    INTS_ON();
    return;
  }
  char *old = arena.next_free;
  size_t old_length = arena.bytes_left;
  char *p = static_cast<char *>(stack_alloc(new_size));
  memcpy(p, old, old_length);
  // Takes back the claim stack_alloc just made: the copied string is still unfinished and must
  // stay in free space.
  arena.next_free = p;
  arena.bytes_left += new_size;
  arena.string_end = arena.next_free + arena.bytes_left;
}

char *stack_str_grow() {
  // Called with the string filled up to string_end, so its length is the whole free space; the
  // returned pointer is where the next byte goes.
  size_t old = arena.string_end - arena.next_free;
  stack_grow(old + 1);
  return arena.next_free + old;
}

char *stack_str_reserve(size_t n, char *p) {
  // Kept as an offset because growing can move the string. Callers must go on with the returned
  // pointer, as the old p may be stale.
  size_t offset = p - arena.next_free;
  if (arena.bytes_left < offset + n) stack_grow(offset + n);
  return arena.next_free + offset;
}

// s must not point into the string being built, since the reserve may move it before the copy.
char *stack_str_append_n(const char *s, size_t n, char *p) {
  p = stack_str_reserve(n, p);
  memcpy(p, s, n);
  return p + n;
}

char *stack_str_append(const char *s, char *p) { return stack_str_append_n(s, strlen(s), p); }

char *stack_str_finish(char *p) {
  p = stack_str_put(0, p);
  // Read only after the terminator is in, because adding it can move the string.
  char *start = arena.next_free;
  stack_alloc(p - start);
  return start;
}

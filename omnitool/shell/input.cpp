// Where the shell's text comes from: a stack of input sources, pushed alias
// strings, line continuation, prompts, and the alias table with its builtins.
#include "shell/shell.h"

#include "shell/builtins.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Feeds the parser one byte at a time from the source on top of a stack. next_char first replays
// pushed-back characters, then takes from the current line, then calls refill, which either ends a
// pushed string or cuts another line from the buffer that fill_buffer reads. Strings pushed on a
// source save its position and restore it when they run out. An alias being read stays marked in
// use until release_delayed_pushes, so table changes must not free it earlier. Changes to the
// stack, the pushes and the alias table are made with interrupts held, so an interrupt cannot find
// them half done.
constexpr int INPUT_BUFFER_SIZE = 1024;

void input_init() {
  shell->input.base_input.line = 1;
  shell->input.base_input.fd = 0;
  // With -1 here the first next_char goes straight to refill, as no line has been cut yet.
  shell->input.base_input.left_in_line = -1;
  shell->input.base_input.buffer = static_cast<char *>(alloc_or_die(INPUT_BUFFER_SIZE));
  shell->input.base_input.next_char = shell->input.base_input.buffer;
  shell->input.current = &shell->input.base_input;
}

// The new source has no descriptor and no buffer, which refill takes for a string source. Until
// the caller fills it in, it reads as end of input.
void input_push_file() {
  INTS_OFF();
  InputFile *f = static_cast<InputFile *>(zalloc_or_die(sizeof(InputFile)));
  f->prev = shell->input.current;
  f->fd = -1;
  f->left_in_line = -1;
  f->line = 1;
  shell->input.current = f;
  INTS_ON();
}

// Returns the descriptor, or -1 for a file that won't open when INPUT_MISSING_OK is set. Otherwise
// it raises with status 127, or 126 for a directory whatever the flags. Each early exit calls
// INTS_ON first to balance the hold taken at the top.
int input_set_file(const char *path, int flags) {
  INTS_OFF();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    INTS_ON();
    if (flags & INPUT_MISSING_OK) return -1;
    raise_shell_error_status(127, "can't open '%s': %s", path, strerror(errno));
  }
  struct stat st;
  // Opening a directory read-only succeeds, so it has to be refused here and not at the first
  // read.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    INTS_ON();
    raise_shell_error_status(126, "can't open '%s': %s", path, strerror(EISDIR));
  }
  // Descriptors 0 to 9 are the ones scripts name in redirections, so the shell's own file is moved
  // to 10 or above.
  if (fd < 10) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (moved >= 0) {
      close(fd);
      fd = moved;
    } else if (errno != EBADF) {
      int e = errno;
      close(fd);
      INTS_ON();
      raise_shell_error("%d: %s", fd, strerror(e));
    }
  }
  // Pushed only once the file is open, so a failure leaves the stack as it was. Without INPUT_PUSH
  // the current source is taken over: its old descriptor is closed, except that of the base input,
  // and its buffer is used again.
  if (flags & INPUT_PUSH) input_push_file();
  if (shell->input.current->fd > 0 && shell->input.current != &shell->input.base_input)
    close(shell->input.current->fd);
  shell->input.current->fd = fd;
  if (!shell->input.current->buffer)
    shell->input.current->buffer = static_cast<char *>(alloc_or_die(INPUT_BUFFER_SIZE));
  shell->input.current->next_char = shell->input.current->buffer;
  shell->input.current->left_in_line = -1;
  shell->input.current->left_in_buffer = 0;
  shell->input.current->line = 1;
  INTS_ON();
  return fd;
}

// The text is read in place, not copied, so it must stay valid until this source is popped.
void input_set_string(const char *text) {
  input_push_file();
  shell->input.current->next_char = const_cast<char *>(text);
  shell->input.current->left_in_line = static_cast<int>(strlen(text));
  shell->input.current->line = vars.line_number > 0 ? vars.line_number : 1;
}

static void end_push();

void input_pop() {
  InputFile *f = shell->input.current;
  if (f == &shell->input.base_input) return;
  INTS_OFF();
  while (f->pushes) end_push();
  // Must come after the pushes have ended, which puts them on the free list, and before f is
  // freed, because base_push lies inside f.
  release_delayed_pushes();
  if (f->fd > 0) close(f->fd);
  free(f->buffer);
  shell->input.current = f->prev;
  free(f);
  INTS_ON();
}

// Stops at the base input too, so a source that is no longer on the stack empties the stack down
// to the base.
void input_unwind_to(InputFile *source) {
  while (shell->input.current != source && shell->input.current != &shell->input.base_input)
    input_pop();
}

void input_pop_all() { input_unwind_to(&shell->input.base_input); }

void input_discard_buffered() {
  shell->input.current->left_in_line = -1;
  shell->input.current->left_in_buffer = 0;
  shell->input.current->unget_count = 0;
  while (shell->input.current->pushes) end_push();
}

bool input_at_end() {
  // True when a string source has nothing more to deliver: used to let the
  // last command of an eval or -c string replace the shell.
  return shell->input.current->fd < 0 && !shell->input.current->pushes &&
         shell->input.current->left_in_line <= 0 && shell->input.current->unget_count == 0;
}

// ---- pushed strings (aliases, delimiter look-ahead) ------------------------

void push_string(char *text, Alias *alias) {
  INTS_OFF();
  StringPush *sp;
  // The first push uses the record built into the source and saves an allocation. A null text
  // marks that record as unused; release_delayed_pushes sets it back.
  if (!shell->input.current->pushes && !shell->input.current->free_pushes &&
      shell->input.current->base_push.text == nullptr) {
    sp = &shell->input.current->base_push;
  } else {
    sp = static_cast<StringPush *>(zalloc_or_die(sizeof(StringPush)));
  }
  sp->prev = shell->input.current->pushes;
  sp->saved_next_char = shell->input.current->next_char;
  sp->saved_left_in_line = shell->input.current->left_in_line;
  sp->saved_last_chars[0] = shell->input.current->last_chars[0];
  sp->saved_last_chars[1] = shell->input.current->last_chars[1];
  sp->saved_unget_count = shell->input.current->unget_count;
  sp->alias = alias;
  sp->text = text;
  sp->free_next = nullptr;
  // While this flag is set, alias_lookup with skip_in_use does not find the alias, which stops it
  // from expanding inside its own text.
  if (alias) alias->alias_flags |= ALIAS_IN_USE;
  shell->input.current->pushes = sp;
  shell->input.current->next_char = text;
  shell->input.current->left_in_line = static_cast<int>(strlen(text));
  // Characters pushed back earlier belong after the new text. The saved count brings them back
  // when the push ends.
  shell->input.current->unget_count = 0;
  INTS_ON();
}

static void free_alias(Alias *a) {
  free(a->name);
  free(a->value);
  free(a);
}

static void end_push() {
  StringPush *sp = shell->input.current->pushes;
  INTS_OFF();
  if (sp->alias) {
    char *p = shell->input.current->next_char;
    // An alias value that ends in a blank makes the next word subject to alias expansion too, so
    // with the value "sudo " the word after it is looked up as well.
    if (p > sp->text && (p[-1] == ' ' || p[-1] == '\t')) shell->lexer.check_flags |= CHK_ALIAS;
  }
  // A push owns its text unless that is still the alias's value. If alias_set gave the alias a new
  // value meanwhile, the pointers differ and the old text is freed here.
  if (!sp->alias || sp->text != sp->alias->value) free(sp->text);
  shell->input.current->next_char = sp->saved_next_char;
  shell->input.current->left_in_line = sp->saved_left_in_line;
  shell->input.current->last_chars[0] = sp->saved_last_chars[0];
  shell->input.current->last_chars[1] = sp->saved_last_chars[1];
  shell->input.current->unget_count = sp->saved_unget_count;
  shell->input.current->pushes = sp->prev;
  // Not freed yet, so the alias stays in use. With ls defined as "ls", the lexer sees the word end
  // only by reading past the text, which ends the push; clearing the flag at that point would let
  // the same word expand again without end.
  sp->free_next = shell->input.current->free_pushes;
  shell->input.current->free_pushes = sp;
  INTS_ON();
}

void release_delayed_pushes() {
  INTS_OFF();
  while (StringPush *sp = shell->input.current->free_pushes) {
    shell->input.current->free_pushes = sp->free_next;
    if (Alias *a = sp->alias) {
      a->alias_flags &= ~ALIAS_IN_USE;
      // A dead alias was unlinked from the table when it was removed, so this is where it is
      // finally freed.
      if (a->alias_flags & ALIAS_DEAD) free_alias(a);
    }
    if (sp == &shell->input.current->base_push)
      sp->text = nullptr;
    else
      free(sp);
  }
  INTS_ON();
}

// ---- characters ------------------------------------------------------------

// A trapped Ctrl-C at a prompt drops the command being typed, as an
// untrapped one does; the command loop runs the trap before the next prompt
// (not here: the parser is in the middle of a command).
static bool trapped_interrupt_possible() {
  const char *trap = shell->trap[SIGINT];
  return shell->input.do_prompt && trap && *trap && !shell->int_suppress;
}

// The handler only records a trapped Ctrl-C: one that came after the prompt
// was written but before the read began would wait for the next line. So
// SIGINT is let in only inside the wait for input, and looked for with it
// held.
static void wait_for_input_or_interrupt(int fd) {
  sigset_t interrupt, old;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &old);
  for (;;) {
    if (shell->got_signal[SIGINT]) break;
    struct pollfd p = {fd, POLLIN, 0};
    // ppoll puts the old mask in place and waits as one step, so a SIGINT cannot slip in between
    // the check above and the wait. After EINTR the loop looks at got_signal again; any other
    // result is left for read to deal with.
    if (ppoll(&p, 1, nullptr, &old) >= 0 || errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Returns 1 with fresh bytes in the buffer, or 0 at the end of input or on failure.
static int fill_buffer() {
  InputFile *f = shell->input.current;
  // Pending output, a prompt included, must be visible before the read blocks.
  shell_flush_all();
  for (;;) {
    if (trapped_interrupt_possible()) {
      wait_for_input_or_interrupt(f->fd);
      if (shell->got_signal[SIGINT]) raise_exception(EXC_INTERRUPT);
    }
    ssize_t n = read(f->fd, f->buffer, INPUT_BUFFER_SIZE - 1);
    if (n < 0 && errno == EINTR) {
      if (trapped_interrupt_possible() && shell->got_signal[SIGINT])
        raise_exception(EXC_INTERRUPT);
      continue;
    }
    // The descriptor may be in non-blocking mode. Having no data yet is not the end of input, so
    // this waits without a time limit and reads again.
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {f->fd, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n < 0 && errno != EBADF) {
      // A source that cannot be read (a directory on standard input, a
      // terminal that went away) ends like end of input, but as a failure.
      // One that is not open any more was closed by the script itself
      // (exec <&-), which is a plain end.
      shell_message("can't read input: %s", strerror(errno));
      shell->exit_status = 2;
    }
    if (n <= 0) {
      f->left_in_line = -1;
      f->left_in_buffer = 0;
      return 0;
    }
    f->next_char = f->buffer;
    f->left_in_buffer = static_cast<int>(n);
    return 1;
  }
}

// Cuts the next line out of the buffer, deleting NUL bytes on the way.
static void take_line() {
  // What remains is moved down to follow the shortened line directly. With the six bytes a, NUL,
  // b, newline, c, d, the line becomes three bytes, two are left, and "cd" moves from offset 4 to
  // 3, just where next_char stands once the line is used up.
  InputFile *f = shell->input.current;
  char *src = f->next_char, *dst = f->next_char;
  char *end = src + f->left_in_buffer;
  while (src < end) {
    char c = *src++;
    if (c == 0) continue;
    *dst++ = c;
    if (c == '\n') break;
  }
  f->left_in_line = static_cast<int>(dst - f->next_char);
  f->left_in_buffer = static_cast<int>(end - src);
  if (f->left_in_buffer > 0 && dst != src) memmove(dst, src, f->left_in_buffer);
}

// Returns the next byte, PEOF, or REFILL_AGAIN when a pushed string ended
// and the characters pushed back before it must be delivered first.
constexpr int REFILL_AGAIN = -2;

static int refill() {
  InputFile *f = shell->input.current;
  for (;;) {
    if (f->pushes) {
      end_push();
      return REFILL_AGAIN;
    }
    // Only file sources have a buffer, so a string source ends here.
    if (!f->buffer) {
      f->left_in_line = -1;
      return PEOF;
    }
    if (f->left_in_buffer <= 0 && !fill_buffer()) return PEOF;
    take_line();
    // A block of nothing but NUL bytes gives an empty line, which is not the end of input.
    if (f->left_in_line <= 0) continue;
    if (option_on(OPT_VERBOSE)) {
      // Written straight out: the lexer may be building a word on the arena.
      shell_flush_all();
      write_all(2, f->next_char, f->left_in_line);
    }
    f->left_in_line--;
    return static_cast<unsigned char>(*f->next_char++);
  }
}

int next_char() {
  InputFile *f = shell->input.current;
  int c;
  for (;;) {
    // last_chars[0] is the newest character. After reading a and b and ungetting twice, the count
    // of 2 gives last_chars[1], a, and then last_chars[0], b. Replaying does not shift the
    // history, and PEOF can be pushed back like any byte.
    if (f->unget_count > 0) return f->last_chars[--f->unget_count];
    if (--f->left_in_line >= 0) {
      c = static_cast<unsigned char>(*f->next_char++);
      break;
    }
    c = refill();
    if (c != REFILL_AGAIN) break;
  }
  f->last_chars[1] = f->last_chars[0];
  f->last_chars[0] = c;
  return c;
}

// Only two characters are remembered, so a third unget in a row has no effect.
void unget_char() {
  if (shell->input.current->unget_count < 2) shell->input.current->unget_count++;
}

// Drops each backslash-newline pair, counting the line and prompting for more. A backslash before
// anything else is returned, and the character after it is pushed back.
int next_char_joined() {
  for (;;) {
    int c = next_char();
    if (c != '\\') return c;
    int d = next_char();
    if (d != '\n') {
      unget_char();
      return c;
    }
    newline_prompt();
  }
}

// ---- prompts ---------------------------------------------------------------

void prompt_if(int do_it, int which) {
  if (!do_it) return;
  shell->input.need_prompt = 0;
  // Any other value of which prints nothing but still clears need_prompt.
  const char *text = which == 1 ? var_lookup("PS1") : which == 2 ? var_lookup("PS2") : "";
  out2_string(text ? text : "");
}

void newline_prompt() {
  // Lines read while a trap runs do not count towards the position in the source.
  if (!vars.trap_depth) shell->input.current->line++;
  prompt_if(shell->input.do_prompt, 2);
}

void newline_no_prompt() {
  if (!vars.trap_depth) shell->input.current->line++;
  // The prompt is only noted as due here, whereas newline_prompt writes it at once.
  shell->input.need_prompt = shell->input.do_prompt;
}

char *expand_prompt_string(const char *text) {
  InputFile *saved_input = shell->input.current;
  HereDoc *saved_heredocs = shell->lexer.heredoc_list;
  unsigned char saved_prompt = shell->input.do_prompt;
  shell->lexer.heredoc_list = nullptr;
  shell->input.do_prompt = 0;
  // The unexpanded text is the answer if the expansion raises an ordinary error.
  char *volatile result = const_cast<char *>(text);
  int saved_token = shell->lexer.last_token, saved_pushed = shell->lexer.token_pushed_back;
  Catch c;
  if (!SHELL_TRY(c)) {
    // The command being traced may have left a token read ahead; a command
    // substitution in the text must not take it for its own.
    shell->lexer.token_pushed_back = 0;
    input_set_string(text);
    read_word(next_char(), SYN_DQUOTE, DELIMITER_TO_END, 0);
    Node *w = make_word_node();
    result = expand_word_to_string(w, EXPAND_QUOTED);
  } else if (shell->exception_kind != EXC_ERROR) {
    shell->input.do_prompt = saved_prompt;
    shell->lexer.heredoc_list = saved_heredocs;
    input_unwind_to(saved_input);
    reraise(c);
  } else {
    // The error may have been raised while interrupts were held, so the hold count goes back to
    // what it was at the catch.
    shell->int_suppress = c.saved_suppress;
  }
  catch_end(c);
  shell->lexer.last_token = saved_token;
  shell->lexer.token_pushed_back = saved_pushed;
  shell->input.do_prompt = saved_prompt;
  shell->lexer.heredoc_list = saved_heredocs;
  input_unwind_to(saved_input);
  return result;
}

// ---- aliases ---------------------------------------------------------------

static Alias **alias_lookup_link(const char *name) {
  unsigned h = static_cast<unsigned char>(*name) * 16u;
  for (const char *p = name; *p; p++) h += static_cast<unsigned char>(*p);
  Alias **link = &shell->input.alias_table[h % ALIAS_BUCKETS];
  while (*link && strcmp((*link)->name, name) != 0) link = &(*link)->next;
  return link;
}

Alias *alias_lookup(const char *name, bool skip_in_use) {
  Alias *a = *alias_lookup_link(name);
  if (a && skip_in_use && (a->alias_flags & ALIAS_IN_USE)) return nullptr;
  if (a && (a->alias_flags & ALIAS_DEAD)) return nullptr;
  return a;
}

static void alias_set(const char *name, const char *value) {
  INTS_OFF();
  Alias **link = alias_lookup_link(name);
  if (Alias *a = *link) {
    // A push may still be reading the old value; end_push then frees it.
    if (!(a->alias_flags & ALIAS_IN_USE)) free(a->value);
    a->value = strdup_or_die(value);
    a->alias_flags &= ~ALIAS_DEAD;
  } else {
    a = static_cast<Alias *>(zalloc_or_die(sizeof(Alias)));
    a->name = strdup_or_die(name);
    a->value = strdup_or_die(value);
    *link = a;
  }
  INTS_ON();
}

int alias_remove(const char *name) {
  Alias **link = alias_lookup_link(name);
  Alias *a = *link;
  if (!a || (a->alias_flags & ALIAS_DEAD)) return 1;
  INTS_OFF();
  *link = a->next;
  // The name disappears from the table at once, but the record must outlive the pushes that point
  // to it.
  if (a->alias_flags & ALIAS_IN_USE)
    a->alias_flags |= ALIAS_DEAD;
  else
    free_alias(a);
  INTS_ON();
  return 0;
}

static void print_alias(Alias *a) { out1_format("%s=%s\n", a->name, shell_quote(a->value)); }

int alias_builtin(int argc, char **argv) {
  if (argc < 2) {
    for (int i = 0; i < ALIAS_BUCKETS; i++)
      for (Alias *a = shell->input.alias_table[i]; a; a = a->next)
        if (!(a->alias_flags & ALIAS_DEAD)) print_alias(a);
    return 0;
  }
  int status = 0;
  for (char **p = argv + 1; *p; p++) {
    // The search starts at the second character, so a name is never empty: "=a=b" defines "=a" as
    // "b". The test for an empty word keeps the search from starting past its terminator.
    char *eq = *p[0] ? strchr(*p + 1, '=') : nullptr;
    if (eq) {
      *eq = 0;
      // Both strings are copied, so the argument can be put back together afterwards.
      alias_set(*p, eq + 1);
      *eq = '=';
    } else if (Alias *a = alias_lookup(*p, false)) {
      print_alias(a);
    } else {
      shell_report(MessagePrefix::none, "%s: %s not found", "alias", *p);
      status = 1;
    }
  }
  return status;
}

int unalias_builtin(int argc, char **argv) {
  int c;
  bool all = false;
  while ((c = next_option("a")) != 0) all = true;
  if (all) {
    INTS_OFF();
    for (int i = 0; i < ALIAS_BUCKETS; i++) {
      Alias *a = shell->input.alias_table[i];
      // The whole chain is detached first; aliases still in use live on only through their pushes.
      shell->input.alias_table[i] = nullptr;
      while (a) {
        Alias *next = a->next;
        if (a->alias_flags & ALIAS_IN_USE)
          a->alias_flags |= ALIAS_DEAD;
        else
          free_alias(a);
        a = next;
      }
    }
    INTS_ON();
    return 0;
  }
  int status = 0;
  for (char **p = shell->options.arg_cursor; *p; p++)
    if (alias_remove(*p)) {
      shell_report(MessagePrefix::none, "%s: %s not found", "unalias", *p);
      status = 1;
    }
  return status;
}

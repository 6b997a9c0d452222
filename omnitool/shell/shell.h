// The shell's shared types: the global state record, the arena, the
// exception mechanism, variables, input, the word encoding, the command tree,
// expansion flags, builtins, command entries, jobs and redirection frames.
// Every mechanism has one source file; this header is the contract between
// them.
#pragma once

#include "core/common.h"

#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <termios.h>

// ---- runtime: state, exceptions, messages ---------------------------------

struct JumpContext {
  jmp_buf buf;
};

enum : unsigned char { EXC_INTERRUPT = 0, EXC_ERROR = 1, EXC_END = 3, EXC_EXIT = 4 };

// Indexes into option_flags, in the order of the option table.
enum : int {
  OPT_ERREXIT,
  OPT_NOGLOB,
  OPT_IGNOREEOF,
  OPT_INTERACTIVE,
  OPT_MONITOR,
  OPT_NOEXEC,
  OPT_STDIN,
  OPT_CSTRING,
  OPT_XTRACE,
  OPT_VERBOSE,
  OPT_NOCLOBBER,
  OPT_ALLEXPORT,
  OPT_NOTIFY,
  OPT_NOUNSET,
  OPT_ERRTRACE,
  OPT_VI,
  OPT_PIPEFAIL,
  OPTION_COUNT
};

constexpr int SIGNAL_LIMIT = 65;  // signals 1..64
constexpr int TRAP_EXIT = 0;
constexpr int TRAP_ERR = 65;
constexpr int TRAP_COUNT = 66;

union Node;
struct NodeListEntry;
struct HereDoc;
struct Job;
struct SyntaxEntry;
struct PendingClose;

constexpr int PEOF = 256;
struct Alias {
  Alias *next;
  char *name;
  char *value;
  int alias_flags;
};
enum : int { ALIAS_IN_USE = 1, ALIAS_DEAD = 2 };
struct StringPush {
  StringPush *prev;
  char *saved_next_char;
  int saved_left_in_line;
  Alias *alias;
  char *text;
  StringPush *free_next;
  int saved_last_chars[2];
  int saved_unget_count;
};
struct InputFile {
  InputFile *prev;
  int line;
  int fd;
  int left_in_line;
  int left_in_buffer;
  char *next_char;
  char *buffer;
  StringPush *pushes;
  StringPush base_push;
  StringPush *free_pushes;
  int last_chars[2];
  int unget_count;
};
constexpr int ALIAS_BUCKETS = 39;
struct SplitRegion;

// The state of each subsystem, one record each, owned by its file and put
// back by its own reset after an error.

// Input and lexer (lexer.cpp): the token and word just read, the
// here-documents waiting for their bodies and the syntax stack of the word
// being read. Reset by lexer_reset.
struct LexerState {
  int last_token, token_pushed_back;
  unsigned char check_flags;
  char *word_text;
  int word_quoted;
  NodeListEntry *word_backquotes;
  Node *redir_node;
  HereDoc *heredoc_list;
  HereDoc *last_heredoc;
  SyntaxEntry *syntax_stack;
  int syntax_capacity;
  int syntax_top;
};

// Parser (parser.cpp): how deep the constructs being parsed nest. Reset by
// lexer_reset with the tokens it reads.
struct ParserState {
  int parse_depth;
};

// Evaluation (eval.cpp): break, continue and return in flight, the loop and
// function nesting, and the recursion guard's budget. Reset by
// reset_evaluation.
struct EvalState {
  unsigned char skip_state;
  int skip_count;
  int loop_depth;
  int function_depth;
  bool in_trace_prefix;
  char *stack_base;
  size_t stack_budget;
};

// Jobs (jobs.cpp): the job table, the current-job list and job control.
// Jobs outlive errors, so nothing resets it.
struct JobState {
  Job *job_table;
  unsigned job_table_size;
  Job *current_job;
  bool job_control_on;
  int terminal_fd;
  int initial_group;
  struct termios terminal_modes;  // the shell's own, put back after a job that cannot
  bool have_terminal_modes;
  Job *last_changed_job;  // the job whose process wait_one collected last
};

// Redirections (redir.cpp): where the trace goes and the descriptors of
// process substitutions waiting for their command to end. Reset by
// unwind_redirections(nullptr).
struct RedirState {
  int trace_fd;
  PendingClose *pending_closes;
  int command_depth;
};

// Input (input.cpp): the source being read with the base record of
// standard input below it, whether prompts are shown and one is due, and the
// aliases. The stack is unwound by input_pop_all after an error.
struct InputState {
  InputFile *current;
  unsigned char do_prompt, need_prompt;
  InputFile base_input;
  Alias *alias_table[ALIAS_BUCKETS];
};

// Expansion (expand.cpp): the word being built, the split regions found in
// it and the command substitutions of the word. Reset by free_regions.
struct ExpandState {
  char *result;
  size_t result_capacity;
  size_t result_length;
  SplitRegion *regions;
  size_t region_count, region_capacity;
  NodeListEntry *expand_backquote;
  // A quoted "${@+word}" found no parameters; where its quotes opened.
  bool at_vanished;
  size_t quote_open_at;
};

// Builtin options (builtins.cpp): the next operand and the letter cluster
// being read, and the last option's argument. Reset by reset_builtin_options.
struct OptionState {
  char **arg_cursor;
  char *option_cursor;
  char *option_argument;
};

// getopts (getopts.cpp): the OPTIND it last set and where it is in a
// cluster of letters.
struct GetoptsState {
  int stored_index;  // the OPTIND value getopts set last
  int cluster_position;   // next letter in the word before OPTIND, 0 at a word start
  const char *cluster_word;  // the word that position is in
};

// Command lookup (exec.cpp): the hash table of found commands, the place of
// builtins in PATH, the candidate path being built and the PATH given to
// `command -p` and its kin.
struct HashEntry;
constexpr int HASH_BUCKETS = 31;
struct ExecState {
  HashEntry *hash_table[HASH_BUCKETS];
  HashEntry **last_lookup_link;
  int builtin_position;
  char *candidate_buffer;
  size_t candidate_capacity;
  const char *path_option;
};

// Start-up (main.cpp): how far start-up got, whether this is a login shell,
// and what the interactive banner and option letters need.
// How far the start has come: an error at the prompt goes back to reading
// commands, an error in a start-up step goes on with the step after it.
enum class StartStage : unsigned char {
  arguments,
  system_profile,
  user_profile,
  env_file,
  commands
};
struct StartState {
  StartStage start_stage;
  bool banner_printed;
  int last_interactive;
  int login_flag;
  char option_letter_list[OPTION_COUNT + 1];
};

struct ShellState {
  unsigned char exit_status;
  unsigned char back_exit_status;
  int job_warning;
  int saved_status;
  int root_pid;
  int shell_level;
  int error_line;
  char *minus_c_arg;
  char *cur_dir, *phys_dir;
  char *dollar_zero;
  JumpContext *exception_handler;
  volatile int int_suppress;
  volatile unsigned char int_pending;
  volatile unsigned char sigchld_pending;
  volatile unsigned char signal_pending;
  unsigned char exception_kind;
  char null_string[1];
  unsigned char option_flags[OPTION_COUNT];
  unsigned char signal_mode[SIGNAL_LIMIT];
  volatile unsigned char got_signal[SIGNAL_LIMIT];
  char *trap[TRAP_COUNT];
  char **trap_view;
  unsigned char traps_may_be_set;
  uint32_t random_state[4];
  int last_background_pid;
  LexerState lexer;
  ParserState parser;
  EvalState eval;
  JobState jobs;
  RedirState redir;
  InputState input;
  ExpandState expand;
  OptionState options;
  GetoptsState getopts;
  ExecState exec;
  StartState start;
  const char *command_name;  // builtin being run, for the message prefix
  // SIGHUP or SIGTERM caught only so that the EXIT trap runs before the shell
  // dies of it (0 when none): taken like an interrupt, but never survived.
  volatile sig_atomic_t fatal_signal;
};

// One instance for the life of the process; a constant address, so that
// every field is reached without loading a pointer first.
extern ShellState shell_state;
void shell_state_init();
inline constexpr ShellState *shell = &shell_state;

inline bool option_on(int index) { return shell->option_flags[index] != 0; }
inline bool is_interactive() { return shell->option_flags[OPT_INTERACTIVE] != 0; }

void raise_interrupt();
[[noreturn]] void raise_exception(int kind);

inline void INTS_OFF() { shell->int_suppress = shell->int_suppress + 1; }
inline void INTS_ON() {
  shell->int_suppress = shell->int_suppress - 1;
  if (shell->int_suppress == 0 && shell->int_pending) raise_interrupt();
}
inline void INTS_FORCE_ON() {
  shell->int_suppress = 0;
  if (shell->int_pending) raise_interrupt();
}

// A handler frame. SHELL_TRY saves the outer handler and installs this one;
// it is non-zero when an exception lands here, and by then the outer handler
// and the interrupt-holding count of the moment of the try are back in place.
struct Catch {
  JumpContext context;
  JumpContext *saved;
  int saved_suppress;
};
inline int catch_landed(Catch &c) {
  shell->exception_handler = c.saved;
  shell->int_suppress = c.saved_suppress;
  return 1;
}
inline int catch_armed(Catch &c) {
  shell->exception_handler = &c.context;
  return 0;
}
#define SHELL_TRY(c)                                                               \
  ((c).saved = shell->exception_handler, (c).saved_suppress = shell->int_suppress, \
   setjmp((c).context.buf) != 0 ? catch_landed(c) : catch_armed(c))
inline void catch_end(Catch &c) { shell->exception_handler = c.saved; }
[[noreturn]] inline void reraise(Catch &) { raise_exception(shell->exception_kind); }
void check_stack_depth();

void shell_message_v(const char *fmt, va_list ap);
void shell_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The prefixes a message carries: all of them (as shell_message), only "$0: ",
// the applet's name as the utilities' common reporter writes it (for the
// read and ulimit engines), or none (for builtins whose messages name themselves).
enum class MessagePrefix { full, program, applet, none };
void shell_report(MessagePrefix prefix, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void raise_pipe_error(int err);
[[noreturn]] void raise_shell_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void raise_shell_error_status(int status, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void raise_syntax_error(const char *text);
[[noreturn]] void raise_unexpected_token(int expected);

void out1_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int format_to_buffer(char *buf, int size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void out2_string(const char *text);
void shell_flush_all();

char *shell_quote(const char *text);
const char *shell_quote_if_needed(const char *text);
bool is_small_number(const char *text);
bool is_number(const char *text);
const char *skip_prefix(const char *text, const char *head);
// strchr for the short texts of the hot paths (names, IFS), where the
// library's word-at-a-time set-up costs more than it saves.
inline const char *find_byte(const char *text, int c) {
  for (; *text; text++)
    if (*text == static_cast<char>(c)) return text;
  return c ? nullptr : text;
}
bool is_name_start(int c);
bool is_name_char(int c);
const char *end_of_name(const char *p);  // end of a valid name at p, or p
int parse_status_number(const char *text);
int format_int64(
    char *buf,
    int64_t value);  // buf holds at least 21 bytes   // decimal digits or "Illegal number: %s"

// ---- arena -----------------------------------------------------------------

struct StackBlock {
  StackBlock *prev;
  size_t room;
};
struct StackMark {
  StackBlock *block;
  char *next_free;
  size_t bytes_left;
};
constexpr size_t STACK_MIN_BLOCK = 504;
struct Arena {
  StackBlock *current_block;
  char *next_free;
  char *string_end;
  size_t bytes_left;
  StackBlock base_header;
  StackBlock *spare_block;  // the largest freed block, kept for the next command
  alignas(8) char base_space[STACK_MIN_BLOCK];
};
extern Arena arena;

void arena_init();
void *stack_alloc(size_t n);
void *stack_alloc_zeroed(size_t n);
char *stack_strdup(const char *s);
char *stack_memdup(const char *s, size_t n);  // n bytes plus NUL
void stack_mark_set(StackMark *mark);
void stack_mark_pop(StackMark *mark);
void stack_grow(size_t minimum);
char *stack_str_grow();
inline char *stack_str_start() { return arena.next_free; }
inline char *stack_str_put(int c, char *p) {
  if (p == arena.string_end) p = stack_str_grow();
  *p++ = static_cast<char>(c);
  return p;
}
char *stack_str_reserve(size_t n, char *p);
char *stack_str_append(const char *s, char *p);
char *stack_str_append_n(const char *s, size_t n, char *p);
// Claims the string that ends at p (adds a NUL) and returns its start.
char *stack_str_finish(char *p);

// ---- variables -------------------------------------------------------------

enum : int {
  VAR_EXPORT = 0x001,
  VAR_READONLY = 0x002,
  VAR_STATIC_RECORD = 0x004,
  VAR_STATIC_TEXT = 0x008,
  VAR_ON_STACK = 0x010,
  VAR_UNSET = 0x020,
  VAR_NO_HOOK = 0x040,
  VAR_LOOKUP_ONLY = 0x080,
  VAR_TEXT_OWNED = 0x100,
  VAR_DYNAMIC = 0x200
};

struct ShellVar {
  ShellVar *next;
  int flags;
  char *text;
  void (*on_change)(const char *value);
};

struct LocalEntry {
  LocalEntry *next;
  ShellVar *var;
  int saved_flags;
  char *saved_text;
};
struct LocalFrame {
  LocalFrame *prev;
  LocalEntry *entries;
};

struct RedirFrame;
constexpr int VAR_BUCKETS = 39;
enum : int {
  BUILTIN_IFS,
  BUILTIN_PATH,
  BUILTIN_PS1,
  BUILTIN_PS2,
  BUILTIN_PS4,
  BUILTIN_LINENO,
  BUILTIN_FUNCNAME,
  BUILTIN_RANDOM,
  BUILTIN_EPOCHSECONDS,
  BUILTIN_EPOCHREALTIME,
  BUILTIN_VAR_COUNT
};
struct VarState {
  int param_count;
  bool params_owned;
  char **params;
  RedirFrame *redir_list;
  int error_fd;
  ShellVar *var_table[VAR_BUCKETS];
  ShellVar builtin_vars[BUILTIN_VAR_COUNT];
  int line_number;
  char lineno_text[8 + 12];
  char funcname_text[9 + 64 + 1];
  const char *func_name;
  unsigned trap_depth;
  bool in_err_trap;
  LocalFrame *local_frames;
  LocalFrame *spare_frames;  // popped frames kept for the next function call
  int spare_frame_count;
};
extern VarState vars;

int var_name_compare(const char *a, const char *b);
const char *var_lookup(const char *name);
ShellVar *var_set_text(char *text, int flags);
ShellVar *var_set(const char *name, const char *value, int flags);
ShellVar *var_assign(const char *text, size_t length, int flags);
void var_set0(const char *name, const char *value);
void var_unset(const char *name);
char **var_list(int on, int off);
void var_show(const char *prefix, int on, int off);
void make_local(char *arg, int flags);
void locals_push_frame();
void locals_pop_to(LocalFrame *frame);
void vars_init(char **envp);
const char *ifs_value();    // IFS, or null when unset
const char *path_lookup();  // PATH, or null when unset
uint32_t random_next();

// ---- input, prompts, aliases -------------------------------------------------

enum : int { INPUT_PUSH = 1, INPUT_MISSING_OK = 2 };

void input_init();
void input_push_file();
int input_set_file(const char *path, int flags);
void input_set_string(const char *text);
void input_pop();
void input_unwind_to(InputFile *source);
void input_pop_all();
void input_discard_buffered();
int next_char();
void unget_char();
int next_char_joined();
void push_string(char *text, Alias *alias);
// Ends the aliases whose text has been read; called when a new token starts,
// so that an alias stays in use while the words of its text are checked.
void release_delayed_pushes();
void prompt_if(int do_it, int which);
void newline_prompt();
void newline_no_prompt();
Alias *alias_lookup(const char *name, bool skip_in_use);
int alias_remove(const char *name);
char *expand_prompt_string(const char *text);
bool input_at_end();

// ---- lexer -------------------------------------------------------------------

enum : int {
  TOK_EOF,
  TOK_NEWLINE,
  TOK_REDIR,
  TOK_WORD,
  TOK_SEMI,
  TOK_BACKGROUND,
  TOK_AND,
  TOK_OR,
  TOK_PIPE,
  TOK_LPAREN,
  TOK_RPAREN,
  TOK_ENDCASE,
  TOK_ENDBQUOTE,
  TOK_KW_NOT,
  TOK_KW_CASE,
  TOK_KW_DO,
  TOK_KW_DONE,
  TOK_KW_ELIF,
  TOK_KW_ELSE,
  TOK_KW_ESAC,
  TOK_KW_FI,
  TOK_KW_FOR,
  TOK_KW_FUNCTION,
  TOK_KW_IF,
  TOK_KW_IN,
  TOK_KW_THEN,
  TOK_KW_UNTIL,
  TOK_KW_WHILE,
  TOK_KW_LBRACE,
  TOK_KW_RBRACE,
  TOKEN_COUNT
};
extern const char *const token_names[TOKEN_COUNT];

enum : unsigned char {
  CTL_ESC = 0x81,
  CTL_VAR = 0x82,
  CTL_ENDVAR = 0x83,
  CTL_BACKQ = 0x84,
  CTL_ARI = 0x86,
  CTL_ENDARI = 0x87,
  CTL_QUOTEMARK = 0x88,
  CTL_TOPROC = 0x89,
  CTL_FROMPROC = 0x8a
};
// The bytes of the word encoding that are not text (0x85 is unused but
// reserved with them).
constexpr bool is_control_byte(int c) { return c >= CTL_ESC && c <= CTL_FROMPROC; }
enum : int {
  VSUB_NORMAL = 1,
  VSUB_MINUS,
  VSUB_PLUS,
  VSUB_QUESTION,
  VSUB_ASSIGN,
  VSUB_TRIM_RIGHT,
  VSUB_TRIM_RIGHT_MAX,
  VSUB_TRIM_LEFT,
  VSUB_TRIM_LEFT_MAX,
  VSUB_LENGTH,
  VSUB_SUBSTR = 12,
  VSUB_REPLACE,
  VSUB_REPLACE_ALL,
  VSUB_KIND_MASK = 0x0f,
  VSUB_COLON = 0x10
};
enum : int { SYN_BASE, SYN_DQUOTE, SYN_SQUOTE, SYN_ARITH };
enum : int {
  CC_WORD,
  CC_NEWLINE,
  CC_BACKSLASH,
  CC_SQUOTE,
  CC_DQUOTE,
  CC_ENDQUOTE,
  CC_BACKQUOTE,
  CC_DOLLAR,
  CC_ENDVAR,
  CC_LPAREN,
  CC_RPAREN,
  CC_EOF,
  CC_CTL,
  CC_SPECIAL
};
int char_class(int c, int syntax);
enum : int { CHK_ALIAS = 1, CHK_KEYWORD = 2, CHK_NEWLINE = 4, CHK_EOFMARK = 8 };

union Node;
struct NodeListEntry {
  NodeListEntry *next;
  Node *node;
};
struct HereDoc {
  HereDoc *next;
  Node *node;
  char *delimiter;
  int strip_tabs;
};


int read_token();
int peek_token();
int read_word(int c, int syntax, const char *delimiter, int strip_tabs);
HereDoc *take_last_heredoc();
void read_heredoc_bodies();
int keyword_token(const char *text);
void lexer_reset();
extern const char *const DELIMITER_TO_END;  // the "read to end of input" delimiter

// ---- command tree --------------------------------------------------------------

enum : unsigned char {
  NODE_SIMPLE,
  NODE_PIPE,
  NODE_REDIRECTED,
  NODE_BACKGROUND,
  NODE_SUBSHELL,
  NODE_AND,
  NODE_OR,
  NODE_SEQUENCE,
  NODE_IF,
  NODE_WHILE,
  NODE_UNTIL,
  NODE_FOR,
  NODE_CASE,
  NODE_CASE_ITEM,
  NODE_FUNCTION_DEF,
  NODE_WORD,
  NODE_REDIR_TO,
  NODE_REDIR_TO_BOTH,
  NODE_REDIR_CLOBBER,
  NODE_REDIR_FROM,
  NODE_REDIR_FROM_TO,
  NODE_REDIR_APPEND,
  NODE_DUP_TO,
  NODE_DUP_FROM,
  NODE_HEREDOC_LITERAL,
  NODE_HEREDOC_EXPANDED,
  NODE_NOT
};

struct NSimple {
  unsigned char kind;
  int line;
  Node *assignments, *args, *redirections;
};
struct NPipe {
  unsigned char kind;
  unsigned char background;
  NodeListEntry *commands;
};
struct NRedirected {
  unsigned char kind;
  int line;
  Node *body;
  Node *redirections;
};
struct NBinary {
  unsigned char kind;
  Node *left, *right;
};
struct NIf {
  unsigned char kind;
  Node *test, *then_part, *else_part;
};
struct NFor {
  unsigned char kind;
  int line;
  Node *words;
  Node *body;
  char *var_name;
};
struct NCase {
  unsigned char kind;
  int line;
  Node *subject;
  Node *items;
};
struct NCaseItem {
  unsigned char kind;
  Node *next;
  Node *patterns;
  Node *body;
};
struct NFunctionDef {
  unsigned char kind;
  int line;
  char *name;
  Node *body;
};
struct NWord {
  unsigned char kind;
  Node *next;
  char *text;
  NodeListEntry *backquotes;
};
struct NFile {
  unsigned char kind;
  Node *next;
  int fd;
  int unused;
  Node *target;
  char *expanded_name;
};
struct NDup {
  unsigned char kind;
  Node *next;
  int fd;
  int dup_fd;
  Node *dup_word;
  char *unused;
};
struct NHere {
  unsigned char kind;
  Node *next;
  int fd;
  int unused;
  Node *body;
  char *unused2;
};
struct NNot {
  unsigned char kind;
  Node *command;
};

union Node {
  unsigned char kind;
  NSimple simple;
  NPipe pipe;
  NRedirected redirected;
  NBinary binary;
  NIf if_;
  NFor for_;
  NCase case_;
  NCaseItem case_item;
  NFunctionDef function_def;
  NWord word;
  NFile file;
  NDup dup;
  NHere here;
  NNot not_;
};
extern Node *const NODE_EOF;

Node *parse_command(int interactive);
// Where a list ends: a command line at its newline (end of input gives
// NODE_EOF); a nested list at the word or token that closes it, after at
// least one command unless it may be empty (a case item, "$(...)").
enum class ListMode : unsigned char { nested, command_line, nested_may_be_empty };
Node *parse_list(ListMode mode);
Node *make_word_node();
struct FunctionRecord {
  int use_count;
  Node *definition;  // a NODE_FUNCTION_DEF inside the same block
};
FunctionRecord *copy_function_body(Node *node);
void release_function(FunctionRecord *f);
char *command_text(Node *node);

// ---- expansion -------------------------------------------------------------------

enum : int {
  EXPAND_FIELDS = 0x001,
  EXPAND_TILDE = 0x002,
  EXPAND_ASSIGN_TILDE = 0x004,
  EXPAND_REDIR = 0x008,
  EXPAND_CASE = 0x010,
  EXPAND_TILDE_COLON = 0x020,
  EXPAND_PARAM_WORD = 0x040,
  EXPAND_QUOTED = 0x100,
  EXPAND_KEEP_NUL = 0x200,
  EXPAND_DISCARD = 0x400
};
enum : int { UNESC_ALLOC = 0x01, UNESC_GLOB = 0x02, UNESC_GROW = 0x08, UNESC_HEAP = 0x10 };

struct StringListEntry {
  StringListEntry *next;
  char *text;
};
struct ArgList {
  StringListEntry *head;
  StringListEntry **tail;
};
inline void arglist_init(ArgList *list) {
  list->head = nullptr;
  list->tail = &list->head;
}
void expand_word(Node *word, ArgList *list, int flags);
char *expand_word_to_string(Node *word, int flags);  // the whole result, quote-removed
void expand_assignment(Node *word, int var_flags);  // expands NAME=value and sets it
bool case_match(Node *pattern, const char *subject);
char *remove_escapes(char *text, int flags);
char *pattern_from_escaped(char *text);
bool is_pattern(const char *text);
void free_regions();

// ---- arithmetic --------------------------------------------------------------------

struct ArithName {
  ArithName *next;
  const char *name;
};
struct ArithState {
  const char *error;
  const char *(*lookup)(const char *name);
  void (*assign)(const char *name, const char *value);
  ArithName *names_in_progress;
  void *(*alloc)(size_t size);  // scratch memory for one evaluation, released by the caller
  int depth;
};
int64_t arith_evaluate(ArithState *state, const char *text);
int64_t shell_arith(const char *text);

// ---- evaluation ------------------------------------------------------------------------

enum : int { EV_EXIT = 1, EV_TESTED = 2 };
enum : unsigned char {
  SKIP_NONE = 0,
  SKIP_BREAK = 1,
  SKIP_CONTINUE = 2,
  SKIP_FUNC = 4,
  SKIP_FILE = 8
};

struct BuiltinRecord {
  const char *name;  // flag digit, then the name
  int (*handler)(int argc, char **argv);
};
enum : int { BUILTIN_SPECIAL = 1, BUILTIN_REGULAR = 2, BUILTIN_ASSIGNMENT = 4 };
inline int builtin_bits(const BuiltinRecord *b) { return b->name[0] - '0'; }
extern const BuiltinRecord null_builtin;
extern const BuiltinRecord *const EVAL_BUILTIN;
extern const BuiltinRecord *const EXEC_BUILTIN;
extern const BuiltinRecord *const COMMAND_BUILTIN;

int evaluate_tree(Node *node, int flags);
int evaluate_string(const char *text, int flags);
int call_function(FunctionRecord *f, int argc, char **argv, int flags);
int run_builtin(const BuiltinRecord *b, int argc, char **argv, int flags);
void run_pending_traps();
void clear_traps();
void reset_evaluation();

// ---- builtins ---------------------------------------------------------------------------

const BuiltinRecord *find_builtin(const char *name);
int next_option(const char *letters);
void reset_builtin_options(char **argv);
bool is_special_builtin_name(const char *name);
int command_loop(int top);

// ---- command lookup ---------------------------------------------------------------------

enum : int { CMD_UNKNOWN = -1, CMD_EXTERNAL = 0, CMD_FUNCTION = 1, CMD_BUILTIN = 2 };
struct CommandEntry {
  int kind;
  union {
    int index;
    FunctionRecord *function;
    const BuiltinRecord *builtin;
  } u;
};
enum : int {
  LOOKUP_REPORT = 1,
  LOOKUP_CHECK_ABSOLUTE = 2,
  LOOKUP_REGULAR_ONLY = 16,
  LOOKUP_NO_FUNCTIONS = 32
};
int command_options(char **argv, const char **path, int *describe);
void locate_command(const char *name, CommandEntry *entry, int mode, const char *path);
int path_step(const char **cursor, const char *name, char **candidate);
[[noreturn]] void exec_program(const char *name, char **argv, const char *path, int index);
void path_changed(const char *value);
void clear_command_hash();
void mark_stale();
void define_function(const char *name, FunctionRecord *f);
FunctionRecord *find_function(const char *name);
void unset_function(const char *name);
const char *path_value();

// ---- jobs, processes, signals ---------------------------------------------------------

struct ProcessRecord {
  int pid;
  int status;
  char *command;
};
enum : unsigned char { JOB_RUNNING, JOB_STOPPED, JOB_DONE };
enum : unsigned char {
  JOB_SIGINT = 1,
  JOB_CONTROL = 2,
  JOB_WAITED = 4,
  JOB_USED = 8,
  JOB_CHANGED = 16
};
struct Job {
  ProcessRecord first;
  ProcessRecord *processes;
  int stop_status;
  unsigned process_count;
  unsigned char state;
  unsigned char flags;
  Job *previous;
};
enum : int { FORK_FOREGROUND = 0, FORK_BACKGROUND = 1, FORK_NO_JOB = 2 };
Job *make_job(unsigned count);
void free_job(Job *job);
int fork_shell(Job *job, Node *node, int mode);
int wait_for_job(Job *job);
int job_status(Job *job);
void set_signal(int signo);
void ignore_signal_for_good(int signo);
void signals_init();
void set_job_control(int on);
int wait_children(int mode, Job *job);
void report_changed_jobs();  // before a prompt, under job control

// ---- redirections ------------------------------------------------------------------------

struct RedirPair {
  int original;
  int copy;
};
struct RedirFrame {
  RedirFrame *next;
  int count;
  RedirPair pairs[];
};
void prepare_redirections(Node *list);
RedirFrame *push_redirection_frame(Node *list);
void apply_redirections(Node *list, int save);
int apply_redirections_safely(Node *list);
void pop_redirection_frame(int drop);
void unwind_redirections(RedirFrame *level);
void forget_saved_descriptors();
void register_close_on_pop(int fd);
int substitution_scope_enter();
void substitution_scope_leave(int depth);

// ---- entry ---------------------------------------------------------------------------------

[[noreturn]] void exit_shell();
void reset_exit_state(int kind);
[[noreturn]] void exit_after_exception();
int shell_parse_options(int *login);
void options_changed();
void set_positional(char **argv);
void free_positional();
const char *option_letters();
// The option of a long name as set -o knows it, or -1.
int find_long_option(const char *name);
void show_options(int plus);
int stopped_jobs_warning();

// Characters to tokens: operators, reserved words, alias substitution,
// redirection operators and words in the internal encoding that expansion
// reads. Here-document bodies are read here too.
#include "shell/shell.h"

#include <stdlib.h>
#include <string.h>

// Turns the shell's input into tokens. read_token asks read_token_raw for the next one, then skips
// newlines, maps reserved words and substitutes aliases as lexer.check_flags asks; words and
// redirections come from read_word. That loop looks up each character's class in the current
// syntax and tracks quotes, braces and arithmetic on a stack of syntax entries, while
// parse_substitution calls the parser back for nested commands. Results travel through
// shell->lexer (word_text, word_quoted, word_backquotes, redir_node), so they must be used before
// the next word is read. Pending here-document bodies are read when a newline is skipped or a
// substitution ends.
const char *const token_names[TOKEN_COUNT] = {
    "end of file", "newline", "redirection", "word",  ";",  "&",   "&&",       "||",
    "|",           "(",       ")",           ";;",    "`",  "!",   "case",     "do",
    "done",        "elif",    "else",        "esac",  "fi", "for", "function", "if",
    "in",          "then",    "until",       "while", "{",  "}"};

static const char to_end_marker[] = "";
// read_word compares this pointer by address, not by contents, to tell it from a here-document
// delimiter, so a caller must pass this very constant.
const char *const DELIMITER_TO_END = to_end_marker;

// ---- character classes -------------------------------------------------------

struct ClassRow {
  // Indexed by the SYN_ value: base, double quotes, single quotes, arithmetic. A double quote, for
  // example, opens a string in base, closes one in double quotes and is an ordinary character in
  // the other two.
  unsigned char by_syntax[4];
};
static constexpr ClassRow class_rows[14] = {
    {{CC_SPECIAL, CC_WORD, CC_WORD, CC_WORD}},              // blanks and & ; < > |
    {{CC_NEWLINE, CC_NEWLINE, CC_NEWLINE, CC_NEWLINE}},     // newline
    {{CC_WORD, CC_CTL, CC_CTL, CC_WORD}},                   // ! * - : = ? [ ] ~
    {{CC_DQUOTE, CC_ENDQUOTE, CC_WORD, CC_WORD}},           // "
    {{CC_DOLLAR, CC_DOLLAR, CC_WORD, CC_DOLLAR}},           // $
    {{CC_SQUOTE, CC_WORD, CC_ENDQUOTE, CC_WORD}},           // '
    {{CC_SPECIAL, CC_WORD, CC_WORD, CC_LPAREN}},            // (
    {{CC_SPECIAL, CC_WORD, CC_WORD, CC_RPAREN}},            // )
    {{CC_BACKSLASH, CC_BACKSLASH, CC_CTL, CC_BACKSLASH}},   // backslash
    {{CC_BACKQUOTE, CC_BACKQUOTE, CC_WORD, CC_BACKQUOTE}},  // backquote
    {{CC_ENDVAR, CC_ENDVAR, CC_WORD, CC_ENDVAR}},           // }
    {{CC_EOF, CC_EOF, CC_EOF, CC_EOF}},                     // end of input
    {{CC_WORD, CC_WORD, CC_WORD, CC_WORD}},                 // everything else
    {{CC_CTL, CC_CTL, CC_CTL, CC_CTL}},                     // the control bytes
};

// The numbers returned are positions in class_rows, so the two must change together.
static constexpr int row_of(int c) {
  switch (c) {
    case '\t':
    case ' ':
    case '&':
    case ';':
    case '<':
    case '>':
    case '|': return 0;
    case '\n': return 1;
    case '!':
    case '*':
    case '-':
    case ':':
    case '=':
    case '?':
    case '[':
    case ']':
    case '~': return 2;
    case '"': return 3;
    case '$': return 4;
    case '\'': return 5;
    case '(': return 6;
    case ')': return 7;
    case '\\': return 8;
    case '`': return 9;
    case '}': return 10;
    case PEOF: return 11;
    default: return is_control_byte(c) ? 13 : 12;
  }
}

struct ClassTable {
  // Slots 0 to 256 hold the 256 byte values and PEOF, so end of input needs no separate test
  // before the lookup.
  unsigned char rows[257];
};
static constexpr ClassTable make_class_table() {
  ClassTable t{};
  for (int c = 0; c <= 256; c++) t.rows[c] = static_cast<unsigned char>(row_of(c));
  return t;
}
static constexpr ClassTable class_table = make_class_table();
static_assert(class_table.rows[PEOF] == 11 && class_table.rows[0x85] == 13 &&
              class_table.rows['a'] == 12);

// c must be a byte from 0 to 255 or PEOF. A negative char would index before the table, which is
// why store_literal masks its byte first.
int char_class(int c, int syntax) { return class_rows[class_table.rows[c]].by_syntax[syntax]; }

// Binary search over the tail of token_names, which must stay in strcmp order from "!" to "}". A
// reserved word inserted out of order would make some lookups miss.
int keyword_token(const char *text) {
  int low = TOK_KW_NOT, high = TOK_KW_RBRACE;
  while (low <= high) {
    int mid = (low + high) / 2;
    int cmp = strcmp(text, token_names[mid]);
    if (cmp == 0) return mid;
    if (cmp < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  // Zero is free to mean "not reserved" because it is the number of end of file, which lies
  // outside the searched range.
  return 0;
}

static_assert(TOK_KW_RBRACE == 29 && TOK_KW_NOT == 13);

// ---- the syntax stack ----------------------------------------------------------

struct SyntaxEntry {
  unsigned char syntax;
  // Set while inside a quoted stretch within the braces of an expansion, as in "${x:-"a"}". A '}'
  // met there is an ordinary character.
  unsigned char inner_dquote;
  // Marks an entry pushed for an operand, so the '}' that brings var_nest to 0 also pops the
  // entry.
  unsigned char var_pushed;
  unsigned char in_dquote;
  // Braced expansions still open in this entry.
  int var_nest;
  // How many of those were opened in double-quote syntax. While it is above 0, a '"' belongs to
  // the operand and does not end the outer string.
  int dq_var_nest;
  // Open '(' inside an arithmetic expansion; at 0 the next "))" ends it.
  int paren_level;
};

// Returns a zeroed entry on top. The stack may move when it grows, so a SyntaxEntry pointer held
// across this call must be fetched again.
static SyntaxEntry *push_syntax(int syntax) {
  if (shell->lexer.syntax_top + 1 >= shell->lexer.syntax_capacity) {
    if (shell->lexer.syntax_capacity >= 4096) raise_syntax_error("nesting too deep");
    // Held against Ctrl-C: an interrupt between the two stores would leave
    // a capacity without its stack for the next command to write through.
    INTS_OFF();
    // Capacity goes 16, 32 and so on up to 4096, where the test above turns runaway nesting into a
    // syntax error.
    int capacity = shell->lexer.syntax_capacity ? shell->lexer.syntax_capacity * 2 : 16;
    shell->lexer.syntax_stack = static_cast<SyntaxEntry *>(
        realloc_or_die(shell->lexer.syntax_stack, capacity * sizeof(SyntaxEntry)));
    shell->lexer.syntax_capacity = capacity;
    INTS_ON();
  }
  SyntaxEntry *e = &shell->lexer.syntax_stack[++shell->lexer.syntax_top];
  memset(e, 0, sizeof *e);
  e->syntax = static_cast<unsigned char>(syntax);
  e->in_dquote = syntax == SYN_DQUOTE;
  return e;
}

// An exception can leave read_word without its own clean-up, so everything half done is dropped
// here. A top of -1 means empty: the next push lands at index 0. The stack's memory and capacity
// are kept for reuse.
void lexer_reset() {
  shell->lexer.syntax_top = -1;
  shell->lexer.token_pushed_back = 0;
  shell->lexer.check_flags = 0;
  shell->lexer.heredoc_list = nullptr;
  shell->parser.parse_depth = 0;
}

// ---- the word reader -----------------------------------------------------------

enum : int { END_AMP_GT = 0x1000 };

struct WordReader {
  const char *delimiter;
  int strip_tabs;
  bool heredoc;  // reading a here-document body
  bool literal;  // ... whose delimiter was quoted
  int base;      // index of this word's first syntax entry
  int quoted;
  // Set between "$'" and its closing quote, where the main loop decodes backslash escapes that
  // plain single quotes would keep.
  bool dollar_squote;
  NodeListEntry *bq_head;
  // Points at the link to fill next, so substitutions are listed in the order they appear in the
  // word.
  NodeListEntry **bq_tail;
};

static SyntaxEntry *top() { return &shell->lexer.syntax_stack[shell->lexer.syntax_top]; }

// Inside single quotes a backslash before a newline is ordinary text, so the raw reader is used;
// elsewhere that pair vanishes as a line continuation.
static int reader_next(WordReader &r) {
  return top()->syntax == SYN_SQUOTE ? next_char() : next_char_joined();
}

// Checks whether the line that starts with c is the delimiter line. Returns
// PEOF when it is (the body ends), else the character to continue with.
static int check_delimiter(WordReader &r, int c) {
  if (r.strip_tabs)
    while (c == '\t') c = r.literal ? next_char() : next_char_joined();
  const char *d = r.delimiter;
  size_t k = 0;
  // Matches as it reads, without buffering: the k characters matched so far equal the first k of
  // the delimiter, so they can be rebuilt from d later.
  while (d[k] && c == static_cast<unsigned char>(d[k])) {
    k++;
    c = r.literal ? next_char() : next_char_joined();
  }
  if (!d[k] && (c == '\n' || c == PEOF)) {
    if (!vars.trap_depth) shell->input.current->line++;
    shell->input.need_prompt = shell->input.do_prompt;
    // The negative value, unlike PEOF, ends read_word's loop at once, before any class lookup;
    // read_word then sets its terminator to PEOF.
    return -1;
  }
  if (k == 0) return c;
  // Partial match: the consumed prefix and the character that broke it are pushed back as input.
  // With delimiter EOF and line "EOX", k is 2, c is 'X', and "EOX" is read again from its 'E'. The
  // size k + 2 covers the prefix, that character and the final NUL.
  char *again = static_cast<char *>(alloc_or_die(k + 2));
  memcpy(again, d, k);
  size_t n = k;
  if (c != PEOF) again[n++] = static_cast<char>(c);
  again[n] = 0;
  push_string(again, nullptr);
  return next_char();
}

// Writes without a bounds check; the caller must have reserved room with stack_str_reserve.
static char *store(char *p, int c) {
  *p++ = static_cast<char>(c);
  return p;
}

// $'...' escapes: returns the decoded byte, or -1 for a dropped NUL, or
// -2 - c when the backslash and c stand for themselves.
static int decode_dollar_escape(int c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 'b': return '\b';
    case 't': return '\t';
    case 'f': return '\f';
    case 'a': return '\a';
    case 'v': return '\v';
    case '\\': return '\\';
    case '\'': return '\'';
    case '"': return '"';
    case 'e':
    case 'E': return 033;
    // Shifted by 2 to keep clear of -1, so any result below -1 means "unknown escape": 'q' (113)
    // gives -115.
    default: return -2 - c;
  }
}

static int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Puts CTL_ESC before a byte that expansion would otherwise act on, so a decoded '$' or control
// byte stays plain text. Bodies with a quoted delimiter are stored without such marks.
static char *store_literal(WordReader &r, char *p, int c) {
  p = stack_str_reserve(4, p);
  int cls = char_class(c & 0xff, SYN_DQUOTE);
  if (cls == CC_CTL || is_control_byte(c) || c == '\\' || c == '$' || c == '`' || c == '"' ||
      c == '}' || c == '\'')
    if (!(r.heredoc && r.literal)) p = store(p, CTL_ESC);
  return store(p, c);
}

// Reads the escape after a backslash in $'...'. Hex takes one or two digits and octal up to three,
// so \x41 and \101 both give 65, 'A'. A character that does not fit is put back for the main loop.
static char *read_dollar_escape(WordReader &r, char *p) {
  int c = next_char();
  int value;
  if (c == 'x') {
    int d = next_char(), h = hex_value(d);
    // "\x" without a hex digit is no escape: both characters are kept and the one after them is
    // read again.
    if (h < 0) {
      unget_char();
      p = store_literal(r, p, '\\');
      return store_literal(r, p, 'x');
    }
    value = h;
    d = next_char();
    if ((h = hex_value(d)) >= 0)
      value = value * 16 + h;
    else
      unget_char();
  } else if (c >= '0' && c <= '7') {
    value = c - '0';
    for (int i = 0; i < 2; i++) {
      int d = next_char();
      if (d < '0' || d > '7') {
        unget_char();
        break;
      }
      value = value * 8 + (d - '0');
    }
    // Three octal digits reach 511, so the value is cut to a byte: \400 is 256 and becomes 0.
    value &= 0xff;
  } else if (c == PEOF) {
    unget_char();
    return store_literal(r, p, '\\');
  } else {
    value = decode_dollar_escape(c);
    if (value < -1) {
      p = store_literal(r, p, '\\');
      return store_literal(r, p, c);
    }
  }
  // A NUL would end the word's C string early, so \0 and \x00 add nothing.
  if (value == 0) return p;
  return store_literal(r, p, value);
}

static char *parse_substitution(WordReader &r, char *p, int kind);
static char *parse_parameter(WordReader &r, char *p, int c);

static bool is_special_param(int c) {
  return c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' || c == '@' ||
         (c >= '0' && c <= '9');
}

// What follows a '$'. Returns the new position; *again is set to a
// character that must be processed by the main loop instead of reading.
static char *parse_dollar(WordReader &r, char *p, int *again) {
  int c = next_char_joined();
  *again = -1;
  // Under CHK_EOFMARK the word is taken as written: '$' starts no expansion, and read_word treats
  // a backquote alike.
  if (shell->lexer.check_flags & CHK_EOFMARK) {
    unget_char();
    return store(p, '$');
  }
  if (c == '(') {
    int d = next_char_joined();
    if (d == '(') {
      // The pushed entry makes the main loop read on in arithmetic syntax until read_close_paren
      // finds the matching "))" and pops it.
      SyntaxEntry *e = push_syntax(SYN_ARITH);
      e->in_dquote = 1;
      return store(p, CTL_ARI);
    }
    unget_char();
    return parse_substitution(r, p, CTL_BACKQ);
  }
  if (c == '{' || is_name_start(c) || is_special_param(c)) return parse_parameter(r, p, c);
  // The quote goes back to the main loop through *again, which opens single quotes as usual;
  // dollar_squote then turns on the escapes. Inside double quotes "$'" is two plain characters.
  if (c == '\'' && top()->syntax == SYN_BASE && !r.heredoc) {
    r.dollar_squote = true;
    *again = c;
    return p;
  }
  unget_char();
  return store(p, '$');
}

// After "${#": decides whether '#' asks for a length (${#name}, ${#?}) or is
// the parameter itself (${#}, ${#-x}). Returns the next character to read as
// the name; *length tells which.
static int read_length_prefix(bool *length) {
  int d = next_char_joined();
  if (is_name_start(d) || (d >= '0' && d <= '9')) {
    *length = true;
    return d;
  }
  if (is_special_param(d) || d == '@') {
    int e = next_char_joined();
    unget_char();
    // One more character decides: in ${#?} a '}' follows, so '?' is the parameter whose length is
    // wanted.
    if (e == '}') {
      *length = true;
      return d;
    }
    // ${#-x} and the like: the parameter is '#' itself.
    shell->input.current->last_chars[1] = d;  // keep d as the next character
    shell->input.current->last_chars[0] = e;
    // Two characters have been read too far, so both slots are refilled: d comes back first and
    // then e. For ${#-x} the name is '#', and '-' is then read as its operator.
    shell->input.current->unget_count = 2;
    return '#';
  }
  unget_char();
  return '#';
}

// The operator after a braced name, starting with c: returns its subtype,
// or 0 when c opens none (the main loop then sees c again).
static int read_parameter_operator(int c) {
  int colon = 0;
  switch (c) {
    case '}': return VSUB_NORMAL;
    case ':': {
      int d = next_char_joined();
      // ${x:-y} gives VSUB_MINUS with VSUB_COLON added, while in ${x:2} the '2' is put back as the
      // start of the offset.
      if (d == '-' || d == '+' || d == '?' || d == '=') {
        colon = VSUB_COLON;
        c = d;
      } else {
        unget_char();
        return VSUB_SUBSTR;
      }
    }
      [[fallthrough]];
    case '-':
    case '+':
    case '?':
    case '=':
      return (c == '-'   ? VSUB_MINUS
              : c == '+' ? VSUB_PLUS
              : c == '?' ? VSUB_QUESTION
                         : VSUB_ASSIGN) |
             colon;
    case '%':
    case '#': {
      // A doubled sign asks for the longest match: ${x##a} is VSUB_TRIM_LEFT_MAX, ${x#a}
      // VSUB_TRIM_LEFT.
      int d = next_char_joined();
      bool twice = d == c;
      if (!twice) unget_char();
      return c == '%' ? (twice ? VSUB_TRIM_RIGHT_MAX : VSUB_TRIM_RIGHT)
                      : (twice ? VSUB_TRIM_LEFT_MAX : VSUB_TRIM_LEFT);
    }
    case '/': {
      int d = next_char_joined();
      if (d == '/') return VSUB_REPLACE_ALL;
      unget_char();
      return VSUB_REPLACE;
    }
    default: unget_char(); return 0;
  }
}

// The word after the operator is read up to the closing brace, in the
// syntax the operator asks for.
static void enter_parameter_operand(int subtype) {
  int kind = subtype & VSUB_KIND_MASK;
  SyntaxEntry *cur = top();
  // Patterns are read in base syntax even inside double quotes, so that
  // "${x#*.}" matches with an active '*' and only explicit quoting inside
  // the braces makes pattern characters literal.
  int operand_syntax = (kind >= VSUB_TRIM_RIGHT && kind <= VSUB_TRIM_LEFT_MAX) ||
                               kind == VSUB_REPLACE || kind == VSUB_REPLACE_ALL
                           ? SYN_BASE
                       : cur->syntax == SYN_ARITH ? static_cast<int>(SYN_DQUOTE)
                                                  : cur->syntax;
  // A separate entry is needed when the syntax changes, or when the expansion sits in an inner
  // quoted stretch whose inner_dquote would hide its '}'. Otherwise the current entry just counts
  // one more open brace. For "${x#*.}" a base entry is pushed over the double-quote one and popped
  // at the '}'.
  if (operand_syntax != cur->syntax || cur->inner_dquote) {
    cur = push_syntax(operand_syntax);
    cur->var_pushed = 1;
  }
  cur->var_nest++;
  if (cur->syntax == SYN_DQUOTE) cur->dq_var_nest++;
}

// Writes CTL_VAR, a subtype byte, the name and '='. An operand, if there is one, is left to the
// main loop, which adds CTL_ENDVAR at the closing brace.
static char *parse_parameter(WordReader &r, char *p, int c) {
  p = store(p, CTL_VAR);
  // Kept as an offset because adding the name can move the string; a saved pointer could then go
  // stale. The zero stored next holds the place until the subtype is known.
  size_t subtype_at = p - arena.next_free;
  p = store(p, 0);
  bool braced = c == '{';
  int subtype = braced ? 0 : VSUB_NORMAL;
  bool length = false;
  if (braced) {
    c = next_char_joined();
    if (c == '#') c = read_length_prefix(&length);
  }
  size_t name_start = p - arena.next_free;
  if (is_name_start(c)) {
    do {
      p = stack_str_put(c, p);
      c = next_char_joined();
    } while (is_name_char(c));
  } else if (c >= '0' && c <= '9') {
    // Without braces one digit is taken, so $12 is $1 followed by a '2', while ${12} is parameter
    // 12.
    do {
      p = stack_str_put(c, p);
      c = next_char_joined();
    } while (braced && c >= '0' && c <= '9');
  } else if (is_special_param(c) || c == '@') {
    p = stack_str_put(c, p);
    c = next_char_joined();
  }
  bool have_name = static_cast<size_t>(p - arena.next_free) > name_start;
  if (!braced) {
    unget_char();
  } else if (!have_name) {
    // No name was found, as in "${}". Subtype 0 records that, and the character is put back so
    // that the main loop still finds the closing brace.
    unget_char();
    subtype = 0;
  } else if (length) {
    // On '}' the main loop closes the expansion.
    unget_char();
    subtype = c == '}' ? VSUB_LENGTH : 0;
  } else {
    subtype = read_parameter_operator(c);
  }
  p = stack_str_reserve(4, p);
  arena.next_free[subtype_at] = static_cast<char>(subtype);
  p = store(p, '=');
  // VSUB_NORMAL has already consumed its '}' or never had one. Other subtypes, VSUB_LENGTH
  // included, must raise var_nest here or their '}' would be stored as text.
  if (subtype != VSUB_NORMAL) enter_parameter_operand(subtype);
  return p;
}

// Old-style command substitution: collects the text up to the closing
// backquote, undoing the backslashes that protected it.
static char *collect_backquoted() {
  bool in_dq = top()->syntax == SYN_DQUOTE;
  char *p = stack_str_start();
  for (;;) {
    int c = next_char_joined();
    if (c == '`') break;
    if (c == PEOF) raise_syntax_error("EOF in backquote substitution");
    if (c == '\\') {
      int d = next_char();
      // One layer of backslashes is removed, so \` becomes a backquote that opens a nested
      // substitution when the text is parsed. Before another character, as in \n, the backslash
      // stays.
      if (d == '\\' || d == '`' || d == '$' || (in_dq && d == '"')) {
        p = stack_str_put(d, p);
        continue;
      }
      p = stack_str_put('\\', p);
      if (d == PEOF) {
        // End of input is put back so that the next round reports the unclosed backquote.
        unget_char();
        continue;
      }
      c = d;
    }
    if (c == '\n') newline_no_prompt();
    p = stack_str_put(c, p);
  }
  return stack_str_finish(p);
}

// Parses a nested command in the middle of a word. kind 0 means backquotes, whose text is first
// collected and then read as input; otherwise the parser reads on from the current input up to
// ')'. The tree joins the word's list, and a single kind byte marks its place in the text.
static char *parse_substitution(WordReader &r, char *p, int kind) {
  size_t saved_length = p - arena.next_free;
  // The unfinished word lies at arena.next_free, so this allocation claims its bytes where they
  // are, and nothing the parser allocates can overwrite them.
  char *saved = static_cast<char *>(stack_alloc(saved_length + 1));
  bool old_style = kind == 0;
  int line = shell->input.current->line;
  bool pushed = false;
  unsigned char saved_prompt = shell->input.do_prompt;
  if (old_style) {
    char *text = collect_backquoted();
    if (*text) {
      input_set_string(text);
      shell->input.current->line = line;
      pushed = true;
    }
    shell->input.do_prompt = 0;
    kind = CTL_BACKQ;
  }
  NodeListEntry *entry = static_cast<NodeListEntry *>(stack_alloc_zeroed(sizeof(NodeListEntry)));
  *r.bq_tail = entry;
  r.bq_tail = &entry->next;
  HereDoc *saved_heredocs = shell->lexer.heredoc_list;
  // The inner command starts with an empty list, so its here-documents are not mixed with those
  // still waiting outside. Their bodies are read below before the outer list returns and, for
  // backquotes, before the collected text is popped.
  shell->lexer.heredoc_list = nullptr;
  unsigned char saved_check = shell->lexer.check_flags;
  int saved_syntax_top = shell->lexer.syntax_top;
  Node *tree = nullptr;
  if (!old_style || pushed) {
    tree = parse_list(ListMode::nested_may_be_empty);
    int t = read_token();
    // Collected backquote text must be used up entirely, while the other forms must stop at their
    // own ')'.
    if (old_style ? t != TOK_EOF : t != TOK_RPAREN)
      raise_unexpected_token(old_style ? -1 : TOK_RPAREN);
  }
  shell->lexer.syntax_top = saved_syntax_top;
  read_heredoc_bodies();
  shell->lexer.heredoc_list = saved_heredocs;
  shell->lexer.check_flags = saved_check;
  entry->node = tree;
  if (old_style) {
    if (pushed) input_pop();
    shell->input.do_prompt = saved_prompt;
  }
  shell->lexer.token_pushed_back = 0;
  // Rebuilds the word as a fresh growing string from the saved part. The old p is of no use after
  // the parser has run.
  p = stack_str_start();
  p = stack_str_append_n(saved, saved_length, p);
  p = stack_str_reserve(4, p);
  return store(p, kind);
}

// After a word of digits (or none) that ends at '<' or '>' (or "&>"): reads the
// rest of the operator and leaves its node in the lexer's redir_node.
static int read_redirection_operator(int terminator) {
  // read_word has ended the digits with a NUL. "2>f" gives 2, and a bare '>' gives -1, replaced
  // below by 0 for '<' or 1 for an output operator.
  int fd = *arena.next_free ? atoi(arena.next_free) : -1;
  int kind;
  // For "&>" both characters are already consumed; reading another would swallow the start of the
  // file name.
  int c2 = terminator == END_AMP_GT ? 0 : next_char_joined();
  bool strip = false;
  if (terminator == END_AMP_GT) {
    kind = NODE_REDIR_TO_BOTH;
  } else if (terminator == '>') {
    kind = c2 == '>'   ? NODE_REDIR_APPEND
           : c2 == '|' ? NODE_REDIR_CLOBBER
           : c2 == '&' ? NODE_DUP_TO
                       : -1;
    if (kind < 0) {
      unget_char();
      kind = NODE_REDIR_TO;
    }
  } else {
    if (c2 == '<') {
      kind = NODE_HEREDOC_LITERAL;
      int c3 = next_char_joined();
      if (c3 == '-')
        strip = true;
      else
        unget_char();
    } else {
      kind = c2 == '>' ? NODE_REDIR_FROM_TO : c2 == '&' ? NODE_DUP_FROM : -1;
      if (kind < 0) {
        unget_char();
        kind = NODE_REDIR_FROM;
      }
    }
  }
  if (fd < 0) fd = terminator == '<' ? 0 : 1;
  Node *n = static_cast<Node *>(stack_alloc_zeroed(sizeof(Node)));
  n->kind = static_cast<unsigned char>(kind);
  n->file.fd = fd;
  if (kind == NODE_HEREDOC_LITERAL) {
    HereDoc *h = static_cast<HereDoc *>(stack_alloc_zeroed(sizeof(HereDoc)));
    h->node = n;
    h->strip_tabs = strip;
    // Left here for take_last_heredoc, since the delimiter word has not been read yet.
    shell->lexer.last_heredoc = h;
  }
  shell->lexer.redir_node = n;
  return TOK_REDIR;
}

// A backslash outside single quotes: inside double quotes it quotes only the
// characters that are special there and otherwise stands for itself.
static char *read_backslash(WordReader &r, SyntaxEntry *e, char *p, int *again) {
  int d = next_char();
  if (d == PEOF) {
    p = store(p, CTL_ESC);
    // A backslash at the very end stands for itself, and PEOF goes back through *again so that the
    // main loop ends the word.
    p = store(p, '\\');
    *again = PEOF;
    return p;
  }
  // In double quotes "\$" stores an escaped '$' alone, while "\q" stores an escaped backslash and
  // then an escaped 'q'. In a here-document body \" keeps its backslash unless it is within
  // braces.
  if (e->syntax == SYN_DQUOTE &&
      !(d == '\\' || d == '`' || d == '$' || (d == '"' && (!r.heredoc || e->var_nest > 0)) ||
        (d == '}' && e->var_nest > 0))) {
    p = store(p, CTL_ESC);
    p = store(p, '\\');
  }
  p = store(p, CTL_ESC);
  p = store(p, d);
  r.quoted = 1;
  return p;
}

static char *read_end_quote(WordReader &r, SyntaxEntry *e, char *p, int c) {
  // Outside braces, a quote in a here-document body is ordinary text.
  if (r.heredoc && e->var_nest == 0) return store(p, c);
  // In "${x:-"a"}" the second '"' finds dq_var_nest at 1, so the syntax stays and inner_dquote
  // flips on, then off at the third. The '}' lowers the count to 0, and the last '"' returns to
  // base.
  if (e->dq_var_nest == 0) {
    e->syntax = SYN_BASE;
    e->in_dquote = 0;
  }
  r.quoted = 1;
  r.dollar_squote = false;
  if (c == '"' && e->var_nest > 0) e->inner_dquote ^= 1;
  if (!r.heredoc) p = store(p, CTL_QUOTEMARK);
  return p;
}

// A '}' counts as the end of an expansion when one is open in this entry and no inner quotes
// surround it. Popping a pushed entry brings back the syntax outside the braces.
static char *read_end_brace(SyntaxEntry *e, char *p, int c) {
  if (e->inner_dquote || e->var_nest <= 0) return store(p, c);
  e->var_nest--;
  if (e->var_nest == 0 && e->var_pushed)
    shell->lexer.syntax_top--;
  else if (e->dq_var_nest > 0)
    e->dq_var_nest--;
  return store(p, CTL_ENDVAR);
}

// A ')' that closes no '(' of its own ends an arithmetic expansion when
// another follows.
static char *read_close_paren(SyntaxEntry *e, char *p, int c) {
  // In $(((1+2)*3)) the ')' after 2 lowers the level from 1 to 0; the next one finds another ')'
  // behind it and ends the expansion.
  if (e->paren_level > 0) {
    e->paren_level--;
    return store(p, c);
  }
  int d = next_char_joined();
  if (d == ')') {
    shell->lexer.syntax_top--;
    return store(p, CTL_ENDARI);
  }
  unget_char();
  return store(p, ')');
}

// A blank or operator character in base syntax ends the word, unless "<(" or
// ">(" opens a process substitution. Returns the terminator, or -1 to go on.
static int read_operator_char(WordReader &r, char **pp, int c) {
  if (c == '&' || c == '<' || c == '>') {
    int d = next_char_joined();
    // Both characters stay consumed here, unlike the other terminators, so read_word has to put
    // back two if this turns out to be no redirection.
    if (c == '&' && d == '>') return END_AMP_GT;
    if ((c == '<' || c == '>') && d == '(') {
      *pp = parse_substitution(r, *pp, c == '<' ? CTL_FROMPROC : CTL_TOPROC);
      return -1;
    }
    unget_char();
  }
  return c;
}

static void check_word_closed(const WordReader &r, int syntax, const char *delimiter) {
  // An unclosed quote or expansion leaves an entry too many or a changed syntax. The last test
  // catches ${x:-a without its brace in base syntax, where the entry itself is unchanged.
  if (shell->lexer.syntax_top != r.base || top()->syntax != syntax) {
    if (top()->syntax == SYN_ARITH) raise_syntax_error("missing '))'");
    if (!delimiter && top()->syntax != SYN_BASE && !top()->var_pushed)
      raise_syntax_error("unterminated quoted string");
    raise_syntax_error("missing '}'");
  }
  if (top()->var_nest) raise_syntax_error("missing '}'");
}

// Reads one word (or a redirection operator with its descriptor) starting
// with c. See the header for the delimiter conventions.
int read_word(int c, int syntax, const char *delimiter, int strip_tabs) {
  WordReader r;
  r.delimiter = delimiter;
  r.strip_tabs = strip_tabs;
  r.heredoc = delimiter && delimiter != DELIMITER_TO_END;
  r.literal = r.heredoc && syntax == SYN_SQUOTE;
  r.quoted = 0;
  r.dollar_squote = false;
  r.bq_head = nullptr;
  r.bq_tail = &r.bq_head;
  int saved_top = shell->lexer.syntax_top;
  push_syntax(syntax);
  r.base = shell->lexer.syntax_top;
  char *p = stack_str_start();
  int terminator = -1;
  // The first line may already be the delimiter, which gives an empty body.
  if (r.heredoc) c = check_delimiter(r, c);
  while (c >= 0) {
    // Room for what one round stores directly, at most four bytes in read_backslash; helpers that
    // add more reserve for themselves.
    p = stack_str_reserve(8, p);
    // Fetched anew each round, because the last one may have pushed, popped or moved the stack.
    SyntaxEntry *e = top();
    int cls = char_class(c, e->syntax);
    int again = -1;
    switch (cls) {
      case CC_WORD: p = store(p, c); break;
      case CC_NEWLINE:
        // A newline ends an ordinary word, but within quotes, within braces or with a delimiter
        // set it is part of the text.
        if (e->syntax == SYN_BASE && e->var_nest == 0 && !delimiter) {
          terminator = c;
          goto done;
        }
        p = store(p, c);
        newline_prompt();
        if (r.heredoc) {
          c = check_delimiter(r, r.literal ? next_char() : next_char_joined());
          continue;
        }
        break;
      case CC_CTL:
        if (r.dollar_squote && c == '\\' && e->syntax == SYN_SQUOTE) {
          p = read_dollar_escape(r, p);
          break;
        }
        if (!(r.heredoc && r.literal)) p = store(p, CTL_ESC);
        p = store(p, c);
        break;
      case CC_BACKSLASH: p = read_backslash(r, e, p, &again); break;
      case CC_SQUOTE:
        e->syntax = SYN_SQUOTE;
        if (!r.heredoc) p = store(p, CTL_QUOTEMARK);
        break;
      case CC_DQUOTE:
        e->syntax = SYN_DQUOTE;
        e->in_dquote = 1;
        if (e->var_nest > 0) e->inner_dquote ^= 1;
        if (!r.heredoc) p = store(p, CTL_QUOTEMARK);
        break;
      case CC_ENDQUOTE: p = read_end_quote(r, e, p, c); break;
      case CC_DOLLAR: p = parse_dollar(r, p, &again); break;
      case CC_ENDVAR: p = read_end_brace(e, p, c); break;
      case CC_LPAREN:
        e->paren_level++;
        p = store(p, c);
        break;
      case CC_RPAREN: p = read_close_paren(e, p, c); break;
      case CC_BACKQUOTE:
        if (shell->lexer.check_flags & CHK_EOFMARK) {
          p = store(p, c);
          r.quoted = 1;
        } else {
          p = parse_substitution(r, p, 0);
        }
        break;
      case CC_EOF: terminator = PEOF; goto done;
      case CC_SPECIAL:
        // Blanks and operators within braces belong to the operand, as in ${x:-a b}.
        if (e->var_nest > 0) {
          p = store(p, c);
          break;
        }
        terminator = read_operator_char(r, &p, c);
        if (terminator >= 0) goto done;
        break;
    }
    if (again >= 0) {
      c = again;
      continue;
    }
    c = reader_next(r);
  }
  terminator = PEOF;
done:
  check_word_closed(r, syntax, delimiter);
  shell->lexer.syntax_top = saved_top;
  // Unquoted digits right before the operator name the descriptor: "2>f" is a redirection of 2,
  // but "a2>f" and a quoted "2" are words, and the operator is put back for the next token.
  if (!delimiter && !r.quoted &&
      (terminator == '<' || terminator == '>' || terminator == END_AMP_GT)) {
    p = stack_str_reserve(1, p);
    *p = 0;
    if (is_small_number(arena.next_free)) return read_redirection_operator(terminator);
  }
  if (terminator == END_AMP_GT) {
    unget_char();
    // End of input is put back as well, so that the next token is TOK_EOF; with a delimiter set it
    // belongs to this word.
    unget_char();
  } else if (terminator != PEOF || !delimiter) {
    unget_char();
  }
  shell->lexer.word_text = stack_str_finish(p);
  shell->lexer.word_quoted = r.quoted;
  shell->lexer.word_backquotes = r.bq_head;
  return TOK_WORD;
}

// Hands the descriptor over once; clearing the field keeps it from being claimed again for a later
// redirection.
HereDoc *take_last_heredoc() {
  HereDoc *h = shell->lexer.last_heredoc;
  shell->lexer.last_heredoc = nullptr;
  return h;
}

void read_heredoc_bodies() {
  while (HereDoc *h = shell->lexer.heredoc_list) {
    // Unlinked before its body is read: a substitution in the body saves and restores the list,
    // and would otherwise bring this entry back.
    shell->lexer.heredoc_list = h->next;
    prompt_if(shell->input.need_prompt, 2);
    bool literal = h->node->kind == NODE_HEREDOC_LITERAL;
    // With a quoted delimiter the first character, like the rest, is read without joining lines.
    int c = literal ? next_char() : next_char_joined();
    read_word(c, literal ? SYN_SQUOTE : SYN_DQUOTE, h->delimiter, h->strip_tabs);
    h->node->here.body = make_word_node();
  }
}

// ---- tokens ----------------------------------------------------------------

static int read_token_raw() {
  if (shell->lexer.token_pushed_back) {
    // The lexer's word fields still hold the pushed-back token's text, so returning its number is
    // enough.
    shell->lexer.token_pushed_back = 0;
    return shell->lexer.last_token;
  }
  prompt_if(shell->input.need_prompt, 2);
  for (;;) {
    int c = next_char_joined();
    switch (c) {
      case ' ':
      case '\t': continue;
      case '#':
        while ((c = next_char()) != '\n' && c != PEOF) {
        }
        // The newline is put back because it is a token of its own; a comment does not swallow the
        // end of the command.
        unget_char();
        continue;
      case '\n': newline_no_prompt(); return shell->lexer.last_token = TOK_NEWLINE;
      case PEOF: return shell->lexer.last_token = TOK_EOF;
      case '(': return shell->lexer.last_token = TOK_LPAREN;
      case ')': return shell->lexer.last_token = TOK_RPAREN;
      case '&':
      case '|':
      case ';': {
        int d = next_char_joined();
        if (d == c)
          return shell->lexer.last_token = c == '&' ? TOK_AND : c == '|' ? TOK_OR : TOK_ENDCASE;
        unget_char();
        // '>' has been put back, so read_word starts at '&' with an empty word and meets "&>"
        // itself.
        if (c == '&' && d == '>')
          return shell->lexer.last_token = read_word(c, SYN_BASE, nullptr, 0);
        return shell->lexer.last_token = c == '&' ? TOK_BACKGROUND : c == '|' ? TOK_PIPE : TOK_SEMI;
      }
      default: return shell->lexer.last_token = read_word(c, SYN_BASE, nullptr, 0);
    }
  }
}

int read_token() {
  // The flags serve one token. They are cleared below, so the parser must set them again before
  // each read.
  int flags = shell->lexer.check_flags;
  if (shell->input.current->free_pushes && !shell->lexer.token_pushed_back)
    release_delayed_pushes();
  for (;;) {
    int t = read_token_raw();
    if (flags & CHK_NEWLINE)
      while (t == TOK_NEWLINE) {
        read_heredoc_bodies();
        shell->lexer.check_flags = 0;
        t = read_token_raw();
      }
    // Adds flags set while the token was being read.
    flags |= shell->lexer.check_flags;
    shell->lexer.check_flags = 0;
    if (t == TOK_WORD && !shell->lexer.word_quoted) {
      if (flags & CHK_KEYWORD) {
        int kw = keyword_token(shell->lexer.word_text);
        if (kw) return shell->lexer.last_token = kw;
      }
      if (flags & CHK_ALIAS) {
        if (Alias *a = alias_lookup(shell->lexer.word_text, true)) {
          if (*a->value) push_string(a->value, a);
          // The loop goes on with the same flags, so the first word of the alias value can itself
          // be a reserved word or alias. An empty value makes the word disappear.
          continue;
        }
      }
    }
    return t;
  }
}

// The token is kept as read, but a pushed-back word passes the checks of read_token again, so it
// can still become a reserved word if the next call asks for that.
int peek_token() {
  int t = read_token();
  shell->lexer.token_pushed_back = 1;
  return t;
}

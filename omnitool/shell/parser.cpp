// Recursive descent from tokens to the command tree, the block copy that
// keeps a function body alive, and the rendering of a tree as text.
#include "shell/shell.h"

#include <stdlib.h>
#include <string.h>

// Turns tokens into a tree of nodes, copies a tree into one heap block and prints a tree as short
// text. Control runs down from lists through and-or chains and pipelines to single commands, and
// compound commands call back into the list parser. The levels share the lexer state: check_flags
// is set before a read to say how the next token may be taken, and token_pushed_back hands one
// token back to whichever level wants it. Parsed nodes come from the stack arena, so a tree that
// must outlive it goes through copy_function_body, which walks it twice with the same code.
static Node eof_node;
// Recognised by its address, never by its contents. It keeps end of input apart from a blank line,
// for which parse_command returns null.
Node *const NODE_EOF = &eof_node;

constexpr int PARSE_DEPTH_LIMIT = 1000;
constexpr unsigned char KEYWORDS = CHK_KEYWORD | CHK_ALIAS;
// For places where line breaks may come before the next token, such as after a pipe sign, after &&
// or inside a compound command. KEYWORDS is for places where a newline ends the command.
constexpr unsigned char KEYWORDS_NL = CHK_KEYWORD | CHK_ALIAS | CHK_NEWLINE;

// Nesting is counted so that deep input ends in a syntax error rather than
// in the guard page; an error resets the count when the next parse starts.
static void enter_nesting() {
  // Lists and commands both count, so one compound command inside another costs two levels. A
  // plain command on a line stands at depth 2, and one inside d brace groups at 2 + 2d, so 499
  // groups parse and the 500th raises the error.
  if (++shell->parser.parse_depth > PARSE_DEPTH_LIMIT) raise_syntax_error("nesting too deep");
}

// The zeroed memory matters: the callers set only the fields they need and rely on list links and
// optional parts being null. T must begin as Node does, because the result is later viewed through
// as_node.
template <typename T>
static T *new_node(unsigned char kind) {
  T *n = static_cast<T *>(stack_alloc_zeroed(sizeof(T)));
  n->kind = kind;
  return n;
}
static Node *as_node(void *p) { return static_cast<Node *>(p); }

// Takes the text and the list of command substitutions from the token just read, so it must be
// called before the next read_token replaces them.
Node *make_word_node() {
  NWord *w = new_node<NWord>(NODE_WORD);
  w->text = shell->lexer.word_text;
  w->backquotes = shell->lexer.word_backquotes;
  return as_node(w);
}

static void expect(int token) {
  if (read_token() != token) raise_unexpected_token(token);
}

// Tokens that close a surrounding construct. The list parser stops in front of them and leaves
// them to the caller, which knows which one it expects.
static bool ends_list(int t) {
  switch (t) {
    case TOK_EOF:
    case TOK_RPAREN:
    case TOK_ENDCASE:
    case TOK_ENDBQUOTE:
    case TOK_KW_DO:
    case TOK_KW_DONE:
    case TOK_KW_ELIF:
    case TOK_KW_ELSE:
    case TOK_KW_ESAC:
    case TOK_KW_FI:
    case TOK_KW_THEN:
    case TOK_KW_RBRACE: return true;
    default: return false;
  }
}

static Node *parse_and_or();
static Node *parse_command_node();

// Clears what an abandoned parse may have left behind: a pushed-back token, pending here-documents
// and the nesting count. Returns null for a blank line and NODE_EOF when input ends before any
// command.
Node *parse_command(int interactive) {
  shell->lexer.token_pushed_back = 0;
  shell->lexer.check_flags = 0;
  shell->lexer.heredoc_list = nullptr;
  shell->parser.parse_depth = 0;
  shell->input.do_prompt = static_cast<unsigned char>(interactive);
  prompt_if(interactive, 1);
  shell->input.need_prompt = 0;
  return parse_list(ListMode::command_line);
}

static Node *parse_list_inner(ListMode mode);

// The count goes down only on a normal return. An error skips the decrement, which is why
// parse_command starts again from zero.
Node *parse_list(ListMode mode) {
  enter_nesting();
  Node *n = parse_list_inner(mode);
  shell->parser.parse_depth--;
  return n;
}

// Builds a left-leaning chain: "a; b & c" becomes sequence(sequence(a, background(b)), c). In
// command_line mode a newline ends the list. In the nested modes the list runs until a closing
// token, which stays pushed back for the caller.
static Node *parse_list_inner(ListMode mode) {
  bool line = mode == ListMode::command_line;
  Node *result = nullptr;
  int count = 0;
  for (;;) {
    shell->lexer.check_flags = line ? KEYWORDS : KEYWORDS_NL;
    int t = read_token();
    if (t == TOK_EOF) {
      if (!result && line) result = NODE_EOF;
      read_heredoc_bodies();
      shell->lexer.last_token = TOK_EOF;
      // The end of input is pushed back so that the enclosing levels see it too. For an unfinished
      // "if a" the list returns, and the caller's expect(TOK_KW_THEN) then reads the end of input
      // and reports it.
      shell->lexer.token_pushed_back = 1;
      return result;
    }
    if (t == TOK_NEWLINE && line) {
      read_heredoc_bodies();
      return result;
    }
    shell->lexer.token_pushed_back = 1;
    // A plain nested list needs at least one command. With count still 0, as in "if then", the
    // closing word goes on to parse_and_or and is rejected there, while a case body may be empty.
    if (!line && (count > 0 || mode == ListMode::nested_may_be_empty) && ends_list(t))
      return result;
    Node *n = parse_and_or();
    t = read_token();
    // The ampersand applies to the whole and-or chain just parsed, not to the list before it. A
    // pipe has its own flag, and a redirected node already has the right record, so changing its
    // kind is enough; anything else gets a wrapper.
    if (t == TOK_BACKGROUND) {
      if (n->kind == NODE_PIPE) {
        n->pipe.background = 1;
      } else if (n->kind == NODE_REDIRECTED) {
        n->kind = NODE_BACKGROUND;
      } else {
        NRedirected *b = new_node<NRedirected>(NODE_BACKGROUND);
        b->body = n;
        b->line = shell->input.current->line;
        n = as_node(b);
      }
    }
    if (result) {
      NBinary *s = new_node<NBinary>(NODE_SEQUENCE);
      s->left = result;
      s->right = n;
      result = as_node(s);
    } else {
      result = n;
    }
    count++;
    if (t == TOK_SEMI || t == TOK_BACKGROUND) continue;
    if (t == TOK_NEWLINE || t == TOK_EOF) {
      // The newline or end of input is read again at the top of the loop, where pending
      // here-document bodies are read before a command line returns.
      shell->lexer.token_pushed_back = 1;
      continue;
    }
    if (line) raise_unexpected_token(-1);
    shell->lexer.token_pushed_back = 1;
    return result;
  }
}

// The negation covers the whole pipeline: "! a | b" becomes not(pipe(a, b)). A single command gets
// no pipe node.
static Node *parse_pipeline() {
  bool negate = false;
  int t = read_token();
  if (t == TOK_KW_NOT) {
    negate = true;
    // Keywords must be looked for again after the exclamation mark, so that "! { a; }" or "! if
    // ..." works. A second mark straight after the first is an error.
    shell->lexer.check_flags = KEYWORDS;
    if (read_token() == TOK_KW_NOT) raise_unexpected_token(-1);
  }
  shell->lexer.token_pushed_back = 1;
  Node *n = parse_command_node();
  if (read_token() == TOK_PIPE) {
    NPipe *p = new_node<NPipe>(NODE_PIPE);
    NodeListEntry *e = static_cast<NodeListEntry *>(stack_alloc_zeroed(sizeof(NodeListEntry)));
    e->node = n;
    p->commands = e;
    do {
      shell->lexer.check_flags = KEYWORDS_NL;
      NodeListEntry *next = static_cast<NodeListEntry *>(stack_alloc_zeroed(sizeof(NodeListEntry)));
      next->node = parse_command_node();
      e->next = next;
      e = next;
    } while (read_token() == TOK_PIPE);
    n = as_node(p);
  }
  shell->lexer.token_pushed_back = 1;
  if (negate) {
    NNot *x = new_node<NNot>(NODE_NOT);
    x->command = n;
    n = as_node(x);
  }
  return n;
}

// Both operators have the same rank and group to the left, so "a || b && c" becomes and(or(a, b),
// c). The first token that is neither goes back to the list parser.
static Node *parse_and_or() {
  Node *n = parse_pipeline();
  for (;;) {
    int t = read_token();
    if (t != TOK_AND && t != TOK_OR) {
      shell->lexer.token_pushed_back = 1;
      return n;
    }
    shell->lexer.check_flags = KEYWORDS_NL;
    NBinary *b = new_node<NBinary>(t == TOK_AND ? NODE_AND : NODE_OR);
    b->left = n;
    b->right = parse_pipeline();
    n = as_node(b);
  }
}

static bool is_dup_kind(int kind) { return kind == NODE_DUP_TO || kind == NODE_DUP_FROM; }

// Completes the node the lexer left in redir_node when it returned TOK_REDIR. The node is held in
// a local from the start, because reading the target advances the lexer.
static void parse_redirection_target() {
  Node *n = shell->lexer.redir_node;
  if (n->kind == NODE_HEREDOC_LITERAL) {
    HereDoc *h = take_last_heredoc();
    shell->lexer.check_flags = CHK_EOFMARK;
    if (read_token() != TOK_WORD) raise_unexpected_token(-1);
    // An unquoted delimiter asks for expansion of the body: <<EOF changes the kind to expanded,
    // while <<'EOF' keeps the literal kind.
    if (!shell->lexer.word_quoted) n->kind = NODE_HEREDOC_EXPANDED;
    h->delimiter = remove_escapes(stack_strdup(shell->lexer.word_text), 0);
    // Appending at the tail keeps the here-documents in the order they were written, which is the
    // order their bodies follow in the input.
    HereDoc **tail = &shell->lexer.heredoc_list;
    while (*tail) tail = &(*tail)->next;
    *tail = h;
    return;
  }
  if (read_token() != TOK_WORD) raise_unexpected_token(-1);
  if (is_dup_kind(n->kind)) {
    // Zero is a real descriptor, so "none" has to be -1. With no dup_word set, -1 stands for the
    // "-" target, which closes the descriptor.
    n->dup.dup_fd = -1;
    // Nine digits at most keep atoi in range, since 999999999 fits in an int. A longer number such
    // as 1234567890 is kept as a word, like any target that is not a number.
    if (is_number(shell->lexer.word_text) && strlen(shell->lexer.word_text) <= 9)
      n->dup.dup_fd = atoi(shell->lexer.word_text);
    else if (strcmp(shell->lexer.word_text, "-") != 0)
      n->dup.dup_word = make_word_node();
    return;
  }
  n->file.target = make_word_node();
}

// Collects the redirections written after a compound command. A subshell record has room for them;
// other constructs are wrapped in a redirected node, and only if there is at least one
// redirection.
static Node *parse_redirections_after(Node *construct, int line) {
  Node *head = nullptr, **tail = &head;
  for (;;) {
    // Keywords are recognised here so that a closing word may directly follow another construct,
    // as "fi" does in "then { b; } fi". That token is then pushed back for the caller.
    shell->lexer.check_flags = KEYWORDS;
    if (read_token() != TOK_REDIR) break;
    *tail = shell->lexer.redir_node;
    tail = &shell->lexer.redir_node->file.next;
    parse_redirection_target();
  }
  shell->lexer.token_pushed_back = 1;
  if (!head) return construct;
  if (construct->kind == NODE_SUBSHELL) {
    construct->redirected.redirections = head;
    return construct;
  }
  NRedirected *r = new_node<NRedirected>(NODE_REDIRECTED);
  r->line = line;
  r->body = construct;
  r->redirections = head;
  return as_node(r);
}

// Needs a non-empty name directly followed by an equals sign: "a=1" and "a=" qualify, "=x" does
// not.
static bool is_assignment_word(const char *text) {
  const char *end = end_of_name(text);
  return end != text && *end == '=';
}

// The name must be a plain identifier from start to end and not a special builtin. Newlines may
// come before the body, which is one command of any kind, usually a brace group.
static Node *function_definition(Node *name_word, int line) {
  const char *name = name_word->word.text;
  const char *end = end_of_name(name);
  if (end == name || *end || is_special_builtin_name(name)) raise_syntax_error("bad function name");
  NFunctionDef *f = new_node<NFunctionDef>(NODE_FUNCTION_DEF);
  f->line = line;
  f->name = name_word->word.text;
  shell->lexer.check_flags = KEYWORDS_NL;
  f->body = parse_command_node();
  return as_node(f);
}

// Gathers words and redirections in three separate lists, each in input order. One word followed
// by an opening parenthesis, or the function keyword, turns the command into a function definition
// instead.
static Node *parse_simple_command() {
  NSimple *cmd = new_node<NSimple>(NODE_SIMPLE);
  cmd->line = shell->input.current->line;
  Node **assign_tail = &cmd->assignments, **arg_tail = &cmd->args,
       **redir_tail = &cmd->redirections;
  bool prefix = true, function_keyword = false;
  int arg_count = 0;
  for (;;) {
    // Aliases are considered only until the first argument has been read; later words are plain
    // arguments. Keywords are not looked for here, because parse_command_inner has already done so
    // for the first token.
    shell->lexer.check_flags = prefix ? CHK_ALIAS : 0;
    int t = read_token();
    if (t == TOK_KW_FUNCTION) {
      if (read_token() != TOK_WORD) raise_unexpected_token(-1);
      // The name is only checked here and then pushed back, so the next round stores it as the
      // first argument. The flag also stops a name containing an equals sign from being taken as
      // an assignment.
      shell->lexer.token_pushed_back = 1;
      function_keyword = true;
      continue;
    }
    if (t == TOK_WORD) {
      Node *w = make_word_node();
      // Only words before the command name count as assignments: "a=1 cmd b=2" gives one
      // assignment and the arguments cmd and b=2. A redirection in between does not end this
      // phase.
      if (prefix && !function_keyword && is_assignment_word(shell->lexer.word_text)) {
        *assign_tail = w;
        assign_tail = &w->word.next;
        continue;
      }
      *arg_tail = w;
      arg_tail = &w->word.next;
      prefix = false;
      arg_count++;
      if (function_keyword) {
        shell->lexer.check_flags = CHK_KEYWORD | CHK_NEWLINE;
        int next = peek_token();
        if (next == TOK_KW_LBRACE || next == TOK_KW_IF || next == TOK_KW_CASE ||
            next == TOK_KW_UNTIL || next == TOK_KW_WHILE || next == TOK_KW_FOR)
          return function_definition(cmd->args, shell->input.current->line);
        if (next != TOK_LPAREN) raise_unexpected_token(-1);
        // For "function f ()" the flag is dropped and the parenthesis stays unread, so the next
        // round goes through the same test as a plain "f ()".
        function_keyword = false;
      }
      continue;
    }
    if (t == TOK_REDIR) {
      *redir_tail = shell->lexer.redir_node;
      redir_tail = &shell->lexer.redir_node->file.next;
      parse_redirection_target();
      continue;
    }
    // Accepted only after exactly one word with no assignment or redirection. Otherwise the
    // parenthesis is pushed back, and it ends this command.
    if (t == TOK_LPAREN && arg_count == 1 && !cmd->assignments && !cmd->redirections) {
      expect(TOK_RPAREN);
      return function_definition(cmd->args, shell->input.current->line);
    }
    shell->lexer.token_pushed_back = 1;
    break;
  }
  return as_node(cmd);
}

static Node *parse_for() {
  int line = shell->input.current->line;
  // The loop variable must be an unquoted, non-empty identifier. A name that is valid only at its
  // start, such as "a-b", fails because end_of_name stops before the end.
  if (read_token() != TOK_WORD || shell->lexer.word_quoted ||
      *end_of_name(shell->lexer.word_text) || !*shell->lexer.word_text)
    raise_syntax_error("bad for loop variable");
  NFor *f = new_node<NFor>(NODE_FOR);
  f->line = line;
  f->var_name = shell->lexer.word_text;
  shell->lexer.check_flags = KEYWORDS_NL;
  int t = read_token();
  if (t == TOK_KW_IN) {
    Node **tail = &f->words;
    while ((t = read_token()) == TOK_WORD) {
      Node *w = make_word_node();
      *tail = w;
      tail = &w->word.next;
    }
    if (t != TOK_NEWLINE && t != TOK_SEMI) raise_unexpected_token(-1);
  } else {
    // Without "in" the loop runs over "$@". This is that word in the lexer's encoding: quote mark,
    // variable mark, kind, the name, an equals sign that ends the name, and the closing quote
    // mark.
    static char all_params[] = {static_cast<char>(CTL_QUOTEMARK),
                                static_cast<char>(CTL_VAR),
                                static_cast<char>(VSUB_NORMAL),
                                '@',
                                '=',
                                static_cast<char>(CTL_QUOTEMARK),
                                0};
    NWord *w = new_node<NWord>(NODE_WORD);
    w->text = all_params;
    f->words = as_node(w);
    // A semicolon after the variable is used up. Any other token goes back, and the expect below
    // checks that it is "do".
    if (t != TOK_SEMI) shell->lexer.token_pushed_back = 1;
  }
  shell->lexer.check_flags = KEYWORDS_NL;
  expect(TOK_KW_DO);
  f->body = parse_list(ListMode::nested);
  expect(TOK_KW_DONE);
  return as_node(f);
}

// Items are chained through next, and so are the patterns of one item. The opening parenthesis
// before a pattern is optional, and the last item may leave out its double semicolon.
static Node *parse_case() {
  NCase *c = new_node<NCase>(NODE_CASE);
  c->line = shell->input.current->line;
  if (read_token() != TOK_WORD) raise_unexpected_token(TOK_WORD);
  c->subject = make_word_node();
  shell->lexer.check_flags = KEYWORDS_NL;
  expect(TOK_KW_IN);
  Node **item_tail = &c->items;
  for (;;) {
    shell->lexer.check_flags = CHK_KEYWORD | CHK_NEWLINE;
    int t = read_token();
    if (t == TOK_KW_ESAC) break;
    if (t == TOK_LPAREN) t = read_token();
    NCaseItem *item = new_node<NCaseItem>(NODE_CASE_ITEM);
    Node **pattern_tail = &item->patterns;
    for (;;) {
      // Token numbers from TOK_KW_NOT upwards are let through as well, so a reserved word can be a
      // pattern. This depends on the keyword tokens being numbered after the operators.
      if (t != TOK_WORD && t < TOK_KW_NOT) raise_unexpected_token(TOK_RPAREN);
      Node *w = make_word_node();
      *pattern_tail = w;
      pattern_tail = &w->word.next;
      t = read_token();
      if (t == TOK_RPAREN) break;
      if (t != TOK_PIPE) raise_unexpected_token(TOK_RPAREN);
      t = read_token();
    }
    item->body = parse_list(ListMode::nested_may_be_empty);
    *item_tail = as_node(item);
    item_tail = &item->next;
    shell->lexer.check_flags = CHK_KEYWORD | CHK_NEWLINE;
    t = read_token();
    if (t == TOK_KW_ESAC) break;
    if (t != TOK_ENDCASE) raise_unexpected_token(TOK_ENDCASE);
  }
  return as_node(c);
}

static Node *parse_command_inner();

static Node *parse_command_node() {
  enter_nesting();
  Node *n = parse_command_inner();
  shell->parser.parse_depth--;
  return n;
}

// Compound commands are built here and may be followed by redirections. Simple commands collect
// their own, so they return directly and skip that last step.
static Node *parse_command_inner() {
  int line = shell->input.current->line;
  int t = read_token();
  Node *n;
  switch (t) {
    case TOK_KW_IF: {
      NIf *top_if = new_node<NIf>(NODE_IF), *cur = top_if;
      for (;;) {
        cur->test = parse_list(ListMode::nested);
        expect(TOK_KW_THEN);
        cur->then_part = parse_list(ListMode::nested);
        t = read_token();
        if (t == TOK_KW_ELIF) {
          // An elif becomes a new if node in the else part of the one before, so "if a; then b;
          // elif c; then d; fi" gives if(a, b, if(c, d)). The loop handles the whole chain, so one
          // "fi" closes it and the nesting count does not grow with each elif.
          NIf *next = new_node<NIf>(NODE_IF);
          cur->else_part = as_node(next);
          cur = next;
          continue;
        }
        if (t == TOK_KW_ELSE) {
          cur->else_part = parse_list(ListMode::nested);
          t = read_token();
        }
        if (t != TOK_KW_FI) raise_unexpected_token(TOK_KW_FI);
        break;
      }
      n = as_node(top_if);
      break;
    }
    case TOK_KW_WHILE:
    case TOK_KW_UNTIL: {
      NBinary *loop = new_node<NBinary>(t == TOK_KW_WHILE ? NODE_WHILE : NODE_UNTIL);
      loop->left = parse_list(ListMode::nested);
      expect(TOK_KW_DO);
      loop->right = parse_list(ListMode::nested);
      expect(TOK_KW_DONE);
      n = as_node(loop);
      break;
    }
    case TOK_KW_FOR: n = parse_for(); break;
    case TOK_KW_CASE: n = parse_case(); break;
    case TOK_LPAREN: {
      NRedirected *sub = new_node<NRedirected>(NODE_SUBSHELL);
      sub->line = line;
      sub->body = parse_list(ListMode::nested);
      expect(TOK_RPAREN);
      n = as_node(sub);
      break;
    }
    case TOK_KW_LBRACE:
      // A brace group has no node of its own; its list takes its place in the tree.
      n = parse_list(ListMode::nested);
      expect(TOK_KW_RBRACE);
      break;
    case TOK_KW_FUNCTION:
    case TOK_WORD:
    case TOK_REDIR: shell->lexer.token_pushed_back = 1; return parse_simple_command();
    // n has no value on this path, so raise_unexpected_token must not return.
    default: raise_unexpected_token(-1);
  }
  return parse_redirections_after(n, line);
}

// ---- function bodies -----------------------------------------------------------

static size_t round8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// A new node kind needs an entry here as well as in copy_node. The default serves the redirection
// kinds, duplications and here-documents included, so NFile must be at least as large as their
// records.
static size_t node_record_size(int kind) {
  switch (kind) {
    case NODE_SIMPLE: return round8(sizeof(NSimple));
    case NODE_PIPE: return round8(sizeof(NPipe));
    case NODE_REDIRECTED:
    case NODE_BACKGROUND:
    case NODE_SUBSHELL: return round8(sizeof(NRedirected));
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE:
    case NODE_WHILE:
    case NODE_UNTIL: return round8(sizeof(NBinary));
    case NODE_IF: return round8(sizeof(NIf));
    case NODE_FOR: return round8(sizeof(NFor));
    case NODE_CASE: return round8(sizeof(NCase));
    case NODE_CASE_ITEM: return round8(sizeof(NCaseItem));
    case NODE_FUNCTION_DEF: return round8(sizeof(NFunctionDef));
    case NODE_WORD: return round8(sizeof(NWord));
    case NODE_NOT: return round8(sizeof(NNot));
    default: return round8(sizeof(NFile));
  }
}

// Carried through two identical walks. The first only adds up sizes, the second hands out space
// from both ends of the block, and the two positions meet exactly if both walks ask for the same
// amounts.
struct CopyState {
  size_t size;    // size pass: bytes needed
  char *nodes;    // copy pass: next node position (from the start)
  char *strings;  // copy pass: strings grow down from the end
  bool copying;
};

// The text "ls" needs 3 bytes with its terminator and takes 8 in the block. The same rounding in
// both passes keeps the total right.
static char *copy_string(CopyState &s, const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  if (!s.copying) {
    s.size += round8(n);
    return nullptr;
  }
  s.strings -= round8(n);
  memcpy(s.strings, text, n);
  return s.strings;
}

// Returns null in the size pass, so callers must not write through the result unless copying is
// set.
static void *take_record(CopyState &s, size_t n) {
  if (!s.copying) {
    s.size += n;
    return nullptr;
  }
  void *p = s.nodes;
  s.nodes += n;
  return p;
}

static Node *copy_node(CopyState &s, Node *n);

// The entries are separate records from the nodes they hold. Each gets its own space and links to
// the copies, not to the originals.
static NodeListEntry *copy_entries(CopyState &s, NodeListEntry *e) {
  NodeListEntry *head = nullptr, **tail = &head;
  for (; e; e = e->next) {
    NodeListEntry *c = static_cast<NodeListEntry *>(take_record(s, round8(sizeof(NodeListEntry))));
    Node *inner = copy_node(s, e->node);
    if (s.copying) {
      c->node = inner;
      c->next = nullptr;
      *tail = c;
      tail = &c->next;
    }
  }
  return head;
}

// Lists chained through `next` (words, redirections, case items).
static Node *copy_chain(CopyState &s, Node *n) {
  Node *head = nullptr, **tail = &head;
  for (; n; n = n->word.next) {
    Node *c = copy_node(s, n);
    if (s.copying) {
      *tail = c;
      tail = &c->word.next;
    }
  }
  return head;
}

static bool is_list_link(const Node *n) {
  return n && (n->kind == NODE_SEQUENCE || n->kind == NODE_AND || n->kind == NODE_OR);
}

// Lists and and-or chains lean to the left, one link per command; copying
// them link by link keeps a long function body off the call stack.
static Node *copy_list_chain(CopyState &s, Node *n) {
  size_t count = 0;
  for (Node *l = n; is_list_link(l); l = l->binary.left) count++;
  Node **links = static_cast<Node **>(alloc_or_die(count * sizeof(Node *)));
  size_t i = count;
  Node *l = n;
  for (; is_list_link(l); l = l->binary.left) links[--i] = l;
  Node *copy = copy_node(s, l);
  for (i = 0; i < count; i++) {
    Node *link = links[i];
    Node *c = static_cast<Node *>(take_record(s, node_record_size(link->kind)));
    Node *right = copy_node(s, link->binary.right);
    if (s.copying) {
      c->binary.kind = link->kind;
      c->binary.left = copy;
      c->binary.right = right;
      copy = c;
    }
  }
  free(links);
  return copy;
}

static Node *copy_node(CopyState &s, Node *n) {
  if (!n) return nullptr;
  // This must come before take_record, because copy_list_chain claims the space for these nodes
  // itself.
  if (is_list_link(n)) return copy_list_chain(s, n);
  size_t size = node_record_size(n->kind);
  Node *c = static_cast<Node *>(take_record(s, size));
  // The node is put together in a local because the size pass has no destination. Copying the raw
  // bytes first carries over plain fields such as kind, line and descriptor numbers, and then each
  // pointer to a child or string is replaced.
  Node tmp;
  memcpy(&tmp, n, size < sizeof(Node) ? size : sizeof(Node));
  switch (n->kind) {
    case NODE_SIMPLE:
      tmp.simple.assignments = copy_chain(s, n->simple.assignments);
      tmp.simple.args = copy_chain(s, n->simple.args);
      tmp.simple.redirections = copy_chain(s, n->simple.redirections);
      break;
    case NODE_PIPE: tmp.pipe.commands = copy_entries(s, n->pipe.commands); break;
    case NODE_REDIRECTED:
    case NODE_BACKGROUND:
    case NODE_SUBSHELL:
      tmp.redirected.body = copy_node(s, n->redirected.body);
      tmp.redirected.redirections = copy_chain(s, n->redirected.redirections);
      break;
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE:
    case NODE_WHILE:
    case NODE_UNTIL:
      tmp.binary.left = copy_node(s, n->binary.left);
      tmp.binary.right = copy_node(s, n->binary.right);
      break;
    case NODE_IF:
      tmp.if_.test = copy_node(s, n->if_.test);
      tmp.if_.then_part = copy_node(s, n->if_.then_part);
      tmp.if_.else_part = copy_node(s, n->if_.else_part);
      break;
    case NODE_FOR:
      tmp.for_.words = copy_chain(s, n->for_.words);
      tmp.for_.body = copy_node(s, n->for_.body);
      tmp.for_.var_name = copy_string(s, n->for_.var_name);
      break;
    case NODE_CASE:
      tmp.case_.subject = copy_node(s, n->case_.subject);
      tmp.case_.items = copy_chain(s, n->case_.items);
      break;
    case NODE_CASE_ITEM:
      tmp.case_item.patterns = copy_chain(s, n->case_item.patterns);
      tmp.case_item.body = copy_node(s, n->case_item.body);
      break;
    case NODE_FUNCTION_DEF:
      tmp.function_def.name = copy_string(s, n->function_def.name);
      tmp.function_def.body = copy_node(s, n->function_def.body);
      break;
    case NODE_WORD:
      tmp.word.text = copy_string(s, n->word.text);
      tmp.word.backquotes = copy_entries(s, n->word.backquotes);
      break;
    case NODE_NOT: tmp.not_.command = copy_node(s, n->not_.command); break;
    case NODE_DUP_TO:
    case NODE_DUP_FROM: tmp.dup.dup_word = copy_node(s, n->dup.dup_word); break;
    case NODE_HEREDOC_LITERAL:
    case NODE_HEREDOC_EXPANDED: tmp.here.body = copy_node(s, n->here.body); break;
    default:
      tmp.file.target = copy_node(s, n->file.target);
      // An expansion result belongs to one run of the command and lies outside the block, so the
      // copy starts without it.
      tmp.file.expanded_name = nullptr;
      break;
  }
  if (!s.copying) return nullptr;
  // Rounding may make a record larger than Node itself, so the length is capped to stay within the
  // local.
  memcpy(c, &tmp, size < sizeof(Node) ? size : sizeof(Node));
  return c;
}

// Lays out the header, then nodes growing up, then strings growing down, in one allocation. The
// tree must not change between the two walks, or the nodes and strings would run into each other.
FunctionRecord *copy_function_body(Node *node) {
  CopyState s = {0, nullptr, nullptr, false};
  copy_node(s, node);
  size_t header = round8(sizeof(FunctionRecord));
  char *block = static_cast<char *>(zalloc_or_die(header + s.size));
  FunctionRecord *f = reinterpret_cast<FunctionRecord *>(block);
  s.nodes = block + header;
  s.strings = block + header + s.size;
  s.copying = true;
  f->definition = copy_node(s, node);
  f->use_count = 0;
  return f;
}

// use_count holds the users beyond the owner, so a fresh record with 0 is freed by its first
// release. With 1, the first release leaves 0 and the second frees it. One free is enough because
// the nodes and strings lie in the same block. Null is accepted.
void release_function(FunctionRecord *f) {
  if (f && --f->use_count < 0) free(f);
}

// ---- rendering -----------------------------------------------------------------

static char *render(Node *n, char *p);

// Turns the lexer's control bytes back into shell notation. Command and process substitutions
// appear only as "...", so the result is for reading. p is the write position, and each append
// returns the new one, which must be carried on.
static char *render_word_text(const char *t, char *p) {
  bool in_quotes = false;
  int dq_inside_var = 0;
  for (; *t; t++) {
    unsigned char c = static_cast<unsigned char>(*t);
    switch (c) {
      case CTL_ESC:
        // The escaped character is printed as it is, without a backslash. The test keeps a
        // trailing escape byte from stepping past the terminator.
        if (t[1]) p = stack_str_put(*++t, p);
        break;
      case CTL_VAR: {
        int sub = static_cast<unsigned char>(*++t);
        int kind = sub & VSUB_KIND_MASK;
        p = stack_str_append(kind == VSUB_LENGTH ? "${#" : "${", p);
        for (t++; *t && *t != '='; t++) p = stack_str_put(*t, p);
        static const char *const ops[] = {"",  "}",  "-", "+", "?", "=", "%", "%%",
                                          "#", "##", "",  ":", ":", "/", "//"};
        // Substring kinds already have their colon in the table, so the flag must not add another.
        // For "${x:-y}" the flag gives the colon, the table gives the dash, and the rest of the
        // word follows in later rounds.
        if ((sub & VSUB_COLON) && kind != VSUB_SUBSTR) p = stack_str_put(':', p);
        if (kind != VSUB_LENGTH && kind < 15) p = stack_str_append(ops[kind], p);
        // If the name ended without an equals sign, this step back lets the outer loop land on the
        // terminator rather than beyond it.
        if (!*t) t--;
        break;
      }
      case CTL_ENDVAR:
        p = stack_str_append(dq_inside_var ? "\"}" : "}", p);
        dq_inside_var = 0;
        break;
      case CTL_BACKQ: p = stack_str_append("$(...)", p); break;
      case CTL_TOPROC: p = stack_str_append(">(...)", p); break;
      case CTL_FROMPROC: p = stack_str_append("<(...)", p); break;
      case CTL_ARI: p = stack_str_append("$((", p); break;
      case CTL_ENDARI: p = stack_str_append("))", p); break;
      case CTL_QUOTEMARK:
        in_quotes = !in_quotes;
        p = stack_str_put('"', p);
        break;
      case '\'':
      case '"':
      case '$':
      case '\\':
        p = stack_str_put('\\', p);
        p = stack_str_put(c, p);
        break;
      default: p = stack_str_put(c, p);
    }
  }
  if (in_quotes) p = stack_str_put('"', p);
  return p;
}

static char *render_redirections(Node *r, char *p) {
  // Indexed by the distance from NODE_REDIR_TO, so the redirection kinds must stay contiguous and
  // in this order. The last two entries serve both here-document kinds.
  static const char *const ops[] = {">", ">&", ">|", "<", "<>", ">>", ">&", "<&", "<<", "<<"};
  for (; r; r = r->file.next) {
    char num[16];
    // The descriptor is always written out, with a space in front: " 1>out", " 2>&1", or " 2>&-"
    // for a closed one.
    format_to_buffer(num, sizeof num, " %d", r->file.fd);
    p = stack_str_append(num, p);
    p = stack_str_append(ops[r->kind - NODE_REDIR_TO], p);
    if (r->kind == NODE_DUP_TO || r->kind == NODE_DUP_FROM) {
      if (r->dup.dup_word) {
        p = render_word_text(r->dup.dup_word->word.text, p);
      } else if (r->dup.dup_fd < 0) {
        p = stack_str_put('-', p);
      } else {
        format_to_buffer(num, sizeof num, "%d", r->dup.dup_fd);
        p = stack_str_append(num, p);
      }
    } else if (r->kind < NODE_HEREDOC_LITERAL) {
      p = render_word_text(r->file.target->word.text, p);
    } else {
      p = stack_str_append("...", p);
    }
  }
  return p;
}

// Walks the tree and adds text at p; a null node adds nothing. An elif comes out as a nested if:
// "if a; then b; else if c; then d; fi; fi".
static char *render(Node *n, char *p) {
  if (!n) return p;
  switch (n->kind) {
    case NODE_SIMPLE:
      for (Node *w = n->simple.args; w; w = w->word.next) {
        if (w != n->simple.args) p = stack_str_put(' ', p);
        p = render_word_text(w->word.text, p);
      }
      return render_redirections(n->simple.redirections, p);
    case NODE_PIPE:
      for (NodeListEntry *e = n->pipe.commands; e; e = e->next) {
        if (e != n->pipe.commands) p = stack_str_append(" | ", p);
        p = render(e->node, p);
      }
      return p;
    case NODE_REDIRECTED:
    case NODE_BACKGROUND: return render(n->redirected.body, p);
    case NODE_SUBSHELL:
      p = stack_str_put('(', p);
      p = render(n->redirected.body, p);
      return stack_str_put(')', p);
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE:
      p = render(n->binary.left, p);
      p = stack_str_append(n->kind == NODE_AND ? " && " : n->kind == NODE_OR ? " || " : "; ", p);
      return render(n->binary.right, p);
    case NODE_IF:
      p = stack_str_append("if ", p);
      p = render(n->if_.test, p);
      p = stack_str_append("; then ", p);
      p = render(n->if_.then_part, p);
      if (n->if_.else_part) {
        p = stack_str_append("; else ", p);
        p = render(n->if_.else_part, p);
      }
      return stack_str_append("; fi", p);
    case NODE_WHILE:
    case NODE_UNTIL:
      p = stack_str_append(n->kind == NODE_WHILE ? "while " : "until ", p);
      p = render(n->binary.left, p);
      p = stack_str_append("; do ", p);
      p = render(n->binary.right, p);
      return stack_str_append("; done", p);
    case NODE_FOR:
      p = stack_str_append("for ", p);
      p = stack_str_append(n->for_.var_name, p);
      p = stack_str_append(" in", p);
      for (Node *w = n->for_.words; w; w = w->word.next) {
        p = stack_str_put(' ', p);
        p = render_word_text(w->word.text, p);
      }
      p = stack_str_append("; do ", p);
      p = render(n->for_.body, p);
      return stack_str_append("; done", p);
    case NODE_CASE:
      p = stack_str_append("case ", p);
      p = render_word_text(n->case_.subject->word.text, p);
      p = stack_str_append(" in ", p);
      for (Node *i = n->case_.items; i; i = i->case_item.next) {
        p = render_word_text(i->case_item.patterns->word.text, p);
        p = stack_str_append(") ", p);
        p = render(i->case_item.body, p);
        p = stack_str_append(";; ", p);
      }
      return stack_str_append("esac", p);
    case NODE_FUNCTION_DEF:
      p = stack_str_append(n->function_def.name, p);
      return stack_str_append("() { ... }", p);
    case NODE_NOT: p = stack_str_put('!', p); return render(n->not_.command, p);
    default: return p;
  }
}

// Returns a heap copy that the caller must free. The rendered text is only an unclaimed string at
// arena.next_free, which later stack allocations may overwrite. A null node gives an empty string.
char *command_text(Node *node) {
  char *p = render(node, stack_str_start());
  p = stack_str_put(0, p);
  return strdup_or_die(arena.next_free);
}

// libFuzzer target: parameter, arithmetic and pattern expansion with field
// splitting, on the words of parsed simple commands. Words holding command
// or process substitutions are skipped so that nothing is ever run.
#include "fuzz_shell.h"

#include <string.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_shell_init();
  // The three values give the expansions a space to split at, an empty parameter and a pattern
  // character.
  static char *params[] = {const_cast<char *>("a b"), const_cast<char *>(""),
                           const_cast<char *>("*"), nullptr};
  set_positional(params);
  return 0;
}

// Scans the word's flat text, so a substitution nested inside another expansion is found too. A
// byte after CTL_ESC is literal: CTL_ESC CTL_BACKQ is passed over, while a bare CTL_BACKQ returns
// true.
static bool has_substitution(const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    // Testing p[1] keeps a trailing CTL_ESC from moving p onto the terminator, which the loop's
    // own p++ would then step past.
    if (*p == CTL_ESC && p[1]) {
      p++;
      continue;
    }
    if (*p == CTL_BACKQ || *p == CTL_TOPROC || *p == CTL_FROMPROC) return true;
  }
  return false;
}

static void expand_words(Node *w) {
  for (; w; w = w->word.next) {
    if (has_substitution(w->word.text)) continue;
    ArgList list;
    arglist_init(&list);
    expand_word(w, &list, EXPAND_FIELDS | EXPAND_TILDE);
    expand_word_to_string(w, EXPAND_ASSIGN_TILDE);
    case_match(w, "subject");
  }
}

// NODE_EOF is a marker to compare against, so it is ruled out before kind is read. Node kinds
// without a case are passed over, their words unexpanded.
static void walk(Node *n, int depth) {
  if (!n || n == NODE_EOF || depth > 50) return;
  switch (n->kind) {
    case NODE_SIMPLE:
      expand_words(n->simple.assignments);
      expand_words(n->simple.args);
      break;
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE:
    case NODE_WHILE:
    case NODE_UNTIL:
      walk(n->binary.left, depth + 1);
      walk(n->binary.right, depth + 1);
      break;
    case NODE_REDIRECTED:
    case NODE_BACKGROUND:
    case NODE_SUBSHELL: walk(n->redirected.body, depth + 1); break;
    case NODE_NOT: walk(n->not_.command, depth + 1); break;
    case NODE_PIPE:
      for (NodeListEntry *e = n->pipe.commands; e; e = e->next) walk(e->node, depth + 1);
      break;
    default: break;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > 4096) return 0;
  char *text = fuzz_text_without_nuls(data, size);
  StackMark mark;
  stack_mark_set(&mark);
  // Taken before SHELL_TRY, so the cleanup below can unwind to it whether parsing finished or an
  // error cut it short.
  InputFile *saved = shell->input.current;
  int saved_stderr = silence_stderr();
  for (int i = 0; i < OPTION_COUNT; i++) shell->option_flags[i] = 0;
  Catch c;
  if (!SHELL_TRY(c)) {
    input_set_string(text);
    // A null node does not end the loop; walk ignores it and the next command is parsed.
    for (int i = 0; i < 100; i++) {
      Node *node = parse_command(0);
      if (node == NODE_EOF) break;
      walk(node, 0);
    }
    catch_end(c);
  }
  free_regions();
  input_unwind_to(saved);
  lexer_reset();
  locals_pop_to(nullptr);
  stack_mark_pop(&mark);
  restore_stderr(saved_stderr);
  free(text);
  return 0;
}

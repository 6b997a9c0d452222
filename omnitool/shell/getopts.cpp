// The getopts builtin. OPTIND is an ordinary variable; the position inside a
// cluster of options (-abc) is kept here and counts only while OPTIND still
// holds the value getopts stored last and the word there is the same, so a
// script that sets OPTIND=1 or new parameters starts over.
#include "shell/shell.h"

#include "shell/builtins.h"

#include <stdlib.h>
#include <string.h>

static int current_index() {
  const char *text = var_lookup("OPTIND");
  if (!text || !is_number(text)) return 1;
  int index = atoi(text);
  return index < 1 ? 1 : index;
}

static void store_index(int index) {
  char buf[24];
  format_int64(buf, index);
  var_set("OPTIND", buf, 0);
  shell->getopts.stored_index = index;
}

static void store_letter(const char *name, int c) {
  char text[2] = {static_cast<char>(c), 0};
  var_set(name, text, 0);
}

int getopts_builtin(int argc, char **argv) {
  if (argc < 3) raise_shell_error("usage: getopts optstring name [arg ...]");
  const char *spec = argv[1], *name = argv[2];
  if (!*name || *end_of_name(name)) raise_shell_error("%s: bad variable name", name);
  char **args = argc > 3 ? argv + 3 : vars.params;
  int count = argc > 3 ? argc - 3 : vars.param_count;
  bool silent = *spec == ':';
  if (silent) spec++;
  int index = current_index();
  const char *word = index <= count ? args[index - 1] : nullptr;
  // The parameters may have been set anew since the last call: a position
  // counts only in the very word it was taken in, and never past its end.
  if (index != shell->getopts.stored_index || !word || word != shell->getopts.cluster_word ||
      strlen(word) <= static_cast<size_t>(shell->getopts.cluster_position))
    shell->getopts.cluster_position = 0;
  shell->getopts.cluster_word = word;
  if (shell->getopts.cluster_position == 0) {
    if (!word || word[0] != '-' || !word[1]) goto end;
    if (strcmp(word, "--") == 0) {
      index++;
      goto end;
    }
    shell->getopts.cluster_position = 1;
  }
  {
    int c = static_cast<unsigned char>(word[shell->getopts.cluster_position++]);
    const char *found = c == ':' ? nullptr : strchr(spec, c);
    bool at_word_end = !word[shell->getopts.cluster_position];
    if (!found) {
      if (silent) {
        store_letter("OPTARG", c);
      } else {
        shell_report(MessagePrefix::program, "illegal option -- %c", c);
        var_unset("OPTARG");
      }
      store_letter(name, '?');
    } else if (found[1] == ':') {
      if (!at_word_end) {
        var_set("OPTARG", word + shell->getopts.cluster_position, 0);
      } else if (index < count) {
        var_set("OPTARG", args[index], 0);
        index++;
      } else if (silent) {
        store_letter("OPTARG", c);
        c = ':';
      } else {
        shell_report(MessagePrefix::program, "option requires an argument -- %c", c);
        var_unset("OPTARG");
        c = '?';
      }
      store_letter(name, c);
      at_word_end = true;
    } else {
      var_unset("OPTARG");
      store_letter(name, c);
    }
    if (at_word_end) {
      index++;
      shell->getopts.cluster_position = 0;
    }
    store_index(index);
    return 0;
  }
end:
  shell->getopts.cluster_position = 0;
  store_index(index);
  store_letter(name, '?');
  return 1;
}

// libFuzzer target: the arithmetic evaluator on arbitrary text, with a few
// variables whose values are expressions themselves.
#include "shell/shell.h"

#include <stdlib.h>
#include <string.h>

namespace {

char scratch[1 << 20];
size_t used;

void *bump(size_t n) {
  n = (n + 7) & ~static_cast<size_t>(7);
  if (used + n > sizeof scratch) abort();  // the evaluator sizes its stacks from the text
  void *p = scratch + used;
  used += n;
  return p;
}

struct Var {
  const char *name;
  char value[32];
};
Var table[] = {{"a", "b"}, {"b", "3"}, {"c", "c+1"}, {"x", ""}, {"y", "1?2:3"}, {"z", "08"}};

const char *lookup(const char *name) {
  for (Var &v : table)
    if (strcmp(v.name, name) == 0) return v.value;
  return nullptr;
}

void assign(const char *name, const char *value) {
  for (Var &v : table)
    if (strcmp(v.name, name) == 0) {
      strncpy(v.value, value, sizeof v.value - 1);
      return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size > 100000) return 0;
  char *text = static_cast<char *>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  used = 0;
  ArithState st;
  st.lookup = lookup;
  st.assign = assign;
  st.alloc = bump;
  arith_evaluate(&st, text);
  free(text);
  return 0;
}

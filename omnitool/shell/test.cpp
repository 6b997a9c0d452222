// The test and [ builtins: file, string, integer and shell option tests
// joined by !, -a, -o and parentheses. Up to four operands follow the fixed
// POSIX rules (so that [ "$x" = -a ] compares strings whatever $x holds);
// longer expressions are parsed by precedence: ! binds tightest, then -a,
// then -o. -o is the option test only where no operand can stand before it:
// as the first of two words, or at the start of a primary.
#include "shell/shell.h"

#include "shell/builtins.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TestWords {
  char **word;  // the next operand
  char **end;
};

enum class Operator { none, unary, binary };

constexpr const char *UNARY_OPERATORS[] = {"-b", "-c", "-d", "-e", "-f", "-g", "-h",
                                           "-k", "-L", "-n", "-p", "-r", "-s", "-S",
                                           "-t", "-u", "-w", "-x", "-z", "-O", "-G"};
constexpr const char *BINARY_OPERATORS[] = {"=",   "==",  "!=",  "<",   ">",   "-eq", "-ne",
                                            "-lt", "-le", "-gt", "-ge", "-nt", "-ot", "-ef"};

bool in_list(const char *word, const char *const *list, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (strcmp(word, list[i]) == 0) return true;
  return false;
}

bool is_unary(const char *w) {
  return in_list(w, UNARY_OPERATORS, sizeof UNARY_OPERATORS / sizeof *UNARY_OPERATORS);
}
bool is_binary(const char *w) {
  return in_list(w, BINARY_OPERATORS, sizeof BINARY_OPERATORS / sizeof *BINARY_OPERATORS);
}

int64_t integer_operand(const char *text) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') p++;
  char *end;
  errno = 0;
  long long value = strtoll(p, &end, 10);
  while (*end == ' ' || *end == '\t') end++;
  if (end == p || *end || errno) raise_shell_error("%s: integer expression expected", text);
  return value;
}

bool file_test(char op, const char *path) {
  struct stat st;
  if (op == 't') {
    int64_t fd = integer_operand(path);
    return fd >= 0 && fd <= 0x7fffffff && isatty(static_cast<int>(fd));
  }
  if (op == 'h' || op == 'L') return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
  if (op == 'r' || op == 'w' || op == 'x') {
    int mode = op == 'r' ? R_OK : op == 'w' ? W_OK : X_OK;
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0;
  }
  if (stat(path, &st) < 0) return false;
  switch (op) {
    case 'e': return true;
    case 'f': return S_ISREG(st.st_mode);
    case 'd': return S_ISDIR(st.st_mode);
    case 'b': return S_ISBLK(st.st_mode);
    case 'c': return S_ISCHR(st.st_mode);
    case 'p': return S_ISFIFO(st.st_mode);
    case 'S': return S_ISSOCK(st.st_mode);
    case 's': return st.st_size > 0;
    case 'g': return st.st_mode & S_ISGID;
    case 'u': return st.st_mode & S_ISUID;
    case 'k': return st.st_mode & S_ISVTX;
    case 'O': return st.st_uid == geteuid();
    case 'G': return st.st_gid == getegid();
    default: return false;
  }
}

// -o NAME: whether the shell option of that long name is on.
bool option_test(const char *name) {
  int i = find_long_option(name);
  return i >= 0 && shell->option_flags[i] == 1;
}

bool unary_test(const char *op, const char *operand) {
  if (op[1] == 'o') return option_test(operand);
  if (op[1] == 'n') return *operand != 0;
  if (op[1] == 'z') return *operand == 0;
  return file_test(op[1], operand);
}

// Modification times compared to the nanosecond; a missing file is older
// than any existing one.
bool newer(const char *a, const char *b) {
  struct stat sa, sb;
  bool has_a = stat(a, &sa) == 0, has_b = stat(b, &sb) == 0;
  if (!has_a) return false;
  if (!has_b) return true;
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec;
}

bool binary_test(const char *a, const char *op, const char *b) {
  if (op[0] != '-') {
    int cmp = strcmp(a, b);
    if (op[0] == '=') return cmp == 0;
    if (op[0] == '!') return cmp != 0;
    return op[0] == '<' ? cmp < 0 : cmp > 0;
  }
  if (strcmp(op, "-nt") == 0) return newer(a, b);
  if (strcmp(op, "-ot") == 0) return newer(b, a);
  if (strcmp(op, "-ef") == 0) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }
  int64_t x = integer_operand(a), y = integer_operand(b);
  switch (op[1] * 256 + op[2]) {
    case 'e' * 256 + 'q': return x == y;
    case 'n' * 256 + 'e': return x != y;
    case 'l' * 256 + 't': return x < y;
    case 'l' * 256 + 'e': return x <= y;
    case 'g' * 256 + 't': return x > y;
    default: return x >= y;
  }
}

// ---- the precedence parser for longer expressions ----

bool parse_or(TestWords &t);

int left(const TestWords &t) { return static_cast<int>(t.end - t.word); }

bool parse_primary(TestWords &t) {
  if (left(t) == 0) raise_shell_error("argument expected");
  const char *w = *t.word;
  if (strcmp(w, "!") == 0) {
    t.word++;
    return !parse_primary(t);
  }
  if (strcmp(w, "(") == 0 && left(t) > 1) {
    t.word++;
    bool value = parse_or(t);
    if (left(t) == 0 || strcmp(*t.word, ")") != 0) raise_shell_error("')' expected");
    t.word++;
    return value;
  }
  if (left(t) >= 3 && is_binary(t.word[1])) {
    bool value = binary_test(t.word[0], t.word[1], t.word[2]);
    t.word += 3;
    return value;
  }
  if ((is_unary(w) || strcmp(w, "-o") == 0) && left(t) >= 2) {
    t.word += 2;
    return unary_test(w, t.word[-1]);
  }
  t.word++;
  return *w != 0;
}

bool parse_and(TestWords &t) {
  bool value = parse_primary(t);
  while (left(t) > 0 && strcmp(*t.word, "-a") == 0) {
    t.word++;
    bool right = parse_primary(t);
    value = value && right;
  }
  return value;
}

bool parse_or(TestWords &t) {
  bool value = parse_and(t);
  while (left(t) > 0 && strcmp(*t.word, "-o") == 0) {
    t.word++;
    bool right = parse_and(t);
    value = value || right;
  }
  return value;
}

// ---- the fixed rules for up to four operands ----

bool evaluate(char **w, int n);

bool evaluate_two(char **w) {
  if (strcmp(w[0], "!") == 0) return *w[1] == 0;
  if (is_unary(w[0]) || strcmp(w[0], "-o") == 0) return unary_test(w[0], w[1]);
  raise_shell_error("%s: unary operator expected", w[0]);
}

bool evaluate_three(char **w) {
  if (is_binary(w[1])) return binary_test(w[0], w[1], w[2]);
  if (strcmp(w[1], "-a") == 0) return *w[0] && *w[2];
  if (strcmp(w[1], "-o") == 0) return *w[0] || *w[2];
  if (strcmp(w[0], "!") == 0) return !evaluate_two(w + 1);
  if (strcmp(w[0], "(") == 0 && strcmp(w[2], ")") == 0) return *w[1] != 0;
  raise_shell_error("%s: binary operator expected", w[1]);
}

bool evaluate(char **w, int n) {
  switch (n) {
    case 0: return false;
    case 1: return *w[0] != 0;
    case 2: return evaluate_two(w);
    case 3: return evaluate_three(w);
    case 4:
      if (strcmp(w[0], "!") == 0) return !evaluate_three(w + 1);
      if (strcmp(w[0], "(") == 0 && strcmp(w[3], ")") == 0) return evaluate_two(w + 1);
      break;
    default: break;
  }
  TestWords t = {w, w + n};
  bool value = parse_or(t);
  if (left(t) > 0) raise_shell_error("%s: unexpected operator", *t.word);
  return value;
}

}  // namespace

// Status 0 for true, 1 for false; a malformed expression is a shell error
// (status 2) naming the word at fault.
int test_builtin(int argc, char **argv) {
  int n = argc - 1;
  if (strcmp(argv[0], "[") == 0) {
    if (n == 0 || strcmp(argv[n], "]") != 0) raise_shell_error("missing ]");
    n--;
  }
  return evaluate(argv + 1, n) ? 0 : 1;
}

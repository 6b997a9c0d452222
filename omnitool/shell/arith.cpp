// The arithmetic evaluator: signed 64-bit values, an operator-precedence
// parse over two stacks, variables read and written through callbacks and
// their values evaluated as expressions in turn. Errors come back as a
// message in the state; nothing here raises.
#include "shell/shell.h"

#include <stdlib.h>
#include <string.h>

namespace {

// token = distinguishing number * 32 + precedence
enum : unsigned char {
  // The low five bits rank how tightly an operator binds; the higher bits only keep operators of
  // one rank apart. A_NE is 0x2A, 1 * 32 + 10, so it ranks with A_EQ at 10. Ranks 16 to 18 are
  // prefix operators, 19 the postfix steps.
  A_LPAREN = 0x00,
  A_COMMA = 0x01,
  A_ASSIGN = 0x02,
  A_MUL_ASSIGN = 0x03,
  A_COND = 0x04,
  A_OR_OR = 0x05,
  A_AND_AND = 0x06,
  A_BOR = 0x07,
  A_BXOR = 0x08,
  A_BAND = 0x09,
  A_EQ = 0x0A,
  A_LT = 0x0B,
  A_LSHIFT = 0x0C,
  A_ADD = 0x0D,
  A_MUL = 0x0E,
  A_BNOT = 0x10,
  A_UMINUS = 0x11,
  A_PREINC = 0x12,
  A_POSTINC = 0x13,
  A_NUMBER = 0x14,
  A_AND_ASSIGN = 0x22,
  A_DIV_ASSIGN = 0x23,
  A_COLON = 0x24,
  A_NE = 0x2A,
  A_GT = 0x2B,
  A_RSHIFT = 0x2C,
  A_SUB = 0x2D,
  A_DIV = 0x2E,
  A_POW = 0x2F,
  A_NOT = 0x30,
  A_UPLUS = 0x31,
  A_PREDEC = 0x32,
  A_POSTDEC = 0x33,
  A_RPAREN = 0x34,
  A_OR_ASSIGN = 0x42,
  A_REM_ASSIGN = 0x43,
  A_GE = 0x4B,
  A_REM = 0x4E,
  A_XOR_ASSIGN = 0x62,
  A_LE = 0x6B,
  A_ADD_ASSIGN = 0x82,
  A_SUB_ASSIGN = 0xA2,
  A_LSHIFT_ASSIGN = 0xC2,
  A_RSHIFT_ASSIGN = 0xE2
};

struct OperatorText {
  // Room for three characters and the terminating zero, which read_operator needs to find the end
  // of the text.
  char text[4];
  unsigned char token;
};

// Longer texts first, so that "<<=" wins over "<<" and "<".
constexpr OperatorText operator_table[] = {
    {"<<=", A_LSHIFT_ASSIGN},
    {">>=", A_RSHIFT_ASSIGN},
    {"<<", A_LSHIFT},
    {">>", A_RSHIFT},
    {"||", A_OR_OR},
    {"&&", A_AND_AND},
    {"!=", A_NE},
    {"<=", A_LE},
    {">=", A_GE},
    {"==", A_EQ},
    {"|=", A_OR_ASSIGN},
    {"&=", A_AND_ASSIGN},
    {"*=", A_MUL_ASSIGN},
    {"/=", A_DIV_ASSIGN},
    {"%=", A_REM_ASSIGN},
    {"+=", A_ADD_ASSIGN},
    {"-=", A_SUB_ASSIGN},
    {"--", A_POSTDEC},
    {"^=", A_XOR_ASSIGN},
    {"++", A_POSTINC},
    {"**", A_POW},
    {"!", A_NOT},
    {"<", A_LT},
    {">", A_GT},
    {"=", A_ASSIGN},
    {"|", A_BOR},
    {"&", A_BAND},
    {"*", A_MUL},
    {"/", A_DIV},
    {"%", A_REM},
    {"+", A_ADD},
    {"-", A_SUB},
    {"^", A_BXOR},
    {"~", A_BNOT},
    {",", A_COMMA},
    {"?", A_COND},
    {":", A_COLON},
    {")", A_RPAREN},
    {"(", A_LPAREN},
};

// The rows of operator_table for each first character, longest text first.
struct OperatorIndex {
  // Unused slots hold 0xff, so a row number must stay below that. '<' and '>' fill all four slots.
  unsigned char by_first[256][4];
};
constexpr OperatorIndex make_operator_index() {
  OperatorIndex t{};
  for (auto &row : t.by_first)
    for (unsigned char &i : row) i = 0xff;
  constexpr int rows = sizeof operator_table / sizeof operator_table[0];
  for (int i = 0; i < rows; i++) {
    unsigned char *row = t.by_first[static_cast<unsigned char>(operator_table[i].text[0])];
    int k = 0;
    while (row[k] != 0xff) k++;  // a fifth operator on one character would not compile
    // Rows are added in table order, so each list keeps the longest-first order that read_operator
    // depends on.
    row[k] = static_cast<unsigned char>(i);
  }
  return t;
}
constexpr OperatorIndex operator_index = make_operator_index();

constexpr int precedence(unsigned char token) { return token & 0x1f; }
static_assert(precedence(A_RPAREN) == 20 && precedence(A_POW) == 15 && precedence(A_NUMBER) == 20);
static_assert(precedence(A_LE) == 11 && precedence(A_REM_ASSIGN) == 3 &&
              precedence(A_RSHIFT_ASSIGN) == 2);

constexpr const char *SYNTAX_ERROR = "arithmetic syntax error";

// While name is set, the operand is a variable not yet read and value means nothing; resolve fills
// in value and clears name. Assignments and ++/-- need the name, so reading is put off as long as
// possible.
struct Operand {
  int64_t value;
  const char *name;
};

// The two stacks of one evaluate_text call. A variable whose text is an expression gets a fresh
// Evaluation, while state is shared by all nested calls.
struct Evaluation {
  ArithState *state;
  Operand *operands;
  int operand_count, operand_limit;
  unsigned char *ops;
  bool *op_skips;  // the operator began skipping its right operand
  int op_count, op_limit;
  // Inside an operand that && || ?: do not use: it is parsed, but reads no
  // variable, assigns nothing and fails only on syntax.
  int skip;
};

inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool name_start(int c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool name_char(int c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The first message wins, so an error found deep in a nested evaluation is not replaced on the way
// out. It returns false so that callers can pass the failure straight on.
bool fail(Evaluation &ev, const char *message) {
  if (!ev.state->error) ev.state->error = message;
  return false;
}

bool malformed_conditional(Evaluation &ev) { return fail(ev, "malformed ?: operator"); }

int64_t evaluate_text(ArithState *state, const char *text);

// Reads the value of a variable reference, evaluating its text.
bool resolve(Evaluation &ev, Operand &o) {
  if (!o.name) return true;
  // The name is dropped without a lookup, so a skipped operand can neither report an unset
  // variable nor start a nested evaluation.
  if (ev.skip) {
    o.value = 0;
    o.name = nullptr;
    return true;
  }
  ArithState *st = ev.state;
  const char *text = st->lookup(o.name);
  // Stays 0 for an unset variable, an empty one and the text "0".
  int64_t value = 0;
  if (text && *text) {
    const char *p = text;
    // A leading zero is left to the full evaluator, since it may introduce an octal or hexadecimal
    // number.
    bool simple = *p >= '1' && *p <= '9';
    while (simple && *++p) simple = *p >= '0' && *p <= '9';
    if (simple && p - text < 19) {
      // At most 18 digits: the value fits, and 32-bit steps serve the
      // common short numbers.
      const char *q = text;
      // Nine digits reach at most 999999999, which fits 32 bits; any later digits are added in 64
      // bits.
      uint32_t low = 0;
      for (; q < p && q - text < 9; q++) low = low * 10 + static_cast<uint32_t>(*q - '0');
      value = low;
      for (; q < p; q++) value = value * 10 + (*q - '0');
    } else if (!(text[0] == '0' && text[1] == 0)) {
      // With a="b" and b="a", reading a evaluates "b", which evaluates "a", and a is found in the
      // chain. Without this check the recursion would end only at the depth limit.
      for (ArithName *n = st->names_in_progress; n; n = n->next)
        if (strcmp(n->name, o.name) == 0) return fail(ev, "expression recursion loop detected");
      // Bounds a long chain of different names, which the name check does not catch but which
      // would still use up the call stack.
      if (st->depth > 1000) return fail(ev, "expression recursion loop detected");
      // The entry lives in this stack frame, so it must be unlinked before any return, also after
      // a failed evaluation; that is why the error is tested last.
      ArithName entry = {st->names_in_progress, o.name};
      st->names_in_progress = &entry;
      st->depth++;
      value = evaluate_text(st, text);
      st->depth--;
      st->names_in_progress = entry.next;
      if (st->error) return false;
    }
  }
  o.value = value;
  o.name = nullptr;
  return true;
}

// The variable is set to decimal text. The longest, "-9223372036854775808", takes 21 bytes with
// its terminator. The text lives in a local buffer, valid only during the assign call.
bool store(Evaluation &ev, const char *name, int64_t value) {
  if (ev.skip) return true;
  char buf[24];
  format_int64(buf, value);
  ev.state->assign(name, buf);
  return true;
}

// Squares b once per exponent bit and multiplies it in where the bit is set: for 3 ** 5 (binary
// 101) the result goes 1, 3, 3, 243. Unsigned arithmetic makes overflow wrap. A negative exponent,
// possible only in a skipped operand, still ends after 64 rounds.
int64_t power(int64_t base, int64_t exponent) {
  uint64_t result = 1, b = static_cast<uint64_t>(base);
  for (uint64_t e = static_cast<uint64_t>(exponent); e; e >>= 1) {
    if (e & 1) result *= b;
    b *= b;
  }
  return static_cast<int64_t>(result);
}

bool divide(Evaluation &ev, int64_t a, int64_t b, bool remainder, int64_t *out) {
  if (b == 0) {
    *out = 0;
    // In a skipped operand a zero divisor is no error, so "0 && 1 / 0" gives 0.
    return ev.skip || fail(ev, "divide by zero");
  }
  // INT64_MIN / -1 does not fit 64 bits and can trap in the processor. Dividing by 1 instead gives
  // INT64_MIN, the wrapped quotient, and remainder 0.
  if (b == -1 && (a == INT64_MIN || a == 0)) b = 1;
  *out = remainder ? a % b : a / b;
  return true;
}

// The binary operation of an operator, assignments mapped to their base.
bool binary(Evaluation &ev, unsigned char op, int64_t a, int64_t b, int64_t *out) {
  // Addition, subtraction, multiplication and left shift go through unsigned copies, because
  // signed overflow is undefined and these must wrap.
  uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (op) {
    case A_COMMA: *out = b; return true;
    case A_OR_OR: *out = a || b; return true;
    case A_AND_AND: *out = a && b; return true;
    case A_BOR:
    case A_OR_ASSIGN: *out = a | b; return true;
    case A_BXOR:
    case A_XOR_ASSIGN: *out = a ^ b; return true;
    case A_BAND:
    case A_AND_ASSIGN: *out = a & b; return true;
    case A_EQ: *out = a == b; return true;
    case A_NE: *out = a != b; return true;
    case A_LT: *out = a < b; return true;
    case A_GT: *out = a > b; return true;
    case A_LE: *out = a <= b; return true;
    case A_GE: *out = a >= b; return true;
    // Only the low six bits of the count are used, as a shift by 64 or more is undefined: 1 << 65
    // gives 2.
    case A_LSHIFT:
    case A_LSHIFT_ASSIGN: *out = static_cast<int64_t>(ua << (ub & 63)); return true;
    case A_RSHIFT:
    case A_RSHIFT_ASSIGN: *out = a >> (ub & 63); return true;
    case A_ADD:
    case A_ADD_ASSIGN: *out = static_cast<int64_t>(ua + ub); return true;
    case A_SUB:
    case A_SUB_ASSIGN: *out = static_cast<int64_t>(ua - ub); return true;
    case A_MUL:
    case A_MUL_ASSIGN: *out = static_cast<int64_t>(ua * ub); return true;
    case A_DIV:
    case A_DIV_ASSIGN: return divide(ev, a, b, false, out);
    case A_REM:
    case A_REM_ASSIGN: return divide(ev, a, b, true, out);
    case A_POW:
      if (b < 0 && !ev.skip) return fail(ev, "exponent less than 0");
      *out = power(a, b);
      return true;
    default: return fail(ev, SYNTAX_ERROR);
  }
}

bool is_assignment(unsigned char op) {
  int p = precedence(op);
  return p == 2 || p == 3;
}

// Takes the operands of op from the top of the stack and leaves the result in the lowest of their
// slots. The operator itself must already be off the operator stack, or never have been on it, as
// with postfix steps.
bool apply(Evaluation &ev, unsigned char op) {
  if (ev.operand_count == 0) return fail(ev, SYNTAX_ERROR);
  int prec = precedence(op);
  if (op == A_COND) return malformed_conditional(ev);  // a '?' whose ':' never came
  if (prec >= 16) {                                    // unary
    Operand &o = ev.operands[ev.operand_count - 1];
    if (op == A_PREINC || op == A_PREDEC || op == A_POSTINC || op == A_POSTDEC) {
      if (!o.name) return fail(ev, SYNTAX_ERROR);
      // Kept aside because resolve clears the operand's name. That also makes the result a plain
      // value, which can no longer be assigned to.
      const char *name = o.name;
      if (!resolve(ev, o)) return false;
      int64_t old = o.value;
      // Adding the unsigned form of -1 subtracts one, and a step past either end of the range
      // wraps.
      int64_t now = static_cast<int64_t>(
          static_cast<uint64_t>(old) +
          ((op == A_PREINC || op == A_POSTINC) ? 1u : static_cast<uint64_t>(-1)));
      store(ev, name, now);
      o.value = (op == A_POSTINC || op == A_POSTDEC) ? old : now;
      return true;
    }
    if (!resolve(ev, o)) return false;
    if (op == A_UMINUS)
      o.value = static_cast<int64_t>(0 - static_cast<uint64_t>(o.value));
    else if (op == A_NOT)
      o.value = !o.value;
    else if (op == A_BNOT)
      o.value = ~o.value;
    return true;
  }
  // For "1 ? x : y" the stack holds 1, x, y and only x is read. The skip has already been lifted
  // here, so resolving the other operand would read a variable the expression does not use.
  if (op == A_COLON) {  // the whole conditional: test, then-value, else-value
    if (ev.operand_count < 3) return fail(ev, SYNTAX_ERROR);
    ev.operand_count -= 2;
    Operand &test = ev.operands[ev.operand_count - 1];
    Operand &then_value = ev.operands[ev.operand_count];
    Operand &else_value = ev.operands[ev.operand_count + 1];
    if (!resolve(ev, test)) return false;
    Operand &chosen = test.value ? then_value : else_value;
    if (!resolve(ev, chosen)) return false;
    test.value = chosen.value;
    return true;
  }
  if (ev.operand_count < 2) return fail(ev, SYNTAX_ERROR);
  Operand right = ev.operands[--ev.operand_count];
  Operand &left = ev.operands[ev.operand_count - 1];
  if (op == A_OR_OR || op == A_AND_AND) {
    if (!resolve(ev, left)) return false;
    // Holds for || with a true left side and for && with a false one. It returns before right is
    // resolved, because a skipped bare name is still unread at this point.
    if ((left.value != 0) == (op == A_OR_OR)) {
      left.value = op == A_OR_OR;
      return true;
    }
  }
  if (!resolve(ev, right)) return false;
  if (is_assignment(op)) {
    // The target must still be an unread variable: "3 = 4" fails, and so does "(a) = 4", since
    // close_paren has turned a into its value.
    if (!left.name) return fail(ev, SYNTAX_ERROR);
    const char *name = left.name;
    int64_t value = right.value;
    // Plain = never reads the old value, so a variable whose present text is not a valid
    // expression can still be assigned.
    if (op != A_ASSIGN) {
      if (!resolve(ev, left)) return false;
      if (!binary(ev, op, left.value, right.value, &value)) return false;
    }
    store(ev, name, value);
    // The result is a value, not the variable, so "a = b = 3" passes 3 on to a without reading b
    // back.
    left.name = nullptr;
    left.value = value;
    return true;
  }
  if (!resolve(ev, left)) return false;
  return binary(ev, op, left.value, right.value, &left.value);
}

bool push_op(Evaluation &ev, unsigned char op, bool skips) {
  if (ev.op_count >= ev.op_limit) return fail(ev, SYNTAX_ERROR);
  ev.op_skips[ev.op_count] = skips;
  ev.ops[ev.op_count++] = op;
  return true;
}

// Removes the operator on top of the stack and applies it; its skipped
// operand, if any, is complete now.
bool pop_and_apply(Evaluation &ev) {
  // The skip is lowered before apply runs, because the operator itself belongs to the level
  // outside its skipped operand. The popped slot can still be read, as nothing is pushed in
  // between.
  ev.op_count--;
  if (ev.op_skips[ev.op_count]) ev.skip--;
  return apply(ev, ev.ops[ev.op_count]);
}

// Whether the left operand of && || ? already decides that the operand
// after the operator is not used.
bool decides_alone(Evaluation &ev, unsigned char op) {
  // The caller has made sure that an operand is on the stack. False also comes back when reading
  // it fails, so the caller must look at the state's error.
  if (op != A_AND_AND && op != A_OR_OR && op != A_COND) return false;
  Operand &left = ev.operands[ev.operand_count - 1];
  if (!resolve(ev, left)) return false;
  return op == A_OR_OR ? left.value != 0 : left.value == 0;
}

bool push_operand(Evaluation &ev, int64_t value, const char *name) {
  if (ev.operand_count >= ev.operand_limit) return fail(ev, SYNTAX_ERROR);
  ev.operands[ev.operand_count++] = {value, name};
  return true;
}

// Assignments, ?: and ** group from the right: 2 ** 3 ** 2 is 2 ** 9, 512.
bool right_associative(int prec) { return prec == 2 || prec == 3 || prec == 4 || prec == 15; }
// Puts all assignments on one level. In "a += b = 3" the += would otherwise bind tighter than =
// and be applied first, leaving a plain value where = needs a variable.
int compare_level(int prec) { return prec == 3 ? 2 : prec; }

// Up to base 36 the case of a letter does not matter; above that, lower case is 10 to 35 and upper
// case 36 to 61, so 'A' is 10 in base 16 but 36 in base 64. The 99 exceeds every base and so ends
// a number.
int digit_value(int c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base <= 36) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
  }
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 36;
  if (c == '@') return 62;
  if (c == '_') return 63;
  return 99;
}

const char *read_number(const char *p, int64_t *out) {
  // The common case, a short decimal number, without strtoull.
  if (*p >= '1' && *p <= '9') {
    uint32_t value = 0;
    const char *q = p;
    while (*q >= '0' && *q <= '9' && q - p < 9)
      value = value * 10 + static_cast<uint32_t>(*q++ - '0');
    // A tenth digit, a '#' or a letter means that the number is not a short decimal, and the
    // general path starts over from p.
    if (!(*q >= '0' && *q <= '9') && *q != '#' && !name_char(static_cast<unsigned char>(*q))) {
      *out = value;
      return q;
    }
  }
  const char *start = p;
  char *end;
  unsigned long long value = strtoull(p, &end, 0);
  if (end == p) end = const_cast<char *>(p + 1);
  bool overflow = false;
  // strtoull reports overflow through errno; recompute cheaply instead.
  {
    const char *q = p;
    int base = 10;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))
      base = 16, q += 2;
    else if (q[0] == '0')
      base = 8;
    unsigned long long check = 0;
    for (; q < end; q++) {
      int d = digit_value(*q, 16);
      unsigned long long next = check * base + d;
      // A product that wrapped no longer divides back to the previous value. For
      // 18446744073709551616 the last step gives 0, and 0 / 10 is not 1844674407370955161.
      if (next / base != check) overflow = true;
      check = next;
    }
  }
  // A literal too large for 64 unsigned bits counts as 0. One that fits only unsigned turns
  // negative in the cast: 18446744073709551615 becomes -1.
  if (overflow) value = 0;
  p = end;
  // The form base#digits: "16#ff" is 255. The base must be decimal, from 2 to 64; otherwise the
  // '#' is left over and read_operator rejects it.
  if (*start >= '1' && *start <= '9' && *p == '#' && value >= 2 && value <= 64) {
    int base = static_cast<int>(value);
    uint64_t v = 0;
    p++;
    for (;;) {
      int d = digit_value(static_cast<unsigned char>(*p), base);
      if (d >= base) break;
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      p++;
    }
    *out = static_cast<int64_t>(v);
    return p;
  }
  *out = static_cast<int64_t>(value);
  return p;
}

// The operator at *p, after an operand when last is A_NUMBER: "++" and "--"
// before a name are prefix steps unless they follow a variable. Returns 0xff,
// with the error reported, when no operator starts there.
unsigned char read_operator(Evaluation &ev, const char **pp, unsigned char last) {
  const char *p = *pp;
  bool prev_is_var =
      last == A_NUMBER && ev.operand_count > 0 && ev.operands[ev.operand_count - 1].name;
  // "5--3" has no variable before the signs and no name after them, so only one '-' is taken here.
  // The next call takes the other, which becomes a unary minus, and the result is 8.
  if ((p[0] == '+' || p[0] == '-') && p[1] == p[0] && !prev_is_var) {
    const char *q = p + 2;
    while (is_space(static_cast<unsigned char>(*q))) q++;
    if (name_start(static_cast<unsigned char>(*q))) {
      *pp = p + 2;
      return p[0] == '+' ? A_PREINC : A_PREDEC;
    }
    *pp = p + 1;
    return p[0] == '+' ? A_ADD : A_SUB;
  }
  for (unsigned char index : operator_index.by_first[static_cast<unsigned char>(p[0])]) {
    if (index == 0xff) break;
    const OperatorText &o = operator_table[index];
    size_t n = 1;
    while (o.text[n] && o.text[n] == p[n]) n++;
    // The text matched only in part, so the next, shorter candidate is tried: "<5" passes over
    // "<<=", "<<" and "<=" before "<" fits.
    if (o.text[n]) continue;
    *pp = p + n;
    return o.token;
  }
  fail(ev, SYNTAX_ERROR);
  return 0xff;
}

// A ')' applies everything back to its '('; the value inside is then final.
// rest is the text after it.
bool close_paren(Evaluation &ev, const char *rest) {
  for (;;) {
    // Reached for "1)": its ')' used up the opening parenthesis that evaluate_text pushes, and the
    // one supplied at the end of the text finds nothing.
    if (ev.op_count == 0) return fail(ev, SYNTAX_ERROR);
    if (ev.ops[ev.op_count - 1] == A_LPAREN) {
      ev.op_count--;
      break;
    }
    if (!pop_and_apply(ev)) return false;
  }
  if (ev.operand_count > 0 && !resolve(ev, ev.operands[ev.operand_count - 1])) return false;
  // The outermost parenthesis may close only at the end of the text, so "1)+2" is refused here.
  if (ev.op_count == 0 && *rest) return fail(ev, SYNTAX_ERROR);
  return true;
}

// As in C, the part between '?' and ':' is a whole expression, so a '?'
// on the stack holds back every operator until its ':' arrives; the ':'
// then turns it into the conditional that takes the else-part.
bool take_colon(Evaluation &ev) {
  for (;;) {
    if (ev.op_count == 0 || ev.ops[ev.op_count - 1] == A_LPAREN) return malformed_conditional(ev);
    if (ev.ops[ev.op_count - 1] == A_COND) break;
    if (!pop_and_apply(ev)) return false;
  }
  // The then-part is complete: the else-part is skipped exactly when it was not.
  bool &skips = ev.op_skips[ev.op_count - 1];
  // In "1 ? 2 : 3" the '?' did not skip, so skip rises from 0 to 1 for the 3. The flag in op_skips
  // is turned as well, so that pop_and_apply lowers skip again by the right amount.
  ev.skip += skips ? -1 : 1;
  skips = !skips;
  ev.ops[ev.op_count - 1] = A_COLON;
  return true;
}

// A binary operator first applies those on the stack that bind at least as
// tightly, then waits for its right operand.
bool push_binary(Evaluation &ev, unsigned char op, int prec) {
  // In "8 - 3 - 2" the second '-' meets an equal level and applies the first, giving 5 - 2. In "2
  // + 3 * 4" the '+' is weaker and stays. A '(' has precedence 0, below every operator that comes
  // here, so it stops the loop.
  int level = compare_level(prec);
  while (ev.op_count > 0) {
    unsigned char top = ev.ops[ev.op_count - 1];
    if (top == A_COND) break;
    int top_level = compare_level(precedence(top));
    if (top_level < level || (top_level == level && right_associative(prec))) break;
    if (!pop_and_apply(ev)) return false;
  }
  // Must follow the loop, since only then is the left operand complete. skip is raised after the
  // push, so the count and the recorded flag stay in step.
  bool skips = decides_alone(ev, op);
  if (ev.state->error || !push_op(ev, op, skips)) return false;
  ev.skip += skips;
  return true;
}

// Evaluates one expression, calling itself through resolve for variable values. It returns -1 on
// failure, which is also a valid result, so callers must test the state's error. Blank text gives
// 0.
int64_t evaluate_text(ArithState *st, const char *text) {
  const char *p = text;
  while (is_space(static_cast<unsigned char>(*p))) p++;
  if (!*p) return 0;
  size_t length = strlen(p);
  Evaluation ev;
  ev.state = st;
  // Operands normally have an operator between them, so about half the length is enough. Operators
  // need at most one slot per character besides the parenthesis pushed first. The push functions
  // refuse anything beyond these limits.
  ev.operand_limit = static_cast<int>((length + 2) / 2 + 1);
  ev.op_limit = static_cast<int>(length + 2);
  ev.operands = static_cast<Operand *>(st->alloc(ev.operand_limit * sizeof(Operand)));
  ev.ops = static_cast<unsigned char *>(st->alloc(ev.op_limit));
  ev.op_skips = static_cast<bool *>(st->alloc(ev.op_limit * sizeof(bool)));
  ev.operand_count = 0;
  ev.op_count = 0;
  ev.skip = 0;
  // Stands for an opening parenthesis around the whole text. The end of the text acts as its ')',
  // which applies every operator still waiting; the next round then leaves the loop.
  push_op(ev, A_LPAREN, false);
  unsigned char last = A_LPAREN;
  bool ended = false;
  for (;;) {
    while (is_space(static_cast<unsigned char>(*p))) p++;
    unsigned char op;
    if (!*p) {
      if (ended) break;
      ended = true;
      op = A_RPAREN;
    } else if (name_start(static_cast<unsigned char>(*p))) {
      const char *start = p;
      while (name_char(static_cast<unsigned char>(*p))) p++;
      size_t n = p - start;
      // Copied because the name in the text has no terminator of its own, while lookup and assign
      // receive only a pointer.
      char *name = static_cast<char *>(st->alloc(n + 1));
      memcpy(name, start, n);
      name[n] = 0;
      if (!push_operand(ev, 0, name)) return -1;
      last = A_NUMBER;
      continue;
    } else if (*p >= '0' && *p <= '9') {
      int64_t value;
      p = read_number(p, &value);
      if (!push_operand(ev, value, nullptr)) return -1;
      last = A_NUMBER;
      continue;
    } else {
      op = read_operator(ev, &p, last);
      if (op == 0xff) return -1;
    }
    if (op == A_POSTINC || op == A_POSTDEC) {
      if (last != A_NUMBER) {
        op = op == A_POSTINC ? A_PREINC : A_PREDEC;
      } else {
        // Postfix: applies at once to the operand before it.
        if (!apply(ev, op)) return -1;
        continue;
      }
    }
    if (last != A_NUMBER) {
      if (op == A_ADD)
        op = A_UPLUS;
      else if (op == A_SUB)
        op = A_UMINUS;
    }
    int prec = precedence(op);
    // Prefix operators wait for their operand without applying anything already on the stack, so
    // "2 * -3" keeps its '*' waiting. They bind tighter than **, so "-2 ** 2" is 4.
    if (op == A_LPAREN || (prec >= 16 && prec <= 18)) {
      if (last == A_NUMBER && op == A_LPAREN) {
        fail(ev, SYNTAX_ERROR);
        return -1;
      }
      if (!push_op(ev, op, false)) return -1;
      last = op;
      continue;
    }
    if (last != A_NUMBER) {
      fail(ev, SYNTAX_ERROR);
      return -1;
    }
    if (op == A_RPAREN) {
      if (!close_paren(ev, p)) return -1;
      last = A_NUMBER;
      continue;
    }
    if (op == A_COLON) {
      if (!take_colon(ev)) return -1;
      last = op;
      continue;
    }
    if (!push_binary(ev, op, prec)) return -1;
    last = op;
  }
  // Catches operands with no operator to join them: "1 2" ends with two values on the stack.
  if (ev.operand_count != 1 || ev.op_count != 0) {
    fail(ev, SYNTAX_ERROR);
    return -1;
  }
  Operand &o = ev.operands[0];
  if (!resolve(ev, o)) return -1;
  return o.value;
}
}  // namespace

// Entry point for callers outside. The loop-detection chain and depth are reset only here, since
// nested evaluations have to share them. On failure the message is in state->error; a result of -1
// with no error is a real value.
int64_t arith_evaluate(ArithState *state, const char *text) {
  state->error = nullptr;
  state->names_in_progress = nullptr;
  state->depth = 0;
  int64_t value = evaluate_text(state, text);
  return state->error ? -1 : value;
}

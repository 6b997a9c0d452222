// One specification string per applet describes its options and how they
// relate; getopt does the scanning and this turns it into a bit mask.
#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include "core/common.h"

enum ArgKind : unsigned char { ARG_NONE, ARG_PLAIN, ARG_LIST, ARG_NUMBER };

struct OptionRecord {
  unsigned char letter;
  ArgKind kind;
  uint32_t bit, switch_on, switch_off, conflicts, required;
  void *dest;
  int *counter;
};

constexpr int MAX_OPTIONS = 32;

// option_bit skips the prefixes and the argument modifiers as the table
// below is built.
static_assert(option_bit("^!+ab", 'b') == 1u << 1);
static_assert(option_bit("l:s:apirg:+c:+o:", 'c') == 1u << 7);
static_assert(option_bit("a:*b::c", 'c') == 1u << 2);

struct OptionTable {
  OptionRecord rec[MAX_OPTIONS];
  int count = 0;
  uint32_t at_least_one = 0, initial = 0;
  int min_operands = 0, max_operands = -1;

  OptionRecord *find(int letter) {
    for (int i = 0; i < count; ++i)
      if (rec[i].letter == letter) return &rec[i];
    return nullptr;
  }
};

// Builds the records from the option part and strips the '*' and '+'
// modifiers from the copy that goes to getopt.
static void read_option_part(OptionTable &t, char *copy, va_list &ap) {
  char *p = copy;
  if (*p == '+' || *p == '-') ++p;
  while (*p) {
    if (t.count == MAX_OPTIONS) break;
    OptionRecord &r = t.rec[t.count];
    r = {};
    r.letter = *p;
    r.bit = r.switch_on = 1u << t.count++;
    if (*++p != ':') continue;
    r.kind = ARG_PLAIN;
    r.dest = va_arg(ap, void *);
    if (p[1] == '*' || p[1] == '+') {
      r.kind = p[1] == '*' ? ARG_LIST : ARG_NUMBER;
      memmove(p + 1, p + 2, strlen(p + 2) + 1);
    }
    while (*p == ':') ++p;
  }
}

static bool group_end(char c) { return c == ':' || c == '\0'; }

static void read_relation_part(OptionTable &t, const char *r, va_list &ap) {
  while (*r) {
    char c = *r;
    if (c == ':') {
      ++r;
    } else if (c == '?' || c == '-') {
      if (isdigit(static_cast<unsigned char>(r[1]))) {
        (c == '?' ? t.max_operands : t.min_operands) = r[1] - '0';
        ++r;
      }
      ++r;
    } else if (c == '=') {
      if (!r[1]) break;
      t.min_operands = t.max_operands = r[1] - '0';
      r += 2;
    } else {
      OptionRecord *x = t.find(c);
      if (!x) msg_error_die("NO OPT %c!", c);
      ++r;
      if (r[0] == ':' && r[1] == ':') {
        x->kind = ARG_LIST;
        r += 2;
        continue;
      }
      if (group_end(*r)) {
        t.at_least_one |= x->bit;
        continue;
      }
      if ((*r == '+' || *r == '-') && group_end(r[1])) {
        if (*r == '+') {
          x->kind = ARG_NUMBER;
        } else {
          uint32_t own = x->bit;
          t.initial |= own;
          x->conflicts |= own;
        }
        ++r;
        continue;
      }
      if (*r == c) {
        x->counter = va_arg(ap, int *);
        ++r;
      }
      uint32_t *target = &x->switch_on;
      for (; !group_end(*r); ++r) {
        if (*r == '-')
          target = target == &x->switch_off && r[-1] == '-' ? &x->conflicts : &x->switch_off;
        else if (*r == '?')
          target = &x->required;
        else if (OptionRecord *y = t.find(*r))
          *target |= y->bit;
      }
    }
  }
}

static void append_to_list(void *head, char *text) {
  OptionList **link = static_cast<OptionList **>(head);
  while (*link) link = &(*link)->next;
  OptionList *node = static_cast<OptionList *>(alloc_or_die(sizeof *node));
  node->next = nullptr;
  node->text = text;
  *link = node;
}

// No option here has a long name, so any "--word" is unknown.
static bool is_long_option(const char *arg) { return arg[0] == '-' && arg[1] == '-' && arg[2]; }

static bool scan(OptionTable &t, char **argv, const char *getopt_spec, uint32_t &mask) {
  int argc = 0;
  while (argv[argc]) ++argc;
  optind = 0;
  mask = t.initial;
  // getopt would take "--bogus" letter by letter and name only its '-'.
  // An argument getopt starts on is one whose index it has not been at.
  int scanned = 0;
  for (int c;;) {
    int at = optind ? optind : 1;
    if (at != scanned && at < argc && is_long_option(argv[at])) {
      msg_error("unrecognized option: %s", argv[at]);
      return false;
    }
    scanned = at;
    if ((c = getopt(argc, argv, getopt_spec)) == -1) break;
    OptionRecord *r = t.find(c);
    if (!r || c == '?' || c == ':') return false;
    if (mask & r->conflicts) return false;
    if (r->counter) ++*r->counter;
    // A letter the relations make a list or number of without a ':' has no
    // destination, yet may see an optarg (an earlier one, or an operand
    // that the '-' prefix hands back as the character 1).
    if (r->kind != ARG_NONE && optarg && r->dest) {
      if (r->kind == ARG_LIST)
        append_to_list(r->dest, optarg);
      else if (r->kind == ARG_NUMBER)
        *static_cast<int *>(r->dest) = parse_positive_int(optarg);
      else
        *static_cast<char **>(r->dest) = optarg;
    }
    uint32_t on = r->switch_on, off = r->switch_off;
    mask = ((mask | (on & ~off)) & ~(off & ~on)) ^ (on & off);
  }
  for (int i = 0; i < t.count; ++i) {
    const OptionRecord &r = t.rec[i];
    if (r.required && (mask & r.bit) && !(mask & r.required)) return false;
  }
  if (t.at_least_one && !(mask & t.at_least_one)) return false;
  int operands = argc - optind;
  if (operands < t.min_operands) return false;
  if (t.max_operands >= 0 && operands > t.max_operands) return false;
  return true;
}

uint32_t parse_options(char **argv, const char *spec, ...) {
  const char *relations = nullptr;
  if (*spec == '^') {
    ++spec;
    relations = spec + strlen(spec) + 1;
  }
  bool soft = *spec == '!';
  if (soft) ++spec;

  char copy[128];
  size_t len = strlen(spec);
  if (len >= sizeof copy) msg_error_die("NO OPT %c!", *spec);
  memcpy(copy, spec, len + 1);

  OptionTable t;
  va_list ap;
  va_start(ap, spec);
  read_option_part(t, copy, ap);
  if (relations) read_relation_part(t, relations, ap);
  va_end(ap);

  uint32_t mask;
  if (!scan(t, argv, copy, mask)) {
    if (soft) return OPTIONS_FAILED;
    usage_failure();
  }
  option_mask = mask;
  return mask;
}

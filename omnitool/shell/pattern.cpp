// Quote removal, and the turning of an expanded word into a pattern for
// fnmatch and glob in which every quoted character stands only for itself.
//
// NOTE: fnmatch reads a backslash inside a bracket expression as an ordinary
// member and knows no collating symbols, so a quoted ']', '-', '!' or '^'
// cannot be protected there by a prefix. The bracket is rebuilt instead, with
// each member placed where it has no special meaning.
#include "shell/shell.h"

#include <string.h>

static bool is_quoting_byte(unsigned char c) { return c == CTL_ESC || c == CTL_QUOTEMARK; }

// In place: output never grows.
char *remove_escapes(char *text, int flags) {
  (void)flags;
  char *p = text;
  // Most words hold no quoting at all: find the first byte that changes.
  while (*p && !is_quoting_byte(static_cast<unsigned char>(*p))) p++;
  char *q = p;
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p++);
    if (c == CTL_QUOTEMARK) continue;
    if (c == CTL_ESC) {
      if (!*p) break;
      c = static_cast<unsigned char>(*p++);
    }
    *q++ = static_cast<char>(c);
  }
  *q = 0;
  return text;
}

namespace {

// A reader of escaped text that tells which characters were quoted.
struct PatternReader {
  const char *p;
  bool in_quotes;

  // Returns the next character (0 at the end) and whether it was quoted.
  int next(bool *quoted) {
    for (;;) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (!c) return 0;
      p++;
      if (c == CTL_QUOTEMARK) {
        in_quotes = !in_quotes;
        continue;
      }
      if (c == CTL_ESC && *p) {
        *quoted = true;
        return static_cast<unsigned char>(*p++);
      }
      // A backslash that came from a value still quotes what follows it.
      if (c == '\\' && *p) {
        *quoted = true;
        if (is_quoting_byte(static_cast<unsigned char>(*p))) return c;
        return static_cast<unsigned char>(*p++);
      }
      *quoted = in_quotes;
      return c;
    }
  }
};

// One member of a bracket expression: a character, a range or a class.
struct BracketUnit {
  const char *class_text;  // "[:name:]" in the escaped text, or null
  size_t class_length;
  char first, last;  // last == first for a single character
};

enum BracketGroup { G_RBRACKET, G_PLAIN, G_BANG, G_LBRACKET, G_DASH, G_COUNT };

BracketGroup group_of(const BracketUnit &u) {
  if (u.class_text) return G_PLAIN;
  if (u.first == ']') return G_RBRACKET;
  if (u.first == '-' && u.last == '-') return G_DASH;
  if (u.first == '!' || u.first == '^') return G_BANG;
  if (u.last == '[') return G_LBRACKET;
  return G_PLAIN;
}

// Reads a character class "[:name:]" that starts at an unquoted '['.
bool read_class(PatternReader *r, BracketUnit *u) {
  PatternReader look = *r;
  bool quoted = false;
  int c = look.next(&quoted);
  if (c != ':' || quoted) return false;
  const char *start = r->p - 1;
  for (;;) {
    c = look.next(&quoted);
    if (!c) return false;
    if (c == ':') {
      PatternReader after = look;
      if (after.next(&quoted) == ']') {
        u->class_text = start;
        u->class_length = static_cast<size_t>(after.p - start);
        *r = after;
        return true;
      }
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
}

struct Bracket {
  bool negated;
  size_t count;
  BracketUnit *units;
};

// Parses the bracket expression after an unquoted '['; false when it does
// not close, so that the '[' is an ordinary character.
bool read_bracket(PatternReader *r, Bracket *b, size_t capacity) {
  PatternReader look = *r;
  bool quoted = false;
  b->negated = false;
  b->count = 0;
  int c = look.next(&quoted);
  if ((c == '!' || c == '^') && !quoted) {
    b->negated = true;
    c = look.next(&quoted);
  }
  for (;;) {
    if (!c) return false;
    if (c == ']' && !quoted && b->count) break;
    BracketUnit u = {nullptr, 0, static_cast<char>(c), static_cast<char>(c)};
    if (!(c == '[' && !quoted && read_class(&look, &u))) {
      PatternReader after = look;
      bool dash_quoted = false, end_quoted = false;
      int d = after.next(&dash_quoted);
      if (d == '-' && !dash_quoted) {
        int e = after.next(&end_quoted);
        if (e && !(e == ']' && !end_quoted)) {
          u.last = static_cast<char>(e);
          look = after;
        }
      }
    }
    if (b->units) {
      if (b->count == capacity) return false;
      b->units[b->count] = u;
    }
    b->count++;
    c = look.next(&quoted);
  }
  *r = look;
  return true;
}

char *put_unit(char *q, const BracketUnit &u) {
  if (u.class_text) {
    // A class name holds only letters, so it can be copied without its quoting bytes.
    for (size_t i = 0; i < u.class_length; i++)
      if (!is_quoting_byte(static_cast<unsigned char>(u.class_text[i]))) *q++ = u.class_text[i];
    return q;
  }
  *q++ = u.first;
  if (u.last != u.first) {
    *q++ = '-';
    *q++ = u.last;
  }
  return q;
}

char *put_bracket(char *q, const Bracket &b) {
  const BracketUnit &u = b.units[0];
  if (b.count == 1 && !b.negated && !u.class_text && u.first == u.last) {
    // One character: it stands for itself outside a bracket too.
    *q++ = '\\';
    *q++ = u.first;
    return q;
  }
  *q++ = '[';
  if (b.negated) *q++ = '!';
  size_t in_group[G_COUNT] = {};
  for (size_t i = 0; i < b.count; i++) in_group[group_of(b.units[i])]++;
  // The order that keeps every member literal: ']' first, '!' and '^' not
  // first, a '[' before nothing that could open a class, '-' last.
  BracketGroup order[G_COUNT] = {G_RBRACKET, G_PLAIN, G_BANG, G_LBRACKET, G_DASH};
  if (!b.negated && !in_group[G_RBRACKET] && !in_group[G_PLAIN] && in_group[G_BANG]) {
    if (in_group[G_DASH] || in_group[G_LBRACKET]) {
      BracketGroup front = in_group[G_DASH] ? G_DASH : G_LBRACKET;
      order[0] = front;
      order[1] = G_BANG;
      order[2] = front == G_DASH ? G_LBRACKET : G_DASH;
      order[3] = order[4] = G_COUNT;
    } else {
      // Only '!' and '^': a class that holds nothing goes first, so that
      // neither reads as a negation (fnmatch knows no other empty member).
      static const char empty_class[] = "[:none:]";
      memcpy(q, empty_class, sizeof empty_class - 1);
      q += sizeof empty_class - 1;
    }
  }
  bool rbracket_done = false;
  for (BracketGroup g : order) {
    if (g == G_COUNT) continue;
    for (size_t i = 0; i < b.count; i++) {
      if (group_of(b.units[i]) != g) continue;
      // A second plain ']' could not stand first; it adds nothing anyway.
      bool plain_rbracket = g == G_RBRACKET && b.units[i].last == ']';
      if (plain_rbracket && rbracket_done) continue;
      rbracket_done = rbracket_done || plain_rbracket;
      q = put_unit(q, b.units[i]);
    }
  }
  *q++ = ']';
  return q;
}

}  // namespace

// The pattern for fnmatch and glob, on the arena: quoted characters are made
// literal (prefixed by a backslash outside brackets, placed in the rebuilt
// bracket inside them).
char *pattern_from_escaped(char *text) {
  size_t n = 0;
  bool plain = true;  // nothing quoted: the text is the pattern as it stands
  for (; text[n]; n++) {
    unsigned char c = static_cast<unsigned char>(text[n]);
    if (is_quoting_byte(c) || c == '\\') plain = false;
  }
  if (plain) return text;
  char *out = static_cast<char *>(stack_alloc(3 * n + 4));
  BracketUnit *units = nullptr;
  char *q = out;
  PatternReader r = {text, false};
  for (;;) {
    bool quoted = false;
    int c = r.next(&quoted);
    if (!c) break;
    if (c == '[' && !quoted) {
      if (!units) units = static_cast<BracketUnit *>(stack_alloc((n + 1) * sizeof(BracketUnit)));
      Bracket b = {false, 0, units};
      if (read_bracket(&r, &b, n + 1)) {
        q = put_bracket(q, b);
        continue;
      }
      quoted = true;
    }
    if (quoted && strchr("*?[\\]-!^", c)) *q++ = '\\';
    *q++ = static_cast<char>(c);
  }
  *q = 0;
  return out;
}

// Whether an expanded field holds an unquoted '*', '?' or bracket expression.
bool is_pattern(const char *text) {
  PatternReader r = {text, false};
  for (;;) {
    bool quoted = false;
    int c = r.next(&quoted);
    if (!c) return false;
    if (quoted) continue;
    if (c == '*' || c == '?') return true;
    if (c == '[') {
      PatternReader look = r;
      Bracket b = {false, 0, nullptr};
      if (read_bracket(&look, &b, 0)) return true;
    }
  }
}

// The wide character classes and case maps musl's fnmatch and glob call, for
// the C locale, the only one the system runs in: nothing calls setlocale.
// NOTE: there every byte below 0x80 is its ASCII character and every other
// byte becomes one of the escape codes U+DF80..U+DFFF, which are in no class
// and have no case. musl's own versions carry the tables of all of Unicode,
// about 14 KiB of the binary for answers these give for every character a
// pattern or a name can hold. Linked into the program itself, these are
// found before the library's are looked for.
#include <ctype.h>
#include <string.h>
#include <wctype.h>

namespace {

struct CharClass {
  const char *name;
  int (*test)(int);
};

constexpr CharClass char_classes[] = {
    {"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
    {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
    {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit},
};

constexpr wctype_t CLASS_COUNT = sizeof char_classes / sizeof char_classes[0];

bool is_ascii(wint_t wc) { return wc < 0x80; }

}  // namespace

// The class's place in the table plus one; 0 for a name that is no class.
wctype_t wctype(const char *name) {
  for (wctype_t i = 0; i < CLASS_COUNT; i++)
    if (strcmp(char_classes[i].name, name) == 0) return i + 1;
  return 0;
}

int iswctype(wint_t wc, wctype_t type) {
  if (type == 0 || type > CLASS_COUNT || !is_ascii(wc)) return 0;
  return char_classes[type - 1].test(static_cast<int>(wc)) != 0;
}

wint_t towlower(wint_t wc) { return is_ascii(wc) ? static_cast<wint_t>(tolower(static_cast<int>(wc))) : wc; }

wint_t towupper(wint_t wc) { return is_ascii(wc) ? static_cast<wint_t>(toupper(static_cast<int>(wc))) : wc; }

// One call of a string, character, conversion, sorting, random or division
// routine per run: tnlibc_text FUNCTION ARG... Results are printed in forms
// that need no 64-bit division (pointers as offsets, 64-bit values in hex).
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "probe.h"

extern "C" {
// The helpers behind 64-bit / and % on 32-bit x86. No header declares them, so they are declared
// here to be called by name.
unsigned long long __udivdi3(unsigned long long, unsigned long long);
unsigned long long __umoddi3(unsigned long long, unsigned long long);
long long __divdi3(long long, long long);
long long __moddi3(long long, long long);
}

namespace {

void show_position(const char *base, const char *p) {
  if (p)
    probe::line("+%d\n", static_cast<int>(p - base));
  else
    probe::out("null\n");
}

// Fills the digits from the lowest four bits upward and keeps leading zeros, so 0x2a prints as
// 000000000000002a. The 17th byte stays zero as the terminator.
void show_hex64(const char *name, unsigned long long v) {
  char digits[17] = {};
  for (int i = 15; i >= 0; --i, v >>= 4) digits[i] = "0123456789abcdef"[v & 15];
  probe::line("%s=%s ", name, digits);
}

// Compares rather than subtracts, because x - y can overflow, as with -2147483648 and 1. The
// second half yields 1 for greater and 0 for equal.
int ascending(const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : x > y;
}

// Says "less" for equal keys too, as a comparator written with <= does.
int never_equal(const void *a, const void *b) {
  // Given 5 and 5 it answers -1 whichever way round they are passed, so a sort cannot count on
  // consistent answers.
  return *static_cast<const int *>(a) <= *static_cast<const int *>(b) ? -1 : 1;
}

// The payload holds the key's decimal text, which lets sort detect a record whose bytes were not
// all moved together.
struct Record {
  int key;
  char payload[20];
};

// Looks at the key alone, so damage to a payload does not alter the order.
int by_key(const void *a, const void *b) {
  return ascending(&static_cast<const Record *>(a)->key, &static_cast<const Record *>(b)->key);
}

// qsort SEED N...: the numbers sorted; records sorts 24-byte records, and
// never-equal sorts the numbers with a comparator that never answers 0.
int sort(int argc, char **argv, bool records, comparator_t compare) {
  // Seeded before sorting, so a qsort that draws on rand repeats its steps for the same SEED.
  srand(probe::number(argv[2]));
  // The program name, function name and seed come before the numbers.
  int count = argc - 3;
  // The extra byte keeps the request above zero when no numbers are given.
  Record *r = static_cast<Record *>(malloc(count * sizeof(Record) + 1));
  int *n = static_cast<int *>(malloc(count * sizeof(int) + 1));
  for (int i = 0; i < count; ++i) {
    n[i] = r[i].key = static_cast<int>(probe::number(argv[i + 3]));
    memset(r[i].payload, 0, sizeof r[i].payload);
    // The longest int, -2147483648, takes 11 characters and a terminator, so it fits in the 20
    // bytes.
    snprintf(r[i].payload, sizeof r[i].payload, "%d", r[i].key);
  }
  if (records)
    qsort(r, count, sizeof(Record), by_key);
  else
    qsort(n, count, sizeof(int), compare);
  for (int i = 0; i < count; ++i) {
    if (records) {
      // Rebuilds the text from the key now in this slot. If a swap moved only part of a record,
      // key and payload disagree and "torn" appears before the number.
      char expect[20] = {};
      snprintf(expect, sizeof expect, "%d", r[i].key);
      if (strcmp(expect, r[i].payload) != 0) probe::out("torn ");
      probe::line("%d ", r[i].key);
    } else {
      probe::line("%d ", n[i]);
    }
  }
  probe::out("\n");
  return 0;
}

// bsearch KEY N...: the index of KEY in the (sorted) numbers, or null.
int search(int argc, char **argv) {
  int key = static_cast<int>(probe::number(argv[2]));
  int count = argc - 3;
  int *n = static_cast<int *>(malloc(count * sizeof(int) + 1));
  for (int i = 0; i < count; ++i) n[i] = static_cast<int>(probe::number(argv[i + 3]));
  // The numbers must already be ascending, as nothing here sorts them. Key 7 in 3 7 9 gives index
  // 1; among equal numbers any of their indexes may come back.
  int *found = static_cast<int *>(bsearch(&key, n, count, sizeof(int), ascending));
  if (found)
    probe::line("index %d\n", static_cast<int>(found - n));
  else
    probe::out("null\n");
  return 0;
}

// Feeds the same 64 bits to the unsigned and signed helpers. With the bits of -7 and 2, udiv is
// 7ffffffffffffffc and umod 1, while div is -3 and mod -1, both shown in two's complement. A zero
// divisor gives udiv all ones and umod the dividend.
int divide(const char *a_text, const char *b_text) {
  unsigned long long a = probe::number(a_text), b = probe::number(b_text);
  show_hex64("udiv", __udivdi3(a, b));
  show_hex64("umod", __umoddi3(a, b));
  show_hex64("div", __divdi3(a, b));
  show_hex64("mod", __moddi3(a, b));
  probe::out("\n");
  // The same through the operators, which the compiler turns into these calls.
  if (b) {
    // Reached only for a nonzero b: division by zero is undefined for the operators, while the
    // helpers called by name return a value.
    bool same = a / b == __udivdi3(a, b) && a % b == __umoddi3(a, b) &&
                static_cast<long long>(a) / static_cast<long long>(b) == __divdi3(a, b) &&
                static_cast<long long>(a) % static_cast<long long>(b) == __moddi3(a, b);
    probe::out(same ? "operators agree\n" : "operators differ\n");
  }
  return 0;
}

}  // namespace

// Picks one routine by name and returns 2 for an unknown one. Absent operands become empty
// strings, and an absent third operand becomes 0.
int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *f = argv[1];
  const char *a = argc > 2 ? argv[2] : "";
  const char *b = argc > 3 ? argv[3] : "";
  int n = argc > 4 ? static_cast<int>(probe::number(argv[4])) : 0;
  char buffer[64];
  // The filler makes bytes that a routine left alone visible in the output.
  memset(buffer, '#', sizeof buffer);

  if (strcmp(f, "strlen") == 0) {
    probe::line("%d\n", static_cast<int>(strlen(a)));
  } else if (strcmp(f, "strchr") == 0) {
    show_position(a, strchr(a, static_cast<int>(probe::number(b))));
  } else if (strcmp(f, "strrchr") == 0) {
    show_position(a, strrchr(a, static_cast<int>(probe::number(b))));
  } else if (strcmp(f, "strchrnul") == 0) {
    // Unlike strchr, strchrnul points at the terminator when nothing matches: an absent character
    // in "abc" gives +3, not null.
    show_position(a, strchrnul(a, static_cast<int>(probe::number(b))));
  } else if (strcmp(f, "strcspn") == 0) {
    probe::line("%d\n", static_cast<int>(strcspn(a, b)));
  } else if (strcmp(f, "strpbrk") == 0) {
    show_position(a, strpbrk(a, b));
  } else if (strcmp(f, "strstr") == 0) {
    show_position(a, strstr(a, b));
  } else if (strcmp(f, "strcmp") == 0) {
    probe::line("%d\n", strcmp(a, b));
  } else if (strcmp(f, "strncmp") == 0) {
    probe::line("%d\n", strncmp(a, b, n));
  } else if (strcmp(f, "strcasecmp") == 0) {
    probe::line("%d\n", strcasecmp(a, b));
  } else if (strcmp(f, "strncasecmp") == 0) {
    probe::line("%d\n", strncasecmp(a, b, n));
  } else if (strcmp(f, "strcpy") == 0 || strcmp(f, "stpcpy") == 0) {
    // The third letter tells the two names apart. For "abc", stpcpy returns the terminator's
    // address, +3, and strcpy the start, +0.
    char *end = f[2] == 'p' ? stpcpy(buffer, a) : strcpy(buffer, a);
    probe::line("returned +%d buffer=", static_cast<int>(end - buffer));
    // Shows the text, its terminator and one byte beyond, which stays # if the copy stopped in
    // time.
    probe::out_bytes(buffer, strlen(a) + 2);
    probe::out("\n");
  } else if (strcmp(f, "strncpy") == 0 || strcmp(f, "stpncpy") == 0) {
    int size = static_cast<int>(probe::number(b));
    // With "abc" and size 5 the rest is padded with zeros and stpncpy returns +3; with size 2 only
    // "ab" is stored, without a terminator, and it returns +2.
    char *end = f[2] == 'p' ? stpncpy(buffer, a, size) : strncpy(buffer, a, size);
    probe::line("returned +%d buffer=", static_cast<int>(end - buffer));
    probe::out_bytes(buffer, size + 1);
    probe::out("\n");
  } else if (strcmp(f, "strndup") == 0 || strcmp(f, "strdup") == 0) {
    char *copy = f[3] == 'n' ? strndup(a, static_cast<size_t>(probe::number(b))) : strdup(a);
    probe::out_bytes(copy, strlen(copy) + 1);
    // Reads the word 8 bytes before the text, where the heap keeps the block's size, so this line
    // depends on the allocator's block layout.
    probe::line(" block=%d\n", static_cast<int>(reinterpret_cast<unsigned int *>(copy)[-2]));
  } else if (strcmp(f, "memset") == 0) {
    // The text serves only as a length here; its characters are not used.
    memset(buffer, static_cast<int>(probe::number(b)), strlen(a));
    probe::out_bytes(buffer, strlen(a) + 1);
    probe::out("\n");
  } else if (strcmp(f, "memcpy") == 0) {
    // Copies without the terminator, so the extra byte shown below should still be #.
    char *r = static_cast<char *>(memcpy(buffer, a, strlen(a)));
    probe::line("returned +%d buffer=", static_cast<int>(r - buffer));
    probe::out_bytes(buffer, strlen(a) + 1);
    probe::out("\n");
  } else if (strcmp(f, "strerror") == 0) {
    probe::line("%s\n", strerror(static_cast<int>(probe::number(a))));
  } else if (strcmp(f, "strsignal") == 0) {
    probe::line("%s\n", strsignal(static_cast<int>(probe::number(a))));
  } else if (strcmp(f, "ctype") == 0) {
    int c = static_cast<int>(probe::number(a));
    probe::line("islower=%d isupper=%d tolower=%d toupper=%d\n", islower(c), isupper(c), tolower(c),
                toupper(c));
  } else if (strcmp(f, "atoi") == 0) {
    probe::line("%d\n", atoi(a));
  } else if (strcmp(f, "rand") == 0) {
    // rand SEED COUNT (SEED "none" leaves the state as the program started).
    if (strcmp(a, "none") != 0) srand(static_cast<unsigned int>(probe::number(a)));
    for (int i = static_cast<int>(probe::number(b)); i > 0; --i) probe::line("%d ", rand());
    probe::out("\n");
  } else if (strcmp(f, "rand_r") == 0) {
    // rand_r keeps its state in the caller's variable, so the updated state can be printed next to
    // the number.
    unsigned int state = static_cast<unsigned int>(probe::number(a));
    int first = rand_r(&state);
    probe::line("%d state=%x\n", first, state);
  } else if (strcmp(f, "qsort") == 0 || strcmp(f, "qsort-records") == 0) {
    // Index 5 is the dash in "qsort-records" but the terminator in "qsort", which selects the
    // record sort.
    return sort(argc, argv, f[5] == '-', ascending);
  } else if (strcmp(f, "qsort-never-equal") == 0) {
    return sort(argc, argv, false, never_equal);
  } else if (strcmp(f, "bsearch") == 0) {
    return search(argc, argv);
  } else if (strcmp(f, "div64") == 0) {
    return divide(a, b);
  } else {
    return 2;
  }
  return 0;
}

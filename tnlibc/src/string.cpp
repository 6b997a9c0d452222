/*
 * Supplies the byte and string primitives that other parts of the library build on. Several
 * functions are thin layers over one loop: strcmp runs through strncmp, strcpy through stpcpy,
 * strdup through strndup and strchr through strchrnul. Memory is allocated only in strndup, and
 * the caller must free that copy. Searches drop const from the pointer they return, which still
 * points into the caller's string.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// Bytes compare as signed chars throughout.
namespace {

// Byte 0x80 counts as -128 and so sorts before 'a': -128 - 97 = -225.
int difference(char a, char b) { return static_cast<signed char>(a) - static_cast<signed char>(b); }

}  // namespace

extern "C" {

// Bytes go in ascending order, so overlapping ranges copy correctly only when dst is not above
// src.
void *memcpy(void *dst, const void *src, size_t n) {
  char *d = static_cast<char *>(dst);
  const char *s = static_cast<const char *>(src);
  while (n--) *d++ = *s++;
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  while (n--) *d++ = static_cast<unsigned char>(c);
  return dst;
}

size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

char *strchrnul(const char *s, int c) {
  while (*s && *s != static_cast<char>(c)) ++s;
  return const_cast<char *>(s);
}

char *strchr(const char *s, int c) {
  char *p = strchrnul(s, c);
  // strchrnul stops on the terminator when c is absent, which becomes null here; a search for '\0'
  // ends the same way.
  return *p ? p : nullptr;
}

char *strrchr(const char *s, int c) {
  if (static_cast<char>(c) == '\0') return nullptr;
  for (size_t i = strlen(s); i > 0; --i) {
    if (s[i - 1] == static_cast<char>(c)) return const_cast<char *>(s) + i - 1;
  }
  return nullptr;
}

char *stpcpy(char *dst, const char *src) {
  while ((*dst = *src++)) ++dst;
  return dst;
}

char *strcpy(char *dst, const char *src) {
  stpcpy(dst, src);
  return dst;
}

// With n = 4, "ab" is stored as a, b, 0, 0 and dst + 2 is returned. A source of n or more
// characters leaves dst unterminated and gives dst + n.
char *stpncpy(char *dst, const char *src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  char *end = dst + i;
  for (; i < n; ++i) dst[i] = '\0';
  return end;
}

char *strncpy(char *dst, const char *src, size_t n) {
  stpncpy(dst, src, n);
  return dst;
}

int strncmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return difference(a[i], b[i]);
    if (!a[i]) return 0;
  }
  return 0;
}

int strcmp(const char *a, const char *b) { return strncmp(a, b, 0xffffffff); }

int strncasecmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Bytes from 0x80 up arrive negative and tolower leaves them alone, so they order as in
    // difference.
    int x = tolower(static_cast<signed char>(a[i]));
    int y = tolower(static_cast<signed char>(b[i]));
    if (x != y) return x - y;
    if (!a[i]) return 0;
  }
  return 0;
}

int strcasecmp(const char *a, const char *b) { return strncasecmp(a, b, 0xffffffff); }

size_t strcspn(const char *s, const char *set) {
  size_t n = 0;
  while (s[n] && !strchr(set, s[n])) ++n;
  return n;
}

char *strpbrk(const char *s, const char *set) {
  s += strcspn(s, set);
  return *s ? const_cast<char *>(s) : nullptr;
}

char *strstr(const char *haystack, const char *needle) {
  size_t length = strlen(needle);
  for (; *haystack; ++haystack) {
    if (strncmp(haystack, needle, length) == 0) return const_cast<char *>(haystack);
  }
  // An empty needle gets here only when haystack is empty too; otherwise the first zero-length
  // comparison has already matched.
  return length ? nullptr : const_cast<char *>(haystack);
}

char *strndup(const char *s, size_t n) {
  // The scan stops at n, so s needs no terminator if it holds n bytes.
  size_t length = 0;
  while (length < n && s[length]) ++length;
  char *copy = static_cast<char *>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, s, length);
  copy[length] = '\0';
  return copy;
}

char *strdup(const char *s) { return strndup(s, 0xffffffff); }

char *strerror(int number) {
  struct Text {
    int number;
    const char *text;
  };
  static constexpr Text texts[] = {
      {1, "Operation not permitted"},
      {2, "No such file or directory"},
      {3, "No such process"},
      {4, "Interrupted system call"},
      {9, "Bad file descriptor"},
      {10, "No child process"},
      {12, "Out of memory"},
      {17, "File exists"},
      {20, "Not a directory"},
      {21, "Is a directory"},
      {22, "Invalid argument"},
      {25, "Not a tty"},
      {32, "Broken pipe"},
  };
  for (const Text &t : texts) {
    if (t.number == number) return const_cast<char *>(t.text);
  }
  // Unlisted numbers, 0 included, share this text; like the others it is a literal that callers
  // must not modify.
  return const_cast<char *>("No error information");
}

char *strsignal(int number) {
  switch (number) {
    case 2: return const_cast<char *>("Interrupt");
    case 3: return const_cast<char *>("Quit");
    case 13: return const_cast<char *>("Broken pipe");
    case 19: return const_cast<char *>("Stopped (signal)");
    default: return const_cast<char *>("Unknown signal");
  }
}
}

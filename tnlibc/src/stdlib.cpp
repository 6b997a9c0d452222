#include "internal.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnlibc.h>
#include <unistd.h>

using namespace tnlibc;

extern "C" {
char **environ;
}

// The heap: a first-fit walk over blocks that each start with a header; the
// last header, of size 0, owns everything up to the program break.
namespace {

struct mem {
  uint32_t sz;
  uint32_t flag;
};

constexpr uint32_t MEM_ALLOCATED = 1;
constexpr size_t HEADER = sizeof(mem);
constexpr size_t HEAP_STEP = 0x20000;
// Every data area starts 8 bytes after an 8-aligned header and has a size
// that is a multiple of 8, so every block handed out is 8-aligned.
constexpr size_t MEM_ALIGN = 8;
constexpr size_t MEM_LARGEST = 0x7fff0000;
// A split leaves a free block only when it can hold a header and 8 bytes.
constexpr size_t SPLIT_MINIMUM = 16;

int environ_size;
unsigned int rand_state;

bool _is_end(mem *h) { return h->sz == 0; }

bool _is_allocated(mem *h) { return h->flag & MEM_ALLOCATED; }

size_t _size(mem *h) {
  if (!_is_end(h)) return h->sz;
  ptrdiff_t usable = static_cast<char *>(*__curr_brk_location()) - reinterpret_cast<char *>(h) -
                     static_cast<ptrdiff_t>(HEADER);
  return usable > 7 ? usable : 0;
}

mem *_next(mem *h, size_t size) {
  return reinterpret_cast<mem *>(reinterpret_cast<char *>(h) + size + HEADER);
}

size_t _max(size_t a, size_t b) { return a > b ? a : b; }

void make_end(mem *h) {
  h->sz = 0;
  h->flag = 0;
}

// Absorbs the free blocks that follow; reaching the end block makes this
// block the end block.
void _union(mem *h) {
  if (_is_end(h)) return;
  for (mem *next = _next(h, h->sz); !_is_allocated(next); next = _next(h, h->sz)) {
    if (_is_end(next)) {
      h->sz = 0;
      return;
    }
    h->sz += HEADER + next->sz;
  }
}

void _cut_block(mem *h, size_t wanted, size_t have) {
  if (have < wanted + SPLIT_MINIMUM) return;
  h->sz = wanted;
  mem *rest = _next(h, wanted);
  rest->sz = have - wanted - HEADER;
  rest->flag = 0;
}

// Rounds a request to what a block holds; false for what no heap can give.
bool block_size(size_t *size) {
  if (*size > MEM_LARGEST) {
    errno = ENOMEM;
    return false;
  }
  *size = (_max(*size, MEM_ALIGN) + MEM_ALIGN - 1) & ~(MEM_ALIGN - 1);
  return true;
}

bool grow_heap(mem *end, size_t size) {
  if (_size(end) >= size + HEADER) return true;
  return sbrk(_max(HEAP_STEP, size + HEADER)) != reinterpret_cast<void *>(-1);
}

}  // namespace

namespace tnlibc {

// Without the first reserve the heap stays unset (a null start) and every
// allocation fails cleanly until a later attempt gets the break moved.
void heap_start() {
  char *brk = static_cast<char *>(_sys_brk(nullptr));
  *__curr_brk_location() = brk;
  mem *first = reinterpret_cast<mem *>((reinterpret_cast<uintptr_t>(brk) + MEM_ALIGN - 1) &
                                       ~(MEM_ALIGN - 1));
  if (sbrk(HEAP_STEP) == reinterpret_cast<void *>(-1)) return;
  *__start_brk_location() = first;
  make_end(first);
}

}  // namespace tnlibc

extern "C" {

void *malloc(size_t size) {
  if (!*__start_brk_location()) heap_start();
  if (!block_size(&size) || !*__start_brk_location()) return nullptr;
  mem *h = static_cast<mem *>(*__start_brk_location());
  for (;; h = _next(h, h->sz)) {
    if (_is_allocated(h)) continue;
    _union(h);
    if (_is_end(h)) break;
    if (_size(h) >= size) {
      h->flag |= MEM_ALLOCATED;
      _cut_block(h, size, h->sz);
      return h + 1;
    }
  }
  if (!grow_heap(h, size)) return nullptr;
  h->sz = size;
  h->flag = MEM_ALLOCATED;
  make_end(_next(h, size));
  return h + 1;
}

void free(void *pointer) {
  if (!pointer) return;
  mem *h = static_cast<mem *>(pointer) - 1;
  h->flag &= ~MEM_ALLOCATED;
  _union(h);
}

void *realloc(void *pointer, size_t size) {
  if (!pointer) return malloc(size);
  if (!block_size(&size)) return nullptr;
  mem *h = static_cast<mem *>(pointer) - 1;
  uint32_t old = h->sz;
  _union(h);
  if (_is_end(h)) {
    if (!grow_heap(h, size)) {
      h->sz = old;
      make_end(_next(h, old));
      return nullptr;
    }
    h->sz = size;
    make_end(_next(h, size));
    return pointer;
  }
  if (h->sz < size) {
    void *moved = malloc(size);
    if (!moved) return nullptr;
    memcpy(moved, pointer, old);
    free(pointer);
    return moved;
  }
  _cut_block(h, size, h->sz);
  return pointer;
}

int *__environ_size_location(void) { return &environ_size; }

int setenv(const char *name, const char *value, int overwrite) {
  if (!name || !*name || strchr(name, '=')) {
    errno = EINVAL;
    return -1;
  }
  size_t length = strlen(name);
  int i = 0;
  for (; environ[i]; ++i) {
    if (strncmp(environ[i], name, length) == 0 && environ[i][length] == '=') {
      if (!overwrite) return 0;
      break;
    }
  }
  if (!environ[i]) {
    if (i + 2 == environ_size) {
      char **larger = static_cast<char **>(malloc(2 * environ_size * sizeof(char *)));
      if (!larger) return -1;
      memcpy(larger, environ, environ_size * sizeof(char *));
      free(environ);
      environ = larger;
      environ_size *= 2;
    }
    environ[i + 1] = nullptr;
  }
  // A replaced entry's text may be the kernel's, so it is never freed.
  char *entry;
  if (asprintf(&entry, "%s=%s", name, value) < 0) return -1;
  environ[i] = entry;
  return 0;
}

// Optional white space and sign, then digits up to the first non-digit.
int atoi(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  unsigned int value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) value = value * 10 + (*s - '0');
  return negative ? 0 - value : value;
}

int rand_r(unsigned int *state) {
  *state = *state * 1103515245u + 12345u;
  return (*state >> 16) & 0x7fff;
}

int rand(void) { return rand_r(&rand_state); }

void srand(unsigned int seed) {
  rand_state = seed;
  rand();
}
}

namespace {

void swap_elements(char *a, char *b, size_t size, char *scratch) {
  if (a == b) return;
  memcpy(scratch, a, size);
  memcpy(a, b, size);
  memcpy(b, scratch, size);
}

// Three-way partition around a random pivot; the smaller side recurses and
// the larger one loops, so the stack stays shallow on any input. The pivot
// element sits out the partition and goes between the smaller and the
// larger elements after it, so every round settles at least that element:
// a comparator that never answers 0 (a <= b ? -1 : 1) cannot keep a range
// from shrinking.
void sort_range(char *array, size_t count, size_t size, comparator_t compare, char *pivot,
                char *scratch) {
  while (count >= 2) {
    swap_elements(array, array + (rand() % count) * size, size, scratch);
    memcpy(pivot, array, size);
    size_t i = 1, lt = 1, gt = count;
    while (i < gt) {
      int order = compare(array + i * size, pivot);
      if (order < 0) {
        swap_elements(array + i * size, array + lt * size, size, scratch);
        ++i;
        ++lt;
      } else if (order == 0) {
        ++i;
      } else {
        --gt;
        swap_elements(array + i * size, array + gt * size, size, scratch);
      }
    }
    swap_elements(array, array + (lt - 1) * size, size, scratch);
    size_t lower = lt - 1, upper = count - gt;
    if (lower < upper) {
      sort_range(array, lower, size, compare, pivot, scratch);
      array += gt * size;
      count = upper;
    } else {
      sort_range(array + gt * size, upper, size, compare, pivot, scratch);
      count = lower;
    }
  }
}

}  // namespace

extern "C" {

void qsort(void *array, size_t count, size_t size, comparator_t compare) {
  if (count < 2) return;
  // Pivot and swap space on the stack, 16-byte aligned like the elements may need.
  char *space = static_cast<char *>(__builtin_alloca(2 * size + 32));
  char *pivot =
      reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(space) + 15) & ~uintptr_t{15});
  char *scratch =
      reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(pivot) + size + 15) & ~uintptr_t{15});
  sort_range(static_cast<char *>(array), count, size, compare, pivot, scratch);
}

void *bsearch(const void *key, const void *base, size_t count, size_t size, comparator_t compare) {
  const char *first = static_cast<const char *>(base);
  while (count) {
    const char *middle = first + (count / 2) * size;
    int order = compare(key, middle);
    if (order == 0) return const_cast<char *>(middle);
    if (order < 0) {
      count /= 2;
    } else {
      first = middle + size;
      count -= count / 2 + 1;
    }
  }
  return nullptr;
}
}

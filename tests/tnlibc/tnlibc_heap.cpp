// Drives the heap with a script of words and shows the blocks it made:
//   m X N   malloc N bytes as block X (a letter)     f X     free X
//   r X N   realloc X to N bytes                     d       list the blocks
//   w X B N fill X's first N bytes with B            b       break growth so far
//   c X B N check X's first N bytes are B            z X A E check [A, E) is zero
//   churn SEED COUNT  random work on many blocks, checking every byte
// Offsets count from the header the first allocation of the script gets.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tnlibc.h>
#include <unistd.h>

#include "probe.h"

namespace {

struct Header {
  unsigned int sz;
  unsigned int flag;
};

char *base;
char *last_break;
char *blocks[26];

int offset(const void *p) { return static_cast<const char *>(p) - base; }

void show_block(char name, void *p) {
  if (p)
    probe::line("%c=+%d%s\n", name, offset(p),
                reinterpret_cast<uintptr_t>(p) % 8 ? " misaligned" : "");
  else
    probe::line("%c=null\n", name);
}

void dump() {
  for (Header *h = reinterpret_cast<Header *>(base);;
       h = reinterpret_cast<Header *>(reinterpret_cast<char *>(h) + 8 + h->sz)) {
    if (h->sz == 0) {
      probe::line("+%d end\n", offset(h));
      return;
    }
    probe::line("+%d %d %s\n", offset(h), static_cast<int>(h->sz), h->flag & 1 ? "used" : "free");
  }
}

bool holds(const char *p, int from, int to, int byte) {
  for (int i = from; i < to; ++i) {
    if (static_cast<unsigned char>(p[i]) != byte) {
      probe::line("differs at %d: %d\n", i, static_cast<unsigned char>(p[i]));
      return false;
    }
  }
  return true;
}

unsigned int next_random(unsigned int *state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 8;
}

// Random malloc, realloc and free over 64 slots; every live block is filled
// with its own byte and checked after each step.
int churn(unsigned int seed, int count) {
  char *slot[64] = {};
  int size[64] = {};
  unsigned int state = seed;
  for (int step = 0; step < count; ++step) {
    int i = next_random(&state) % 64;
    int wanted = next_random(&state) % 3000;
    int action = next_random(&state) % 3;
    if (slot[i] && action == 0) {
      free(slot[i]);
      slot[i] = nullptr;
    } else if (slot[i] && action == 1) {
      char *p = static_cast<char *>(realloc(slot[i], wanted));
      int kept = size[i] < wanted ? size[i] : wanted;
      if (!p || !holds(p, 0, kept, i + 1))
        return probe::line("step %d: realloc lost block %d\n", step, i), 1;
      memset(p, i + 1, wanted);
      slot[i] = p;
      size[i] = wanted;
    } else if (!slot[i]) {
      slot[i] = static_cast<char *>(malloc(wanted));
      if (!slot[i]) return probe::line("step %d: malloc failed\n", step), 1;
      memset(slot[i], i + 1, wanted);
      size[i] = wanted;
    }
    for (int j = 0; j < 64; ++j) {
      if (slot[j] &&
          (reinterpret_cast<uintptr_t>(slot[j]) % 8 || !holds(slot[j], 0, size[j], j + 1)))
        return probe::line("step %d: block %d damaged\n", step, j), 1;
    }
  }
  probe::line("churn ok\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Header *h = static_cast<Header *>(*__start_brk_location());
  while (h->sz) h = reinterpret_cast<Header *>(reinterpret_cast<char *>(h) + 8 + h->sz);
  base = reinterpret_cast<char *>(h);
  last_break = static_cast<char *>(*__curr_brk_location());
  for (int i = 1; i < argc; ++i) {
    const char *op = argv[i];
    auto arg = [&](int k) { return static_cast<int>(probe::number(argv[i + k])); };
    char name = i + 1 < argc ? argv[i + 1][0] : 'a';
    char *&block = blocks[(name - 'a') % 26];
    if (strcmp(op, "m") == 0) {
      block = static_cast<char *>(malloc(arg(2)));
      show_block(name, block);
      i += 2;
    } else if (strcmp(op, "r") == 0) {
      char *moved = static_cast<char *>(realloc(block, arg(2)));
      if (moved) block = moved;
      show_block(name, moved);
      i += 2;
    } else if (strcmp(op, "f") == 0) {
      free(block);
      i += 1;
    } else if (strcmp(op, "w") == 0) {
      memset(block, arg(2), arg(3));
      i += 3;
    } else if (strcmp(op, "c") == 0) {
      if (holds(block, 0, arg(3), arg(2)))
        probe::line("%c holds %d bytes of %d\n", name, arg(3), arg(2));
      i += 3;
    } else if (strcmp(op, "z") == 0) {
      if (holds(block, arg(2), arg(3), 0))
        probe::line("%c is zero from %d to %d\n", name, arg(2), arg(3));
      i += 3;
    } else if (strcmp(op, "d") == 0) {
      dump();
    } else if (strcmp(op, "b") == 0) {
      char *now = static_cast<char *>(*__curr_brk_location());
      probe::line("break +%d\n", static_cast<int>(now - last_break));
      last_break = now;
    } else if (strcmp(op, "churn") == 0) {
      return churn(arg(1), arg(2));
    } else {
      return 2;
    }
  }
  return 0;
}

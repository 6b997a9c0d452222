// The tnlibc micro-benchmark, built once on tnlibc and once on musl:
//   tnlibc_bench malloc N     N rounds of malloc/free churn over 256 blocks
//   tnlibc_bench snprintf N   N snprintf calls with mixed conversions
// Prints a checksum that both builds must agree on.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

unsigned int state = 12345;

unsigned int next_random() {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

unsigned int churn(int rounds) {
  char *slot[256] = {};
  unsigned int sum = 0;
  for (int i = 0; i < rounds; ++i) {
    unsigned int k = next_random() % 256;
    if (slot[k]) {
      sum += static_cast<unsigned char>(slot[k][0]);
      free(slot[k]);
      slot[k] = nullptr;
    } else {
      size_t size = 1 + next_random() % 512;
      slot[k] = static_cast<char *>(malloc(size));
      slot[k][0] = static_cast<char>(k);
    }
  }
  for (char *p : slot) free(p);
  return sum;
}

// Only conversions whose output is the same in both libraries.
unsigned int format(int rounds) {
  char buffer[128];
  unsigned int sum = 0;
  for (int i = 0; i < rounds; ++i) {
    int n = snprintf(buffer, sizeof buffer, "%d:%s:%c:%lld|%d", i, "name", 'a' + i % 26,
                     static_cast<long long>(i) * 1000003ll, -i);
    sum += n + static_cast<unsigned char>(buffer[n / 2]);
  }
  return sum;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  int rounds = atoi(argv[2]);
  unsigned int sum;
  if (strcmp(argv[1], "malloc") == 0)
    sum = churn(rounds);
  else if (strcmp(argv[1], "snprintf") == 0)
    sum = format(rounds);
  else
    return 2;
  printf("%d\n", static_cast<int>(sum));
  fflush(stdout);
  return 0;
}

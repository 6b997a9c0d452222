// Texts made for listings: sizes in K/M/G units and names with their
// unprintable bytes masked. Both hand out heap texts from one ring, so a
// caller can hold up to four results at once without freeing any.
#include <stdlib.h>
#include <string.h>

#include "core/common.h"
#include "core/helpers.h"

namespace {

constexpr int RING_SLOTS = 4;
char *result_ring[RING_SLOTS];
unsigned ring_next;

const char *keep_in_ring(char *text) {
  unsigned slot = ring_next++ % RING_SLOTS;
  free(result_ring[slot]);
  result_ring[slot] = text;
  return text;
}

// Index 0 is "no unit"; then powers of 1024.
constexpr char unit_letters[] = "\0KMGTPEZY";

}  // namespace

const char *human_readable(uint64_t size, unsigned long block_size, unsigned long display_unit) {
  if (size == 0) return "0";
  if (block_size > 1) size *= block_size;
  if (display_unit)
    return keep_in_ring(asprintf_or_die(
        "%llu", static_cast<unsigned long long>((size + display_unit / 2) / display_unit)));
  unsigned digit = 0;
  unsigned unit = 0;
  while (size > 1023 && unit + 1 < sizeof unit_letters - 1) {
    digit = ((size % 1024) * 10 + 512) / 1024;
    size /= 1024;
    unit++;
  }
  // The rounded tenth may carry into the integer part; it is not rescaled.
  if (digit == 10) {
    size++;
    digit = 0;
  }
  unsigned long long value = size;
  if (block_size == 0) {
    if (digit >= 5) value++;
    if (unit == 0) return keep_in_ring(asprintf_or_die("%llu", value));
    return keep_in_ring(asprintf_or_die("%llu%c", value, unit_letters[unit]));
  }
  if (unit == 0) return keep_in_ring(asprintf_or_die("%llu", value));
  return keep_in_ring(asprintf_or_die("%llu.%u%c", value, digit, unit_letters[unit]));
}

const char *printable_name(const char *text, PrintableWidths *widths) {
  size_t length = strlen(text);
  if (widths) widths->bytes = widths->characters = widths->columns = static_cast<int>(length);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p >= 32 && *p <= 126) p++;
  if (*p == '\0') return text;
  char *copy = strdup_or_die(text);
  for (char *q = copy + (p - reinterpret_cast<const unsigned char *>(text)); *q; q++) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c < 32 || c > 126) *q = '?';
  }
  return keep_in_ring(copy);
}

// One program built twice, on tnlibc and on musl (ON_MUSL), for the parts
// both libraries define the same way: tnlibc_peer AREA SEED ROUNDS prints
// what each seeded random call gave, and the two outputs must be equal.
// Where tnlibc's conversions differ by design (the 0x of %x), the musl
// build is given the format that means the same text.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The one generator state behind all draws. Both builds make the same calls only while they draw
// equally often and in the same order, so a draw that depended on an address would shift
// everything after it.
unsigned long long random_state;

// A xorshift step: a state of zero would stay zero, which the seeding in main rules out. The
// result is bits 11 to 42 of the new state.
unsigned int next_random() {
  random_state ^= random_state << 13;
  random_state ^= random_state >> 7;
  random_state ^= random_state << 17;
  return static_cast<unsigned int>(random_state >> 11);
}

unsigned long long next_random64() {
  return (static_cast<unsigned long long>(next_random()) << 32) ^ next_random();
}

// Output is gathered and written with write(), so neither stdio is involved.
char output[1 << 16];
// Bytes of output waiting to be written; put() appends here and flush_output() sets it back to 0.
size_t output_length;

void flush_output() {
  write(STDOUT_FILENO, output, output_length);
  output_length = 0;
}

// Flushes first when the piece would not fit behind what is waiting. A single piece must not be
// longer than the whole buffer.
void put(const char *text, size_t length) {
  if (output_length + length > sizeof output) flush_output();
  memcpy(output + output_length, text, length);
  output_length += length;
}

void put(const char *text) { put(text, strlen(text)); }

// Fills the digits from the end of the array backwards. The largest 64-bit value has 20 digits,
// and the do loop lets 0 come out as "0".
void put_unsigned(unsigned long long value) {
  char digits[24];
  int at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  put(digits + at, sizeof digits - at);
}

void put_signed(long long value) {
  if (value < 0) put("-");
  // Negating as unsigned keeps the most negative value defined: its magnitude, 2 to the 63rd, does
  // not fit in a long long.
  put_unsigned(value < 0 ? 0 - static_cast<unsigned long long>(value) : value);
}

// Printable bytes as they are, every other byte as \N;.
void put_bytes(const char *bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = bytes[i];
    if (c >= 32 && c < 127 && c != '\\') {
      put(bytes + i, 1);
    } else {
      put("\\");
      put_unsigned(c);
      put(";");
    }
  }
}

// Values near the edges of 32 and 64 bits, their negations, and plain noise.
unsigned long long edge_value() {
  static constexpr unsigned long long edges[] = {
      0, 1, 2, 3, 7, 10, 1000000007, 0x7fffffff, 0x80000000, 0xffffffff, 0x100000000,
      0x7fffffffffffffff, 0x8000000000000000, 0x8000000000000001, 0xfffffffffffffffe,
      0xffffffffffffffff};
  constexpr unsigned count = sizeof edges / sizeof edges[0];
  switch (next_random() % 5) {
    case 0: return edges[next_random() % count];
    case 1: return 0 - edges[next_random() % count];
    case 2: return next_random();
    // The random shift spreads the values over all bit lengths, where plain 64-bit noise would
    // nearly always be huge.
    case 3: return next_random64() >> (next_random() % 64);
    default: return next_random64();
  }
}

// Prints quotient and remainder of each pair as unsigned and again as signed. For 7 and
// 0xfffffffffffffffe the unsigned line says 0 rest 7, the signed one 7 / -2 = -3 rest 1.
void division(int rounds) {
  // Built by subtraction because the literal 0x8000000000000000 would have an unsigned type.
  constexpr long long most_negative = -0x7fffffffffffffff - 1;
  for (int i = 0; i < rounds; ++i) {
    unsigned long long a = edge_value(), b = edge_value();
    if (b == 0) continue;
    put("u ");
    put_unsigned(a);
    put(" / ");
    put_unsigned(b);
    put(" = ");
    put_unsigned(a / b);
    put(" rest ");
    put_unsigned(a % b);
    long long sa = static_cast<long long>(a), sb = static_cast<long long>(b);
    // The most negative value divided by -1 has no 64-bit result and traps on x86, so only the
    // unsigned half is shown for that pair.
    if (sa != most_negative || sb != -1) {
      put(" s ");
      put_signed(sa / sb);
      put(" rest ");
      put_signed(sa % sb);
    }
    put("\n");
  }
}

// One piece of a random format. The word count is for i386, where int, long and pointers take one
// 32-bit argument word and long long takes two.
struct Conversion {
  const char *ours;
  const char *musl;  // the same text in musl's terms
  int words;         // argument words taken
};

constexpr Conversion conversions[] = {
    {"%d", "%d", 1},           {"%ld", "%ld", 1},         {"%lld", "%lld", 2},
    {"%x", "0x%x", 1},         {"%X", "0X%X", 1},         {"%lx", "0x%lx", 1},
    {"%llx", "0x%llx", 2},     {"%llX", "0X%llX", 2},     {"%c", "%c", 1},
    {"%s", "%s", 1},           {"%%", "%%", 0},           {"text ", "text ", 0},
};

constexpr const char *texts[] = {"", "a", "hello", "0123456789abcdef0123456789"};

// A format of a few random conversions, the argument words it takes, and
// the size of the buffer it is given.
struct FormatCase {
  char format[128];
  unsigned int words[32];
  size_t size;
};

void make_format(FormatCase &f) {
  size_t length = 0;
  int word = 0;
  for (int parts = 1 + next_random() % 5; parts > 0; --parts) {
    const Conversion &c = conversions[next_random() % (sizeof conversions / sizeof conversions[0])];
#ifdef ON_MUSL
    const char *shown = c.musl;
#else
    const char *shown = c.ours;
#endif
    memcpy(f.format + length, shown, strlen(shown));
    length += strlen(shown);
    // The value is drawn even for pieces that take no argument. The type checks below look at the
    // second character of the tnlibc spelling, so both builds choose alike.
    unsigned long long value = edge_value();
    if (c.ours[1] == 'c') value = value % 256;  // %c of 0 included
    // The pointer itself becomes the argument word, which works only where pointers have 32 bits.
    if (c.ours[1] == 's') value = reinterpret_cast<unsigned int>(texts[value % 4]);
    if (c.words >= 1) f.words[word++] = static_cast<unsigned int>(value);
    // The low half goes first, as i386 lays out a long long: 0x100000000 becomes the words 0 and
    // 1.
    if (c.words == 2) f.words[word++] = static_cast<unsigned int>(value >> 32);
  }
  f.format[length] = '\0';
  // Two times in three the size is 0 to 39, so that output is often cut off. Otherwise 200 holds
  // everything, since five pieces of at most 26 characters make 130.
  f.size = next_random() % 3 ? next_random() % 40 : 200;
}

void formatting(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    FormatCase f;
    make_format(f);
    // On i386 a va_list is a pointer to the argument words.
    char buffer[256];
    // The filler makes untouched bytes recognizable and equal in both builds.
    memset(buffer, '#', sizeof buffer);
    int length = vsnprintf(buffer, f.size, f.format, reinterpret_cast<va_list>(f.words));
    put("snprintf size ");
    put_unsigned(f.size);
    put(" = ");
    put_signed(length);
    put(" ");
    // One byte more than the size is shown, so a write just past the limit appears in place of the
    // '#'. With size 0 that byte is the first of the buffer.
    put_bytes(buffer, f.size + 1);
    char *text = nullptr;
    length = vasprintf(&text, f.format, reinterpret_cast<va_list>(f.words));
    put(" asprintf = ");
    put_signed(length);
    put(" ");
    // The length plus one takes in the terminating NUL, which shows as \0;.
    if (length >= 0) put_bytes(text, length + 1);
    free(text);
    put("\n");
  }
}

// The length runs from 0 to longest inclusive, so the buffer needs longest + 1 bytes; the alphabet
// must not be empty.
void random_text(char *text, int longest, const char *alphabet) {
  int length = next_random() % (longest + 1);
  size_t letters = strlen(alphabet);
  for (int i = 0; i < length; ++i) text[i] = alphabet[next_random() % letters];
  text[length] = '\0';
}

// The C standard fixes only the sign of a comparison's result, so the two libraries may return
// different numbers for the same texts.
int sign(int value) { return value < 0 ? -1 : value > 0; }

// Addresses differ between the builds, so a found pointer is shown as an offset into the text, and
// null as -1.
void put_position(const char *name, const char *found, const char *text) {
  put(name);
  put_signed(found ? found - text : -1);
}

// The copies and searches of two random texts over a small alphabet (bytes
// below 128: tnlibc compares bytes as signed chars, musl as unsigned).
void text_pair(const char *a, const char *b, size_t n, int c) {
  put_position(" strchr=", strchr(a, c), a);
  put_position(" strrchr=", strrchr(a, c), a);
  put(" strcmp=");
  put_signed(sign(strcmp(a, b)));
  put(" strncmp=");
  put_signed(sign(strncmp(a, b, n)));
  put(" strcasecmp=");
  put_signed(sign(strcasecmp(a, b)));
  put(" strncasecmp=");
  put_signed(sign(strncasecmp(a, b, n)));
  put(" strcspn=");
  put_unsigned(strcspn(a, b));
  put_position(" strpbrk=", strpbrk(a, b), a);
  put_position(" strstr=", strstr(a, b), a);
  char copy[80];
  memset(copy, '#', sizeof copy);
  put_position(" strncpy=", strncpy(copy, a, n), copy);
  // Shows the n bytes that strncpy must fill, padding included, and two more that must still be
  // '#'.
  put_bytes(copy, n + 2);
  memset(copy, '#', sizeof copy);
  put_position(" stpncpy=", stpncpy(copy, a, n), copy);
  put_bytes(copy, n + 2);
  memset(copy, '#', sizeof copy);
  put_position(" stpcpy=", stpcpy(copy, a), copy);
  put_bytes(copy, strlen(a) + 2);
  char *dup = strndup(a, n);
  put(" strndup=");
  put_bytes(dup, strlen(dup));
  free(dup);
}

void memory_copies() {
  char area[80], source[80];
  for (int i = 0; i < 80; ++i) {
    area[i] = '.';
    source[i] = static_cast<char>('A' + i % 26);
  }
  int to = next_random() % 8, from = next_random() % 8;
  memcpy(area + to, source + from, next_random() % 60);
  put(" memcpy=");
  put_bytes(area, sizeof area);
  memset(area + from, 'a' + next_random() % 26, next_random() % 60);
  put(" memset=");
  put_bytes(area, sizeof area);
}

void strings(int rounds) {
  static constexpr const char *alphabets[] = {"ab", "abcAB", "xyz/.", "aA\x7f\x01 "};
  for (int i = 0; i < rounds; ++i) {
    const char *alphabet = alphabets[next_random() % 4];
    char a[32], b[32];
    random_text(a, 20, alphabet);
    // Half of the second texts have at most three letters, which gives strstr a fair chance of a
    // match.
    random_text(b, next_random() % 2 ? 3 : 20, alphabet);
    size_t length = strlen(a);
    if (next_random() % 4 == 0) strcpy(b, a);
    if (next_random() % 4 == 0 && length > 2) {
      strcpy(b, a);
      // Leaves b as a prefix of a, one or two letters shorter: "abcab" gives "abca" or "abc". The
      // length check above keeps at least one letter.
      b[length - 1 - next_random() % 2] = '\0';
    }
    // Up to 24, beyond the 20 letters of the longest text, so that the padding of the bounded
    // copies is covered too.
    size_t n = next_random() % 25;
    int c = alphabet[next_random() % strlen(alphabet)];
    put("texts ");
    put_bytes(a, length);
    put("|");
    put_bytes(b, strlen(b));
    put(" n=");
    put_unsigned(n);
    put(" c=");
    put_unsigned(c);
    put(" strlen=");
    put_unsigned(length);
    text_pair(a, b, n, c);
    memory_copies();
    char number[16];
    // At most nine characters, so even 999999999 fits in an int and atoi cannot overflow.
    random_text(number, 9, next_random() % 2 ? "0123456789" : " \t-+0123456789x");
    put(" atoi ");
    put_bytes(number, strlen(number));
    put("=");
    put_signed(atoi(number));
    put("\n");
  }
}

// The element size for compare_elements, because qsort passes its comparison no context; it must
// be set before the sort.
size_t element_size;

int compare_elements(const void *x, const void *y) {
  const unsigned char *a = static_cast<const unsigned char *>(x);
  const unsigned char *b = static_cast<const unsigned char *>(y);
  for (size_t i = 0; i < element_size; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

int compare_first_bytes(const void *x, const void *y) {
  return *static_cast<const unsigned char *>(x) - *static_cast<const unsigned char *>(y);
}

// Sorting by whole elements gives one order whatever the algorithm; the
// search then runs over the first element of each distinct first byte.
void sorting(int rounds) {
  static unsigned char table[4000];
  static constexpr size_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 12, 16, 17, 33};
  for (int i = 0; i < rounds; ++i) {
    element_size = sizes[next_random() % (sizeof sizes / sizeof sizes[0])];
    // Mostly fewer than 20 elements, now and then as many as nearly fill the table.
    size_t count = next_random() % 4 ? next_random() % 20 : next_random() % (4000 / element_size);
    // A small range forces many equal elements; a range of 1 makes every byte zero.
    unsigned int range = 1 + next_random() % 256;
    for (size_t j = 0; j < count * element_size; ++j) table[j] = next_random() % range;
    qsort(table, count, element_size, compare_elements);
    put("qsort ");
    put_unsigned(element_size);
    put(" x ");
    put_unsigned(count);
    put(" ");
    put_bytes(reinterpret_cast<char *>(table), count * element_size);
    // Packs the table in place. Sorting has put equal first bytes side by side, so comparing with
    // the last element kept is enough. Without duplicates bsearch has only one possible match,
    // whatever way it probes.
    size_t distinct = 0;
    for (size_t j = 0; j < count; ++j) {
      if (distinct && table[(distinct - 1) * element_size] == table[j * element_size]) continue;
      memcpy(table + distinct++ * element_size, table + j * element_size, element_size);
    }
    for (int probe = 0; probe < 5; ++probe) {
      // The key may equal range, a value the table lacks, so misses are tested too; for a range of
      // 256 it wraps to 0.
      unsigned char key[64] = {static_cast<unsigned char>(next_random() % (range + 1))};
      void *found = bsearch(key, table, distinct, element_size, compare_first_bytes);
      put(" bsearch ");
      put_unsigned(key[0]);
      put("=");
      put_signed(found ? (static_cast<unsigned char *>(found) - table) /
                             static_cast<long>(element_size)
                       : -1);
    }
    put("\n");
  }
}

constexpr int SLOTS = 128;
char *slot[SLOTS];
// Size and fill byte mean something only while the slot's pointer is set; freeing a block leaves
// them stale.
size_t slot_size[SLOTS];
unsigned char slot_byte[SLOTS];

size_t random_request() {
  switch (next_random() % 6) {
    case 0: return 0;
    case 1: return next_random() % 16;
    case 2: return next_random() % 300000;
    default: return next_random() % 4000;
  }
}

// Every live block still holds its own byte, at its ends and in between.
bool blocks_intact() {
  for (int j = 0; j < SLOTS; ++j) {
    size_t size = slot_size[j];
    if (!slot[j] || !size) continue;
    // About 16 probes for a large block, every byte for one under 16. A size of 1600 gives steps
    // of 101, the last at 1515, hence the separate check of the final byte.
    for (size_t at = 0; at < size; at += 1 + size / 16)
      if (static_cast<unsigned char>(slot[j][at]) != slot_byte[j]) return false;
    if (static_cast<unsigned char>(slot[j][size - 1]) != slot_byte[j]) return false;
  }
  return true;
}

// One random request on slot k; what went wrong, or null.
const char *heap_step(int k) {
  size_t wanted = random_request();
  unsigned int action = next_random() % 3;
  if (slot[k] && action == 0) {
    free(slot[k]);
    slot[k] = nullptr;
    return nullptr;
  }
  if (slot[k] && action == 1) {
    char *moved = static_cast<char *>(realloc(slot[k], wanted));
    // Null counts as a failure even for a request of 0 bytes; the same holds for malloc below.
    if (!moved) return "realloc failed";
    size_t kept = slot_size[k] < wanted ? slot_size[k] : wanted;
    for (size_t j = 0; j < kept; ++j)
      if (static_cast<unsigned char>(moved[j]) != slot_byte[k]) return "realloc lost data";
    slot[k] = moved;
  } else {
    // Reached with an empty slot, where free(nullptr) does nothing, or with a live block that is
    // to be replaced.
    free(slot[k]);
    slot[k] = static_cast<char *>(malloc(wanted));
    if (!slot[k]) return "malloc failed";
  }
  slot_size[k] = wanted;
  if (reinterpret_cast<unsigned long>(slot[k]) % 8) return "block not 8-aligned";
  slot_byte[k] = next_random();
  memset(slot[k], slot_byte[k], wanted);
  return blocks_intact() ? nullptr : "a block lost its contents";
}

// What each library does with the same random requests: the results are
// the same (contents kept, blocks 8-aligned), whatever the addresses are.
void heap(int rounds) {
  const char *problem = nullptr;
  for (int i = 0; i < rounds && !problem; ++i) problem = heap_step(next_random() % SLOTS);
  put(problem ? problem : "heap ok");
  put("\n");
}

void environment(int rounds) {
  // Several names are prefixes of others, so a lookup that compared too few characters would
  // change the wrong entry.
  static constexpr const char *names[] = {"A", "AB", "ABC", "B", "PATH", "PATHX", "X"};
  for (int i = 0; i < rounds; ++i) {
    const char *name = names[next_random() % (sizeof names / sizeof names[0])];
    char value[8];
    random_text(value, 5, "xyz");
    int overwrite = next_random() % 2;
    put("setenv ");
    put(name);
    put(" ");
    put(value);
    put(overwrite ? " overwrite = " : " keep = ");
    put_signed(setenv(name, value, overwrite));
    put(":");
    // The whole environment is printed in order, so both builds must start with the same one, and
    // the place of a new entry counts as well.
    for (char **entry = environ; *entry; ++entry) {
      put(" ");
      put(*entry);
    }
    put("\n");
  }
}

// Random writes through a stream (bytes, texts, formatted numbers, flushes)
// and the file read back byte by byte through another.
void stream_round() {
  FILE *out = fopen("stream", next_random() % 2 ? "w" : "w+");
  int written = 0;
  for (int steps = next_random() % 40; steps > 0; --steps) {
    char text[64];
    switch (next_random() % 4) {
      // Adds 1 for a byte accepted. Byte 255 comes back as 255 and not as EOF, so it counts too.
      case 0: written += fputc(next_random() % 256, out) >= 0; break;
      case 1:
        random_text(text, 60, "ab\n");
        if (fputs(text, out) >= 0) written += strlen(text);
        break;
      case 2: written += fprintf(out, "%d|%s", static_cast<int>(edge_value()), "t"); break;
      default: put(fflush(out) == 0 ? "f" : "F"); break;
    }
  }
  put(" wrote ");
  put_signed(written);
  put(" close ");
  put_signed(fclose(out));
  if (next_random() % 2) {
    // r+ neither truncates nor appends: the text goes over the start.
    FILE *over = fopen("stream", "r+");
    put(" over ");
    put_signed(fprintf(over, "%s%c", texts[next_random() % 4], 'Z'));
    put_signed(fclose(over));
  }
  FILE *in = fopen("stream", "r");
  int count = 0;
  unsigned int sum = 0;
  // The sum depends on order as well as content: "ab" gives 97 * 31 + 98 = 3105, "ba" gives 3135.
  for (int c; (c = fgetc(in)) != EOF; ++count) sum = sum * 31 + c;
  put(" read ");
  put_signed(count);
  put(" sum ");
  put_unsigned(sum);
  put(feof(in) ? " end" : " no end");
  put(ferror(in) ? " error" : " no error");
  // Reading again after the end must still give EOF, shown as -1.
  put_signed(fgetc(in));
  put(" close ");
  put_signed(fclose(in));
  put("\n");
}

void streams(int rounds) {
  for (int i = 0; i < rounds; ++i) stream_round();
}

void report(const char *what, long result) {
  put(what);
  put(" = ");
  // Failures are shown as -1 with errno; for a success errno is shown as 0, since its value then
  // means nothing.
  put_signed(result < 0 ? -1 : result);
  put(" errno ");
  put_signed(result < 0 ? errno : 0);
  put("\n");
  errno = 0;
}

// The errors the kernel gives reach the caller as -1 and the same errno.
void calls_that_fail() {
  // Creates the plain file that the exclusive open, the path below a file and the chdir rely on.
  close(open("file", O_WRONLY | O_CREAT | O_TRUNC, 0600));
  report("open missing", open("missing/x", O_RDONLY));
  report("open directory to write", open(".", O_WRONLY));
  report("open existing exclusively", open("file", O_CREAT | O_EXCL | O_WRONLY, 0600));
  report("open below a file", open("file/x", O_RDONLY));
  report("close -1", close(-1));
  report("close 999", close(999));
  report("dup 999", dup(999));
  report("dup2 999", dup2(999, 5));
  report("chdir missing", chdir("missing"));
  report("chdir file", chdir("file"));
  char *argv[] = {const_cast<char *>("x"), nullptr};
  // argv + 1 points at the terminating null, so it serves as an empty environment.
  report("execve missing", execve("missing", argv, argv + 1));
  report("execve directory", execve(".", argv, argv + 1));
  // This number is above any process ID Linux hands out, so no such process can exist.
  report("setpgid missing", setpgid(0x3fffffff, 0));
  report("getsid missing", getsid(0x3fffffff));
  int fds[2];
  report("pipe", pipe(fds));
  char c;
  int group;
  report("read write end", read(fds[1], &c, 1));
  report("write read end", write(fds[0], "x", 1));
  report("ioctl pipe", ioctl(fds[0], TIOCGPGRP, &group));
  report("ioctl 999", ioctl(999, TIOCGPGRP, &group));
  report("tcgetpgrp pipe", tcgetpgrp(fds[0]));
  // isatty reports "no" as 0, not as a negative result, so this line shows no errno.
  report("isatty pipe", isatty(fds[0]));
  char small[2];
  // Even "/" needs two bytes with its NUL, so a size of 1 must fail.
  report("getcwd size 1", getcwd(small, 1) ? 0 : -1);
  pid_t child = fork();
  // _exit keeps the child from returning to main, which would write its copy of the waiting output
  // a second time.
  if (child == 0) _exit(7);
  int status = 0;
  // Exit code 7 sits in the second byte of the status, so the line shows 7 * 256 = 1792.
  report("waitpid child", waitpid(child, &status, 0) == child ? status : -1);
  // setpgid first makes the process a group leader, and the kernel refuses setsid to one.
  report("setsid as group leader", (setpgid(0, 0), setsid()));
  close(fds[0]);
  close(fds[1]);
  report("write closed", write(fds[1], "x", 1));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  // The seed changes only the low 32 bits of the constant, so the state cannot start at zero.
  random_state = 0x9e3779b97f4a7c15ull ^ static_cast<unsigned int>(atoi(argv[2]));
  int rounds = atoi(argv[3]);
  const char *area = argv[1];
  if (strcmp(area, "division") == 0) division(rounds);
  else if (strcmp(area, "format") == 0) formatting(rounds);
  else if (strcmp(area, "strings") == 0) strings(rounds);
  else if (strcmp(area, "sorting") == 0) sorting(rounds);
  else if (strcmp(area, "heap") == 0) heap(rounds);
  else if (strcmp(area, "environment") == 0) environment(rounds);
  else if (strcmp(area, "streams") == 0) streams(rounds);
  else if (strcmp(area, "calls") == 0) calls_that_fail();
  else return 2;
  // put() writes only when the buffer is full, so the rest has to go out here.
  flush_output();
  return 0;
}

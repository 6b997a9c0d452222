// Drives core routines that no applet reaches directly, one routine per verb,
// printing what they returned so the tests can compare whole outputs.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"

// Runs one core routine per process: main finds the verb argv[1] in a table, passes its function
// the words after it, and exits with the value that comes back. Results go to standard output, but
// copy and fill report on descriptor 2. The verb functions index their operands without counting
// them, so a caller must give all that a verb reads. An unknown verb or selector word gives status
// 2.
static int options(char **argv) {
  // argv: option-part relation-part kinds -- command-line...
  char spec[512];
  const char *opt = argv[0], *rel = argv[1], *kinds = argv[2];
  size_t n = 0;
  if (*rel) spec[n++] = '^';
  size_t ol = strlen(opt), rl = strlen(rel);
  // The 3 covers the '^' and two terminators: 509 characters in both parts together fill the 512
  // bytes exactly.
  if (ol + rl + 3 > sizeof spec) return 2;
  memcpy(spec + n, opt, ol + 1);
  n += ol + 1;
  memcpy(spec + n, rel, rl + 1);

  // parse_options stores through untyped pointers, so the letters in kinds pick the member to
  // read. They must follow the order in which the specification takes its pointers and number at
  // most 8; an unknown letter prints nothing but still uses up its slot.
  union Slot {
    char *text;
    OptionList *list;
    int number;
  } slots[8] = {};
  for (auto &s : slots) s.text = nullptr;
  // Skips the two parts, kinds and the "--", so cmd[0] is the command line's program name.
  char **cmd = argv + 4;
  uint32_t mask = parse_options(cmd, spec, &slots[0], &slots[1], &slots[2], &slots[3],
                                &slots[4], &slots[5], &slots[6], &slots[7]);
  printf("mask=0x%x optind=%d", mask, optind);
  for (int i = 0; kinds[i]; ++i) {
    switch (kinds[i]) {
    case 's': printf(" %s", slots[i].text ? slots[i].text : "(null)"); break;
    case 'n':
    case 'c': printf(" %d", slots[i].number); break;
    case 'l':
      printf(" [");
      for (OptionList *l = slots[i].list; l; l = l->next) printf("%s%s", l->text, l->next ? "," : "");
      printf("]");
      break;
    }
  }
  printf("\n");
  return 0;
}

// The zero multiplier ends the table; with it "2k" reads as 2048.
static const SuffixMultiplier suffixes[] = {{"k", 1024}, {"M", 1048576}, {"G", 1073741824}, {"", 0}};

static int number(char **argv) {
  const char *which = argv[0], *text = argv[1];
  // Only the u64 verb looks at this choice; the others have their table fixed.
  const SuffixMultiplier *table = argv[2] && strcmp(argv[2], "suffix") == 0 ? suffixes : nullptr;
  if (strcmp(which, "u64") == 0)
    printf("%llu\n",
           static_cast<unsigned long long>(parse_u64_range_suffix(text, 0, 0, UINT64_MAX, table)));
  else if (strcmp(which, "u64_suffix") == 0)
    printf("%llu\n", static_cast<unsigned long long>(parse_u64_suffix(text, suffixes)));
  else if (strcmp(which, "s64") == 0)
    printf("%lld\n", static_cast<long long>(parse_s64(text, 10)));
  else if (strcmp(which, "s64_small") == 0)
    printf("%lld\n", static_cast<long long>(parse_s64_range_suffix(text, 10, -5, 5, nullptr)));
  else if (strcmp(which, "u32_0_255") == 0)
    printf("%u\n", parse_u32_range(text, 0, 255));
  else if (strcmp(which, "u32_suffix") == 0)
    printf("%u\n", parse_u32_range_suffix10(text, 0, UINT32_MAX, suffixes));
  else if (strcmp(which, "u32_hex") == 0)
    printf("%u\n", parse_u32_base_range(text, 16, 0, UINT32_MAX));
  else if (strcmp(which, "positive") == 0)
    printf("%u\n", parse_positive_int(text));
  else
    return 2;
  return 0;
}

static const char *errno_name(int e) {
  switch (e) {
  case 0: return "0";
  case EINVAL: return "EINVAL";
  case ERANGE: return "ERANGE";
  default: return "other";
  }
}

static int strict(char **argv) {
  const char *which = argv[0], *text = argv[1];
  char *end;
  if (strcmp(which, "ul") == 0) {
    // errno is not cleared first, so the name printed depends on the routine setting it on success
    // too.
    unsigned long v = strict_strtoul(text, &end, 10);
    printf("%lu %s rest='%s'\n", v, errno_name(errno), end);
  } else if (strcmp(which, "l") == 0) {
    long v = strict_strtol(text, &end, 10);
    printf("%ld %s rest='%s'\n", v, errno_name(errno), end);
  } else if (strcmp(which, "ull") == 0) {
    unsigned long long v = strict_strtoull(text, &end, 10);
    printf("%llu %s rest='%s'\n", v, errno_name(errno), end);
  } else if (strcmp(which, "ll") == 0) {
    long long v = strict_strtoll(text, &end, 10);
    printf("%lld %s rest='%s'\n", v, errno_name(errno), end);
  } else {
    return 2;
  }
  return 0;
}

// msg KIND ERRNO FORMAT [ARG]: KIND is error or errno; FORMAT "-" means null.
static int message(char **argv) {
  const char *fmt = strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
  // An absent ARG becomes an empty string, so a %s in FORMAT still has something to print.
  const char *arg = argv[3] ? argv[3] : "";
  errno = atoi(argv[1]);
  // KIND may also be errno_die, and any other word is taken as error.
  if (strcmp(argv[0], "errno") == 0)
    msg_errno(fmt, arg);
  else if (strcmp(argv[0], "errno_die") == 0)
    msg_errno_die(fmt, arg);
  else
    msg_error(fmt, arg);
  return 0;
}

static int copy(char **argv) {
  // "none" passes -1 as the destination. The count goes to standard error, apart from the bytes
  // copied to descriptor 1.
  long long got = copy_descriptor(0, strcmp(argv[1], "none") == 0 ? -1 : 1, atoll(argv[0]));
  fprintf(stderr, "copied %lld\n", got);
  return 0;
}

static int write_or_die(char **argv) {
  write_all_or_die(1, argv[0], strlen(argv[0]));
  return 0;
}

static int fill_descriptors(char **) {
  fill_standard_descriptors();
  for (int fd = 0; fd < 8; ++fd) {
    char link[32], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, hence the byte held back; it fails for a closed descriptor,
    // which is then left out of the list.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) continue;
    target[n] = '\0';
    dprintf(2, "%d %s\n", fd, target);
  }
  return 0;
}

static int size(char **) {
  unsigned w = 0, h = 0;
  // With -1 there is no terminal to ask, so this shows the routine's fallback.
  int r = terminal_size(-1, &w, &h);
  printf("%d %u %u\n", r, w, h);
  return 0;
}

static int exec(char **argv) { exec_or_die(argv); }

static int text(char **argv) {
  // The conversion is told of 4 bytes, which leaves room for the terminator stored at the end it
  // returns.
  char buf[8];
  int v = atoi(argv[0]);
  *signed_to_text_buf(v, buf, 4) = '\0';
  printf("%s ", signed_to_text(v));
  // The same value taken as unsigned: -1 becomes 4294967295.
  printf("%s %s\n", unsigned_to_text(static_cast<unsigned>(v)), buf);
  return 0;
}

static int line(char **argv) {
  size_t len;
  while (char *l = read_line_dynamic(stdin, &len)) {
    printf("[%zu]", len);
    // Writes by length, so a NUL inside the line comes out too.
    fwrite(l, 1, len, stdout);
    free(l);
  }
  // Marks the end of input; empty input prints the bar alone.
  printf("|\n");
  return 0;
}

// Stands in for an applet whose return value is chosen by the test, so the
// dispatcher's own exit path can be checked with any value.
int tree_main(int argc, char **argv) { return argc > 1 ? atoi(argv[1]) : 0; }

// The applet number a name finds in this program, where only tree is built in.
static int find(char **argv) {
  printf("%d\n", find_applet_by_name(argv[0]));
  return 0;
}

static int dispatch(char **argv) {
  // argv - 1 points back at the verb word, which serves as argv[0]: "dispatch 7" makes tree_main
  // return 7.
  run_applet_and_exit(find_applet_by_name("tree"), "tree", argv - 1);
}

int main(int argc, char **argv) {
  errno_ptr = &errno;
  applet_name = "probe";
  struct Verb {
    const char *name;
    int (*run)(char **);
  };
  static const Verb verbs[] = {
      {"options", options}, {"number", number}, {"strict", strict},   {"msg", message},
      {"copy", copy},       {"write", write_or_die}, {"fill", fill_descriptors},
      {"size", size},       {"exec", exec},     {"text", text},       {"line", line},
      {"dispatch", dispatch}, {"find", find},
  };
  if (argc < 2) return 2;
  // A match ends the process inside the loop, so only an unknown verb reaches the final return.
  for (const Verb &v : verbs)
    if (strcmp(argv[1], v.name) == 0) flush_stdout_and_exit(v.run(argv + 2));
  return 2;
}

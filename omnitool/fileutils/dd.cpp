// dd: copy in blocks from if= (or standard input) to of= (or standard
// output), with skipping, seeking, conversions and a transfer report.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/applets.h"
#include "core/common.h"
#include "core/helpers.h"
#include "fileutils/dd.h"

namespace {

enum : int {
  DD_NOTRUNC = 0x1,
  DD_SYNC = 0x2,
  DD_NOERROR = 0x4,
  DD_FSYNC = 0x8,
  DD_SWAB = 0x10,
  DD_SKIP_BYTES = 0x20,
  DD_COUNT_BYTES = 0x40,
  DD_FULLBLOCK = 0x80,
  DD_IDIRECT = 0x100,
  DD_SEEK_BYTES = 0x200,
  DD_APPEND = 0x400,
  DD_ODIRECT = 0x800,
  DD_TWO_BUFFERS = 0x1000,
  DD_COUNT = 0x2000,
  DD_STATUS_NONE = 0x4000,
  DD_STATUS_NOXFER = 0x8000,
};

// Each word list sets consecutive bits from its first one.
struct WordList {
  const char *key;
  const char *words;
  int first_bit;
};
constexpr WordList conv_words = {"conv", "notrunc\0sync\0noerror\0fsync\0swab\0", DD_NOTRUNC};
constexpr WordList iflag_words = {"iflag", "skip_bytes\0count_bytes\0fullblock\0direct\0",
                                  DD_SKIP_BYTES};
constexpr WordList oflag_words = {"oflag", "seek_bytes\0append\0direct\0", DD_SEEK_BYTES};
constexpr WordList status_words = {"status", "none\0noxfer\0", DD_STATUS_NONE};

enum : int {
  KEY_BS,
  KEY_COUNT,
  KEY_SEEK,
  KEY_SKIP,
  KEY_IF,
  KEY_OF,
  KEY_STATUS,
  KEY_IBS,
  KEY_OBS,
  KEY_CONV,
  KEY_IFLAG,
  KEY_OFLAG
};
constexpr char operand_keys[] =
    "bs\0count\0seek\0skip\0if\0of\0status\0ibs\0obs\0conv\0iflag\0oflag\0";

constexpr SuffixMultiplier dd_suffixes[] = {
    {"c", 1},           {"w", 2},           {"b", 512},        {"kB", 1000},
    {"kD", 1000},       {"k", 1024},        {"KB", 1000},      {"KD", 1000},
    {"K", 1024},        {"MB", 1000000},    {"MD", 1000000},   {"M", 1048576},
    {"GB", 1000000000}, {"GD", 1000000000}, {"G", 1073741824}, {"", 0},
};

// The transfer statistics, process-wide so that the report on SIGUSR1 sees them.
uint64_t out_full, out_part, in_full, in_part, total_bytes, start_us;
int dd_flags;

const char *in_name = "standard input";
const char *out_name = "standard output";

// NOTE: the report is also printed from the SIGUSR1 handler, and the size
// texts allocate. The copy loop allocates nothing, so the handler cannot
// interrupt another allocation.
void dd_report() {
  if (dd_flags & DD_STATUS_NONE) return;
  char text[256];
  size_t n = 0;
  // snprintf tells the length it wanted, not what it wrote: held to the
  // buffer, the next piece never starts past its end.
  auto add = [&](int wanted) {
    if (wanted > 0) n = n + wanted < sizeof text ? n + wanted : sizeof text - 1;
  };
  add(snprintf(text, sizeof text, "%llu+%llu records in\n%llu+%llu records out\n",
               static_cast<unsigned long long>(in_full), static_cast<unsigned long long>(in_part),
               static_cast<unsigned long long>(out_full),
               static_cast<unsigned long long>(out_part)));
  if (!(dd_flags & DD_STATUS_NOXFER)) {
    uint64_t elapsed = now_us() - start_us;
    double seconds = elapsed / 1000000.0;
    // A copy quicker than the clock counts as one microsecond.
    uint64_t rate = static_cast<uint64_t>(total_bytes / (elapsed ? seconds : 0.000001));
    add(snprintf(text + n, sizeof text - n, "%llu bytes (%sB) copied, ",
                 static_cast<unsigned long long>(total_bytes), human_readable(total_bytes, 1, 0)));
    add(snprintf(text + n, sizeof text - n, "%f seconds, %sB/s\n", seconds,
                 human_readable(rate, 1, 0)));
  }
  write_all(STDERR_FILENO, text, n);
}

void report_on_signal(int) {
  int saved = errno;
  dd_report();
  errno = saved;
}

void parse_words(char *list, const WordList &words) {
  for (char *word = list;;) {
    char *comma = strchr(word, ',');
    if (comma) *comma = '\0';
    int i = index_in_strings(words.words, word);
    if (i < 0) msg_error_die("invalid argument '%s' to '%s'", word, words.key);
    dd_flags |= words.first_bit << i;
    if (!comma) break;
    word = comma + 1;
  }
}

void *dd_buffer(size_t size) { return size >= 4096 ? mmap_anon_or_die(size) : alloc_or_die(size); }

// One switch off of direct I/O after EINVAL: the file system may refuse it.
bool drop_direct(int fd, int flag) {
  if (!(dd_flags & flag) || *errno_ptr != EINVAL) return false;
  dd_flags &= ~flag;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_DIRECT);
  return true;
}

ssize_t read_block(void *buffer, size_t n) {
  for (;;) {
    ssize_t r = dd_flags & DD_FULLBLOCK ? read_all(STDIN_FILENO, buffer, n)
                                        : read_retrying(STDIN_FILENO, buffer, n);
    if (r >= 0 || !drop_direct(STDIN_FILENO, DD_IDIRECT)) return r;
  }
}

// Writes one output block and counts it; false after a write error.
bool write_block(const void *buffer, size_t len, size_t obs) {
  ssize_t w = write_all(STDOUT_FILENO, buffer, len);
  if (w < 0 && drop_direct(STDOUT_FILENO, DD_ODIRECT)) w = write_all(STDOUT_FILENO, buffer, len);
  if (w > 0) total_bytes += w;
  if (w >= 0 && static_cast<size_t>(w) == obs) {
    out_full++;
  } else if (w >= 0 && static_cast<size_t>(w) == len) {
    out_part++;
  } else {
    msg_errno("error writing '%s'", out_name);
    return false;
  }
  return true;
}

uint64_t times(uint64_t count, uint64_t size) {
  uint64_t bytes;
  return __builtin_mul_overflow(count, size, &bytes) ? UINT64_MAX : bytes;
}

void open_files(const char *infile, const char *outfile, uint64_t seek, size_t obs) {
  if (infile) {
    in_name = infile;
    move_fd(open_or_die(infile, O_RDONLY | (dd_flags & DD_IDIRECT ? O_DIRECT : 0)), STDIN_FILENO);
  }
  if (!outfile) return;
  out_name = outfile;
  int flags = O_WRONLY | O_CREAT;
  if (!seek && !(dd_flags & DD_NOTRUNC)) flags |= O_TRUNC;
  if (dd_flags & DD_APPEND) flags |= O_APPEND;
  if (dd_flags & DD_ODIRECT) flags |= O_DIRECT;
  move_fd(open_mode_or_die(outfile, flags, 0666), STDOUT_FILENO);
  if (seek && !(dd_flags & DD_NOTRUNC)) {
    uint64_t size = times(seek, dd_flags & DD_SEEK_BYTES ? 1 : obs);
    if (size > INT64_MAX) *errno_ptr = EOVERFLOW;
    if (size > INT64_MAX || ftruncate(STDOUT_FILENO, static_cast<off_t>(size)) != 0) {
      // Devices and pipes cannot be truncated and need not be.
      struct stat st;
      if (fstat(STDOUT_FILENO, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        msg_errno_text_die(out_name);
    }
  }
}

// Moves the input forward; an input that cannot seek is read and dropped.
void skip_input(uint64_t skip, void *buffer, size_t ibs) {
  uint64_t bytes = times(skip, dd_flags & DD_SKIP_BYTES ? 1 : ibs);
  if (bytes <= INT64_MAX && lseek(STDIN_FILENO, static_cast<off_t>(bytes), SEEK_CUR) >= 0) return;
  while (bytes) {
    size_t n = bytes < ibs ? bytes : ibs;
    ssize_t r = read_all(STDIN_FILENO, buffer, n);
    if (r < 0) msg_errno_text_die(in_name);
    if (r == 0) break;
    bytes -= r;
  }
}

void swap_pairs(unsigned char *p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    unsigned char c = p[i];
    p[i] = p[i + 1];
    p[i + 1] = c;
  }
}

// The copy loop; false after a write error.
bool copy_blocks(uint64_t count, unsigned char *ibuf, size_t ibs, unsigned char *obuf, size_t obs) {
  size_t ofill = 0, odd_length = 0;
  bool counted = dd_flags & DD_COUNT;
  while (!counted || count) {
    size_t n = ibs;
    if (counted && (dd_flags & DD_COUNT_BYTES) && count < n) n = count;
    ssize_t r = read_block(ibuf, n);
    if (r == 0) break;
    if (r < 0) {
      if (!(dd_flags & DD_NOERROR)) msg_errno_text_die(in_name);
      msg_errno_text(in_name);
      lseek_or_die(STDIN_FILENO, static_cast<off_t>(ibs), SEEK_CUR);
      r = 0;
    }
    size_t got = r;
    if (dd_flags & DD_SWAB) {
      if (odd_length)
        msg_error_die("can't swab %lu byte buffer", static_cast<unsigned long>(odd_length));
      swap_pairs(ibuf, got);
      odd_length = got & 1 ? got : 0;
    }
    if (counted) count -= dd_flags & DD_COUNT_BYTES ? got : 1;
    if (got == ibs) {
      in_full++;
    } else {
      in_part++;
      if (dd_flags & DD_SYNC) {
        memset(ibuf + got, 0, ibs - got);
        got = ibs;
      }
    }
    if (!(dd_flags & DD_TWO_BUFFERS)) {
      if (got && !write_block(ibuf, got, obs)) return false;
      continue;
    }
    for (size_t used = 0; used < got;) {
      size_t part = got - used < obs - ofill ? got - used : obs - ofill;
      memcpy(obuf + ofill, ibuf + used, part);
      ofill += part;
      used += part;
      if (ofill == obs) {
        if (!write_block(obuf, obs, obs)) return false;
        ofill = 0;
      }
    }
  }
  if (ofill && !write_block(obuf, ofill, obs)) return false;
  return true;
}

}  // namespace

// The KEY=VALUE operands, into settings and dd_flags.
void parse_dd_operands(char **argv, DdSettings *s) {
  dd_flags = 0;
  // bs= stands for both sizes wherever it is written, as users of dd expect.
  size_t bs = 0;
  for (char **arg = argv; *arg; arg++) {
    char *eq = strchr(*arg, '=');
    if (!eq) usage_failure();
    *eq = '\0';
    int key = index_in_strings(operand_keys, *arg);
    *eq = '=';
    char *value = eq + 1;
    switch (key) {
      case KEY_BS: bs = parse_u32_range_suffix10(value, 1, INT32_MAX, dd_suffixes); break;
      case KEY_IBS: s->ibs = parse_u32_range_suffix10(value, 1, INT32_MAX, dd_suffixes); break;
      case KEY_OBS: s->obs = parse_u32_range_suffix10(value, 1, INT32_MAX, dd_suffixes); break;
      case KEY_COUNT:
        s->count = parse_u64_suffix(value, dd_suffixes);
        dd_flags |= DD_COUNT;
        break;
      case KEY_SEEK: s->seek = parse_u64_suffix(value, dd_suffixes); break;
      case KEY_SKIP: s->skip = parse_u64_suffix(value, dd_suffixes); break;
      case KEY_IF: s->infile = value; break;
      case KEY_OF: s->outfile = value; break;
      case KEY_STATUS: {
        int i = index_in_strings(status_words.words, value);
        if (i < 0) msg_error_die("invalid argument '%s' to '%s'", value, status_words.key);
        dd_flags |= status_words.first_bit << i;
        break;
      }
      case KEY_CONV: parse_words(value, conv_words); break;
      case KEY_IFLAG: parse_words(value, iflag_words); break;
      case KEY_OFLAG: parse_words(value, oflag_words); break;
      default: usage_failure();
    }
  }
  if (bs) s->ibs = s->obs = bs;
  s->flags = dd_flags;
}

int dd_main(int argc, char **argv) {
  out_full = out_part = in_full = in_part = total_bytes = 0;
  in_name = "standard input";
  out_name = "standard output";
  DdSettings settings;
  parse_dd_operands(argv + 1, &settings);
  size_t ibs = settings.ibs, obs = settings.obs;
  uint64_t count = settings.count, seek = settings.seek, skip = settings.skip;
  const char *infile = settings.infile, *outfile = settings.outfile;
  if (ibs != obs) dd_flags |= DD_TWO_BUFFERS;
  unsigned char *ibuf = static_cast<unsigned char *>(dd_buffer(ibs));
  unsigned char *obuf =
      dd_flags & DD_TWO_BUFFERS ? static_cast<unsigned char *>(dd_buffer(obs)) : ibuf;
  signal_restart_handler(SIGUSR1, report_on_signal);
  start_us = now_us();
  open_files(infile, outfile, seek, obs);
  if (skip) skip_input(skip, ibuf, ibs);
  if (seek) {
    uint64_t bytes = times(seek, dd_flags & DD_SEEK_BYTES ? 1 : obs);
    if (bytes > INT64_MAX) *errno_ptr = EOVERFLOW;
    if (bytes > INT64_MAX || lseek(STDOUT_FILENO, static_cast<off_t>(bytes), SEEK_CUR) < 0)
      msg_errno_text_die(out_name);
  }
  int status = 0;
  if (!copy_blocks(count, ibuf, ibs, obuf, obs)) {
    status = 1;
  } else {
    // The last partial block is out before the data is forced to disk.
    if ((dd_flags & DD_FSYNC) && fsync(STDOUT_FILENO) != 0) msg_errno_text_die(out_name);
    if (close(STDIN_FILENO) != 0) msg_errno_text_die(in_name);
    if (close(STDOUT_FILENO) != 0) msg_errno_text_die(out_name);
  }
  dd_report();
  return status;
}

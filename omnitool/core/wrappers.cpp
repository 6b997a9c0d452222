// Wrappers that either succeed or end the process with a message, and the
// read/write loops that hide EINTR and short transfers.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/common.h"

void *alloc_or_die(size_t size) {
  void *p = malloc(size);
  if (!p && size) die_out_of_memory();
  return p;
}

void *zalloc_or_die(size_t size) {
  void *p = alloc_or_die(size);
  if (p) memset(p, 0, size);
  return p;
}

void *realloc_or_die(void *p, size_t size) {
  p = realloc(p, size);
  if (!p && size) die_out_of_memory();
  return p;
}

char *strdup_or_die(const char *text) {
  if (!text) return nullptr;
  char *p = strdup(text);
  if (!p) die_out_of_memory();
  return p;
}

char *strndup_or_die(const char *text, size_t n) {
  char *p = strndup(text, n);
  if (!p) die_out_of_memory();
  return p;
}

void *memdup_or_die(const void *src, size_t length) {
  void *p = alloc_or_die(length);
  if (p) memcpy(p, src, length);
  return p;
}

char *asprintf_or_die(const char *fmt, ...) {
  char *text;
  va_list ap;
  va_start(ap, fmt);
  int n = vasprintf(&text, fmt, ap);
  va_end(ap);
  if (n < 0) die_out_of_memory();
  return text;
}

void setenv_or_die(const char *name, const char *value) {
  if (setenv(name, value, 1) != 0) die_out_of_memory();
}

void *mmap_anon_or_die(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) die_out_of_memory();
  return p;
}

int open_mode_or_die(const char *path, int flags, mode_t mode) {
  int fd = open(path, flags, mode);
  if (fd < 0) msg_errno_die("can't open '%s'", path);
  return fd;
}

int open_or_die(const char *path, int flags) { return open_mode_or_die(path, flags, 0666); }

FILE *fopen_or_die(const char *path, const char *mode) {
  FILE *f = fopen(path, mode);
  if (!f) msg_errno_die("can't open '%s'", path);
  return f;
}

void dup2_or_die(int from, int to) {
  if (dup2(from, to) != to) msg_errno_die("can't duplicate file descriptor");
}

void move_fd(int from, int to) {
  if (from == to) return;
  dup2_or_die(from, to);
  close(from);
}

void write_all_or_die(int fd, const void *buf, size_t count) {
  if (!count) return;
  *errno_ptr = 0;
  ssize_t n = write_all(fd, buf, count);
  // Part of the data and then a failure is still a write error, not a short write.
  if (static_cast<size_t>(n) != count)
    msg_errno_die(n < 0 || *errno_ptr ? "write error" : "short write");
}

off_t lseek_or_die(int fd, off_t offset, int whence) {
  off_t r = lseek(fd, offset, whence);
  if (r == static_cast<off_t>(-1))
    msg_errno_die("lseek(%llu, %d)", static_cast<unsigned long long>(offset), whence);
  return r;
}

void chdir_or_die(const char *path) {
  if (chdir_with_warning(path) != 0) fatal_exit();
}

void chroot_or_die(const char *path) {
  if (chroot(path) != 0) msg_errno_die("can't change root directory to '%s'", path);
  chdir_or_die("/");
}

void fstat_or_die(int fd, struct stat *st, const char *message) {
  if (fstat(fd, st) != 0) msg_errno_die("%s", message);
}

void exec_or_die(char **argv) {
  execvp(argv[0], argv);
  die_status = *errno_ptr == ENOENT ? 127 : 126;
  msg_errno_die("can't execute '%s'", argv[0]);
}

void flush_stdout_and_exit(int status) {
  // An error during an earlier printf leaves the buffer empty, so the flush
  // alone would succeed; the stream's error bit still tells.
  if (fflush(stdout) != 0 || ferror(stdout)) msg_errno_die("standard output");
  die_status = status;
  fatal_exit();
}

int open_mode_with_warning(const char *path, int flags, mode_t mode) {
  int fd = open(path, flags, mode);
  if (fd < 0) msg_errno("can't open '%s'", path);
  return fd;
}

int open_with_warning(const char *path, int flags) {
  return open_mode_with_warning(path, flags, 0666);
}

DIR *opendir_with_warning(const char *path) {
  DIR *d = opendir(path);
  if (!d) msg_errno("can't open '%s'", path);
  return d;
}

int chdir_with_warning(const char *path) {
  int r = chdir(path);
  if (r != 0) msg_errno("can't change directory to '%s'", path);
  return r;
}

ssize_t read_retrying(int fd, void *buf, size_t count) {
  ssize_t n;
  while ((n = read(fd, buf, count)) < 0 && *errno_ptr == EINTR) *errno_ptr = 0;
  return n;
}

ssize_t write_retrying(int fd, const void *buf, size_t count) {
  ssize_t n;
  while ((n = write(fd, buf, count)) < 0 && *errno_ptr == EINTR) *errno_ptr = 0;
  return n;
}

ssize_t read_all(int fd, void *buf, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = read_retrying(fd, static_cast<char *>(buf) + done, count - done);
    if (n == 0) break;
    if (n < 0) return done ? static_cast<ssize_t>(done) : n;
    done += n;
  }
  return done;
}

ssize_t write_all(int fd, const void *buf, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write_retrying(fd, static_cast<const char *>(buf) + done, count - done);
    if (n < 0) return done ? static_cast<ssize_t>(done) : n;
    done += n;
  }
  return done;
}

void write_stderr_text(const char *text) { write_all(2, text, strlen(text)); }

pid_t waitpid_retrying(pid_t pid, int *status, int options) {
  pid_t r;
  while ((r = waitpid(pid, status, options)) < 0 && *errno_ptr == EINTR) {
  }
  return r;
}

pid_t reap_any_child(int *status) { return waitpid_retrying(-1, status, WNOHANG); }

namespace {

enum class KernelCopy { file_range, send_file, splice_pipe };

// One kernel transfer from the current position of src to that of dst; both
// positions move on by the result, as they would with read and write.
ssize_t kernel_copy_once(KernelCopy how, int src, int dst, size_t chunk) {
  switch (how) {
    case KernelCopy::file_range: return copy_file_range(src, nullptr, dst, nullptr, chunk, 0);
    case KernelCopy::send_file: return sendfile(dst, src, nullptr, chunk);
    case KernelCopy::splice_pipe: return splice(src, nullptr, dst, nullptr, chunk, SPLICE_F_MOVE);
  }
  return -1;
}

// NOTE: lets the kernel move the data where both ends allow it and returns
// the bytes it moved. Any failure, a transfer of nothing, or a short copy
// between two files hands the rest to the buffer loop, which goes on at the same
// positions: a kernel without these calls, or a pair of descriptors they do
// not serve, costs one refused call, and a real read or write error is met
// again by read or write and reported as such. Nothing is taken as the end
// of the data without a read saying so, since the kernel's file copies stop
// at the size the file claims (files under /proc claim 0).
uint64_t copy_in_kernel(int src, int dst, uint64_t wanted, bool to_end) {
  struct stat st;
  if (fstat(src, &st) != 0) return 0;
  KernelCopy how;
  if (S_ISREG(st.st_mode))
    how = KernelCopy::file_range;
  else if (S_ISFIFO(st.st_mode))
    how = KernelCopy::splice_pipe;
  else
    return 0;  // terminals and devices keep their own way of reading
  uint64_t moved = 0;
  for (;;) {
    size_t chunk = 1 << 30;
    if (!to_end && wanted - moved < chunk) chunk = wanted - moved;
    if (!chunk) return moved;
    ssize_t n = kernel_copy_once(how, src, dst, chunk);
    if (n < 0 && *errno_ptr == EINTR) continue;
    if (n < 0 && how == KernelCopy::file_range && moved == 0) {
      how = KernelCopy::send_file;  // across file systems, or to a pipe or device
      continue;
    }
    if (n <= 0) {
      *errno_ptr = 0;
      return moved;
    }
    moved += n;
    // Between two files a short copy is the end of the source; into a pipe
    // it is only as much as the pipe holds.
    if (how == KernelCopy::file_range && static_cast<size_t>(n) < chunk) return moved;
  }
}

}  // namespace

// A negative size copies its magnitude but, once the destination stops
// taking data, goes on reading so that the count still reflects the source.
int64_t copy_descriptor_unreported(int src, int dst, int64_t size, CopyFailure *failure) {
  *failure = CopyFailure::none;
  if (src < 0) return -1;
  bool keep_reading = size < 0;
  uint64_t wanted = keep_reading ? -static_cast<uint64_t>(size) : static_cast<uint64_t>(size);
  bool to_end = size == 0;
  int64_t total = 0;
  if (dst >= 0 && !keep_reading) {
    total = copy_in_kernel(src, dst, wanted, to_end);
    if (!to_end) {
      wanted -= total;
      if (!wanted) return total;
    }
  }
  char buf[4096];
  for (;;) {
    size_t chunk = sizeof buf;
    if (!to_end && wanted < chunk) chunk = wanted;
    ssize_t n = read_retrying(src, buf, chunk);
    if (n < 0) {
      *failure = CopyFailure::reading;
      return -1;
    }
    if (n == 0) return total;
    if (dst >= 0 && write_all(dst, buf, n) != n) {
      if (!keep_reading) {
        *failure = CopyFailure::writing;
        return -1;
      }
      dst = -1;
    }
    total += n;
    if (!to_end) {
      wanted -= n;
      if (!wanted) return total;
    }
  }
}

int64_t copy_descriptor(int src, int dst, int64_t size) {
  CopyFailure failure;
  int64_t total = copy_descriptor_unreported(src, dst, size, &failure);
  if (failure == CopyFailure::reading) msg_errno_text("read error");
  if (failure == CopyFailure::writing) msg_errno_text("write error");
  return total;
}

int64_t copy_descriptor_to_end(int src, int dst) { return copy_descriptor(src, dst, 0); }

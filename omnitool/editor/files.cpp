// Reading files into the text and writing the text out, file names with
// % and #, and the feature list.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/editor.h"

char *expand_name(const char *arg) {
  size_t room = strlen(arg) + 1;
  for (const char *s = arg; *s; ++s) {
    const char *name = *s == '%' ? ed->file_name : *s == '#' ? ed->alt_file_name : nullptr;
    if (name) room += strlen(name);
  }
  char *out = static_cast<char *>(alloc_or_die(room)), *o = out;
  for (const char *s = arg; *s; ++s) {
    if (*s == '%' || *s == '#') {
      const char *name = *s == '%' ? ed->file_name : ed->alt_file_name;
      if (!name) {
        status_message_standout("No previous filename");
        free(out);
        return nullptr;
      }
      o = stpcpy(o, name);
    } else if (*s == '\\' && s[1]) {
      *o++ = *++s;
    } else {
      *o++ = *s;
    }
  }
  *o = '\0';
  return out;
}

static bool write_span(int fd, const char *from, int64_t length, off_t at) {
  while (length > 0) {
    ssize_t n = pwrite(fd, from, length > (1 << 30) ? (1 << 30) : length, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    from += n;
    at += n;
    length -= n;
  }
  return true;
}

static bool reserve_space(int fd, int64_t length) {
  int r;
  do r = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
  while (r != 0 && errno == EINTR);
  return r == 0 || (errno != ENOSPC && errno != EDQUOT && errno != EFBIG);
}

// The file is never left shorter than it was or holding less than before
// unless the new text is wholly written: the part beyond the old end goes
// first (a full disk refuses it while the old contents are still intact),
// then the rest over the old contents, and only then is the file cut to
// the new length.
int write_text(const char *name, char *first, char *last) {
  if (!name) {
    status_message_standout("No current filename");
    return -2;
  }
  // A file this write creates is removed again if the write fails, so a
  // failed ":w new" leaves no empty file that looks like a saved one.
  bool created = true;
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open(name, O_WRONLY | O_CREAT, 0666);
  }
  if (fd < 0) return -1;
  int64_t length = last - first + 1;
  // An empty file, or a text whose lines were all deleted, stays empty.
  if (first == ed->buf_start && last == ed->buf_end - 1 && text_has_no_lines()) length = 0;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // An interrupt would leave the file half written.
  void (*interrupt)(int) = regular ? signal(SIGINT, SIG_IGN) : nullptr;
  int64_t old_size = regular ? st.st_size : 0;
  // Filling a hole of a sparse file takes space too: all the space the new
  // text needs is reserved before any old byte is touched, so a full disk
  // refuses the write while the file is still as it was. A file system
  // that cannot reserve is written as before.
  bool ok = !regular || length == 0 || reserve_space(fd, length);
  if (ok && regular && length > old_size) {
    ok = write_span(fd, first + old_size, length - old_size, old_size);
    if (!ok) {
      // The write's error is the one reported; a failed cut-back only leaves
      // some new bytes past the intact old contents.
      int saved = errno;
      (void)!ftruncate(fd, old_size);
      errno = saved;
    }
  }
  if (ok) ok = write_span(fd, first, length < old_size || !regular ? length : old_size, 0);
  if (ok && regular && length < old_size) ok = ftruncate(fd, length) == 0;
  if (ok && regular) ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  int saved = errno;
  if (close(fd) != 0 && ok && errno != EINTR) ok = false, saved = errno;
  if (regular) signal(SIGINT, interrupt);
  if (!ok && created) unlink(name);
  errno = saved;
  return ok ? static_cast<int>(length) : -1;
}

int insert_file(const char *name, char *p, bool initial) {
  if (initial) ed->readonly_bits &= ~READONLY_FILE;
  // Only a regular file is read: a FIFO without a writer must not block the
  // open before it is refused.
  int fd = open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // A missing file is a new one; any other reason is shown even when the
    // file is opened for editing, so that an unreadable file is not taken
    // for an empty one and overwritten unawares.
    if (!initial || errno != ENOENT) status_message_standout("'%s' %m", name);
    return -1;
  }
  struct stat st;
  int result = -1;
  if (fstat(fd, &st) != 0) {
    status_message_standout("'%s' %m", name);
  } else if (!S_ISREG(st.st_mode)) {
    status_message_standout("'%s' is not a regular file", name);
  } else if (st.st_size > INT_MAX || !text_can_grow(st.st_size)) {
    // Part of a file is never taken for all of it; a file opened for
    // editing is not written over unless forced.
    status_message_standout("'%s' is too large", name);
    if (initial) ed->readonly_bits |= READONLY_FILE;
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int size = static_cast<int>(st.st_size);
    if (p < ed->buf_start) p = ed->buf_start;
    if (p > ed->buf_end) p = ed->buf_end;
    // An interrupt would leave the unread part of the room made in the text.
    void (*interrupt)(int) = signal(SIGINT, SIG_IGN);
    make_room(p, size);
    ssize_t n = read_all(fd, p, size);
    signal(SIGINT, interrupt);
    if (n < 0) {
      int saved = errno;
      if (size > 0) delete_span(p, p + size - 1, UNDO_NONE);
      errno = saved;
      status_message_standout("'%s' %m", name);
    } else {
      if (n < size) {
        delete_span(p + n, p + size - 1, UNDO_NONE);
        status_message_standout("can't read '%s'", name);
      }
      undo_record_push(p, n, UK_INSERT);
      result = n;
    }
    if (initial && (access(name, W_OK) != 0 || !(st.st_mode & 0222)))
      ed->readonly_bits |= READONLY_FILE;
  }
  close(fd);
  return result;
}

int count_lines(const char *p, int length) {
  int lines = 0;
  for (const char *q = p; (q = static_cast<const char *>(memchr(q, '\n', p + length - q))); ++q)
    ++lines;
  if (length > 0 && p[length - 1] != '\n') ++lines;
  return lines;
}

void write_whole_text_for_leave() {
  if (ed->change_count) {
    if (ed->readonly_bits && ed->file_name) {
      status_message_standout("'%s' is read only", ed->file_name);
      return;
    }
    int r = write_text(ed->file_name, ed->buf_start, ed->buf_end - 1);
    if (r == -1) status_message_standout("Write error: %m");
    if (r < 0) return;
    ed->editing = 0;
  } else {
    ed->editing = 0;
  }
  int remaining = ed->file_count - file_index - 1;
  if (ed->editing == 0 && remaining > 0) {
    ed->editing = 1;
    ed->change_count = 0;
    ed->counted_change_count = -1;
    status_message_standout("%u more file(s) to edit", remaining);
  }
}

void print_features() {
  fputs(
      "These features are available:\n\tPattern searches with / and ?\n\tLast command repeat "
      "with .\n\tLine marking with 'x\n\tNamed buffers with \"x\n\tSome colon mode commands "
      "with :\n\tSettable options with \":set\"\n\tSignal catching- ^C\n\tJob suspend and "
      "resume with ^Z\n\tAdapt to window re-sizes\n",
      stdout);
}

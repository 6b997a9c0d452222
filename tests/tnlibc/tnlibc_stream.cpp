// Stream behaviours, one scenario per run: tnlibc_stream SCENARIO [ARG...].
// Markers written straight to a descriptor show when buffered text arrives.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnlibc.h>
#include <unistd.h>

#include "probe.h"

namespace {

void mark(int fd) { write(fd, "|", 1); }

int buffering() {
  printf("abc");
  mark(1);
  printf("def\n");
  mark(1);
  printf("ghi");
  fflush(stdout);
  return 0;
}

int full_buffer() {
  for (int i = 0; i < 1023; ++i) putchar('a');
  mark(1);
  putchar('b');
  mark(1);
  return 0;
}

int unbuffered_stderr() {
  fputc('x', stderr);
  mark(2);
  fputs("yz", stderr);
  mark(2);
  fprintf(stderr, "%d", 42);
  mark(2);
  return 0;
}

int put_returns() {
  int a = fputs("a", stdout);
  int b = puts("bc");
  int c = putchar('d');
  int d = fputc(0xff, stdout);
  fflush(stdout);
  probe::line("\nfputs=%d puts=%d putchar=%d fputc=%d\n", a, b, c, d);
  return 0;
}

// Reads standard input to the end, then once more.
int read_all(FILE *stream) {
  int c;
  while ((c = fgetc(stream)) != EOF) probe::line("%d ", c);
  int again = fgetc(stream);
  probe::line("eof=%d error=%d again=%d\n", feof(stream), ferror(stream), again);
  return 0;
}

int read_unbuffered() {
  // A stream on fd 0 without a read buffer, made from one on a scratch file.
  FILE *raw = fopen("scratch", "w+");
  close(raw->fd);
  free(raw->rbuf);
  raw->rbuf = nullptr;
  raw->rbsz = 0;
  raw->fd = 0;
  return read_all(raw);
}

int clear_errors() {
  int first = getchar();
  clearerr(stdin);
  probe::line("first=%d eof=%d error=%d\n", first, feof(stdin), ferror(stdin));
  int second = getchar();
  probe::line("second=%d eof=%d error=%d\n", second, feof(stdin), ferror(stdin));
  return 0;
}

int lines() {
  static char buffer[BUFSIZ + 16];
  char *got;
  while ((got = gets(buffer))) {
    probe::out("[");
    probe::out(got);
    probe::out("]\n");
  }
  probe::out("end [");
  probe::out(buffer);
  probe::out("]\n");
  return 0;
}

// Writes, reads back and closes files in each mode, in the current directory.
int files() {
  FILE *w = fopen("file", "w");
  fputs("first line\nsecond", w);
  probe::line("w fclose=%d\n", fclose(w));
  FILE *r = fopen("file", "r");
  char text[64] = {};
  int n = 0, c;
  while ((c = fgetc(r)) != EOF && n < 63) text[n++] = c;
  int eof = feof(r);
  probe::line("r read=[%s] eof=%d fclose=%d\n", text, eof, fclose(r));
  FILE *rw = fopen("file", "r+");
  fputs("FIRST", rw);
  probe::line("r+ fclose=%d\n", fclose(rw));
  FILE *t = fopen("file", "w+");
  c = fgetc(t);
  eof = feof(t);
  probe::line("w+ fgetc=%d eof=%d fclose=%d\n", c, eof, fclose(t));
  FILE *missing = fopen("missing/file", "r");
  probe::line("missing=%s errno=%d\n", missing ? "stream" : "null", errno);
  return 0;
}

int bad_mode() {
  fopen("file", "a");
  return 0;
}

// With standard output a pipe nobody reads (SIGPIPE ignored by the caller).
int broken_pipe() {
  int printed = printf("x\n");
  int error = ferror(stdout);
  int closed = fclose(stdout);
  int after = write(1, "y", 1);
  char report[128];
  int n = snprintf(report, sizeof report, "printf=%d ferror=%d fclose=%d write=%d errno=%d\n",
                   printed, error, closed, after, errno);
  write(STDERR_FILENO, report, n);
  return 0;
}

// With standard output a file that may grow to fewer bytes than a buffer
// holds (SIGXFSZ ignored by the caller): the first write is short.
int short_write() {
  int last = 0;
  for (int i = 0; i < 1024; ++i) last = putchar('a' + i % 26);
  char report[128];
  int n = snprintf(report, sizeof report, "putchar=%d ferror=%d wpos=%d kept=%c\n", last,
                   ferror(stdout), static_cast<int>(stdout->wpos), stdout->wbuf[0]);
  write(STDERR_FILENO, report, n);
  return 0;
}

// With standard output a device that refuses every write: the buffer fills,
// its flush fails, and the caller clears the error and tries again.
int retry_full() {
  for (int i = 0; i < 1024; ++i) putchar('a');
  int results[4];
  for (int &result : results) {
    clearerr(stdout);
    result = putchar('b');
  }
  char report[128];
  int n = snprintf(report, sizeof report, "putchar=%d,%d,%d,%d ferror=%d wpos=%d\n", results[0],
                   results[1], results[2], results[3], ferror(stdout),
                   static_cast<int>(stdout->wpos));
  write(STDERR_FILENO, report, n);
  return 0;
}

int leave(const char *how) {
  printf("pending");
  if (strcmp(how, "exit") == 0) exit(3);
  if (strcmp(how, "_exit") == 0) _exit(4);
  return 5;
}

int open_streams() {
  // The list from its head: standard error, input, output, then newer streams first.
  FILE *f = fopen("file", "w");
  list_node *head = __io_files_location();
  for (list_node *node = head->next; node != head; node = node->next) {
    FILE *s = reinterpret_cast<FILE *>(node->data);
    const char *name = s == stdin    ? "stdin"
                       : s == stdout ? "stdout"
                       : s == stderr ? "stderr"
                       : s == f      ? "file"
                                     : "?";
    probe::line("%s fd=%d flags=%d rbsz=%d wbsz=%d\n", name, s->fd, static_cast<int>(s->flags),
                static_cast<int>(s->rbsz), static_cast<int>(s->wbsz));
  }
  fclose(f);
  bool first_is_stderr = reinterpret_cast<FILE *>(head->next->data) == stderr;
  probe::line("after fclose first=%s\n", first_is_stderr ? "stderr" : "?");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *s = argv[1];
  if (strcmp(s, "buffering") == 0) return buffering();
  if (strcmp(s, "full-buffer") == 0) return full_buffer();
  if (strcmp(s, "stderr") == 0) return unbuffered_stderr();
  if (strcmp(s, "put-returns") == 0) return put_returns();
  if (strcmp(s, "read") == 0) return read_all(stdin);
  if (strcmp(s, "read-unbuffered") == 0) return read_unbuffered();
  if (strcmp(s, "clearerr") == 0) return clear_errors();
  if (strcmp(s, "gets") == 0) return lines();
  if (strcmp(s, "files") == 0) return files();
  if (strcmp(s, "bad-mode") == 0) return bad_mode();
  if (strcmp(s, "broken-pipe") == 0) return broken_pipe();
  if (strcmp(s, "short-write") == 0) return short_write();
  if (strcmp(s, "retry-full") == 0) return retry_full();
  if (strcmp(s, "leave") == 0 && argc > 2) return leave(argv[2]);
  if (strcmp(s, "open-streams") == 0) return open_streams();
  return 2;
}

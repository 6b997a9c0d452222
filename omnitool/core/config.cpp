// A line-oriented reader for configuration files such as /etc/inittab:
// comments, backslash continuations and a token count per line.
#include <stdlib.h>
#include <string.h>

#include "core/common.h"
#include "core/helpers.h"

FILE *fopen_for_read(const char *path) { return fopen(path, "r"); }

FILE *fopen_for_read_or_die(const char *path) { return fopen_or_die(path, "r"); }

ConfigParser *config_open(const char *path, FILE *(*open)(const char *path)) {
  FILE *stream = open(path);
  if (!stream) return nullptr;
  auto *parser = static_cast<ConfigParser *>(zalloc_or_die(sizeof(ConfigParser)));
  parser->stream = stream;
  return parser;
}

void config_close(ConfigParser *parser) {
  if (!parser) return;
  fclose(parser->stream);
  free(parser->line);
  free(parser->next_line);
  free(parser);
}

namespace {

// A file written with CRLF line ends reads as one written with LF: the
// carriage return would otherwise stay in the last token (a command that
// cannot be found, a message that overwrites itself on the console).
ssize_t read_physical_line(FILE *stream, char **line, size_t *size) {
  ssize_t n = getline(line, size, stream);
  if (n > 0 && (*line)[n - 1] == '\n') {
    (*line)[--n] = '\0';
    if (n > 0 && (*line)[n - 1] == '\r') (*line)[--n] = '\0';
  }
  return n;
}

// One logical line: a backslash at the end joins the next physical line.
ssize_t read_logical_line(ConfigParser *p) {
  ssize_t length = read_physical_line(p->stream, &p->line, &p->line_size);
  if (length < 0) return -1;
  p->line_number++;
  while (length > 0 && p->line[length - 1] == '\\') {
    ssize_t more = read_physical_line(p->stream, &p->next_line, &p->next_size);
    if (more < 0) break;
    p->line_number++;
    size_t needed = length + more;
    if (needed + 1 > p->line_size) {
      p->line = static_cast<char *>(realloc_or_die(p->line, needed + 1));
      p->line_size = needed + 1;
    }
    memcpy(p->line + length - 1, p->next_line, more + 1);
    length = needed - 1;
  }
  return length;
}

bool is_separator(char c, const char *separators) { return c && strchr(separators, c); }

}  // namespace

int config_read(ConfigParser *parser, char **tokens, unsigned flags, const char *delimiters) {
  unsigned max = flags & CONFIG_MAX_TOKENS;
  unsigned min = (flags >> CONFIG_MIN_SHIFT) & 0xff;
  char skip_mark = 0;
  if (flags & CONFIG_SKIP_MARK) skip_mark = *delimiters++;
  char comment = *delimiters;
  const char *separators = delimiters + (comment ? 1 : 0);

  for (;;) {
    for (unsigned i = 0; i < max; i++) tokens[i] = nullptr;
    if (read_logical_line(parser) < 0) return 0;
    char *p = parser->line;
    if (flags & CONFIG_TRIM) {
      while (is_separator(*p, separators)) p++;
    }
    const char *first = p;
    if (flags & CONFIG_BLANK_COMMENTS) first += strspn(first, " \t");
    // With CONFIG_BLANK_COMMENTS a line of blanks is as empty as an empty one.
    if (*p == '\0' || ((flags & CONFIG_BLANK_COMMENTS) && *first == '\0') ||
        (comment && *first == comment) || (skip_mark && *first == skip_mark))
      continue;

    bool eol_comments = (flags & CONFIG_EOL_COMMENTS) && comment;
    unsigned count = 0;
    while (*p && count < max && !(eol_comments && *p == comment)) {
      tokens[count++] = p;
      if (count == max && (flags & CONFIG_GREEDY)) {
        char *end = p + strlen(p);
        if (char *c = eol_comments ? strchr(p, comment) : nullptr) {
          end = c;
          *c = '\0';
        }
        if (flags & CONFIG_TRIM) {
          while (end > p && is_separator(end[-1], separators)) *--end = '\0';
        }
        break;
      }
      while (*p && !is_separator(*p, separators) && !(eol_comments && *p == comment)) p++;
      if (*p == '\0') break;
      // A comment character ends the whole line, not just the token.
      bool line_ends = *p == comment && eol_comments;
      *p++ = '\0';
      if (line_ends) break;
      if (flags & CONFIG_COLLAPSE) {
        while (is_separator(*p, separators)) p++;
      }
    }
    if (count >= min) return static_cast<int>(count);
    msg_error("bad line %u: %d tokens found, %d needed", parser->line_number,
              static_cast<int>(count), static_cast<int>(min));
    if (flags & CONFIG_MIN_DIE) fatal_exit();
  }
}

// Path and string helpers, and the working directory and link texts in
// buffers that grow to fit.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common.h"
#include "core/helpers.h"

// Examines, joins and cuts path text, and reads the working directory and link targets into heap
// buffers. Most text helpers return a pointer into their argument, so that result lives only as
// long as the argument does. The two buffer readers retry with a larger buffer until the text
// fits, and give null with errno kept or a message on other errors.
bool is_directory(const char *path, FollowLinks follow) {
  struct stat st;
  int r = follow == FollowLinks::yes ? stat(path, &st) : lstat(path, &st);
  return r == 0 && S_ISDIR(st.st_mode);
}

const char *last_component(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Trailing slashes are cut in the caller's buffer: "/usr/lib//" gives "lib". The first character
// is never cut, so "//" becomes "/" and is returned whole.
char *last_component_strip(char *path) {
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
  if (strcmp(path, "/") == 0) return path;
  return last_component(path);
}

char *concat_path_file(const char *directory, const char *name) {
  if (!directory) directory = "";
  while (*name == '/') name++;
  // Together with the loop above, this leaves one slash at the joint: "/etc/" and "/passwd" give
  // "/etc/passwd".
  const char *separator = ends_with_char(directory, '/') ? "" : "/";
  return asprintf_or_die("%s%s%s", directory, separator, name);
}

char *concat_subpath_file(const char *directory, const char *name) {
  // Null tells a directory walk to skip the entries that would lead it back to itself or its
  // parent.
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return nullptr;
  return concat_path_file(directory, name);
}

const char *skip_dev_prefix(const char *name) {
  const char *rest = is_prefixed_with(name, "/dev/");
  return rest ? rest : name;
}

const char *ends_with_char(const char *text, char c) {
  size_t length = strlen(text);
  if (length && text[length - 1] == c) return text + length - 1;
  return nullptr;
}

// The list holds strings one after another, each with its terminator, and an empty string ends it.
int index_in_strings(const char *list, const char *text) {
  for (int i = 0; *list; i++) {
    if (strcmp(list, text) == 0) return i;
    list += strlen(list) + 1;
  }
  return -1;
}

const char *is_prefixed_with(const char *text, const char *prefix) {
  while (*prefix) {
    if (*text++ != *prefix++) return nullptr;
  }
  return text;
}

char *safe_copy(char *buffer, const char *text, size_t size) {
  if (size == 0) return buffer;
  // Reads at most size - 1 bytes of text, so longer text is cut and the terminator still fits.
  size_t length = strnlen(text, size - 1);
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

const char *skip_whitespace(const char *text) {
  while (*text == ' ' || (*text >= 9 && *text <= 13)) text++;
  return text;
}

char *getcwd_alloc() {
  size_t size = 192;
  char *buffer = static_cast<char *>(alloc_or_die(size));
  while (!getcwd(buffer, size)) {
    // Only ERANGE means the buffer was too small; it then grows from 192 to 256 and so on.
    if (errno != ERANGE) {
      int e = errno;
      free(buffer);
      errno = e;
      msg_errno_text("getcwd");
      return nullptr;
    }
    size += 64;
    buffer = static_cast<char *>(realloc_or_die(buffer, size));
  }
  return static_cast<char *>(realloc_or_die(buffer, strlen(buffer) + 1));
}

char *readlink_alloc(const char *path) {
  size_t size = 0;
  char *buffer = nullptr;
  for (;;) {
    size += 80;
    buffer = static_cast<char *>(realloc_or_die(buffer, size));
    ssize_t n = readlink(path, buffer, size);
    if (n < 0) {
      int e = errno;
      free(buffer);
      errno = e;
      return nullptr;
    }
    // readlink cuts silently and adds no terminator, so a full buffer may be incomplete. An
    // 80-byte target fills the first buffer and is read again with 160.
    if (static_cast<size_t>(n) < size) {
      buffer[n] = '\0';
      return buffer;
    }
  }
}

char *readlink_with_warning(const char *path) {
  char *text = readlink_alloc(path);
  if (!text)
    msg_error("%s: cannot read link: %s", path,
              errno == EINVAL ? "not a symlink" : strerror(errno));
  return text;
}

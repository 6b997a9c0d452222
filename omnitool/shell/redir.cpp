// Redirections: expanding targets, opening files and here-document pipes,
// moving descriptors into place, and save frames that put them back.
#include "shell/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Descriptors opened by process substitution stay open until the command
// that expanded them ends: each is tagged with the command nesting depth.
struct PendingClose {
  PendingClose *next;
  int depth;
  int fd;
};

int substitution_scope_enter() { return ++shell->redir.command_depth; }

void substitution_scope_leave(int depth) {
  while (shell->redir.pending_closes && shell->redir.pending_closes->depth >= depth) {
    PendingClose *p = shell->redir.pending_closes;
    shell->redir.pending_closes = p->next;
    close(p->fd);
    free(p);
  }
  shell->redir.command_depth = depth - 1;
}

static int count_pairs(Node *list) {
  int n = 0;
  for (Node *r = list; r; r = r->file.next)
    n += r->kind == NODE_REDIR_TO_BOTH || r->kind == NODE_DUP_TO ? 2 : 1;
  return n;
}

constexpr int DUP_OUT_OF_RANGE = -4;  // dup_fd of >&N with N no descriptor can have
// dup_fd of a >&word or <&word whose word is neither a descriptor nor a file
// name allowed there; reported when applied, so it fails only its command.
constexpr int DUP_BAD_WORD = -5;

void prepare_redirections(Node *list) {
  for (Node *r = list; r; r = r->file.next) {
    if (r->kind >= NODE_REDIR_TO && r->kind <= NODE_REDIR_APPEND) {
      ArgList fields;
      arglist_init(&fields);
      expand_word(r->file.target, &fields, EXPAND_TILDE | EXPAND_REDIR);
      r->file.expanded_name = fields.head ? fields.head->text : shell->null_string;
    } else if ((r->kind == NODE_DUP_TO || r->kind == NODE_DUP_FROM) && r->dup.dup_word) {
      ArgList fields;
      arglist_init(&fields);
      expand_word(r->dup.dup_word, &fields, EXPAND_TILDE | EXPAND_REDIR);
      if (!fields.head) {
        r->dup.dup_fd = DUP_BAD_WORD;
        continue;
      }
      const char *text = fields.head->text;
      if (is_small_number(text) && *text) {
        r->dup.dup_fd = atoi(text);
      } else if (strcmp(text, "-") == 0) {
        r->dup.dup_fd = -1;
      } else if (is_number(text + (text[0] == '-' || text[0] == '+'))) {
        // A number out of range is never a file name; the error comes when
        // the redirection is applied, so it fails only its command.
        r->file.expanded_name = const_cast<char *>(text);
        r->dup.dup_fd = DUP_OUT_OF_RANGE;
      } else if (r->file.fd == 1 && r->kind == NODE_DUP_TO) {
        // >&word with a file name: both output descriptors go to the file.
        r->file.expanded_name = const_cast<char *>(text);
        r->dup.dup_fd = -3;
      } else {
        r->dup.dup_fd = DUP_BAD_WORD;
      }
    }
  }
}

RedirFrame *push_redirection_frame(Node *list) {
  RedirFrame *level = vars.redir_list;
  if (!list) return level;
  int n = count_pairs(list);
  INTS_OFF();
  RedirFrame *f =
      static_cast<RedirFrame *>(alloc_or_die(sizeof(RedirFrame) + n * sizeof(RedirPair)));
  f->next = vars.redir_list;
  f->count = n;
  for (int i = 0; i < n; i++) f->pairs[i] = {-1, -2};
  vars.redir_list = f;
  INTS_ON();
  return level;
}

static bool is_saved_copy(RedirFrame *f, int fd) {
  if (!f) return false;
  for (int i = 0; i < f->count; i++)
    if (f->pairs[i].copy == fd) return true;
  return false;
}

// A descriptor that cannot be kept (no free one above the low ones) fails
// the command that redirects it, not the shell; the file opened for it is
// closed first.
[[noreturn]] static void save_failed(int fd, int opened) {
  int err = errno;
  if (opened >= 0) close(opened);
  raise_shell_error("%d: %s", fd, strerror(err));
}

// Keeps the original of fd in the innermost frame; returns true when fd was
// moved away (and so is already closed). opened is the descriptor opened
// for the redirection, or -1.
static bool save_descriptor(int fd, int low, RedirFrame *f, int opened) {
  if (!f) return false;
  if (fd != 0)
    for (InputFile *src = shell->input.current; src; src = src->prev)
      if (src->fd == fd) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, low + 1);
        if (moved < 0 && errno != EBADF) save_failed(fd, opened);
        if (moved >= 0) {
          close(fd);
          src->fd = moved;
        }
        return true;
      }
  for (int i = 0; i < f->count; i++) {
    RedirPair &pair = f->pairs[i];
    if (pair.copy == -2) continue;
    if (pair.copy == fd) {
      int again = fcntl(fd, F_DUPFD_CLOEXEC, low + 1);
      if (again < 0) save_failed(fd, opened);
      pair.copy = again;
      return false;
    }
    if (pair.original == fd) return false;
  }
  int copy;
  for (;;) {
    copy = fcntl(fd, F_DUPFD_CLOEXEC, low + 1);
    if (copy >= 0) break;
    if (errno == EINTR || errno == EBUSY) continue;
    if (errno == EINVAL && low > 9) {  // no room above a source near the limit
      low = 9;
      continue;
    }
    if (errno == EBADF) {
      copy = -1;
      break;
    }
    save_failed(fd, opened);
  }
  for (int i = 0; i < f->count; i++)
    if (f->pairs[i].copy == -2) {
      f->pairs[i] = {fd, copy};
      break;
    }
  if (fd == shell->redir.trace_fd && copy >= 0) shell->redir.trace_fd = copy;
  return false;
}

static void record_unopened(RedirFrame *f, int fd) {
  if (!f) return;
  for (int i = 0; i < f->count; i++)
    if (f->pairs[i].copy != -2 && f->pairs[i].original == fd) return;
  for (int i = 0; i < f->count; i++)
    if (f->pairs[i].copy == -2) {
      f->pairs[i] = {fd, -1};
      return;
    }
}

static int open_here_document(Node *r) {
  int fds[2];
  if (pipe(fds) < 0) raise_pipe_error(errno);
  const char *text = r->here.body ? r->here.body->word.text : "";
  if (r->here.body && r->kind == NODE_HEREDOC_EXPANDED)
    text = expand_word_to_string(r->here.body, EXPAND_QUOTED);
  size_t length = strlen(text);
  if (length <= 4096) {
    write_all(fds[1], text, length);
  } else if (fork_shell(nullptr, nullptr, FORK_NO_JOB) == 0) {
    close(fds[0]);
    ignore_signal_for_good(SIGINT);
    ignore_signal_for_good(SIGQUIT);
    ignore_signal_for_good(SIGHUP);
    ignore_signal_for_good(SIGTSTP);
    signal(SIGPIPE, SIG_DFL);
    write_all(fds[1], text, length);
    _exit(0);
  }
  close(fds[1]);
  return fds[0];
}

static int open_redirection(Node *r) {
  const char *name = r->file.expanded_name;
  int fd = -1;
  switch (r->kind) {
    case NODE_REDIR_FROM:
      fd = open(name, O_RDONLY);
      if (fd < 0)
        raise_shell_error("can't open %s: %s", name,
                          errno == ENOENT || errno == ENOTDIR ? "no such file" : strerror(errno));
      return fd;
    case NODE_HEREDOC_LITERAL:
    case NODE_HEREDOC_EXPANDED: return open_here_document(r);
    case NODE_REDIR_FROM_TO: fd = open(name, O_RDWR | O_CREAT, 0666); break;
    case NODE_REDIR_APPEND: fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666); break;
    case NODE_REDIR_CLOBBER: fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666); break;
    default:  // NODE_REDIR_TO, NODE_REDIR_TO_BOTH
      if (!option_on(OPT_NOCLOBBER)) {
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        break;
      }
      {
        struct stat st;
        if (stat(name, &st) < 0) {
          fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        } else if (S_ISREG(st.st_mode)) {
          errno = EEXIST;
        } else {
          fd = open(name, O_WRONLY);
          if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            close(fd);
            fd = -1;
            errno = EEXIST;
          }
        }
      }
      break;
  }
  if (fd < 0)
    raise_shell_error(
        "can't create %s: %s", name,
        errno == ENOENT || errno == ENOTDIR ? "nonexistent directory" : strerror(errno));
  return fd;
}

static void copy_onto(int source, int fd, RedirFrame *f) {
  if (source != 0) {
    bool protected_fd = is_saved_copy(f, source);
    for (InputFile *src = shell->input.current; src && !protected_fd; src = src->prev)
      if (src->fd == source && source > 0) protected_fd = true;
    if (protected_fd) raise_shell_error("%d: %s", source, strerror(EBADF));
  }
  if (dup2(source, fd) < 0) {
    int err = errno;
    // EBADF: either the source is not open or the target is out of range.
    int named = err == EBADF && fcntl(source, F_GETFD) >= 0 ? fd : source;
    raise_shell_error("%d: %s", named, strerror(err));
  }
}

static void apply_one(Node *r, RedirFrame *f) {
  int fd = r->file.fd;
  int source;
  bool opened = false;
  int kind = r->kind;
  if ((kind == NODE_DUP_TO || kind == NODE_DUP_FROM) && r->dup.dup_fd == DUP_OUT_OF_RANGE)
    raise_shell_error("%s: %s", r->file.expanded_name, strerror(EBADF));
  if ((kind == NODE_DUP_TO || kind == NODE_DUP_FROM) && r->dup.dup_fd == DUP_BAD_WORD)
    raise_shell_error("redir error");
  if ((kind == NODE_DUP_TO || kind == NODE_DUP_FROM) && r->dup.dup_fd != -3) {
    source = r->dup.dup_fd;
  } else {
    if (kind == NODE_DUP_TO) kind = NODE_REDIR_TO_BOTH;
    Node tmp = *r;
    tmp.kind = static_cast<unsigned char>(kind);
    source = open_redirection(&tmp);
    opened = true;
    if (source == fd) {
      record_unopened(f, fd);
      return;
    }
  }
  if (source == fd) return;
  if (source >= 0 && !opened && fcntl(source, F_GETFD) < 0)
    raise_shell_error("%d: %s", source, strerror(EBADF));
  int low = source > 9 ? source : 9;
  bool closed = save_descriptor(fd, low, f, opened ? source : -1);
  if (source < 0) {
    if (!closed) close(fd);
    return;
  }
  copy_onto(source, fd, f);
  if (opened) close(source);
  if (kind == NODE_REDIR_TO_BOTH && fd == 1) {
    save_descriptor(2, 9, f, -1);
    copy_onto(1, 2, f);
  }
}

void apply_redirections(Node *list, int save) {
  INTS_OFF();
  RedirFrame *f = save ? vars.redir_list : nullptr;
  for (Node *r = list; r; r = r->file.next) apply_one(r, f);
  INTS_ON();
}

int apply_redirections_safely(Node *list) {
  if (!list) return 0;
  Catch c;
  if (!SHELL_TRY(c)) {
    apply_redirections(list, 1);
    catch_end(c);
    return 0;
  }
  if (shell->exception_kind != EXC_ERROR) raise_exception(shell->exception_kind);
  return 1;
}

void register_close_on_pop(int fd) {
  PendingClose *p = static_cast<PendingClose *>(alloc_or_die(sizeof(PendingClose)));
  p->next = shell->redir.pending_closes;
  p->depth = shell->redir.command_depth;
  p->fd = fd;
  shell->redir.pending_closes = p;
}

void pop_redirection_frame(int drop) {
  RedirFrame *f = vars.redir_list;
  if (!f) return;
  INTS_OFF();
  for (int i = 0; i < f->count; i++) {
    RedirPair &pair = f->pairs[i];
    if (pair.copy == -2) continue;
    if (pair.copy == -1) {
      if (!drop) close(pair.original);
      continue;
    }
    if (!drop) dup2(pair.copy, pair.original);
    if (shell->redir.trace_fd == pair.copy) shell->redir.trace_fd = pair.original;
    close(pair.copy);
  }
  vars.redir_list = f->next;
  free(f);
  INTS_ON();
}

// In a forked child the descriptors it was forked with are its own: the
// saved copies of the parent's frames are closed and the frames stay only as
// levels to unwind to, restoring nothing (an EXIT trap still writes where
// the child's output went).
void forget_saved_descriptors() {
  for (RedirFrame *f = vars.redir_list; f; f = f->next)
    for (int i = 0; i < f->count; i++) {
      RedirPair &pair = f->pairs[i];
      if (pair.copy >= 0) close(pair.copy);
      pair.copy = -2;
    }
}

void unwind_redirections(RedirFrame *level) {
  while (vars.redir_list != level) pop_redirection_frame(0);
}

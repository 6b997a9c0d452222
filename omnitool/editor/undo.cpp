// The undo stack and its queue: typed characters and backspaces collect in
// the queue and become one record per run instead of one per key.
#include <stdlib.h>
#include <string.h>

#include "editor/editor.h"

// Set when a backspace of the queued run took the last byte of a text that
// had no final newline.
static bool queue_emptied_open_text;

static void push_record(char *pos, int length, int kind) {
  bool from_queue = kind & UK_FROM_QUEUE;
  kind &= ~UK_FROM_QUEUE;
  bool deletion = (kind & ~2) == UK_DELETE;
  const char *saved = pos;
  // Queued deletions are already made when they are recorded: the text
  // left says nothing about whether they emptied it, the queue does.
  bool empties = deletion && !from_queue && ed->buf_start + length == ed->buf_end && length > 0;
  bool emptied_open_text =
      from_queue ? deletion && queue_emptied_open_text : empties && pos[length - 1] != '\n';
  if (deletion) {
    // The text never stays empty: the '\n' put back completes it on undo.
    // Only a final '\n' can be left out; any other last byte would be lost.
    if (empties && pos[length - 1] == '\n') --length;
    if (from_queue) saved = ed->queue_buf + QUEUE_SIZE - length;
  }
  size_t room = sizeof(UndoRecord) + (deletion && length > 0 ? length : 0);
  UndoRecord *r = static_cast<UndoRecord *>(alloc_or_die(room));
  r->next = ed->undo_top;
  r->start = (from_queue ? ed->queue_start : pos) - ed->buf_start;
  r->length = length;
  r->kind = kind;
  r->emptied_open_text = emptied_open_text;
  if (deletion && length > 0) memcpy(r->text, saved, length);
  ed->undo_top = r;
  ++ed->change_count;
}

// Set while the typing of an insert belongs to the change that began it
// (o, O, c, C, s, S): one u then undoes the change with all its typing.
static bool typing_chained;

void undo_chain_typing(bool on) { typing_chained = on; }

// typing_goes_on: the run is cut only because the queue switches between
// insertions and deletions, is full, or a newline was typed; the typing
// after it still belongs to the same change.
static void flush_queue(bool typing_goes_on) {
  if (ed->queue_len >= 1) {
    int kind = ed->queue_state | UK_FROM_QUEUE;
    // The chain kinds are the plain ones plus 2.
    if (typing_chained) kind |= UK_INSERT_CHAIN;
    push_record(ed->queue_start, ed->queue_len, kind);
  }
  if (!typing_goes_on) typing_chained = false;
  queue_emptied_open_text = false;
  ed->queue_state = QUEUE_IDLE;
  ed->queue_len = 0;
}

void undo_queue_flush() { flush_queue(false); }

void undo_queue_split() { flush_queue(true); }

void undo_record_push(char *pos, int length, int kind) {
  if (kind == UK_NOTHING) return;
  if (kind == UK_INSERT_QUEUED) {
    if (length <= 0) return;
    if (ed->queue_state == QUEUE_DELETIONS) undo_queue_split();
    if (ed->queue_state == QUEUE_IDLE) {
      ed->queue_state = QUEUE_INSERTIONS;
      ed->queue_start = pos;
    }
    for (int i = 0; i < length; ++i) {
      if (ed->queue_state == QUEUE_IDLE) {
        ed->queue_state = QUEUE_INSERTIONS;
        ed->queue_start = pos + i;
      }
      if (++ed->queue_len == QUEUE_SIZE) undo_queue_split();
    }
    return;
  }
  if (kind == UK_DELETE_QUEUED) {
    if (length != 1) return;
    if (ed->queue_state == QUEUE_INSERTIONS) undo_queue_split();
    ed->queue_state = QUEUE_DELETIONS;
    if (ed->buf_end - ed->buf_start == 1 && *pos != '\n') queue_emptied_open_text = true;
    ed->queue_start = pos;
    ++ed->queue_len;
    ed->queue_buf[QUEUE_SIZE - ed->queue_len] = *pos;
    if (ed->queue_len == QUEUE_SIZE) undo_queue_split();
    return;
  }
  // Typing queued before this change is older than it: recorded first, it
  // is undone after it, as it was made before it.
  if (ed->queue_len > 0) undo_queue_flush();
  push_record(pos, length, kind);
}

void undo_push_byte_deletions(char *p, int n, int undo) {
  int kind = undo_kind_for_delete(undo);
  if (kind == UK_NOTHING) return;
  for (int i = 0; i < n; ++i) {
    UndoRecord *r = static_cast<UndoRecord *>(alloc_or_die(sizeof(UndoRecord) + 1));
    r->next = ed->undo_top;
    r->start = p - ed->buf_start;
    r->length = 1;
    r->kind = i == 0 ? kind : UK_DELETE_CHAIN;
    r->text[0] = p[i];
    // The newest record of the run speaks for it when it is undone.
    r->emptied_open_text =
        i == n - 1 && p == ed->buf_start && p + n == ed->buf_end && p[n - 1] != '\n';
    ed->undo_top = r;
    ++ed->change_count;
  }
}

// Puts back the run of one-byte deletions at r's place that r begins, in
// one move of the text instead of one per byte. Leaves the run's oldest
// record on top of the stack for the caller to finish.
static void restore_deletion_run(UndoRecord *r, char *at) {
  int total = 0;
  UndoRecord *oldest = r;
  for (UndoRecord *q = r; q; q = q->next) {
    total += q->length;
    oldest = q;
    bool run_goes_on = q->kind == UK_DELETE_CHAIN && q->next && (q->next->kind & ~2) == UK_DELETE &&
                       q->next->start == r->start;
    if (!run_goes_on) break;
  }
  make_room(at, total);
  // The newest record holds the last byte of the run.
  char *end = at + total;
  for (UndoRecord *q = r;;) {
    end -= q->length;
    memcpy(end, q->text, q->length);
    if (q == oldest) break;
    UndoRecord *next = q->next;
    free(q);
    --ed->change_count;
    q = next;
  }
  ed->undo_top = oldest;
}

void undo_free_all() {
  while (UndoRecord *r = ed->undo_top) {
    ed->undo_top = r->next;
    free(r);
  }
}

// A byte replaced in place (r, ~) is an insertion chained to a deletion of
// as many bytes at the same place: undone by copying the old bytes back, not
// by moving the rest of the text twice per byte.
static bool is_replacement(const UndoRecord *r) {
  const UndoRecord *d = r->next;
  return r->kind == UK_INSERT_CHAIN && r->length > 0 && d && (d->kind & ~2) == UK_DELETE &&
         d->start == r->start && d->length == r->length && !d->emptied_open_text &&
         r->start + r->length <= ed->buf_end - ed->buf_start;
}

void undo_step() {
  undo_queue_flush();
  if (!ed->undo_top) {
    status_message("Already at oldest change");
    return;
  }
  for (;;) {
    UndoRecord *r = ed->undo_top;
    // Records always lie inside the text; the clamp only guards the memory.
    if (r->start > ed->buf_end - ed->buf_start) r->start = ed->buf_end - ed->buf_start;
    char *at = ed->buf_start + r->start;
    bool insertion = r->kind == UK_INSERT || r->kind == UK_INSERT_CHAIN;
    if (is_replacement(r)) {
      UndoRecord *d = r->next;
      memcpy(at, d->text, d->length);
      ++text_generation;
      ed->undo_top = d;
      note_undo_pop(r);
      free(r);
      --ed->change_count;
      r = d;
      insertion = false;
    } else if (insertion) {
      if (r->length > 0) delete_span(at, at + r->length - 1, UNDO_NONE);
    } else {
      bool placeholder = ed->buf_end - ed->buf_start == 1 && *ed->buf_start == '\n';
      restore_deletion_run(r, at);
      r = ed->undo_top;
      if (placeholder && r->emptied_open_text && ed->buf_end - ed->buf_start > 1)
        delete_span(ed->buf_end - 1, ed->buf_end - 1, UNDO_NONE);
    }
    status_message("Undo [%d] %s %d chars at position %d", ed->change_count,
                   insertion ? "deleted" : "restored", r->length, r->start);
    bool chained = r->kind == UK_INSERT_CHAIN || r->kind == UK_DELETE_CHAIN;
    if (!chained) {
      ed->cursor = at < ed->buf_end ? at : ed->buf_end - 1;
      if (ed->buf_end == ed->buf_start) ed->cursor = ed->buf_start;
      refresh(false);
    }
    ed->undo_top = r->next;
    note_undo_pop(r);
    free(r);
    --ed->change_count;
    if (!chained || !ed->undo_top) break;
  }
}

/*
 * Enters the kernel through int 0x80, turns its error results into -1 and errno, and keeps the
 * circular list of open streams.
 */
#include "internal.h"

#include <errno.h>
#include <stdlib.h>
#include <tnlibc.h>

namespace tnlibc {

long syscall0(long number) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number) : "memory");
  return result;
}

long syscall1(long number, long a) {
  long result;
  // The memory clobber is needed because an argument may be a pointer the kernel reads or writes
  // through.
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a) : "memory");
  return result;
}

long syscall2(long number, long a, long b) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b) : "memory");
  return result;
}

long syscall3(long number, long a, long b, long c) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}

// A result of -2 sets errno to 2 and returns -1; a high address, negative but below that range,
// passes through.
long syscall_result(long result) {
  // The kernel's error numbers occupy the top 4095 values of the word.
  if (result < 0 && result > -4096) {
    errno = -result;
    return -1;
  }
  return result;
}

}  // namespace tnlibc

namespace {

list_node io_files = {&io_files, &io_files};

}  // namespace

extern "C" {

list_node *__io_files_location(void) { return &io_files; }

void __node_insert(list_node *node, list_node *newnode) {
  newnode->prev = node;
  newnode->next = node->next;
  node->next->prev = newnode;
  node->next = newnode;
}

// Also frees the node, so a list walk must read next beforehand.
void __node_erase(list_node *node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  free(node);
}
}

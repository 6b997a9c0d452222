#ifndef _TNLIBC_TNLIBC_H
#define _TNLIBC_TNLIBC_H

/* The library's own interfaces beyond standard C: the open-stream list, the
   environment's capacity, the program break and the start-up routine. */

#ifdef __cplusplus
extern "C" {
#endif

struct list_node {
  struct list_node *prev;
  struct list_node *next;
  char data[];
};

struct list_node *__io_files_location(void);
void __node_insert(struct list_node *node, struct list_node *newnode);
void __node_erase(struct list_node *node);

int *__environ_size_location(void);
void **__start_brk_location(void);
void **__curr_brk_location(void);

void __init_tnlibc(int argc, char **argv, char **envp);

#ifdef __cplusplus
}
#endif

#endif

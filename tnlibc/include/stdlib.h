/*
 * Declares heap, exit, environment, random, sorting and searching routines. Blocks from malloc or
 * realloc go back through free. The state behind rand is shared and set by srand, while rand_r
 * uses the caller's.
 */
#ifndef _TNLIBC_STDLIB_H
#define _TNLIBC_STDLIB_H

#include <stddef.h>

/* The largest value is 32767, so one call gives at most 15 random bits. */
#define RAND_MAX 0x7fff

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*comparator_t)(const void *, const void *);

void *malloc(size_t size);
void *realloc(void *pointer, size_t size);
void free(void *pointer);

__attribute__((noreturn)) void exit(int status);
int setenv(const char *name, const char *value, int overwrite);

int atoi(const char *s);
int rand_r(unsigned int *state);
int rand(void);
void srand(unsigned int seed);
void qsort(void *array, size_t count, size_t size, comparator_t compare);
void *bsearch(const void *key, const void *base, size_t count, size_t size, comparator_t compare);

#ifdef __cplusplus
}
#endif

#endif

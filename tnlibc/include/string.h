/*
 * Declares the memory, C string and message routines. The copying calls trust the caller to
 * provide enough room in dst.
 */
#ifndef _TNLIBC_STRING_H
#define _TNLIBC_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The two ranges must not overlap; no memmove is declared here. */
void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
size_t strlen(const char *s);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strchrnul(const char *s, int c);
char *strcpy(char *dst, const char *src);
/* Leaves dst unterminated when src has n or more characters. */
char *strncpy(char *dst, const char *src, size_t n);
char *stpcpy(char *dst, const char *src);
char *stpncpy(char *dst, const char *src, size_t n);
int strncmp(const char *a, const char *b, size_t n);
int strcmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *a, const char *b);
size_t strcspn(const char *s, const char *set);
char *strpbrk(const char *s, const char *set);
char *strstr(const char *haystack, const char *needle);
/* The copies from strndup and strdup are heap blocks that the caller must free. */
char *strndup(const char *s, size_t n);
char *strdup(const char *s);
char *strerror(int number);
char *strsignal(int number);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Defines the 32-bit i386 size types, a NULL suited to each language, and offsetof.
 */
#ifndef _TNLIBC_STDDEF_H
#define _TNLIBC_STDDEF_H

typedef unsigned int size_t;
typedef int ptrdiff_t;

#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)

#endif

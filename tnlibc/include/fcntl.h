/*
 * Declares open and its Linux i386 flag values; the variadic argument carries the mode when
 * O_CREAT is set.
 */
#ifndef _TNLIBC_FCNTL_H
#define _TNLIBC_FCNTL_H

#include <sys/types.h>

/* The access modes are values, not separate bits: O_RDONLY is 0 and cannot be tested with &. */
#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0x40
#define O_EXCL 0x80
#define O_NOCTTY 0x100
#define O_TRUNC 0x200
#define O_APPEND 0x400

#ifdef __cplusplus
extern "C" {
#endif

int open(const char *path, int flags, ...);

#ifdef __cplusplus
}
#endif

#endif

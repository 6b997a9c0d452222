/*
 * Gives the system-call interfaces their integer types, each 32 bits wide on i386.
 */
#ifndef _TNLIBC_SYS_TYPES_H
#define _TNLIBC_SYS_TYPES_H

#include <stddef.h>

typedef int ssize_t;
typedef int pid_t;
typedef unsigned int mode_t;
typedef long off_t;

#endif

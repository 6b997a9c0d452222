#ifndef _TNLIBC_ERRNO_H
#define _TNLIBC_ERRNO_H

/* Linux i386 numbering; only the numbers the library itself reports. */
#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EINTR 4
#define EBADF 9
#define ECHILD 10
#define ENOMEM 12
#define EEXIST 17
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22
#define ENOTTY 25
#define EPIPE 32

#ifdef __cplusplus
extern "C" {
#endif

extern int errno;
int *__errno_location(void);

#ifdef __cplusplus
}
#endif

#endif

#ifndef _TNLIBC_SYS_IOCTL_H
#define _TNLIBC_SYS_IOCTL_H

#define TIOCGPGRP 0x540f
#define TIOCSPGRP 0x5410

#ifdef __cplusplus
extern "C" {
#endif

/* Only the foreground-group requests reach the kernel; others fail with EINVAL. */
int ioctl(int fd, unsigned long request, ...);

#ifdef __cplusplus
}
#endif

#endif

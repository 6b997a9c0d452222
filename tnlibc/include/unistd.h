/*
 * Declares descriptor, process, terminal and program-break calls, along with environ, the
 * null-terminated array of environment strings.
 */
#ifndef _TNLIBC_UNISTD_H
#define _TNLIBC_UNISTD_H

#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

#ifdef __cplusplus
extern "C" {
#endif

extern char **environ;

ssize_t read(int fd, void *buffer, size_t count);
ssize_t write(int fd, const void *buffer, size_t count);
int close(int fd);
int dup(int fd);
int dup2(int fd, int newfd);
int pipe(int fds[2]);
pid_t fork(void);
/* Both arrays must end with a null pointer, and a return always means failure. */
int execve(const char *path, char *const argv[], char *const envp[]);
int chdir(const char *path);
char *getcwd(char *buffer, size_t size);
pid_t getpid(void);
pid_t getppid(void);
int setpgid(pid_t pid, pid_t pgid);
pid_t setsid(void);
pid_t getsid(pid_t pid);
pid_t tcgetpgrp(int fd);
int tcsetpgrp(int fd, pid_t pgrp);
int isatty(int fd);
/* Ends the process without writing out buffered stream output, unlike exit. */
__attribute__((noreturn)) void _exit(int status);
void *_sys_brk(void *address);
int brk(void *address);
/* Returns the break as it was before the change, or -1 cast to a pointer on failure. */
void *sbrk(int increment);

#ifdef __cplusplus
}
#endif

#endif

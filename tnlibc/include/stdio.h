#ifndef _TNLIBC_STDIO_H
#define _TNLIBC_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#define EOF (-1)
#define BUFSIZ 1024

/* Stream flag bits. */
#define __IO_READ 1u
#define __IO_WRITE 2u
#define __IO_ERROR 4u
#define __IO_EOF 8u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __io_file {
  int fd;
  unsigned int flags;
  char *rbuf;
  size_t rpos;
  size_t rcnt;
  size_t rbsz;
  char *wbuf;
  size_t wpos;
  size_t wbsz;
} FILE;

extern FILE *stdin;
extern FILE *stdout;
extern FILE *stderr;

FILE *fopen(const char *path, const char *mode);
int fflush(FILE *stream);
int fclose(FILE *stream);
int fputc(int c, FILE *stream);
int fputc_unlocked(int c, FILE *stream);
int putc_unlocked(int c, FILE *stream);
int fputs(const char *text, FILE *stream);
int fputs_unlocked(const char *text, FILE *stream);
int puts(const char *text);
int putchar(int c);
int fgetc(FILE *stream);
int getc_unlocked(FILE *stream);
int getchar(void);
/* Stores at most BUFSIZ - 1 characters; the rest of a longer line stays unread. */
char *gets(char *buffer);
int ferror(FILE *stream);
int ferror_unlocked(FILE *stream);
int feof(FILE *stream);
void clearerr(FILE *stream);
int __fillbuf(FILE *stream);
int __feof_or_error(FILE *stream);
/* Writes out every open stream's pending output; run on the way out of the process. */
void __stdio_flush_all(void);

/* Conversions: %d %ld %lld %x %lx %llx %X %lX %llX %p %c %s; no flags or widths. */
int vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int snprintf(char *buffer, size_t size, const char *format, ...);
int sprintf(char *buffer, const char *format, ...);
int vasprintf(char **result, const char *format, va_list args);
int asprintf(char **result, const char *format, ...);
int vfprintf(FILE *stream, const char *format, va_list args);
int fprintf(FILE *stream, const char *format, ...);
int vprintf(const char *format, va_list args);
int printf(const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif

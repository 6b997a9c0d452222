/*
 * Keeps one errno for the whole process and exposes its address.
 */
#include <errno.h>

extern "C" {

int errno;

int *__errno_location(void) { return &errno; }
}

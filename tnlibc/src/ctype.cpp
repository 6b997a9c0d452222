/*
 * Tests and converts ASCII case; other values, EOF included, pass through unchanged.
 */
#include <ctype.h>

extern "C" {

int islower(int c) { return c >= 'a' && c <= 'z'; }

int isupper(int c) { return c >= 'A' && c <= 'Z'; }

int tolower(int c) { return isupper(c) ? c + 32 : c; }

int toupper(int c) { return islower(c) ? c - 32 : c; }
}

/*
 * Declares the case tests and conversions as plain functions, with no macro forms.
 */
#ifndef _TNLIBC_CTYPE_H
#define _TNLIBC_CTYPE_H

#ifdef __cplusplus
extern "C" {
#endif

int islower(int c);
int isupper(int c);
int tolower(int c);
int toupper(int c);

#ifdef __cplusplus
}
#endif

#endif

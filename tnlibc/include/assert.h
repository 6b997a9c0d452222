/*
 * Turns a false assertion into a call that receives the expression's text and position and never
 * returns. NDEBUG has no effect here, so the expression is evaluated in every build.
 */
#ifndef _TNLIBC_ASSERT_H
#define _TNLIBC_ASSERT_H

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((noreturn)) void __assert_fail(const char *expression, const char *file, int line,
                                             const char *function);
__attribute__((noreturn)) void __stack_chk_fail(void);

#ifdef __cplusplus
}
#endif

#define assert(e) ((e) ? (void)0 : __assert_fail(#e, __FILE__, __LINE__, __func__))

#endif

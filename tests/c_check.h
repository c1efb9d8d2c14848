/* c_check.h - the check of the plain-C test programs: a check that fails is
 * reported with its place on standard error and counted in `failures`, and
 * the program goes on; main returns non-zero when any failed. For programs
 * of one source file. */
#ifndef C_CHECK_H
#define C_CHECK_H

#include <stdio.h>

static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

#endif

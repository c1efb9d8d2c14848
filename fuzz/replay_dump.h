/* The canonical dump of what a fuzz target computes for each input: every
 * output text and return code, one "key value" line each, in a text form that
 * is the same on every platform (see replay_main.c for the form). The plain
 * replay driver writes it with --dump; the CTest comparisons read it to prove
 * that two builds (glibc and uClibc-ng, 32-bit and 64-bit time_t) compute the
 * same results.
 *
 * The functions are defined by the replay driver only. They are declared
 * weak, so that a target linked with libFuzzer instead finds them null and
 * writes nothing; the C++ helpers below make that test. Plain C. */
#ifndef REPLAY_DUMP_H
#define REPLAY_DUMP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A text, or "null" for a null pointer. */
void replay_dump_text(const char *key, const char *text) __attribute__((weak));
/* `n` bytes, zero bytes included. */
void replay_dump_bytes(const char *key, const char *bytes, size_t n) __attribute__((weak));
/* A signed integer. */
void replay_dump_int(const char *key, long long value) __attribute__((weak));
/* Written by a target whose entry point does not dump its results itself:
 * called by the driver after the entry point, with the same input. */
void replay_dump_input(const unsigned char *data, size_t size) __attribute__((weak));

#ifdef __cplusplus
}

namespace fuzz::dump {

inline void text(const char *key, const char *value) {
    if (replay_dump_text)
        replay_dump_text(key, value);
}

inline void bytes(const char *key, const char *value, size_t n) {
    if (replay_dump_bytes)
        replay_dump_bytes(key, value, n);
}

inline void number(const char *key, long long value) {
    if (replay_dump_int)
        replay_dump_int(key, value);
}

} // namespace fuzz::dump
#endif

#endif

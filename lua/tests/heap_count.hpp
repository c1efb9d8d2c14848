// heap_count.hpp - counts the C heap of a program that embeds Lua 5.1 (the
// xml module's allocation test and its benchmark), so that Mini-XML's and
// expat's memory can be measured. Include it in one source file of a
// program: it defines the program's malloc, calloc, realloc and free.
//
// Where the C library is glibc and no sanitizer brings its own malloc, they
// run over glibc's __libc_* functions and count the blocks and bytes taken
// and released while heap_count::g.on is set; a Lua allocator goes around
// the count through heap_count::raw_realloc and raw_free. Elsewhere nothing
// is defined or counted, and heap_count::kAvailable is false.
#ifndef HEAP_COUNT_HPP
#define HEAP_COUNT_HPP

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>

#if defined(__GLIBC__) && !defined(__UCLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define HEAP_COUNT_AVAILABLE 1
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
}
#else
#define HEAP_COUNT_AVAILABLE 0
#endif

namespace heap_count {

constexpr bool kAvailable = HEAP_COUNT_AVAILABLE != 0;

struct Count {
    bool on;
    long blocks; // taken less released while on
    long bytes;  // the same in bytes
    long peak;   // the highest `bytes`
    // Called with each change of `bytes` while on, or null.
    void (*changed)(long delta);
};
inline Count g = {};

inline void add(void *p, long sign) {
    if (!p || !g.on)
        return;
    long n = sign * static_cast<long>(malloc_usable_size(p));
    g.blocks += sign;
    g.bytes += n;
    g.peak = std::max(g.peak, g.bytes);
    if (g.changed)
        g.changed(n);
}

#if HEAP_COUNT_AVAILABLE
inline void *raw_realloc(void *ptr, size_t size) { return __libc_realloc(ptr, size); }
inline void raw_free(void *ptr) { __libc_free(ptr); }
#else
inline void *raw_realloc(void *ptr, size_t size) { return realloc(ptr, size); }
inline void raw_free(void *ptr) { free(ptr); }
#endif

} // namespace heap_count

#if HEAP_COUNT_AVAILABLE
extern "C" void *malloc(size_t size) noexcept {
    void *p = __libc_malloc(size);
    heap_count::add(p, 1);
    return p;
}
extern "C" void *calloc(size_t count, size_t size) noexcept {
    void *p = __libc_calloc(count, size);
    heap_count::add(p, 1);
    return p;
}
extern "C" void *realloc(void *ptr, size_t size) noexcept {
    heap_count::add(ptr, -1);
    void *p = __libc_realloc(ptr, size);
    heap_count::add(p ? p : (size ? ptr : nullptr), 1); // a failed growth keeps the old block
    return p;
}
extern "C" void free(void *ptr) noexcept {
    heap_count::add(ptr, -1);
    __libc_free(ptr);
}
#endif

#endif // HEAP_COUNT_HPP

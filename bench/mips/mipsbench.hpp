// What every instruction-count driver of bench/mips/ (mipsbench_<name>)
// shares: the region marks that the counting plugin reads, and the lines
// that tell scripts/bench-mips.sh what each region was.
//
// The convention (bench/README.md, "On the device"): a driver is run as
//     mipsbench_<name> <source folder> [smoke]
// under qemu-mips with the plugin, and writes to standard output, in order:
//     region<TAB>task<TAB>who<TAB>unit<TAB>amount
// right after each region it counted (unit "B": amount is the input's bytes,
// and two regions of one task and who at two sizes give the marginal count
// per byte; unit "op": amount operations, and the median over the regions of
// one task and who of count / amount is the figure per operation);
//     metric<TAB>task<TAB>who<TAB>name<TAB>value
// for a figure it measured itself (allocator calls per operation, heap);
//     note<TAB>text
// for a remark printed under the table. Nothing else goes to standard output.
// "smoke" asks for small inputs: a quick run that only proves the driver.
#ifndef MIPSBENCH_HPP
#define MIPSBENCH_HPP

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tulcsock.h"

namespace mipsbench {

// The plugin starts a region at close(-4242) and ends it at close(-4243). On
// MIPS the system call is made inline, so that a region holds the measured
// code and three instructions of the mark, not the C library's wrapper
// (o32: number in v0, argument in a0; the kernel may change v0, v1, a3 and
// the temporaries). Elsewhere the call is close(), which fails harmlessly.
inline void mark(long fd) {
#if defined(__mips__) && defined(__linux__) && _MIPS_SIM == _ABIO32
    register long a0 __asm__("$4") = fd;
    register long v0 __asm__("$2") = 4006;
    __asm__ volatile("syscall"
                     : "+r"(v0), "+r"(a0)
                     :
                     : "$1", "$3", "$5", "$6", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24",
                       "$25", "hi", "lo", "memory");
#else
    (void)close(static_cast<int>(fd));
#endif
}

// Counts one run of `work` as a region and reports it; returns the
// allocator calls the run made (the platform allocator's own count of its
// allocating calls, read outside the region so that it costs nothing there).
template <class Work>
long region(const char *task, const char *who, const char *unit, size_t amount, Work work) {
    long before = slab_debug_allocations();
    mark(-4242);
    work();
    mark(-4243);
    long calls = slab_debug_allocations() - before;
    printf("region\t%s\t%s\t%s\t%zu\n", task, who, unit, amount);
    return calls;
}

inline void metric(const char *task, const char *who, const char *name, double value) {
    printf("metric\t%s\t%s\t%s\t%.6g\n", task, who, name, value);
}

inline void note(const char *text) { printf("note\t%s\n", text); }

[[noreturn]] inline void fail(const char *what, const char *task) {
    fprintf(stderr, "mipsbench: %s: %s\n", task, what);
    exit(1);
}

// A block of n bytes and a NUL from malloc, or the run stops.
inline char *block(size_t n) {
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p)
        fail("out of memory", "input");
    p[n] = '\0';
    return p;
}

// The input sizes of the per-byte tasks: 256 KiB and 1 MiB, or 16 and 64 KiB
// for a smoke run.
struct Sizes {
    size_t small, large;
};
inline Sizes sizes(int argc, char **argv) {
    bool smoke = argc > 2 && strcmp(argv[2], "smoke") == 0;
    return smoke ? Sizes{16 << 10, 64 << 10} : Sizes{256 << 10, 1 << 20};
}

} // namespace mipsbench

#endif

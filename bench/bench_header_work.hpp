// The work of the 20-field header benchmark, shared by the host benchmark
// (peers_header.cpp) and the device's instruction counts (bench/mips/): the
// raw text copied and cut into NUL-ended lines (the caller's part), each
// line to mailhdr_parseline, then mailhdr_compute_date and
// mailhdr_mimedecode. Returns the header object, or null when memory ran out.
// Free of the C++ runtime.
#ifndef BENCH_HEADER_WORK_HPP
#define BENCH_HEADER_WORK_HPP

#include <stddef.h>
#include <string.h>

#include "maillib.h"

namespace bench {

inline mailhdr_t *parse_header_text(const char *raw, char *lines, size_t n) {
    memcpy(lines, raw, n);
    mailhdr_t *h = mailhdr_alloc();
    if (!h)
        return nullptr;
    char *p = lines, *end = lines + n;
    while (p < end) {
        char *eol = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        char *next = eol ? eol + 1 : end;
        if (eol && eol > p && eol[-1] == '\r')
            --eol;
        if (eol)
            *eol = '\0';
        mailhdr_parseline(h, p);
        p = next;
    }
    mailhdr_compute_date(h);
    mailhdr_mimedecode(h);
    return h;
}

} // namespace bench

#endif

// Complexity of body decoding on hostile multipart bodies: many boundaries
// with few or no headers, nested multiparts whose boundary never occurs, text
// parts whose charset value has no end, parts without Content-Type, and
// long or folded Content-Type fields; and the shapes of multipart_shapes.hpp
// (sibling and nested multiparts with boundaries of their own, a digest of
// empty parts) at 1, 4 and 16 MiB. Each must grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "maillib.h"
#include "multipart_shapes.hpp"

namespace {

std::string repeat(const std::string &piece, long n) {
    std::string s;
    s.reserve(piece.size() * static_cast<size_t>(n) + 64);
    for (long i = 0; i < n; ++i)
        s += piece;
    return s;
}

// The hostile bodies, each of n parts.
std::string body_of(int kind, long n) {
    switch (kind) {
    case 0: // boundaries only, no headers at all
        return repeat("--b\r\nx\r\n", n);
    case 1: // text parts with a charset, but no header end anywhere
        return repeat("--b\r\nContent-Type: text/plain; charset=utf-8\r\n", n);
    case 2: // nested multiparts whose boundary never occurs
        return repeat("--b\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n", n);
    case 3: // text parts without a charset, the last header end far away
        return repeat("--b\r\nContent-Type: text/plain\r\n", n) + "\r\n\r\n";
    case 4: // text parts whose quoted charset value is never closed
        return repeat("--b\r\nContent-Type: text/plain; charset=\"utf-8\r\nX:y\r\n", n);
    case 5: // parts without Content-Type and without a header end: each is
            // plain text whose field search finds nothing before the next
            // boundary
        return repeat("--b\r\nX-Note: y\r\n", n);
    case 6: // folded Content-Type fields of text parts whose charset name
            // never takes a value, and no header end anywhere
        return repeat("--b\r\nContent-Type: text/plain;\r\n charset charset;\r\n charset\r\n", n);
    case 7: // sibling multiparts sharing an open inner boundary, whose inner
            // parts have long Content-Type fields: read only up to the reach
        return repeat("--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n"
                      "--c\r\nContent-Type: text/plain; name=\"" +
                          std::string(1500, 'n') + "\"; charset=x-unknown-test\r\n\r\nx\r\n",
                      n) +
               "--c\r\nContent-Type: image/png\r\n";
    case 9: // one text part whose charset is one token of n continuations,
            // each found inside the value of the one before it
        return "--b\r\nContent-Type: text/plain; " + repeat("charset*0=", n) + "\r\n\r\nx\r\n";
    default: // sibling multiparts sharing an inner boundary that never closes,
             // the last inner part without a header end: each sibling's walk
             // runs on through all later inner parts
        return repeat("--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n"
                      "--c\r\nContent-Type: image/png\r\n\r\nx\r\n",
                      n) +
               "--c\r\nContent-Type: image/png\r\n";
    }
}

// One family per kind of body, so that each fit covers one shape.
template <int Kind>
void BM_HostileBody(benchmark::State &state) {
    mailhdr_init();
    mailhdr_t *header = mailhdr_alloc();
    mailhdr_parseline(header, "Content-Type: multipart/mixed; boundary=b");
    std::string body = body_of(Kind, state.range(0));
    for (auto _ : state) {
        mail_body_t record{header, slab_dstrdup(body.c_str(), "bench", __LINE__), 0};
        mime_decode_body(&record, 1);
        benchmark::DoNotOptimize(record.text);
        mime_free_buffer(&record.text);
    }
    mailhdr_free(header);
    state.SetComplexityN(static_cast<int64_t>(body.size()));
}

struct ShapeText {
    std::string s;
    void add(const char *t) { s += t; }
    size_t size() const { return s.size(); }
};

// A shape of multipart_shapes.hpp, as a mail of state.range(0) bytes.
template <multipart_shapes::Shape Shape>
void BM_MultipartShape(benchmark::State &state) {
    mailhdr_init();
    mailhdr_t *header = mailhdr_alloc();
    mailhdr_parseline(header, multipart_shapes::content_type(Shape));
    ShapeText body;
    multipart_shapes::body(Shape, static_cast<size_t>(state.range(0)), body);
    for (auto _ : state) {
        mail_body_t record{header, slab_dstrdup(body.s.c_str(), "bench", __LINE__), 0};
        mime_decode_body(&record, 1);
        benchmark::DoNotOptimize(record.text);
        mime_free_buffer(&record.text);
    }
    mailhdr_free(header);
    state.SetComplexityN(static_cast<int64_t>(body.s.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.s.size()));
}

} // namespace

#define SHAPE(shape)                                                                                               \
    BENCHMARK(BM_MultipartShape<multipart_shapes::shape>)                                                          \
        ->Name(#shape)                                                                                             \
        ->RangeMultiplier(4)                                                                                       \
        ->Range(1 << 20, 1 << 24)                                                                                  \
        ->Unit(benchmark::kMillisecond)                                                                            \
        ->Complexity(benchmark::oN)

SHAPE(shared_boundary);
SHAPE(own_boundary_mixed);
SHAPE(own_boundary_alternative);
SHAPE(deep_nesting);
SHAPE(empty_digest_parts);

#define HOSTILE_RANGE(kind, name, lo, hi)                                                                          \
    BENCHMARK(BM_HostileBody<kind>)->Name(name)->RangeMultiplier(4)->Range(lo, hi)->Complexity(benchmark::oN)
#define HOSTILE(kind, name) HOSTILE_RANGE(kind, name, 1 << 10, 1 << 16)

HOSTILE(0, "boundaries_without_headers");
HOSTILE(1, "text_without_header_end");
HOSTILE(2, "nested_boundary_never_found");
HOSTILE(3, "text_without_charset");
HOSTILE(4, "charset_quote_unclosed");
HOSTILE(5, "untyped_parts_without_header_end");
HOSTILE(6, "charset_names_without_value");
// Parts of 1.6 KB each: up to 1.6 MB.
HOSTILE_RANGE(7, "siblings_with_long_fields", 1 << 4, 1 << 10);
HOSTILE(8, "siblings_sharing_an_open_boundary");
HOSTILE(9, "charset_continuations_in_one_token");
BENCHMARK_MAIN();

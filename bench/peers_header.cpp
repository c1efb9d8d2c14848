// Part of bench_peers: a 2 KiB header of 20 fields read into our header
// object (every line through mailhdr_parseline, then mailhdr_compute_date
// and mailhdr_mimedecode) against GMime building a message from the same
// header; and memcpy of 16 MiB at several page offsets as the physical limit,
// and of 256 MiB, beyond the last-level cache.
#include "bench_compare.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_header_work.hpp"
#include "maillib.h"

#ifndef BENCH_HAVE_GMIME
#define BENCH_HAVE_GMIME 0
#endif
#if BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// Twenty fields, some folded over several lines, some with encoded words,
// 2 KiB (bench_inputs.hpp).
const std::string &raw_header() {
    static const std::string h = [] {
        std::string s(bench::kHeader20FieldsLength + 1, '\0');
        s.resize(bench::header_20_fields(s.data()));
        return s;
    }();
    return h;
}

void ours_header(benchmark::State &state) {
    const std::string &raw = raw_header();
    std::string lines(raw);
    for (auto _ : state) {
        // The caller's work too: cut the raw text into NUL-ended lines.
        mailhdr_t *h = bench::parse_header_text(raw.data(), lines.data(), raw.size());
        bench::keep(h);
        mailhdr_free(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

#if BENCH_HAVE_GMIME
void gmime_header(benchmark::State &state) {
    const std::string message = raw_header() + "\r\nx\r\n";
    for (auto _ : state) {
        GMimeStream *stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
        GMimeParser *parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage *m = g_mime_parser_construct_message(parser, nullptr);
        bench::keep(m);
        if (m)
            g_object_unref(m);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw_header().size()));
}
#endif

// memcpy of n bytes; the arguments are the offsets of source and destination
// from a page start. Source and destination of 16 MiB fit in part in a
// last-level cache of 32 MiB; copies of 256 MiB show the memory's own limit.
void memcpy_bytes(benchmark::State &state, size_t n) {
    constexpr size_t page = 4096;
    auto src_off = static_cast<size_t>(state.range(0));
    auto dst_off = static_cast<size_t>(state.range(1));
    char *src = static_cast<char *>(aligned_alloc(page, n + 2 * page));
    char *dst = static_cast<char *>(aligned_alloc(page, n + 2 * page));
    memset(src, 'a', n + 2 * page);
    memset(dst, 'b', n + 2 * page);
    for (auto _ : state) {
        memcpy(dst + dst_off, src + src_off, n);
        benchmark::ClobberMemory();
    }
    free(src);
    free(dst);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void memcpy_limit(benchmark::State &state) { memcpy_bytes(state, 16 * bench::kMiB); }
void memcpy_beyond_cache(benchmark::State &state) { memcpy_bytes(state, 256 * bench::kMiB); }

} // namespace

void register_header_benchmarks() {
    benchmark::RegisterBenchmark("header_20_fields/ours", ours_header);
#if BENCH_HAVE_GMIME
    benchmark::RegisterBenchmark("header_20_fields/gmime", gmime_header);
#endif
    benchmark::RegisterBenchmark("memcpy_16MiB", memcpy_limit)
        ->ArgNames({"src_offset", "dst_offset"})
        ->Args({0, 0})
        ->Args({1, 0})
        ->Args({0, 7})
        ->Args({5, 2051})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy_256MiB", memcpy_beyond_cache)
        ->ArgNames({"src_offset", "dst_offset"})
        ->Args({0, 0})
        ->Args({5, 2051})
        ->Unit(benchmark::kMillisecond);
}

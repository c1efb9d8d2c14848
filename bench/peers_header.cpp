// Part of bench_peers: a 2 KiB header of 20 fields read into our header
// object (every line through mailhdr_parseline, then mailhdr_compute_date
// and mailhdr_mimedecode) against GMime building a message from the same
// header; and memcpy of 16 MiB at several page offsets as the physical limit,
// and of 256 MiB, beyond the last-level cache.
#include "bench_compare.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "maillib.h"

#ifndef BENCH_HAVE_GMIME
#define BENCH_HAVE_GMIME 0
#endif
#if BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// Twenty fields, some folded over several lines, some with encoded words.
const std::string &raw_header() {
    static const std::string h = [] {
        std::string s =
            "Return-Path: <anna.schmidt@example.de>\r\n"
            "Delivered-To: bernd@example.org\r\n"
            "Received: from mx.example.org (mx.example.org [192.0.2.25])\r\n"
            "\tby mail.example.org (Postfix) with ESMTPS id 4B2C31A0F3\r\n"
            "\tfor <bernd@example.org>; Thu, 13 Feb 2020 23:32:07 +0100 (CET)\r\n"
            "Received: from [198.51.100.7] (port=51234 helo=laptop.example.de)\r\n"
            "\tby mx.example.org with esmtpsa (TLS1.3) id 1j2KxY-0004aB-Qm\r\n"
            "\tfor bernd@example.org; Thu, 13 Feb 2020 23:32:06 +0100\r\n"
            "Received: by laptop.example.de (sendmail) id 01DMW5x9012345;\r\n"
            "\tThu, 13 Feb 2020 23:32:05 +0100\r\n"
            "Date: Thu, 13 Feb 2020 23:32:05 +0100\r\n"
            "From: =?ISO-8859-1?Q?Anna_M=FCller-Schmidt?= <anna.schmidt@example.de>\r\n"
            "To: Bernd Meier <bernd@example.org>, =?UTF-8?B?SsO8cmdlbiBLcmF1w59l?= <j.krause@example.net>\r\n"
            "Cc: team@example.org\r\n"
            "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_M=FCnchen_und_die_Unterlagen_f=FCr?=\r\n"
            " =?ISO-8859-1?Q?_das_Treffen_am_Montag?=\r\n"
            "Message-ID: <20200213223205.GA12345@laptop.example.de>\r\n"
            "In-Reply-To: <87zhfsaq2x.fsf@example.org>\r\n"
            "References: <87zhfsaq2x.fsf@example.org>\r\n"
            "\t<20200212101010.GB777@laptop.example.de>\r\n"
            "\t<5E43D1A2.4030509@example.net>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=ISO-8859-1; format=flowed\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "User-Agent: Mutt/1.10.1 (2018-07-13)\r\n"
            "Reply-To: Anna Schmidt <anna@example.de>\r\n"
            "Organization: Beispiel GmbH\r\n"
            "X-Spam-Status: No, score=-2.9 required=5.0 tests=ALL_TRUSTED,BAYES_00,\r\n"
            "\tDKIM_SIGNED,DKIM_VALID autolearn=ham autolearn_force=no version=3.4.2\r\n"
            "List-Id: Team discussion <team.example.org>\r\n";
        // Pad the last field to bring the header to 2 KiB.
        std::string pad = "X-Comment: ";
        while (s.size() + pad.size() + 2 < 2048)
            pad += 'x';
        return s + pad + "\r\n";
    }();
    return h;
}

void ours_header(benchmark::State &state) {
    const std::string &raw = raw_header();
    std::string lines(raw);
    for (auto _ : state) {
        // The caller's work too: cut the raw text into NUL-ended lines.
        memcpy(lines.data(), raw.data(), raw.size());
        mailhdr_t *h = mailhdr_alloc();
        char *p = lines.data();
        char *end = p + lines.size();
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

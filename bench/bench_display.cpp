// mime_decode_body on whole mails of 4 KiB, 1 MiB and 16 MiB: a plain
// latin-1 text in quoted-printable, a plain UTF-8 text in base64, an HTML
// text, and a multipart/alternative mail whose plain part is shown. Besides
// the rate, "peak_heap" is the most heap the call took beyond what was live
// before it (the allocator's peak account), and the fitted Big-O shows how
// the time grows with the mail: a plain display is decoded only as far as its
// cut needs, an HTML one whole. The iterations are fixed: each needs a fresh
// copy of the body, outside the timing, which would otherwise dominate the
// run of a plain display that takes microseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_compare.hpp"
#include "mail_encoders.hpp"
#include "maillib.h"

namespace {

using bench::Rng;

std::string latin1_text(size_t n, uint64_t seed) {
    static constexpr const char *words[] = {"Gr\xFC\xDF" "e ", "und ", "f\xFCr ", "Nachricht ", "sch\xF6n ", "\n"};
    Rng rng(seed);
    std::string s;
    while (s.size() < n)
        s += words[rng.below(6)];
    return s;
}

std::string utf8_text(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += i % 7 ? "Zeile mit \xC3\xA4 und \xE2\x82\xAC " : "\n";
    return s;
}

std::string html_text(size_t n) {
    std::string s = "<html><body>";
    for (size_t i = 0; s.size() < n; ++i)
        s += i % 5 ? "<p>Ein Absatz mit <b>fettem</b> Text &amp; mehr.</p>\n" : "<div><a href=\"x\">Link</a></div>\n";
    return s + "</body></html>";
}

struct Mail {
    const char *content_type;
    const char *encoding; // or null
    std::string body;
};

// The mail of a kind, its body about `n` bytes.
Mail make_mail(int kind, size_t n) {
    switch (kind) {
    case 0:
        return {"text/plain; charset=ISO-8859-1", "quoted-printable", mailtest::encode_qp(latin1_text(n * 3 / 4, 1))};
    case 1:
        return {"text/plain; charset=utf-8", "base64", mailtest::encode_base64(utf8_text(n * 3 / 4))};
    case 2:
        return {"text/html; charset=utf-8", nullptr, html_text(n)};
    default:
        return {"multipart/alternative; boundary=\"b1\"", nullptr,
                "--b1\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                    mailtest::encode_qp(latin1_text(n / 2, 2)) +
                    "\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html_text(n / 3) +
                    "\r\n--b1--\r\n"};
    }
}

template <int Kind>
void BM_Display(benchmark::State &state) {
    mailhdr_init();
    Mail m = make_mail(Kind, static_cast<size_t>(state.range(0)));
    mailhdr_t *header = mailhdr_alloc();
    mailhdr_parseline(header, (std::string("Content-Type: ") + m.content_type).c_str());
    if (m.encoding)
        mailhdr_parseline(header, (std::string("Content-Transfer-Encoding: ") + m.encoding).c_str());
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mail_body_t record{header, slab_dstrdup(m.body.c_str(), "bench", __LINE__), 0};
        long before = slab_debug_live_bytes(nullptr);
        slab_debug_reset_peak();
        state.ResumeTiming();
        mime_decode_body(&record, 1);
        state.PauseTiming();
        peak = slab_debug_peak_bytes() - before;
        bench::keep(record.text);
        mime_free_buffer(&record.text);
        state.ResumeTiming();
    }
    mailhdr_free(header);
    state.counters["peak_heap"] = static_cast<double>(peak);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.body.size()));
    state.SetComplexityN(static_cast<int64_t>(m.body.size()));
}

} // namespace

#define DISPLAY(kind, name)                                                                                       \
    BENCHMARK(BM_Display<kind>)                                                                                   \
        ->Name(name)                                                                                              \
        ->Arg(4 << 10)                                                                                            \
        ->Arg(1 << 20)                                                                                            \
        ->Arg(16 << 20)                                                                                           \
        ->Iterations(64)                                                                                          \
        ->Unit(benchmark::kMicrosecond)                                                                           \
        ->Complexity(benchmark::oAuto)

DISPLAY(0, "display_plain_qp_latin1");
DISPLAY(1, "display_plain_base64_utf8");
DISPLAY(2, "display_html");
DISPLAY(3, "display_multipart_alternative");

BENCHMARK_MAIN();

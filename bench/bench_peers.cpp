// Our decoders, charset converter, encoded-word decoder, date parser and
// header library side by side with GMime 3 and glibc iconv, on the same
// generated inputs in the same process; memcpy of the same size shows the
// physical limit. A peer that was not found at build time is left out with a
// message. The ratio table at the end reads ours / peer (above 1: faster).
#include "bench_compare.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "maillib.h"
#include "maillib_mime.h"
#include "maillib_utf8.h"

#if __has_include(<iconv.h>)
#include <iconv.h>
#define BENCH_HAVE_ICONV 1
#else
#define BENCH_HAVE_ICONV 0
#endif
#ifndef BENCH_HAVE_GMIME
#define BENCH_HAVE_GMIME 0
#endif
#if BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

using bench::kMiB;

constexpr size_t kBig = 16 * kMiB;

// ------------------------------------------------------------------ inputs

// The generators of bench_inputs.hpp into strings.
std::string base64_input(size_t size) {
    std::string s(bench::base64_input_length(size), '\0');
    bench::base64_input(s.data(), size);
    return s;
}

std::string qp_input(size_t size) {
    std::string s(size + bench::kInputSlack, '\0');
    s.resize(bench::qp_input(s.data(), size));
    return s;
}

std::string eight_bit_input(size_t size, uint64_t seed) {
    std::string s(size, '\0');
    bench::eight_bit_input(s.data(), size, seed);
    return s;
}

template <class Make>
const std::string &cached(std::string &slot, Make make) {
    if (slot.empty())
        slot = make();
    return slot;
}

void set_bytes(benchmark::State &state, size_t per_iteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
}

// ---------------------------------------------------------------- decoders

std::string g_base64, g_qp;

void ours_base64(benchmark::State &state) {
    const std::string &in = cached(g_base64, [] { return base64_input(kBig); });
    for (auto _ : state) {
        char *out = mime_base64_decode(in.c_str());
        bench::keep(out);
        slab_cbcontext_free(out, kMimeTag, __LINE__);
    }
    set_bytes(state, in.size());
}

void ours_qp(benchmark::State &state) {
    const std::string &in = cached(g_qp, [] { return qp_input(kBig); });
    for (auto _ : state) {
        char *out = mime_qp_decode(in.c_str(), 0);
        bench::keep(out);
        slab_cbcontext_free(out, kMimeTag, __LINE__);
    }
    set_bytes(state, in.size());
}

#if BENCH_HAVE_GMIME
// GMime's step decoders into a fresh block of the same size as ours, so both
// sides allocate their result.
template <size_t (*Step)(const unsigned char *, size_t, unsigned char *, int *, guint32 *)>
void gmime_decode(benchmark::State &state, const std::string &in) {
    for (auto _ : state) {
        auto *out = static_cast<unsigned char *>(g_malloc(in.size() + 3));
        int st = 0;
        guint32 save = 0;
        size_t n = Step(reinterpret_cast<const unsigned char *>(in.data()), in.size(), out, &st, &save);
        bench::keep(n);
        bench::keep(out);
        g_free(out);
    }
    set_bytes(state, in.size());
}
void gmime_base64(benchmark::State &state) {
    gmime_decode<g_mime_encoding_base64_decode_step>(state, cached(g_base64, [] { return base64_input(kBig); }));
}
void gmime_qp(benchmark::State &state) {
    gmime_decode<g_mime_encoding_quoted_decode_step>(state, cached(g_qp, [] { return qp_input(kBig); }));
}
#endif

// ---------------------------------------------------------------- charsets

struct Charset {
    const char *task;
    const char *iconv_name;
    int32_t code;
    std::string input;
};

Charset g_charsets[] = {
    {"charset_iso8859_1", "ISO-8859-1", 3, {}},
    {"charset_iso8859_2", "ISO-8859-2", 4, {}},
    {"charset_iso8859_15", "ISO-8859-15", 11, {}},
    {"charset_windows1252", "WINDOWS-1252", 14, {}},
};

const std::string &charset_input(Charset &c) {
    return cached(c.input, [&c] { return eight_bit_input(kBig, static_cast<uint64_t>(c.code)); });
}

void ours_charset(benchmark::State &state, Charset *c) {
    const std::string &in = charset_input(*c);
    auto n = static_cast<uint32_t>(in.size());
    for (auto _ : state) {
        uint32_t capacity = utf8_initial_capacity(n);
        char *start = static_cast<char *>(slab_dmalloc(capacity, "bench", __LINE__));
        char *cursor = start;
        int r = utf8_convert(in.c_str(), c->code, &start, &cursor, &capacity, n, nullptr);
        bench::keep(r);
        slab_cbcontext_free(start, "bench", __LINE__);
    }
    set_bytes(state, in.size());
}

#if BENCH_HAVE_ICONV
// One descriptor per charset, opened outside the timed loop; the output block
// is as large as our initial one and is allocated in the loop as ours is.
void iconv_charset(benchmark::State &state, Charset *c) {
    const std::string &in = charset_input(*c);
    iconv_t cd = iconv_open("UTF-8", c->iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv has no converter for this charset");
        return;
    }
    size_t capacity = utf8_initial_capacity(static_cast<uint32_t>(in.size()));
    for (auto _ : state) {
        char *out = static_cast<char *>(malloc(capacity));
        char *inp = const_cast<char *>(in.data());
        char *outp = out;
        size_t inleft = in.size(), outleft = capacity - 1;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
        *outp = '\0';
        bench::keep(r);
        bench::keep(out);
        free(out);
    }
    iconv_close(cd);
    set_bytes(state, in.size());
}
#endif

// ----------------------------------------------------------- header values

// Ten values with encoded words in six charsets, and one plain value.
constexpr const char *kWordValues[] = {
    "=?ISO-8859-1?Q?Gr=FC=DFe_aus_M=FCnchen?=",
    "=?UTF-8?B?w5xiZXJwcsO8ZnVuZyBkZXIgUmVjaG51bmc=?=",
    "Re: =?iso-8859-2?Q?Pozdrowienia_z_=A3odzi?=",
    "=?windows-1252?Q?=93Angebot=94_f=FCr_Sie?= und mehr",
    "=?ISO-8859-15?Q?Preis:_100_=A4?=",
    "Plain subject without any encoded word in it",
    "=?utf-8?q?caf=C3=A9?= =?utf-8?q?_cr=C3=A8me?=",
    "=?ISO-8859-1?B?SGFsbG8gV+RsdCwgd2llIGdlaHQncz8=?=",
    "\"=?ISO-8859-2?Q?Ma=B3gorzata_Kowalska?=\" <m.kowalska@example.org>",
    "=?windows-1250?Q?P=F8=EDli=B9_=9Elu=9Dou=E8k=FD_k=F9=F2?=",
};

size_t word_bytes() {
    size_t n = 0;
    for (const char *v : kWordValues)
        n += strlen(v);
    return n;
}

void ours_words(benchmark::State &state) {
    for (auto _ : state)
        for (const char *v : kWordValues) {
            char *out = mime_decode_header_words(v);
            bench::keep(out);
            slab_cbcontext_free(out, kMimeTag, __LINE__);
        }
    set_bytes(state, word_bytes());
}

#if BENCH_HAVE_GMIME
void gmime_words(benchmark::State &state) {
    for (auto _ : state)
        for (const char *v : kWordValues) {
            char *out = g_mime_utils_header_decode_text(nullptr, v);
            bench::keep(out);
            g_free(out);
        }
    set_bytes(state, word_bytes());
}

// The same with the converters from the six charsets held open by us for
// the whole run.
void gmime_words_open(benchmark::State &state) {
    static constexpr const char *charsets[] = {"ISO-8859-1", "UTF-8", "ISO-8859-2", "windows-1252",
                                               "ISO-8859-15", "windows-1250"};
    std::vector<iconv_t> held;
    for (const char *cs : charsets)
        held.push_back(g_mime_iconv_open("UTF-8", cs));
    gmime_words(state);
    for (iconv_t cd : held)
        if (cd != reinterpret_cast<iconv_t>(-1))
            g_mime_iconv_close(cd);
}

// One charset only (ISO-8859-1 ten times): what GMime costs when its
// converter cache does not have to reopen.
void gmime_words_one_charset(benchmark::State &state) {
    for (auto _ : state)
        for (int i = 0; i < 10; ++i) {
            char *out = g_mime_utils_header_decode_text(nullptr, kWordValues[0]);
            bench::keep(out);
            g_free(out);
        }
    set_bytes(state, 10 * strlen(kWordValues[0]));
}
#endif

// ------------------------------------------------------------------- dates

using bench::kDates;

// A set of dates: all eight, or those that both sides accept (ours refuses
// some forms that GMime reads, and a refusal is quicker than a parse).
struct DateSet {
    std::vector<const char *> dates;
    size_t bytes = 0;
    void add(const char *d) {
        dates.push_back(d);
        bytes += strlen(d);
    }
};
DateSet g_all_dates, g_common_dates;

void ours_dates(benchmark::State &state, const DateSet *set) {
    for (auto _ : state)
        for (const char *d : set->dates)
            bench::keep(date_to_time(d));
    set_bytes(state, set->bytes);
}

#if BENCH_HAVE_GMIME
void gmime_dates(benchmark::State &state, const DateSet *set) {
    for (auto _ : state)
        for (const char *d : set->dates) {
            GDateTime *t = g_mime_utils_header_decode_date(d);
            bench::keep(t);
            if (t)
                g_date_time_unref(t);
        }
    set_bytes(state, set->bytes);
}

bool gmime_accepts(const char *d) {
    GDateTime *t = g_mime_utils_header_decode_date(d);
    if (!t)
        return false;
    g_date_time_unref(t);
    return true;
}
#endif

void sort_dates() {
    for (const char *d : kDates) {
        g_all_dates.add(d);
        bool both = date_to_time(d) != 0;
#if BENCH_HAVE_GMIME
        both = both && gmime_accepts(d);
#endif
        if (both)
            g_common_dates.add(d);
        else
            std::fprintf(stderr, "dates_both_accept leaves out \"%s\" (refused by %s)\n", d,
                         date_to_time(d) ? "GMime" : "ours");
    }
}

} // namespace

// The header benchmark and memcpy live in peers_header.cpp.
void register_header_benchmarks();

namespace {

void register_all() {
    using benchmark::RegisterBenchmark;
    mailhdr_init();
    RegisterBenchmark("base64_decode_16MiB/ours", ours_base64)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("qp_decode_16MiB/ours", ours_qp)->Unit(benchmark::kMillisecond);
    for (Charset &c : g_charsets)
        RegisterBenchmark((std::string(c.task) + "/ours").c_str(), ours_charset, &c)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("header_words_x10/ours", ours_words);
#if BENCH_HAVE_GMIME
    g_mime_init();
#endif
    sort_dates();
    RegisterBenchmark("dates_x8/ours", ours_dates, &g_all_dates);
    RegisterBenchmark("dates_both_accept/ours", ours_dates, &g_common_dates);
#if BENCH_HAVE_GMIME
    RegisterBenchmark("base64_decode_16MiB/gmime", gmime_base64)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("qp_decode_16MiB/gmime", gmime_qp)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("header_words_x10/gmime", gmime_words);
    RegisterBenchmark("header_words_x10/gmime_open", gmime_words_open);
    RegisterBenchmark("header_words_one_charset_x10/gmime", gmime_words_one_charset);
    RegisterBenchmark("dates_x8/gmime", gmime_dates, &g_all_dates);
    RegisterBenchmark("dates_both_accept/gmime", gmime_dates, &g_common_dates);
#else
    std::fprintf(stderr, "GMime 3 was not found at build time: the GMime comparisons are left out\n");
#endif
#if BENCH_HAVE_ICONV
    for (Charset &c : g_charsets)
        RegisterBenchmark((std::string(c.task) + "/iconv").c_str(), iconv_charset, &c)->Unit(benchmark::kMillisecond);
#else
    std::fprintf(stderr, "iconv is not available: the charset comparisons are left out\n");
#endif
    register_header_benchmarks();
}

} // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, register_all); }

// The instruction-count driver of the mail library (the convention is in
// mipsbench.hpp): the transfer decoders, the length of a text, the charset
// conversion, RFC 822 dates and a 20-field header, on the inputs of
// bench_inputs.hpp, next to the byte-loop peers, the C library's strlen and
// its iconv where it has one; the display of the examples/ mails
// (mipsbench_display.cpp); and the body decoding of the hostile multipart
// shapes of multipart_shapes.hpp at 1, 4 and 16 MiB. Every output of a peer
// is checked equal to ours before anything is counted.
//
//     mipsbench_maillib <source folder> [smoke]
#include <stdint.h>

#include "bench_header_work.hpp"
#include "bench_inputs.hpp"
#include "maillib.h"
#include "maillib_mime.h"
#include "maillib_utf8.h"
#include "mipsbench.hpp"
#include "mipsbench_peers.hpp"
#include "multipart_shapes.hpp"

#if MIPSBENCH_HAVE_ICONV
#include <iconv.h>
#endif

void display_examples(const char *source_folder);
size_t mipsbench_text_length(const char *text); // mipsbench_length.cpp

namespace {

using mipsbench::fail;
using mipsbench::metric;
using mipsbench::region;

struct Input {
    char *text;
    size_t n;
};

void check_same(const char *task, const char *who, const char *ours, size_t ours_n, const char *theirs,
                size_t theirs_n) {
    if (!ours || !theirs || ours_n != theirs_n || memcmp(ours, theirs, ours_n) != 0) {
        fprintf(stderr, "mipsbench: %s: the output of %s differs from ours\n", task, who);
        exit(1);
    }
}

// A per-byte task: one untimed run (the dynamic linker binds the calls, the
// allocator sets up), then one counted run at each size. The platform
// allocator's calls are reported for ours (the peers take malloc's block),
// those of the run at the larger size.
template <class Run>
void per_byte(const char *task, const char *who, const Input (&inputs)[2], Run run) {
    run(inputs[0]);
    long calls = 0;
    for (const Input &in : inputs)
        calls = region(task, who, "B", in.n, [&] { run(in); });
    if (strcmp(who, "ours") == 0)
        metric(task, who, "alloc_calls", static_cast<double>(calls));
}

// ------------------------------------------------------ transfer decoders

void transfer_decoders(mipsbench::Sizes sizes) {
    Input b64[2], qp[2];
    size_t wanted[2] = {sizes.small, sizes.large};
    for (int i = 0; i < 2; ++i) {
        size_t n = bench::base64_input_length(wanted[i]);
        b64[i].text = mipsbench::block(n);
        b64[i].n = bench::base64_input(b64[i].text, wanted[i]);
        qp[i].text = mipsbench::block(wanted[i] + bench::kInputSlack);
        qp[i].n = bench::qp_input(qp[i].text, wanted[i]);
        qp[i].text[qp[i].n] = '\0';
    }

    // Both entries of each decoder give the peer's output.
    size_t peer_n = 0;
    char *theirs = peer::base64_decode(b64[1].text, b64[1].n, &peer_n);
    char *b64_ours[2] = {mime_base64_decode(b64[1].text), mime_base64_decode_n(b64[1].text, b64[1].n)};
    for (char *ours : b64_ours) {
        check_same("base64", "byte loop", ours, peer_n, theirs, peer_n);
        slab_cbcontext_free(ours, "bench", __LINE__);
    }
    free(theirs);
    theirs = peer::qp_decode(qp[1].text, qp[1].n, &peer_n);
    char *qp_ours[2] = {mime_qp_decode(qp[1].text, 0), mime_qp_decode_n(qp[1].text, qp[1].n, 0)};
    for (char *ours : qp_ours) {
        check_same("quoted-printable", "byte loop", ours, ours ? strlen(ours) : 0, theirs, peer_n);
        slab_cbcontext_free(ours, "bench", __LINE__);
    }
    free(theirs);

    // The decoders given the length, as the peers are; the NUL-terminated
    // entries measure the text first (mailword::text_length), a row of
    // their own.
    per_byte("base64", "ours", b64, [](const Input &in) {
        slab_cbcontext_free(mime_base64_decode_n(in.text, in.n), "bench", __LINE__);
    });
    per_byte("base64, NUL-terminated", "ours", b64, [](const Input &in) {
        slab_cbcontext_free(mime_base64_decode(in.text), "bench", __LINE__);
    });
    per_byte("base64", "byte loop", b64, [](const Input &in) {
        size_t n;
        free(peer::base64_decode(in.text, in.n, &n));
    });
    per_byte("quoted-printable", "ours", qp, [](const Input &in) {
        slab_cbcontext_free(mime_qp_decode_n(in.text, in.n, 0), "bench", __LINE__);
    });
    per_byte("quoted-printable, NUL-terminated", "ours", qp, [](const Input &in) {
        slab_cbcontext_free(mime_qp_decode(in.text, 0), "bench", __LINE__);
    });
    per_byte("quoted-printable", "byte loop", qp, [](const Input &in) {
        size_t n;
        free(peer::qp_decode(in.text, in.n, &n));
    });
    for (Input &in : b64)
        free(in.text);
    for (Input &in : qp)
        free(in.text);
}

// ------------------------------------------------------------ text length

// The length of a NUL-terminated text, which the decoders' NUL-terminated
// entry points take first: ours and the C library's strlen, on 7-bit text
// (the base64 input) and on German prose (3 % of its bytes from 0x80 up,
// which the scan's cheap test cannot tell from a zero byte).
void text_lengths(mipsbench::Sizes sizes) {
    struct Kind {
        const char *task;
        bool prose;
    };
    constexpr Kind kKinds[] = {{"text length, 7-bit", false}, {"text length, German prose", true}};
    size_t wanted[2] = {sizes.small, sizes.large};
    for (const Kind &k : kKinds) {
        Input in[2];
        for (int i = 0; i < 2; ++i) {
            in[i].text = mipsbench::block(wanted[i] + bench::kInputSlack);
            in[i].n = k.prose ? bench::german_prose(in[i].text, wanted[i]) : bench::base64_input(in[i].text, wanted[i]);
            in[i].text[in[i].n] = '\0';
        }
        for (const Input &i : in)
            if (mipsbench_text_length(i.text) != i.n || strlen(i.text) != i.n)
                fail("a length differs from the input's", k.task);
        volatile size_t sink = 0;
        per_byte(k.task, "ours", in, [&sink](const Input &i) { sink = sink + mipsbench_text_length(i.text); });
        per_byte(k.task, "strlen", in, [&sink](const Input &i) { sink = sink + strlen(i.text); });
        for (Input &i : in)
            free(i.text);
    }
}

// --------------------------------------------------------------- charsets

struct CharsetTask {
    const char *task;
    int32_t code;
    const char *iconv_name;
    bool prose; // German prose (about 3 % 8-bit bytes), else 30 % 8-bit bytes
};

constexpr CharsetTask kCharsets[] = {
    {"ISO-8859-1, 30 % 8-bit", 3, "ISO-8859-1", false},
    {"windows-1252, 30 % 8-bit", 14, "WINDOWS-1252", false},
    {"ISO-8859-2, 30 % 8-bit", 4, "ISO-8859-2", false},
    {"ISO-8859-1, German prose", 3, "ISO-8859-1", true},
    // Charsets of the table file, by its single-byte rows.
    {"windows-1251, 30 % 8-bit", kCharsetWindows1251, "WINDOWS-1251", false},
    {"KOI8-R, 30 % 8-bit", kCharsetKoi8R, "KOI8-R", false},
};

// Ours as the library's callers use it: a fresh block of the initial
// capacity, converted into, released.
char *ours_convert(const Input &in, int32_t code, size_t *out_n) {
    uint32_t capacity = utf8_initial_capacity(static_cast<uint32_t>(in.n));
    char *start = static_cast<char *>(slab_dmalloc(capacity, "bench", __LINE__));
    char *cursor = start;
    if (!start || utf8_convert(in.text, code, &start, &cursor, &capacity, static_cast<uint32_t>(in.n), nullptr) != 0)
        fail("utf8_convert failed", "charset");
    *out_n = static_cast<size_t>(cursor - start);
    return start;
}

#if MIPSBENCH_HAVE_ICONV
// iconv into a block of the same initial capacity, allocated each run as ours
// is; the descriptor is opened once, outside the counts.
char *iconv_convert(iconv_t cd, const Input &in, size_t *out_n) {
    size_t capacity = utf8_initial_capacity(static_cast<uint32_t>(in.n));
    char *out = static_cast<char *>(malloc(capacity));
    if (!out)
        return nullptr;
    char *inp = in.text, *outp = out;
    size_t inleft = in.n, outleft = capacity - 1;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft) {
        free(out);
        return nullptr;
    }
    *outp = '\0';
    *out_n = static_cast<size_t>(outp - out);
    return out;
}
#endif

void charsets(mipsbench::Sizes sizes) {
    size_t wanted[2] = {sizes.small, sizes.large};
    for (const CharsetTask &c : kCharsets) {
        Input in[2];
        for (int i = 0; i < 2; ++i) {
            in[i].text = mipsbench::block(wanted[i] + bench::kInputSlack);
            in[i].n = c.prose ? bench::german_prose(in[i].text, wanted[i])
                              : bench::eight_bit_input(in[i].text, wanted[i], static_cast<uint64_t>(c.code));
            in[i].text[in[i].n] = '\0';
        }
        size_t high = 0;
        for (size_t i = 0; i < in[1].n; ++i)
            high += static_cast<unsigned char>(in[1].text[i]) >= 0x80;
        metric(c.task, "input", "8bit_percent", 100.0 * static_cast<double>(high) / static_cast<double>(in[1].n));

        static peer::Charset table;
        if (!peer::charset_table(c.code, &table))
            fail("no byte table", c.task);
        size_t ours_n, peer_n;
        char *ours = ours_convert(in[1], c.code, &ours_n);
        char *theirs = peer::charset_to_utf8(table, in[1].text, in[1].n, &peer_n);
        check_same(c.task, "byte loop", ours, ours_n, theirs, peer_n);
        free(theirs);

        per_byte(c.task, "ours", in, [&c](const Input &i) {
            size_t n;
            slab_cbcontext_free(ours_convert(i, c.code, &n), "bench", __LINE__);
        });
        per_byte(c.task, "byte loop", in, [](const Input &i) {
            size_t n;
            free(peer::charset_to_utf8(table, i.text, i.n, &n));
        });
#if MIPSBENCH_HAVE_ICONV
        iconv_t cd = iconv_open("UTF-8", c.iconv_name);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            char text[160];
            snprintf(text, sizeof text, "iconv: no converter from %s to UTF-8 in this C library", c.iconv_name);
            mipsbench::note(text);
        } else {
            theirs = iconv_convert(cd, in[1], &peer_n);
            check_same(c.task, "iconv", ours, ours_n, theirs, peer_n);
            free(theirs);
            per_byte(c.task, "iconv", in, [cd](const Input &i) {
                size_t n;
                free(iconv_convert(cd, i, &n));
            });
            iconv_close(cd);
        }
#endif
        slab_cbcontext_free(ours, "bench", __LINE__);
        for (Input &i : in)
            free(i.text);
    }
#if !MIPSBENCH_HAVE_ICONV
    mipsbench::note("iconv: this C library has none (no iconv_open)");
#endif
}

// ------------------------------------------------------- dates and header

// The dates of the benchmarks that ours reads (six of the eight), parsed one
// after the other in one region; the figure is per date.
void dates() {
    const char *parsed[sizeof bench::kDates / sizeof bench::kDates[0]];
    size_t n = 0;
    for (const char *d : bench::kDates)
        if (date_to_time(d) != 0)
            parsed[n++] = d;
    volatile uint32_t sink = 0;
    long calls = region("RFC 822 date", "ours", "op", n, [&] {
        for (size_t i = 0; i < n; ++i)
            sink = sink + date_to_time(parsed[i]);
    });
    metric("RFC 822 date", "ours", "alloc_calls", static_cast<double>(calls) / static_cast<double>(n));
}

// The header benchmark's work (bench_header_work.hpp), checked to give a date.
void parse_header(const char *raw, char *lines, size_t n) {
    mailhdr_t *h = bench::parse_header_text(raw, lines, n);
    if (!h || h->date == 0)
        fail("no date from the header", "header");
    mailhdr_free(h);
}

void header() {
    static char raw[bench::kHeader20FieldsLength + 1], lines[bench::kHeader20FieldsLength + 1];
    size_t n = bench::header_20_fields(raw);
    parse_header(raw, lines, n);
    long calls = region("20-field header, 2 KiB", "ours", "op", 1, [&] { parse_header(raw, lines, n); });
    metric("20-field header, 2 KiB", "ours", "alloc_calls", static_cast<double>(calls));
}

// ------------------------------------------------------ multipart shapes

// A text of fixed room for the shape generator.
struct ShapeText {
    char *text;
    size_t n, room;
    void add(const char *t) {
        size_t k = strlen(t);
        if (n + k > room)
            fail("out of room", "multipart shapes");
        memcpy(text + n, t, k + 1);
        n += k;
    }
    size_t size() const { return n; }
};

// mime_decode_body of each shape's mail at three sizes; the display text is
// checked once per shape.
void multipart_walk(bool smoke) {
    const size_t wanted[3] = {smoke ? size_t{16} << 10 : size_t{1} << 20, smoke ? size_t{32} << 10 : size_t{4} << 20,
                              smoke ? size_t{64} << 10 : size_t{16} << 20};
    char want[64];
    snprintf(want, sizeof want, "\r\n%s\r\n", multipart_shapes::kShownText);
    for (int k = 0; k < multipart_shapes::shape_count; ++k) {
        auto shape = static_cast<multipart_shapes::Shape>(k);
        char task[64];
        snprintf(task, sizeof task, "multipart walk, %s", multipart_shapes::name(shape));
        char line[64];
        snprintf(line, sizeof line, "%s", multipart_shapes::content_type(shape));
        mailhdr_t *h = mailhdr_alloc();
        if (!h || mailhdr_parseline(h, line) != 0)
            fail("no header", task);
        for (int i = 0; i < 3; ++i) {
            ShapeText body{mipsbench::block(wanted[i] + 4096), 0, wanted[i] + 4096};
            body.text[0] = '\0';
            multipart_shapes::body(shape, wanted[i], body);
            mail_body_t record = {h, slab_dstrdup(body.text, "bench", __LINE__), 0};
            if (i == 0) {
                mail_body_t check = {h, slab_dstrdup(body.text, "bench", __LINE__), 0};
                mime_decode_body(&check, 1);
                if (!check.text || strcmp(check.text, want) != 0)
                    fail("not the shape's text", task);
                mime_free_buffer(&check.text);
            }
            region(task, "ours", "B", body.n, [&] { mime_decode_body(&record, 1); });
            mime_free_buffer(&record.text);
            free(body.text);
        }
        mailhdr_free(h);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SOURCE_FOLDER [smoke]\n", argv[0]);
        return 2;
    }
    mailhdr_init();
    // The tasks per operation first: what the allocator's state is when they
    // run then does not depend on the sizes of the per-byte tasks.
    dates();
    header();
    display_examples(argv[1]);
    mipsbench::Sizes sizes = mipsbench::sizes(argc, argv);
    transfer_decoders(sizes);
    text_lengths(sizes);
    charsets(sizes);
    multipart_walk(argc > 2 && strcmp(argv[2], "smoke") == 0);
    fflush(stdout);
    return 0;
}

// Header output (walk, both writers, size), the mail's date, and decoding of
// encoded words in place.
#include <cstring>
#include <string>
#include <vector>

#include "maillib.h"
#include "maillib_mime.h"
#include "mailhdr_testing.hpp"

namespace {

using mailhdrtest::Lines;
using mailhdrtest::lines_of;

class Output : public mailhdrtest::HeaderTest {
protected:
    // The header as mailhdr_buf_write writes it, checked against the size and
    // the character-buffer writer, with a guard byte after the text.
    std::string written() {
        int32_t size = mailhdr_get_headersize(h);
        EXPECT_GE(size, 0);
        std::vector<char> buf(static_cast<size_t>(size) + 2, '\xab');
        buf[0] = '\0';
        int32_t n = mailhdr_buf_write(h, buf.data());
        EXPECT_EQ(n, size);
        EXPECT_EQ(buf[static_cast<size_t>(size)], '\0');
        EXPECT_EQ(buf[static_cast<size_t>(size) + 1], '\xab') << "written past the announced size";
        cbuf_t *cb = cbuf_alloc(nullptr, -1, 16, 0);
        EXPECT_EQ(mailhdr_cbuf_write(h, cb), size);
        EXPECT_EQ(std::string(cbuf_data(cb), cbuf_length(cb)), std::string(buf.data()));
        cbuf_free(cb);
        return buf.data();
    }
};

TEST_F(Output, EmptyHeaderWritesNothing) {
    EXPECT_EQ(mailhdr_get_headersize(h), 0);
    char text[8] = "X";
    EXPECT_EQ(mailhdr_buf_write(h, text), 0);
    EXPECT_STREQ(text, "X");
    EXPECT_EQ(mailhdr_buf_write(h, nullptr), 0);
    EXPECT_EQ(mailhdr_get_headersize(nullptr), -1);
}

TEST_F(Output, FieldNumberOrderAndFormats) {
    feed({"Subject: Hi", "From: Bob"});
    EXPECT_EQ(mailhdr_get_headersize(h), 24);
    EXPECT_EQ(written(), "From: Bob\r\nSubject: Hi\r\n");
    feed({" \ttwo", "X-Z: last", "Precedence: bulk", "Supersedes: s", "Content-Type: text/plain",
          "Mime-Version: 1.0"});
    mailhdr_set_value(h, 7, nullptr); // a record without lines
    EXPECT_EQ(written(), "From: Bob\r\n    \ttwo\r\nSubject: Hi\r\nCc:\r\nSupersedes: s\r\nPrecedence: bulk\r\n"
                         "Mime-Version: 1.0\r\nContent-Type: text/plain\r\nX-Z: last\r\n");
}

TEST_F(Output, BufWriteAppendsToTheString) {
    feed({"Subject: one", "\ttwo"});
    char text[64];
    std::strcpy(text, "X");
    EXPECT_EQ(mailhdr_buf_write(h, text), 23);
    EXPECT_STREQ(text, "XSubject: one\r\n   \ttwo\r\n");
}

TEST_F(Output, MapStopsAtANegativeResult) {
    feed({"Subject: a", "To: b", "To: c", "X-A: d"});
    struct Ctx {
        int calls = 0;
    } ctx;
    auto cb = [](void *c, mailhdr_field_t *) -> int32_t {
        auto *x = static_cast<Ctx *>(c);
        return ++x->calls == 2 ? -5 : 10;
    };
    EXPECT_EQ(mailhdr_mapflds(h, &ctx, cb), -5);
    EXPECT_EQ(ctx.calls, 2);
    ctx.calls = 100;
    EXPECT_EQ(mailhdr_mapflds(h, &ctx, cb), 40);
    EXPECT_EQ(mailhdr_mapflds(h, &ctx, nullptr), 0);
}

// Written and parsed again line by line, a header gives the same fields.
TEST_F(Output, RoundTrip) {
    feed({"Return-Path: <bounce@example.org>", "Received: from mx.example.org (mx [192.0.2.1])",
          "\tby mail.example.net with ESMTP id 123;", "\tTue, 10 Jan 2006 12:00:00 +0100",
          "Received: from a by b; Mon, 9 Jan 2006 10:00:00 +0000", "From: \"Ann, A.\" <ann@example.org>",
          "To: bob@example.net,", "  carl@example.net", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=",
          "Date: Tue, 10 Jan 2006 12:00:00 +0100", "Message-Id: <1@example.org>", "X-Mailer: test 1.0",
          "Content-Type: multipart/alternative;", " boundary=\"b1\"", "x-spam: no"});
    std::string text = written();
    mailhdr_t *again = mailhdr_alloc();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(pos, end - pos);
        ASSERT_EQ(mailhdr_parseline(again, line.c_str()), 0) << line;
        pos = end + 2;
    }
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        const mailhdr_field_t *a = h->fields[n], *b = again->fields[n];
        for (; a && b; a = a->next, b = b->next) {
            EXPECT_STREQ(a->name, b->name);
            Lines la = lines_of(a->value), lb = lines_of(b->value);
            ASSERT_EQ(la.size(), lb.size()) << a->name;
            for (size_t i = 0; i < la.size(); ++i)
                EXPECT_EQ(i ? "   " + la[i] : la[i], lb[i]) << a->name;
        }
        EXPECT_EQ(a == nullptr, b == nullptr) << n;
    }
    mailhdr_free(again);
}

TEST_F(Output, DateFromReceivedOrDate) {
    struct Case {
        const char *name;
        std::vector<const char *> lines;
        mail_time_t date;
    } cases[] = {
        {"received", {"Received: from a by b; Tue, 10 Jan 2006 12:00:00 +0100"}, 817200},
        {"received folded", {"Received: from a", "\tby b; Tue, 10 Jan 2006 12:00:00 +0100"}, 817200},
        {"no semicolon", {"Received: from a by b", "Date: Tue, 10 Jan 2006 12:00:00 +0100"}, 817200},
        {"received decides", {"Received: x; garbage", "Date: Tue, 10 Jan 2006 12:00:00 +0100"}, 0},
        {"first received only",
         {"Received: a; Tue, 10 Jan 2006 12:00:00 +0100", "Received: b; Wed, 11 Jan 2006 12:00:00 +0100"},
         817200},
        {"date folded", {"Date: Tue, 10 Jan 2006", " 12:00:00 +0100"}, 817200},
        {"semicolon before the fold", {"Received: from a; Tue, 10 Jan 2006", " 12:00:00 +0100"}, 817200},
        {"first of two semicolons", {"Received: a; Tue, 10 Jan 2006", " 12:00:00 +0100; x"}, 817200},
        {"folded without semicolon", {"Received: a", " b", "Date: Tue, 10 Jan 2006 12:00:00 +0100"}, 817200},
        {"neither", {"Subject: x"}, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mailhdr_t *x = mailhdr_alloc();
        for (const char *l : c.lines)
            ASSERT_EQ(mailhdr_parseline(x, l), 0);
        x->date = 7;
        mailhdr_compute_date(x);
        EXPECT_EQ(x->date, c.date);
        mailhdr_free(x);
    }
}

TEST_F(Output, MimeDecodeInPlace) {
    feed({"Subject: Caf=?ISO-8859-1?Q?=E9?=", "From: =?UTF-8?B?w4RyZ2Vy?= <a@b>", "X-A: =?bad", "Cc: one",
          "  two"});
    mailhdr_mimedecode(h);
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 4)), Lines{"Caf\xc3\xa9"});
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 3)), Lines{"\xc3\x84rger <a@b>"});
    EXPECT_EQ(lines_of(mailhdr_nameget_value(h, "X-A")), Lines{"=?bad"}) << "a failed decode keeps the line";
    // Several lines are joined and split again, even without encoded words.
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 7)), Lines{"one  two"});
}

// Raw UTF-8 (as current mail programs write names) is shown as written, and a
// second decoding keeps what the first one made.
TEST_F(Output, MimeDecodeKeepsRawUtf8) {
    feed({"From: J\xc3\xbcrgen M\xc3\xbcller <j@example.org>", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus K\xc3\xb6ln",
          "To: B\xe4r <b@example.org>"});
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(::testing::Message() << "pass " << pass);
        mailhdr_mimedecode(h);
        EXPECT_EQ(lines_of(mailhdr_get_value(h, 3)), Lines{"J\xc3\xbcrgen M\xc3\xbcller <j@example.org>"});
        EXPECT_EQ(lines_of(mailhdr_get_value(h, 4)), Lines{"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln"});
        EXPECT_EQ(lines_of(mailhdr_get_value(h, 6)), Lines{"B*r <b@example.org>"}) << "a Latin-1 byte is no UTF-8";
    }
}

// A single line that the decoder would give back unchanged is left alone;
// every other line takes the decoder's result. Either way the line ends as
// the decoder makes it, checked on generated lines of every kind of
// character that the decoder changes or keeps.
TEST_F(Output, MimeDecodeOfOneLineIsTheDecodersResult) {
    uint32_t seed = 76;
    auto next = [&seed](size_t bound) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 8) % bound);
    };
    const char *pieces[] = {"plain", " ", "\t", "\r", "\v", "\xE4", "\x7F", "=", "?", "?=", "=?", "\xC3\xA4", "\xC3",
                            "=?utf-8?Q?caf=C3=A9?=", "=?x?B?w6Q=?=", "\x01", "<a@b>", ","};
    int unchanged = 0, changed = 0;
    for (int v = 0; v < 2000; ++v) {
        std::string value = "v"; // no white space after the colon to skip
        for (size_t k = 0, n = next(8); k < n; ++k)
            value += pieces[next(sizeof pieces / sizeof *pieces)];
        char *d = mime_decode_header_words(value.c_str());
        const std::string want = d ? d : value;
        slab_cbcontext_free(d, "test_mailhdr_output", __LINE__);
        ++(want == value ? unchanged : changed);
        mailhdr_t *x = mailhdr_alloc();
        ASSERT_EQ(mailhdr_parseline(x, ("To: " + value).c_str()), 0);
        ASSERT_EQ(mailhdr_parseline(x, ("X-Y: " + value).c_str()), 0);
        mailhdr_mimedecode(x);
        EXPECT_EQ(lines_of(mailhdr_get_value(x, 6)), Lines{want}) << '"' << value << '"';
        EXPECT_EQ(lines_of(mailhdr_nameget_value(x, "X-Y")), Lines{want}) << '"' << value << '"';
        mailhdr_free(x);
    }
    EXPECT_GT(unchanged, 200);
    EXPECT_GT(changed, 200);
}

// The lines that need no decoding are found a word at a time: each character
// that the decoder changes, and each "=?", is met at every place within a
// word and across two words, in lines long enough to hold whole words.
TEST_F(Output, MimeDecodeFindsEveryChangeWithinLongLines) {
    const char *changes[] = {"\t", "\r", "\n", "\v", "\f", "\x80", "\xFF", "=?", "=?utf-8?Q?x?="};
    const char *keeps[] = {"=", "?", "=x", "\x7F", "\x1F", "~", " "};
    for (size_t at = 0; at < 20; ++at) {
        for (const char *c : changes)
            for (const char *k : keeps) {
                for (const char *piece : {c, k}) {
                    std::string value = "v" + std::string(at, 'a') + piece + std::string(19 - at, 'b') + k;
                    char *d = mime_decode_header_words(value.c_str());
                    const std::string want = d ? d : value;
                    slab_cbcontext_free(d, "test_mailhdr_output", __LINE__);
                    mailhdr_t *x = mailhdr_alloc();
                    ASSERT_EQ(mailhdr_parseline(x, ("X-Y: " + value).c_str()), 0);
                    mailhdr_mimedecode(x);
                    EXPECT_EQ(lines_of(mailhdr_nameget_value(x, "X-Y")), Lines{want}) << '"' << value << '"';
                    mailhdr_free(x);
                }
            }
    }
}

// A field of several lines ends as the decoder makes their join, cut again
// as the platform's stringlist_fmt_keep_spaces cuts it at 76 characters,
// whether or not it holds encoded words; checked on generated fields.
TEST_F(Output, MimeDecodeOfSeveralLinesIsTheDecodersResultCutAgain) {
    uint32_t seed = 2047;
    auto next = [&seed](size_t bound) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 8) % bound);
    };
    // The first pieces hold no encoded word and no 8-bit byte; half of the
    // fields are made of those alone.
    const char *pieces[] = {"plain", " ", "\t", "\r", "=", "?", "<a@b>,",
                            "averyveryverylongwordwithoutanyspaceinsideitatall", "\xE4", "=?",
                            "=?utf-8?Q?caf=C3=A9?=", "=?iso-8859-1?Q?a_b?="};
    constexpr size_t kPlainPieces = 8;
    int with_words = 0, without = 0;
    for (int v = 0; v < 1500; ++v) {
        const size_t choices = next(2) ? kPlainPieces : sizeof pieces / sizeof *pieces;
        std::vector<std::string> lines;
        for (size_t l = 0, count = 2 + next(3); l < count; ++l) {
            std::string line = l ? (next(2) ? "\t" : " ") : "v";
            for (size_t k = 0, n = next(12); k < n; ++k)
                line += pieces[next(choices)];
            lines.push_back(line);
        }
        std::string joined;
        for (const std::string &l : lines)
            joined += l;
        ++(joined.find("=?") == std::string::npos ? without : with_words);
        Lines want = lines;
        if (char *d = mime_decode_header_words(joined.c_str())) {
            stringlist_t *cut = stringlist_fmt_keep_spaces(d, 76);
            want = lines_of(cut);
            stringlist_free(&cut);
            slab_cbcontext_free(d, "test_mailhdr_output", __LINE__);
        }
        mailhdr_t *x = mailhdr_alloc();
        ASSERT_EQ(mailhdr_parseline(x, ("Subject: " + lines[0]).c_str()), 0);
        for (size_t l = 1; l < lines.size(); ++l)
            ASSERT_EQ(mailhdr_parseline(x, lines[l].c_str()), 0);
        mailhdr_mimedecode(x);
        EXPECT_EQ(lines_of(mailhdr_get_value(x, 4)), want) << '"' << joined << '"';
        mailhdr_free(x);
    }
    EXPECT_GT(with_words, 300);
    EXPECT_GT(without, 300);
}

TEST_F(Output, MimeDecodeRewrapsLongValues) {
    std::string word = "=?UTF-8?Q?" + std::string(200, 'a') + "?=";
    feed({"Subject: start", (" " + word).c_str()});
    mailhdr_mimedecode(h);
    Lines got = lines_of(mailhdr_get_value(h, 4));
    std::string joined;
    for (const std::string &l : got) {
        EXPECT_LE(l.size(), 76u);
        joined += l;
    }
    EXPECT_EQ(joined, "start " + std::string(200, 'a'));
    EXPECT_GE(got.size(), 3u);
}

TEST_F(Output, SizeAndDecodeWithoutMemory) {
    feed({"Subject: =?ISO-8859-1?Q?a?=", " =?ISO-8859-1?Q?b?=", "To: x@y", "X-A: =?UTF-8?Q?c?="});
    int32_t size = mailhdr_get_headersize(h);
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        f.arm();
        int32_t got = mailhdr_get_headersize(h);
        f.disarm();
        // Only a buffer that cannot be had, or cannot grow, changes the answer
        // (its name is for debugging and may be lost).
        if (!f.failed()) {
            EXPECT_EQ(got, size);
        } else {
            EXPECT_TRUE(got == size || got < 0) << got;
        }
    });
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        mailhdr_t *c = mailhdr_copy(h);
        ASSERT_NE(c, nullptr);
        f.arm();
        mailhdr_mimedecode(c);
        f.disarm();
        // Each field is either decoded or keeps its lines.
        Lines subject = lines_of(mailhdr_get_value(c, 4));
        EXPECT_TRUE(subject == Lines{"ab"} || subject == (Lines{"=?ISO-8859-1?Q?a?=", " =?ISO-8859-1?Q?b?="}));
        Lines other = lines_of(mailhdr_nameget_value(c, "X-A"));
        EXPECT_TRUE(other == Lines{"c"} || other == Lines{"=?UTF-8?Q?c?="});
        if (!f.failed()) {
            EXPECT_EQ(subject, Lines{"ab"});
            EXPECT_EQ(other, Lines{"c"});
        }
        mailhdr_free(c);
    });
}

} // namespace

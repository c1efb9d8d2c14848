// Header output (walk, both writers, size), the mail's date, and decoding of
// encoded words in place.
#include <cstring>
#include <string>
#include <vector>

#include "maillib.h"
#include "maillib_mime.h"
#include "mailhdr_testing.hpp"
#include "utf8_reference.hpp"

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
          "  two", "X-B: one", "  two", "Bcc: =?utf-8?Q?a?= <a@b>,", " =?bad <c@d>"});
    mailhdr_mimedecode(h);
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 4)), Lines{"Caf\xc3\xa9"});
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 3)), Lines{"\xc3\x84rger <a@b>"});
    EXPECT_EQ(lines_of(mailhdr_nameget_value(h, "X-A")), Lines{"=?bad"}) << "a failed decode keeps the line";
    // Several lines of a text field are joined and split again, even without
    // encoded words; an address field keeps its lines, each decoded.
    EXPECT_EQ(lines_of(mailhdr_nameget_value(h, "X-B")), Lines{"one  two"});
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 7)), (Lines{"one", "  two"}));
    // A line of an address field that does not decode stays as it was; the
    // others are decoded.
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 15)), (Lines{"a <a@b>,", " =?bad <c@d>"}));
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

// Decoding again what is decoded gives the same lines and takes no more
// memory: the folded fields are cut again into the room of their lines.
TEST_F(Output, MimeDecodeAgainTakesNoMoreMemory) {
    feed({"Received: from a (b [192.0.2.1])", "\tby c with ESMTP id 42", "\tfor <d@e>; Thu, 13 Feb 2020 23:32:07 +0100",
          "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_M=FCnchen_und_die_Unterlagen_f=FCr?=",
          " =?ISO-8859-1?Q?_das_Treffen_am_Montag?=", "From: =?UTF-8?B?w4RyZ2Vy?= <a@b>",
          ("References: " + std::string(90, 'r')).c_str(), ("\t" + std::string(90, 's')).c_str()});
    mailhdr_mimedecode(h);
    const std::string first = written();
    const long blocks = slab_debug_live_blocks(nullptr), bytes = slab_debug_live_bytes(nullptr);
    for (int pass = 2; pass <= 20; ++pass) {
        mailhdr_mimedecode(h);
        ASSERT_EQ(written(), first) << "pass " << pass;
        ASSERT_EQ(slab_debug_live_blocks(nullptr), blocks) << "pass " << pass;
        ASSERT_EQ(slab_debug_live_bytes(nullptr), bytes) << "pass " << pass;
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

// The lines of a decoded text field (well-formed UTF-8, as the decoder makes
// it): the rule of the platform's stringlist_fmt_keep_spaces at 76 bytes (a
// line ends after the last blank or tab of its first 76 bytes), except that
// a line without one ends before the character that holds its 77th byte,
// not inside it.
Lines cut_between_characters(const std::string &text) {
    auto continues = [&text](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    Lines out;
    size_t at = 0;
    do {
        size_t k = text.size() - at;
        if (k > 76) {
            size_t blank = text.find_last_of(" \t", at + 75);
            if (blank != std::string::npos && blank >= at) {
                k = blank + 1 - at;
            } else {
                for (k = 76; k > 0 && continues(at + k);)
                    --k;
            }
        }
        out.push_back(text.substr(at, k));
        at += k;
    } while (at < text.size());
    return out;
}

// A field of several lines ends as the decoder makes their join, cut again
// at 76 bytes as above, whether or not it holds encoded words; checked on
// generated fields.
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
            want = cut_between_characters(d);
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

// The text as one encoded word in Q, every byte written as "=XX".
std::string q_word(const std::string &text) {
    std::string word = "=?UTF-8?Q?";
    for (unsigned char c : text) {
        char hex[4];
        snprintf(hex, sizeof hex, "=%02X", c);
        word += hex;
    }
    return word + "?=";
}

// True when `line` is well-formed UTF-8 from its first byte to its last.
bool whole_characters(const std::string &line) {
    for (size_t i = 0; i < line.size();) {
        const auto *p = reinterpret_cast<const unsigned char *>(line.data()) + i;
        size_t n = *p < 0x80 ? 1 : mailtest::utf8_char_length(p, line.size() - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// A long decoded field is cut again only between characters: characters of
// two, three and four bytes without a blank, after 0 to 3 ASCII bytes so that
// the 76th byte falls on each byte of a character, in encoded words and in
// raw UTF-8 over two lines. Each line is whole characters; together they are
// the text.
TEST_F(Output, MimeDecodeCutsOnlyBetweenCharacters) {
    const char *subject = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D\xE3\x81\xA7"
                          "\xE3\x81\x99\xE3\x80\x82"; // 日本語の件名です。
    struct Case {
        const char *name;
        std::string unit;
    };
    const Case cases[] = {{"japanese", subject}, {"two_bytes", "\xC3\xA4"}, {"four_bytes", "\xF0\x9F\x98\x80"}};
    for (const Case &c : cases)
        for (size_t prefix = 0; prefix < 4; ++prefix)
            for (bool encoded : {true, false}) {
                SCOPED_TRACE(::testing::Message() << c.name << " after " << prefix << (encoded ? " encoded" : " raw"));
                std::string half(prefix, 'a');
                while (half.size() < 120)
                    half += c.unit;
                mailhdr_t *x = mailhdr_alloc();
                ASSERT_EQ(mailhdr_parseline(x, ("Subject: " + (encoded ? q_word(half) : half)).c_str()), 0);
                ASSERT_EQ(mailhdr_parseline(x, (" " + (encoded ? q_word(half) : half)).c_str()), 0);
                mailhdr_mimedecode(x);
                Lines got = lines_of(mailhdr_get_value(x, MAILHDR_FLD_SUBJECT));
                std::string joined;
                for (const std::string &l : got) {
                    EXPECT_LE(l.size(), 76u);
                    EXPECT_TRUE(whole_characters(l)) << '"' << l << '"';
                    joined += l;
                }
                EXPECT_EQ(joined, half + (encoded ? "" : " ") + half);
                EXPECT_GE(got.size(), 3u);
                mailhdr_free(x);
            }
}

// Every white-space character as a blank: the decoder writes plain white
// space so.
std::string blanked(std::string text) {
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            c = ' ';
    return text;
}

// One mailbox of a parsed list as a comparable text, white space as blanks.
std::string mailbox_text(const mailaddr_t *a) {
    auto part = [](const char *p) { return p ? blanked(p) : std::string("-"); };
    return "[" + part(a->display) + "|" + part(a->local) + "|" + part(a->domain) + "|" + part(a->addr_spec) + "|" +
           part(a->group) + "]";
}

// The mailboxes that a record parses to, or "none".
std::string mailboxes(mailhdr_field_t *record) {
    if (mailhdr_parse_fld(record) != 0)
        return "none";
    std::string out;
    for (const auto *a = static_cast<const mailaddr_t *>(record->parsed); a; a = a->next)
        out += mailbox_text(a);
    return out;
}

// A header of one field `number` from `lines` (the first after the name).
mailhdr_t *one_field(int32_t number, const std::vector<std::string> &lines) {
    mailhdr_t *x = mailhdr_alloc();
    EXPECT_EQ(mailhdr_parseline(x, (std::string(mailhdr_getfldname(number)) + ": " + lines[0]).c_str()), 0);
    for (size_t l = 1; l < lines.size(); ++l)
        EXPECT_EQ(mailhdr_parseline(x, lines[l].c_str()), 0);
    return x;
}

// Decoding never changes the mailboxes that an address field parses to,
// however the sender folded it: generated lists of addresses (plain, with
// display names raw, quoted, in encoded words and comments, groups, domain
// literals), folded before generated blanks (a tab now and then starting the
// next line), in every address field of the catalogue. Each list is made
// twice, as sent and as its decoded text with the same folds: decoded, the
// field sent parses to what the decoded text does (white space as blanks, as
// the decoder writes it), and a list without encoded words to what it did.
TEST_F(Output, MimeDecodeKeepsTheMailboxesOfEveryFold) {
    mailhdrtest::Lcg next{822};
    struct Piece {
        const char *sent, *decoded; // no folds inside an encoded word
    };
    const char *locals[] = {"anna", "hans.peter", "Mueller-Luedenscheidt", "x"};
    const char *domains[] = {"example.de", "mail.example.org", "[192.0.2.1]"};
    const Piece names[] = {{"Hans Peter Wolfgang", nullptr},
                           {"\"Mueller, Hans\"", nullptr},
                           {"J\xC3\xBCrgen M\xC3\xBC" "ller", nullptr},
                           {"Buchhaltung", nullptr},
                           {"=?utf-8?Q?J=C3=BCrgen?= =?ISO-8859-1?Q?M=FCller?=", "J\xC3\xBCrgenM\xC3\xBCller"},
                           {"=?utf-8?B?SGFucyBQZXRlcg==?=", "Hans Peter"},
                           {"\"Anna =?utf-8?Q?Gr=C3=BC=C3=9Fe?= Schmidt\"", "\"Anna Gr\xC3\xBC\xC3\x9F" "e Schmidt\""}};
    constexpr size_t kNames = sizeof names / sizeof *names;
    std::vector<int32_t> numbers;
    for (int32_t n = 0; n < MAILHDR_FLD_OTHER; ++n)
        if (mailhdr_getfldtype(n) == MAILHDR_FLDTYPE_ADDR || mailhdr_getfldtype(n) == MAILHDR_FLDTYPE_ADDRLIST)
            numbers.push_back(n);
    ASSERT_GE(numbers.size(), 10u);
    int folded = 0, long_ones = 0, plain = 0;
    for (int v = 0; v < 2000; ++v) {
        // Both forms line by line; a fold before a blank in both at once.
        std::vector<std::string> sent{""}, decoded{""};
        bool words = false;
        auto add = [&](const std::string &s, const std::string &d, bool may_fold) {
            for (size_t i = 0; may_fold && i < s.size(); ++i) {
                if (s[i] == ' ' && next(3) == 0) {
                    const char *start = next(4) ? " " : "\t";
                    sent.push_back(start);
                    decoded.push_back(start);
                } else {
                    sent.back() += s[i];
                    decoded.back() += s[i];
                }
            }
            if (!may_fold) {
                sent.back() += s;
                decoded.back() += d;
            }
        };
        auto name = [&](const Piece &p) {
            words |= p.decoded != nullptr;
            add(p.sent, p.decoded ? p.decoded : p.sent, !p.decoded);
        };
        for (size_t k = 0, count = 1 + next(4); k < count; ++k) {
            const std::string address = std::string(locals[next(4)]) + "@" + domains[next(3)];
            if (k)
                add(", ", "", true);
            switch (next(5)) {
            case 0:
                add(address, "", true);
                break;
            case 1:
                add(address + " (", "", true);
                name(names[next(kNames)]);
                add(")", "", true);
                break;
            case 2:
                add("Team: " + address + ", ", "", true);
                name(names[next(kNames)]);
                add(" <" + address + ">;", "", true);
                break;
            default:
                name(names[next(kNames)]);
                add(" <" + address + ">", "", true);
                break;
            }
        }
        folded += sent.size() > 1;
        std::string whole;
        for (const std::string &l : sent)
            whole += l;
        long_ones += whole.size() > 76;
        plain += !words;
        const int32_t number = numbers[next(numbers.size())];
        mailhdr_t *x = one_field(number, sent), *want = one_field(number, decoded), *raw = one_field(number, sent);
        mailhdr_mimedecode(x);
        const std::string expected = mailboxes(want->fields[number]);
        EXPECT_NE(expected, "none");
        EXPECT_EQ(mailboxes(x->fields[number]), expected)
            << mailhdr_getfldname(number) << ": " << whole << " in " << sent.size() << " lines";
        if (!words) {
            EXPECT_EQ(mailboxes(raw->fields[number]), expected);
        }
        mailhdr_free(raw);
        mailhdr_free(want);
        mailhdr_free(x);
    }
    EXPECT_GT(folded, 1200);
    EXPECT_GT(long_ones, 600);
    EXPECT_GT(plain, 400);
}

// A CR or LF decoded from an encoded word is a blank of its field: the
// header written out and read back line by line has the same fields with
// the same values, and no field that the sender did not send.
TEST_F(Output, DecodedLineEndsStayInTheirField) {
    feed({"Subject: =?utf-8?Q?hi=0D=0ABcc:_evil@example.net?=", "From: =?utf-8?B?QQ0KVG86IGJAZXhhbXBsZS5uZXQ=?= <a@b>",
          "X-Note: =?ISO-8859-1?Q?one=0Atwo?=", " =?utf-8?Q?=0DReply-To:_c@d?=", "To: x@y,",
          " =?utf-8?Q?=0A=0ACc:_e@f?= <g@h>"});
    mailhdr_mimedecode(h);
    EXPECT_EQ(lines_of(mailhdr_get_value(h, MAILHDR_FLD_SUBJECT)), Lines{"hi  Bcc: evil@example.net"});
    EXPECT_EQ(lines_of(mailhdr_get_value(h, MAILHDR_FLD_FROM)), Lines{"A  To: b@example.net <a@b>"});
    const std::string text = written();
    mailhdr_t *back = mailhdr_alloc();
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = text.substr(at, end - at);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        ASSERT_EQ(mailhdr_parseline(back, line.c_str()), 0) << line;
    }
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        SCOPED_TRACE(n);
        size_t records = 0, records_back = 0;
        for (const mailhdr_field_t *r = h->fields[n]; r; r = r->next)
            ++records;
        for (const mailhdr_field_t *r = back->fields[n]; r; r = r->next)
            ++records_back;
        EXPECT_EQ(records_back, records);
        if (n < MAILHDR_FLD_OTHER && records) {
            EXPECT_EQ(mailhdr_parse_fld(back->fields[n]), mailhdr_parse_fld(h->fields[n]));
            if (mailhdr_getfldtype(n) <= MAILHDR_FLDTYPE_TEXTLIST)
                EXPECT_EQ(blanked(static_cast<const char *>(back->fields[n]->parsed)),
                          blanked(static_cast<const char *>(h->fields[n]->parsed)))
                    << "one blank for each character of a line end";
            else
                EXPECT_EQ(mailboxes(back->fields[n]), mailboxes(h->fields[n]));
        }
    }
    EXPECT_EQ(back->fields[15], nullptr) << "no Bcc field";
    mailhdr_free(back);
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

// The plain-text display made piece by piece against a reference that decodes
// and converts the whole part first (the unit's own decoders and converter,
// then the cut and the two passes written out here): the display texts must
// be the same for the sample mails and for generated parts of every transfer
// encoding and charset, shorter and longer than the cut, with multi-byte
// characters across it. A 50 MiB part shows the bound on the extra heap.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "maillib_html.h"
#include "maillib_mime.h"
#include "maillib_utf8.h"
#include "mail_encoders.hpp"
#include "mailtest.hpp"

namespace {

constexpr const char *kNotShowable = "Diese E-Mail ist nicht anzeigbar.";
constexpr size_t kLimit = 4087;

// ------------------------------------------------------------- reference

struct Converted {
    bool showable = true;
    bool null = false; // a decoder ran out of memory
    std::string text;
};

// The whole part decoded, then converted in one call.
Converted reference_converted(const std::string &part, int encoding, int32_t charset) {
    Converted c;
    char *decoded = encoding == MIME_ENC_BASE64 ? mime_base64_decode(part.c_str())
                    : encoding == MIME_ENC_QP   ? mime_qp_decode(part.c_str(), 0)
                                                : slab_dstrdup(part.c_str(), "test", __LINE__);
    if (charset == 1) {
        c.text = decoded;
    } else {
        uint32_t n = static_cast<uint32_t>(strlen(decoded));
        uint32_t capacity = utf8_initial_capacity(n);
        char *start = static_cast<char *>(slab_dmalloc(capacity, "test", __LINE__));
        char *cursor = start;
        c.showable = utf8_convert(decoded, charset, &start, &cursor, &capacity, n, nullptr) == 0;
        if (c.showable)
            c.text = start;
        slab_cbcontext_free(start, "test", __LINE__);
    }
    slab_cbcontext_free(decoded, "test", __LINE__);
    return c;
}

// The cut at 4087 bytes, moved back so that it splits no UTF-8 character.
std::string reference_cut(std::string t) {
    if (t.size() <= kLimit)
        return t;
    size_t lead = kLimit;
    while (lead > 0 && kLimit - lead < 3 && (static_cast<unsigned char>(t[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        auto b = static_cast<unsigned char>(t[lead - 1]);
        size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (lead - 1 + need > kLimit)
            return t.substr(0, lead - 1);
    }
    return t.substr(0, kLimit);
}

// One pass over the text, with or without character references.
std::string reference_pass(std::string t, bool references) {
    t.push_back('\0');
    char *r = t.data();
    char *w = t.data();
    while (*r) {
        int32_t consumed = 0;
        uint8_t bytes[3] = {0, 0, 0};
        if (references && *r == '&' && r[1] && html_entity_decode(r + 1, &consumed, bytes) == 0) {
            for (int i = 0; i < 3; ++i)
                if (i == 0 || bytes[i])
                    *w++ = static_cast<char>(bytes[i]);
            r += 1 + consumed;
        } else if (*r == '\n') {
            mime_collapse_newlines(&r, &w);
        } else {
            *w++ = *r++;
        }
    }
    return std::string(t.data(), static_cast<size_t>(w - t.data()));
}

std::string reference_display(const Converted &c) {
    if (!c.showable)
        return kNotShowable;
    return reference_pass(reference_pass(reference_cut(c.text), true), false);
}

// ------------------------------------------------------------ generation

struct Rng {
    uint64_t s;
    uint32_t below(uint32_t n) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s >> 33) % n;
    }
};

// Text in a single-byte charset: words, line feeds (some runs of them),
// references, and bytes from 0x80 up at the given percentage.
std::string single_byte_text(size_t n, uint64_t seed, uint32_t high_percent) {
    static constexpr const char *pieces[] = {"Gr", "und ", "&amp;", "\n", "\n\n\n", " \r\n", "&#233;", "a&b "};
    Rng rng{seed};
    std::string t;
    while (t.size() < n) {
        uint32_t k = rng.below(100);
        if (k < high_percent)
            t += static_cast<char>(0x80 + rng.below(128));
        else if (k < high_percent + 10)
            t += pieces[rng.below(8)];
        else
            t += static_cast<char>('a' + rng.below(26));
    }
    t.resize(n);
    return t;
}

// UTF-8 text: ASCII filler of `before` bytes, then characters of 2, 3 and 4
// bytes in turn, so that one of them straddles any cut near `before`.
std::string utf8_text(size_t before, size_t n) {
    static constexpr const char *chars[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "x"};
    std::string t(before, 'a');
    for (size_t i = 0; t.size() < n; ++i)
        t += chars[i % 4];
    return t;
}

std::string encode(const std::string &t, int encoding) {
    return encoding == MIME_ENC_BASE64 ? mailtest::encode_base64(t) : encoding == MIME_ENC_QP ? mailtest::encode_qp(t) : t;
}

// ------------------------------------------------------------------ mails

// A header object and a body record; released at the end of the scope.
struct Mail {
    mail_body_t record{};
    Mail(const std::string &header_lines, const std::string &body) {
        mailhdr_init();
        record.header = mailhdr_alloc();
        std::istringstream in(header_lines);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            EXPECT_EQ(mailhdr_parseline(record.header, line.c_str()), 0) << line;
        }
        record.text = slab_dstrdup(body.c_str(), "test", __LINE__);
    }
    ~Mail() {
        mime_free_buffer(&record.text);
        mailhdr_free(record.header);
    }
    Mail(const Mail &) = delete;
    Mail &operator=(const Mail &) = delete;
    std::string shown(int allow_html = 1) {
        mime_decode_body(&record, allow_html);
        return record.text ? record.text : "(null)";
    }
};

constexpr const char *kEncodingNames[] = {"7bit", "base64", "quoted-printable"};

std::string single_part_header(const char *charset, int encoding) {
    return std::string("Content-Type: text/plain; charset=") + charset +
           "\nContent-Transfer-Encoding: " + kEncodingNames[encoding] + "\n";
}

} // namespace

namespace {

class Stream : public mailtest::MailTest {};

struct CharsetRow {
    const char *name;
    int32_t code;
};

constexpr CharsetRow kCharsets[] = {
    {"utf-8", 1},        {"us-ascii", 2},     {"ISO-8859-1", 3},    {"ISO-8859-2", 4},
    {"ISO-8859-3", 5},   {"ISO-8859-4", 6},   {"ISO-8859-9", 7},    {"ISO-8859-10", 8},
    {"ISO-8859-15", 11}, {"ISO-8859-16", 12}, {"windows-1250", 13}, {"windows-1252", 14},
    {"windows-1254", 15}, {"ISO-8859-7", 20},   {"KOI8-R", 23},
};

// A part: `filler` ASCII bytes, then mixed text up to `length` bytes.
struct Shape {
    const char *name;
    size_t filler;
    size_t length;
};

constexpr Shape kShapes[] = {
    {"empty", 0, 0},
    {"short", 0, 300},
    {"long_mixed", 0, 60000},
    {"exactly_the_cut", 4087, 4087},
    {"one_byte_over_the_cut", 4088, 4088},
    // A converted character of two to four bytes begins 1, 2 or 3 bytes
    // before the cut (for single-byte charsets: wherever their bytes land).
    {"character_across_the_cut_1", 4086, 4300},
    {"character_across_the_cut_2", 4085, 4300},
    {"character_across_the_cut_3", 4084, 4300},
    {"past_several_pieces", 4095, 20000},
    // An identity part of one byte less than a piece is shown from blocks
    // sized to it; one of a whole piece goes piece by piece.
    {"one_below_a_piece", 0, 4095},
    {"a_whole_piece", 0, 4096},
};

std::string content(const CharsetRow &cs, const Shape &shape) {
    if (cs.code == 1)
        return utf8_text(shape.filler, shape.length);
    std::string t(shape.filler, 'b');
    return t + single_byte_text(shape.length - shape.filler, shape.length, 30);
}

// The converted text made piece by piece is the start of the whole one, long
// enough for the cut, and the display texts are equal.
TEST_F(Stream, GeneratedPartsMatchTheWholeDecoding) {
    for (const CharsetRow &cs : kCharsets)
        for (const Shape &shape : kShapes)
            for (int encoding : {MIME_ENC_IDENTITY, MIME_ENC_BASE64, MIME_ENC_QP}) {
                SCOPED_TRACE(std::string(cs.name) + " " + shape.name + " " + kEncodingNames[encoding]);
                std::string part = encode(content(cs, shape), encoding);
                Converted whole = reference_converted(part, encoding, cs.code);
                char *prefix = nullptr;
                std::string given = part; // the call may decode it where it stands
                int r = mime_plain_text_prefix(given.data(), encoding, cs.code, kLimit, &prefix);
                ASSERT_EQ(r == 0, whole.showable);
                if (r == 0) {
                    ASSERT_NE(prefix, nullptr);
                    std::string p(prefix);
                    EXPECT_EQ(p, whole.text.substr(0, p.size()));
                    EXPECT_GE(p.size(), std::min(whole.text.size(), kLimit + 1));
                }
                slab_cbcontext_free(prefix, kMimeTag, __LINE__);
                Mail mail(single_part_header(cs.name, encoding), part);
                EXPECT_EQ(mail.shown(), reference_display(whole));
            }
}

// Decoder corners in pieces: the same texts as the whole-text decoders give.
TEST_F(Stream, DecoderCornersMatchTheWholeDecoders) {
    struct Case {
        const char *name;
        int encoding;
        std::string part;
    };
    const Case cases[] = {
        {"qp_equals_only", MIME_ENC_QP, std::string(20000, '=')},
        {"qp_final_equals", MIME_ENC_QP, "abc="},
        {"qp_final_equals_cr", MIME_ENC_QP, "abc=\r"},
        {"qp_equals_cr_digits", MIME_ENC_QP, "a=\rE9b=\r\nc=\nd"},
        {"qp_bad_digits", MIME_ENC_QP, "100=% =G1 =4"},
        {"qp_zero_byte_ends_the_text", MIME_ENC_QP, "ab=00cd"},
        // One piece whose decoded bytes run past the cut after a zero byte.
        {"qp_zero_byte_before_the_cut", MIME_ENC_QP, "a=00" + std::string(4090, 'b')},
        {"qp_escapes_across_pieces", MIME_ENC_QP, std::string(4095, 'x') + "=E9=E9=\r\n=E9" + std::string(9000, 'y')},
        {"base64_inner_padding", MIME_ENC_BASE64, "QQ==QQ=="},
        {"base64_one_group", MIME_ENC_BASE64, "QUJD"},
        {"base64_short_final_group", MIME_ENC_BASE64, "QUJDRA"},
        {"base64_zero_bytes_end_the_text", MIME_ENC_BASE64, "QUJDAAAAREVG"},
        {"base64_noise_only", MIME_ENC_BASE64, std::string(10000, '*')},
        {"base64_groups_across_pieces", MIME_ENC_BASE64, mailtest::encode_base64(std::string(9000, '\xE9'))},
    };
    for (const Case &c : cases)
        for (const CharsetRow &cs : {kCharsets[0], kCharsets[2]}) {
            SCOPED_TRACE(std::string(c.name) + " " + cs.name);
            Converted whole = reference_converted(c.part, c.encoding, cs.code);
            Mail mail(single_part_header(cs.name, c.encoding), c.part);
            EXPECT_EQ(mail.shown(), reference_display(whole));
        }
}

// Empty lines and white space by reference, mixed in every order: the
// display text is that of the two passes run in full (the second collapses
// the runs that references make beside the text's own line feeds).
TEST_F(Stream, WhiteSpaceReferencesMatchTheTwoPasses) {
    static constexpr const char *pieces[] = {"a", "\n", " ", "\t", "\r", "&#10;", "&#32;", "&#9;", "&#13;",
                                             "&nbsp;", "&amp;", "&", "\n\n", "\r\n"};
    Rng rng{42};
    for (int i = 0; i < 3000; ++i) {
        std::string part;
        for (uint32_t n = 1 + rng.below(12); n > 0; --n)
            part += pieces[rng.below(sizeof pieces / sizeof pieces[0])];
        SCOPED_TRACE(testing::PrintToString(part));
        Converted whole = reference_converted(part, MIME_ENC_IDENTITY, kCharsetUtf8);
        Mail mail(single_part_header("utf-8", MIME_ENC_IDENTITY), part);
        ASSERT_EQ(mail.shown(), reference_display(whole));
    }
}

// ------------------------------------------------------------ whole mails

struct ReferencePart {
    bool found = false;
    std::string text;
    int encoding = MIME_ENC_IDENTITY;
    int kind = 0;
    int32_t charset = 0;
};

// The part to show, chosen with the unit's own functions.
ReferencePart reference_part(const mail_body_t &record) {
    ReferencePart p;
    char *type = stringlist_join(mailhdr_get_value(record.header, MAILHDR_FLD_CONTENT_TYPE), "");
    if (strncasecmp(type, "multipart", 9) == 0) {
        char boundary[kMimeBoundaryBuffer];
        mime_found_part found{nullptr, 0, MIME_ENC_IDENTITY, 0, 0, record.attachment_state};
        if (mime_get_boundary(type, boundary) == 0)
            mime_find_text_part(record.text, boundary, mime_multipart_flags(type + 9), &found);
        p.found = found.text != nullptr;
        p.encoding = found.encoding;
        p.kind = found.kind;
        p.charset = found.charset;
        if (found.text)
            p.text = found.length ? std::string(found.text, found.length) : std::string(found.text);
    } else {
        const stringlist_t *cte = mailhdr_get_value(record.header, MAILHDR_FLD_CONTENT_TRANSFER_ENCODING);
        p.encoding = cte ? mime_encoding_code(cte->text) : MIME_ENC_IDENTITY;
        p.charset = mime_part_charset(type, type + strlen(type));
        p.kind = strcasestr(type, "text/plain") ? MIME_KIND_PLAIN : strcasestr(type, "text/html") ? MIME_KIND_HTML : 0;
        p.found = p.charset != 0 && p.kind != 0;
        p.text = record.text;
    }
    slab_cbcontext_free(type, "stringlist", __LINE__);
    return p;
}

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The header lines and the body of a mail text.
std::pair<std::string, std::string> split_mail(const std::string &mail) {
    size_t end = mail.find("\n\n");
    size_t crlf = mail.find("\r\n\r\n");
    if (crlf != std::string::npos && crlf < end)
        return {mail.substr(0, crlf + 2), mail.substr(crlf + 4)};
    return {mail.substr(0, end + 1), mail.substr(end + 2)};
}

// Returns whether the mail had a plain display to compare.
bool expect_same_display(const std::string &mail_text) {
    auto [header, body] = split_mail(mail_text);
    Mail mail(header, body);
    ReferencePart part = reference_part(mail.record);
    if (!part.found || part.kind != MIME_KIND_PLAIN || part.encoding == MIME_ENC_OTHER)
        return false; // not a plain display: the whole-part path, tested with the body decoder
    std::string expected = reference_display(reference_converted(part.text, part.encoding, part.charset));
    EXPECT_EQ(mail.shown(), expected);
    return true;
}

TEST_F(Stream, SampleMailsMatchTheWholeDecoding) {
    int plain = 0;
    for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() != ".eml")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::string mail = read_file(entry.path());
        // The mail, and the same with its body repeated past the cut.
        auto [header, body] = split_mail(mail);
        std::string longer;
        while (longer.size() < 30000)
            longer += body;
        plain += expect_same_display(mail) + expect_same_display(header + "\n" + longer);
    }
    EXPECT_GE(plain, 8); // four samples show plain text
}

// A long plain part in front of an HTML alternative: the piecewise decoding
// stops at the part's end, not at the end of the body.
TEST_F(Stream, MultipartPlainPartEndsAtItsBoundary) {
    for (int encoding : {MIME_ENC_IDENTITY, MIME_ENC_BASE64, MIME_ENC_QP})
        for (size_t length : {size_t{200}, size_t{4087}, size_t{50000}}) {
            SCOPED_TRACE(std::string(kEncodingNames[encoding]) + " " + std::to_string(length));
            std::string text = single_byte_text(length, 7, 20);
            std::string mail = std::string("Content-Type: multipart/alternative; boundary=\"b1\"\n\n") +
                               "--b1\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
                               "Content-Transfer-Encoding: " +
                               kEncodingNames[encoding] + "\r\n\r\n" + encode(text, encoding) +
                               "\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html</p>\r\n--b1--\r\n";
            EXPECT_TRUE(expect_same_display(mail));
        }
}

// HTML keeps the whole-part path: text far behind the cut still shows.
TEST_F(Stream, HtmlIsDecodedWhole) {
    std::string html = "<!--" + std::string(20000, 'x') + "--><p>Hallo</p>";
    Mail mail("Content-Type: text/html; charset=utf-8\n", html);
    EXPECT_NE(mail.shown().find("Hallo"), std::string::npos);
}

// ------------------------------------------------------------ the bound

// A 50 MiB part needs less than 64 KiB of heap beyond what was live before,
// and shows what decoding it whole shows.
TEST_F(Stream, FiftyMebibytePartStaysWithinTheBound) {
    constexpr size_t kPart = 50u << 20;
    const std::string block = single_byte_text(57 * 18, 3, 30); // whole base64 lines
    for (int encoding : {MIME_ENC_IDENTITY, MIME_ENC_BASE64, MIME_ENC_QP}) {
        SCOPED_TRACE(kEncodingNames[encoding]);
        const std::string encoded_block = encode(block, encoding);
        std::string part;
        part.reserve(kPart + encoded_block.size());
        while (part.size() < kPart)
            part += encoded_block;
        std::string expected = reference_display(reference_converted(part, encoding, 3));
        Mail mail(single_part_header("ISO-8859-1", encoding), part);
        std::string().swap(part);
        long before = slab_debug_live_bytes(nullptr);
        slab_debug_reset_peak();
        std::string shown = mail.shown();
        EXPECT_LT(slab_debug_peak_bytes() - before, 64 * 1024);
        EXPECT_EQ(shown, expected);
    }
}

// A plain mail of less than 4 KiB takes no more heap than twice its size and
// 4 KiB from its header lines to its display text (its header object, its
// raw body and every block of the decoding included): the sample mails that
// show plain text, and generated mails of every transfer encoding.
TEST_F(Stream, SmallPlainMailTakesHeapSizedToIt) {
    struct Case {
        const char *name;
        const char *charset;
        int encoding;
        size_t length;          // of the text before its transfer encoding
        uint32_t high_percent;  // of a single-byte text
    };
    constexpr Case cases[] = {
        {"latin1_qp_german_1k", "ISO-8859-1", MIME_ENC_QP, 1000, 3},
        {"latin1_qp_german_3k", "ISO-8859-1", MIME_ENC_QP, 3000, 3},
        {"latin1_identity_3k", "ISO-8859-1", MIME_ENC_IDENTITY, 3500, 30},
        {"cp1252_base64_2k", "windows-1252", MIME_ENC_BASE64, 2000, 30},
        {"utf8_base64_2k", "utf-8", MIME_ENC_BASE64, 2000, 0},
        {"utf8_identity_3k", "utf-8", MIME_ENC_IDENTITY, 3500, 0},
        {"ascii_qp_500", "us-ascii", MIME_ENC_QP, 500, 0},
    };
    auto expect_small = [](const std::string &header, const std::string &body) {
        const size_t size = header.size() + body.size();
        ASSERT_LT(size, 4096u);
        long before = slab_debug_live_bytes(nullptr);
        slab_debug_reset_peak();
        {
            Mail mail(header, body);
            EXPECT_NE(mail.shown(), kNotShowable);
        }
        EXPECT_LE(slab_debug_peak_bytes() - before, static_cast<long>(2 * size + 4096)) << size << " bytes";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = std::string(c.charset) == "utf-8" ? utf8_text(c.length / 2, c.length)
                                                             : single_byte_text(c.length, 7, c.high_percent);
        expect_small(single_part_header(c.charset, c.encoding), encode(text, c.encoding));
    }
    for (const char *name : {"plain_latin1_qp.eml", "utf8_base64.eml", "alternative.eml", "mixed_pdf.eml"}) {
        SCOPED_TRACE(name);
        auto [header, body] = split_mail(read_file(std::filesystem::path(EXAMPLES_DIR) / name));
        expect_small(header, body);
    }
}

// Out of memory anywhere: the text the whole decoding gives, or no text, or
// the notice; nothing leaks.
TEST_F(Stream, NoMemoryGivesNoTextOrTheNotice) {
    struct Case {
        const char *name;
        const char *charset;
        int encoding;
    };
    constexpr Case cases[] = {
        {"latin1_qp", "ISO-8859-1", MIME_ENC_QP},
        {"latin1_identity", "ISO-8859-1", MIME_ENC_IDENTITY},
        {"utf8_base64", "utf-8", MIME_ENC_BASE64},
        {"utf8_identity", "utf-8", MIME_ENC_IDENTITY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string part = encode(utf8_text(4086, 9000), c.encoding);
        std::string expected =
            reference_display(reference_converted(part, c.encoding, utf8_charset_lookup(c.charset)));
        auto step = [&](mailtest::Fault &fault) {
            Mail mail(single_part_header(c.charset, c.encoding), part);
            fault.arm();
            mime_decode_body(&mail.record, 1);
            fault.disarm();
            std::string shown = mail.record.text ? mail.record.text : "(null)";
            if (fault.failed())
                EXPECT_TRUE(shown == "(null)" || shown == kNotShowable) << shown.substr(0, 40);
            else
                EXPECT_EQ(shown, expected);
        };
        EXPECT_GT(mailtest::alloc_failure_sweep(step, false), 3);
        EXPECT_GT(mailtest::alloc_failure_sweep(step, true), 3);
    }
}

} // namespace

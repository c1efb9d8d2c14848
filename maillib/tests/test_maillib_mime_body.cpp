// Body decoding for display: part choice, transfer decoding and conversion,
// the HTML and plain-text finishes, the notice text and the untouched cases.
#include <cstring>
#include <string>

#include "maillib.h"
#include "maillib_mime.h"
#include "mailtest.hpp"
#include "multipart_shapes.hpp"

namespace {

// Expected in the rows where no text can be shown, for example an unknown charset, a type that is
// not text, HTML that the caller did not allow, or a missing body. The comparison is byte for
// byte, so the constant has to match the notice that mime_decode_body writes, down to the full
// stop.
constexpr const char *kNotShowable = "Diese E-Mail ist nicht anzeigbar.";

// Names each test after its row. GoogleTest takes only letters, digits and underscores here and
// wants unique names within one instantiation, which is why the row names are written like
// identifiers. The call operator is a template so that BodyCase and CutCase can share it; a row
// type needs no more than a name member that converts to std::string.
struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P> &row) const {
        return row.param.name;
    }
};

// A header object filled from header lines separated by "\n".
mailhdr_t *make_header(const std::string &lines) {
    // The caller owns the returned object and releases it with mailhdr_free. If the allocation
    // gives null, the loop is skipped and null is returned, which the Mail destructor allows for.
    mailhdr_t *h = mailhdr_alloc();
    size_t start = 0;
    // A last line without a line feed ends at the size of the string, and start then moves one
    // past it, which ends the loop. A folded field such as "boundary" on its own tab-indented line
    // reaches the parser as a separate line with its leading white space, so joining it to the
    // field before is left to mailhdr_parseline.
    while (h && start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            end = lines.size();
        // EXPECT instead of ASSERT, because the ASSERT macros return without a value and cannot
        // stand in a function that returns a pointer.
        EXPECT_EQ(mailhdr_parseline(h, lines.substr(start, end - start).c_str()), 0);
        start = end + 1;
    }
    return h;
}

// A record whose body is an exact-length block of the platform allocator.
struct Mail {
    // Value-initialised, so that fields the constructor does not set start as zero or null.
    mail_body_t record{};
    Mail(const std::string &headers, const char *body, int32_t state = 0) {
        // Runs before the first header object is allocated. It is called again for each Mail, also
        // while another Mail is alive, as in EncodingLinesJoined.
        mailhdr_init();
        record.header = make_header(headers);
        // The block has to come from slab_dstrdup, since the record's text is released through
        // mime_free_buffer and not by delete. A null body stays null, which gives the rows for a
        // mail without a body.
        record.text = body ? slab_dstrdup(body, "test", __LINE__) : nullptr;
        record.attachment_state = state;
    }
    // Frees what the record holds at this point, which after mime_decode_body may be another block
    // than the one the constructor made. A test must therefore not keep a pointer to the text
    // beyond the life of its Mail.
    ~Mail() {
        mime_free_buffer(&record.text);
        if (record.header)
            mailhdr_free(record.header);
    }
    // A copy would hold the same header and text pointers, and both destructors would free them.
    Mail(const Mail &) = delete;
    Mail &operator=(const Mail &) = delete;
};

// One mail and its display text. The headers are lines separated by "\n", as make_header splits
// them, and allow_html is handed on as the second argument of mime_decode_body. Both body and
// expected are C strings, so no row can hold a NUL byte within its text.
struct BodyCase {
    const char *name;
    const char *headers;
    const char *body;
    int allow_html;
    const char *expected; // null: the body text ends up null
};

class DecodeBody : public mailtest::MailTestP<BodyCase> {};

// Decoding happens in place: the record goes in with the raw body and its text is compared
// afterwards. The null check is an ASSERT because building a std::string from a null pointer is
// undefined.
TEST_P(DecodeBody, DisplayText) {
    const BodyCase &c = GetParam();
    Mail m(c.headers, c.body);
    mime_decode_body(&m.record, c.allow_html);
    if (!c.expected) {
        EXPECT_EQ(m.record.text, nullptr);
        return;
    }
    ASSERT_NE(m.record.text, nullptr);
    EXPECT_EQ(std::string(m.record.text), std::string(c.expected));
}

// Macros and not constants, because the rows join them with neighbouring string literals, as in
// PLAIN_UTF8 followed by "\nContent-Transfer-Encoding: base64".
#define PLAIN_UTF8 "Content-Type: text/plain; charset=utf-8"
// With this boundary a part starts at "--b" and the multipart ends at "--b--".
#define MULTI "Content-Type: multipart/alternative; boundary=b"

// Bodies without parts. In "caf=E9" the escape gives byte E9, which is U+00E9 in ISO-8859-1 and so
// C3 A9 in UTF-8. Under US-ASCII each byte from 0x80 up becomes a star: FC and DF give "Gr**e". An
// unusable charset leads to the notice, while an unknown transfer encoding or a missing
// Content-Type keeps the raw body, with its line feeds and references. Literals such as "\xDF" "e"
// are split because a hexadecimal escape would take the "e" as a further digit.
INSTANTIATE_TEST_SUITE_P(
    Single, DecodeBody,
    ::testing::Values(
        BodyCase{"latin1_qp", "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: quoted-printable",
                 "caf=E9", 0, "caf\xC3\xA9"},
        // "R3LDvMOfZQ==" is Python's base64 of the UTF-8 bytes of "Grüße".
        BodyCase{"utf8_base64", PLAIN_UTF8 "\nContent-Transfer-Encoding: base64", "R3LDvMOfZQ==", 0,
                 "Gr\xC3\xBC\xC3\x9F" "e"},
        BodyCase{"utf8_identity_unconverted", PLAIN_UTF8, "\xFF\xFEok", 0, "\xFF\xFEok"},
        BodyCase{"ascii_stars", "Content-Type: text/plain; charset=us-ascii", "Gr\xFC\xDF" "e", 0, "Gr**e"},
        BodyCase{"windows1252_8bit", "Content-Type: text/plain; charset=windows-1252\nContent-Transfer-Encoding: 8bit",
                 "\x80 5", 0, "\xE2\x82\xAC 5"},
        BodyCase{"type_upper_case_single", "Content-Type: TEXT/PLAIN; charset=utf-8", "x", 0, "x"},
        BodyCase{"type_mixed_case_single", "Content-Type: Text/Plain; charset=\"iso-8859-1\"", "K\xF6ln", 0,
                 "K\xC3\xB6ln"},
        BodyCase{"html_type_mixed_case_single", "Content-Type: Text/HTML; charset=utf-8", "<b>x</b>", 1, "x "},
        BodyCase{"no_charset_is_us_ascii", "Content-Type: text/plain", "Gr\xFC\xDF" "e", 0, "Gr**e"},
        BodyCase{"html_no_charset_is_us_ascii", "Content-Type: text/html", "<p>Gr\xFC\xDF" "e</p>", 1, "Gr**e "},
        BodyCase{"charset_behind_long_name",
                 "Content-Type: text/plain; name=\"Protokoll der Sitzung vom 12. Mai 2024.txt\";\n charset=ISO-8859-1",
                 "K\xF6ln", 0, "K\xC3\xB6ln"},
        BodyCase{"charset_name_upper_case", "Content-Type: text/plain; CHARSET=ISO-8859-1", "K\xF6ln", 0,
                 "K\xC3\xB6ln"},
        BodyCase{"charset_spaces_around_equals", "Content-Type: text/plain; charset = utf-8", "\xC3\xA4", 0,
                 "\xC3\xA4"},
        BodyCase{"charset_empty", "Content-Type: text/plain; charset=", "x", 0, kNotShowable},
        BodyCase{"charset_quote_unclosed", "Content-Type: text/plain; charset=\"utf-8", "x", 0, kNotShowable},
        // RFC 2231: an empty extended value names the charset before its
        // apostrophes.
        BodyCase{"charset_extended_form_empty_value", "Content-Type: text/plain; charset*=utf-8''", "\xC3\xA4", 0,
                 "\xC3\xA4"},
        BodyCase{"charset_extended_form", "Content-Type: text/plain; charset*=us-ascii'de'iso-8859-1", "K\xF6ln", 0,
                 "K\xC3\xB6ln"},
        BodyCase{"charset_continuations", "Content-Type: text/plain; charset*0=iso-8859; charset*1*=%2D1", "K\xF6ln",
                 0, "K\xC3\xB6ln"},
        BodyCase{"charset_plain_wins", "Content-Type: text/plain; charset*=''utf-8; charset=iso-8859-1", "K\xF6ln", 0,
                 "K\xC3\xB6ln"},
        // A type without a slash is text/plain in US-ASCII, with the charset
        // that it names.
        BodyCase{"type_bare_word", "Content-Type: text", "Gr\xFC\xDF" "e", 0, "Gr**e"},
        BodyCase{"type_two_words_with_charset", "Content-Type: text plain; charset=iso-8859-1", "K\xF6ln", 0,
                 "K\xC3\xB6ln"},
        BodyCase{"type_other_bare_word", "Content-Type: plain; charset=utf-8", "\xC3\xA4", 0, "\xC3\xA4"},
        BodyCase{"type_multipart_without_slash", "Content-Type: multipart; boundary=b", "--b\r\nx", 0,
                 "--b\r\nx"},
        BodyCase{"type_empty", "Content-Type: ", "x", 0, "x"},
        BodyCase{"unknown_charset", "Content-Type: text/plain; charset=x-unknown-test", "x", 0, kNotShowable},
        BodyCase{"utf16_stays_unknown", "Content-Type: text/plain; charset=utf-16", "x", 0, kNotShowable},
        BodyCase{"replacement_label_stays_unknown", "Content-Type: text/plain; charset=iso-2022-kr", "x", 0,
                 kNotShowable},
        BodyCase{"standard_label_koi8_r", "Content-Type: text/plain; charset=koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", 0,
                 "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        BodyCase{"standard_label_cp1252_is_windows_1252", "Content-Type: text/plain; charset=cp1252", "\x80", 0,
                 "\xE2\x82\xAC"},
        BodyCase{"not_text", "Content-Type: application/pdf; charset=utf-8", "x", 0, kNotShowable},
        BodyCase{"latin8_by_table_file", "Content-Type: text/plain; charset=iso-8859-14", "\xA1", 0, "\xE1\xB8\x82"},
        BodyCase{"no_body", PLAIN_UTF8, nullptr, 0, kNotShowable},
        BodyCase{"uuencode_kept_raw", PLAIN_UTF8 "\nContent-Transfer-Encoding: x-uuencode", "begin 644 a\n\n\n&amp;", 0,
                 "begin 644 a\n\n\n&amp;"},
        BodyCase{"no_content_type_kept_raw", "Subject: hi", "a\n\n\n\nb&amp;", 0, "a\n\n\n\nb&amp;"},
        BodyCase{"html_refused", "Content-Type: text/html; charset=utf-8", "<p>x</p>", 0, kNotShowable},
        // Expected value from the HTML reduction rules: each closing tag inside
        // an element writes a space; no cut and no collapsing follow.
        BodyCase{"html_reduced", "Content-Type: text/html; charset=utf-8", "<p>Hello</p><p>World</p>", 1,
                 "Hello World "},
        BodyCase{"html_not_collapsed", "Content-Type: text/html; charset=utf-8", "a<br>\n\n\n&nbsp;\n\nb", 1,
                 "a\n \nb"},
        BodyCase{"html_base64", "Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: base64",
                 "PGI+/DwvYj4=" /* "<b>" 0xFC "</b>" */, 1, "\xC3\xBC "}),
    CaseName());

// The finish for plain text: references are decoded and a run of line feeds shrinks to two. A run
// goes from its first to its last line feed, with blanks and carriage returns between them
// swallowed: "a\n  \r\nb" gives "a\n\nb", but the spaces in "a\n  b" stay. Decoding can create a
// new run. In "x\n&nbsp;\ny" the two line feeds stand apart until the reference turns into a
// space; "\n \n" is then a run and becomes "\n\n", so collapsing has to happen after decoding too.
INSTANTIATE_TEST_SUITE_P(
    Plain, DecodeBody,
    ::testing::Values(BodyCase{"amp", PLAIN_UTF8, "a&amp;b", 0, "a&b"},
                      BodyCase{"lone_amp", PLAIN_UTF8, "a&b", 0, "a&b"},
                      BodyCase{"amp_at_end", PLAIN_UTF8, "a&", 0, "a&"},
                      BodyCase{"numeric", PLAIN_UTF8, "x&#233;y", 0, "x\xC3\xA9y"},
                      BodyCase{"euro_three_bytes", PLAIN_UTF8, "&#8364;", 0, "\xE2\x82\xAC"},
                      BodyCase{"unknown_entity", PLAIN_UTF8, "&foo; &AMP;", 0, "&foo; &AMP;"},
                      BodyCase{"three_line_feeds", PLAIN_UTF8, "a\n\n\nb", 0, "a\n\nb"},
                      BodyCase{"blank_line_with_spaces", PLAIN_UTF8, "a\n  \r\nb", 0, "a\n\nb"},
                      BodyCase{"single_line_feed_keeps_spaces", PLAIN_UTF8, "a\n  b", 0, "a\n  b"},
                      BodyCase{"spaces_after_last_line_feed_kept", PLAIN_UTF8, "a\n\n\n \tb", 0, "a\n\n \tb"},
                      BodyCase{"carriage_return_before_run_kept", PLAIN_UTF8, "a\r\n\r\n\r\nb", 0, "a\r\n\nb"},
                      BodyCase{"reference_run_collapsed_again", PLAIN_UTF8, "x\n&nbsp;\ny", 0, "x\n\ny"},
                      // A line feed, tab or carriage return by reference makes
                      // a run too; text without such references has none left.
                      BodyCase{"reference_line_feed_run_collapsed_again", PLAIN_UTF8, "x\n&#10;\ny", 0, "x\n\ny"},
                      BodyCase{"reference_tab_run_collapsed_again", PLAIN_UTF8, "x\n&#9;\ny", 0, "x\n\ny"},
                      BodyCase{"reference_return_run_collapsed_again", PLAIN_UTF8, "x\n&#13;\n\ny z", 0, "x\n\ny z"},
                      BodyCase{"reference_line_feed_after_blanks", PLAIN_UTF8, "x\n \t&#10;y", 0, "x\n\ny"},
                      BodyCase{"empty_body", PLAIN_UTF8, "", 0, ""}),
    CaseName());

// Plain results begin and end with "\r\n" because the part's text starts at the line break of the
// blank line after its headers and reaches up to the next delimiter. In the HTML row the first
// white space run shrinks to "\r", the opening and the closing tag each write a space, and the
// last line break is dropped after that space, giving "\r x ". In the quoted-printable row "=3D"
// gives "=" and the "=" at the line's end joins the lines, so "a=3D=\r\nb" reads "a=b"; the second
// part does not show.
INSTANTIATE_TEST_SUITE_P(
    Multipart, DecodeBody,
    ::testing::Values(
        BodyCase{"plain_part", MULTI, "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nK\xF6ln\r\n--b--", 0,
                 "\r\nK\xC3\xB6ln\r\n"},
        BodyCase{"type_upper_case_recognised", MULTI,
                 "--b\r\nContent-Type: TEXT/PLAIN; charset=utf-8\r\n\r\nx\r\n--b--", 0, "\r\nx\r\n"},
        BodyCase{"qp_part_cut_at_boundary", MULTI,
                 "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                 "a=3D=\r\nb\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsecond\r\n--b--",
                 0, "\r\na=b\r\n"},
        BodyCase{"html_part", MULTI, "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<i>x</i>\r\n--b--", 1,
                 "\r x "},
        BodyCase{"latin6_by_table_file", MULTI,
                 "--b\r\nContent-Type: text/plain; charset=ISO-8859-10\r\n\r\n\xBB\r\n--b--", 0, "\r\n\xC5\xA7\r\n"},
        BodyCase{"no_text_part", MULTI, "--b\r\nContent-Type: image/png\r\n\r\npng\r\n--b--", 0, kNotShowable},
        BodyCase{"no_boundary_in_body", MULTI, "just text", 0, kNotShowable},
        BodyCase{"unclosed_boundary_quote", "Content-Type: multipart/mixed; boundary=\"b",
                 "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nx\r\n--b--", 0, kNotShowable},
        BodyCase{"multipart_no_body", MULTI, nullptr, 0, kNotShowable},
        BodyCase{"folded_content_type", "Content-Type: multipart/alternative;\n\tboundary=\"b\"",
                 "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfolded\r\n--b--", 0, "\r\nfolded\r\n"},
        BodyCase{"untyped_part_is_us_ascii", MULTI, "--b\r\n\r\nGr\xFC\xDF" "e\r\n--b--", 0, "\r\nGr**e\r\n"},
        BodyCase{"part_without_charset_is_us_ascii", MULTI,
                 "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b\r\n"
                 "Content-Type: text/html; charset=utf-8\r\n\r\n<p>html</p>\r\n--b--",
                 0, "\r\nplain\r\n"}),
    CaseName());

// The boundary parameter in the forms mailers write it.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, DecodeBody,
    ::testing::Values(
        // The "--" in the text tells a found boundary from none (which
        // would be searched as "--").
        BodyCase{"name_upper_case", "Content-Type: multipart/alternative; BOUNDARY=\"b\"",
                 "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nx -- y\r\n--b--", 0, "\r\nx -- y\r\n"},
        BodyCase{"spaces_around_equals", "Content-Type: multipart/mixed; boundary = \"b\"",
                 "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nx -- y\r\n--b--", 0, "\r\nx -- y\r\n"},
        BodyCase{"unquoted_before_semicolon",
                 "Content-Type: multipart/alternative;\n\tboundary=Apple-Mail-1;\n\ttype=x",
                 "--Apple-Mail-1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nx\r\n--Apple-Mail-1--", 0,
                 "\r\nx\r\n"}),
    CaseName());

// A multipart part in a transfer encoding we do not know shows as its own
// text, taken as unencoded; a single part keeps its raw body (above).
INSTANTIATE_TEST_SUITE_P(
    UnknownEncodingInPart, DecodeBody,
    ::testing::Values(
        BodyCase{"seven_dash_bit", "Content-Type: multipart/mixed; boundary=b",
                 "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 7-bit\r\n\r\n"
                 "K\xF6ln\r\n--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                 "JVBERg==\r\n--b--",
                 0, "\r\nK\xC3\xB6ln\r\n"},
        BodyCase{"quoted_printable_with_space", MULTI,
                 "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted printable\r\n\r\n"
                 "caf=C3=A9 &amp;\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>h</p>\r\n--b--",
                 0, "\r\ncaf=C3=A9 &\r\n"},
        BodyCase{"html_part", MULTI,
                 "--b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: x-unknown\r\n\r\n"
                 "<i>x</i>\r\n--b--",
                 1, "\r x "}),
    CaseName());

class Body : public mailtest::MailTest {};

// A Content-Transfer-Encoding of several lines is read joined: a repeated
// field adds a line ("quoted-" and "printable" give a known name), a folded
// one keeps the continuation's leading space ("quoted- printable" is no known
// name, code 3, so the raw body stays).
TEST_F(Body, EncodingLinesJoined) {
    // The repeated field reaches the parser as two complete header lines, whereas the folded one
    // below is a single field whose second line starts with a space. Reading "a=3Db" as "a=b"
    // proves that the encoding was recognised.
    Mail repeated(PLAIN_UTF8 "\nContent-Transfer-Encoding: quoted-\nContent-Transfer-Encoding: printable", "a=3Db");
    mime_decode_body(&repeated.record, 0);
    ASSERT_NE(repeated.record.text, nullptr);
    EXPECT_STREQ(repeated.record.text, "a=b");
    Mail folded(PLAIN_UTF8 "\nContent-Transfer-Encoding: quoted-\n printable", "a=3Db");
    mime_decode_body(&folded.record, 0);
    ASSERT_NE(folded.record.text, nullptr);
    EXPECT_STREQ(folded.record.text, "a=3Db");
}

TEST_F(Body, NullRecordOrHeaderUntouched) {
    mime_decode_body(nullptr, 1);
    // Built by hand because Mail always makes a header, and the null header is the point here. The
    // text must then be freed by hand at the end.
    mail_body_t record{};
    record.text = slab_dstrdup("raw", "test", __LINE__);
    // A starting value other than zero, so that a reset to zero would show as well as a raise.
    record.attachment_state = 1;
    mime_decode_body(&record, 1);
    EXPECT_STREQ(record.text, "raw");
    EXPECT_EQ(record.attachment_state, 1);
    mime_free_buffer(&record.text);
}

// The attachment state is raised by the walk and never reset; a second call
// decodes the already decoded text again.
TEST_F(Body, StateKeptAndSecondCall) {
    // The reference is escaped twice to show that one call decodes one layer: "&amp;amp;" becomes
    // "&amp;", and the result is not read again within that call. The zip part behind the text
    // part is there to raise the attachment state from 0 to 2.
    Mail m("Content-Type: multipart/mixed; boundary=b",
           "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\na&amp;amp;b\r\n--b\r\n"
           "Content-Type: application/zip\r\n\r\nPK\r\n--b--",
           0);
    mime_decode_body(&m.record, 0);
    ASSERT_NE(m.record.text, nullptr);
    EXPECT_STREQ(m.record.text, "\r\na&amp;b\r\n");
    EXPECT_EQ(m.record.attachment_state, 2);
    // The header still names boundary b, but the text is now "\r\na&amp;b\r\n" without any "--b"
    // line. No part is found, and the notice replaces the text. Callers should thus decode a
    // record once.
    mime_decode_body(&m.record, 0);
    EXPECT_STREQ(m.record.text, kNotShowable) << "the decoded text has no boundary any more";
    EXPECT_EQ(m.record.attachment_state, 2);
}

// Hostile multipart bodies (bench/multipart_shapes.hpp) of 1 MiB: each shows
// its one text part, which lies behind all the pieces, whatever their
// boundaries and nesting. Their cost is measured in bench_mime_body and on
// the device.
struct Text {
    // The sink that the generators in multipart_shapes write to. Pieces are appended as C strings,
    // so the body stays free of NUL bytes and survives the copy through slab_dstrdup whole.
    std::string s;
    void add(const char *t) { s += t; }
    size_t size() const { return s.size(); }
};

class HostileShapes : public mailtest::MailTestP<multipart_shapes::Shape> {};

// The body is generated up to a size of 1 << 20, that is 1048576 bytes, and the matching
// Content-Type comes from the same shape, since the boundary in the header has to fit the
// generated delimiters. The expected text carries the line breaks around the part, as in the
// Multipart rows.
TEST_P(HostileShapes, ShowTheirText) {
    multipart_shapes::Shape shape = GetParam();
    Text body;
    multipart_shapes::body(shape, size_t{1} << 20, body);
    Mail m(multipart_shapes::content_type(shape), body.s.c_str());
    mime_decode_body(&m.record, 0);
    ASSERT_NE(m.record.text, nullptr);
    EXPECT_EQ(std::string(m.record.text), std::string("\r\n") + multipart_shapes::kShownText + "\r\n");
    // The depth counter lives outside the record, so a value left above zero would carry over into
    // the next mail. It has to be back at zero after deep nesting as well.
    EXPECT_EQ(mime_walk_depth, 0);
}

// The parameter is a bare Shape without a name member, so CaseName does not fit and a lambda asks
// multipart_shapes::name for the test name.
INSTANTIATE_TEST_SUITE_P(
    Shapes, HostileShapes,
    ::testing::Values(multipart_shapes::shared_boundary, multipart_shapes::own_boundary_mixed,
                      multipart_shapes::own_boundary_alternative, multipart_shapes::deep_nesting,
                      multipart_shapes::empty_digest_parts),
    [](const ::testing::TestParamInfo<multipart_shapes::Shape> &row) { return multipart_shapes::name(row.param); });

// No pass budget cuts a long walk short: a digest of 300 000 empty parts
// before its text part shows the text, not the notice.
TEST_F(Body, DigestOfManyEmptyPartsShowsItsText) {
    Text body;
    for (uint32_t i = 0; i < 300000; ++i)
        multipart_shapes::piece(multipart_shapes::empty_digest_parts, i, body);
    // The text part states its type because parts of a multipart/digest are message/rfc822 by
    // default. Its delimiter "--d" has to agree with the boundary named in the header below.
    body.add("--d\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nder Text\r\n--d--\r\n");
    Mail m("Content-Type: multipart/digest; boundary=d", body.s.c_str());
    mime_decode_body(&m.record, 0);
    ASSERT_NE(m.record.text, nullptr);
    EXPECT_STREQ(m.record.text, "\r\nder Text\r\n");
}

// The cut: 4087 bytes at most, never inside a UTF-8 sequence.
struct CutCase {
    // The number of leading letters shifts the bytes of tail against the limit, which decides how
    // many bytes of a character fall inside it.
    const char *name;
    size_t ascii;     // leading 'a' bytes
    const char *tail; // what follows them
    size_t length;    // length of the display text
};

class Cut : public mailtest::MailTestP<CutCase> {};

// The display text must be an exact prefix of the body. That holds because the rows contain
// neither references nor line feeds, so the passes after the cut have nothing to change; a row
// with "&amp;" would need its own expected text.
TEST_P(Cut, Length) {
    const CutCase &c = GetParam();
    std::string body = std::string(c.ascii, 'a') + c.tail;
    Mail m(PLAIN_UTF8, body.c_str());
    mime_decode_body(&m.record, 0);
    ASSERT_NE(m.record.text, nullptr);
    std::string shown(m.record.text);
    EXPECT_EQ(shown.size(), c.length);
    EXPECT_EQ(shown, body.substr(0, c.length));
}

// Behind 4086 letters, C3 is byte 4087 and A9 would be byte 4088, so the cut moves back to 4086.
// With 4084 letters three of the four bytes of F0 9F 99 82 would fit, and the cut moves back to
// 4084; with 4083 the character ends exactly at 4087 and stays. Stray continuation bytes belong to
// no lead byte, so there is nothing to move back to: seven of the eight are kept, 4080 + 7 = 4087.
INSTANTIATE_TEST_SUITE_P(
    Cases, Cut,
    ::testing::Values(CutCase{"long_text_cut", 5000, "", 4087}, CutCase{"exactly_limit_kept", 4087, "", 4087},
                      CutCase{"one_over_cut", 4088, "", 4087},
                      CutCase{"two_byte_split_moves_back", 4086, "\xC3\xA9zz", 4086},
                      CutCase{"two_byte_complete_kept", 4085, "\xC3\xA9zz", 4087},
                      CutCase{"three_byte_split_after_one", 4086, "\xE2\x82\xACz", 4086},
                      CutCase{"three_byte_split_after_two", 4085, "\xE2\x82\xACz", 4085},
                      CutCase{"four_byte_split_after_three", 4084, "\xF0\x9F\x99\x82z", 4084},
                      CutCase{"four_byte_complete_kept", 4083, "\xF0\x9F\x99\x82z", 4087},
                      CutCase{"stray_continuations_kept", 4080, "\x80\x80\x80\x80\x80\x80\x80\x80zz", 4087}),
    CaseName());

// The cut comes before the passes: a reference standing across byte 4087 is
// cut apart and stays as text.
TEST_F(Body, CutBeforeReferences) {
    // The body has 4084 + 5 = 4089 bytes, and the cut at 4087 leaves "&am", which has no semicolon
    // and is no reference. Were references decoded first, the text would be 4085 bytes long and
    // end in "&".
    std::string body = std::string(4084, 'a') + "&amp;";
    Mail m(PLAIN_UTF8, body.c_str());
    mime_decode_body(&m.record, 0);
    ASSERT_NE(m.record.text, nullptr);
    EXPECT_EQ(std::string(m.record.text), std::string(4084, 'a') + "&am");
}

// Calls the single step directly, with the read pointer on a line feed. The step advances both
// pointers and leaves the rest to its caller. In "\n \t\r\n  x" it reads five bytes, up to and
// including the second line feed, and writes two; the two blanks before "x" remain unread. In "\n
// x" no second line feed follows, so one byte is read and the blanks stay.
TEST_F(Body, CollapseNewlinesStep) {
    struct Case {
        const char *name;
        const char *text; // starts at the line feed
        const char *written;
        size_t read;
    } cases[] = {
        {"single", "\nx", "\n", 1},
        {"double", "\n\nx", "\n\n", 2},
        {"run_with_blanks", "\n \t\r\n  x", "\n\n", 5},
        {"blanks_only", "\n  x", "\n", 1},
        {"at_end", "\n", "\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A writable copy, since the function takes a pointer to char* and a literal is const. The
        // string's own NUL ends the text in the "at_end" case.
        std::string text = c.text;
        char *read = text.data();
        char out[8];
        // The fill makes any byte written beyond the reported end visible. Eight bytes are ample,
        // as the longest expected output is two line feeds.
        memset(out, 0xAB, sizeof out);
        char *write = out;
        mime_collapse_newlines(&read, &write);
        // The output has no terminating NUL, so its length comes from how far the write pointer
        // moved.
        EXPECT_EQ(std::string(out, static_cast<size_t>(write - out)), c.written);
        EXPECT_EQ(static_cast<size_t>(read - text.data()), c.read);
        // The byte at the write pointer must still hold the fill, which shows that the step adds
        // no NUL of its own. The cast is needed because a signed char holding 0xAB would compare
        // as a negative number.
        EXPECT_EQ(static_cast<unsigned char>(*write), 0xAB);
    }
}

} // namespace

// The multipart walk: boundary parameters, mixed/related detection, the part
// that is found, the attachment state and the nesting bound.
#include <cstring>
#include <memory>
#include <string>

#include "maillib_mime.h"
#include "mailtest.hpp"

namespace {

// Names each instance after its case row.
struct CaseName {
    // Works with any row type that has a member called name. GoogleTest accepts only letters,
    // digits and underscores here and refuses a name used twice under one instantiation prefix, so
    // a new row needs its own identifier-like name. The same name may come back under another
    // prefix of the same suite.
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P> &row) const {
        return row.param.name;
    }
};

// A heap copy of exactly the text's length, so that a read past its NUL is
// caught by the sanitizers.
std::unique_ptr<char[]> exact_copy(const std::string &s) {
    // One byte more than the text, for the NUL, and nothing after it. A std::string may hold spare
    // capacity or keep a short text inside itself, where a read beyond the end could go unnoticed.
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    // Copies size() + 1 bytes, so the terminator comes along from c_str(). The count comes from
    // the string and not from a search for a NUL, so the copy has the full length whatever bytes
    // the text holds.
    memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

// ------------------------------------------------------------ boundary

struct BoundaryCase {
    // Becomes the last part of the test's name through CaseName.
    const char *name;
    // The text in which the parameter is looked for, usually a whole Content-Type value. It may
    // hold folds, as line ends followed by white space.
    std::string text;
    // 0 or -1. The rows expect -1 only where an opening quote has no closing one. A text without
    // any boundary parameter gives 0, so a caller can tell it only by the bare "--" left in the
    // buffer.
    int result;
    // Includes the "--" that opens a delimiter line, so the parameter value abc is expected as
    // "--abc". The rows with -1 expect the bare "--" too: a value that was begun must not stay in
    // the buffer.
    std::string buffer; // what follows in the buffer up to its first NUL
};

class Boundary : public mailtest::MailTestP<BoundaryCase> {};

// Checks four things for each row: the result, the text in the buffer, the zero bytes behind it,
// and that neither the byte after the buffer nor the input text was touched.
TEST_P(Boundary, FillsBuffer) {
    const BoundaryCase &c = GetParam();
    auto text = exact_copy(c.text);
    // One byte larger than the buffer the function may use. The extra byte at the end is the guard
    // that is checked after the call.
    unsigned char area[kMimeBoundaryBuffer + 1];
    // Fills the area with a value that is neither zero nor a character of any row, so a byte the
    // function leaves alone differs from one it cleared. With a zeroed area the clearing loop
    // below would pass without any clearing.
    memset(area, 0xAB, sizeof area);
    // The area is unsigned so that its bytes compare equal to 0xAB. In a plain char, which is
    // signed on many platforms, the same byte would read as a negative number.
    char *buffer = reinterpret_cast<char *>(area);
    // No length is passed along with the text, so its NUL is the only end the function can go by.
    // That is why the heap copy of exact size is used here.
    EXPECT_EQ(mime_get_boundary(text.get(), buffer), c.result);
    EXPECT_EQ(std::string(buffer), c.buffer);
    // Starts at the terminator and runs to the buffer's end. For "--abc" that is byte 5 up to byte
    // kMimeBoundaryBuffer - 1, so the whole rest must be zero and not just one NUL. The assertion
    // stops at the first wrong byte and does not report each one after it.
    for (size_t i = c.buffer.size(); i < kMimeBoundaryBuffer; ++i)
        ASSERT_EQ(area[i], 0) << "byte " << i << " of the buffer is not cleared";
    // The rows whose value is cut to 128 characters put the most strain on this byte: they fill
    // "--" and 128 characters, 130 in all, before the terminator.
    EXPECT_EQ(area[kMimeBoundaryBuffer], 0xAB) << "written past the buffer";
    // Guards against a parser that ends a value by writing a NUL into the caller's text. Such a
    // write would shorten the string that is read back here.
    EXPECT_EQ(std::string(text.get()), c.text) << "the text was changed";
}

// Longer than the 128 characters kept of a boundary, so it serves the rows about cutting. It has
// to stand above k200_cut, which is built from it: objects at namespace scope are initialised in
// the order of their definitions in the file.
const std::string k200(200, 'x');
// A boundary buffer of the first 128 of them.
const std::string k200_cut = "--" + k200.substr(0, 128);

// In "continuations" the sections stand in the order 1, 0, 2. Section 0 is decoded from a%2D to
// "a-", then "-b" and "c" follow, which makes "--a--bc" with the leading dashes. In
// "continuations_cut_to_128" two sections of 100 characters join to 200 and the cut falls on the
// joined value, 28 characters into the second. In "extended_percent_kept" incomplete escapes,
// escapes that are not hexadecimal and %00 stay as written; a decoded %00 would end the C string
// early.
INSTANTIATE_TEST_SUITE_P(
    Cases, Boundary,
    ::testing::Values(
        BoundaryCase{"unquoted", "multipart/mixed; boundary=abc", 0, "--abc"},
        BoundaryCase{"quoted_with_space", "multipart/mixed; boundary=\"a b\"; x=1", 0, "--a b"},
        BoundaryCase{"unquoted_ends_at_semicolon", "multipart/mixed; boundary=abc;def x", 0, "--abc"},
        BoundaryCase{"other_punctuation_belongs", "multipart/mixed; boundary=a.b,c=d/e x", 0, "--a.b,c=d/e"},
        BoundaryCase{"ends_at_tab", "multipart/mixed; boundary=abc\tx", 0, "--abc"},
        BoundaryCase{"ends_at_line_end", "multipart/mixed; boundary=abc\r\n\ttype=x", 0, "--abc"},
        // Apple Mail folds after the ";": joined, the value is followed by
        // ";" and a tab.
        BoundaryCase{"folded_after_semicolon", "multipart/alternative;\tboundary=Apple-Mail-7--1234;\ttype=x", 0,
                     "--Apple-Mail-7--1234"},
        BoundaryCase{"first_in_any_case", "x; boundary=low; Boundary=up", 0, "--low"},
        BoundaryCase{"upper_case_name", "multipart/mixed; BOUNDARY=abc", 0, "--abc"},
        BoundaryCase{"mixed_case_name", "multipart/mixed; BoUnDaRy=\"abc\"", 0, "--abc"},
        BoundaryCase{"spaces_around_equals", "multipart/mixed; boundary = \"a b\" ; x=1", 0, "--a b"},
        BoundaryCase{"tab_before_unquoted", "multipart/mixed; boundary=\tabc", 0, "--abc"},
        BoundaryCase{"name_without_equals_skipped", "multipart/mixed; x-boundary-info; boundary=abc", 0, "--abc"},
        BoundaryCase{"empty_unquoted", "multipart/mixed; boundary=;", 0, "--"},
        // RFC 2231: extended values percent-decoded, their charset and
        // language not needed; continuations joined in the order of their
        // numbers up to the first missing one; the plain form wins.
        BoundaryCase{"extended_without_charset", "multipart/mixed; boundary*=abc", 0, "--abc"},
        BoundaryCase{"extended_with_charset", "multipart/mixed; boundary*=utf-8'en'a%20b%3Dc", 0, "--a b=c"},
        BoundaryCase{"extended_percent_kept", "multipart/mixed; boundary*=''a%2%zz%00%", 0, "--a%2%zz%00%"},
        BoundaryCase{"continuations", "multipart/mixed; boundary*1=\"-b\"; boundary*0*=us-ascii''a%2D; boundary*2=c",
                     0, "--a--bc"},
        BoundaryCase{"continuations_stop_at_gap", "multipart/mixed; boundary*0=a; boundary*2=c", 0, "--a"},
        BoundaryCase{"continuations_folded",
                     "multipart/alternative;\r\n boundary*0=\"----=_Part_1\";\r\n boundary*1=\"_2.3\"", 0,
                     "------=_Part_1_2.3"},
        BoundaryCase{"continuation_without_first", "multipart/mixed; boundary*1=b", 0, "--"},
        BoundaryCase{"continuation_first_number_kept", "x; boundary*0=a; boundary*0=z; boundary*1=b", 0, "--ab"},
        BoundaryCase{"continuation_number_out_of_range", "x; boundary*0=a; boundary*64=z; boundary*1000=y", 0, "--a"},
        BoundaryCase{"continuation_quote_unclosed", "x; boundary*0=\"a", -1, "--"},
        BoundaryCase{"plain_wins_after_extended", "x; boundary*=zz; boundary*0=yy; boundary=abc", 0, "--abc"},
        BoundaryCase{"continuations_cut_to_128",
                     "x; boundary*0=" + k200.substr(0, 100) + "; boundary*1=" + k200.substr(0, 100), 0,
                     "--" + k200.substr(0, 128)},
        BoundaryCase{"none", "multipart/mixed", 0, "--"},
        BoundaryCase{"quote_unclosed", "multipart/mixed; boundary=\"abc", -1, "--"},
        BoundaryCase{"empty_quoted", "multipart/mixed; boundary=\"\"", 0, "--"},
        BoundaryCase{"long_cut_to_128", "multipart/mixed; boundary=" + k200, 0, "--" + k200.substr(0, 128)},
        BoundaryCase{"long_quoted_cut_to_128", "multipart/mixed; boundary=\"" + k200 + "\"", 0,
                     "--" + k200.substr(0, 128)},
        BoundaryCase{"exactly_128", "boundary=" + k200.substr(0, 128) + " z", 0, "--" + k200.substr(0, 128)},
        // A section found inside the value of another one still counts.
        BoundaryCase{"continuation_inside_a_value", "x; boundary*0=boundary*1=b", 0, "--boundary*1=bb"}),
    CaseName());

// A field of 1 MiB that is one token of continuations, each found inside the
// value of the one before it: each token is read once, not once per
// continuation in it (which would read the field's rest again each time).
TEST(ParameterContinuations, OneTokenOfManyReadOnce) {
    // Runs the same shape through both readers of parameters, the one for boundaries and the one
    // for charsets. A failed ASSERT in the first round leaves the test, and the charset round is
    // then not run.
    for (const std::string name : {"boundary", "charset"}) {
        // Every piece carries the section number 0, so by the rule that the first of equal numbers
        // is kept, only the first piece can decide the value.
        const std::string piece = name + "*0=";
        std::string field = "x; ";
        // Stops at the first size of at least 1048576 characters. With the 11 characters of
        // "boundary*0=" behind the 3 of "x; " that takes 95325 pieces. No space or semicolon comes
        // between them, so they form a single token.
        while (field.size() < (size_t{1} << 20))
            field += piece;
        // Gives the last piece a value, so that the token does not end on an equals sign.
        field += "z";
        auto text = exact_copy(field);
        // Points at the terminator, which is outside the range handed over. Both functions called
        // below take their text as a start and an end.
        const char *end = text.get() + field.size();
        if (name == "boundary") {
            char buffer[kMimeBoundaryBuffer];
            // No time limit is set. Reading the rest of the field again for every piece would come
            // to some 50 thousand million characters in all, and would show as a test that hardly
            // ends and not as a wrong value.
            ASSERT_EQ(mime_boundary_in(text.get(), end, buffer), 0);
            // The value starts behind "x; " and the first piece, at offset 3 + 11 = 14, and is
            // itself made of the pieces that follow. Only its first kMimeBoundaryMax characters
            // are expected.
            EXPECT_EQ(std::string(buffer), "--" + field.substr(3 + piece.size(), kMimeBoundaryMax));
        } else {
            // The joined value is about a megabyte long and names no charset. The result is
            // therefore 0, the code for a charset that is not known, and not the 2 given when the
            // parameter is absent.
            EXPECT_EQ(mime_part_charset(text.get(), end), 0); // a name of more than 128 characters
        }
    }
}

// ------------------------------------------------------- mixed or related

struct FlagCase {
    // Shared by two suites, so a name like "mixed" stands in both. That is no clash, since each
    // suite has its own set of names.
    const char *name;
    // The type from its slash onwards, without the word "multipart" before it. A text that lacks
    // the slash is not recognised.
    const char *text;
    // Compared for equality, so the function has to return exactly this value and not merely
    // something that is not zero. In the second suite it is one of the MIME_MULTI_ flags or 0.
    int result;
};

class MixedOrRelated : public mailtest::MailTestP<FlagCase> {};

// The row's literal is passed as it is. The "short" and "empty" rows end before a full match is
// possible, so the comparison has to stop at their NUL.
TEST_P(MixedOrRelated, Detects) { EXPECT_EQ(mime_is_mixed_or_related(GetParam().text), GetParam().result); }

// The match is by prefix and ignores letter case: "/mixedup" counts as mixed because only the
// first six characters are compared, while "/mixe" is one short and gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, MixedOrRelated,
                         ::testing::Values(FlagCase{"mixed", "/mixed; boundary=x", 1},
                                           FlagCase{"mixed_upper", "/MIXED", 1},
                                           FlagCase{"related", "/Related", 1},
                                           FlagCase{"mixed_prefix", "/mixedup", 1},
                                           FlagCase{"alternative", "/alternative", 0},
                                           FlagCase{"short", "/mixe", 0},
                                           FlagCase{"no_slash", "mixed", 0},
                                           FlagCase{"empty", "", 0}),
                         CaseName());

class MultipartFlags : public mailtest::MailTestP<FlagCase> {};

// The value tested here is of the kind that the walk takes as its third argument: the digest rows
// further down pass the same flags to mime_find_text_part.
TEST_P(MultipartFlags, Detects) { EXPECT_EQ(mime_multipart_flags(GetParam().text), GetParam().result); }

// Mixed and related share one flag and digest has its own. Alternative has none, so a walk over it
// starts without expecting attachments.
INSTANTIATE_TEST_SUITE_P(Cases, MultipartFlags,
                         ::testing::Values(FlagCase{"mixed", "/mixed; boundary=x", MIME_MULTI_MIXED_OR_RELATED},
                                           FlagCase{"related", "/RELATED", MIME_MULTI_MIXED_OR_RELATED},
                                           FlagCase{"digest", "/digest; boundary=x", MIME_MULTI_DIGEST},
                                           FlagCase{"digest_upper", "/Digest", MIME_MULTI_DIGEST},
                                           FlagCase{"alternative", "/alternative", 0},
                                           FlagCase{"short", "/diges", 0}, FlagCase{"empty", "", 0}),
                         CaseName());

// ------------------------------------------------------- part charset

struct CharsetCase {
    // Also the test's name, so it has to be unique among the rows of this suite.
    const char *name;
    std::string value; // a Content-Type value; the charset is read from it alone
    // As the rows show, 1 stands for utf-8, 2 for us-ascii, 3 for iso-8859-1, 4 for iso-8859-2, 11
    // for iso-8859-15, 13 for windows-1250 and 14 for windows-1252. Absent and unknown differ: no
    // charset parameter gives 2, while an empty, unknown or unclosed one gives 0.
    int32_t code;
};

class PartCharset : public mailtest::MailTestP<CharsetCase> {};

// The value is handed over as a range followed by more text, as a part's
// field is inside a body: nothing after the range may count.
TEST_P(PartCharset, GivesCode) {
    const CharsetCase &c = GetParam();
    // The text added behind the value holds a charset parameter of its own as bait. For
    // "text/plain" alone the answer has to be 2; a reader that ran over the end of the range would
    // find utf-8 and answer 1.
    auto text = exact_copy(c.value + "\r\nX-Later: charset=utf-8\r\n\r\n");
    // The end is computed from the row's value and not from the longer copy, which leaves the
    // added field outside the range.
    EXPECT_EQ(mime_part_charset(text.get(), text.get() + c.value.size()), c.code);
}

// For an extended value the part after the apostrophes counts: us-ascii'en'iso-8859-15 gives 11.
// The charset in front of them is used only when nothing follows, as in utf-8'' giving 1; it does
// not stand in for an unknown name, so utf-8''x-unknown-test gives 0. In "continuations" the
// pieces windows, -125 and the decoded %32 join to windows-1252, code 14. With a gap after section
// 0 only "utf" is left, which is no known name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartCharset,
    ::testing::Values(
        CharsetCase{"none_is_us_ascii", "text/plain", 2},
        CharsetCase{"none_with_other_parameters", "text/plain; format=flowed; delsp=yes", 2},
        CharsetCase{"plain", "text/plain; charset=iso-8859-15", 11},
        CharsetCase{"quoted", "text/plain; charset=\"utf-8\"", 1},
        CharsetCase{"name_capitalised", "text/plain; Charset=utf-8", 1},
        CharsetCase{"name_upper_case", "TEXT/PLAIN; CHARSET=ISO-8859-1", 3},
        CharsetCase{"spaces_around_equals", "text/plain; charset = utf-8", 1},
        CharsetCase{"space_then_quote", "text/plain; charset= \"windows-1252\"", 14},
        CharsetCase{"folded", "text/plain;\r\n\tcharset=windows-1250", 13},
        CharsetCase{"ends_at_semicolon", "text/plain; charset=utf-8;format=flowed", 1},
        CharsetCase{"ends_at_comment", "text/plain; charset=us-ascii (Plain text)", 2},
        CharsetCase{"after_long_name", "text/plain; name=\"" + std::string(80, 'n') + ".txt\"; charset=latin2", 4},
        CharsetCase{"quoted_semicolon_dropped", "text/plain; charset=\"utf-8;\"", 1},
        CharsetCase{"empty", "text/plain; charset=", 0},
        CharsetCase{"empty_before_semicolon", "text/plain; charset=; format=flowed", 0},
        CharsetCase{"empty_quoted", "text/plain; charset=\"\"", 0},
        CharsetCase{"unknown", "text/plain; charset=x-unknown-test", 0},
        CharsetCase{"too_long_for_any_name", "text/plain; charset=" + std::string(60, 'u'), 0},
        CharsetCase{"quote_unclosed", "text/plain; charset=\"utf-8", 0},
        CharsetCase{"extended_empty_value_names_prefix", "text/plain; charset*=utf-8''", 1},
        CharsetCase{"extended_value", "text/plain; charset*=us-ascii'en'iso-8859-15", 11},
        CharsetCase{"extended_percent_decoded", "text/plain; charset*=''utf%2D8", 1},
        CharsetCase{"extended_without_apostrophes", "text/plain; charset*=latin1", 3},
        CharsetCase{"continuations", "text/plain; charset*0=\"windows\"; charset*1=-125; charset*2*=%32", 14},
        CharsetCase{"continuations_folded", "text/plain;\r\n\tcharset*0=iso-8859;\r\n\tcharset*1=-2", 4},
        CharsetCase{"continuations_stop_at_gap", "text/plain; charset*0=utf; charset*2=-8", 0},
        CharsetCase{"extended_unknown", "text/plain; charset*=utf-8''x-unknown-test", 0},
        CharsetCase{"plain_form_after_extended", "text/plain; charset*0=x; charset=utf-8", 1},
        CharsetCase{"name_without_equals_skipped", "text/plain; x-charset-note; charset=latin1", 3}),
    CaseName());

// The same rule on whole Content-Type texts of the shapes mailers write.
struct ContentTypeCharsetCase {
    const char *name;
    // May run on beyond the Content-Type field into further header lines or a body. Unlike in the
    // suite above, all of it lies inside the range that is handed over.
    const char *text;
    // The same codes as in the suite above: 2 when there is no charset parameter, 0 when there is
    // one that names nothing known.
    int32_t expected;
};

// The last two rows differ by one digit in the boundary. In the first, 22 characters lead up to
// the digits, 34 digits and 3 more characters follow, and the charset parameter begins at offset
// 59; in the second it begins at 60. Both give 1, so how far into the field the parameter stands
// makes no difference.
const ContentTypeCharsetCase kContentTypeCharsetCases[] = {
    {"plain", "text/plain; charset=iso-8859-15", 11},
    {"quoted", "text/plain; charset=\"utf-8\"", 1},
    {"quote_after_space", "text/plain; charset= \"utf-8\"", 1},
    {"other_char_before_quote_is_the_value", "text/plain; charset=x\"utf-8\"", 0},
    {"unclosed_quote", "text/plain; charset=\"utf-8", 0},
    {"quoted_semicolon_dropped", "text/plain; charset=\"utf-8;\"", 1},
    {"name_in_any_case", "text/plain; Charset=utf-8", 1},
    {"space_around_equals", "text/plain; charset = utf-8", 1},
    {"spaces_before_equals", "text/plain; charset    =utf-8", 1},
    {"equals_third_after", "text/plain; charset  =utf-8", 1},
    {"ends_at_space_semicolon_dropped", "text/plain; charset=utf-8; format=flowed", 1},
    {"ends_at_semicolon", "text/plain; charset=utf-8;format=flowed", 1},
    {"ends_at_semicolon_before_a_fold", "text/plain; charset=utf-8;format=flowed\r\n next line", 1},
    {"ends_at_cr", "text/plain; charset=windows-1252\r\nX-Other:y", 14},
    {"cr_before_space", "text/plain; charset=latin2\r\n\r\nbody text", 4},
    {"colon_cuts_name", "text/plain; charset=utf-8:x", 1},
    {"no_parameter_is_us_ascii", "text/plain", 2},
    {"empty_is_us_ascii", "", 2},
    {"unknown", "text/plain; charset=x-unknown-test", 0},
    {"begins_at_59", "text/plain; boundary=\"0123456789012345678901234567890123\"; charset=utf-8", 1},
    {"found_past_60", "text/plain; boundary=\"01234567890123456789012345678901234\"; charset=utf-8", 1},
};

class ContentTypeCharset : public mailtest::MailTestP<ContentTypeCharsetCase> {};

TEST_P(ContentTypeCharset, GivesCodeAndLeavesTextAlone) {
    const ContentTypeCharsetCase &c = GetParam();
    // A copy of its own, so that a write into the text would show in the comparison at the end and
    // would not fall on a string literal, which must not be written to.
    std::string text = c.text;
    // The range covers the whole text, so the value has to end by its own syntax: at a line end, a
    // space, a semicolon or, as in "colon_cuts_name", at a colon.
    EXPECT_EQ(mime_part_charset(text.data(), text.data() + text.size()), c.expected) << c.text;
    // Semicolons and quotes are left out of the name without being overwritten in the text, so the
    // same field can be read again for another parameter.
    EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(ContentTypes, ContentTypeCharset, ::testing::ValuesIn(kContentTypeCharsetCases),
                         CaseName());

// ------------------------------------------------------------------ walk

constexpr const char *kPlain = "Content-Type: text/plain; charset=utf-8\r\n";
// Differs from kPlain in its charset as well as its type, code 3 against 1. A row that mixes the
// two parts therefore shows in two fields when the charset of one part is combined with the text
// of the other.
constexpr const char *kHtml = "Content-Type: text/html; charset=iso-8859-1\r\n";

// The input fields come first, then what is expected. Rows are written by position without field
// names, so a new field or a changed order means going through every row of every Walk
// instantiation.
struct WalkCase {
    const char *name;
    std::string body;
    // Written with its leading "--", in the form that mime_get_boundary leaves in its buffer.
    const char *boundary;
    // The flags of the multipart that is walked: 0 for one such as alternative, 1 or
    // MIME_MULTI_MIXED_OR_RELATED for mixed and related, MIME_MULTI_DIGEST for a digest.
    int mixed;
    // Lets a row begin as if an earlier walk had already set the state. Two rows use this to show
    // that a part of another type outside mixed takes the state back to 0, once from 2 and once
    // from 1.
    int32_t state_before;
    // Begins with the line end of the empty line that closes the header, and keeps the line end
    // before the next delimiter line. The text "plain" is thus expected as "\r\nplain\r\n", 9
    // characters long.
    const char *found; // the found part's text (up to its length), or null
    // 0 for no encoding, 1 for base64 and 2 for quoted-printable. Like kind and charset it is
    // looked at only when a part is expected, so rows with a null found carry zeros that mean
    // nothing.
    int encoding;
    // 1 for plain text, 2 for HTML.
    int kind;
    int32_t charset;
    // 0 is no sign of attachments, 1 is likely, as on entering a mixed or related multipart, and 2
    // means that an attachment part was seen. Nested walks work on the same state: an inner mixed
    // multipart leaves 1 behind even when the outer one has no flag and the inner one no parts.
    int32_t state_after;
};

class Walk : public mailtest::MailTestP<WalkCase> {};

// Checks the state and the depth counter for every row, with or without a part, and the found
// values only where the row expects a part.
TEST_P(Walk, FindsPart) {
    const WalkCase &c = GetParam();
    auto body = exact_copy(c.body);
    // Starts with values that no row expects, a length of 77 and three times -1. A field that the
    // walk forgets to set, or sets without having found a part, then stands out.
    mime_found_part found{nullptr, 77, -1, -1, -1, c.state_before};
    // The returned position is left aside here; the WalkState tests look at it.
    mime_find_text_part(body.get(), c.boundary, c.mixed, &found);
    EXPECT_EQ(found.attachment_state, c.state_after);
    // Each walk has to take back its own step of the counter on every way out, including the early
    // ones such as a closing delimiter or a missing header end. One step left over would bring all
    // later walks closer to the bound.
    EXPECT_EQ(mime_walk_depth, 0);
    if (!c.found) {
        EXPECT_EQ(found.text, nullptr);
        // The length stands for the other fields here: if it still has its starting value, nothing
        // was recorded for a part that was passed over.
        EXPECT_EQ(found.length, 77u) << "found values written without a part";
        // The checks below work with found.text, which is null in these rows.
        return;
    }
    ASSERT_NE(found.text, nullptr);
    // The text is a pointer into the body and no copy, so it is valid only as long as the body is.
    // The offset makes it comparable with the row's string.
    size_t offset = static_cast<size_t>(found.text - body.get());
    // Has to stop the test and not just note a failure, because substr throws when it is given an
    // offset beyond the end.
    ASSERT_LE(offset, c.body.size());
    ASSERT_LE(offset + found.length, c.body.size());
    // A length of 0 does not mean an empty part but one without a delimiter line after it, whose
    // text runs to the end of the body. "last_part_runs_to_end" is such a row: its text is read up
    // to the NUL.
    EXPECT_EQ(found.length ? c.body.substr(offset, found.length) : c.body.substr(offset), c.found);
    EXPECT_EQ(found.encoding, c.encoding);
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.charset, c.charset);
}

// The header has to bring its own line end; the one added here then makes the empty line that
// closes the header block. No delimiter line is written, so each row sets its own before and after
// the part.
std::string part(const char *header, const std::string &text) { return std::string(header) + "\r\n" + text + "\r\n"; }

// 10 + 380 + 2 = 392 characters, which alone is more than the 384 up to which a header block is
// searched for its encoding. A part with this line counts as not encoded even if it says base64.
const std::string kLongHeader = "X-Filler: " + std::string(380, 'f') + "\r\n";

// Plain text is not preferred to HTML: the first text part with a usable charset is taken. In
// mixed, the walk goes on after it to look for an attachment. "mixed_pdf_then_text_stops" shows
// where it ends: the PDF sets the state to 2, the text is then found, and nothing more is needed.
// Had the walk gone on, the message part at the end would have set the state back to 1, as it does
// in "message_after_attachment_back_to_likely".
INSTANTIATE_TEST_SUITE_P(
    Cases, Walk,
    ::testing::Values(
        WalkCase{"plain_before_html",
                 "--b\r\n" + part(kPlain, "plain") + "--b\r\n" + part(kHtml, "<p>h</p>") + "--b--\r\n", "--b", 0, 0,
                 "\r\nplain\r\n", 0, 1, 1, 0},
        WalkCase{"html_before_plain",
                 "--b\r\n" + part(kHtml, "<p>h</p>") + "--b\r\n" + part(kPlain, "plain") + "--b--\r\n", "--b", 0, 0,
                 "\r\n<p>h</p>\r\n", 0, 2, 3, 0},
        WalkCase{"part_without_charset_is_us_ascii",
                 "--b\r\n" + part("Content-Type: text/plain\r\n", "none") + "--b\r\n" + part(kHtml, "html") + "--b--",
                 "--b", 0, 0, "\r\nnone\r\n", 0, 1, 2, 0},
        WalkCase{"part_with_unknown_charset_passed_over",
                 "--b\r\n" + part("Content-Type: text/plain; charset=x-unknown-test\r\n", "none") + "--b\r\n" +
                     part(kHtml, "html") + "--b--",
                 "--b", 0, 0, "\r\nhtml\r\n", 0, 2, 3, 0},
        WalkCase{"type_letter_case_ignored",
                 "--b\r\n" + part("Content-Type: TEXT/PLAIN; charset=utf-8\r\n", "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"lower_case_field_name",
                 "--b\r\n" + part("content-type: text/plain; charset=iso-8859-1\r\n", "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 3, 0},
        WalkCase{"content_type_lower_t_used_when_no_other",
                 "--b\r\n" + part("Content-type: text/plain; charset=utf-8\r\n", "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"base64_part",
                 "--b\r\n" + part("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: BASE64\r\n",
                                  "eA==") +
                     "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 1, 1, 1, 0},
        WalkCase{"long_header_is_identity",
                 "--b\r\n" +
                     part((std::string(kPlain) + "Content-Transfer-Encoding: base64\r\n" + kLongHeader).c_str(),
                          "eA==") +
                     "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 0, 1, 1, 0},
        WalkCase{"encoding_of_later_part_ignored",
                 "--b\r\n" + part(kPlain, "x") + "--b\r\nContent-Transfer-Encoding: base64\r\n\r\nzz\r\n--b--", "--b",
                 0, 0, "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"last_part_runs_to_end", "--b\r\n" + part(kPlain, "tail"), "--b", 0, 0, "\r\ntail\r\n", 0, 1, 1, 0},
        WalkCase{"closing_boundary_ends_walk", "--b--\r\n--b\r\n" + part(kPlain, "late"), "--b", 0, 0, nullptr, 0, 0,
                 0, 0},
        WalkCase{"no_boundary_in_body", part(kPlain, "x"), "--b", 0, 0, nullptr, 0, 0, 0, 0},
        WalkCase{"parts_without_headers", "--b\r\nx\r\n--b\r\ny\r\n--b\r\n", "--b", 1, 0, nullptr, 0, 0, 0, 1},
        WalkCase{"mixed_sets_likely", "--b\r\n" + part(kPlain, "x") + "--b--", "--b", 1, 0, "\r\nx\r\n", 0, 1, 1, 1},
        WalkCase{"mixed_text_then_pdf",
                 "--b\r\n" + part(kPlain, "x") + "--b\r\n" + part("Content-Type: application/pdf\r\n", "%PDF") +
                     "--b--",
                 "--b", 1, 0, "\r\nx\r\n", 0, 1, 1, 2},
        WalkCase{"mixed_pdf_then_text_stops",
                 "--b\r\n" + part("Content-Type: application/pdf\r\n", "%PDF") + "--b\r\n" + part(kPlain, "x") +
                     "--b\r\n" + part("Content-Type: message/rfc822\r\n", "m") + "--b--",
                 "--b", 1, 0, "\r\nx\r\n", 0, 1, 1, 2},
        WalkCase{"alternative_with_png_stays_none",
                 "--b\r\n" + part("Content-Type: image/png\r\n", "png") + "--b\r\n" + part(kPlain, "x") + "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"message_after_attachment_back_to_likely",
                 "--b\r\n" + part("Content-Type: Video/mp4\r\n", "v") + "--b\r\n" +
                     part("Content-Type: message/rfc822\r\n", "m") + "--b\r\n" + part(kPlain, "x") + "--b--",
                 "--b", 1, 0, "\r\nx\r\n", 0, 1, 1, 1},
        WalkCase{"other_type_outside_mixed_clears_state",
                 "--b\r\n" + part("Content-Type: message/rfc822\r\n", "m") + "--b--", "--b", 0, 2, nullptr, 0, 0, 0, 0},
        WalkCase{"other_part_without_header_end_stops",
                 "--b\r\nContent-Type: image/gif\r\n--b\r\n" + std::string(kPlain) + "x", "--b", 0, 0, nullptr, 0, 0,
                 0, 0},
        WalkCase{"nested_alternative_in_mixed",
                 "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n" + part(kHtml, "h") + "--i--\r\n" +
                     "--o\r\n" + part("Content-Type: image/jpeg\r\n", "j") + "--o--",
                 "--o", 1, 0, "\r\nh\r\n", 0, 2, 3, 2},
        WalkCase{"nested_with_unclosed_quote_skipped",
                 "--o\r\nContent-Type: multipart/alternative; boundary=\"i\r\n\r\n--i\r\nx\r\n--o\r\n" +
                     part(kPlain, "after") + "--o--",
                 "--o", 0, 0, "\r\nafter\r\n", 0, 1, 1, 0},
        // A part without Content-Type is plain US-ASCII text; the type of a
        // later part does not count for it.
        WalkCase{"untyped_part_is_us_ascii_plain",
                 "--b\r\nX: y\r\n\r\nno type here\r\n--b\r\n" + part(kPlain, "x") + "--b--", "--b", 0, 0,
                 "\r\nno type here\r\n", 0, 1, 2, 0},
        WalkCase{"boundary_at_very_end", "xx--b", "--b", 0, 0, nullptr, 0, 0, 0, 0}),
    CaseName());

// The charset parameter of a part: read from the part's own Content-Type
// field, wherever it stands in it and in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Charsets, Walk,
    ::testing::Values(
        WalkCase{"charset_behind_long_name",
                 "--b\r\n" +
                     part(("Content-Type: text/plain; name=\"" + std::string(70, 'n') +
                           ".txt\"; charset=iso-8859-15\r\n")
                              .c_str(),
                          "x") +
                     "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 11, 0},
        WalkCase{"charset_behind_1100_characters",
                 "--b\r\n" +
                     part(("Content-Type: text/plain; name=\"" + std::string(1100, 'n') +
                           ".txt\";\r\n charset=iso-8859-15\r\n")
                              .c_str(),
                          "x") +
                     "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 11, 0},
        WalkCase{"charset_name_upper_case",
                 "--b\r\n" + part("Content-Type: text/plain; CHARSET=\"UTF-8\"\r\n", "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"charset_on_folded_line",
                 "--b\r\n" + part("Content-Type: text/plain;\r\n\tcharset = windows-1252\r\n", "x") + "--b--", "--b",
                 0, 0, "\r\nx\r\n", 0, 1, 14, 0},
        WalkCase{"charset_of_another_field_not_taken",
                 "--b\r\n" + part("Content-Type: text/plain\r\nX-Note: charset=iso-8859-1\r\n", "x") + "--b--", "--b",
                 0, 0, "\r\nx\r\n", 0, 1, 2, 0},
        WalkCase{"charset_of_later_part_not_taken",
                 "--b\r\n" + part("Content-Type: text/html\r\n", "h") + "--b\r\n" + part(kPlain, "p") + "--b--",
                 "--b", 0, 0, "\r\nh\r\n", 0, 2, 2, 0},
        WalkCase{"charset_empty_passed_over",
                 "--b\r\n" + part("Content-Type: text/plain; charset=\r\n", "x") + "--b\r\n" + part(kHtml, "h") +
                     "--b--",
                 "--b", 0, 0, "\r\nh\r\n", 0, 2, 3, 0},
        WalkCase{"charset_quote_unclosed_passed_over",
                 "--b\r\n" + part("Content-Type: text/plain; charset=\"utf-8\r\n", "x\"") + "--b\r\n" +
                     part(kHtml, "h") + "--b--",
                 "--b", 0, 0, "\r\nh\r\n", 0, 2, 3, 0},
        WalkCase{"charset_extended_form_read",
                 "--b\r\n" + part("Content-Type: text/plain; charset*=utf-8''\r\n", "x") + "--b\r\n" +
                     part(kHtml, "h") + "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"charset_continuations_folded",
                 "--b\r\n" + part("Content-Type: text/plain;\r\n charset*0=iso-8859;\r\n charset*1*=%2D15\r\n", "x") +
                     "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 11, 0},
        WalkCase{"nested_boundary_in_continuations",
                 "--o\r\nContent-Type: multipart/alternative;\r\n boundary*0=in;\r\n boundary*1=ner\r\n\r\n"
                 "--inner\r\n" +
                     part(kHtml, "h") + "--inner--\r\n--o--",
                 "--o", 0, 0, "\r\nh\r\n", 0, 2, 3, 0}),
    CaseName());

// Field names inside a part: any letter case, any white space or a fold
// after the colon, none before it, and only at the start of a line.
INSTANTIATE_TEST_SUITE_P(
    FieldNames, Walk,
    ::testing::Values(
        WalkCase{"names_upper_case",
                 "--b\r\n" + part("CONTENT-TYPE: text/plain; charset=utf-8\r\nCONTENT-TRANSFER-ENCODING: base64\r\n",
                                  "eA==") +
                     "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 1, 1, 1, 0},
        WalkCase{"no_space_after_colon",
                 "--b\r\n" + part("Content-Type:text/plain;charset=utf-8\r\n"
                                  "Content-Transfer-Encoding:quoted-printable\r\n",
                                  "x") +
                     "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 2, 1, 1, 0},
        WalkCase{"fold_after_colon",
                 "--b\r\n" + part("Content-Type:\r\n text/html; charset=utf-8\r\n"
                                  "Content-Transfer-Encoding:\r\n\tbase64\r\n",
                                  "eA==") +
                     "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 1, 2, 1, 0},
        // "Content-Type :" is another field: the part has no Content-Type.
        WalkCase{"space_before_colon_another_name",
                 "--b\r\n" + part("Content-Type : text/html; charset=utf-8\r\nContent-Transfer-Encoding : base64\r\n",
                                  "x") +
                     "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 2, 0},
        WalkCase{"name_inside_another_field_not_counted",
                 "--b\r\n" + part("X-Original-Content-Transfer-Encoding: base64\r\nX-Content-Type: image/png\r\n"
                                  "Content-Type: text/plain; charset=utf-8\r\n",
                                  "eA==") +
                     "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 0, 1, 1, 0},
        // Bare LF ends a field as CR LF does; a fold after the colon is
        // crossed after either.
        WalkCase{"bare_lf_ends_the_type_field",
                 "--b\r\n" + part("Content-Type: text/plain\nX-Note: charset=iso-8859-1\r\n", "x") + "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 2, 0},
        WalkCase{"bare_lf_folds_crossed",
                 "--b\r\n" + part("Content-Type:\n text/plain;\n\tcharset=latin1\n"
                                  "Content-Transfer-Encoding:\n base64\r\n",
                                  "eA==") +
                     "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 1, 1, 3, 0},
        WalkCase{"bare_lf_ends_the_nested_type_field",
                 "--o\r\nContent-Type: multipart/alternative\nX-Note: boundary=i\r\n\r\n--i\r\n" +
                     part(kHtml, "inner") + "--o\r\n" + part(kPlain, "after") + "--o--",
                 "--o", 0, 0, "\r\nafter\r\n", 0, 1, 1, 0},
        WalkCase{"name_on_a_folded_line_not_counted",
                 "--b\r\n" + part("X-Note: see\r\n Content-Type: image/png\r\n"
                                  "Content-Type: text/plain; charset=latin1\r\n",
                                  "x") +
                     "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 3, 0}),
    CaseName());

// A part is read from its own header only: the lines after its boundary
// line up to the first empty line, never past the next boundary line.
INSTANTIATE_TEST_SUITE_P(
    OwnHeader, Walk,
    ::testing::Values(
        WalkCase{"empty_header_is_us_ascii_plain", "--b\r\n\r\nHallo\r\n--b--", "--b", 0, 0, "\r\nHallo\r\n", 0,
                 1, 2, 0},
        WalkCase{"untyped_part_in_mixed_then_pdf",
                 "--b\r\nContent-Disposition: inline\r\n\r\nscan\r\n--b\r\n" +
                     part("Content-Type: application/pdf\r\n", "%PDF") + "--b--",
                 "--b", 1, 0, "\r\nscan\r\n", 0, 1, 2, 2},
        WalkCase{"header_running_into_next_boundary_not_text",
                 "--b\r\n" + std::string(kPlain) + "--b\r\n" + part(kHtml, "h") + "--b--", "--b", 0, 0,
                 "\r\nh\r\n", 0, 2, 3, 0},
        // Before, the image part's header end was taken from the next part
        // and the walk went on behind that part's header.
        WalkCase{"other_part_without_own_header_end_passed_over",
                 "--b\r\nContent-Type: image/gif\r\n--b\r\n" + part(kPlain, "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 1, 0},
        // Written "Content-type:", the message part's own field used to lose
        // to the "Content-Type: " of the message inside it.
        WalkCase{"inner_message_type_not_taken",
                 "--b\r\nContent-type: message/rfc822\r\n\r\nSubject: inner\r\n"
                 "Content-Type: text/plain; charset=utf-8\r\n\r\ninner\r\n--b\r\n" +
                     part(kHtml, "h") + "--b--",
                 "--b", 0, 0, "\r\nh\r\n", 0, 2, 3, 0},
        WalkCase{"encoding_of_inner_message_not_taken",
                 "--b\r\n" + part("Content-Type: text/plain; charset=utf-8\r\n",
                                  "Content-Transfer-Encoding: base64\r\n\r\nzz") +
                     "--b--",
                 "--b", 0, 0, "\r\nContent-Transfer-Encoding: base64\r\n\r\nzz\r\n", 0, 1, 1, 0},
        WalkCase{"nested_boundary_from_own_field",
                 "--o\r\nContent-Type: multipart/alternative;\r\n BOUNDARY = \"i\"\r\nX-Boundary: boundary=o\r\n\r\n"
                 "--i\r\n" +
                     part(kHtml, "h") + "--i--\r\n--o--",
                 "--o", 0, 0, "\r\nh\r\n", 0, 2, 3, 0},
        WalkCase{"nested_boundary_quote_closed_only_in_body_skipped",
                 "--o\r\nContent-Type: multipart/alternative; boundary=\"i\r\n\r\n--i\"\r\n" + part(kHtml, "h") +
                     "--o\r\n" + part(kPlain, "after") + "--o--",
                 "--o", 0, 0, "\r\nafter\r\n", 0, 1, 1, 0},
        // The 384-character rule still measures the whole header block.
        WalkCase{"untyped_long_header_is_identity",
                 "--b\r\n" + part(("Content-Transfer-Encoding: base64\r\n" + kLongHeader).c_str(), "eA==") + "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 0, 1, 2, 0}),
    CaseName());

// A boundary counts only as a delimiter line: at the start of a line, followed
// by "--" or by nothing but white space up to the line end. A nested
// multipart ends at the next delimiter line of the part that holds it. In
// every row the part found is the one that Python's email package chooses
// (get_body(('plain', 'html')) of the body under its multipart type).
INSTANTIATE_TEST_SUITE_P(
    DelimiterLines, Walk,
    ::testing::Values(
        WalkCase{"boundary_inside_a_line_is_text",
                 "--b\r\n" + part(kPlain, "see --b here") + "--b--", "--b", 0, 0, "\r\nsee --b here\r\n", 0, 1, 1,
                 0},
        WalkCase{"longer_boundary_is_text",
                 "--b\r\n" + part(kPlain, "one\r\n--bogus") + "--b--", "--b", 0, 0, "\r\none\r\n--bogus\r\n", 0,
                 1, 1, 0},
        WalkCase{"white_space_after_boundary",
                 "--b \t\r\n" + part(kPlain, "x") + "--b\t\r\n" + part(kHtml, "h") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"bare_lf_lines", "--b\n\nx\n--b--\n", "--b", 0, 0, nullptr, 0, 0, 0, 0},
        WalkCase{"cut_boundary_matches_its_start",
                 "--" + k200 + "\r\n" + part(kPlain, "x") + "--" + k200 + "--", k200_cut.c_str(),
                 0, 0, "\r\nx\r\n", 0, 1, 1, 0},
        // The inner multipart does not close: its text ends at the outer
        // boundary, and the image after it is still seen.
        WalkCase{"unclosed_inner_ends_at_outer_boundary",
                 "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n" + part(kPlain, "x") +
                     "--o\r\n" + part("Content-Type: image/png\r\n", "png") + "--o--",
                 "--o", 1, 0, "\r\nx\r\n", 0, 1, 1, 2},
        // An inner multipart whose boundary never occurs is searched only up
        // to the outer boundary: the text part behind it is found.
        WalkCase{"inner_boundary_never_found",
                 "--o\r\nContent-Type: multipart/mixed; boundary=never\r\n\r\nno parts\r\n--o\r\n" +
                     part(kPlain, "after") + "--o--",
                 "--o", 0, 0, "\r\nafter\r\n", 0, 1, 1, 1},
        // The outer boundary begins the inner one: the inner delimiter lines
        // are not the outer's.
        WalkCase{"inner_boundary_extends_outer",
                 "--o\r\nContent-Type: multipart/alternative; boundary=o_alt\r\n\r\n--o_alt\r\n" +
                     part("Content-Type: image/gif\r\n", "g") + "--o_alt\r\n" + part(kHtml, "inner") +
                     "--o_alt--\r\n--o--",
                 "--o", 0, 0, "\r\ninner\r\n", 0, 2, 3, 0}),
    CaseName());

// A part whose type has no slash is text/plain, with its charset.
INSTANTIATE_TEST_SUITE_P(
    TypesWithoutSlash, Walk,
    ::testing::Values(
        WalkCase{"bare_word", "--b\r\n" + part("Content-Type: text\r\n", "x") + "--b--", "--b", 0, 0, "\r\nx\r\n",
                 0, 1, 2, 0},
        WalkCase{"two_words_with_charset",
                 "--b\r\n" + part("Content-Type: text plain; charset=latin1\r\n", "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 3, 0},
        WalkCase{"in_a_digest",
                 "--d\r\n" + part("Content-Type: plain\r\n", "x") + "--d--", "--d", MIME_MULTI_DIGEST, 0,
                 "\r\nx\r\n", 0, 1, 2, 0},
        WalkCase{"slash_in_a_parameter_only",
                 "--b\r\n" + part("Content-Type: text; name=\"a/b\"; charset=utf-8\r\n", "x") + "--b--", "--b", 0,
                 0, "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"multipart_without_slash",
                 "--b\r\n" + part("Content-Type: multipart; boundary=b\r\n", "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 2, 0}),
    CaseName());

// Inside multipart/digest a part without Content-Type is a message.
INSTANTIATE_TEST_SUITE_P(
    Digest, Walk,
    ::testing::Values(
        WalkCase{"untyped_part_is_a_message",
                 "--d\r\n\r\nFrom: a@example.org\r\nContent-Type: text/plain; charset=utf-8\r\n\r\none\r\n--d--",
                 "--d", MIME_MULTI_DIGEST, 0, nullptr, 0, 0, 0, 0},
        WalkCase{"typed_text_part_found",
                 "--d\r\n\r\nFrom: a@example.org\r\n\r\none\r\n--d\r\n" + part(kPlain, "note") + "--d--", "--d",
                 MIME_MULTI_DIGEST, 0, "\r\nnote\r\n", 0, 1, 1, 0},
        WalkCase{"message_clears_likely_state",
                 "--d\r\n\r\nFrom: a@example.org\r\n\r\none\r\n--d--", "--d", MIME_MULTI_DIGEST, 1, nullptr, 0, 0,
                 0, 0},
        // The digest's message (another type, outside a mixed multipart)
        // sets the state from 1 back to 0, as any such part does.
        WalkCase{"untyped_intro_before_nested_digest",
                 "--m\r\n\r\nDigest of the week\r\n--m\r\nContent-Type: multipart/digest; boundary=d\r\n\r\n"
                 "--d\r\n\r\nContent-Type: text/plain; charset=utf-8\r\n\r\none\r\n--d--\r\n--m--",
                 "--m", MIME_MULTI_MIXED_OR_RELATED, 0, "\r\nDigest of the week\r\n", 0, 1, 2, 0}),
    CaseName());

// A chain of `levels` multiparts nested below the top one, with the text in
// the innermost. Boundaries "--bNNx" are never prefixes of one another.
std::string nested_body(int levels) {
    // For one level the result is the delimiter --b00x, a multipart header naming b01x, the
    // delimiter --b01x, and then the text part. No multipart is closed, so the text runs to the
    // end of the body.
    std::string body;
    char name[16];
    // Each round writes the delimiter line of level i and a header that declares the boundary of
    // level i + 1. With levels at 0 the loop does nothing and the text stands directly in the top
    // multipart.
    for (int i = 0; i < levels; ++i) {
        snprintf(name, sizeof name, "b%02dx", i);
        // Has to copy the name into the body before the next line writes the following level's
        // name over it.
        body += std::string("--") + name + "\r\nContent-Type: multipart/alternative; boundary=";
        snprintf(name, sizeof name, "b%02dx", i + 1);
        body += std::string(name) + "\r\n\r\n";
    }
    // Needed again even though the last round leaves the same name behind: with no levels there
    // was no round, and the buffer would be read without ever having been filled.
    snprintf(name, sizeof name, "b%02dx", levels);
    body += std::string("--") + name + "\r\n" + kPlain + "\r\ndeep\r\n";
    return body;
}

struct DepthCase {
    const char *name;
    // How many multiparts stand below the top one, so the walk has to go through levels + 1 of
    // them to reach the text.
    int levels;
    // Whether the text is still reached at this depth. Beyond the bound the expected result is no
    // part at all, not one from a level further up.
    bool found;
};

class Depth : public mailtest::MailTestP<DepthCase> {};

// The body holds a single text part, in its innermost multipart, so finding any text proves that
// every level above was entered.
TEST_P(Depth, BoundsNesting) {
    auto body = exact_copy(nested_body(GetParam().levels));
    mime_found_part found{};
    // Names the boundary of level 0 as nested_body writes it. The flag 0 fits the alternative type
    // that all the nested levels have.
    mime_find_text_part(body.get(), "--b00x", 0, &found);
    EXPECT_EQ(found.text != nullptr, GetParam().found);
    if (found.text) {
        // Comparing up to the NUL is right here because no delimiter line follows the text, so it
        // ends where the body ends.
        EXPECT_STREQ(found.text, "\r\ndeep\r\n");
    }
    // Holds for the rows beyond the bound as well: a walk that is turned away must leave the
    // counter as balanced as one that was carried out.
    EXPECT_EQ(mime_walk_depth, 0);
}

// The two middle rows stand on either side of the bound: 20 levels below the top are still
// entered, the 21st is not. They hold the depth as plain numbers, so another value of
// kMimeWalkMaxDepth calls for other rows here.
INSTANTIATE_TEST_SUITE_P(Cases, Depth,
                         ::testing::Values(DepthCase{"top_level", 0, true}, DepthCase{"level_20", 20, true},
                                           DepthCase{"level_21", 21, false}, DepthCase{"level_30", 30, false}),
                         CaseName());

class WalkState : public mailtest::MailTest {};

// A walk that starts while the counter is at its bound does nothing at all.
TEST_F(WalkState, NothingAtDepthBound) {
    auto body = exact_copy("--b\r\n" + part(kPlain, "x"));
    mime_found_part found{};
    // Puts the counter straight at its bound, so that the refusal is tested without building a
    // deeply nested body. The body itself would give a part at any lower depth.
    mime_walk_depth = kMimeWalkMaxDepth;
    const char *r = mime_find_text_part(body.get(), "--b", 1, &found);
    // The counter outlives the call and is seen by other walks in the same process, so it is put
    // back before anything is checked.
    mime_walk_depth = 0;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(found.text, nullptr);
    // The call passes the mixed flag, which otherwise sets the state to 1 even before a part is
    // looked at. That it is still 0 shows that the bound is tested first.
    EXPECT_EQ(found.attachment_state, 0);
}

// A part found earlier is kept, and with the state at 2 the walk stops at once.
TEST_F(WalkState, EarlierPartKept) {
    // The text part here is a full candidate, with a known type and charset, so only the part
    // recorded before can keep it from being taken. The audio part behind it is what raises the
    // state.
    auto body = exact_copy("--b\r\n" + part(kPlain, "x") + "--b\r\n" + part("Content-Type: audio/ogg\r\n", "a"));
    const char *earlier = "earlier";
    // Describes a part that lies outside this body, as a walk over another multipart could have
    // left it, with the state at 1, so an attachment is still being looked for.
    mime_found_part found{earlier, 3, 2, 2, 4, 1};
    // The text part leaves the found values as they are, and the walk goes on to the audio part,
    // which raises the state from 1 to 2.
    mime_find_text_part(body.get(), "--b", 1, &found);
    // Compares the addresses and not the characters, so it would also notice an equal text at
    // another place.
    EXPECT_EQ(found.text, earlier);
    EXPECT_EQ(found.length, 3u);
    EXPECT_EQ(found.charset, 4);
    EXPECT_EQ(found.attachment_state, 2);
    // The same found values are used again, now with a part and the state at 2. Nothing is left to
    // look for, so the walk gives back null, as it does at the depth bound.
    EXPECT_EQ(mime_find_text_part(body.get(), "--b", 1, &found), nullptr);
}

// The returned position is where the last pass began searching: an enclosing
// walk goes on from there.
TEST_F(WalkState, ReturnsLastSearchPosition) {
    std::string text = "--b\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--b--";
    auto body = exact_copy(text);
    mime_found_part found{};
    // The image part is passed over without a result. The search then goes on behind its header
    // and meets the closing delimiter, which ends the walk.
    const char *r = mime_find_text_part(body.get(), "--b", 0, &found);
    // Stops the test on null, since the subtraction below needs a pointer into the body.
    ASSERT_NE(r, nullptr);
    // The position is 5 + 25 + 2 = 32, behind the delimiter line, the type field and the empty
    // line. It is the start of the part's content and not the place of the closing delimiter. The
    // search for "GIF" heeds letter case and so does not stop at "image/gif".
    EXPECT_EQ(static_cast<size_t>(r - body.get()), text.find("GIF"));
}

} // namespace

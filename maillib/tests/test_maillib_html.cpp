// Tests of the HTML unit: code points to UTF-8, character references, the
// entity table and the reduction of HTML to plain text.
//
// UTF-8 forms and entity code points were checked against Python 3
// (chr(cp).encode("utf-8", "surrogatepass"), html.entities.name2codepoint).
// Every input goes in as a heap copy of exact length, so that a read past its
// NUL shows under AddressSanitizer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "maillib_html.h"
#include "mailtest.hpp"

namespace {

// The extra byte holds the NUL, so the allocation ends right where the text does. An empty text
// gives a one-byte buffer. The caller owns the copy and must keep it alive for as long as the code
// under test reads it.
std::unique_ptr<char[]> exact_copy(std::string_view text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

std::string repeat(std::string_view piece, size_t times) {
    // Reserving the final size first keeps the 100 000-fold inputs from being copied again and
    // again while they grow.
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

std::string letters(size_t n) { return std::string(n, 'a'); }

// The text of a block from html_to_text, after checking the block's shape:
// at most 4089 bytes of text and zero bytes from the NUL to the block's end.
std::string take_block(char *block) {
    // Reading stops at the first NUL, so the size of the string is also the index of that NUL, and
    // the loop below starts on it. The block must not be null; callers check that first.
    std::string text(block);
    // The text limit is 4087 bytes, but a reference begun below it is written whole: 4086 letters
    // and then a euro sign of three bytes make 4089.
    EXPECT_LE(text.size(), 4089u);
    for (size_t i = text.size(); i < static_cast<size_t>(kHtmlBlock); ++i)
        if (block[i] != '\0') {
            // One report is enough, since a block with a dirty tail could otherwise log thousands
            // of failures. These checks do not abort, so control still reaches the free below.
            ADD_FAILURE() << "non-zero byte at " << i << " after the text";
            break;
        }
    // Ownership ends here: the block goes back under the tag the HTML unit uses, and the caller
    // must not touch the pointer again. The text lives on in the returned string.
    slab_cbcontext_free(block, kHtmlTag, __LINE__);
    return text;
}

// Runs one conversion from input to string. A null block is recorded as a failure and gives an
// empty string, so a caller expecting empty text still fails.
std::string to_text(std::string_view html) {
    auto input = exact_copy(html);
    char *block = html_to_text(input.get());
    if (!block) {
        ADD_FAILURE() << "no block";
        return {};
    }
    return take_block(block);
}

// Hands GoogleTest the row's own name as the test's suffix. Names must therefore be unique within
// a table and consist of letters, digits and underscores, or the suite does not register properly.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &row) const {
        return row.param.name;
    }
};

// GoogleTest finds this by argument-dependent lookup and prints a row as its name instead of a
// dump of its bytes. The constraint limits it to types with a name member and makes it more
// specialised than GoogleTest's own catch-all of the same shape, with which it would otherwise
// tie.
template <class Case>
    requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// ------------------------------------------------------------ code points

struct CodePointCase {
    const char *name;
    uint32_t code_point;
    int result;
    std::array<uint8_t, 3> bytes;
};

// Rows sit on both sides of each change of length: 0x7F takes one byte, 0x80 two, 0x800 three, and
// 0x10000 is refused. For the euro, 0x20AC splits into the bits 0010, 000010 and 101100, which
// gives E2 82 AC. A surrogate is encoded like its neighbours, not refused.
const CodePointCase kCodePoints[] = {
    {"nul", 0x00, 0, {0x00, 0x00, 0x00}},
    {"ascii", 0x41, 0, {0x41, 0x00, 0x00}},
    {"last_one_byte", 0x7F, 0, {0x7F, 0x00, 0x00}},
    {"first_two_byte", 0x80, 0, {0xC2, 0x80, 0x00}},
    {"e_acute", 0xE9, 0, {0xC3, 0xA9, 0x00}},
    {"last_two_byte", 0x7FF, 0, {0xDF, 0xBF, 0x00}},
    {"first_three_byte", 0x800, 0, {0xE0, 0xA0, 0x80}},
    {"euro", 0x20AC, 0, {0xE2, 0x82, 0xAC}},
    {"surrogate", 0xD800, 0, {0xED, 0xA0, 0x80}},
    {"last_bmp", 0xFFFF, 0, {0xEF, 0xBF, 0xBF}},
    {"first_beyond", 0x10000, -1, {0x00, 0x00, 0x00}},
    {"largest", 0xFFFFFFFF, -1, {0x00, 0x00, 0x00}},
};

class CodePoint : public mailtest::MailTestP<CodePointCase> {};

TEST_P(CodePoint, GivesUtf8OrZeros) {
    const CodePointCase &c = GetParam();
    // The filler differs from zero, so a function that left its output untouched would fail the
    // rows that expect zeros. The fourth byte is a guard behind the three that may be written.
    uint8_t out[4] = {0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(html_codepoint_to_utf8(c.code_point, out), c.result);
    EXPECT_EQ(out[0], c.bytes[0]);
    EXPECT_EQ(out[1], c.bytes[1]);
    EXPECT_EQ(out[2], c.bytes[2]);
    EXPECT_EQ(out[3], 0xAB) << "written past the three bytes";
}

INSTANTIATE_TEST_SUITE_P(Table, CodePoint, ::testing::ValuesIn(kCodePoints), CaseName{});

// ------------------------------------------------------------- references

struct ReferenceCase {
    const char *name;
    const char *reference; // the text after the "&"
    int result;
    // Counts from the character after the "&" up to and including the semicolon: "nbsp; x" gives 5
    // and leaves the space unread.
    int32_t consumed; // checked when result is 0
    std::array<uint8_t, 3> bytes;
};

// Numbers are read leniently: leading zeros, a space and a plus sign are accepted, and junk
// between the digits and the semicolon is skipped, so "#65xy;" is "A" with 6 characters consumed.
// A value of zero is refused, which also covers "#;" and "#x41;", where no decimal digit follows
// the "#". Names must match exactly, including case, with the semicolon directly behind them.
const ReferenceCase kReferences[] = {
    {"amp", "amp;", 0, 4, {'&', 0, 0}},
    {"nbsp_is_plain_space", "nbsp; x", 0, 5, {' ', 0, 0}},
    {"quot", "quot;", 0, 5, {'"', 0, 0}},
    {"lt_then_text", "lt;b", 0, 3, {'<', 0, 0}},
    {"iexcl_first_of_range", "iexcl;", 0, 6, {0xC2, 0xA1, 0}},
    {"curren", "curren;", 0, 7, {0xC2, 0xA4, 0}},
    {"raquo_after_gap", "raquo;", 0, 6, {0xC2, 0xBB, 0}},
    {"eacute", "eacute;", 0, 7, {0xC3, 0xA9, 0}},
    {"thorn_last_of_range", "thorn;", 0, 6, {0xC3, 0xBE, 0}},
    {"decimal_euro", "#8364;", 0, 6, {0xE2, 0x82, 0xAC}},
    {"decimal_leading_zeros", "#00000065;", 0, 10, {'A', 0, 0}},
    {"decimal_space_and_plus", "# +65;", 0, 6, {'A', 0, 0}},
    {"decimal_junk_before_semicolon", "#65xy;", 0, 6, {'A', 0, 0}},
    {"decimal_last_bmp", "#65535;", 0, 7, {0xEF, 0xBF, 0xBF}},
    {"decimal_beyond_bmp", "#65536;", -1, 0, {}},
    {"decimal_semicolon_too_far", "#123456789;", -1, 0, {}},
    {"decimal_negative", "#-65;", -1, 0, {}},
    {"decimal_without_semicolon", "#65", -1, 0, {}},
    {"decimal_zero", "#0;", -1, 0, {}},
    {"decimal_zeros", "#0000;", -1, 0, {}},
    {"decimal_no_digits", "#;", -1, 0, {}},
    {"hexadecimal_reads_as_zero", "#x41;", -1, 0, {}},
    {"unknown_name", "foo;", -1, 0, {}},
    {"laquo_left_out", "laquo;", -1, 0, {}},
    {"yuml_left_out", "yuml;", -1, 0, {}},
    {"case_significant", "AMP;", -1, 0, {}},
    {"name_without_semicolon", "amp text", -1, 0, {}},
    {"name_then_space", "amp ;", -1, 0, {}},
    {"prefix_of_name", "am;", -1, 0, {}},
    {"longer_than_name", "ampx;", -1, 0, {}},
    {"semicolon_first", ";", -1, 0, {}},
    {"empty", "", -1, 0, {}},
};

class Reference : public mailtest::MailTestP<ReferenceCase> {};

TEST_P(Reference, DecodesOrRefuses) {
    const ReferenceCase &c = GetParam();
    auto input = exact_copy(c.reference);
    // No row expects this value, so a success that forgets to store the count is caught.
    int32_t consumed = -7;
    uint8_t out[4] = {0xAB, 0xAB, 0xAB, 0xAB};
    ASSERT_EQ(html_entity_decode(input.get(), &consumed, out), c.result);
    EXPECT_EQ(out[3], 0xAB) << "written past the three bytes";
    // After a refusal only the guard byte is checked; the count and the first three bytes are left
    // open.
    if (c.result != 0)
        return;
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(out[0], c.bytes[0]);
    EXPECT_EQ(out[1], c.bytes[1]);
    EXPECT_EQ(out[2], c.bytes[2]);
}

INSTANTIATE_TEST_SUITE_P(Table, Reference, ::testing::ValuesIn(kReferences), CaseName{});

using EntityTable = mailtest::MailTest;

// The generated table: the five fixed rows, then U+00A1..U+00FE without
// U+00AB in order, each row's length that of its name, each name decodable.
TEST_F(EntityTable, HoldsTheFixedRowsAndTheLatin1Range) {
    // The "nbsp" row holds a plain space, 0x20, and not U+00A0, so decoded text carries an
    // ordinary blank.
    const uint32_t fixed[] = {0x20, 0x22, 0x26, 0x3C, 0x3E};
    const char *fixed_names[] = {"nbsp", "quot", "amp", "lt", "gt"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(html_entity_table[i].code_point, fixed[i]);
        EXPECT_STREQ(html_entity_table[i].name, fixed_names[i]);
    }
    uint32_t expected = 0xA1;
    // The expected value moves in step with the index and jumps over 0xAB, so a missing, extra or
    // swapped row shows up as a mismatch from that point on.
    for (int i = 5; i < kHtmlEntityCount; ++i, ++expected) {
        if (expected == 0xAB)
            ++expected;
        EXPECT_EQ(html_entity_table[i].code_point, expected) << html_entity_table[i].name;
    }
    // Ending on 0xFF means that the last row was 0xFE. With five fixed rows and 93 from the range,
    // this holds only for a table of 98 rows.
    EXPECT_EQ(expected, 0xFFu);
    for (const HtmlEntity &row : html_entity_table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.length, std::strlen(row.name));
        // The table stores bare names, while the decoder accepts a name only with its semicolon;
        // hence also the length plus one expected below, such as 4 for "amp".
        std::string reference = std::string(row.name) + ";";
        int32_t consumed = 0;
        uint8_t got[3];
        uint8_t want[3];
        ASSERT_EQ(html_entity_decode(reference.c_str(), &consumed, got), 0);
        EXPECT_EQ(consumed, static_cast<int32_t>(row.length + 1));
        html_codepoint_to_utf8(row.code_point, want);
        // Neither buffer is initialised, so the comparison of all three bytes relies on both
        // functions writing the zeros behind a short encoding.
        EXPECT_EQ(std::memcmp(got, want, 3), 0);
    }
}

// Spot rows against Python's html.entities.name2codepoint.
TEST_F(EntityTable, AgreesWithPythonOnSpotRows) {
    struct Row {
        const char *name;
        uint32_t code_point;
    };
    const Row rows[] = {{"copy", 0xA9}, {"shy", 0xAD}, {"micro", 0xB5}, {"frac34", 0xBE},
                        {"AElig", 0xC6}, {"ETH", 0xD0}, {"times", 0xD7}, {"szlig", 0xDF},
                        {"eth", 0xF0},   {"divide", 0xF7}, {"yacute", 0xFD}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        bool found = false;
        // The scan goes on after a hit, so a second row of the same name would be compared too.
        // The match respects case, which keeps "ETH" (0xD0) and "eth" (0xF0) apart.
        for (const HtmlEntity &row : html_entity_table)
            if (std::strcmp(row.name, r.name) == 0) {
                EXPECT_EQ(row.code_point, r.code_point);
                found = true;
            }
        // Without this check a name absent from the table would pass unnoticed, as the loop would
        // compare nothing.
        EXPECT_TRUE(found);
    }
}

// ------------------------------------------------------------------- walk

struct TextCase {
    const char *name;
    std::string html;
    std::string text;
};

// A closing tag may match the innermost open level or its parent. In
// "<div><p>text</div>more</p>end" the "</div>" ends both levels and gives one space; "</p>" then
// finds no open level and adds nothing, hence "text moreend". Tag-table names match as prefixes,
// so "<brown>" breaks the line like "<br>", but "<br />", with a space before the slash, writes
// nothing.
const TextCase kTexts[] = {
    // Elements and their spaces.
    {"paragraphs", "<p>Hello</p><p>World</p>", "Hello World "},
    {"nested_document", "<html><body><p>Hi</p></body></html>", "Hi "},
    {"inline_element", "a <b>bold</b> c", "a bold c"},
    {"table_cells", "<table><tr><td>1</td><td>2</td></tr></table>", "1 2 "},
    {"space_after_tag_passed_over", "<p>a</p>\n<p>b</p>", "a b "},
    {"top_level_closing_tag", "a</p>b", "ab"},
    {"closing_tag_with_attributes", "<a>x</a >y", "x y"},
    {"closing_slash_only", "<p>a</>b", "a b"},
    {"closing_parent_ends_two_levels", "<div><p>text</div>more</p>end", "text moreend"},
    {"closing_parent_case_ignored", "<DIV><p>text</div>more</P>end", "text moreend"},
    {"closing_grandparent_ignored", "<a><b><c>x</a>y</c>z", "x y z"},
    {"empty_name_opens_level", "a<>b", "a b"},
    {"self_closing_with_space", "a<p />b", "ab"},
    {"self_closing_without_space", "a<p/>b", "a b"},
    // White space.
    {"white_space_runs", "one\r\n  two\t\tthree", "one\rtwo\tthree"},
    {"line_feeds_kept_once", "a\n\n\nb", "a\nb"},
    // Tag table.
    {"br_forms", "a<br>b<br/>c<br />d<BR><br>e", "a\nb\ncd\ne"},
    {"br_at_start", "<br>x", "x"},
    {"br_prefix", "a<brown>x", "a\nx"},
    {"br_after_line_feed", "a\n<br>b", "a\nb"},
    {"img_meta_link", "x<img src=a.png>y<meta charset=x>z<LINKS>w", "xyzw"},
    // Declarations and comments.
    {"doctype_and_comments", "<!DOCTYPE html><!-- c > d --> x <!--y-->z", "x z"},
    {"empty_comment", "a<!-->b", "ab"},
    {"comment_without_end", "<!-- open > x", ""},
    {"declaration_with_slash", "a<! />b", "ab"},
    // Style sheets and scripts.
    {"style_and_script", "<style>p{}</style>S<script>var a;</script>T", "ST"},
    {"style_without_closing", "<style>a b", "a b"},
    {"script_then_line_feed", "<script>x</script>\n b", "\nb"},
    {"style_closing_case", "<STYLE>x</style>y<Script>z</SCRIPT>w", "yw"},
    {"style_closing_with_space_is_a_tag", "<style>x</STYLE >y", "x y"},
    {"style_not_closed_by_script", "<style>x</script>y", "x y"},
    {"two_styles_second_search", "<style>a</style>b<style>c</style>d", "bd"},
    {"nested_style_first_closing", "<style>a<style>b</style>c", "c"},
    {"style_closed_later_by_any_style", "<p><style>a</p><style>b</style>c", "c"},
    {"unclosed_styles_stay_text", "<style>a<p>b</p><style>c", "a b c"},
    // Tag ends.
    {"lt_without_gt", "a < b", "a "},
    {"lt_at_end", "abc<", "abc"},
    // References.
    {"references", "x &amp; y &lt;z&gt; &nbsp;&nbsp;q", "x & y <z>   q"},
    {"eacute", "&eacute;", "\xC3\xA9"},
    {"decimal_euro", "&#8364;", "\xE2\x82\xAC"},
    {"curren", "&curren;", "\xC2\xA4"},
    {"decimal_leading_zeros", "&#00000065;", "A"},
    {"refused_references", "&#65536;|&#123456789;|&foo;|&laquo;|&yuml;|&AMP;", "*|*|*|*|*|*"},
    {"ampersand_dropped", "AT&T rocks", "ATT rocks"},
    {"star_for_near_semicolon", "a &amp text; b", "a * b"},
    {"ampersand_at_end", "trail &", "trail &"},
    {"semicolon_at_eleventh", "&abcdefghij;x", "*x"},
    {"semicolon_at_twelfth", "&abcdefghijk;x", "abcdefghijk;x"},
    {"semicolon_right_after", "a&;b", "a;b"},
    {"numeric_without_semicolon", "&#65", "#65"},
    {"nbsp_then_space", "&nbsp; x", "  x"},
    // A reference of value 0 must not end the text.
    {"zero_reference", "a&#0;b", "a*b"},
    {"empty_numeric_reference", "a&#;b", "a*b"},
    {"hexadecimal_reference", "a&#x41;b", "a*b"},
    // Bytes from 0x80 up pass unchanged.
    {"high_bytes", "\xC3\xA4<b>\xFF\xFE</b>", "\xC3\xA4 \xFF\xFE "},
    {"empty_text", "", ""},
};

class Text : public mailtest::MailTestP<TextCase> {};

// For references the rows fix three outcomes. A refused reference whose semicolon comes at most
// eleven characters after the "&" becomes "*"; with the semicolon at the twelfth, right behind the
// "&" or absent, only the "&" is dropped and the rest stays as text; an "&" that ends the input is
// kept.
TEST_P(Text, ReducesToPlainText) {
    const TextCase &c = GetParam();
    EXPECT_EQ(to_text(c.html), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, Text, ::testing::ValuesIn(kTexts), CaseName{});

// -------------------------------------------------------------- the limit

struct LimitCase {
    const char *name;
    std::string html;
    std::string text;
};

// The lengths are chosen around 4087. With 4085 letters, a raw three-byte character would have two
// bytes inside the limit and is removed whole, leaving 4085; with 4084 it ends exactly at 4087 and
// stays. In the last row the two bytes of "&eacute;" fill the limit and a stray continuation byte
// follows in the input; the decoded character must survive the trimming.
const LimitCase kLimits[] = {
    {"letters_cut", letters(5000), letters(4087)},
    {"reference_written_whole", letters(4086) + "&#8364;xyz", letters(4086) + "\xE2\x82\xAC"},
    {"br_reaches_limit", letters(4086) + "<br>x", letters(4086) + "\n"},
    {"space_of_closing_tag_at_limit", "<p>" + letters(4087) + "</p>", letters(4087)},
    // A character that the limit would cut is left out whole.
    {"two_byte_cut", letters(4086) + "\xC3\xA9z", letters(4086)},
    {"three_byte_cut_after_one", letters(4086) + "\xE2\x82\xACz", letters(4086)},
    {"three_byte_cut_after_two", letters(4085) + "\xE2\x82\xACz", letters(4085)},
    {"four_byte_cut", letters(4084) + "\xF0\x9F\x98\x80z", letters(4084)},
    {"three_byte_fits", letters(4084) + "\xE2\x82\xACz", letters(4084) + "\xE2\x82\xAC"},
    {"two_byte_fits", letters(4085) + "\xC3\xA9z", letters(4085) + "\xC3\xA9"},
    // Not a character of several bytes in the input: the byte stays.
    {"lone_lead_byte", letters(4086) + "\xC3z", letters(4086) + "\xC3"},
    {"reference_then_stray_continuation", letters(4085) + "&eacute;\xA9z", letters(4085) + "\xC3\xA9"},
};

class Limit : public mailtest::MailTestP<LimitCase> {};

// Long texts: a failure shows the lengths and the last bytes only.
std::string tail(const std::string &s) {
    std::string out = std::to_string(s.size()) + " bytes, ending";
    // The size is compared before subtracting because it is unsigned; a text of six bytes or fewer
    // is shown from its start. The cast prints bytes from 0x80 up as 128 to 255 instead of
    // negative numbers.
    for (size_t i = s.size() > 6 ? s.size() - 6 : 0; i < s.size(); ++i)
        out += " " + std::to_string(static_cast<unsigned char>(s[i]));
    return out;
}

TEST_P(Limit, StopsAtTheCount) {
    const LimitCase &c = GetParam();
    std::string text = to_text(c.html);
    EXPECT_TRUE(text == c.text) << "got " << tail(text) << "; want " << tail(c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, Limit, ::testing::ValuesIn(kLimits), CaseName{});

// ---------------------------------------------------------- hostile input

using Walk = mailtest::MailTest;

TEST_F(Walk, NullTextGivesEmptyBlock) {
    char *block = html_to_text(nullptr);
    // Fatal on purpose, as take_block reads through the pointer.
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(take_block(block), "");
}

// Deep nesting runs on the heap: 100 000 unclosed levels, then all closed.
TEST_F(Walk, DeepNesting) {
    const size_t depth = 100000;
    EXPECT_EQ(to_text(repeat("<a>", depth) + "x"), "x");
    // A space is not added behind another, so 100 000 closings in a row leave just one between "x"
    // and "y".
    EXPECT_EQ(to_text(repeat("<a>", depth) + "x" + repeat("</a>", depth) + "y"), "x y");
    EXPECT_EQ(to_text("q" + repeat("<a>", depth) + "x"), "q x");
    EXPECT_EQ(to_text(repeat("<style>", depth) + "x"), "x");
    // Each "</a>" meets a "<b>" on top with its "<a>" as parent and ends both, so half as many
    // closings as openings empty the stack.
    EXPECT_EQ(to_text(repeat("<a><b>", depth) + "x" + repeat("</a>", depth) + "y"), "x y");
}

// The walk's heap, output block included, stays within the input's size plus
// a constant whatever the nesting: levels of unclosed tags, the shortest
// tags that open one, long names read again and again by closing tags, and
// levels far apart. The peak is the allocator's count of live bytes.
TEST_F(Walk, HeapWithinInputSize) {
    struct Row {
        const char *name;
        std::string html;
        const char *text;
    };
    const size_t n = 1 << 18;
    const std::string long_name = "<" + letters(n / 4) + ">";
    const Row rows[] = {
        {"unclosed", repeat("<a>", n / 3) + "x", "x"},
        {"shortest_tags", repeat("<>", n / 2) + "x", "x"},
        {"long_names", repeat("<" + letters(200) + ">", n / 202) + "x", "x"},
        {"long_name_then_closings", long_name + "<b>" + repeat("</c>", n / 5) + "x", "x"},
        {"levels_far_apart", repeat("<a>" + std::string(126, 'z') + "<!---->", n / 136), nullptr},
        {"levels_closed_again", repeat("<a><b>x</b>", n / 11), nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto input = exact_copy(r.html);
        slab_debug_reset_peak();
        const long before = slab_debug_peak_bytes();
        char *block = html_to_text(input.get());
        const long peak = slab_debug_peak_bytes() - before;
        ASSERT_NE(block, nullptr);
        std::string text = take_block(block);
        if (r.text) {
            EXPECT_EQ(text, r.text);
        }
        EXPECT_LE(peak, static_cast<long>(r.html.size()) + kHtmlBlock + 64)
            << "input " << r.html.size() << " bytes";
    }
}

// Truncated forms of every construct end at the text's NUL.
struct TruncatedCase {
    const char *name;
    const char *html;
    const char *text;
};

// A lone "&" at the end stays, but with anything behind it and no semicolon it is dropped: "&#"
// leaves "#", and "&amp" leaves "amp".
const TruncatedCase kTruncated[] = {
    {"lt", "<", ""},          {"lt_bang", "x<!", "x"},     {"comment_start", "x<!--", "x"},
    {"comment_gt", "x<!-- >", "x"}, {"comment_dashes", "x<!-- > --", "x"},
    {"closing", "x</", "x"},  {"open_name", "x<a", "x"},   {"ampersand", "&", "&"},
    {"ampersand_hash", "&#", "#"}, {"numeric_digits", "a&#12345678", "a#12345678"},
    {"name_no_semicolon", "&amp", "amp"}, {"style_open", "<style>", ""},
    {"script_in_tag", "<script", ""},
};

TEST_F(Walk, TruncatedConstructs) {
    for (const TruncatedCase &c : kTruncated) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_text(c.html), c.text);
    }
}

// Many copies of a hostile piece: the result is bounded and shaped.
TEST_F(Walk, HostileRepeats) {
    struct Row {
        const char *name;
        const char *piece;
        std::string text;
    };
    const size_t n = 20000;
    // In "ampersands" each "&" but the last has text behind it and is dropped, so one remains. In
    // the last row every "</a>" ends two levels and gives a space, so the text is one "t" and then
    // 2043 times " t": 1 + 2 * 2043 = 4087 bytes, exactly the limit.
    const Row rows[] = {
        {"comment_openings", "<!--", ""},
        {"comment_without_end", "<!-- >x", ""},
        {"ampersands", "&", "&"},
        {"ampersand_letters", "&x", repeat("x", 4087)},
        {"unclosed_tag", "<a", ""},
        {"scripts", "<script>", ""},
        {"parent_closings", "<a><b></a>", ""},
        {"parent_closings_text", "<a><b>t</a>", "t" + repeat(" t", 2043)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = to_text(repeat(r.piece, n));
        EXPECT_TRUE(text == r.text) << "got " << tail(text) << "; want " << tail(r.text);
    }
}

// Every byte value from 1 to 255, in several orders and cut at several
// lengths: take_block checks the bound and the zero fill, AddressSanitizer
// any read past the input; the result must not depend on what lies behind
// the input's NUL.
TEST_F(Walk, BinaryJunk) {
    std::string junk;
    // The remainder plus one lies between 1 and 255, so no NUL cuts the input short. Round 0 holds
    // each value once; a multiplier that shares a factor with 255 repeats some, as in round 1,
    // where a step of 3 gives 85 values three times each. In total 64 * 255 = 16320 bytes.
    for (int round = 0; round < 64; ++round)
        for (int b = 1; b < 256; ++b)
            junk += static_cast<char>((b * (2 * round + 1)) % 255 + 1);
    for (size_t cut : {size_t{1}, size_t{17}, size_t{255}, size_t{4096}, junk.size()}) {
        SCOPED_TRACE(cut);
        std::string head = junk.substr(0, cut);
        // Behind the NUL stand the very endings an unfinished comment, style sheet, script or
        // reference would look for. A search that ran past the NUL would find one and change the
        // text, which the comparison with the exact copy then shows. The NUL is added as a string
        // of its own because a literal would end at it.
        std::string padded = head + std::string(1, '\0') + "-->></style></script>;";
        char *block = html_to_text(padded.c_str());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(take_block(block), to_text(head));
    }
}

// ---------------------------------------------------- allocation failures

using Allocation = mailtest::MailTest;

// Oracles: the text of `html` with the opening tags from index `first` to
// `last` (exclusive; tags counted whatever their kind) taken out. An opening
// tag whose level the stack cannot hold is passed over, which for inputs
// without white space is the same as its absence; names are read in place,
// so closing tags need no memory and always count.
std::string without_tags(std::string_view html, size_t first, size_t last) {
    std::string out;
    size_t index = 0;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            size_t gt = html.find('>', i);
            if (index < first || index >= last || html[i + 1] == '/')
                out.append(html.substr(i, gt - i + 1));
            ++index;
            i = gt;
        } else {
            out += html[i];
        }
    }
    return out;
}

// Counts "<" just as without_tags numbers its tags, so the result serves as the end of the index
// range.
size_t tag_count(std::string_view html) {
    size_t n = 0;
    for (char c : html)
        n += c == '<';
    return n;
}

// Builds the set of acceptable texts with no failure armed, then runs the conversion under failing
// allocations and requires each result to be in the set. Membership is the whole check: it does
// not tie a given failure to a given tag.
void sweep_passes_tags_over(const std::string &html) {
    std::set<std::string> transient;
    std::set<std::string> persistent;
    const size_t tags = tag_count(html);
    // The last round, with t equal to the tag count, removes nothing and so adds the undisturbed
    // text, for runs in which no tag is lost.
    for (size_t t = 0; t <= tags; ++t) {
        transient.insert(to_text(without_tags(html, t, t + 1)));
        // With lasting failures, once one tag is lost the later ones are lost as well, so
        // everything from t to the end is taken out rather than a single tag.
        persistent.insert(to_text(without_tags(html, t, tags)));
    }
    auto input = exact_copy(html);
    for (bool lasting : {false, true}) {
        const std::set<std::string> &sound = lasting ? persistent : transient;
        mailtest::alloc_failure_sweep(
            [&](mailtest::Fault &fault) {
                // Armed only around the conversion, so that the strings and messages of the test
                // itself do not meet the failure.
                fault.arm();
                char *block = html_to_text(input.get());
                fault.disarm();
                // When the first allocation fails, no block is expected at all, so there is no
                // text to compare and nothing to free.
                if (fault.nth() == 1) {
                    EXPECT_EQ(block, nullptr);
                    return;
                }
                ASSERT_NE(block, nullptr);
                std::string text = take_block(block);
                EXPECT_TRUE(sound.count(text)) << "unexpected text: " << text;
            },
            lasting);
    }
}

TEST_F(Allocation, FailuresPassTagsOver) {
    sweep_passes_tags_over("<p>a</p><br>b<div><i>c</div>d<style>e</style>f");
}

// Beyond the levels the stack holds at first it must grow; when it cannot,
// the tag is passed over: "<b>" then writes no space before "x".
TEST_F(Allocation, StackGrowthPassesTagOver) {
    // The forty openings stand before any text and write nothing, so the loss of one of them
    // hardly shows; "<b>" comes after "q", where its space is visible. The full text is "q x y",
    // and without "<b>" it is "qx y".
    const std::string html = repeat("<a>", 40) + "q<b>x" + repeat("</a>", 3) + "y";
    sweep_passes_tags_over(html);
    std::string without_b = html;
    without_b.erase(without_b.find("<b>"), 3);
    // Guards the test itself: if both texts were equal, the sweep could not tell a "<b>" that was
    // passed over from one that was kept.
    EXPECT_NE(to_text(html), to_text(without_b));
}

} // namespace

// Charset lookups and the conversion to UTF-8.
#include <iconv.h>
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "charset_registry_cases.h"
#include "mailtest.hpp"
#include "maillib_charsets.h"
#include "maillib_utf8.h"

namespace {

using mailtest::MailTest;

// Tag handed to slab_dmalloc and slab_cbcontext_free together with the line number, for each block
// this file takes or gives back itself.
constexpr char kTag[] = "test_maillib_utf8";

// Names each instance of a table-driven test after its case.
struct CaseName {
    // A template, so one functor serves each case struct here that has a `name` member. GoogleTest
    // builds the test's full name from the result, so names must be unique within a table and hold
    // only letters, digits and underscores.
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &param) const {
        return param.param.name;
    }
};

// ------------------------------------------------------------------ lookups

struct LookupCase {
    const char *name;
    const char *input;
    // 0 means the name selects no charset.
    int32_t expected;
};

// Expected codes follow two rules that meet at the colon. "iso-8859-1:xyz" is cut to "iso-8859-1",
// a name of the device's table, and gives 3. "iso_8859-5:1988" has no such name before its colon,
// so the label must match whole, and the same label ending in 1989 gives 0.
const LookupCase kLookupCases[] = {
    {"utf8_upper", "UTF-8", 1},
    {"utf8_mixed_case", "Utf8", 1},
    {"latin1_short", "L1", 3},
    {"latin1_cp819", "CP819", 3},
    {"ascii_iso646", "ISO646-us", 2},
    {"longest_alias", "ANSI_X3.4-1968", 2},
    {"colon_cuts_name", "iso-8859-1:xyz", 3},
    {"colon_after_longest", "ANSI_X3.4-1968:more", 2},
    {"latin8_known", "iso-8859-14", 10},
    {"win1254", "WINDOWS-1254", 15},
    {"latin10", "csisolatin10", 12},
    {"unknown", "x-unknown-test", 0},
    {"empty", "", 0},
    {"only_space", " \t", 0},
    {"prefix_only", "utf", 0},
    {"trailing_space_trimmed", "utf-8 ", 1},
    {"space_around_trimmed", "\r\n windows-1251\t", kCharsetWindows1251},
    {"space_inside_kept", "utf -8", 0},
    {"vertical_tab_not_trimmed", "\vutf-8", 0},
    {"longer_than_alias", "utf-8x", 0},
    {"leading_colon", ":utf-8", 0},
    {"long_name", "latin1latin1latin1latin1latin1latin1", 0},
    {"long_name_after_colon", "latin1:latin1latin1latin1latin1latin1", 3},
    // The standard's labels: an encoding with a name of the device's table
    // takes that code; names of the device's table keep theirs.
    {"ascii_is_windows_1252", "ascii", kCharsetWindows1252},
    {"cp1252_is_windows_1252", "cp1252", kCharsetWindows1252},
    {"iso8859_3_is_latin3", "iso8859-3", kCharsetLatin3},
    {"latin5_label_of_table", "latin5", kCharsetLatin5},
    {"iso8859_9_is_windows_1254", "iso8859-9", kCharsetWindows1254},
    {"own_name_before_colon_first", "iso_8859-1:1987", kCharsetLatin1},
    {"label_with_colon", "iso_8859-5:1988", kCharsetIso8859_5},
    {"label_colon_tail_unknown", "iso_8859-5:1989", 0},
    {"x_cp1250", "x-cp1250", kCharsetWindows1250},
    {"greek", "iso-8859-7", kCharsetIso8859_7},
    {"koi8_r", "KOI8-R", kCharsetKoi8R},
    {"gb2312_is_gbk", "gb2312", kCharsetGbk},
    {"ks_c_5601_is_euc_kr", "ks_c_5601-1987", kCharsetEucKr},
    {"sjis", "x-sjis", kCharsetShiftJis},
    {"utf7", "UTF-7", kCharsetUtf7},
    {"utf7_iana", "unicode-1-1-utf-7", kCharsetUtf7},
    // Left unknown: the "replacement" labels, x-user-defined, UTF-16.
    {"iso_2022_kr_unknown", "iso-2022-kr", 0},
    {"hz_unknown", "hz-gb-2312", 0},
    {"user_defined_unknown", "x-user-defined", 0},
    {"utf16_unknown", "utf-16", 0},
    {"utf16le_unknown", "UTF-16LE", 0},
};

class Lookup : public mailtest::MailTestP<LookupCase> {};

TEST_P(Lookup, GivesCodeAndLeavesTextAlone) {
    const LookupCase &c = GetParam();
    // The lookup works on a private copy, so trimming or cutting the name in place would show in
    // the second comparison.
    std::string text = c.input;
    EXPECT_EQ(utf8_charset_lookup(text.data()), c.expected);
    EXPECT_EQ(text, c.input);
}

INSTANTIATE_TEST_SUITE_P(Names, Lookup, ::testing::ValuesIn(kLookupCases),
                         CaseName());

TEST_F(MailTest, LookupOfNullIsZero) { EXPECT_EQ(utf8_charset_lookup(nullptr), 0); }

// The exported alias lists hold exactly the names of the charset table, in
// order, and each name (in either letter case) selects its list's code.
struct AliasCase {
    const char *name;
    // Ends with a null pointer, which is what stops the walk in the test below.
    const char *const *list;
    int32_t code;
    const char *names; // comma-separated, as the charset table gives them
};

// Spelling and order count here, because the joined list is compared byte for byte. That is why
// iso646-US and ISO646-US both stand in the ascii row, although the lookup treats them as one
// name.
const AliasCase kAliasCases[] = {
    {"utf8", cs_str_utf8, 1, "utf-8,utf8"},
    {"ascii", cs_str_ascii, 2,
     "us-ascii,us,iso646-US,iso-ir-6,ANSI_X3.4-1968,ANSI_X3.4-1986,ISO_646.irv,ISO646-US,IBM367,cp367,csASCII"},
    {"latin1", cs_str_latin1, 3, "ISO-8859-1,ISO_8859-1,latin1,iso-ir-100,l1,ibm819,cp819,csISOLatin1"},
    {"latin2", cs_str_latin2, 4, "ISO-8859-2,ISO_8859-2,latin2,iso-ir-101,l2,csISOLatin2"},
    {"latin3", cs_str_latin3, 5, "ISO-8859-3,ISO_8859-3,latin3,iso-ir-109,l3,csISOLatin3"},
    {"latin4", cs_str_latin4, 6, "ISO-8859-4,ISO_8859-4,latin4,iso-ir-110,l4,csISOLatin4"},
    {"latin5", cs_str_latin5, 7, "ISO-8859-9,ISO_8859-9,latin5,iso-ir-148,l5,csISOLatin5"},
    {"latin6", cs_str_latin6, 8, "ISO-8859-10,ISO_8859-10,latin6,iso-ir-157,l6,csISOLatin6"},
    {"latin7", cs_str_latin7, 9, "ISO-8859-13,ISO_8859-13,latin7,l7,csISOLatin7"},
    {"latin8", cs_str_latin8, 10, "ISO-8859-14,ISO_8859-14,latin8,l8,csISOLatin8"},
    {"latin9", cs_str_latin9, 11, "ISO-8859-15,ISO_8859-15,latin9,l9,csISOLatin9"},
    {"latin10", cs_str_latin10, 12, "ISO-8859-16,ISO_8859-16,latin10,l10,csISOLatin10"},
    {"win1250", cs_str_win1250, 13, "windows-1250"},
    {"win1252", cs_str_win1252, 14, "windows-1252"},
    {"win1254", cs_str_win1254, 15, "windows-1254"},
    {"win1257", cs_str_win1257, 16, "windows-1257"},
};

class Aliases : public mailtest::MailTestP<AliasCase> {};

// Walks the list once and does two jobs: each alias is looked up in upper and in lower case, and
// the aliases are joined with commas for one comparison at the end. For the first row, "utf-8"
// followed by ",utf8" gives "utf-8,utf8".
TEST_P(Aliases, ListMatchesTableAndSelectsCode) {
    const AliasCase &c = GetParam();
    std::string joined;
    for (const char *const *a = c.list; *a; ++a) {
        joined += (joined.empty() ? "" : ",") + std::string(*a);
        std::string upper = *a, lower = *a;
        // Folds only ASCII letters, by the fixed distance of 32 between the cases ('a' is 97, 'A'
        // is 65), so the locale has no say in it. Digits and punctuation stay as they are.
        for (char &ch : upper)
            ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        for (char &ch : lower)
            ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
        EXPECT_EQ(utf8_charset_lookup(upper.c_str()), c.code) << upper;
        EXPECT_EQ(utf8_charset_lookup(lower.c_str()), c.code) << lower;
    }
    // Catches an alias that was added, dropped, moved or respelled, which the lookups in the loop
    // could not tell.
    EXPECT_EQ(joined, c.names);
}

INSTANTIATE_TEST_SUITE_P(Lists, Aliases, ::testing::ValuesIn(kAliasCases),
                         CaseName());

// The lookup is a search of a generated table; the plain walk over the
// registry's names with strcasecmp is what it must agree with: white space
// around the name trimmed, a name of the device's table compared on the
// part before a ":", any other label compared whole. Names are generated
// around every label: mixed case, cut short, lengthened, one character
// changed, a ":" tail, white space around, and random names of label lengths.
std::string trimmed(const std::string &name) {
    // Vertical tab is left out on purpose of this set: "\vutf-8" has to stay unknown, as a row of
    // kLookupCases expects.
    const char *space = " \t\n\f\r";
    size_t first = name.find_first_not_of(space);
    // A name that is empty or all white space has no first character to keep and gives "".
    // Otherwise a last one exists too, so the length cannot wrap.
    return first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(space) - first + 1);
}

// Two passes, and their order matters. "iso_8859-1:1987" is found in the first pass, by its part
// before the colon, among the labels marked `own`; only when that pass finds nothing is the whole
// name compared with all labels.
int32_t code_by_walk(const std::string &name) {
    // The part before the colon is trimmed a second time, so "latin2  :x" is cut to "latin2".
    // Without a colon, find gives npos and the cut name equals the whole one.
    std::string whole = trimmed(name), cut = trimmed(whole.substr(0, whole.find(':')));
    for (const RegistryLabel &l : kRegistryLabels)
        if (l.own && strcasecmp(l.label, cut.c_str()) == 0)
            return l.code;
    for (const RegistryLabel &l : kRegistryLabels)
        if (strcasecmp(l.label, whole.c_str()) == 0)
            return l.code;
    return 0;
}

TEST_F(MailTest, LookupAgreesWithPlainWalk) {
    // A fixed seed makes every run generate the same names, so a failure can be repeated.
    uint32_t seed = 8859;
    // Gives a number from 0 to bound - 1; bound must not be 0, so the labels must not be empty.
    // The multiplication wraps modulo 2^32 by design. The low 8 bits are dropped because in such a
    // generator they repeat after short periods.
    auto next = [&seed](size_t bound) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 8) % bound);
    };
    // Holds the colon, the blank, the tab and two bytes above 0x7F, so that a changed character
    // can also hit the cutting and trimming rules or be negative as a plain char. There is no NUL
    // in it, as the names are also passed as C strings.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.: \t\xe9\xff";
    // Six entries, matching the next(6) calls below. The last one, a vertical tab, is not trimmed
    // and so turns a known label into an unknown name.
    const std::string spaces[] = {"", " ", "\t", "\r\n", " \f ", "\v"};
    int known = 0, unknown = 0;
    for (const RegistryLabel &l : kRegistryLabels)
        for (int round = 0; round < 12; ++round) {
            // Letters of the label go to upper case at random, about every second one; the other
            // characters still draw a number but stay unchanged.
            std::string mixed = l.label;
            for (char &ch : mixed)
                if (next(2))
                    ch = static_cast<char>((ch >= 'a' && ch <= 'z') ? ch - 32 : ch);
            std::string changed = mixed, random(mixed.size(), ' ');
            // The new character may equal the old one or differ only in case, so a changed name
            // can still be known. The expected code is therefore computed for each name and not
            // assumed to be 0.
            changed[next(changed.size())] = alphabet[next(alphabet.size())];
            for (char &ch : random)
                ch = alphabet[next(alphabet.size())];
            std::string padded = spaces[next(6)] + mixed + spaces[next(6)];
            // Eight names per round and twelve rounds give 96 names per label. The shortened form
            // keeps 0 to size - 1 characters, so the empty name turns up as well.
            for (const std::string &name : {mixed, mixed.substr(0, next(mixed.size())),
                                            mixed + alphabet[next(alphabet.size())], changed, random,
                                            mixed + ":" + random, padded, padded + ":" + random}) {
                int32_t want = code_by_walk(name);
                ++(want ? known : unknown);
                ASSERT_EQ(utf8_charset_lookup(name.c_str()), want) << '"' << name << '"';
                // The variant with a length must agree with the one that stops at the NUL when it
                // is given the full size.
                ASSERT_EQ(utf8_charset_lookup_n(name.c_str(), name.size()), want) << '"' << name << '"';
            }
        }
    // Guards against a test that proves nothing: if the generator drifted to names of one kind
    // only, the comparisons above would still pass but one of these counts would fall short.
    EXPECT_GT(known, 4000);
    EXPECT_GT(unknown, 4000);
}

// A name longer than every label, or one with a long run of white space
// after it, is read once and found or refused like any other.
TEST_F(MailTest, LongNamesAreLinearAndExact) {
    std::string spaced = "utf-8" + std::string(100000, ' ');
    EXPECT_EQ(utf8_charset_lookup(spaced.c_str()), 1);
    // The same run of blanks now lies inside the name instead of after it, so it is not trimmed
    // and the name is unknown.
    EXPECT_EQ(utf8_charset_lookup((spaced + "x").c_str()), 0);
    EXPECT_EQ(utf8_charset_lookup((std::string(100000, '\t') + "koi8-r").c_str()), kCharsetKoi8R);
    // The white space stands before the colon, so it goes only once the name has been cut there.
    EXPECT_EQ(utf8_charset_lookup(("latin2" + std::string(100000, ' ') + ":x").c_str()), kCharsetLatin2);
    EXPECT_EQ(utf8_charset_lookup(std::string(100000, 'a').c_str()), 0);
    // Six bytes are "koi8-r"; the x behind them lies outside the given length and must not be read
    // as part of the name.
    EXPECT_EQ(utf8_charset_lookup_n("koi8-rx", 6), kCharsetKoi8R);
}

// --------------------------------------------------------------- conversion

// One conversion into a fresh block of `capacity` bytes filled with 0xAB,
// written from `offset` on.
struct Converted {
    // Not a value the converter returns in these tests (0 for done, 1 for an unsupported code, 2
    // for a failed allocation), so a result that was not filled in stands out.
    int rc = -1;
    std::string text;     // what stands from the old cursor to the new one
    uint32_t capacity = 0;
    size_t cursor = 0;    // cursor offset from the start after the call
    // -7 is neither of the values a conversion reports, 0 and 1, so a field the converter did not
    // write is recognisable.
    int grown = -7;
    bool overrun = false; // the byte after the NUL was touched (unmoved block)
};

// Converts `text` (`length` given to the converter) at `offset` into a
// block of `capacity` bytes.
Converted convert_text(int32_t code, const char *text, uint32_t length, uint32_t capacity, size_t offset = 0) {
    // The common path of the conversion tests: allocate, fill with the pattern, convert, copy what
    // was written, free. The offset must not exceed the capacity. Pointers do not leave this
    // function; the cursor is returned as a distance, because the block may have moved.
    Converted r;
    char *block = static_cast<char *>(slab_dmalloc(capacity, kTag, __LINE__));
    memset(block, 0xAB, capacity);
    char *start = block, *cursor = block + offset;
    r.capacity = capacity;
    // Start, cursor and capacity go in and come out: when the block grows, the converter updates
    // all three.
    r.rc = utf8_convert(text, code, &start, &cursor, &r.capacity, length, &r.grown);
    r.cursor = static_cast<size_t>(cursor - start);
    // Only a successful conversion promises a NUL at the cursor, so the text is read in that case
    // alone.
    if (r.rc == 0) {
        EXPECT_EQ(*cursor, '\0');
        r.text.assign(start + offset, cursor);
        // Looks at the pattern only while the capacity is unchanged, since the added part of a
        // grown block was not filled with it. The second test keeps the read inside the block:
        // with a cursor of 15 in 16 bytes, the NUL is the last byte and nothing follows it.
        if (r.capacity == capacity && r.cursor + 1 < capacity)
            r.overrun = static_cast<unsigned char>(cursor[1]) != 0xAB;
    }
    // Frees through `start` and not `block`, because growing may have replaced the block first
    // allocated.
    slab_cbcontext_free(start, kTag, __LINE__);
    return r;
}

// UINT32_MAX stands for "the whole string". Any other length is passed on as it is, even if it
// stops before the NUL that c_str provides.
Converted convert(int32_t code, const std::string &in, uint32_t capacity, size_t offset = 0,
                  uint32_t length = UINT32_MAX) {
    return convert_text(code, in.c_str(), length == UINT32_MAX ? static_cast<uint32_t>(in.size()) : length,
                        capacity, offset);
}

// The block size that the library itself suggests for a text of this length.
uint32_t fresh_capacity(const std::string &in) { return utf8_initial_capacity(static_cast<uint32_t>(in.size())); }

struct ConvertCase {
    const char *name;
    int32_t code;
    const char *input;
    const char *expected;
};

// The expected bytes show which source each byte takes. Code 11 maps 0xA4 through its table to
// U+20AC, that is E2 82 AC, while 0xE4 lies outside that table and takes the Latin-1 form C3 A4.
// Some literals are split before an "e" because a hex escape would swallow it as another digit.
const ConvertCase kConvertCases[] = {
    {"ascii_stars", 2, "Gr\xFC\xDF" "e", "Gr**e"},
    {"utf8_copied_unvalidated", 1, "a\xC3\xA4\xFF", "a\xC3\xA4\xFF"},
    {"latin1", 3, "\xE4", "\xC3\xA4"},
    {"latin9_euro", 11, "\xA4", "\xE2\x82\xAC"},
    {"latin9_outside_table", 11, "\xE4", "\xC3\xA4"},
    {"latin5_dotted_i", 7, "\xDD", "\xC4\xB0"},
    {"latin5_below_table", 7, "\xA4", "\xC2\xA4"},
    {"win1250_table", 13, "\x8A", "\xC5\xA0"},
    {"win1250_from_latin2", 13, "\xE8", "\xC4\x8D"},
    {"win1254_turkish", 15, "\xDD", "\xC4\xB0"},
    {"win1254_euro", 15, "\x80", "\xE2\x82\xAC"},
    {"win1254_takes_1252_z_caron", 15, "\x8E", "\xC5\xBD"},
    {"win1254_latin1_rest", 15, "\xE9", "\xC3\xA9"},
    {"latin2_mixed", 4, "Zo\xB3w", "Zo\xC5\x82w"},
    {"empty_text", 4, "", ""},
};

class Convert : public mailtest::MailTestP<ConvertCase> {};

// Runs at offset 0 into a block of the suggested size, so the cursor offset equals the length of
// the text written, with the NUL not counted.
TEST_P(Convert, WritesUtf8AtCursor) {
    const ConvertCase &c = GetParam();
    Converted r = convert(c.code, c.input, fresh_capacity(c.input));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, c.expected);
    EXPECT_EQ(r.cursor, strlen(c.expected));
    // Code 1 must not have grown a block of the suggested size. The rows for other codes in
    // kGrowCases expect 0 even where the block grows.
    EXPECT_EQ(r.grown, 0);
    EXPECT_FALSE(r.overrun);
}

INSTANTIATE_TEST_SUITE_P(Codes, Convert, ::testing::ValuesIn(kConvertCases),
                         CaseName());

// The codes lie on both sides of the valid range, which runs from 1 to kCharsetCodes - 1. For each
// the converter must return 1 and leave the block, both pointers, the capacity and the grown flag
// as they were.
TEST_F(MailTest, UnsupportedCodesChangeNothing) {
    for (int32_t code : {0, -1, kCharsetCodes, 1000}) {
        SCOPED_TRACE(code);
        // An array on the stack will do as the block, because a refused code must neither resize
        // nor free it.
        char block[16];
        memset(block, 0xAB, sizeof block);
        char *start = block, *cursor = block + 3;
        uint32_t capacity = sizeof block;
        int grown = -7;
        EXPECT_EQ(utf8_convert("abc\xE4", code, &start, &cursor, &capacity, 4, &grown), 1);
        EXPECT_EQ(start, block);
        EXPECT_EQ(cursor, block + 3);
        EXPECT_EQ(capacity, sizeof block);
        EXPECT_EQ(grown, -7);
        for (unsigned char b : block)
            EXPECT_EQ(b, 0xAB);
    }
}

// A sample text per registry code and its UTF-8 form: the single-byte rows
// encoded by glibc iconv and decoded by Node's TextDecoder (the standard's
// decoder); the multi-byte rows encoded by Python's codecs and decoded by
// TextDecoder, except EUC-KR's, whose UHC syllable (0x8C63) TextDecoder's
// ICU lacks and Python's cp949 decodes as the standard does; UTF-7 by
// Python's codec; the device's own codes by Python's codecs.
struct SampleCase {
    const char *name;
    int32_t code;
    const char *in;
    const char *out;
};

// The utf7 row shows how to read these. "+Jjo-" is base64 for 26 3A, so it gives U+263A, E2 98 BA;
// the first "-" after it ends the base64 run and the second one is text. In the gb18030 row the
// four bytes 81 30 84 36 are one character, U+00A5. The escape sequences of iso_2022_jp switch the
// character set and leave nothing in the output.
const SampleCase kSamples[] = {
    {"utf8", 1, "\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x82\xAC", "\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x82\xAC"},
    {"us_ascii", 2, "Gr\xFC\xDF"  "e", "Gr**e"},
    {"latin1", 3, "\x47\x72\xFC\xDF\x65\x20\x61\x75\x73\x20\x4B\xF6\x6C\x6E", "\x47\x72\xC3\xBC\xC3\x9F\x65\x20\x61\x75\x73\x20\x4B\xC3\xB6\x6C\x6E"},
    {"latin2", 4, "\x5A\x61\xBF\xF3\xB3\xE6\x20\x67\xEA\xB6\x6C\xB1\x20\x6A\x61\xBC\xF1", "\x5A\x61\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\x20\x67\xC4\x99\xC5\x9B\x6C\xC4\x85\x20\x6A\x61\xC5\xBA\xC5\x84"},
    {"latin3", 5, "\xA1\x61\x6C\x6C\x69\xF5\x20\xE5\x61\x77", "\xC4\xA6\x61\x6C\x6C\x69\xC4\xA1\x20\xC4\x8B\x61\x77"},
    {"latin4", 6, "\xAB\x69\x72\x74\x73\x20\xA6\x6F\x74\x69\x20\xB3", "\xC4\xA2\x69\x72\x74\x73\x20\xC4\xBB\x6F\x74\x69\x20\xC5\x97"},
    {"latin5", 7, "\x47\xFC\x6E\x61\x79\x64\xFD\x6E\x20\xDD\x73\x74\x61\x6E\x62\x75\x6C\x20\xFE", "\x47\xC3\xBC\x6E\x61\x79\x64\xC4\xB1\x6E\x20\xC4\xB0\x73\x74\x61\x6E\x62\x75\x6C\x20\xC5\x9F"},
    {"latin6", 8, "\x48\x79\x76\xE4\xE4\x20\x70\xE4\x69\x76\xE4\xE4\x20\xAF\xBB\xFF\xA6", "\x48\x79\x76\xC3\xA4\xC3\xA4\x20\x70\xC3\xA4\x69\x76\xC3\xA4\xC3\xA4\x20\xC5\x8A\xC5\xA7\xC4\xB8\xC4\xB6"},
    {"latin7", 9, "\x4C\x61\x62\x64\x69\x65\x6E\x2C\x20\xE0\xE8\xE6\xEB\xE1\xF0\xF8\xFB\xFE\x20\xA5\xC0\xA1", "\x4C\x61\x62\x64\x69\x65\x6E\x2C\x20\xC4\x85\xC4\x8D\xC4\x99\xC4\x97\xC4\xAF\xC5\xA1\xC5\xB3\xC5\xAB\xC5\xBE\x20\xE2\x80\x9E\xC4\x84\xE2\x80\x9D"},
    {"latin8", 10, "\x42\x6F\x72\x65\x20\x64\x61\x2C\x20\xF0\xFE\x20\xA1\xA2\xBB", "\x42\x6F\x72\x65\x20\x64\x61\x2C\x20\xC5\xB5\xC5\xB7\x20\xE1\xB8\x82\xE1\xB8\x83\xE1\xB9\xA0"},
    {"latin9", 11, "\xBC\x75\x76\x72\x65\x20\x35\x20\xA4", "\xC5\x92\x75\x76\x72\x65\x20\x35\x20\xE2\x82\xAC"},
    {"latin10", 12, "\x42\x75\x6E\xE3\x20\x7A\x69\x75\x61\x20\xAA\x20\xFE", "\x42\x75\x6E\xC4\x83\x20\x7A\x69\x75\x61\x20\xC8\x98\x20\xC8\x9B"},
    {"windows_1250", 13, "\x50\xF8\xED\x6C\x69\x9A\x20\x9E\x6C\x75\x9D\x6F\x75\xE8\x6B\xFD\x20\x84\x6B\xF9\xF2\x93", "\x50\xC5\x99\xC3\xAD\x6C\x69\xC5\xA1\x20\xC5\xBE\x6C\x75\xC5\xA5\x6F\x75\xC4\x8D\x6B\xC3\xBD\x20\xE2\x80\x9E\x6B\xC5\xAF\xC5\x88\xE2\x80\x9C"},
    {"windows_1252", 14, "\x47\x72\xFC\xDF\x65\x20\x96\x20\x84\x80\x93", "\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x80\x93\x20\xE2\x80\x9E\xE2\x82\xAC\xE2\x80\x9C"},
    {"windows_1254", 15, "\x47\xFC\x6E\x61\x79\x64\xFD\x6E\x20\xDD\x73\x74\x61\x6E\x62\x75\x6C\x20\xFE\x20\x80", "\x47\xC3\xBC\x6E\x61\x79\x64\xC4\xB1\x6E\x20\xC4\xB0\x73\x74\x61\x6E\x62\x75\x6C\x20\xC5\x9F\x20\xE2\x82\xAC"},
    {"windows_1257", 16, "\x53\x76\x65\x69\x6B\x69\x2C\x20\xE0\xE8\xE6\xEB\xE1\xF0\xF8\xFB\xFE\x20\xC2\xD2", "\x53\x76\x65\x69\x6B\x69\x2C\x20\xC4\x85\xC4\x8D\xC4\x99\xC4\x97\xC4\xAF\xC5\xA1\xC5\xB3\xC5\xAB\xC5\xBE\x20\xC4\x80\xC5\x85"},
    {"ibm866", 17, "\x8F\xE0\xA8\xA2\xA5\xE2\x2C\x20\xAC\xA8\xE0\x20\xB0\xB1\xB2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\x2C\x20\xD0\xBC\xD0\xB8\xD1\x80\x20\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93"},
    {"iso_8859_5", 18, "\xBF\xE0\xD8\xD2\xD5\xE2\x2C\x20\xDC\xD8\xE0\x20\xF0", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\x2C\x20\xD0\xBC\xD0\xB8\xD1\x80\x20\xE2\x84\x96"},
    {"iso_8859_6", 19, "\xE5\xD1\xCD\xC8\xC7\x20\xC8\xC7\xE4\xD9\xC7\xE4\xE5", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\x20\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"},
    {"iso_8859_7", 20, "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1\x20\xEA\xFC\xF3\xEC\xE5\x20\xB6\xB8", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1\x20\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5\x20\xCE\x86\xCE\x88"},
    {"iso_8859_8", 21, "\xF9\xEC\xE5\xED\x20\xF2\xE5\xEC\xED", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\x20\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D"},
    {"iso_8859_8_i", 22, "\xF9\xEC\xE5\xED\x20\xF2\xE5\xEC\xED", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\x20\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D"},
    {"koi8_r", 23, "\xF0\xD2\xC9\xD7\xC5\xD4\x2C\x20\xCD\xC9\xD2\x20\x80\x81", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\x2C\x20\xD0\xBC\xD0\xB8\xD1\x80\x20\xE2\x94\x80\xE2\x94\x82"},
    {"koi8_u", 24, "\xF0\xD2\xC9\xD7\xA6\xD4\x2C\x20\xD3\xD7\xA6\xD4\xC5\x20\xAD\xA4\xA6\xA7", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD1\x96\xD1\x82\x2C\x20\xD1\x81\xD0\xB2\xD1\x96\xD1\x82\xD0\xB5\x20\xD2\x91\xD1\x94\xD1\x96\xD1\x97"},
    {"macintosh", 25, "\x43\x61\x66\x8E\x20\xD0\x20\xD2\xA7\xD3\x20\x80\x85\x86", "\x43\x61\x66\xC3\xA9\x20\xE2\x80\x93\x20\xE2\x80\x9C\xC3\x9F\xE2\x80\x9D\x20\xC3\x84\xC3\x96\xC3\x9C"},
    {"windows_874", 26, "\xCA\xC7\xD1\xCA\xB4\xD5\xAA\xD2\xC7\xE2\xC5\xA1", "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA7\xE0\xB9\x82\xE0\xB8\xA5\xE0\xB8\x81"},
    {"windows_1251", 27, "\xCF\xF0\xE8\xE2\xE5\xF2\x2C\x20\xEC\xE8\xF0\x20\x97\x20\xAB\xB8\xBB", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\x2C\x20\xD0\xBC\xD0\xB8\xD1\x80\x20\xE2\x80\x94\x20\xC2\xAB\xD1\x91\xC2\xBB"},
    {"windows_1253", 28, "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1\x20\xEA\xFC\xF3\xEC\xE5\x20\xA2\xB8\x20\x93\x94", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1\x20\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5\x20\xCE\x86\xCE\x88\x20\xE2\x80\x9C\xE2\x80\x9D"},
    {"windows_1255", 29, "\xF9\xEC\xE5\xED\x20\xF2\xE5\xEC\xED\x20\xA4", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\x20\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D\x20\xE2\x82\xAA"},
    {"windows_1256", 30, "\xE3\xD1\xCD\xC8\xC7\x20\xC8\xC7\xE1\xDA\xC7\xE1\xE3\x20\x81\x8D", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\x20\xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85\x20\xD9\xBE\xDA\x86"},
    {"windows_1258", 31, "\x58\x69\x6E\x20\x63\x68\xE0\x6F\x20\xFE\x20\xDD\xD5", "\x58\x69\x6E\x20\x63\x68\xC3\xA0\x6F\x20\xE2\x82\xAB\x20\xC6\xAF\xC6\xA0"},
    {"x_mac_cyrillic", 32, "\x8F\xF0\xE8\xE2\xE5\xF2\x2C\x20\xEC\xE8\xF0\x20\xAC\xCC", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\x2C\x20\xD0\xBC\xD0\xB8\xD1\x80\x20\xD1\x92\xD1\x9B"},
    {"gbk", 33, "\xB4\xFA\xBF\xAA\xB7\xA2\xC6\xB1\x20\xBB\xB6\xD3\xAD", "\xE4\xBB\xA3\xE5\xBC\x80\xE5\x8F\x91\xE7\xA5\xA8\x20\xE6\xAC\xA2\xE8\xBF\x8E"},
    {"gb18030", 34, "\xB4\xFA\xBF\xAA\xB7\xA2\xC6\xB1\x20\xA2\xE3\x81\x30\x84\x36", "\xE4\xBB\xA3\xE5\xBC\x80\xE5\x8F\x91\xE7\xA5\xA8\x20\xE2\x82\xAC\xC2\xA5"},
    {"big5", 35, "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5\x20\xB4\xFA\xB8\xD5", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87\x20\xE6\xB8\xAC\xE8\xA9\xA6"},
    {"euc_jp", 36, "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"},
    {"iso_2022_jp", 37, "\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x24\x4E\x37\x6F\x4C\x3E\x24\x47\x24\x39\x1B\x28\x42", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D\xE3\x81\xA7\xE3\x81\x99"},
    {"shift_jis", 38, "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"},
    {"euc_kr", 39, "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4\x20\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF", "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94\x20\xEB\x98\xA0\xEB\xB0\xA9\xEA\xB0\x81\xED\x95\x98"},
    {"utf7", 40, "Hi Mom -+Jjo--! +ZeVnLIqe-", "\x48\x69\x20\x4D\x6F\x6D\x20\x2D\xE2\x98\xBA\x2D\x21\x20\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
};

class Sample : public mailtest::MailTestP<SampleCase> {};

// Compares the text alone; block growth and stray writes are covered by other tests.
TEST_P(Sample, ConvertsAsTheReference) {
    const SampleCase &c = GetParam();
    Converted r = convert(c.code, c.in, utf8_initial_capacity(static_cast<uint32_t>(strlen(c.in))), 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, c.out);
}

INSTANTIATE_TEST_SUITE_P(Codes, Sample, ::testing::ValuesIn(kSamples), CaseName());

// Every code of the registry has its sample row, and one of its names selects it.
TEST_F(MailTest, EveryRegistryCodeHasSampleAndName) {
    for (const RegistryCode &code : kRegistryCodes) {
        SCOPED_TRACE(code.name);
        EXPECT_TRUE(std::any_of(std::begin(kSamples), std::end(kSamples),
                                [&](const SampleCase &c) { return c.code == code.code; }));
        EXPECT_TRUE(std::any_of(std::begin(kRegistryLabels), std::end(kRegistryLabels),
                                [&](const RegistryLabel &l) { return l.code == code.code; }));
        EXPECT_EQ(utf8_charset_lookup(code.name), code.code);
    }
    // Code 0 means unknown, so the registry must hold one row for each number from 1 up to
    // kCharsetCodes - 1. A code added without moving that bound, or the other way round, fails
    // here.
    EXPECT_EQ(std::size(kRegistryCodes), static_cast<size_t>(kCharsetCodes - 1));
}

// The first call writes 5 bytes and leaves the cursor on its NUL at offset 5. The second call, in
// another charset, starts there, overwrites the NUL and ends at offset 9. Both pass a null pointer
// for the grown flag, which callers may do.
TEST_F(MailTest, SecondConversionAppendsOverFirstNul) {
    uint32_t capacity = 32;
    char *start = static_cast<char *>(slab_dmalloc(capacity, kTag, __LINE__));
    char *cursor = start;
    ASSERT_EQ(utf8_convert("Caf\xE9", 3, &start, &cursor, &capacity, 4, nullptr), 0);
    ASSERT_EQ(utf8_convert(" \xA4", 11, &start, &cursor, &capacity, 2, nullptr), 0);
    EXPECT_STREQ(start, "Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(cursor, start + strlen(start));
    slab_cbcontext_free(start, kTag, __LINE__);
}

// How the block grows: by half, tested after each character against a
// reserve of 4 (code 3) or 5 bytes; code 1 by half when `length` reaches the
// capacity. The rest are mended cases: however the caller sized the block,
// nothing is written past it (the sanitizer build proves the "no write").
struct GrowCase {
    const char *name;
    int32_t code;
    std::string input;
    uint32_t capacity;
    size_t offset;
    // An exact figure belongs only in rows that pin the growth steps.
    uint32_t expected_capacity; // 0: only "large enough" is checked
    int expected_grown;
};

// The first row traced: each 0xE9 becomes 2 bytes and code 3 wants 4 free bytes after each. After
// the third character 6 of 8 bytes are used, so the block grows to 12; after the fifth 10 are
// used, so it grows to 18, where the last character fits. For code 1, ten bytes fit into 11
// because the NUL takes the eleventh, while a capacity of 10 grows to 15.
const GrowCase kGrowCases[] = {
    {"latin1_8_to_18", 3, std::string(6, '\xE9'), 8, 0, 18, 0},
    {"utf8_length_reaches_capacity", 1, "0123456789", 10, 0, 15, 1},
    {"utf8_fits", 1, "0123456789", 11, 0, 11, 0},
    {"utf8_short_room_after_cursor", 1, "0123456789", 16, 10, 0, 1},
    {"utf8_far_too_small", 1, std::string(200, 'u'), 4, 0, 0, 1},
    {"ascii_short_room", 2, std::string(40, '\xFC'), 8, 4, 0, 0},
    {"latin2_first_char_without_room", 4, std::string(30, '\xB1'), 6, 5, 0, 0},
    {"latin9_tiny_block", 11, std::string(30, '\xA4'), 2, 0, 0, 0},
};

class Grow : public mailtest::MailTestP<GrowCase> {};

// The same input is converted twice, once into the tight block and once into a roomy one at offset
// 0. Growing may change the capacity but not a byte of the text, nor the distance the cursor
// travels.
TEST_P(Grow, KeepsOutputInsideBlock) {
    const GrowCase &c = GetParam();
    Converted r = convert(c.code, c.input, c.capacity, c.offset);
    ASSERT_EQ(r.rc, 0);
    Converted roomy = convert(c.code, c.input, fresh_capacity(c.input) * 2);
    EXPECT_EQ(r.text, roomy.text);
    EXPECT_EQ(r.cursor, c.offset + roomy.text.size());
    // Strictly less, because the NUL at the cursor needs a byte inside the block too.
    EXPECT_LT(r.cursor, r.capacity);
    if (c.expected_capacity) {
        EXPECT_EQ(r.capacity, c.expected_capacity);
    }
    EXPECT_EQ(r.grown, c.expected_grown);
    EXPECT_FALSE(r.overrun);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Grow, ::testing::ValuesIn(kGrowCases),
                         CaseName());

// ------------------------------------------------------ comparison with iconv

struct IconvCase {
    const char *name;
    int32_t code;
    // The charset's name as iconv spells it. In a cross build it must also equal the first field
    // of the reference file's lines.
    const char *iconv_name;
    // The bytes the published mapping leaves unassigned; they repeat the
    // character of the nearest assigned byte below.
    std::vector<int> filled;
};

// Shared by the windows-1252 row and by code 15, which takes its bytes 0x80 to 0x9F from
// windows-1252.
const std::vector<int> kWin1252Filled = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

// The win1254 row has an empty list although some of its bytes are filled: they lie below 0xA0,
// where the test switches to the windows-1252 list.
const IconvCase kIconvCases[] = {
    {"latin1", 3, "ISO-8859-1", {}},
    {"latin2", 4, "ISO-8859-2", {}},
    {"latin3", 5, "ISO-8859-3", {0xA5, 0xAE, 0xBE, 0xC3, 0xD0, 0xE3, 0xF0}},
    {"latin4", 6, "ISO-8859-4", {}},
    {"latin5", 7, "ISO-8859-9", {}},
    {"latin9", 11, "ISO-8859-15", {}},
    {"latin10", 12, "ISO-8859-16", {}},
    {"win1250", 13, "WINDOWS-1250", {0x81, 0x83, 0x88, 0x90, 0x98}},
    {"win1252", 14, "WINDOWS-1252", kWin1252Filled},
    {"win1254", 15, "WINDOWS-1254", {}},
};

#ifdef ICONV_REFERENCE
// A cross build runs where the C library has no iconv modules: the same
// answers come from a file that the build machine's iconv wrote.
std::string iconv_byte(const char *charset, int byte) {
    std::ifstream in(ICONV_REFERENCE);
    EXPECT_TRUE(in.good()) << ICONV_REFERENCE;
    std::string cs, b, hex;
    char want_byte[3];
    // Two upper-case digits, such as "8A" for 0x8A, plus the NUL fill the three bytes exactly. The
    // file must use the same form, as the fields are compared as text.
    std::snprintf(want_byte, sizeof want_byte, "%02X", byte);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        // Needed because reading past the end of a line leaves the string untouched: a line
        // without a third field would otherwise keep the answer of the line before it.
        hex.clear();
        fields >> cs >> b >> hex;
        if (cs != charset || b != want_byte)
            continue;
        std::string out;
        // Takes two digits at a time, so "C3A4" gives the bytes C3 and A4, and an empty field
        // gives an empty string.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }
    // A byte absent from the file is an error, not an unassigned byte; without this failure the
    // empty result would be taken for the latter.
    ADD_FAILURE() << charset << " byte " << byte << " missing from " << ICONV_REFERENCE;
    return std::string();
}
#else
// glibc iconv's UTF-8 for one byte, or "" when it assigns no character.
std::string iconv_byte(const char *charset, int byte) {
    iconv_t cd = iconv_open("UTF-8", charset);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    char in[1] = {static_cast<char>(byte)};
    // One input byte yields one character here, and UTF-8 needs at most 4 bytes for it.
    char out[8];
    char *ip = in, *op = out;
    size_t il = 1, ol = sizeof out;
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv moves `op` past what it wrote, so the two pointers frame the answer. A return of -1
    // means the byte could not be converted.
    return rc == static_cast<size_t>(-1) ? std::string() : std::string(out, op);
}
#endif

// What the byte should give: iconv's character, or for a filled byte that of
// the nearest byte below that iconv converts.
std::string expected_byte(const char *charset, int byte, bool filled) {
    std::string want = iconv_byte(charset, byte);
    // Checks the test's own table: a byte listed as filled must be one that iconv refuses, and an
    // unlisted byte must be one it converts.
    EXPECT_EQ(want.empty(), filled) << charset << " byte " << byte;
    for (int below = byte - 1; want.empty() && below >= 0; --below)
        want = iconv_byte(charset, below);
    return want;
}

class AgainstIconv : public mailtest::MailTestP<IconvCase> {};

// Converts each of the 128 high bytes by itself, so a wrong table entry is reported by its byte
// value.
TEST_P(AgainstIconv, EveryHighByte) {
    const IconvCase &c = GetParam();
    for (int b = 0x80; b <= 0xFF; ++b) {
        SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << b);
        // Code 15 takes 0x80 to 0x9F from windows-1252, fills included.
        bool from_1252 = c.code == 15 && b <= 0x9F;
        const std::vector<int> &filled = from_1252 ? kWin1252Filled : c.filled;
        bool is_filled = std::find(filled.begin(), filled.end(), b) != filled.end();
        std::string want = expected_byte(from_1252 ? "WINDOWS-1252" : c.iconv_name, b, is_filled);
        // Eight bytes suffice without growing: a character of 3 bytes still leaves the 5 that the
        // converter keeps in reserve.
        Converted r = convert(c.code, std::string(1, static_cast<char>(b)), 8);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Charsets, AgainstIconv, ::testing::ValuesIn(kIconvCases),
                         CaseName());

// ------------------------------------------------------- memory and size

TEST_F(MailTest, GrowthFailureGivesTwoAndKeepsBlock) {
    const std::string in(64, '\xE9');
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
        uint32_t capacity = 8;
        char *start = static_cast<char *>(slab_dmalloc(capacity, kTag, __LINE__));
        ASSERT_NE(start, nullptr);
        char *cursor = start;
        // Armed only once the first block exists, so a forced failure can hit only the conversion
        // and not the set-up.
        fault.arm();
        int rc = utf8_convert(in.c_str(), 3, &start, &cursor, &capacity, 64, nullptr);
        fault.disarm();
        // 2 must come back exactly when an allocation failed: a swallowed failure and a false
        // alarm both break this.
        EXPECT_EQ(rc, fault.failed() ? 2 : 0);
        if (rc == 0) {
            std::string want;
            for (int i = 0; i < 64; ++i)
                want += "\xC3\xA9";
            EXPECT_EQ(std::string(start), want);
        }
        // Runs after success and after failure alike, so `start` must point to a live block in
        // both cases. Freeing it within the converter on failure would make this a double free.
        slab_cbcontext_free(start, kTag, __LINE__);
    });
}

// Codes 1 and 2 write one byte for each byte read, so the room they need is known in advance: 14
// characters and a NUL, which a block of 4 cannot hold.
TEST_F(MailTest, CopyGrowthFailureGivesTwo) {
    for (int32_t code : {1, 2}) {
        SCOPED_TRACE(code);
        mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
            uint32_t capacity = 4;
            char *start = static_cast<char *>(slab_dmalloc(capacity, kTag, __LINE__));
            char *cursor = start;
            fault.arm();
            int rc = utf8_convert("more than four", code, &start, &cursor, &capacity, 14, nullptr);
            fault.disarm();
            EXPECT_EQ(rc, fault.failed() ? 2 : 0);
            if (rc == 0) {
                EXPECT_STREQ(start, "more than four");
            }
            slab_cbcontext_free(start, kTag, __LINE__);
        });
    }
}

TEST_F(MailTest, TenMegabytes) {
    const size_t n = 10u << 20;
    std::string in(n, 'a');
    // Puts a high byte at 0, 3, 6 and so on, (n + 2) / 3 of them in all, the division rounded up.
    // With code 11 each grows from 1 to 3 bytes, which is where the expected length n + 2 * highs
    // comes from.
    for (size_t i = 0; i < n; i += 3)
        in[i] = '\xA4'; // 3 bytes in ISO-8859-15
    for (int32_t code : {1, 11}) {
        SCOPED_TRACE(code);
        // Code 1 starts from 16 bytes to force growth from tiny to huge, while code 11 starts from
        // the suggested size.
        uint32_t capacity = code == 1 ? 16 : fresh_capacity(in);
        char *start = static_cast<char *>(slab_dmalloc(capacity, kTag, __LINE__));
        char *cursor = start;
        ASSERT_EQ(utf8_convert(in.c_str(), code, &start, &cursor, &capacity, static_cast<uint32_t>(n), nullptr),
                  0);
        size_t length = static_cast<size_t>(cursor - start);
        size_t highs = (n + 2) / 3;
        EXPECT_EQ(length, code == 1 ? n : n + 2 * highs);
        EXPECT_LT(length, capacity);
        if (code == 11) {
            // The input begins A4 a a A4, so the first 7 bytes are one whole euro sign, two
            // letters and the first two bytes of the next sign.
            EXPECT_EQ(std::string(start, 7), "\xE2\x82\xAC" "aa\xE2\x82");
        }
        slab_cbcontext_free(start, kTag, __LINE__);
    }
}

// ------------------------------------------------------ against a reference
//
// The converter writes whole table entries and stretches of text without a
// room test where none could fail. This reference converts one byte at a
// time from the exported tables by the documented rules and models the
// growth (by half, at least one byte, until the reserve is free, tested after
// each character); the converter must give the same text, the same capacity,
// the same cursor, and leave every byte after its NUL untouched.

struct Range {
    // Both ends are inclusive; the entry for byte b stands at index b - first.
    unsigned first, last;
    const uint8_t (*entries)[3];
};

// Two-byte UTF-8 for a byte from 0x80 to 0xFF whose character has the same number. 0xE4 gives C0 |
// 3 = C3 and 80 | 24 = A4.
std::string latin1_form(unsigned b) {
    return {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
}

std::string entry_form(const uint8_t *e) {
    std::string s = {static_cast<char>(e[0]), static_cast<char>(e[1])};
    // A third byte of 0 marks a two-byte character and must not reach the text, where it would end
    // the string.
    if (e[2])
        s += static_cast<char>(e[2]);
    return s;
}

// Looks for the byte in the code's own tables and falls back to the Latin-1 form. A code that has
// no table listed here gets that form without any error, so a new table must be entered here too.
std::string reference_char(int32_t code, unsigned b) {
    if (b < 0x80)
        return std::string(1, static_cast<char>(b));
    // Code 13 is put together from two tables: 0x80 to 0xBE from conv_win1250 and 0xBF upwards
    // from conv_latin2, whose entries start at 0xA0. Byte 0xE8 is therefore entry 0x48 of the
    // second one.
    if (code == 13)
        return entry_form(b <= 0xBE ? conv_win1250[b - 0x80] : conv_latin2[b - 0xA0]);
    if (code == 15) {
        if (b <= 0x9F)
            return entry_form(conv_win1252[b - 0x80]);
        // The six bytes where code 15 departs from Latin-1 above 0x9F, in the order of the entries
        // in conv_windows1254.
        const unsigned turkish[] = {0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE};
        for (size_t i = 0; i < 6; ++i)
            if (b == turkish[i])
                return entry_form(conv_windows1254[i]);
        return latin1_form(b);
    }
    // Runs parallel to `codes` below, so the two must keep the same order and length. Code 3 has a
    // null table and so takes the Latin-1 form throughout.
    const Range ranges[] = {{0, 0, nullptr},          {0xA0, 0xFF, conv_latin2}, {0xA0, 0xFF, conv_latin3},
                            {0xA0, 0xFF, conv_latin4}, {0xC0, 0xFF, conv_latin5}, {0xA4, 0xBE, conv_latin9},
                            {0xA0, 0xFF, conv_latin10}, {0x80, 0x9F, conv_win1252}};
    const int32_t codes[] = {3, 4, 5, 6, 7, 11, 12, 14};
    for (size_t i = 0; i < 8; ++i)
        if (codes[i] == code && ranges[i].entries && b >= ranges[i].first && b <= ranges[i].last)
            return entry_form(ranges[i].entries[b - ranges[i].first]);
    return latin1_form(b);
}

// Grows at least once, then until `needed` bytes are free behind `used`, which must not exceed the
// capacity. With 8 bytes, 6 used and 4 needed, one step to 12 is enough. The second argument of
// max matters for a capacity of 1, where half rounds down to nothing.
uint32_t reference_grow(uint32_t capacity, size_t used, size_t needed) {
    do
        capacity = std::max(capacity * 3 / 2, capacity + 1);
    while (capacity - used < needed);
    return capacity;
}

// Text and final capacity of a conversion at `offset` into `capacity` bytes.
std::pair<std::string, uint32_t> reference_convert(int32_t code, const std::string &in, uint32_t capacity,
                                                   size_t offset) {
    std::string out;
    // These two codes write as many bytes as they read, so growth is settled once for the whole
    // text plus its NUL.
    if (code == 1 || code == 2) {
        for (unsigned char b : in)
            out += code == 2 && b >= 0x80 ? '*' : static_cast<char>(b);
        bool force = code == 1 && in.size() >= capacity;
        if (force || capacity - offset <= in.size())
            capacity = force && capacity - offset > in.size() ? std::max(capacity * 3 / 2, capacity + 1)
                                                              : reference_grow(capacity, offset, in.size() + 1);
        return {out, capacity};
    }
    // The reserve left after each character covers the next one and the NUL: 2 + 1 bytes for code
    // 3 and at most 3 + 1 for the others.
    const size_t needed = code == 3 ? 4 : 5;
    // The first character has no earlier one to have made room for it, so 4 bytes are secured up
    // front, enough for 3 bytes and the NUL. An empty text skips this and leaves the capacity
    // alone.
    if (!in.empty() && capacity - offset < 4)
        capacity = reference_grow(capacity, offset, 4);
    for (unsigned char b : in) {
        out += reference_char(code, b);
        // The difference cannot wrap, because at least 4 bytes were free before the character and
        // it took at most 3. With code 11 and a block of 2, the first euro sign sees 4 bytes, then
        // the block goes over 6 to 9.
        if (capacity - (offset + out.size()) < needed)
            capacity = reference_grow(capacity, offset + out.size(), needed);
    }
    return {out, capacity};
}

class ConvertAgainstReference : public mailtest::MailTestP<IconvCase> {
protected:
    // A failed ASSERT leaves only this helper; the calling test goes on with its next input. The
    // messages therefore carry size, capacity and offset.
    void check(const std::string &in, uint32_t capacity, size_t offset) {
        const int32_t code = GetParam().code;
        auto [want, want_capacity] = reference_convert(code, in, capacity, offset);
        Converted r = convert(code, in, capacity, offset);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.text, want) << in.size() << " bytes into " << capacity << " at " << offset;
        ASSERT_EQ(r.capacity, want_capacity) << in.size() << " bytes into " << capacity << " at " << offset;
        ASSERT_EQ(r.cursor, offset + want.size());
    }
};

// Gives bytes from 1 to 255 and no NUL, since the converter would stop at one. About high_percent
// of them are 0x80 or above: 0 gives pure 7-bit text and 100 gives high bytes only. The state is
// the caller's, so each call continues the sequence and the texts differ.
std::string random_bytes(uint64_t &state, size_t n, unsigned high_percent) {
    std::string s(n, ' ');
    for (char &c : s) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Keeps the upper 31 bits, as the lower ones of such a generator vary less well.
        unsigned r = static_cast<unsigned>(state >> 33);
        c = static_cast<char>(r % 100 < high_percent ? 0x80 + (r >> 8) % 128 : 1 + (r >> 8) % 127);
    }
    return s;
}

// Every byte value in order, then texts of every length up to 64 and large
// ones, ASCII-only to high-only, into blocks from roomy to far too small.
TEST_P(ConvertAgainstReference, SameTextAndGrowth) {
    std::string every;
    for (int b = 1; b < 256; ++b)
        every += static_cast<char>(b);
    check(every, utf8_initial_capacity(255), 0);
    check(every, 8, 0);
    uint64_t state = 1;
    for (unsigned high : {0u, 5u, 30u, 100u})
        for (size_t n = 0; n <= 64; ++n) {
            std::string in = random_bytes(state, n, high);
            check(in, utf8_initial_capacity(static_cast<uint32_t>(n)) + 2, 0);
            // Capacities 5, 8, 11 up to 23 meet offsets 1, 0, 3 and 2 in turn. The first pair
            // leaves exactly 4 bytes, the smallest room that needs no growth before the first
            // character.
            for (uint32_t capacity = 5; capacity <= 24; capacity += 3)
                check(in, capacity, capacity % 4);
        }
    for (unsigned high : {0u, 30u, 100u}) {
        std::string in = random_bytes(state, 100000, high);
        check(in, utf8_initial_capacity(100000), 0);
        check(in, 16, 3);
    }
    // Only the code's widest characters: every byte writes the most it can.
    std::string widest;
    // Tries 3 bytes first and settles for 2 where a code has no three-byte characters. For codes 1
    // and 2 this merely picks the high bytes, as those codes write one byte for each.
    for (size_t length = 3; widest.empty() && length >= 1; --length)
        for (unsigned b = 1; b < 256; ++b)
            if (reference_char(GetParam().code, b).size() == length)
                widest += static_cast<char>(b);
    for (size_t n : {1, 2, 3, 5, 8, 13, 40, 64, 1000, 50000}) {
        std::string in;
        // Steps of 7 mix the characters, so neighbours come from different places in the table.
        while (in.size() < n)
            in += widest[in.size() * 7 % widest.size()];
        for (uint32_t capacity : {4u, 9u, 16u, 100u, utf8_initial_capacity(static_cast<uint32_t>(n))})
            check(in, capacity, 0);
    }
}

// The bytes after the NUL of a conversion into a block that did not move.
TEST_P(ConvertAgainstReference, NothingWrittenPastNul) {
    uint64_t state = 9;
    for (size_t n = 0; n <= 64; ++n) {
        std::string in = random_bytes(state, n, 50);
        // Room for 3 bytes per character, the 2 skipped at the front and 14 to spare, which
        // exceeds the reserve of 5. The block therefore has no reason to grow.
        uint32_t capacity = static_cast<uint32_t>(3 * n + 16);
        std::string block(capacity, '\xAB');
        char *start = static_cast<char *>(slab_dmalloc(capacity, kTag, __LINE__));
        memcpy(start, block.data(), capacity);
        char *cursor = start + 2;
        ASSERT_EQ(utf8_convert(in.c_str(), GetParam().code, &start, &cursor, &capacity, static_cast<uint32_t>(n),
                               nullptr),
                  0);
        // Must hold before the loop below means anything: in a block that grew, the bytes after
        // the NUL need not carry the pattern.
        ASSERT_EQ(capacity, 3 * n + 16) << "the block had room";
        // Starts one past the cursor, since the cursor's own byte holds the NUL.
        for (char *p = cursor + 1; p < start + capacity; ++p)
            ASSERT_EQ(static_cast<unsigned char>(*p), 0xAB) << n << " bytes, offset " << (p - cursor);
        slab_cbcontext_free(start, kTag, __LINE__);
    }
}

// The converter reads the text in aligned words after a head of single
// bytes: every start offset within a block of 16, every length around the
// word and pair sizes of 32- and 64-bit targets, texts from 7-bit only to
// 8-bit only (and runs of each), into a block as callers size it.
TEST_P(ConvertAgainstReference, EveryAlignmentAndLengthNearWords) {
    const int32_t code = GetParam().code;
    uint64_t state = 21;
    std::vector<char> storage(512 + 64);
    // Moves up to the next multiple of 64, by 64 bytes if already on one. The longest text then
    // ends within the storage: 64 + 15 + 400 + 1 is 480 of 576 bytes.
    char *base = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 40; ++n)
        lengths.push_back(n);
    // Lengths on and next to 64, 128 and 256, where loops over blocks of words begin or end, and
    // one longer text.
    for (size_t n : {63, 64, 65, 127, 128, 129, 255, 256, 257, 400})
        lengths.push_back(n);
    for (unsigned high : {0u, 3u, 30u, 100u})
        for (size_t n : lengths) {
            std::string in = random_bytes(state, n, high);
            // n - n % 8 is the end of the last full word of 8, so the byte before it closes that
            // word: index 23 for a length of 25. This holds for a text that starts on a word
            // boundary.
            if (high == 3 && n > 20) // a long 7-bit run, then a high byte at the end of a word
                in[n - 1 - n % 8] = '\xE4';
            const uint32_t capacity = utf8_initial_capacity(static_cast<uint32_t>(n));
            // Worked out once per text, because the address the text is read from must not
            // influence the result.
            auto [want, want_capacity] = reference_convert(code, in, capacity, 0);
            for (size_t align = 0; align < 16; ++align) {
                memcpy(base + align, in.data(), n);
                // Puts the NUL directly behind the text, over whatever an earlier and longer text
                // left there; the converter relies on finding it.
                base[align + n] = '\0';
                Converted r = convert_text(code, base + align, static_cast<uint32_t>(n), capacity);
                ASSERT_EQ(r.rc, 0);
                ASSERT_EQ(r.text, want) << n << " bytes at offset " << align << ", " << high << " % high";
                ASSERT_EQ(r.capacity, want_capacity) << n << " bytes at offset " << align;
                ASSERT_FALSE(r.overrun) << n << " bytes at offset " << align;
            }
        }
}

// A length that stops short of the text's NUL is not trusted: the text is
// converted up to its NUL, as the converter is documented.
TEST_P(ConvertAgainstReference, ShortLengthConvertsToTheNul) {
    const int32_t code = GetParam().code;
    const std::string in = "Gr\xFC\xDF" "e aus M\xFCnchen";
    auto [want, want_capacity] = reference_convert(code, in, 64, 0);
    Converted r = convert(code, in, 64, 0, 3);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, want);
}

// Only name and code are used by the reference tests; the iconv fields are filler. A code added
// here must first be known to reference_char, and to the reserve chosen in reference_convert.
const IconvCase kEveryConvertible[] = {
    {"utf8", 1, "UTF-8", {}},  {"ascii", 2, "US-ASCII", {}}, {"latin1", 3, "", {}},  {"latin2", 4, "", {}},
    {"latin3", 5, "", {}},     {"latin4", 6, "", {}},        {"latin5", 7, "", {}},   {"latin9", 11, "", {}},
    {"latin10", 12, "", {}},   {"win1250", 13, "", {}},      {"win1252", 14, "", {}}, {"win1254", 15, "", {}},
};

INSTANTIATE_TEST_SUITE_P(Codes, ConvertAgainstReference, ::testing::ValuesIn(kEveryConvertible), CaseName());

} // namespace

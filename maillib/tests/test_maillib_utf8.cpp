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

#include "mailtest.hpp"
#include "maillib_utf8.h"

namespace {

using mailtest::MailTest;

constexpr char kTag[] = "test_maillib_utf8";

// Names each instance of a table-driven test after its case.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &param) const {
        return param.param.name;
    }
};

// ------------------------------------------------------------------ lookups

struct LookupCase {
    const char *name;
    const char *input;
    int32_t expected;
};

const LookupCase kLookupCases[] = {
    {"utf8_upper", "UTF-8", 1},
    {"utf8_mixed_case", "Utf8", 1},
    {"latin1_short", "L1", 3},
    {"latin1_cp819", "CP819", 3},
    {"ascii_iso646", "ISO646-us", 2},
    {"longest_alias", "ANSI_X3.4-1968", 2},
    {"colon_cuts_name", "iso-8859-1:xyz", 3},
    {"colon_after_longest", "ANSI_X3.4-1968:more", 2},
    {"latin8_known_but_unconverted", "iso-8859-14", 10},
    {"win1254", "WINDOWS-1254", 15},
    {"latin10", "csisolatin10", 12},
    {"greek_unknown", "iso-8859-7", 0},
    {"koi8_unknown", "koi8-r", 0},
    {"empty", "", 0},
    {"prefix_only", "utf", 0},
    {"trailing_space", "utf-8 ", 0},
    {"longer_than_alias", "utf-8x", 0},
    {"leading_colon", ":utf-8", 0},
    {"long_name", "latin1latin1latin1latin1latin1latin1", 0},
};

class Lookup : public mailtest::MailTestP<LookupCase> {};

TEST_P(Lookup, GivesCodeAndLeavesTextAlone) {
    const LookupCase &c = GetParam();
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
    const char *const *list;
    int32_t code;
    const char *names; // comma-separated, as the charset table gives them
};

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

TEST_P(Aliases, ListMatchesTableAndSelectsCode) {
    const AliasCase &c = GetParam();
    std::string joined;
    for (const char *const *a = c.list; *a; ++a) {
        joined += (joined.empty() ? "" : ",") + std::string(*a);
        std::string upper = *a, lower = *a;
        for (char &ch : upper)
            ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        for (char &ch : lower)
            ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
        EXPECT_EQ(utf8_charset_lookup(upper.c_str()), c.code) << upper;
        EXPECT_EQ(utf8_charset_lookup(lower.c_str()), c.code) << lower;
    }
    EXPECT_EQ(joined, c.names);
}

INSTANTIATE_TEST_SUITE_P(Lists, Aliases, ::testing::ValuesIn(kAliasCases),
                         CaseName());

// The lookup is hashed; the plain walk over the exported lists with
// strcasecmp (on the part before a ":") is what it must agree with, on names
// generated around the aliases: mixed case, cut short, lengthened, one
// character changed, a ":" tail, and random names of alias lengths.
int32_t code_by_walk(const std::string &name) {
    std::string key = name.substr(0, name.find(':'));
    for (const AliasCase &c : kAliasCases)
        for (const char *const *a = c.list; *a; ++a)
            if (strcasecmp(*a, key.c_str()) == 0)
                return c.code;
    return 0;
}

TEST_F(MailTest, LookupAgreesWithPlainWalk) {
    uint32_t seed = 8859;
    auto next = [&seed](size_t bound) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 8) % bound);
    };
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.: \xe9\xff";
    int known = 0, unknown = 0;
    for (const AliasCase &c : kAliasCases)
        for (const char *const *a = c.list; *a; ++a)
            for (int round = 0; round < 30; ++round) {
                std::string mixed = *a;
                for (char &ch : mixed)
                    if (next(2))
                        ch = static_cast<char>((ch >= 'a' && ch <= 'z') ? ch - 32 : (ch >= 'A' && ch <= 'Z') ? ch + 32 : ch);
                std::string changed = mixed, random(mixed.size(), ' ');
                changed[next(changed.size())] = alphabet[next(alphabet.size())];
                for (char &ch : random)
                    ch = alphabet[next(alphabet.size())];
                for (const std::string &name : {mixed, mixed.substr(0, next(mixed.size())),
                                                mixed + alphabet[next(alphabet.size())], changed, random,
                                                mixed + ":" + random}) {
                    int32_t want = code_by_walk(name);
                    ++(want ? known : unknown);
                    ASSERT_EQ(utf8_charset_lookup(name.c_str()), want) << '"' << name << '"';
                }
            }
    EXPECT_GT(known, 1000);
    EXPECT_GT(unknown, 1000);
}

// --------------------------------------------------------------- conversion

// One conversion into a fresh block of `capacity` bytes filled with 0xAB,
// written from `offset` on.
struct Converted {
    int rc = -1;
    std::string text;     // what stands from the old cursor to the new one
    uint32_t capacity = 0;
    size_t cursor = 0;    // cursor offset from the start after the call
    int grown = -7;
    bool overrun = false; // the byte after the NUL was touched (unmoved block)
};

// Converts `text` (`length` given to the converter) at `offset` into a
// block of `capacity` bytes.
Converted convert_text(int32_t code, const char *text, uint32_t length, uint32_t capacity, size_t offset = 0) {
    Converted r;
    char *block = static_cast<char *>(slab_dmalloc(capacity, kTag, __LINE__));
    memset(block, 0xAB, capacity);
    char *start = block, *cursor = block + offset;
    r.capacity = capacity;
    r.rc = utf8_convert(text, code, &start, &cursor, &r.capacity, length, &r.grown);
    r.cursor = static_cast<size_t>(cursor - start);
    if (r.rc == 0) {
        EXPECT_EQ(*cursor, '\0');
        r.text.assign(start + offset, cursor);
        if (r.capacity == capacity && r.cursor + 1 < capacity)
            r.overrun = static_cast<unsigned char>(cursor[1]) != 0xAB;
    }
    slab_cbcontext_free(start, kTag, __LINE__);
    return r;
}

Converted convert(int32_t code, const std::string &in, uint32_t capacity, size_t offset = 0,
                  uint32_t length = UINT32_MAX) {
    return convert_text(code, in.c_str(), length == UINT32_MAX ? static_cast<uint32_t>(in.size()) : length,
                        capacity, offset);
}

uint32_t fresh_capacity(const std::string &in) { return utf8_initial_capacity(static_cast<uint32_t>(in.size())); }

struct ConvertCase {
    const char *name;
    int32_t code;
    const char *input;
    const char *expected;
};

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

TEST_P(Convert, WritesUtf8AtCursor) {
    const ConvertCase &c = GetParam();
    Converted r = convert(c.code, c.input, fresh_capacity(c.input));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, c.expected);
    EXPECT_EQ(r.cursor, strlen(c.expected));
    EXPECT_EQ(r.grown, 0);
    EXPECT_FALSE(r.overrun);
}

INSTANTIATE_TEST_SUITE_P(Codes, Convert, ::testing::ValuesIn(kConvertCases),
                         CaseName());

TEST_F(MailTest, UnsupportedCodesChangeNothing) {
    for (int32_t code : {0, 8, 9, 10, 16, 17, -1, 1000}) {
        SCOPED_TRACE(code);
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
    uint32_t expected_capacity; // 0: only "large enough" is checked
    int expected_grown;
};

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

TEST_P(Grow, KeepsOutputInsideBlock) {
    const GrowCase &c = GetParam();
    Converted r = convert(c.code, c.input, c.capacity, c.offset);
    ASSERT_EQ(r.rc, 0);
    Converted roomy = convert(c.code, c.input, fresh_capacity(c.input) * 2);
    EXPECT_EQ(r.text, roomy.text);
    EXPECT_EQ(r.cursor, c.offset + roomy.text.size());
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
    const char *iconv_name;
    // The bytes the published mapping leaves unassigned; they repeat the
    // character of the nearest assigned byte below.
    std::vector<int> filled;
};

const std::vector<int> kWin1252Filled = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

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
    std::snprintf(want_byte, sizeof want_byte, "%02X", byte);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        hex.clear();
        fields >> cs >> b >> hex;
        if (cs != charset || b != want_byte)
            continue;
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }
    ADD_FAILURE() << charset << " byte " << byte << " missing from " << ICONV_REFERENCE;
    return std::string();
}
#else
// glibc iconv's UTF-8 for one byte, or "" when it assigns no character.
std::string iconv_byte(const char *charset, int byte) {
    iconv_t cd = iconv_open("UTF-8", charset);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char *ip = in, *op = out;
    size_t il = 1, ol = sizeof out;
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return rc == static_cast<size_t>(-1) ? std::string() : std::string(out, op);
}
#endif

// What the byte should give: iconv's character, or for a filled byte that of
// the nearest byte below that iconv converts.
std::string expected_byte(const char *charset, int byte, bool filled) {
    std::string want = iconv_byte(charset, byte);
    EXPECT_EQ(want.empty(), filled) << charset << " byte " << byte;
    for (int below = byte - 1; want.empty() && below >= 0; --below)
        want = iconv_byte(charset, below);
    return want;
}

class AgainstIconv : public mailtest::MailTestP<IconvCase> {};

TEST_P(AgainstIconv, EveryHighByte) {
    const IconvCase &c = GetParam();
    for (int b = 0x80; b <= 0xFF; ++b) {
        SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << b);
        // Code 15 takes 0x80 to 0x9F from windows-1252, fills included.
        bool from_1252 = c.code == 15 && b <= 0x9F;
        const std::vector<int> &filled = from_1252 ? kWin1252Filled : c.filled;
        bool is_filled = std::find(filled.begin(), filled.end(), b) != filled.end();
        std::string want = expected_byte(from_1252 ? "WINDOWS-1252" : c.iconv_name, b, is_filled);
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
        fault.arm();
        int rc = utf8_convert(in.c_str(), 3, &start, &cursor, &capacity, 64, nullptr);
        fault.disarm();
        EXPECT_EQ(rc, fault.failed() ? 2 : 0);
        if (rc == 0) {
            std::string want;
            for (int i = 0; i < 64; ++i)
                want += "\xC3\xA9";
            EXPECT_EQ(std::string(start), want);
        }
        slab_cbcontext_free(start, kTag, __LINE__);
    });
}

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
    for (size_t i = 0; i < n; i += 3)
        in[i] = '\xA4'; // 3 bytes in ISO-8859-15
    for (int32_t code : {1, 11}) {
        SCOPED_TRACE(code);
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
    unsigned first, last;
    const uint8_t (*entries)[3];
};

std::string latin1_form(unsigned b) {
    return {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
}

std::string entry_form(const uint8_t *e) {
    std::string s = {static_cast<char>(e[0]), static_cast<char>(e[1])};
    if (e[2])
        s += static_cast<char>(e[2]);
    return s;
}

std::string reference_char(int32_t code, unsigned b) {
    if (b < 0x80)
        return std::string(1, static_cast<char>(b));
    if (code == 13)
        return entry_form(b <= 0xBE ? conv_win1250[b - 0x80] : conv_latin2[b - 0xA0]);
    if (code == 15) {
        if (b <= 0x9F)
            return entry_form(conv_win1252[b - 0x80]);
        const unsigned turkish[] = {0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE};
        for (size_t i = 0; i < 6; ++i)
            if (b == turkish[i])
                return entry_form(conv_windows1254[i]);
        return latin1_form(b);
    }
    const Range ranges[] = {{0, 0, nullptr},          {0xA0, 0xFF, conv_latin2}, {0xA0, 0xFF, conv_latin3},
                            {0xA0, 0xFF, conv_latin4}, {0xC0, 0xFF, conv_latin5}, {0xA4, 0xBE, conv_latin9},
                            {0xA0, 0xFF, conv_latin10}, {0x80, 0x9F, conv_win1252}};
    const int32_t codes[] = {3, 4, 5, 6, 7, 11, 12, 14};
    for (size_t i = 0; i < 8; ++i)
        if (codes[i] == code && ranges[i].entries && b >= ranges[i].first && b <= ranges[i].last)
            return entry_form(ranges[i].entries[b - ranges[i].first]);
    return latin1_form(b);
}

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
    if (code == 1 || code == 2) {
        for (unsigned char b : in)
            out += code == 2 && b >= 0x80 ? '*' : static_cast<char>(b);
        bool force = code == 1 && in.size() >= capacity;
        if (force || capacity - offset <= in.size())
            capacity = force && capacity - offset > in.size() ? std::max(capacity * 3 / 2, capacity + 1)
                                                              : reference_grow(capacity, offset, in.size() + 1);
        return {out, capacity};
    }
    const size_t needed = code == 3 ? 4 : 5;
    if (!in.empty() && capacity - offset < 4)
        capacity = reference_grow(capacity, offset, 4);
    for (unsigned char b : in) {
        out += reference_char(code, b);
        if (capacity - (offset + out.size()) < needed)
            capacity = reference_grow(capacity, offset + out.size(), needed);
    }
    return {out, capacity};
}

class ConvertAgainstReference : public mailtest::MailTestP<IconvCase> {
protected:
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

std::string random_bytes(uint64_t &state, size_t n, unsigned high_percent) {
    std::string s(n, ' ');
    for (char &c : s) {
        state = state * 6364136223846793005u + 1442695040888963407u;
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
    for (size_t length = 3; widest.empty() && length >= 1; --length)
        for (unsigned b = 1; b < 256; ++b)
            if (reference_char(GetParam().code, b).size() == length)
                widest += static_cast<char>(b);
    for (size_t n : {1, 2, 3, 5, 8, 13, 40, 64, 1000, 50000}) {
        std::string in;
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
        uint32_t capacity = static_cast<uint32_t>(3 * n + 16);
        std::string block(capacity, '\xAB');
        char *start = static_cast<char *>(slab_dmalloc(capacity, kTag, __LINE__));
        memcpy(start, block.data(), capacity);
        char *cursor = start + 2;
        ASSERT_EQ(utf8_convert(in.c_str(), GetParam().code, &start, &cursor, &capacity, static_cast<uint32_t>(n),
                               nullptr),
                  0);
        ASSERT_EQ(capacity, 3 * n + 16) << "the block had room";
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
    char *base = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 40; ++n)
        lengths.push_back(n);
    for (size_t n : {63, 64, 65, 127, 128, 129, 255, 256, 257, 400})
        lengths.push_back(n);
    for (unsigned high : {0u, 3u, 30u, 100u})
        for (size_t n : lengths) {
            std::string in = random_bytes(state, n, high);
            if (high == 3 && n > 20) // a long 7-bit run, then a high byte at the end of a word
                in[n - 1 - n % 8] = '\xE4';
            const uint32_t capacity = utf8_initial_capacity(static_cast<uint32_t>(n));
            auto [want, want_capacity] = reference_convert(code, in, capacity, 0);
            for (size_t align = 0; align < 16; ++align) {
                memcpy(base + align, in.data(), n);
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

const IconvCase kEveryConvertible[] = {
    {"utf8", 1, "UTF-8", {}},  {"ascii", 2, "US-ASCII", {}}, {"latin1", 3, "", {}},  {"latin2", 4, "", {}},
    {"latin3", 5, "", {}},     {"latin4", 6, "", {}},        {"latin5", 7, "", {}},   {"latin9", 11, "", {}},
    {"latin10", 12, "", {}},   {"win1250", 13, "", {}},      {"win1252", 14, "", {}}, {"win1254", 15, "", {}},
};

INSTANTIATE_TEST_SUITE_P(Codes, ConvertAgainstReference, ::testing::ValuesIn(kEveryConvertible), CaseName());

} // namespace

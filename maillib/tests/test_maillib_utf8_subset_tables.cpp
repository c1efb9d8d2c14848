// The charset lookup with a firmware's subset of the table file beside the
// program (Cyrillic and Greek, built into a folder of its own): the file's
// label table comes whole with any subset, and a label counts only while
// its code's tables are in the file or its code needs none.

#include <string>

#include "charset_registry_cases.h"
#include "mailtest.hpp"
#include "maillib_charsets.h"
#include "maillib_utf8.h"

namespace {

using mailtest::MailTest;

// The codes whose tables the Cyrillic and Greek groups hold.
const int32_t kSubsetCodes[] = {kCharsetIbm866, kCharsetIso8859_5, kCharsetIso8859_7, kCharsetKoi8R,
                                kCharsetKoi8U,  kCharsetWindows1251, kCharsetWindows1253, kCharsetXMacCyrillic};

bool in_subset(int32_t code) {
    for (int32_t c : kSubsetCodes)
        if (c == code)
            return true;
    return false;
}

// The conversion needs nothing of the file: the library's own tables, or UTF-7.
bool needs_no_table(int32_t code) {
    for (const RegistryCode &c : kRegistryCodes)
        if (c.code == code) {
            std::string way = c.way;
            return way == "copy" || way == "ascii" || way == "high" || code == kCharsetUtf7;
        }
    return false;
}

TEST_F(MailTest, EveryLabelCountsOnlyWithItsTables) {
    int kept = 0, lost = 0;
    for (const RegistryLabel &l : kRegistryLabels) {
        int32_t want = l.own || needs_no_table(l.code) || in_subset(l.code) ? l.code : 0;
        EXPECT_EQ(utf8_charset_lookup(l.label), want) << l.label;
        if (!l.own)
            ++(want ? kept : lost);
    }
    EXPECT_GT(kept, 60);
    EXPECT_GT(lost, 60);
}

TEST_F(MailTest, NamesWithASubset) {
    struct Case {
        const char *name;
        int32_t code;
    };
    const Case kCases[] = {
        {"koi8-r", kCharsetKoi8R},     {" Greek ", kCharsetIso8859_7}, {"cp1251", kCharsetWindows1251},
        {"ascii", kCharsetWindows1252}, {"cp1250", kCharsetWindows1250}, {"utf-7", kCharsetUtf7},
        // ISO-8859-10 converts by a row of the Latin group, which the subset
        // lacks: its own names keep their code, the standard's label is unknown.
        {"latin6", kCharsetLatin6},   {"iso8859-10", 0},             {"gb2312", 0},
        {"shift_jis", 0},             {"x-unknown-test", 0},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(utf8_charset_lookup(c.name), c.code) << c.name;
}

TEST_F(MailTest, SubsetCodesConvertOthersAreUnsupported) {
    char block[32];
    char *start = block, *cursor = block;
    uint32_t capacity = sizeof block;
    ASSERT_EQ(utf8_convert("\xC1\xC2", kCharsetKoi8R, &start, &cursor, &capacity, 2, nullptr), 0);
    EXPECT_STREQ(block, "\xD0\xB0\xD0\xB1");
    EXPECT_EQ(utf8_convert("\xE4", kCharsetLatin6, &start, &cursor, &capacity, 1, nullptr), 1);
    EXPECT_EQ(utf8_convert("\xB0\xA1", kCharsetGbk, &start, &cursor, &capacity, 2, nullptr), 1);
    EXPECT_EQ(cursor, block + 4);
}

} // namespace

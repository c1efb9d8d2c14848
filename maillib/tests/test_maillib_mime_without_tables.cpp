// The charset unit where no table file lies beside the program (it is built
// into a folder of its own): every code that converts by the file's tables
// is unsupported, every name outside the device's own table is unknown (the
// other labels are in the file), and the names of the device's own table
// keep their codes: without the file the library is the device's plain
// charset table.
#include <strings.h>

#include <string>

#include "charset_registry_cases.h"
#include "maillib_charset_index.h"
#include "mailtest.hpp"
#include "maillib_charsets.h"
#include "maillib_mime.h"
#include "maillib_utf8.h"

namespace {

using mailtest::MailTest;

TEST_F(MailTest, NoTableFileFound) {
    const charset_indexes &t = charset_indexes_get();
    EXPECT_EQ(t.gb18030, nullptr);
    for (const uint32_t *row : t.single_byte)
        EXPECT_EQ(row, nullptr);
}

// A name keeps its code only when it is one of the device's own names; every
// other label is unknown, also those of codes that convert without the file
// (`ascii` and `cp1252` are windows-1252 only by the file's labels, UTF-7
// needs no table but its names are labels of the file).
TEST_F(MailTest, OnlyTheDevicesOwnNamesAreKnown) {
    int known = 0, unknown = 0;
    for (const RegistryLabel &l : kRegistryLabels) {
        int32_t want = l.own ? l.code : 0;
        EXPECT_EQ(utf8_charset_lookup(l.label), want) << l.label;
        ++(want ? known : unknown);
    }
    EXPECT_GT(known, 70);
    EXPECT_GT(unknown, 150);
    struct Case {
        const char *name;
        int32_t code;
    };
    const Case kCases[] = {
        {"ascii", 0}, {"cp1252", 0}, {"iso8859-3", 0}, {"utf-7", 0}, {" UTF-8 ", kCharsetUtf8},
        {"ISO646-us", kCharsetUsAscii}, {"iso-8859-1:xyz", kCharsetLatin1}, {"windows-1252", kCharsetWindows1252},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(utf8_charset_lookup(c.name), c.code) << c.name;
}

// Codes 8, 9, 10 and 16 are the device's table's names but convert by the
// file: unsupported, nothing written; so is every code from 17 that needs it.
TEST_F(MailTest, FileCodesAreUnsupported) {
    for (const RegistryCode &c : kRegistryCodes) {
        if (std::string(c.way) != "single" && !(std::string(c.way) == "multi" && c.code != kCharsetUtf7))
            continue;
        SCOPED_TRACE(c.name);
        char block[16] = "unchanged";
        char *start = block, *cursor = block + 2;
        uint32_t capacity = sizeof block;
        EXPECT_EQ(utf8_convert("a\xE4", c.code, &start, &cursor, &capacity, 2, nullptr), 1);
        EXPECT_EQ(cursor, block + 2);
        EXPECT_STREQ(block, "unchanged");
    }
    EXPECT_EQ(utf8_charset_lookup("ISO-8859-10"), kCharsetLatin6);
    EXPECT_EQ(utf8_charset_lookup("windows-1257"), kCharsetWindows1257);
}

// A body in a charset of the file gets the notice; an encoded word in one
// falls back on Latin-1, as for any unknown name, UTF-7's too.
TEST_F(MailTest, UnknownWithoutFileInBodyAndWords) {
    char *word = mime_decode_header_words("=?koi8-r?Q?=E9?= =?utf-7?Q?+AOk-?=");
    ASSERT_NE(word, nullptr);
    EXPECT_STREQ(word, "\xC3\xA9+AOk-");
    slab_cbcontext_free(word, kMimeTag, __LINE__);
    const char type[] = "text/plain; charset=koi8-r";
    EXPECT_EQ(mime_part_charset(type, type + sizeof type - 1), 0);
}

} // namespace

// Tests of the stand-in text interpreter: the file format, lookups, language
// choice, failed loads and allocation failures.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "mailtest.hpp"
#include "tiinterpreter.h"

namespace {

// Writes texts into a file of its own and removes it again.
class TextFile {
public:
    explicit TextFile(const std::string &content) {
        char name[] = "/tmp/tiinterpreter-test-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path_ = name;
        // The length comes from the string's size, not from a terminator, because one of the bad
        // files contains a NUL byte. GoogleTest's fatal ASSERT checks cannot be used in a
        // constructor, hence EXPECT.
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    ~TextFile() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Every test ends with the texts released, so the leak check sees them gone.
class TiTest : public mailtest::MailTest {
protected:
    void TearDown() override {
        TI_Interpreter_Unload();
        mailtest::MailTest::TearDown();
    }
};

// The leading "=" tells an empty text, "=", from a missing key, "(null)".
std::string lookup(const char *key) {
    const char *t = TI_Interpreter_LookupDBField(key);
    return t ? std::string("=") + t : std::string("(null)");
}

// The parsed items are the header de at index 0, its seven entries at 1 to 7 and the header en at
// 8. A default lookup scans from 1 and stops at 8, as a header has no value, so ONLY_EN at 10 is
// not found. The en part has CRLF line ends, and its last line has no newline at all.
const char kTexts[] =
    "# comment\n"
    "[de]\n"
    "HELLO=Hallo Welt\n"
    "EMPTY=\n"
    "ESC=a\\nb\\tc\\\\d\n"
    "EQ=x=y\n"
    " SP = s \n"
    "DUP=first\n"
    "DUP=second\n"
    "\n"
    "[en]\r\n"
    "HELLO=Hello world\r\n"
    "ONLY_EN=yes";

struct LookupCase {
    const char *name;
    const char *language; // null: the first language of the file
    int set_result;
    const char *key;
    const char *expected; // "=text" or "(null)"
};

constexpr LookupCase kLookups[] = {
    {"first_language_by_default", nullptr, 0, "HELLO", "=Hallo Welt"},
    {"empty_text", nullptr, 0, "EMPTY", "="},
    {"escapes_resolved", nullptr, 0, "ESC", "=a\nb\tc\\d"},
    {"text_keeps_later_equals", nullptr, 0, "EQ", "=x=y"},
    {"spaces_kept_in_key_and_text", nullptr, 0, " SP ", "= s "},
    {"untrimmed_key_differs", nullptr, 0, "SP", "(null)"},
    {"first_duplicate_wins", nullptr, 0, "DUP", "=first"},
    {"missing_key", nullptr, 0, "NOPE", "(null)"},
    {"key_of_other_language_only", nullptr, 0, "ONLY_EN", "(null)"},
    {"language_header_is_no_key", nullptr, 0, "en", "(null)"},
    {"switched_language_crlf", "en", 0, "HELLO", "=Hello world"},
    {"last_line_without_newline", "en", 0, "ONLY_EN", "=yes"},
    {"switched_language_lacks_key", "en", 0, "EMPTY", "(null)"},
    {"unknown_language_keeps_current", "fr", -1, "HELLO", "=Hallo Welt"},
    {"language_names_are_exact", "DE", -1, "HELLO", "=Hallo Welt"},
};

TEST_F(TiTest, LookupsFollowTheFileAndTheLanguage) {
    TextFile file(kTexts);
    for (const LookupCase &c : kLookups) {
        SCOPED_TRACE(c.name);
        // Loading again for each row returns to the first language. Otherwise the row that asks
        // for "fr" would still find the English text chosen by the rows before it.
        ASSERT_EQ(TI_Interpreter_LoadTexts(file.path()), 0);
        if (c.language) {
            EXPECT_EQ(TI_Interpreter_SetLanguage(c.language), c.set_result);
        }
        EXPECT_EQ(lookup(c.key), c.expected);
    }
}

TEST_F(TiTest, NullArgumentsGiveNullAndMinusOne) {
    TextFile file(kTexts);
    ASSERT_EQ(TI_Interpreter_LoadTexts(file.path()), 0);
    EXPECT_EQ(TI_Interpreter_LookupDBField(nullptr), nullptr);
    EXPECT_EQ(TI_Interpreter_SetLanguage(nullptr), -1);
}

struct BadFileCase {
    const char *name;
    std::string content;
};

// The bad headers fail for different reasons: "[]" is shorter than three characters, "[de] x" does
// not end in "]", and "[d[e]" has a bracket inside. The NUL row passes its length of 11, as the
// string would otherwise end after 8 characters and be a valid file.
const BadFileCase kBadFiles[] = {
    {"entry_before_language", "HELLO=x\n[de]\n"},
    {"line_without_equals", "[de]\nHELLO\n"},
    {"empty_key", "[de]\n=x\n"},
    {"unknown_escape", "[de]\nA=a\\qb\n"},
    {"trailing_backslash", "[de]\nA=a\\\n"},
    {"empty_language_name", "[]\nA=b\n"},
    {"text_after_header", "[de] x\nA=b\n"},
    {"bracket_in_language_name", "[d[e]\nA=b\n"},
    {"nul_byte", std::string("[de]\nA=b\0c\n", 11)},
};

TEST_F(TiTest, MalformedFilesAreRefusedAndKeepTheOldTexts) {
    TextFile good(kTexts);
    ASSERT_EQ(TI_Interpreter_LoadTexts(good.path()), 0);
    // With en chosen, "=Hello world" proves that the language survived as well as the texts; a
    // reset would give "=Hallo Welt".
    ASSERT_EQ(TI_Interpreter_SetLanguage("en"), 0);
    for (const BadFileCase &c : kBadFiles) {
        SCOPED_TRACE(c.name);
        TextFile bad(c.content);
        EXPECT_EQ(TI_Interpreter_LoadTexts(bad.path()), -2);
        EXPECT_EQ(lookup("HELLO"), "=Hello world");
    }
}

TEST_F(TiTest, UnreadablePathsAreRefused) {
    EXPECT_EQ(TI_Interpreter_LoadTexts("/nonexistent/texts.tdb"), -1);
    // A directory can be opened, but the loader refuses it because it is not a regular file.
    EXPECT_EQ(TI_Interpreter_LoadTexts("/tmp"), -1);
}

TEST_F(TiTest, EmptyFileHasNoLanguage) {
    TextFile empty("");
    // An empty file counts as loaded, so the lookup below does not fall back to the build-time
    // file.
    ASSERT_EQ(TI_Interpreter_LoadTexts(empty.path()), 0);
    EXPECT_EQ(lookup("HELLO"), "(null)");
    EXPECT_EQ(TI_Interpreter_SetLanguage("de"), -1);
}

// Without a load by the host the build-time file (the sample texts) is read
// on first use; its first language is German.
TEST_F(TiTest, BuildTimeFileIsLoadedOnFirstUse) {
    TI_Interpreter_Unload();
    EXPECT_EQ(lookup("MAIL_INBOX"), "=Posteingang");
    EXPECT_EQ(TI_Interpreter_SetLanguage("en"), 0);
    EXPECT_EQ(lookup("MAIL_INBOX"), "=Inbox");
    EXPECT_EQ(TI_Interpreter_LoadTexts(nullptr), 0);
    EXPECT_EQ(lookup("MAIL_INBOX"), "=Posteingang");
}

TEST_F(TiTest, NoMemoryLeavesTheOldTexts) {
    TextFile good(kTexts);
    TextFile other("[fr]\nHELLO=Bonjour\n");
    ASSERT_EQ(TI_Interpreter_LoadTexts(good.path()), 0);
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
        fault.arm();
        // The load allocates one block for the bytes and one for the items, and replaces the held
        // texts only after parsing succeeds, so either failure leaves them alone.
        int r = TI_Interpreter_LoadTexts(other.path());
        fault.disarm();
        if (fault.failed()) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(lookup("HELLO"), "=Hallo Welt");
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(lookup("HELLO"), "=Bonjour");
        }
        // A successful run has replaced the texts with the French ones; this puts the German ones
        // back for the next run.
        ASSERT_EQ(TI_Interpreter_LoadTexts(good.path()), 0);
    });
}

} // namespace

// RFC 2047 encoded words in header values.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "mailtest.hpp"
#include "maillib_mime.h"

namespace {

struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &param) const {
        return param.param.name;
    }
};

// Sets "Language" for the time of a scope (null: unset) and restores it.
class Language {
public:
    explicit Language(const char *value) {
        if (const char *old = getenv("Language"))
            saved_ = old;
        set(value);
    }
    ~Language() { set(saved_ ? saved_->c_str() : nullptr); }
    static void set(const char *value) {
        if (value)
            setenv("Language", value, 1);
        else
            unsetenv("Language");
    }

private:
    std::optional<std::string> saved_;
};

// The decoded value, or nullopt for a null result; the result is released.
std::optional<std::string> decode(const char *value) {
    char *text = mime_decode_header_words(value);
    if (!text)
        return std::nullopt;
    std::string s = text;
    slab_cbcontext_free(text, "test_maillib_mime_words", __LINE__);
    return s;
}

struct WordCase {
    const char *name;
    const char *language; // null: the variable is unset
    const char *input;
    const char *expected; // null: the value does not decode
};

const WordCase kWordCases[] = {
    {"word_after_text", nullptr, "Caf=?ISO-8859-1?Q?=E9?=", "Caf\xC3\xA9"},
    {"space_between_words_dropped", nullptr, "=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
    {"mixed_blank_gap_dropped", nullptr, "=?ISO-8859-1?Q?a?=\t  =?ISO-8859-1?Q?b?=", "ab"},
    {"folded_gap_dropped", nullptr, "=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab"},
    {"adjacent_words", nullptr, "=?utf-8?Q?a?==?utf-8?Q?b?=", "ab"},
    {"text_gap_kept", nullptr, "=?ISO-8859-1?Q?a?= x =?ISO-8859-1?Q?b?=", "a x b"},
    {"space_after_last_word", nullptr, "=?ISO-8859-1?Q?a?= b", "a b"},
    {"trailing_white_space_kept", nullptr, "=?ISO-8859-1?Q?a?= \t", "a  "},
    {"leading_space_kept", nullptr, " =?utf-8?Q?a?=", " a"},
    {"lower_q_underscore", nullptr, "=?utf-8?q?a_b?=", "a b"},
    // A complete base64 group decodes (a mend: the four characters used to give nothing).
    {"four_char_base64_word", nullptr, "=?UTF-8?B?w6Q=?=", "\xC3\xA4"},
    {"lower_b", nullptr, "=?utf-8?b?Q2Fmw6k=?=", "Caf\xC3\xA9"},
    {"rfc2047_example", nullptr, "=?ISO-8859-1?Q?Patrik_F=E4ltstr=F6m?=", "Patrik F\xC3\xA4ltstr\xC3\xB6m"},
    {"fallback_polish", "pl", "=?x-custom?Q?=B1?=", "\xC4\x85"},
    {"fallback_latin1", "de", "=?x-custom?Q?=B1?=", "\xC2\xB1"},
    {"fallback_unset", nullptr, "=?x-custom?Q?=B1?=", "\xC2\xB1"},
    {"fallback_only_exact_pl", "pl_PL", "=?x-custom?Q?=B1?=", "\xC2\xB1"},
    {"known_charset_ignores_language", "pl", "=?ISO-8859-1?Q?=B1?=", "\xC2\xB1"},
    {"unknown_letter_raw", nullptr, "=?ISO-8859-1?X?abc?=", "abc"},
    {"unknown_letter_converted", nullptr, "=?ISO-8859-1?X?\xE9?=", "\xC3\xA9"},
    {"question_mark_in_text", nullptr, "=?utf-8?Q?a?b?=", "a?b"},
    {"empty_encoded_text", nullptr, "x=?utf-8?Q?" "?=y", "xy"},
    {"euro_in_windows_1252", nullptr, "=?windows-1252?Q?=80?=", "\xE2\x82\xAC"},
    {"base64_euros", nullptr, "=?windows-1252?B?gICA?=", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
    {"colon_in_charset", nullptr, "=?utf-8:x?Q?=C3=A4?=", "\xC3\xA4"},
    {"plain_high_byte_and_tab", nullptr, "a\xE4\tb", "a* b"},
    {"plain_only", nullptr, "Re: hello\r\n world", "Re: hello   world"},
    {"lone_equals_is_plain", nullptr, "a=b?c", "a=b?c"},
    {"empty_value", nullptr, "", ""},
    {"no_closing", nullptr, "Re: =?utf-8?Q?caf=C3=A9", nullptr},
    {"question_at_end", nullptr, "What is 2+2=?", nullptr},
    {"no_letter", nullptr, "=?utf-8?", nullptr},
    {"letter_not_followed_by_mark", nullptr, "=?utf-8?QQ?a?=", nullptr},
    {"unconvertible_charset", nullptr, "=?iso-8859-14?Q?a?=", nullptr},
    {"windows_1257_unconvertible", nullptr, "ok =?windows-1257?Q?a?=", nullptr},
    {"second_word_malformed", nullptr, "=?utf-8?Q?a?= =?utf-8?Q?b", nullptr},
};

class Words : public mailtest::MailTestP<WordCase> {};

TEST_P(Words, Decode) {
    const WordCase &c = GetParam();
    Language language(c.language);
    std::string input = c.input;
    std::optional<std::string> got = decode(input.c_str());
    EXPECT_EQ(input, c.input) << "the value is never changed";
    if (c.expected) {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
    } else {
        EXPECT_FALSE(got.has_value()) << *got;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, Words, ::testing::ValuesIn(kWordCases), CaseName());

using mailtest::MailTest;

TEST_F(MailTest, NullValueGivesNull) { EXPECT_EQ(mime_decode_header_words(nullptr), nullptr); }

// "Language" is read for each word that needs it, not once per process.
TEST_F(MailTest, LanguageReadAnewForEachValue) {
    {
        Language pl("pl");
        EXPECT_EQ(decode("=?x?Q?=B1?="), "\xC4\x85");
    }
    Language de("de");
    EXPECT_EQ(decode("=?x?Q?=B1?="), "\xC2\xB1");
}

// 64 base64 characters of 0x80 give 48 euro signs of three bytes each: more
// than the output's first size, so the converter grows it.
std::string euro_word() {
    std::string word = "=?windows-1252?B?";
    for (int i = 0; i < 16; ++i)
        word += "gICA";
    return word + "?=";
}

std::string euros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "\xE2\x82\xAC";
    return s;
}

TEST_F(MailTest, OutputGrowsPastFirstSize) {
    std::string value = "Re: " + euro_word() + " end";
    EXPECT_EQ(decode(value.c_str()), "Re: " + euros(48) + " end");
}

TEST_F(MailTest, NullWithoutMemory) {
    std::string value = "Re: =?utf-8?Q?caf=C3=A9?= " + euro_word();
    const std::string want = "Re: caf\xC3\xA9" + euros(48);
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
        fault.arm();
        char *text = mime_decode_header_words(value.c_str());
        fault.disarm();
        if (fault.failed()) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text, want);
        }
        slab_cbcontext_free(text, "test_maillib_mime_words", __LINE__);
    });
}

TEST_F(MailTest, TenMegabyteValues) {
    const size_t n = 10u << 20;
    std::string words, want;
    while (words.size() < n) {
        words += "=?UTF-8?B?w6Q=?= \t";
        want += "\xC3\xA4";
    }
    want += "  "; // the blank after the last word stays
    EXPECT_EQ(decode(words.c_str()), want);

    std::string plain(n, '\xE9');
    EXPECT_EQ(decode(plain.c_str()), std::string(n, '*'));

    std::string unclosed = "=?" + std::string(n, 'x');
    EXPECT_EQ(decode(unclosed.c_str()), std::nullopt);
}

} // namespace

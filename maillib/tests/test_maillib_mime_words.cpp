// RFC 2047 encoded words in header values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mailtest.hpp"
#include "maillib_mime.h"
#include "maillib_utf8.h"
#include "utf8_reference.hpp"

namespace {

// Turns the `name` field of a parameter struct into the test's name suffix, so a failure shows the
// row and not an index. gtest needs these names to be unique within a suite and made of letters,
// digits and underscores.
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &param) const {
        return param.param.name;
    }
};

// Sets "Language" for the time of a scope (null: unset) and restores it.
class Language {
public:
    // The old value is copied into a string before `set` runs, because the pointer from `getenv`
    // may no longer be valid once the environment changes. If the variable was unset, `saved_`
    // stays empty.
    explicit Language(const char *value) {
        if (const char *old = getenv("Language"))
            saved_ = old;
        set(value);
    }
    // Passes null when nothing was saved, so a variable that was unset before is unset again and
    // not left as an empty string.
    ~Language() { set(saved_ ? saved_->c_str() : nullptr); }
    static void set(const char *value) {
        if (value)
            setenv("Language", value, 1);
        else
            unsetenv("Language");
    }

private:
    // Empty optional: the variable did not exist. An optional holding "" means that it existed
    // with an empty value; the two are restored differently.
    std::optional<std::string> saved_;
};

// The decoded value, or nullopt for a null result; the result is released.
std::optional<std::string> decode(const char *value) {
    char *text = mime_decode_header_words(value);
    if (!text)
        return std::nullopt;
    // The copy must be made before the release below, as `text` is invalid after it. It ends at
    // the first zero byte.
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

// The 0xB1 rows show which charset was used: the byte is U+0105 in Latin-2, written C4 85, and
// U+00B1 in Latin-1, written C2 B1. Some literals are split on purpose: in "\xBF" "b" the letter
// would otherwise be read as a further hex digit, and "?" "?=" keeps the characters from forming a
// trigraph. Keep such splits when adding rows.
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
    // Raw UTF-8 outside encoded words is kept; every other byte from 0x80 is "*"
    {"raw_utf8_name", nullptr, "J\xC3\xBCrgen M\xC3\xBCller <j@example.org>", "J\xC3\xBCrgen M\xC3\xBCller <j@example.org>"},
    {"raw_utf8_beside_word", nullptr, "Gr\xC3\xBC\xC3\x9F =?utf-8?Q?aus_K=C3=B6ln?= \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F aus K\xC3\xB6ln \xE2\x82\xAC"},
    {"raw_utf8_four_bytes", nullptr, "x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80y"},
    {"raw_utf8_bounds", nullptr, "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"overlong_two_bytes", nullptr, "\xC0\xAF\xC1\xBF", "****"},
    {"overlong_three_bytes", nullptr, "\xE0\x80\xAF\xE0\x9F\xBF", "******"},
    {"overlong_four_bytes", nullptr, "\xF0\x80\x80\xAF\xF0\x8F\xBF\xBF", "********"},
    {"surrogates", nullptr, "\xED\xA0\x80\xED\xBF\xBF", "******"},
    {"above_10ffff", nullptr, "\xF4\x90\x80\x80\xF5\x80\x80\x80", "********"},
    {"not_leads", nullptr, "\xF8\x88\x80\x80\x80\xFE\xFF", "*******"},
    {"lone_continuation", nullptr, "a\x80\xBF" "b", "a**b"},
    {"cut_at_end", nullptr, "a\xE2\x82", "a**"},
    {"cut_by_ascii", nullptr, "\xE2\x82x\xF0\x9F\x98 ", "**x*** "},
    {"cut_by_word", nullptr, "\xC3=?utf-8?Q?a?=", "*a"},
    {"lead_after_lead", nullptr, "\xC3\xC3\xA4", "*\xC3\xA4"},
    // A line end decoded from a word is a blank, each CR and each LF, so a
    // written header never gains a line the sender did not send as one.
    {"q_crlf_is_blanks", nullptr, "=?utf-8?Q?hi=0D=0ABcc:_evil@example.net?=", "hi  Bcc: evil@example.net"},
    {"q_lone_cr_and_lf", nullptr, "=?ISO-8859-1?Q?a=0Db=0Ac?=", "a b c"},
    {"b_crlf_is_blanks", nullptr, "=?utf-8?B?YQ0KYg==?=", "a  b"},
    {"raw_letter_crlf_is_blanks", nullptr, "=?utf-8?X?a\r\nb?=", "a  b"},
    {"crlf_of_word_before_gap", nullptr, "=?utf-8?Q?a=0A?= =?utf-8?Q?=0Db?=", "a  b"},
    {"plain_only", nullptr, "Re: hello\r\n world", "Re: hello   world"},
    {"lone_equals_is_plain", nullptr, "a=b?c", "a=b?c"},
    {"empty_value", nullptr, "", ""},
    {"no_closing", nullptr, "Re: =?utf-8?Q?caf=C3=A9", nullptr},
    {"question_at_end", nullptr, "What is 2+2=?", nullptr},
    {"no_letter", nullptr, "=?utf-8?", nullptr},
    {"letter_not_followed_by_mark", nullptr, "=?utf-8?QQ?a?=", nullptr},
    {"latin8_by_table_file", nullptr, "=?iso-8859-14?Q?=A1?=", "\xE1\xB8\x82"},
    {"windows_1257_by_table_file", nullptr, "ok =?windows-1257?Q?=E0?=", "ok \xC4\x85"},
    {"language_after_star_ignored", nullptr, "=?utf-8*sl?Q?=C5=BEiv=C3=A9?=", "\xC5\xBEiv\xC3\xA9"},
    {"language_after_star_latin2", nullptr, "=?ISO-8859-2*pl?Q?=B1?=", "\xC4\x85"},
    {"star_without_charset_falls_back", nullptr, "=?*en?Q?=E9?=", "\xC3\xA9"},
    {"unknown_charset_falls_back", nullptr, "=?x-unknown-test?Q?=E9?=", "\xC3\xA9"},
    {"gbk_subject", nullptr, "=?GBK?B?tPq/qreixrE=?=", "\xE4\xBB\xA3\xE5\xBC\x80\xE5\x8F\x91\xE7\xA5\xA8"},
    {"koi8_r_word", nullptr, "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"second_word_malformed", nullptr, "=?utf-8?Q?a?= =?utf-8?Q?b", nullptr},
};

class Words : public mailtest::MailTestP<WordCase> {};

TEST_P(Words, Decode) {
    const WordCase &c = GetParam();
    // Must stand before the decode, and lives to the end of the test, so the row's language
    // applies to the decode and is undone also when an assertion returns early.
    Language language(c.language);
    // A separate copy goes to the decoder so that it can be compared with the row's literal
    // afterwards; a decoder that wrote into its input would show up there.
    std::string input = c.input;
    std::optional<std::string> got = decode(input.c_str());
    EXPECT_EQ(input, c.input) << "the value is never changed";
    if (c.expected) {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
    } else {
        // The streamed `*got` is evaluated just when the expectation fails, that is when a value
        // is present, so an empty optional is not dereferenced here.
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

// Text stands on both sides of the long word: "Re: " is written before the growth and must survive
// it, " end" is written after it and must land behind the 144 bytes of the euro signs.
TEST_F(MailTest, OutputGrowsPastFirstSize) {
    std::string value = "Re: " + euro_word() + " end";
    EXPECT_EQ(decode(value.c_str()), "Re: " + euros(48) + " end");
}

// Raw UTF-8 after a word that filled the output: wherever the buffer's end
// falls, inside a character or between two, the characters come out whole.
TEST_F(MailTest, RawUtf8AcrossGrowth) {
    // One character each of two, three and four bytes, so that the place where the buffer runs out
    // can fall at different offsets within a character.
    for (const char *character : {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        std::string value = euro_word(), want = euros(48);
        // The value is decoded anew at each length from 0 to 119 added characters; the expected
        // text grows in step, since raw well-formed UTF-8 passes through unchanged.
        for (int n = 0; n < 120; ++n) {
            ASSERT_EQ(decode(value.c_str()), want) << n << " characters";
            value += character;
            want += character;
        }
    }
}

// A decoded value decoded again stays as it is: the UTF-8 that the first
// pass made is kept by the second.
TEST_F(MailTest, SecondDecodingKeepsDecodedValue) {
    const char *const values[] = {
        "=?iso-8859-1?Q?J=FCrgen_M=FCller?= <j@example.org>",
        "Re: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=",
        "=?windows-1252?Q?=80_19,99?= =?iso-8859-2?Q?=B1?=",
        "=?utf-8?Q?=F0=9F=98=80?= raw \xC3\xA4",
    };
    for (const char *value : values) {
        std::optional<std::string> once = decode(value);
        ASSERT_TRUE(once.has_value()) << value;
        // Without this check a value that decoded to pure ASCII would pass the second decoding
        // without testing anything. The cast is needed because plain `char` may be signed, and
        // then no value would reach 0x80.
        EXPECT_TRUE(std::any_of(once->begin(), once->end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            << "the decoded value holds 8-bit characters: " << value;
        EXPECT_EQ(decode(once->c_str()), once) << value;
    }
}

TEST_F(MailTest, NullWithoutMemory) {
    // Two words with different charsets, the second one outgrowing the first output size, so a
    // failure can strike at different stages of the work. The blank between them is a gap between
    // words and is therefore absent from `want`.
    std::string value = "Re: =?utf-8?Q?caf=C3=A9?= " + euro_word();
    const std::string want = "Re: caf\xC3\xA9" + euros(48);
    // Just the decoder call runs armed; the checks come after `disarm`. A run in which an
    // allocation failed must give null and not a shortened text, and a run without a failure must
    // give the full value.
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
        // Reached on both branches, so after a failed run it is called with a null pointer.
        slab_cbcontext_free(text, "test_maillib_mime_words", __LINE__);
    });
}

TEST_F(MailTest, TenMegabyteValues) {
    const size_t n = 10u << 20;
    std::string words, want;
    while (words.size() < n) {
        // Each piece is 18 bytes of input for 2 bytes of output, which makes over 580,000 words
        // with a blank gap after each. The gaps between words vanish, including the tab.
        words += "=?UTF-8?B?w6Q=?= \t";
        want += "\xC3\xA4";
    }
    want += "  "; // the blank after the last word stays
    EXPECT_EQ(decode(words.c_str()), want);

    // 0xE9 is a lead byte that needs continuation bytes, and here another lead follows each one,
    // so none forms a character and each byte becomes its own "*".
    std::string plain(n, '\xE9');
    EXPECT_EQ(decode(plain.c_str()), std::string(n, '*'));

    std::string utf8;
    while (utf8.size() < n)
        utf8 += "J\xC3\xBCrgen \xE2\x82\xAC ";
    EXPECT_EQ(decode(utf8.c_str()), utf8);

    // The opening mark has no further "?" behind it, so the search for the end of the charset name
    // runs through the whole value before the result is null.
    std::string unclosed = "=?" + std::string(n, 'x');
    EXPECT_EQ(decode(unclosed.c_str()), std::nullopt);
}

// ----------------------------------------------------------- differential

// A plain reading of the decoding rules, kept to check the decoder against:
// one character at a time into a std::string, each word decoded and
// converted on its own.
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Converts the bytes of one word to UTF-8, or gives nullopt when `utf8_convert` returns nonzero.
std::optional<std::string> converted(const std::string &bytes, int32_t code) {
    uint32_t capacity = utf8_initial_capacity(static_cast<uint32_t>(bytes.size())) + 8;
    char *start = static_cast<char *>(slab_dmalloc(capacity, "test_maillib_mime_words", __LINE__));
    char *cursor = start;
    // `start`, `cursor` and `capacity` go in by address because the converter may grow the buffer.
    // The text is therefore read from `start` to `cursor` afterwards, and it is the updated
    // `start` that is released.
    int rc = utf8_convert(bytes.c_str(), code, &start, &cursor, &capacity, static_cast<uint32_t>(bytes.size()),
                          nullptr);
    std::optional<std::string> out;
    if (rc == 0)
        out = std::string(start, cursor);
    slab_cbcontext_free(start, "test_maillib_mime_words", __LINE__);
    return out;
}

// A letter other than Q or B leaves `d` null and the encoded text is used as it stands, so
// "=?ISO-8859-1?X?abc?=" gives "abc". A null from one of the two decoders ends the same way.
std::string decoded_bytes(char letter, const std::string &encoded) {
    char *d = letter == 'Q' || letter == 'q'   ? mime_qp_decode(encoded.c_str(), 1)
              : letter == 'B' || letter == 'b' ? mime_base64_decode(encoded.c_str())
                                               : nullptr;
    if (!d)
        return encoded;
    std::string bytes = d; // up to the first zero byte, as the converter reads it
    slab_cbcontext_free(d, "test_maillib_mime_words", __LINE__);
    return bytes;
}

// `word_end` is the input position behind the last word and `word_length` the output size at that
// moment. For "=?utf-8?Q?a?= =?utf-8?Q?b?=" the first word sets them to 13 and 1; the blank is
// then written as plain text, giving "a ". The second word at 14 finds just a blank between, cuts
// the output back to 1 and appends "b": "ab".
std::optional<std::string> reference_decode(const std::string &text) {
    std::string out;
    bool after_word = false;
    size_t word_end = 0, word_length = 0;
    for (size_t i = 0; i < text.size();) {
        // A lone "=" as the last character also takes this branch, since `compare` then sees one
        // character and not two.
        if (text.compare(i, 2, "=?") != 0) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            size_t n = c >= 0x80 ? mailtest::utf8_char_length(reinterpret_cast<const unsigned char *>(text.data()) + i,
                                                               text.size() - i)
                                 : 0;
            // A length of 0 stands for a byte that starts no well-formed character. Such a byte is
            // replaced alone and reading goes on at the next one, so E2 82 "x" gives "**x" and the
            // "x" is not swallowed.
            if (n) {
                out += text.substr(i, n);
                i += n;
                continue;
            }
            ++i;
            out += blank(static_cast<char>(c)) ? ' ' : c >= 0x80 ? '*' : static_cast<char>(c);
            continue;
        }
        // False for adjacent words, where there is nothing to drop. The gap is tested in the input
        // and not in the output, so blanks that came out of a word itself are not mistaken for it.
        bool gap_blank = i > word_end;
        for (size_t k = word_end; k < i; ++k)
            gap_blank = gap_blank && blank(text[k]);
        // `after_word` keeps blanks before the first word: " =?utf-8?Q?a?=" stays " a".
        if (after_word && gap_blank)
            out.resize(word_length);
        size_t mark = text.find('?', i + 2);
        // The letter is exactly one character with a "?" behind it. The length test comes first so
        // that `mark + 2` is a valid index: "=?utf-8?" has its mark at 7 and a size of 8, and
        // gives null.
        if (mark == std::string::npos || mark + 2 >= text.size() || text[mark + 2] != '?')
            return std::nullopt;
        // The search starts behind the "?" that follows the letter. One position earlier, that "?"
        // and the "=" of a text such as "=E9" would be taken for the closing mark.
        size_t close = text.find("?=", mark + 3);
        if (close == std::string::npos)
            return std::nullopt;
        std::string name = text.substr(i + 2, mark - i - 2);
        // Cuts a language suffix: "utf-8*sl" is looked up as "utf-8". Without a star `find` gives
        // npos and `substr` keeps the whole name. A ":" suffix is left in for the lookup to deal
        // with.
        int32_t code = utf8_charset_lookup(name.substr(0, name.find('*')).c_str());
        if (code == 0) {
            const char *language = getenv("Language");
            // The comparison is exact, so "pl_PL" takes 3 like an unset variable.
            code = language && std::string(language) == "pl" ? 4 : 3;
        }
        std::optional<std::string> word = converted(decoded_bytes(text[mark + 1], text.substr(mark + 3, close - mark - 3)), code);
        // One word that cannot be converted makes the whole value null; the text gathered so far
        // is given up.
        if (!word)
            return std::nullopt;
        // Done after the conversion, so it covers line ends from Q, from B and from raw text
        // alike.
        for (char &c : *word)
            if (c == '\r' || c == '\n')
                c = ' ';
        out += *word;
        after_word = true;
        i = word_end = close + 2;
        // Taken after the word is appended, so blanks made from its own line ends count as part of
        // it. "a=0A" gives "a " with length 2, and dropping the gap that follows does not touch
        // that blank.
        word_length = out.size();
    }
    return out;
}

// Values made of plain runs (white space of every kind, bytes from 0x80 up
// in well-formed, cut and ill-formed UTF-8, lone "=" and "?"), encoded words
// in known, unknown, unconvertible and ":"-suffixed charsets with every kind
// of letter, white-space gaps, and now and then a malformed word.
std::vector<std::string> generated_values() {
    // A fixed seed, so a value that fails comes up again when the same build is run again.
    uint32_t seed = 2047;
    auto next = [&seed](size_t bound) {
        // The product is meant to wrap modulo 2^32, which is well defined for unsigned numbers.
        // The low eight bits are shifted out because they repeat with short periods in such a
        // generator.
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>((seed >> 8) % bound);
    };
    auto pick = [&next](const std::vector<std::string> &from) { return from[next(from.size())]; };
    const std::vector<std::string> plain = {"Re: ", "a", "Gr\xFC\xDF", "\t", "\r\n ", " ", "  ", "=", "?",
                                            "x=y", "a?b", "_", "\x01", "\xFF", "?=", "= ?", "\v\f",
                                            "J\xC3\xBCrgen", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82",
                                            "\xBF", "\xED\xA0\x80", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\xC0\x80"};
    const std::vector<std::string> charsets = {"ISO-8859-1", "utf-8", "UTF8", "iso-8859-2", "Windows-1252",
                                               "iso-8859-15", "windows-1250", "us-ascii", "latin9", "x-custom",
                                               "utf-8:x", "", "iso-8859-14", "x-unknown-test", "ISO_8859-16", "cp819",
                                               "utf-8*sl", "iso-8859-2*pl-PL", "*en", "koi8-r", "GBK", "utf-7"};
    const std::vector<std::string> letters = {"Q", "q", "B", "b", "X", "?"};
    // Bodies are joined from these at random, so a "?" followed by "=E9" forms a closing mark
    // early and the rest of the body becomes plain text. "=00z" puts a zero byte into the word,
    // which ends its text there.
    const std::vector<std::string> q_text = {"a", "_", "=E9", "=C3=A9", "=80", "=3D", "=", "=G1", "=00z", "?", "\xE4", "=0D=0A", "=0A"};
    const std::vector<std::string> b_text = {"w6Q=", "gICA", "Q2Fmw6k=", "AA==", "a", "====", "w", "!!", "SGFsbG8=", "YQ0KYg=="};
    const std::vector<std::string> gaps = {"", " ", "\t ", "\r\n ", " x ", "y"};
    const std::vector<std::string> broken = {"=?utf-8?Q?open", "=?utf-8", "=?utf-8?QQ?a?=", "=?", "=?cs?Q"};
    std::vector<std::string> values;
    for (int v = 0; v < 4000; ++v) {
        std::string value;
        for (size_t piece = 0, pieces = 1 + next(6); piece < pieces; ++piece) {
            // Of ten kinds three are plain text and six are encoded words. The tenth adds a
            // malformed word one time in four and otherwise nothing, so a value can also be empty.
            // The share is small because a single malformed word can turn the whole value into
            // null.
            size_t kind = next(10);
            if (kind < 3) {
                value += pick(plain);
            } else if (kind < 9) {
                std::string letter = pick(letters);
                std::string body;
                for (size_t k = 0, n = next(4); k < n; ++k)
                    body += (letter == "B" || letter == "b") ? pick(b_text) : pick(q_text);
                value += "=?" + pick(charsets) + "?" + letter + "?" + body + "?=" + pick(gaps);
            } else if (next(4) == 0) {
                value += pick(broken);
            }
        }
        values.push_back(value);
    }
    return values;
}

class WordsAgainstReference : public mailtest::MailTestP<const char *> {};

TEST_P(WordsAgainstReference, GeneratedValues) {
    // The parameter "" stands for an unset variable, not an empty one. The setting must be made
    // before the loop, since the reference and the decoder both read it.
    Language language(GetParam()[0] ? GetParam() : nullptr);
    int decoded = 0, failed = 0;
    for (const std::string &value : generated_values()) {
        std::optional<std::string> want = reference_decode(value);
        // Two null results count as equal, so the test also checks that both sides refuse the same
        // values. It stops at the first difference and prints the value.
        ASSERT_EQ(decode(value.c_str()), want) << '"' << value << '"';
        ++(want ? decoded : failed);
    }
    // The values reach both outcomes in numbers.
    EXPECT_GT(decoded, 1000);
    // Guards the generator: if a change to its lists made nearly all values decode, or nearly all
    // fail, the comparison above would still pass but test little.
    EXPECT_GT(failed, 100);
}

INSTANTIATE_TEST_SUITE_P(Language, WordsAgainstReference, ::testing::Values("", "pl"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             // gtest does not accept an empty test name, so the parameter "" is
                             // shown as "unset".
                             return std::string(p.param[0] ? p.param : "unset");
                         });

} // namespace

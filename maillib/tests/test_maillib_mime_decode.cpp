// Transfer decoders, transfer-encoding names and the exported release call.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mail_encoders.hpp"
#include "mailtest.hpp"
#include "maillib_mime.h"
#include "maillib_word.h"

namespace {

using mailtest::MailTest;

struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &param) const {
        return param.param.name;
    }
};

// Takes a decoder result: its text, then releases it.
std::string take(char *text) {
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "";
    mime_free_buffer(&text);
    EXPECT_EQ(text, nullptr);
    return s;
}

// ---------------------------------------------------------- quoted-printable

struct QpCase {
    const char *name;
    const char *input;
    int underscore_is_space;
    const char *expected;
};

const QpCase kQpCases[] = {
    {"upper_hex", "caf=E9", 0, "caf\xE9"},
    {"lower_hex", "caf=e9", 0, "caf\xE9"},
    {"soft_break_crlf", "a=\r\nb", 0, "ab"},
    {"soft_break_lf", "a=\nb", 0, "ab"},
    {"final_equals_dropped", "abc=", 0, "abc"},
    {"not_hex_kept", "100=%", 0, "100=%"},
    {"one_digit_at_end", "=4", 0, "=4"},
    {"second_char_not_consumed", "=G1", 0, "=G1"},
    {"equals_as_first_digit", "==41", 0, "==41"},
    {"high_byte_is_no_digit", "=\xC3\xA9", 0, "=\xC3\xA9"},
    {"underscore_to_space", "a_b", 1, "a b"},
    {"underscore_kept", "a_b", 0, "a_b"},
    {"escaped_underscore_flag", "=5F", 1, "_"},
    {"escaped_underscore_plain", "=5F", 0, "_"},
    {"lone_cr_skipped_before_digits", "=\rAB", 0, "\xAB"},
    {"lone_cr_then_no_digit", "=\rG1", 0, "=G1"},
    {"lone_cr_at_end", "x=\r", 0, "x="},
    {"zero_byte_ends_text", "ab=00cd", 0, "ab"},
    {"empty", "", 0, ""},
    {"plain_run", "no escapes here\r\n", 0, "no escapes here\r\n"},
};

class Qp : public mailtest::MailTestP<QpCase> {};

TEST_P(Qp, Decodes) {
    const QpCase &c = GetParam();
    EXPECT_EQ(take(mime_qp_decode(c.input, c.underscore_is_space)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, Qp, ::testing::ValuesIn(kQpCases), CaseName());

// The bounded form reads only its length: what follows is not decoded.
TEST_F(MailTest, QpDecodesOnlyItsLength) {
    EXPECT_EQ(take(mime_qp_decode_n("=41=42?=rest", 6, 0)), "AB");
    EXPECT_EQ(take(mime_qp_decode_n("a=4", 2, 0)), "a"); // "=" is the last byte in reach
}

// --------------------------------------------------------------------- base64

struct Base64Case {
    const char *name;
    const char *input;
    const char *expected;
};

// Expected values of complete input checked with Python's base64.b64decode.
const Base64Case kBase64Cases[] = {
    {"one_complete_group", "QUJD", "ABC"},
    {"padded", "QUJDRA==", "ABCD"},
    {"line_ends_skipped", "QUJD\r\nRA==", "ABCD"},
    {"inner_pad_goes_on", "QQ==QQ==", "A\x04\x10"},
    {"utf8_letter", "w6Q=", "\xC3\xA4"},
    {"foreign_chars_skipped", "!Q U*J\tD.", "ABC"},
    {"two_values", "QQ", "A"},
    {"three_values", "QUI", "AB"},
    {"one_value_completed_with_zeros", "Q", "@"},
    {"only_skipped_chars", "==\r\n", ""},
    {"empty", "", ""},
    {"rfc4648_foobar", "Zm9vYmFy", "foobar"},
};

class Base64 : public mailtest::MailTestP<Base64Case> {};

TEST_P(Base64, Decodes) {
    const Base64Case &c = GetParam();
    EXPECT_EQ(take(mime_base64_decode(c.input)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, Base64, ::testing::ValuesIn(kBase64Cases), CaseName());

TEST_F(MailTest, Base64OfNullIsEmptyText) { EXPECT_EQ(take(mime_base64_decode(nullptr)), ""); }

// --------------------------------------------------------------- names, map

struct EncodingCase {
    const char *name;
    const char *input;
    int expected;
};

const EncodingCase kEncodingCases[] = {
    {"base64_mixed_case", "Base64", 1},
    {"qp_with_tail", "quoted-printable; x", 2},
    {"eight_bit_upper", "8BIT", 0},
    {"seven_bit", "7bit", 0},
    {"binary", "binary", 0},
    {"prefix_matches", "base64x", 1},
    {"uuencode", "x-uuencode", 3},
    {"leading_space", " base64", 3},
    {"too_short", "base6", 3},
    {"empty", "", 3},
};

class Encoding : public mailtest::MailTestP<EncodingCase> {};

TEST_P(Encoding, GivesCode) {
    const EncodingCase &c = GetParam();
    EXPECT_EQ(mime_encoding_code(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Names, Encoding, ::testing::ValuesIn(kEncodingCases), CaseName());

TEST_F(MailTest, QpDecodeMapHoldsHexDigitsAnd130) {
    const char *upper = "0123456789ABCDEF", *lower = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
        int want = 130;
        for (int d = 0; d < 16; ++d)
            if (b == upper[d] || b == lower[d])
                want = d;
        EXPECT_EQ(qp_decode_map[b], want) << "byte " << b;
    }
}

TEST_F(MailTest, FreeBufferReleasesAndClears) {
    mime_free_buffer(nullptr);
    char *none = nullptr;
    mime_free_buffer(&none);
    EXPECT_EQ(none, nullptr);
    char *text = mime_qp_decode("x", 0);
    ASSERT_NE(text, nullptr);
    mime_free_buffer(&text); // the fixture sees it released
    EXPECT_EQ(text, nullptr);
}

// ---------------------------------------------------------- memory and size

TEST_F(MailTest, DecodersGiveNullWithoutMemory) {
    struct Decoder {
        const char *name;
        char *(*decode)(const char *);
        const char *input;
        const char *expected;
    };
    const Decoder decoders[] = {
        {"qp", [](const char *t) { return mime_qp_decode(t, 1); }, "a_=C3=A4", "a \xC3\xA4"},
        {"base64", [](const char *t) { return mime_base64_decode(t); }, "w6Q=", "\xC3\xA4"},
    };
    for (const Decoder &d : decoders) {
        SCOPED_TRACE(d.name);
        mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
            fault.arm();
            char *text = d.decode(d.input);
            fault.disarm();
            if (fault.failed()) {
                EXPECT_EQ(text, nullptr);
            } else {
                EXPECT_EQ(take(text), d.expected);
            }
        });
    }
}

TEST_F(MailTest, TenMegabytes) {
    const size_t n = 10u * 1024 * 1024 - 1; // a multiple of three
    std::string bytes(n, '\0');
    uint32_t x = 12345;
    for (char &b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<char>(1 + (x >> 16) % 255); // no zero byte
    }
    EXPECT_EQ(take(mime_base64_decode(mailtest::encode_base64(bytes).c_str())), bytes);

    std::string qp;
    for (size_t i = 0; i < n / 4; ++i)
        qp += (i % 19 == 18) ? "=\r\n" : "=41_";
    std::string want;
    for (size_t i = 0; i < n / 4; ++i)
        want += (i % 19 == 18) ? "" : "A ";
    EXPECT_EQ(take(mime_qp_decode(qp.c_str(), 1)), want);
}

// ------------------------------------------------------ against a reference
//
// The decoders read their input in words and blocks; these references read
// one byte at a time, step by step as the decoders are documented, and the
// two must agree on every generated input: all lengths from 0 to 200, lone
// and repeated escapes of every kind at every offset within and across
// words and blocks, random bytes, and large texts.

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A decoded text ends at its first zero byte.
std::string as_text(const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); }

std::string reference_qp(const std::string &in, bool underscore) {
    std::string out;
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        if (in[i] != '=') {
            out += underscore && in[i] == '_' ? ' ' : in[i];
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j == n)
            break;
        if (in[j] == '\n') {
            i = j + 1;
            continue;
        }
        if (in[j] == '\r') {
            if (j + 1 < n && in[j + 1] == '\n') {
                i = j + 2;
                continue;
            }
            if (++j == n) {
                out += '=';
                break;
            }
        }
        int hi = hex_digit(in[j]), lo = j + 1 < n ? hex_digit(in[j + 1]) : -1;
        if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i = j + 2;
        } else {
            out += '=';
            out += in[j];
            i = j + 1;
        }
    }
    return as_text(out);
}

int base64_value(unsigned char c) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char *at = c ? strchr(alphabet, c) : nullptr;
    return at ? static_cast<int>(at - alphabet) : -1;
}

std::string reference_base64(const std::string &in) {
    std::string out;
    int values[4], k = 0;
    auto flush = [&] {
        out += static_cast<char>(values[0] * 4 + values[1] / 16);
        out += static_cast<char>((values[1] % 16) * 16 + values[2] / 4);
        out += static_cast<char>((values[2] % 4) * 64 + values[3]);
        k = 0;
    };
    for (unsigned char c : in) {
        int v = base64_value(c);
        if (v < 0)
            continue;
        values[k++] = v;
        if (k == 4)
            flush();
    }
    if (k) {
        while (k < 4)
            values[k++] = 0;
        flush();
    }
    return as_text(out);
}

struct Random {
    uint64_t state;
    unsigned below(unsigned n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<unsigned>(state >> 33) % n;
    }
    // A text of n bytes drawn from `pool`.
    std::string text(size_t n, const std::string &pool) {
        std::string s(n, ' ');
        for (char &c : s)
            c = pool[below(static_cast<unsigned>(pool.size()))];
        return s;
    }
};

std::string all_bytes_but_zero() {
    std::string s;
    for (int b = 1; b < 256; ++b)
        s += static_cast<char>(b);
    return s;
}

const std::string kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What follows an "=": digits of both cases, non-digits, line ends, another
// "=", an underscore, a high byte; and the end of the text.
const char *const kEscapeTails[] = {"41", "e9", "Fa", "0", "G1", "4G", "\r\n", "\n", "\r", "\rAB", "\rG",
                                    "\r\r\n", "==", "=4", "_", "\xC3\xA9", "=\r\n", "5F", "00", ""};

struct QpDiffCase {
    const char *name;
    int underscore_is_space;
};

const QpDiffCase kQpDiffCases[] = {{"body", 0}, {"encoded_word", 1}};

class QpAgainstReference : public mailtest::MailTestP<QpDiffCase> {
protected:
    void check(const std::string &in) {
        bool us = GetParam().underscore_is_space != 0;
        std::string want = reference_qp(in, us);
        ASSERT_EQ(take(mime_qp_decode(in.c_str(), us)), want) << "input of " << in.size() << " bytes";
    }
    // The first n bytes of `filler` repeated.
    static std::string repeated(const std::string &filler, size_t n) {
        std::string s;
        while (s.size() < n)
            s += filler;
        s.resize(n);
        return s;
    }
};

TEST_P(QpAgainstReference, EscapesAtEveryOffset) {
    const std::string filler = "abc_ def\r\nghi_jkl mno";
    for (const char *tail : kEscapeTails)
        for (size_t offset = 0; offset < 140; ++offset) {
            std::string in = repeated(filler, offset);
            std::string escape = std::string("=") + tail;
            check(in + escape);                           // at the end
            check(in + escape + "xyz" + filler + filler); // inside, short tail
            std::string long_text = in + escape;
            while (long_text.size() < 300)
                long_text += filler + escape;
            check(long_text); // repeated, across words and blocks
        }
}

TEST_P(QpAgainstReference, RandomTexts) {
    Random rng{7};
    const std::string pools[] = {"=0123456789ABCDEFabcdefG_ \r\n", "=\r\nA", "Grüße an=_ xyz", all_bytes_but_zero()};
    for (const std::string &pool : pools) {
        for (size_t n = 0; n <= 200; ++n)
            for (int k = 0; k < 8; ++k)
                check(rng.text(n, pool));
        check(rng.text(100000, pool));
    }
}

// The word loop's quick test marks more than "=" and "_": every byte from
// 0x80 up and, on a big-endian target, a byte just before one of them whose
// value is one below it ("<", "^"), reached by the subtraction's borrow.
// Such a byte must come out as it stands, also right before a real escape,
// in a run of them, and at every offset within and across words.
TEST_P(QpAgainstReference, BytesTheQuickTestMarks) {
    const char *const looks[] = {"<=41", "^_", "<<=3D", "^^__x", "\xBD=41", "\x80\xFF\xBC", "=<=41",
                                 "<=\r\n", "<\r\n=\r\n", "<_=5F^", ";<=3C", "]^_"};
    const std::string filler = "abcdefghijklmnop";
    for (const char *look : looks)
        for (size_t offset = 0; offset < 40; ++offset) {
            std::string head = repeated(filler, offset);
            check(head + look + filler + filler);
            std::string run = head;
            while (run.size() < 200)
                run += look + filler.substr(0, offset % 7);
            check(run);
        }
}

INSTANTIATE_TEST_SUITE_P(Modes, QpAgainstReference, ::testing::ValuesIn(kQpDiffCases), CaseName());

// Plain text with soft breaks and escapes as a mail body has them, decoded
// whole and through the bounded form over every prefix length.
TEST_F(MailTest, QpBodyAgainstReference) {
    Random rng{2045};
    std::string body;
    while (body.size() < 50000) {
        body += rng.text(rng.below(30), "abcdefghijklmnop ");
        body += rng.below(4) == 0 ? "=\r\n" : rng.below(3) == 0 ? "\r\n" : "=FC";
    }
    EXPECT_EQ(take(mime_qp_decode(body.c_str(), 0)), reference_qp(body, false));
    for (size_t n = 0; n <= 300; ++n)
        ASSERT_EQ(take(mime_qp_decode_n(body.c_str(), n, 0)), reference_qp(body.substr(0, n), false)) << n;
}

TEST_F(MailTest, Base64AgainstReference) {
    Random rng{64};
    auto check = [](const std::string &in) {
        ASSERT_EQ(take(mime_base64_decode(in.c_str())), reference_base64(in)) << "input of " << in.size() << " bytes";
    };
    // Clean alphabet text of every length, with CR LF every `line` characters.
    for (size_t line : {0, 1, 2, 3, 4, 5, 7, 16, 19, 64, 76}) {
        for (size_t n = 0; n <= 200; ++n) {
            std::string raw = rng.text(n, kBase64Alphabet), in;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (line && i && i % line == 0)
                    in += "\r\n";
                in += raw[i];
            }
            check(in);
        }
    }
    // Alphabet text with stray characters, pads and line ends mixed in.
    const std::string noisy = kBase64Alphabet + kBase64Alphabet + "==\r\n \t!*\xC3";
    for (size_t n = 0; n <= 200; ++n)
        for (int k = 0; k < 8; ++k)
            check(rng.text(n, noisy));
    check(rng.text(100000, noisy));
    check(rng.text(100000, all_bytes_but_zero()));
    // One foreign character at every offset of a long clean text.
    std::string clean = rng.text(300, kBase64Alphabet);
    for (size_t at = 0; at <= clean.size(); ++at)
        for (const char *odd : {"\r\n", "=", "\n", "\xFF"})
            check(clean.substr(0, at) + odd + clean.substr(at));
}

// The bounded form reads no further than its length.
TEST_F(MailTest, Base64BoundedAgainstReference) {
    Random rng{65};
    std::string in = rng.text(400, kBase64Alphabet + "\r\n=");
    for (size_t n = 0; n <= in.size(); ++n)
        ASSERT_EQ(take(mime_base64_decode_n(in.c_str(), n)), reference_base64(in.substr(0, n))) << n;
}


// The decoders read words at any address and whole lines of base64 groups;
// the NUL-terminated entries measure the text in aligned blocks. Every text
// below is decoded from every start offset within a block of 64, through
// both entries, against the byte-at-a-time references.
class AtEveryAlignment : public MailTest {
protected:
    void check(const std::string &in) {
        std::vector<char> storage(in.size() + 128);
        char *base = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64);
        const std::string want_qp[2] = {reference_qp(in, false), reference_qp(in, true)};
        const std::string want_b64 = reference_base64(in);
        for (size_t align = 0; align < 64; ++align) {
            char *text = base + align;
            memcpy(text, in.c_str(), in.size() + 1);
            for (int us = 0; us < 2; ++us) {
                ASSERT_EQ(take(mime_qp_decode(text, us)), want_qp[us]) << in.size() << " bytes at " << align;
                ASSERT_EQ(take(mime_qp_decode_n(text, in.size(), us)), want_qp[us]) << in.size() << " at " << align;
            }
            ASSERT_EQ(take(mime_base64_decode(text)), want_b64) << in.size() << " bytes at " << align;
            ASSERT_EQ(take(mime_base64_decode_n(text, in.size())), want_b64) << in.size() << " at " << align;
        }
    }
};

TEST_F(AtEveryAlignment, QuotedPrintableNearWordsAndBlocks) {
    Random rng{31};
    const std::string pool = "abc =0123456789ABCDEFabcdef_G\r\n\xE4";
    for (size_t n = 0; n <= 72; ++n)
        check(rng.text(n, pool));
    for (size_t n : {127, 128, 129, 130, 131, 255, 256, 257, 300})
        check(rng.text(n, pool));
    // A single escape at every offset of a text of 7-bit and then 8-bit bytes.
    for (const char *filler : {"abcdefghijklmnopqrstuvwxyz", "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\x81\xFF"})
        for (size_t at = 0; at < 40; ++at) {
            std::string in;
            while (in.size() < 80)
                in += filler;
            in.insert(at, "=C3=A4");
            check(in);
        }
}

TEST_F(AtEveryAlignment, Base64LinesAndTheirFaults) {
    Random rng{77};
    auto lines = [&rng](size_t count, size_t chars) {
        std::string s;
        for (size_t i = 0; i < count; ++i)
            s += rng.text(chars, kBase64Alphabet) + "\r\n";
        return s;
    };
    // Whole lines of the usual 76 characters, of 64 and of 72; the last line
    // shorter, padded, or without its line end.
    for (size_t chars : {76, 64, 72, 4}) {
        std::string text = lines(5, chars);
        check(text);
        check(text + rng.text(10, kBase64Alphabet) + "==\r\n");
        check(text.substr(0, text.size() - 2));
        check(text + rng.text(chars, kBase64Alphabet));
    }
    // A line length that changes, and one character too many or too few.
    check(lines(3, 76) + lines(3, 64) + lines(2, 76));
    check(lines(2, 76) + rng.text(77, kBase64Alphabet) + "\r\n" + lines(2, 76));
    check(lines(2, 76) + rng.text(75, kBase64Alphabet) + "\r\n" + lines(2, 76));
    // A foreign character, a pad or a lone line end at every offset of a
    // run of 76-character lines, put in and put in place of one: each line
    // is checked whole, and a fault anywhere in it, the line's length kept
    // or not, must send it back to the careful path.
    const std::string clean = lines(3, 76);
    for (size_t at = 0; at < clean.size(); at += 1)
        for (char odd : {'*', '=', '\n', '\xFF'}) {
            std::string in = clean;
            in.insert(at, 1, odd);
            check(in);
            in = clean;
            in[at] = odd;
            check(in);
        }
}

// The length scan behind the NUL-terminated entries, at every start offset
// and every length around its blocks, over 7-bit text and over bytes that
// set its cheap test off (0x80, 0x81, 0xFF).
TEST_F(MailTest, TextLengthAtEveryAlignment) {
    std::vector<char> storage(512);
    char *base = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64);
    for (const char *fill : {"a", "\x80", "\x81", "\xFF", "a\x80" "b\x01"})
        for (size_t align = 0; align < 64; ++align)
            for (size_t n = 0; n <= 200; ++n) {
                for (size_t i = 0; i < n; ++i)
                    base[align + i] = fill[i % strlen(fill)];
                base[align + n] = '\0';
                base[align + n + 1] = 'x'; // bytes after the NUL do not count
                ASSERT_EQ(mailword::text_length(base + align), n) << "offset " << align;
            }
}

// The same scan on texts that end their heap block: each text alone in a
// block of exactly its bytes and the NUL, from every start offset in the
// block's first words. AddressSanitizer reports any load that reaches past
// the block, so the build with the word forced to 32 bits
// (scripts/sanitize.sh) holds the device's scan to the words of the text.
TEST_F(MailTest, TextLengthReadsNothingPastItsBlock) {
    struct Fill {
        const char *name;
        const char *bytes;
    };
    const Fill fills[] = {
        {"7-bit", "a"},
        {"0x81, which sets the cheap test off", "\x81"},
        {"mixed", "a\x80" "b\x01"},
    };
    for (const Fill &fill : fills)
        for (size_t skip = 0; skip < 8; ++skip)
            for (size_t n = 0; n <= 140; ++n) {
                std::vector<char> block(skip + n + 1);
                for (size_t i = 0; i < n; ++i)
                    block[skip + i] = fill.bytes[i % strlen(fill.bytes)];
                block[skip + n] = '\0';
                ASSERT_EQ(mailword::text_length(block.data() + skip), n) << fill.name << ", start " << skip;
            }
}

} // namespace

// Transfer decoders, transfer-encoding names and the exported release call.
#include <cstring>
#include <string>

#include "mailtest.hpp"
#include "maillib_mime.h"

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

// A plain encoder to make large input; decoding must give the bytes back.
std::string encode_base64(const std::string &bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
        if (i % 57 == 54)
            out += "\r\n";
    }
    EXPECT_EQ(i, bytes.size()) << "the test input is a multiple of three bytes";
    return out;
}

TEST_F(MailTest, TenMegabytes) {
    const size_t n = 10u * 1024 * 1024 - 1; // a multiple of three
    std::string bytes(n, '\0');
    uint32_t x = 12345;
    for (char &b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<char>(1 + (x >> 16) % 255); // no zero byte
    }
    EXPECT_EQ(take(mime_base64_decode(encode_base64(bytes).c_str())), bytes);

    std::string qp;
    for (size_t i = 0; i < n / 4; ++i)
        qp += (i % 19 == 18) ? "=\r\n" : "=41_";
    std::string want;
    for (size_t i = 0; i < n / 4; ++i)
        want += (i % 19 == 18) ? "" : "A ";
    EXPECT_EQ(take(mime_qp_decode(qp.c_str(), 1)), want);
}

} // namespace

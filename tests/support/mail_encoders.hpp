// Plain encoders that tests and benchmarks use to make transfer-encoded
// input: base64 with padding and a CRLF after every 76 characters, and
// quoted-printable with soft line breaks. Header-only, no test framework.
#ifndef MAIL_ENCODERS_HPP
#define MAIL_ENCODERS_HPP

#include <cstddef>
#include <cstdint>
#include <string>

namespace mailtest {

inline std::string encode_base64(const std::string &t) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < t.size(); i += 3) {
        uint32_t v = 0;
        size_t k = t.size() - i < 3 ? t.size() - i : 3;
        for (size_t j = 0; j < 3; ++j)
            v = v << 8 | (j < k ? static_cast<unsigned char>(t[i + j]) : 0u);
        for (size_t j = 0; j < 4; ++j)
            s += j <= k ? a[(v >> (18 - 6 * j)) & 63] : '=';
        if ((i / 3) % 19 == 18)
            s += "\r\n";
    }
    return s;
}

// Bytes from 0x80 up and "=" as escapes; a soft line break ("=" CRLF) once a
// line passes 70 characters.
inline std::string encode_qp(const std::string &t) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s;
    size_t column = 0;
    for (char ch : t) {
        auto b = static_cast<unsigned char>(ch);
        if (column > 70) {
            s += "=\r\n";
            column = 0;
        }
        if (b >= 0x80 || b == '=') {
            s += '=';
            s += hex[b >> 4];
            s += hex[b & 15];
            column += 3;
        } else {
            s += ch;
            column = ch == '\n' ? 0 : column + 1;
        }
    }
    return s;
}

} // namespace mailtest

#endif

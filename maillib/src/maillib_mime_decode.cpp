// Transfer decoders (quoted-printable, base64), the transfer-encoding code of a
// Content-Transfer-Encoding name, and the exported release call. Each decoder
// makes one forward pass and one allocation of the input's length plus a few
// bytes; malformed input never fails, only a missing block does.
#include <array>
#include <cstring>

#include "maillib_mime.h"
#include "maillib_text.h"

namespace maillib_mime {
namespace {

constexpr uint8_t kNotHex = 130;

constexpr uint8_t hex_value(unsigned c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return kNotHex;
}

} // namespace
} // namespace maillib_mime

// The exported digit table, spelled out by hex_value so no entry is typed.
#define QP_ROW(r)                                                                                      \
    maillib_mime::hex_value(r + 0x0), maillib_mime::hex_value(r + 0x1), maillib_mime::hex_value(r + 0x2), \
        maillib_mime::hex_value(r + 0x3), maillib_mime::hex_value(r + 0x4),                            \
        maillib_mime::hex_value(r + 0x5), maillib_mime::hex_value(r + 0x6),                            \
        maillib_mime::hex_value(r + 0x7), maillib_mime::hex_value(r + 0x8),                            \
        maillib_mime::hex_value(r + 0x9), maillib_mime::hex_value(r + 0xA),                            \
        maillib_mime::hex_value(r + 0xB), maillib_mime::hex_value(r + 0xC),                            \
        maillib_mime::hex_value(r + 0xD), maillib_mime::hex_value(r + 0xE), maillib_mime::hex_value(r + 0xF)

constinit const uint8_t qp_decode_map[256] = {
    QP_ROW(0x00), QP_ROW(0x10), QP_ROW(0x20), QP_ROW(0x30), QP_ROW(0x40), QP_ROW(0x50),
    QP_ROW(0x60), QP_ROW(0x70), QP_ROW(0x80), QP_ROW(0x90), QP_ROW(0xA0), QP_ROW(0xB0),
    QP_ROW(0xC0), QP_ROW(0xD0), QP_ROW(0xE0), QP_ROW(0xF0),
};
#undef QP_ROW

namespace maillib_mime {
namespace {

// ----------------------------------------------------------- quoted-printable

inline unsigned byte_at(const char *s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Copies the plain run s[0..n) to w; with `underscore` an "_" becomes a space.
char *copy_run(const char *s, size_t n, bool underscore, char *w) {
    if (!underscore) {
        memcpy(w, s, n);
        return w + n;
    }
    for (size_t i = 0; i < n; ++i)
        *w++ = s[i] == '_' ? ' ' : s[i];
    return w;
}

// Decodes the "=" at s[i]; returns the index of the next character to read.
size_t qp_escape(const char *s, size_t n, size_t i, char **out) {
    size_t j = i + 1;
    if (j >= n) // a final "=" is dropped
        return n;
    if (s[j] == '\n')
        return j + 1;
    if (s[j] == '\r') {
        if (j + 1 < n && s[j + 1] == '\n')
            return j + 2;
        if (++j >= n) { // "=" and a final lone carriage return: keep the "=", stop
            *(*out)++ = '=';
            return n;
        }
    }
    unsigned hi = qp_decode_map[byte_at(s, j)];
    unsigned lo = j + 1 < n ? qp_decode_map[byte_at(s, j + 1)] : kNotHex;
    if (hi < 16 && lo < 16) {
        *(*out)++ = static_cast<char>(hi * 16 + lo);
        return j + 2;
    }
    *(*out)++ = '=';
    *(*out)++ = s[j];
    return j + 1;
}

// ----------------------------------------------------------------- base64

constexpr uint8_t kSkip = 0xFF;

constexpr std::array<uint8_t, 256> make_base64_values() {
    std::array<uint8_t, 256> t{};
    for (auto &v : t)
        v = kSkip;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr std::array<uint8_t, 256> kBase64 = make_base64_values();

inline char *put_group(uint32_t v, char *w) {
    w[0] = static_cast<char>(v >> 16);
    w[1] = static_cast<char>(v >> 8);
    w[2] = static_cast<char>(v);
    return w + 3;
}

// Every four alphabet values give three bytes; everything else is skipped.
// A final group of one to three values is completed with zero values.
char *base64_groups(const unsigned char *p, const unsigned char *e, char *w) {
    uint32_t acc = 0;
    int k = 0;
    while (p < e) {
        if (k == 0 && e - p >= 4) { // the common case: a whole group at once
            uint32_t a = kBase64[p[0]], b = kBase64[p[1]], c = kBase64[p[2]], d = kBase64[p[3]];
            if (((a | b | c | d) & 0x80) == 0) {
                w = put_group(a << 18 | b << 12 | c << 6 | d, w);
                p += 4;
                continue;
            }
        }
        uint32_t v = kBase64[*p++];
        if (v == kSkip)
            continue;
        acc = acc << 6 | v;
        if (++k == 4) {
            w = put_group(acc, w);
            acc = 0;
            k = 0;
        }
    }
    if (k)
        w = put_group(acc << (6 * (4 - k)), w);
    return w;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

char *mime_qp_decode_n(const char *text, size_t length, int underscore_is_space) {
    char *out = static_cast<char *>(slab_dmalloc(length + 1, kMimeTag, __LINE__));
    if (!out)
        return nullptr;
    char *w = out;
    for (size_t i = 0; i < length;) {
        const void *eq = memchr(text + i, '=', length - i);
        size_t run = eq ? static_cast<size_t>(static_cast<const char *>(eq) - (text + i)) : length - i;
        w = copy_run(text + i, run, underscore_is_space != 0, w);
        i += run;
        if (i < length)
            i = qp_escape(text, length, i, &w);
    }
    *w = '\0';
    return out;
}

char *mime_qp_decode(const char *text, int underscore_is_space) {
    return mime_qp_decode_n(text, strlen(text), underscore_is_space);
}

char *mime_base64_decode_n(const char *text, size_t length) {
    // Three bytes per four characters; a final part group still gives three.
    char *out = static_cast<char *>(slab_dmalloc(length + 3, kMimeTag, __LINE__));
    if (!out)
        return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    char *w = length ? base64_groups(p, p + length, out) : out;
    *w = '\0';
    return out;
}

char *mime_base64_decode(const char *text) { return mime_base64_decode_n(text, text ? strlen(text) : 0); }

int mime_encoding_code(const char *name) {
    struct Keyword {
        const char *word;
        size_t length;
        int code;
    };
    static constexpr Keyword keywords[] = {
        {"base64", 6, MIME_ENC_BASE64},   {"quoted-printable", 16, MIME_ENC_QP},
        {"7bit", 4, MIME_ENC_IDENTITY},   {"8bit", 4, MIME_ENC_IDENTITY},
        {"binary", 6, MIME_ENC_IDENTITY},
    };
    if (!name)
        return MIME_ENC_OTHER;
    for (const Keyword &k : keywords)
        if (mailtext::starts_with_nocase(name, k.word, k.length))
            return k.code;
    return MIME_ENC_OTHER;
}

void mime_free_buffer(char **address) {
    if (!address || !*address)
        return;
    slab_cbcontext_free(*address, kMimeTag, __LINE__);
    *address = nullptr;
}

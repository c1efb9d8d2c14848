// The piecewise transfer decoders of the plain-text display: quoted-printable
// (underscores kept), base64 and identity, a piece at a time. Built at the
// build's optimisation (their loops run per byte); the display's set-up in
// maillib_mime_stream.cpp is built for size.
#include <string.h>

#include "maillib_mime.h"
#include "maillib_mime_stream.h"

namespace maillib_mime {
namespace {


constexpr uint8_t kNotHex = 130;

inline unsigned byte_of(const char *p) { return static_cast<unsigned char>(*p); }

// Quoted-printable, underscores kept: at most `room` bytes (room >= 2),
// stopping between two steps of the decoder.
size_t qp_piece(Source &s, char *out, size_t room) {
    char *p = s.p;
    size_t w = 0;
    while (w + 2 <= room) {
        if (!*p) {
            s.ended = true;
            break;
        }
        if (*p != '=') {
            out[w++] = *p++;
            continue;
        }
        char *d = p + 1; // the first digit, after an optional CR
        if (!*d || *d == '\n') { // a final "=" is dropped; "=" LF is a soft break
            p = *d ? d + 1 : d;
            continue;
        }
        if (*d == '\r') {
            if (d[1] == '\n') {
                p = d + 2;
                continue;
            }
            if (!*++d) { // "=" and a final lone CR: the "=" stays, decoding ends
                out[w++] = '=';
                p = d;
                continue;
            }
        }
        unsigned hi = qp_decode_map[byte_of(d)];
        unsigned lo = d[1] ? qp_decode_map[byte_of(d + 1)] : kNotHex;
        if (hi < 16 && lo < 16) {
            out[w++] = static_cast<char>(hi * 16 + lo);
            p = d + 2;
        } else {
            out[w++] = '=';
            out[w++] = *d;
            p = d + 1;
        }
    }
    s.p = p;
    return w;
}

constexpr uint8_t kSkip = 0xFF;

constexpr uint8_t base64_value(unsigned c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0' + 52);
    return c == '+' ? 62 : c == '/' ? 63 : kSkip;
}

inline void put_group(uint32_t v, char *w) {
    w[0] = static_cast<char>(v >> 16);
    w[1] = static_cast<char>(v >> 8);
    w[2] = static_cast<char>(v);
}

// Base64: whole groups of three bytes, at most `room` (room >= 3). Characters
// outside the alphabet are skipped; a final group of one to three values is
// completed with zero values.
size_t base64_piece(Source &s, char *out, size_t room) {
    char *p = s.p;
    size_t w = 0;
    while (w + 3 <= room) {
        if (!*p) {
            if (s.values)
                put_group(s.acc << (6 * (4 - s.values)), out + w), w += 3;
            s.values = 0;
            s.ended = true;
            break;
        }
        uint8_t v = base64_value(byte_of(p++));
        if (v == kSkip)
            continue;
        s.acc = s.acc << 6 | v;
        if (++s.values == 4) {
            put_group(s.acc, out + w);
            w += 3;
            s.acc = 0;
            s.values = 0;
        }
    }
    s.p = p;
    return w;
}

// Identity: the bytes as they stand.
size_t copy_piece(Source &s, char *out, size_t room) {
    size_t n = strnlen(s.p, room);
    memcpy(out, s.p, n);
    s.p += n;
    s.ended = !*s.p;
    return n;
}

} // namespace

size_t decode_piece(Source &s, int encoding, char *out, size_t room) {
    size_t n = encoding == MIME_ENC_BASE64 ? base64_piece(s, out, room)
               : encoding == MIME_ENC_QP   ? qp_piece(s, out, room)
                                           : copy_piece(s, out, room);
    // A decoded zero byte ends the text for every reader.
    if (const void *zero = memchr(out, 0, n)) {
        n = static_cast<size_t>(static_cast<const char *>(zero) - out);
        s.ended = true;
    }
    out[n] = '\0';
    return n;
}


} // namespace maillib_mime

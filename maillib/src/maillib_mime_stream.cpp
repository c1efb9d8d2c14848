// The converted text of a plain-text part, made only as far as the display
// needs it. A plain display text depends on the first 4087 bytes of the
// converted text alone, so the part is transfer-decoded a piece at a time
// into a small block, each piece is converted at once, and the work stops as
// soon as one byte more than the cut exists (or the part ends). The extra heap
// is then a few pieces' worth whatever the part's size, and the text is the
// same as the start of the one that decoding everything gives: the piecewise
// decoders below follow the whole-text decoders of maillib_mime_decode.cpp
// step for step. A part shorter than a piece is decoded in one piece sized
// to it (an identity part is converted where it stands), and its converted
// text starts in a block sized as for a whole-text conversion, which the
// converter grows when it must: a small mail costs about what it holds.
#include <string.h>

#include "maillib_mime.h"
#include "maillib_utf8.h"
#include "platform.hpp"

namespace maillib_mime {
namespace {

using Text = platform::Block<kMimeTag>;

// Decoded bytes per piece. A piece converts to at most three bytes a byte.
constexpr size_t kPiece = 4096;

// Where a piecewise decoder stands in the part's text (which ends at its NUL).
struct Source {
    char *p;
    bool ended = false;  // the text (or its decoded form) has ended
    uint32_t acc = 0;    // base64: the values collected of the current group
    int values = 0;      // base64: how many
};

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

// The room that decode_piece needs to decode a whole part of `length` bytes
// (below a piece) in one call: quoted-printable gives at most `length` and
// looks for the end with two bytes to spare, base64 at most three for each
// four characters and a completed last group, identity `length`.
constexpr size_t whole_part_room(int encoding, size_t length) {
    return encoding == MIME_ENC_BASE64 ? length / 4 * 3 + 3 : encoding == MIME_ENC_QP ? length + 2 : length;
}

// Decodes the next pieces into text[used...] (capacity bytes in all) until
// the part ends or more than `limit` bytes exist; returns the bytes there.
size_t decode_pieces(Source &s, int encoding, char *text, size_t capacity, size_t limit) {
    size_t used = 0;
    do {
        size_t room = capacity - 1 - used;
        used += decode_piece(s, encoding, text + used, room < kPiece ? room : kPiece);
    } while (!s.ended && used <= limit);
    return used;
}

// UTF-8 parts need no conversion: the pieces are decoded straight into the
// result, which holds a whole small part, or the cut and one piece more.
int prefix_utf8(Source &s, int encoding, size_t limit, size_t length, char **out) {
    size_t capacity = length < kPiece ? whole_part_room(encoding, length) + 1 : limit + 1 + kPiece + 1;
    char *text = static_cast<char *>(slab_dmalloc(capacity, kMimeTag, __LINE__));
    if (!text)
        return 0; // as a decoder that runs out of memory: no text
    decode_pieces(s, encoding, text, capacity, limit);
    *out = text;
    return 0;
}

// Other charsets: each decoded piece is converted at once. The result block
// keeps room for a whole converted piece after any text shorter than the
// cut, so the converter never has to grow it. A part shorter than a piece
// is converted in one step, into a block sized as for a whole-text
// conversion (grown by the converter when it must): an identity part where
// it stands, a quoted-printable part decoded where it stands (the decoder
// never writes ahead of what it has read), a base64 part (whose last group
// may end past its text) decoded into a block of its size.
int prefix_converted(Source &s, int encoding, int32_t charset, size_t limit, size_t length, char **out) {
    const bool whole = length < kPiece;
    const bool decoder = encoding == MIME_ENC_BASE64 || encoding == MIME_ENC_QP;
    const size_t room = whole ? whole_part_room(encoding, length) : kPiece;
    Text block;
    char *piece = s.p;
    if (!whole || encoding == MIME_ENC_BASE64) {
        block.reset(static_cast<char *>(slab_dmalloc(room + 1, kMimeTag, __LINE__)));
        if (!block) // as a decoder, or for identity as the conversion block, that cannot be had
            return decoder ? 0 : -1;
        piece = block.get();
    }
    uint32_t capacity = static_cast<uint32_t>(whole ? utf8_initial_capacity(static_cast<uint32_t>(room))
                                                    : limit + 1 + 3 * kPiece + 8);
    char *start = static_cast<char *>(slab_dmalloc(capacity, kMimeTag, __LINE__));
    if (!start)
        return -1;
    char *cursor = start;
    do {
        size_t n = length;
        if (whole && !decoder)
            s.ended = true; // the part as it stands
        else
            n = decode_piece(s, encoding, piece, room);
        if (utf8_convert(piece, charset, &start, &cursor, &capacity, static_cast<uint32_t>(n), nullptr) != 0) {
            slab_cbcontext_free(start, kMimeTag, __LINE__);
            return -1;
        }
    } while (!s.ended && static_cast<size_t>(cursor - start) <= limit);
    *out = start;
    return 0;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

int mime_plain_text_prefix(char *text, int encoding, int32_t charset, size_t limit, char **out) {
    *out = nullptr;
    Source s{text};
    // The part's length when it is shorter than a piece, else kPiece.
    size_t length = strnlen(text, kPiece);
    return charset == 1 ? prefix_utf8(s, encoding, limit, length, out)
                        : prefix_converted(s, encoding, charset, limit, length, out);
}

// The converted text of a plain-text part, made only as far as the display
// needs it. A plain display text depends on the first 4087 bytes of the
// converted text alone, so the part is transfer-decoded a piece at a time
// into a small block, each piece is converted at once, and the work stops as
// soon as one byte more than the cut exists (or the part ends). The extra heap
// is then a few pieces' worth whatever the part's size, and the text is the
// same as the start of the one that decoding everything gives: the piecewise
// decoders take their rules from the same home as the whole-text decoders of
// maillib_mime_decode.cpp (maillib_mime_transfer.h). A part shorter than a piece is decoded in one piece sized
// to it (an identity part is converted where it stands), and its converted
// text starts in a block sized as for a whole-text conversion, which the
// converter grows when it must: a small mail costs about what it holds.
#include <string.h>

#include "maillib_charsets.h"
#include "maillib_mime.h"
#include "maillib_utf8.h"
#include "maillib_mime_stream.h"
#include "maillib_word.h"
#include "platform.hpp"

namespace maillib_mime {
namespace {

using Text = platform::Block<kMimeTag>;

// Decoded bytes per piece. A piece converts to at most three bytes a byte.
constexpr size_t kPiece = 4096;

// The room that decode_piece needs to decode a whole part of `length` bytes
// (below a piece) in one call: quoted-printable gives at most `length` and
// looks for the end with two bytes to spare, base64 at most three for each
// four characters and a completed last group, identity `length`.
constexpr size_t piece_room(int encoding, size_t length) {
    return encoding == MIME_ENC_BASE64 ? length / 4 * 3 + 3 : encoding == MIME_ENC_QP ? length + 2 : length;
}

// The room that decode_whole needs for the same part: base64 stores its
// groups four bytes at a time and wants three bytes beyond the input.
constexpr size_t whole_room(int encoding, size_t length) {
    return encoding == MIME_ENC_BASE64 ? length + 3 : length;
}

// A part shorter than a piece, decoded by the whole-text decoders into `out`
// (whole_room + 1 bytes), NUL-terminated; a decoded zero byte ends the
// text there for every reader. Returns the bytes written before the NUL.
size_t decode_whole(const char *text, int encoding, size_t length, char *out) {
    if (encoding == MIME_ENC_BASE64)
        return static_cast<size_t>(mime_base64_decode_to(text, length, out) - out);
    if (encoding == MIME_ENC_QP)
        return static_cast<size_t>(mime_qp_decode_to(text, length, 0, out) - out);
    memcpy(out, text, length);
    out[length] = '\0';
    return length;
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

// UTF-8 parts need no conversion: the part is decoded straight into the
// result, which holds a whole small part, or the cut and one piece more.
int prefix_utf8(Source &s, int encoding, size_t limit, size_t length, char **out, size_t &written) {
    const bool whole = length < kPiece;
    size_t capacity = whole ? whole_room(encoding, length) + 1 : limit + 1 + kPiece + 1;
    char *text = static_cast<char *>(slab_dmalloc(capacity, kMimeTag, __LINE__));
    if (!text)
        return 0; // as a decoder that runs out of memory: no text
    written = whole ? decode_whole(s.p, encoding, length, text) : decode_pieces(s, encoding, text, capacity, limit);
    *out = text;
    return 0;
}

// A text's length up to `limit` bytes (what strnlen gives) and how many of
// those bytes are from 0x80 up, in one scan of aligned words.
struct Measure {
    size_t length;
    size_t high;
};
Measure measure(const char *text, size_t limit) {
    using namespace mailword;
    const char *p = text;
    const char *const end = text + limit;
    size_t high = 0;
    for (; p < end && reinterpret_cast<uintptr_t>(p) % kBytes; ++p) {
        if (!*p)
            return {static_cast<size_t>(p - text), high};
        high += static_cast<unsigned char>(*p) >> 7;
    }
    for (; static_cast<size_t>(end - p) >= kBytes && !word_leaves_block(p); p += kBytes) {
        Word x = load_aligned(p);
        if (has_zero(x))
            break;
        // One bit per byte from 0x80 up, summed into the top byte.
        high += static_cast<size_t>((((x & kHighs) >> 7) * kOnes) >> (8 * (kBytes - 1)));
    }
    for (; p < end && *p; ++p)
        high += static_cast<unsigned char>(*p) >> 7;
    return {static_cast<size_t>(p - text), high};
}

// No count of the bytes from 0x80 up.
constexpr size_t kUncounted = ~size_t{0};

// Other charsets: each decoded piece is converted at once. The result block
// keeps room for a whole converted piece after any text shorter than the
// cut, so the converter never has to grow it. A part shorter than a piece
// is converted in one step, into a block sized as for a whole-text
// conversion (grown by the converter when it must): an identity part where
// it stands, a quoted-printable part decoded where it stands (the decoder
// never writes ahead of what it has read), a base64 part (whose last group
// may end past its text) decoded into a block of its size. When the bytes
// from 0x80 up of such an identity or quoted-printable part are counted
// (`high`), the block is sized to what the conversion can give: a byte from
// 0x80 up gives at most three bytes of UTF-8, any other at most one, an
// escape of three characters one byte; and the converter's reserve.
int prefix_converted(Source &s, int encoding, int32_t charset, size_t limit, size_t length, size_t high,
                     char **out, size_t &written) {
    const bool whole = length < kPiece;
    const bool decoder = encoding == MIME_ENC_BASE64 || encoding == MIME_ENC_QP;
    const size_t room = whole ? piece_room(encoding, length) : kPiece;
    Text block;
    char *piece = s.p;
    if (!whole || encoding == MIME_ENC_BASE64) {
        block.reset(static_cast<char *>(slab_dmalloc(room + 1, kMimeTag, __LINE__)));
        if (!block) // as a decoder, or for identity as the conversion block, that cannot be had
            return decoder ? 0 : -1;
        piece = block.get();
    }
    size_t capacity_wanted = !whole ? limit + 1 + 3 * kPiece + 8
                             : high != kUncounted && encoding != MIME_ENC_BASE64
                                 ? length + 2 * high + 8
                                 : utf8_initial_capacity(static_cast<uint32_t>(room));
    uint32_t capacity = static_cast<uint32_t>(capacity_wanted);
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
    written = static_cast<size_t>(cursor - start);
    return 0;
}

// Multi-byte charsets (and UTF-7) carry sequences and shift states from
// byte to byte, which a piece's end could split: such a part is
// transfer-decoded whole and converted in one step, its heap what the text
// needs.
int prefix_whole(char *text, size_t length, int encoding, int32_t charset, char **out, size_t &written) {
    Text decoded;
    const char *bytes = text;
    size_t n = length;
    if (encoding == MIME_ENC_BASE64 || encoding == MIME_ENC_QP) {
        decoded.reset(encoding == MIME_ENC_BASE64 ? mime_base64_decode_n(text, length)
                                                  : mime_qp_decode_n(text, length, 0));
        if (!decoded)
            return 0; // as a decoder that runs out of memory: no text
        bytes = decoded.get();
        // Up to a decoded zero byte. Multi-byte text is mostly bytes from
        // 0x80 up, where the C library's scan beats mailword::text_length.
        n = strlen(bytes);
    }
    uint32_t capacity = utf8_initial_capacity(static_cast<uint32_t>(n));
    char *start = static_cast<char *>(slab_dmalloc(capacity, kMimeTag, __LINE__));
    if (!start)
        return -1;
    char *cursor = start;
    if (utf8_convert(bytes, charset, &start, &cursor, &capacity, static_cast<uint32_t>(n), nullptr) != 0) {
        slab_cbcontext_free(start, kMimeTag, __LINE__);
        return -1;
    }
    *out = start;
    written = static_cast<size_t>(cursor - start);
    return 0;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

int mime_plain_text_prefix(char *text, int encoding, int32_t charset, size_t limit, char **out, size_t known,
                           size_t *length) {
    *out = nullptr;
    size_t written = 0;
    int r;
    if (charset > 0 && charset < kCharsetCodes && kCharsetConversions[charset].way == charset_way::multi_byte) {
        r = prefix_whole(text, known ? known : mailword::text_length(text), encoding, charset, out, written);
    } else if (charset == kCharsetUtf8) {
        Source s{text};
        r = prefix_utf8(s, encoding, limit, known ? (known < kPiece ? known : kPiece) : strnlen(text, kPiece), out,
                        written);
    } else {
        // The part's length when it is shorter than a piece, else kPiece.
        // The charsets of the table file are mostly those of other scripts,
        // whose text is mostly bytes from 0x80 up: for them the measure also
        // counts those, so that the conversion block need not grow.
        Measure m{known < kPiece ? known : kPiece, kUncounted};
        if (!known)
            m = charset > 0 && charset < kCharsetCodes && kCharsetConversions[charset].way == charset_way::single_byte
                    ? measure(text, kPiece)
                    : Measure{strnlen(text, kPiece), kUncounted};
        Source s{text};
        r = prefix_converted(s, encoding, charset, limit, m.length, m.high, out, written);
    }
    if (length)
        *length = *out ? written : 0;
    return r;
}

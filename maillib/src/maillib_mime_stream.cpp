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

// Multi-byte charsets (and UTF-7) carry sequences and shift states from
// byte to byte, which a piece's end could split: such a part is
// transfer-decoded whole and converted in one step, its heap what the text
// needs.
int prefix_whole(char *text, int encoding, int32_t charset, char **out) {
    Text decoded;
    const char *bytes = text;
    if (encoding == MIME_ENC_BASE64 || encoding == MIME_ENC_QP) {
        decoded.reset(encoding == MIME_ENC_BASE64 ? mime_base64_decode(text) : mime_qp_decode(text, 0));
        if (!decoded)
            return 0; // as a decoder that runs out of memory: no text
        bytes = decoded.get();
    }
    size_t n = strlen(bytes);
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
    return 0;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

int mime_plain_text_prefix(char *text, int encoding, int32_t charset, size_t limit, char **out) {
    *out = nullptr;
    if (charset > 0 && charset < kCharsetCodes && kCharsetConversions[charset].way == charset_way::multi_byte)
        return prefix_whole(text, encoding, charset, out);
    Source s{text};
    // The part's length when it is shorter than a piece, else kPiece.
    size_t length = strnlen(text, kPiece);
    return charset == kCharsetUtf8 ? prefix_utf8(s, encoding, limit, length, out)
                        : prefix_converted(s, encoding, charset, limit, length, out);
}

// The piecewise transfer decoders of the plain-text display: quoted-printable
// (underscores kept), base64 and identity, a piece at a time. Built at the
// build's optimisation (their loops run per byte); the display's set-up in
// maillib_mime_stream.cpp is built for size.
#include <string.h>

#include "maillib_mime.h"
#include "maillib_mime_stream.h"
#include "maillib_mime_transfer.h"
#include "maillib_word.h"

namespace maillib_mime {
namespace {

// Quoted-printable, underscores kept: at most `room` bytes (room >= 2),
// stopping between two steps of the decoder, or at a decoded zero byte (which
// ends the text; only a pair of digits gives one, checked where it is
// written, which costs less than a search of the piece). Runs of ordinary bytes go
// a word at a time from an aligned read position: a word without "=" or NUL
// is kBytes steps of one byte each, taken only when all of them fit the room,
// so the pieces end where the byte steps would end them. The write position
// never passes the read position, so a word stored there overwrites only
// bytes already read (the decoder may run where the text stands).
size_t qp_piece(Source &s, char *out, size_t room) {
    using namespace mailword;
    const char *p = s.p;
    char *w = out;
    // The last write position from which a word step fits the room.
    char *const word_end = room >= kBytes + 1 ? out + (room - kBytes - 1) : nullptr;
    while (static_cast<size_t>(w - out) + 2 <= room) {
        if (!*p) {
            s.ended = true;
            break;
        }
        if (*p != '=') {
            *w++ = *p++;
            // Words only after an ordinary byte: in text of escapes one
            // after another they would be tried for nothing.
            if (reinterpret_cast<uintptr_t>(p) % kBytes == 0)
                while (w <= word_end && !word_leaves_block(p)) {
                    Word x = load_aligned(p);
                    if (bytes_equal(x, '=') | has_zero(x))
                        break;
                    store(w, x);
                    p += kBytes;
                    w += kBytes;
                }
            continue;
        }
        mailxfer::Step step = mailxfer::qp_escape(p, w, [](const char *q) { return !*q; });
        p = step.next;
        if (step.w != w && step.w[-1] == '\0') {
            w = step.w - 1;
            s.ended = true;
            break;
        }
        w = step.w;
    }
    s.p = const_cast<char *>(p);
    return static_cast<size_t>(w - out);
}

// Base64: whole groups of three bytes, at most `room` (room >= 3). Characters
// outside the alphabet are skipped; a final group of one to three values is
// completed with zero values.
size_t base64_piece(Source &s, char *out, size_t room) {
    const char *p = s.p;
    char *w = out;
    while (static_cast<size_t>(w - out) + 3 <= room) {
        if (!*p) {
            if (s.values)
                w = mailxfer::put_group(mailxfer::group_of(s.acc, s.values), w);
            s.values = 0;
            s.ended = true;
            break;
        }
        uint8_t v = mailxfer::kBase64.value[static_cast<unsigned char>(*p++)];
        if (v == mailxfer::kSkip)
            continue;
        s.acc = s.acc << 6 | v;
        if (++s.values == 4) {
            w = mailxfer::put_group(s.acc, w);
            s.acc = 0;
            s.values = 0;
        }
    }
    s.p = const_cast<char *>(p);
    return static_cast<size_t>(w - out);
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
    size_t n = encoding == MIME_ENC_QP ? qp_piece(s, out, room) : encoding == MIME_ENC_BASE64 ? base64_piece(s, out, room)
                                                                                               : copy_piece(s, out, room);
    // A decoded zero byte ends the text for every reader: quoted-printable
    // stops at one itself, identity bytes hold none (they end at the NUL).
    if (encoding == MIME_ENC_BASE64)
        if (const void *zero = memchr(out, 0, n)) {
            n = static_cast<size_t>(static_cast<const char *>(zero) - out);
            s.ended = true;
        }
    out[n] = '\0';
    return n;
}

} // namespace maillib_mime

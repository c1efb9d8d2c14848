// The piecewise transfer decoders of the plain-text display: quoted-printable
// (underscores kept), base64 and identity, a piece at a time. Built at the
// build's optimisation (their loops run per byte); the display's set-up in
// maillib_mime_stream.cpp is built for size.
#include <string.h>

#include "maillib_mime.h"
#include "maillib_mime_stream.h"
#include "maillib_mime_transfer.h"

namespace maillib_mime {
namespace {

// Quoted-printable, underscores kept: at most `room` bytes (room >= 2),
// stopping between two steps of the decoder.
size_t qp_piece(Source &s, char *out, size_t room) {
    const char *p = s.p;
    char *w = out;
    while (static_cast<size_t>(w - out) + 2 <= room) {
        if (!*p) {
            s.ended = true;
            break;
        }
        if (*p != '=') {
            *w++ = *p++;
            continue;
        }
        mailxfer::Step step = mailxfer::qp_escape(p, w, [](const char *q) { return !*q; });
        p = step.next;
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

// Internal to the plain-text display (maillib_mime_stream*.cpp): the
// piecewise transfer decoders, which decode by the same rules as the
// whole-text decoders of maillib_mime_decode.cpp (maillib_mime_transfer.h).
#ifndef MAILLIB_MIME_STREAM_H
#define MAILLIB_MIME_STREAM_H

#include <stddef.h>
#include <stdint.h>

namespace maillib_mime {

// Where a piecewise decoder stands in the part's text (which ends at its NUL).
struct Source {
    char *p;
    bool ended = false;  // the text (or its decoded form) has ended
    uint32_t acc = 0;    // base64: the values collected of the current group
    int values = 0;      // base64: how many
};

// Decodes the next piece of at most `room` bytes into out (which has room
// for one byte more), ending it with a NUL; a decoded zero byte ends the text.
size_t decode_piece(Source &s, int encoding, char *out, size_t room);

} // namespace maillib_mime

#endif

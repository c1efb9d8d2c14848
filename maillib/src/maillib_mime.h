// Internal interface of the MIME unit: transfer decoders, encoded words and the
// multipart walk. All results come from the platform allocator under the unit
// name "maillib_mime" and belong to the caller.
#ifndef MAILLIB_MIME_H
#define MAILLIB_MIME_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "maillib.h"

inline constexpr char kMimeTag[] = "maillib_mime";

// Transfer-encoding codes.
enum : int { MIME_ENC_IDENTITY = 0, MIME_ENC_BASE64 = 1, MIME_ENC_QP = 2, MIME_ENC_OTHER = 3 };

// Text kinds of a found part.
enum : int { MIME_KIND_PLAIN = 1, MIME_KIND_HTML = 2 };

// Quoted-printable: a new text of at most the input's length, or null when
// memory runs out. With underscore_is_space an "_" becomes a space.
char *mime_qp_decode(const char *text, int underscore_is_space);
// Base64: a new text, or null when memory runs out.
char *mime_base64_decode(const char *text);
// The same two decoders over the first `length` bytes of `text` (which need
// not end there), for callers that decode a piece of a longer text.
char *mime_qp_decode_n(const char *text, size_t length, int underscore_is_space);
char *mime_base64_decode_n(const char *text, size_t length);
// The same two into the caller's room `out` (length + 1 bytes for
// quoted-printable, length + 3 for base64), NUL-terminated; each returns the
// end of what it wrote, at the NUL.
char *mime_qp_decode_to(const char *text, size_t length, int underscore_is_space, char *out);
char *mime_base64_decode_to(const char *text, size_t length, char *out);
// The transfer-encoding code of a Content-Transfer-Encoding value.
int mime_encoding_code(const char *name);

// One header value with its RFC 2047 encoded words decoded, in UTF-8; null for
// a null text, a malformed word, an unconvertible charset or no memory.
char *mime_decode_header_words(const char *text);

// Boundary buffer: "--" and at most 128 characters of the boundary, terminated.
inline constexpr int kMimeBoundaryMax = 128;
inline constexpr int kMimeBoundaryBuffer = 2 + kMimeBoundaryMax + 1;

// 1 when `text` (what follows "multipart") begins with "/mixed" or "/related".
int mime_is_mixed_or_related(const char *text);
// What a walk needs to know of a multipart's subtype: a set of these flags.
enum : int { MIME_MULTI_MIXED_OR_RELATED = 1, MIME_MULTI_DIGEST = 2 };
// The flags of the subtype at `text` (what follows "multipart").
int mime_multipart_flags(const char *text);
// Fills `buffer` from the boundary parameter of the Content-Type value
// [begin, end), which need not end in a NUL (a part's field inside the
// body); -1 for a quoted boundary without its closing quote, else 0.
int mime_boundary_in(const char *begin, const char *end, char buffer[kMimeBoundaryBuffer]);
// The same for the NUL-terminated `text` (null: no boundary, "--"). The
// library reads the values by their ends; this form serves the tests.
inline int mime_get_boundary(const char *text, char buffer[kMimeBoundaryBuffer]) {
    if (!text) {
        memset(buffer, 0, kMimeBoundaryBuffer);
        buffer[0] = buffer[1] = '-';
        return 0;
    }
    return mime_boundary_in(text, text + strlen(text), buffer);
}
// The charset code of a text part whose Content-Type value is [begin, end):
// that of its charset parameter (plain, or in the RFC 2231 forms); 2
// (US-ASCII) when it has none; 0 when the value is empty, unknown or quoted
// without its closing quote.
int32_t mime_part_charset(const char *begin, const char *end);
// Whether the Content-Type value [begin, end) names a type without a slash
// before its parameters ("text", "text plain", a bare word, nothing): such a
// value means text/plain (RFC 2045 5.2), with whatever charset it carries.
bool mime_type_without_slash(const char *begin, const char *end);
// What a multipart walk found, and the mail's attachment state that it reads
// and updates on the way. `text` is null until a part is found; a part found
// earlier is never replaced. `length` 0 means "up to the end of the body".
struct mime_found_part {
    const char *text;
    uint32_t length;
    int encoding;             // MIME_ENC_*
    int kind;                 // MIME_KIND_*
    int32_t charset;          // charset code
    int32_t attachment_state; // MIME_ATTACH_*
};
// Walks one multipart level (see maillib_mime_multipart.cpp); `flags` are
// the MIME_MULTI_* flags of that multipart. Returns the position from which
// an enclosing walk goes on, or null.
const char *mime_find_text_part(const char *text, const char *boundary, int flags, mime_found_part *found);
// Nesting level of the walk in progress (0 between walks); process-wide. A
// walk that starts at level 21 or deeper does nothing.
extern int32_t mime_walk_depth;
inline constexpr int32_t kMimeWalkMaxDepth = 21;

// One step of the empty-line collapsing at the line feed at *read, writing at
// *write in the same text; both move on.
void mime_collapse_newlines(char **read, char **write);
// First pass of the plain-text finish, in place: character references
// resolved and empty-line runs collapsed. Returns whether a reference wrote a
// line feed, space, tab or carriage return: only such a byte can make a run
// that the second pass collapses (the first leaves none of the text's own).
bool mime_resolve_references(char *text);
// Second pass, in place: collapses the empty-line runs that the first made.
void mime_collapse_lines(char *text);

// The converted text of a plain-text part (`text`, ending at its NUL, in the
// given transfer encoding and charset), made only as far as a display text
// cut at `limit` bytes depends on: the whole text when it converts to `limit`
// bytes or fewer, else a start of it longer than `limit`. It is the start of
// what decoding and converting the whole part gives. Returns 0 with *out the
// text (null when decoding ran out of memory), or -1 when the part cannot be
// shown (no conversion block, or a charset without conversion). The part's
// text is the caller's to give up: a short quoted-printable part in another
// charset than UTF-8 is decoded where it stands. `known` is the text's
// length when the caller knows it (0: measured here, as far as it matters).
// With `length`, *length is the number of bytes written before the text's
// NUL: its length, or more when a decoded zero byte ended it earlier (every
// byte up to there written).
int mime_plain_text_prefix(char *text, int encoding, int32_t charset, size_t limit, char **out, size_t known = 0,
                           size_t *length = nullptr);

#endif

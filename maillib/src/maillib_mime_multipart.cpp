// Multipart walk: finds the first text/plain or text/html part with a known
// charset in a raw multipart body, descending into nested multiparts, and
// keeps the mail's attachment state on the way. The body is only read.
//
// A part is read from its own header only: the lines after its boundary line
// up to the first empty line, never past the next boundary line. Its
// Content-Type and Content-Transfer-Encoding fields are found at the start of
// a line, the name in any letter case and followed by the colon; a part
// without Content-Type is text/plain in US-ASCII (message/rfc822 inside a
// multipart/digest).
//
// Several rules search "from here to the end of the body" once per part (the
// next boundary, the next Content-Type field, the header end, the end of a
// field). Taken literally that is quadratic on a body with many parts and few
// headers, so every such search goes through a Memo that remembers the first
// occurrence at or after the position it last searched from; a later search
// from a position up to that occurrence costs nothing, one from further back
// only scans the gap. The results are exactly those of the plain searches.
#include <string.h>
#include <string_view>

#include "maillib_mime.h"
#include "maillib_text.h"
#include "maillib_utf8.h"

int32_t mime_walk_depth = 0;

namespace maillib_mime {
namespace {

using std::string_view;

// The first occurrence of `needle` that lies wholly in [from, end), or null.
const char *find(const char *from, const char *end, string_view needle) {
    if (from >= end || static_cast<size_t>(end - from) < needle.size())
        return nullptr;
    return static_cast<const char *>(memmem(from, static_cast<size_t>(end - from), needle.data(), needle.size()));
}

// The first line feed in [from, to) that is followed by the field name
// `name` (lower case, with its colon; letter case ignored), or null.
const char *find_field(const char *from, const char *to, string_view name) {
    for (const char *p = from; p < to; ++p) {
        p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(to - p)));
        if (!p)
            return nullptr;
        if (mailtext::starts_with_nocase(p + 1, name.data(), name.size()))
            return p;
    }
    return nullptr;
}

// The first line end in [from, to) that ends a field: a carriage return and
// line feed not followed by a space or tab (which would fold the field).
const char *find_field_end(const char *from, const char *to) {
    for (const char *p = from; p < to; ++p) {
        p = static_cast<const char *>(memchr(p, '\r', static_cast<size_t>(to - p)));
        if (!p)
            return nullptr;
        if (p[1] == '\n' && p[2] != ' ' && p[2] != '\t')
            return p;
    }
    return nullptr;
}

// What one search proved: the first occurrence at or after `from` is `found`
// (null: there is none up to the end of the body).
struct Memo {
    const char *from = nullptr;
    const char *found = nullptr;
};

// A search through `m` for the first occurrence at or after p. `first(a, b)`
// gives the first occurrence that begins in [a, b), reading past b as far as
// a match needs.
template <class First>
const char *find_memo_by(Memo &m, const char *p, const char *end, First first) {
    if (m.from && p >= m.from && (!m.found || p <= m.found))
        return m.found;
    const char *r;
    if (m.from && p < m.from) {
        // Only an occurrence that begins before m.from is news.
        r = first(p, m.from);
        if (!r)
            r = m.found;
    } else {
        r = first(p, end);
    }
    m.from = p;
    m.found = r;
    return r;
}

const char *find_memo(Memo &m, const char *p, const char *end, string_view needle) {
    return find_memo_by(m, p, end, [end, needle](const char *a, const char *b) {
        const char *limit = b + needle.size() - 1;
        return find(a, limit < end ? limit : end, needle);
    });
}

constexpr string_view kTypeField = "content-type:";
constexpr string_view kEncodingField = "content-transfer-encoding:";

// The searches of one walk, shared by all its levels.
struct Finder {
    const char *end;
    Memo header_end, type_field, field_end;
};

// Where the walk reports a found part and keeps the attachment state.
struct Out {
    const char **text;
    uint32_t *length;
    int *encoding;
    int *kind;
    int32_t *charset;
    int32_t *state;
};

// The boundary searches of one nesting level; kept while siblings at that
// level share the boundary, so a boundary that never occurs is looked for
// only once.
struct LevelMemo {
    char boundary[kMimeBoundaryBuffer]; // empty: nothing kept
    Memo memo;
};

// Passes over parts that one whole walk may make, over all its levels. A
// nested walk goes on to the end of the body when its boundary does not
// close, so sibling multiparts that share an inner boundary walk the same
// parts again, each of them: on a hostile body that is quadratic. Real mails
// need a few passes per part; past this bound the walk ends as it does at
// the nesting bound, with what it has found so far.
constexpr size_t kPassesPerKiB = 64;
constexpr size_t kMinPasses = 100000;

size_t pass_budget(size_t body_length) { return kMinPasses + body_length / 1024 * kPassesPerKiB; }

struct Walk {
    Finder find;
    int level;
    size_t passes_left;
    LevelMemo levels[kMimeWalkMaxDepth];
};

Memo &level_memo(Walk &w, string_view boundary) {
    LevelMemo &l = w.levels[w.level];
    if (boundary.size() >= kMimeBoundaryBuffer) {
        // Longer than any boundary buffer (a caller's own text): kept for
        // this walk only.
        l.boundary[0] = '\0';
        l.memo = Memo{};
    } else if (string_view(l.boundary) != boundary) {
        memcpy(l.boundary, boundary.data(), boundary.size());
        l.boundary[boundary.size()] = '\0';
        l.memo = Memo{};
    }
    return l.memo;
}

bool is_attachment_type(const char *type) {
    return mailtext::starts_with_nocase(type, "application", 11) || mailtext::starts_with_nocase(type, "image", 5) ||
           mailtext::starts_with_nocase(type, "audio", 5) || mailtext::starts_with_nocase(type, "video", 5) ||
           mailtext::starts_with_nocase(type, "model", 5);
}

// A part's own header, as far as the walk reads it.
struct Header {
    const char *end;         // the "\r\n\r\n" that ends it; null: none before the next boundary
    bool end_somewhere;      // a "\r\n\r\n" follows the boundary end somewhere in the body
    const char *next;        // the next occurrence of this level's boundary, or null
    const char *media;       // the Content-Type value after its leading white space; null: no field
    const char *media_end;   // the end of that value, as far as it is read
};

// Of a part's Content-Type field, only this many characters after the colon
// are read: each pass of the walk then costs a bounded time whatever the
// field's length, so that the pass budget bounds the whole walk.
constexpr size_t kFieldReach = 1024;

Header read_header(Walk &w, Memo &bm, string_view boundary, const char *boundary_end) {
    const char *const end = w.find.end;
    Header h{};
    const char *header_end = find_memo(w.find.header_end, boundary_end, end, "\r\n\r\n");
    h.end_somewhere = header_end != nullptr;
    h.next = find_memo(bm, boundary_end, end, boundary);
    // The empty line and the line end before it lie before the next
    // boundary line.
    if (header_end && (!h.next || header_end + 4 <= h.next))
        h.end = header_end;
    const char *limit = h.end ? h.end + 2 : h.next ? h.next : end;
    const char *field = find_memo_by(w.find.type_field, boundary_end, end, [](const char *a, const char *b) {
        return find_field(a, b, kTypeField);
    });
    if (!field || field >= limit || static_cast<size_t>(limit - field) < 1 + kTypeField.size())
        return h;
    const char *value = field + 1 + kTypeField.size();
    const char *field_end = find_memo_by(w.find.field_end, value, end, find_field_end);
    if (!field_end || field_end > limit)
        field_end = limit;
    if (static_cast<size_t>(field_end - value) > kFieldReach)
        field_end = value + kFieldReach;
    while (value < field_end && mailtext::is_space(*value))
        ++value;
    h.media = value;
    h.media_end = field_end;
    return h;
}

// The transfer-encoding code of a text part: the field counts only within a
// header block of fewer than 384 characters.
int part_encoding(const char *boundary_end, const char *header_end) {
    if (!header_end || header_end - boundary_end >= 384)
        return MIME_ENC_IDENTITY;
    const char *field = find_field(boundary_end, header_end, kEncodingField);
    if (!field)
        return MIME_ENC_IDENTITY;
    // White space and folds between the colon and the value.
    const char *value = field + 1 + kEncodingField.size();
    for (;;) {
        if (*value == ' ' || *value == '\t')
            ++value;
        else if (value[0] == '\r' && value[1] == '\n' && (value[2] == ' ' || value[2] == '\t'))
            value += 3;
        else
            break;
    }
    return mime_encoding_code(value);
}

// A text part of kind `kind`. Returns the number of characters measured for
// the part (0 when none).
size_t text_part(const Out &out, const Header &h, const char *boundary_end, int kind) {
    int encoding = part_encoding(boundary_end, h.end);
    int32_t charset = h.media ? mime_part_charset(h.media, h.media_end) : kCharsetUsAscii;
    if (!charset || !h.end)
        return 0;
    const char *start = h.end + 2;
    size_t length = h.next ? static_cast<size_t>(h.next - start) : 0;
    if (!*out.text) {
        *out.text = start;
        *out.length = static_cast<uint32_t>(length);
        *out.encoding = encoding;
        *out.kind = kind;
        *out.charset = charset;
    }
    return length;
}

// A part of a type that is neither text nor multipart.
void other_part(const Out &out, const char *media, int mixed_or_related) {
    if (*out.state == MIME_ATTACH_LIKELY || *out.state == MIME_ATTACH_SEEN) {
        if (is_attachment_type(media))
            *out.state = MIME_ATTACH_SEEN;
        else
            *out.state = mixed_or_related ? MIME_ATTACH_LIKELY : MIME_ATTACH_NONE;
    }
}

const char *walk(Walk &w, const Out &out, const char *text, string_view boundary, int flags);

// A nested multipart whose Content-Type value is that of `h`; returns the
// new search position.
const char *nested_part(Walk &w, const Out &out, const Header &h, const char *occurrence, const char *boundary_end) {
    int flags = mime_multipart_flags(h.media + 9);
    char inner[kMimeBoundaryBuffer];
    if (mime_boundary_in(h.media, h.media_end, inner) == -1)
        return boundary_end;
    ++mime_walk_depth;
    ++w.level;
    const char *r = walk(w, out, occurrence, inner, flags);
    --w.level;
    --mime_walk_depth;
    return r ? r : boundary_end;
}

const char *walk(Walk &w, const Out &out, const char *text, string_view boundary, int flags) {
    if (*out.text && *out.state == MIME_ATTACH_SEEN)
        return nullptr;
    if (mime_walk_depth >= kMimeWalkMaxDepth || w.level >= kMimeWalkMaxDepth)
        return nullptr;
    const int mixed_or_related = flags & MIME_MULTI_MIXED_OR_RELATED;
    if (mixed_or_related && *out.state == MIME_ATTACH_NONE)
        *out.state = MIME_ATTACH_LIKELY;
    // A part without Content-Type field.
    const char *const untyped = (flags & MIME_MULTI_DIGEST) ? "message/rfc822" : "text/plain";
    Memo &bm = level_memo(w, boundary);
    const char *const end = w.find.end;
    const char *pos = text;
    const char *recorded = nullptr;
    for (bool first = true;; first = false) {
        if (w.passes_left == 0)
            return nullptr;
        --w.passes_left;
        if (!first)
            recorded = pos;
        const char *occurrence = find_memo(bm, pos, end, boundary);
        if (!occurrence)
            return recorded;
        const char *boundary_end = occurrence + boundary.size();
        if (boundary_end[0] == '-' && boundary_end[1] == '-')
            return recorded;
        const Header h = read_header(w, bm, boundary, boundary_end);
        const char *media = h.media ? h.media : untyped;
        if (mailtext::starts_with_nocase(media, "text/plain", 10) || mailtext::starts_with_nocase(media, "text/html", 9)) {
            int kind = (media[5] == 'p' || media[5] == 'P') ? MIME_KIND_PLAIN : MIME_KIND_HTML;
            size_t measured = text_part(out, h, boundary_end, kind);
            if (*out.state == MIME_ATTACH_SEEN)
                return nullptr;
            pos = boundary_end + measured;
        } else if (mailtext::starts_with_nocase(media, "multipart", 9)) {
            pos = nested_part(w, out, h, occurrence, boundary_end);
        } else {
            other_part(out, media, mixed_or_related);
            if (!h.end_somewhere)
                return nullptr;
            // Without an own header end the part is passed over up to the
            // next boundary line.
            pos = h.end ? h.end + 4 : boundary_end;
        }
    }
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

int mime_is_mixed_or_related(const char *text) {
    if (!text)
        return 0;
    return (mailtext::starts_with_nocase(text, "/mixed", 6) || mailtext::starts_with_nocase(text, "/related", 8)) ? 1 : 0;
}

int mime_multipart_flags(const char *text) {
    if (!text)
        return 0;
    int flags = mime_is_mixed_or_related(text) ? MIME_MULTI_MIXED_OR_RELATED : 0;
    if (mailtext::starts_with_nocase(text, "/digest", 7))
        flags |= MIME_MULTI_DIGEST;
    return flags;
}

int mime_get_boundary(const char *text, char buffer[kMimeBoundaryBuffer]) {
    if (!text) {
        memset(buffer, 0, kMimeBoundaryBuffer);
        buffer[0] = buffer[1] = '-';
        return 0;
    }
    return mime_boundary_in(text, text + strlen(text), buffer);
}

const char *mime_find_text_part(const char **found_text, const char *text, const char *boundary,
                                uint32_t *found_length, int *found_encoding, int flags,
                                int *found_kind, int32_t *found_charset, int32_t *attachment_state) {
    if (*found_text && *attachment_state == MIME_ATTACH_SEEN)
        return nullptr;
    // An empty boundary would be found at every position and never move the
    // walk on; a boundary buffer always holds at least "--".
    if (mime_walk_depth >= kMimeWalkMaxDepth || !boundary || !text || !*boundary)
        return nullptr;
    Walk w{};
    w.find.end = text + strlen(text);
    w.passes_left = pass_budget(static_cast<size_t>(w.find.end - text));
    Out out{found_text, found_length, found_encoding, found_kind, found_charset, attachment_state};
    return walk(w, out, text, boundary, flags);
}

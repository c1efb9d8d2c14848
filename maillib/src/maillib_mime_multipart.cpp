// Multipart walk: finds the first text/plain or text/html part with a known
// charset in a raw multipart body, descending into nested multiparts, and
// keeps the mail's attachment state on the way. The body is only read.
//
// A boundary counts where it begins a line and is followed by "--" (the
// closing line) or by nothing but spaces and tabs up to the line end: a
// delimiter line, as RFC 2046 writes it. A nested multipart lies inside its
// enclosing part: its walk ends at the enclosing level's next delimiter line
// (as in Python's email package, an outer boundary also ends an inner
// multipart that did not close). Each level thus searches only its own part
// of the body for its own boundary, whatever the boundaries of its siblings
// and children: a byte is searched at most once per nesting level.
//
// A part is read from its own header only: the lines after its boundary line
// up to the first empty line, never past the next delimiter line. Its
// Content-Type and Content-Transfer-Encoding fields are found at the start of
// a line, the name in any letter case and followed by the colon; a field
// ends at a line end (LF or CR LF) not followed by a space or tab. A part
// without Content-Type is text/plain in US-ASCII (message/rfc822 inside a
// multipart/digest); one whose type has no slash is text/plain with the
// charset that its field names.
//
// Several rules search "from here on" once per part (the next delimiter
// line, the next Content-Type field, the header end, the end of a field).
// Taken literally that is quadratic on a body with many parts and few
// headers, so every such search goes through a Memo that remembers the first
// occurrence at or after the position it last searched from; a later search
// from a position up to that occurrence costs nothing, one from further back
// only scans the gap. The results are exactly those of the plain searches.
#include <string.h>
#include <string_view>

#include "maillib_mime.h"
#include "maillib_text.h"
#include "maillib_utf8.h"
#include "maillib_word.h"

int32_t mime_walk_depth = 0;

namespace maillib_mime {
namespace {

using std::string_view;

// The first occurrence of `needle` that lies wholly in [from, end), or null.
// Its first byte is found by memchr and the rest compared there: a part's
// header ends within a few lines, where memmem's set-up would cost more than
// the search.
const char *find(const char *from, const char *end, string_view needle) {
    if (from >= end || static_cast<size_t>(end - from) < needle.size())
        return nullptr;
    const char *const last = end - needle.size(); // where the last one can begin
    for (const char *p = from;; ++p) {
        p = static_cast<const char *>(memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
        if (!p)
            return nullptr;
        if (memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0)
            return p;
        if (p == last)
            return nullptr;
    }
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

// The first line feed in [from, to) that ends a field: one not followed by
// a space or tab (which would fold the field onto the next line).
const char *find_field_end(const char *from, const char *to) {
    for (const char *p = from; p < to; ++p) {
        p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(to - p)));
        if (!p)
            return nullptr;
        if (p[1] != ' ' && p[1] != '\t')
            return p;
    }
    return nullptr;
}

// What one search proved: the first occurrence at or after `from` is `found`
// (null: there is none up to the end that the search was given).
struct Memo {
    const char *from = nullptr;
    const char *found = nullptr;
};

// A search through `m` for the first occurrence at or after p, up to `end`
// (the same end for every search through one Memo). `first(a, b)` gives the
// first occurrence that begins in [a, b), reading past b as far as a match
// needs.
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

// The searches of one walk that all its levels share (they run to the end
// of the body, whatever level asks).
struct Finder {
    const char *begin;
    const char *end;
    Memo header_end, type_field, field_end;
};

// The delimiter lines of one boundary in a body.
struct Delimiters {
    const char *begin; // of the body: a line starts there
    const char *end;
    string_view boundary;
    // A boundary buffer that is full may hold a longer boundary cut short:
    // whatever follows it on the line may be the rest of it.
    bool cut;
};

// Whether a delimiter line of `d` begins at p, the start of a line.
bool is_delimiter(const Delimiters &d, const char *p) {
    const string_view b = d.boundary;
    if (static_cast<size_t>(d.end - p) < b.size() || memcmp(p, b.data(), b.size()) != 0)
        return false;
    const char *q = p + b.size();
    if (d.cut || (q[0] == '-' && q[1] == '-'))
        return true;
    while (*q == ' ' || *q == '\t')
        ++q;
    return *q == '\r' || *q == '\n' || q == d.end;
}

// The first delimiter line of `d` that begins in [from, to). Only line
// starts are tried, and a try reads no further than its own line.
const char *first_delimiter(const Delimiters &d, const char *from, const char *to) {
    const char *p = from;
    if (p != d.begin && p[-1] != '\n') {
        p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(to - p)));
        if (!p)
            return nullptr;
        ++p;
    }
    while (p < to) {
        if (*p == d.boundary[0] && is_delimiter(d, p))
            return p;
        p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(to - p)));
        if (!p)
            return nullptr;
        ++p;
    }
    return nullptr;
}

// One level of the walk: the multipart's boundary and the end of the part
// that holds it (the end of the body at the top), which its walk does not
// pass.
struct Level {
    Delimiters delimiters;
    const char *end;
    Memo next;

    const char *next_delimiter(const char *from) {
        const Delimiters &d = delimiters;
        return find_memo_by(next, from, end, [&d](const char *a, const char *b) { return first_delimiter(d, a, b); });
    }
};

bool is_attachment_type(const char *type) {
    return mailtext::starts_with_nocase(type, "application", 11) || mailtext::starts_with_nocase(type, "image", 5) ||
           mailtext::starts_with_nocase(type, "audio", 5) || mailtext::starts_with_nocase(type, "video", 5) ||
           mailtext::starts_with_nocase(type, "model", 5);
}

// A part's own header, as far as the walk reads it.
struct Header {
    const char *end;         // the "\r\n\r\n" that ends it; null: none before the part's end
    bool end_somewhere;      // a "\r\n\r\n" follows the boundary end somewhere in the body
    const char *next;        // the next delimiter line of this level, or null
    const char *part_end;    // where the part ends: that line, or the level's end
    const char *media;       // the Content-Type value after its leading white space; null: no field
    const char *media_end;   // the end of that value
};

Header read_header(Finder &f, Level &level, const char *boundary_end) {
    Header h{};
    const char *header_end = find_memo(f.header_end, boundary_end, f.end, "\r\n\r\n");
    h.end_somewhere = header_end != nullptr;
    h.next = level.next_delimiter(boundary_end);
    h.part_end = h.next ? h.next : level.end;
    // The empty line and the line end before it lie inside the part.
    if (header_end && header_end + 4 <= h.part_end)
        h.end = header_end;
    const char *limit = h.end ? h.end + 2 : h.part_end;
    const char *field = find_memo_by(f.type_field, boundary_end, f.end, [](const char *a, const char *b) {
        return find_field(a, b, kTypeField);
    });
    if (!field || field >= limit || static_cast<size_t>(limit - field) < 1 + kTypeField.size())
        return h;
    const char *value = field + 1 + kTypeField.size();
    const char *field_end = find_memo_by(f.field_end, value, f.end, find_field_end);
    if (field_end && field_end > value && field_end[-1] == '\r')
        --field_end;
    if (!field_end || field_end > limit)
        field_end = limit;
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
    // White space and folds (after LF or CR LF) between the colon and the
    // value.
    const char *value = field + 1 + kEncodingField.size();
    for (;;) {
        if (*value == ' ' || *value == '\t')
            ++value;
        else if (value[0] == '\n' && (value[1] == ' ' || value[1] == '\t'))
            value += 2;
        else if (value[0] == '\r' && value[1] == '\n' && (value[2] == ' ' || value[2] == '\t'))
            value += 3;
        else
            break;
    }
    return mime_encoding_code(value);
}

// A text part of kind `kind`. Returns the number of characters measured for
// the part (0 when none).
size_t text_part(mime_found_part &out, const Finder &f, const Header &h, const char *boundary_end, int kind) {
    int32_t charset = h.media ? mime_part_charset(h.media, h.media_end) : kCharsetUsAscii;
    if (!charset || !h.end)
        return 0;
    const char *start = h.end + 2;
    // Up to the next delimiter line, or the end of the enclosing part; 0:
    // the last part of the top level runs to the end of the body.
    size_t length = h.part_end == f.end ? 0 : static_cast<size_t>(h.part_end - start);
    if (!out.text) {
        out.text = start;
        out.length = static_cast<uint32_t>(length);
        out.encoding = part_encoding(boundary_end, h.end);
        out.kind = kind;
        out.charset = charset;
    }
    return length;
}

// A part of a type that is neither text nor multipart.
void other_part(mime_found_part &out, const char *media, int mixed_or_related) {
    if (out.attachment_state == MIME_ATTACH_LIKELY || out.attachment_state == MIME_ATTACH_SEEN) {
        if (is_attachment_type(media))
            out.attachment_state = MIME_ATTACH_SEEN;
        else
            out.attachment_state = mixed_or_related ? MIME_ATTACH_LIKELY : MIME_ATTACH_NONE;
    }
}

const char *walk(Finder &f, mime_found_part &out, const char *text, string_view boundary, int flags,
                 const char *end);

// A nested multipart whose Content-Type value is that of `h`; returns the
// new search position.
const char *nested_part(Finder &f, mime_found_part &out, const Header &h, const char *occurrence,
                        const char *boundary_end) {
    int flags = mime_multipart_flags(h.media + 9);
    char inner[kMimeBoundaryBuffer];
    if (mime_boundary_in(h.media, h.media_end, inner) == -1)
        return boundary_end;
    ++mime_walk_depth;
    const char *r = walk(f, out, occurrence, inner, flags, h.part_end);
    --mime_walk_depth;
    return r ? r : boundary_end;
}

// Walks the parts of one multipart level from `text` up to `end`.
const char *walk(Finder &f, mime_found_part &out, const char *text, string_view boundary, int flags,
                 const char *end) {
    if (out.text && out.attachment_state == MIME_ATTACH_SEEN)
        return nullptr;
    if (mime_walk_depth >= kMimeWalkMaxDepth)
        return nullptr;
    const int mixed_or_related = flags & MIME_MULTI_MIXED_OR_RELATED;
    if (mixed_or_related && out.attachment_state == MIME_ATTACH_NONE)
        out.attachment_state = MIME_ATTACH_LIKELY;
    // A part without Content-Type field.
    const char *const untyped = (flags & MIME_MULTI_DIGEST) ? "message/rfc822" : "text/plain";
    Level level{{f.begin, f.end, boundary, boundary.size() >= 2 + static_cast<size_t>(kMimeBoundaryMax)}, end, {}};
    const char *pos = text;
    const char *recorded = nullptr;
    for (bool first = true;; first = false) {
        if (!first)
            recorded = pos;
        const char *occurrence = level.next_delimiter(pos);
        if (!occurrence)
            return recorded;
        const char *boundary_end = occurrence + boundary.size();
        if (boundary_end[0] == '-' && boundary_end[1] == '-')
            return recorded;
        const Header h = read_header(f, level, boundary_end);
        const char *media = !h.media                                      ? untyped
                            : mime_type_without_slash(h.media, h.media_end) ? "text/plain"
                                                                            : h.media;
        if (mailtext::starts_with_nocase(media, "text/plain", 10) || mailtext::starts_with_nocase(media, "text/html", 9)) {
            int kind = (media[5] == 'p' || media[5] == 'P') ? MIME_KIND_PLAIN : MIME_KIND_HTML;
            size_t measured = text_part(out, f, h, boundary_end, kind);
            if (out.attachment_state == MIME_ATTACH_SEEN)
                return nullptr;
            pos = boundary_end + measured;
        } else if (mailtext::starts_with_nocase(media, "multipart", 9)) {
            pos = nested_part(f, out, h, occurrence, boundary_end);
        } else {
            other_part(out, media, mixed_or_related);
            if (!h.end_somewhere)
                return nullptr;
            // Without an own header end the part is passed over up to the
            // next delimiter line.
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

const char *mime_find_text_part(const char *text, const char *boundary, int flags, mime_found_part *found) {
    if (found->text && found->attachment_state == MIME_ATTACH_SEEN)
        return nullptr;
    // An empty boundary would be found at every line and never move the
    // walk on; a boundary buffer always holds at least "--".
    if (mime_walk_depth >= kMimeWalkMaxDepth || !boundary || !text || !*boundary)
        return nullptr;
    Finder f{};
    f.begin = text;
    f.end = text + mailword::text_length(text);
    return walk(f, *found, text, boundary, flags, f.end);
}

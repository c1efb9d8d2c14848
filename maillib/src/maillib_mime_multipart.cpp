// Multipart walk: finds the first text/plain or text/html part with a known
// charset in a raw multipart body, descending into nested multiparts, and
// keeps the mail's attachment state on the way. The body is only read.
//
// Several rules search "from here to the end of the body" once per part (the
// next boundary, "Content-Type: ", the header end, the boundary parameter).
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

// The same with ASCII letter case ignored; used only on short header blocks.
const char *find_nocase(const char *from, const char *end, string_view needle) {
    for (const char *p = from; end - p >= static_cast<ptrdiff_t>(needle.size()); ++p)
        if (mailtext::starts_with_nocase(p, needle.data(), needle.size()))
            return p;
    return nullptr;
}

// What one search proved: the first occurrence at or after `from` is `found`
// (null: there is none up to the end of the body).
struct Memo {
    const char *from = nullptr;
    const char *found = nullptr;
};

const char *find_memo(Memo &m, const char *p, const char *end, string_view needle) {
    if (m.from && p >= m.from && (!m.found || p <= m.found))
        return m.found;
    const char *r;
    if (m.from && p < m.from) {
        // Only an occurrence that begins before m.from is news.
        const char *limit = m.from + needle.size() - 1;
        r = find(p, limit < end ? limit : end, needle);
        if (!r)
            r = m.found;
    } else {
        r = find(p, end, needle);
    }
    m.from = p;
    m.found = r;
    return r;
}

// The searches of one walk, shared by all its levels.
struct Finder {
    const char *end;
    Memo boundary_upper, boundary_lower, quote;
    Memo type_upper, type_lower, header_end;
    Memo space, semicolon, cr; // for the charset parameter, see charset_of_part
};

// Fills `buffer` from the boundary parameter at or after `text`.
int get_boundary(Finder &f, const char *text, char buffer[kMimeBoundaryBuffer]) {
    memset(buffer, 0, kMimeBoundaryBuffer);
    buffer[0] = '-';
    buffer[1] = '-';
    const char *at = find_memo(f.boundary_upper, text, f.end, "Boundary=");
    if (!at)
        at = find_memo(f.boundary_lower, text, f.end, "boundary=");
    if (!at)
        return 0;
    const char *value = at + 9;
    const char *stop;
    if (*value == '"') {
        ++value;
        stop = find_memo(f.quote, value, f.end, "\"");
        if (!stop)
            return -1;
    } else {
        // Only the first 128 characters are kept, so look no further.
        stop = value;
        while (stop < f.end && stop - value < kMimeBoundaryMax && !mailtext::is_space(*stop))
            ++stop;
    }
    size_t n = static_cast<size_t>(stop - value);
    memcpy(buffer + 2, value, n < kMimeBoundaryMax ? n : kMimeBoundaryMax);
    return 0;
}

// mime_charset_of reads a charset parameter that begins within 60 characters,
// but may look for the value's closing quote, space, ";" or carriage return up
// to the end of the body. It is given a bounded stand-in instead: the first
// kWindow characters as they are, then each of those four characters that
// occurs later, in the order of their first occurrences, separated by filler.
// Every first-occurrence search then ends at the same character as in the
// body, and a value that reaches past the window is longer than any charset
// name in both texts, so the code is the same.
constexpr size_t kWindow = 96;
constexpr size_t kFiller = 24;

int32_t charset_of_part(Finder &f, const char *type) {
    if (static_cast<size_t>(f.end - type) <= kWindow)
        return mime_charset_of(type);
    const char *window_end = type + kWindow;
    struct Later {
        const char *at;
        char c;
    } later[4] = {{find_memo(f.quote, window_end, f.end, "\""), '"'},
                  {find_memo(f.space, window_end, f.end, " "), ' '},
                  {find_memo(f.semicolon, window_end, f.end, ";"), ';'},
                  {find_memo(f.cr, window_end, f.end, "\r"), '\r'}};
    char text[kWindow + 4 * (kFiller + 1) + 1];
    memcpy(text, type, kWindow);
    char *w = text + kWindow;
    for (int taken = 0; taken < 4; ++taken) {
        Later *next = nullptr;
        for (Later &l : later)
            if (l.at && (!next || l.at < next->at))
                next = &l;
        if (!next)
            break;
        memset(w, 'x', kFiller);
        w += kFiller;
        *w++ = next->c;
        next->at = nullptr;
    }
    *w = '\0';
    return mime_charset_of(text);
}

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

// The transfer-encoding code of a text part: the field counts only within a
// header block of fewer than 384 characters.
int part_encoding(const char *boundary_end, const char *header_end) {
    if (!header_end || header_end - boundary_end >= 384)
        return MIME_ENC_IDENTITY;
    const char *field = find_nocase(boundary_end, header_end, "Content-Transfer-Encoding: ");
    return field ? mime_encoding_code(field + 27) : MIME_ENC_IDENTITY;
}

// A text part of kind `kind` whose Content-Type field is at `type`. Returns
// the number of characters measured for the part (0 when none).
size_t text_part(Walk &w, const Out &out, Memo &bm, string_view boundary, const char *boundary_end,
                 const char *type, int kind) {
    const char *header_end = find_memo(w.find.header_end, boundary_end, w.find.end, "\r\n\r\n");
    int encoding = part_encoding(boundary_end, header_end);
    int32_t charset = charset_of_part(w.find, type);
    if (!charset || !header_end)
        return 0;
    const char *start = header_end + 2;
    const char *next = find_memo(bm, start, w.find.end, boundary);
    size_t length = next ? static_cast<size_t>(next - start) : 0;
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

const char *walk(Walk &w, const Out &out, const char *text, string_view boundary, int mixed_or_related);

// A nested multipart whose Content-Type field is at `type`; returns the new
// search position.
const char *nested_part(Walk &w, const Out &out, const char *occurrence, const char *boundary_end,
                        const char *type) {
    int mixed = mime_is_mixed_or_related(type + 23);
    char inner[kMimeBoundaryBuffer];
    if (get_boundary(w.find, type, inner) == -1)
        return boundary_end;
    ++mime_walk_depth;
    ++w.level;
    const char *r = walk(w, out, occurrence, inner, mixed);
    --w.level;
    --mime_walk_depth;
    return r ? r : boundary_end;
}

const char *walk(Walk &w, const Out &out, const char *text, string_view boundary, int mixed_or_related) {
    if (*out.text && *out.state == MIME_ATTACH_SEEN)
        return nullptr;
    if (mime_walk_depth >= kMimeWalkMaxDepth || w.level >= kMimeWalkMaxDepth)
        return nullptr;
    if (mixed_or_related && *out.state == MIME_ATTACH_NONE)
        *out.state = MIME_ATTACH_LIKELY;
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
        const char *type = find_memo(w.find.type_upper, boundary_end, end, "Content-Type: ");
        if (!type)
            type = find_memo(w.find.type_lower, boundary_end, end, "Content-type: ");
        if (!type) {
            if (end - boundary_end < 6)
                return nullptr;
            pos = boundary_end + 6;
            continue;
        }
        const char *media = type + 14;
        if (mailtext::starts_with_nocase(media, "text/plain", 10) || mailtext::starts_with_nocase(media, "text/html", 9)) {
            int kind = (media[5] == 'p' || media[5] == 'P') ? MIME_KIND_PLAIN : MIME_KIND_HTML;
            size_t measured = text_part(w, out, bm, boundary, boundary_end, type, kind);
            if (*out.state == MIME_ATTACH_SEEN)
                return nullptr;
            pos = boundary_end + measured;
        } else if (mailtext::starts_with_nocase(media, "multipart", 9)) {
            pos = nested_part(w, out, occurrence, boundary_end, type);
        } else {
            other_part(out, media, mixed_or_related);
            const char *header_end = find_memo(w.find.header_end, boundary_end, end, "\r\n\r\n");
            if (!header_end)
                return nullptr;
            pos = header_end + 4;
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

int mime_get_boundary(const char *text, char buffer[kMimeBoundaryBuffer]) {
    Finder f{};
    f.end = text ? text + strlen(text) : nullptr;
    if (!text) {
        memset(buffer, 0, kMimeBoundaryBuffer);
        buffer[0] = buffer[1] = '-';
        return 0;
    }
    return get_boundary(f, text, buffer);
}

const char *mime_find_text_part(const char **found_text, const char *text, const char *boundary,
                                uint32_t *found_length, int *found_encoding, int mixed_or_related,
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
    return walk(w, out, text, boundary, mixed_or_related);
}

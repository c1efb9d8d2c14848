// Storage of field records and their lines.
//
// A header object keeps its records and lines in its own arena (see
// mailhdr_internal.h): a record is one piece holding the record, its name
// and the area of its lines, into which the lines that follow it are written
// one behind the other, so a header takes a few blocks of the allocator
// rather than one or two per line. The lines that the cold calls set (a copy
// of a caller's list, a set string) and a decoded text are blocks of their
// own. In front of each node a word holds the length of its text and says
// whether the node starts a block of its own and whether its text is a block
// of its own (a decoded text), so that a list is released without asking the
// allocator what it holds. A record's parsed value is released here too,
// with the lines it was read from. With the catalogue, the bottom of the
// header unit: it calls nothing of the unit above it.

#include <string.h>

#include "mailhdr_internal.h"

namespace {

void release(void *p, int line) { slab_cbcontext_free(p, kHdrTag, line); }

// Writes the line text[0, n) as the node `line` with its text at `at`.
stringlist_t *put_line(MailhdrLine *line, char *at, const char *text, size_t n, uintptr_t flags) {
    memcpy(at, text, n);
    at[n] = '\0';
    line->word = n << 2 | flags;
    line->node = stringlist_t{nullptr, at};
    return &line->node;
}

// Where the lines of a new list come from: the texts of a caller's string
// list (a missing text read as empty), or one text cut at `width`
// bytes: a rest of `width` bytes or fewer is the last line, any other line
// ends after the last space or tab of its first `width` bytes, or, when they
// hold none, at the last start of a character within them, so that a line
// never ends inside a UTF-8 sequence; the empty text is one empty line. Up to
// that last point it is the rule of the platform's stringlist_fmt_keep_spaces,
// and either way the lines, read one after the other, give the text again.
struct Source {
    const stringlist_t *list;
    const char *text; // null for a list
    size_t left;
    size_t width;
    bool done;
};

// Where a line of `width` bytes without a blank is cut: at `width`, or
// before the continuation bytes (10xxxxxx) of the UTF-8 sequence that would
// be cut there. A sequence has at most three of them; a longer run is no
// UTF-8 and is cut at `width`, as is a line of continuation bytes alone.
size_t cut_point(const char *text, size_t width) {
    size_t k = width;
    while (k > 0 && width - k < 3 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
        --k;
    return k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 ? k : width;
}

bool next_line(Source &s, const char **text, size_t *n) {
    if (!s.text) { // a list
        if (!s.list)
            return false;
        *text = s.list->text ? s.list->text : "";
        *n = strlen(*text);
        s.list = s.list->next;
        return true;
    }
    if (s.done)
        return false;
    size_t k = s.left;
    if (k > s.width) {
        k = 0;
        for (size_t i = s.width; i > 0 && !k; --i)
            if (s.text[i - 1] == ' ' || s.text[i - 1] == '\t')
                k = i;
        if (!k)
            k = cut_point(s.text, s.width);
    }
    *text = s.text;
    *n = k;
    s.text += k;
    s.left -= k;
    s.done = s.left == 0;
    return true;
}

constexpr size_t kAlign = alignof(MailhdrRecord);
constexpr size_t rounded(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
// The arena's first room, behind the header object, and its largest chunk.
constexpr size_t kFirstRoom = 512;
constexpr size_t kLargestChunk = 16384;

// The bytes of the lines of `src` written as one piece (nodes first, then
// their texts), and their number; false when a line is too long.
bool lines_size(Source src, size_t *bytes, size_t *count) {
    *bytes = *count = 0;
    const char *text;
    size_t n;
    for (Source s = src; next_line(s, &text, &n); ++*count) {
        if (n > kLineLongest || sizeof(MailhdrLine) + n + 1 > SIZE_MAX / 2 - *bytes)
            return false;
        *bytes += sizeof(MailhdrLine) + n + 1;
    }
    *bytes = rounded(*bytes);
    return true;
}

// Writes the `count` lines of `src` at `at` (*lines and *last their first
// and last nodes), the first node flagged `flags`.
void write_lines(Source src, char *at, size_t count, uintptr_t flags, stringlist_t **lines,
                 stringlist_t **last) {
    auto *line = reinterpret_cast<MailhdrLine *>(at);
    char *text_at = reinterpret_cast<char *>(line + count);
    const char *text;
    size_t n;
    *lines = *last = nullptr;
    for (stringlist_t **link = lines; next_line(src, &text, &n); ++line, flags = 0) {
        *link = *last = put_line(line, text_at, text, n, flags);
        link = &(*last)->next;
        text_at += n + 1;
    }
}

// The lines of `src` in one block of their own; false when memory runs out
// or a line is too long.
bool lines_block(Source src, stringlist_t **lines, stringlist_t **last) {
    *lines = *last = nullptr;
    size_t bytes, count;
    if (!lines_size(src, &bytes, &count))
        return false;
    if (!count)
        return true;
    char *at = static_cast<char *>(slab_dmalloc(bytes, kHdrTag, __LINE__));
    if (!at)
        return false;
    write_lines(src, at, count, kLineHeadsBlock, lines, last);
    return true;
}

// `bytes` (a multiple of kAlign) of the arena: from the newest chunk, else
// from a new one that becomes the newest. A piece of more than half the
// next chunk gets a chunk of its own, and the newest stays. Null when memory
// runs out.
char *arena_take(MailhdrArena &a, size_t bytes) {
    if (bytes <= static_cast<size_t>(a.end - a.at)) {
        char *p = a.at;
        a.at += bytes;
        return p;
    }
    struct Chunk {
        void *next;
    };
    constexpr size_t head = rounded(sizeof(Chunk));
    const bool own = bytes > a.next_chunk / 2;
    if (bytes > SIZE_MAX / 2)
        return nullptr;
    const size_t size = own ? head + bytes : a.next_chunk;
    char *chunk = static_cast<char *>(slab_dmalloc(size, kHdrTag, __LINE__));
    if (!chunk)
        return nullptr;
    *reinterpret_cast<void **>(chunk) = a.chunks;
    a.chunks = chunk;
    if (own)
        return chunk + head;
    if (a.next_chunk < kLargestChunk)
        a.next_chunk *= 2;
    a.at = chunk + head + bytes;
    a.end = chunk + size;
    return chunk + head;
}

// Room for `bytes` more in the record's line area: behind its lines, or by
// growing an area that ends where the arena's free room begins; null when
// neither has it.
char *area_room(MailhdrArena &a, MailhdrRecord *r, size_t bytes) {
    if (bytes <= static_cast<size_t>(r->end - r->used) ||
        (r->end == a.at && bytes <= static_cast<size_t>(a.end - r->used))) {
        char *p = r->used;
        r->used += bytes;
        if (r->used > r->end)
            r->end = a.at = r->used;
        return p;
    }
    return nullptr;
}

// A new line area of `bytes` for the record, from the arena; the old one
// (whose lines are released or have been moved out of it) is given up.
char *area_new(MailhdrArena &a, MailhdrRecord *r, size_t bytes) {
    char *p = arena_take(a, bytes);
    if (p) {
        r->lines_at = p;
        r->used = r->end = p + bytes;
    }
    return p;
}

void release_blocks(stringlist_t *n) {
    // The nodes of one block follow its first node, so a block is released
    // when the list has left it: at the next block's first node, or at the end.
    void *block = nullptr;
    while (n) {
        MailhdrLine *line = mailhdr_line_of(n);
        stringlist_t *next = n->next;
        if (line->word & kLineOwnsText)
            release(n->text, __LINE__);
        if (line->word & kLineHeadsBlock) {
            release(block, __LINE__);
            block = line;
        }
        n = next;
    }
    release(block, __LINE__);
}

} // namespace

MAILHDR_COLD void mailhdr_drop_parsed(mailhdr_field_t *record) {
    if (!record->parsed)
        return;
    if (impl(record)->parsed_is_line) {
        impl(record)->parsed_is_line = false;
        record->parsed = nullptr;
        return;
    }
    int32_t type = mailhdr_type_of(record->number);
    if (type == MAILHDR_FLDTYPE_ADDR || type == MAILHDR_FLDTYPE_ADDRLIST) {
        auto *list = static_cast<mailaddr_t *>(record->parsed);
        mailaddr_free(&list);
    } else {
        release(record->parsed, __LINE__);
    }
    record->parsed = nullptr;
}

MAILHDR_COLD void mailhdr_take_lines(mailhdr_field_t *record, stringlist_t *lines, stringlist_t *last) {
    MailhdrRecord *r = impl(record);
    record->value = lines;
    r->last_line = last;
    r->spilled = lines != nullptr;
    mailhdr_drop_parsed(record);
}

MailhdrHeader *mailhdr_header_alloc() {
    auto *h = static_cast<MailhdrHeader *>(slab_dmalloc(sizeof(MailhdrHeader) + kFirstRoom, kHdrTag, __LINE__));
    if (!h)
        return nullptr;
    *h = MailhdrHeader{};
    h->arena.at = reinterpret_cast<char *>(h + 1);
    h->arena.end = h->arena.at + kFirstRoom;
    h->arena.next_chunk = 2 * kFirstRoom;
    return h;
}

void mailhdr_header_free(MailhdrHeader *header) {
    for (mailhdr_field_t *list : header->pub.fields)
        for (mailhdr_field_t *r = list, *next; r; r = next) {
            next = r->next;
            if (impl(r)->spilled)
                release_blocks(r->value);
            mailhdr_drop_parsed(r);
            if (impl(r)->own_block)
                release(r, __LINE__);
        }
    for (void *chunk = header->arena.chunks; chunk;) {
        void *next = *static_cast<void **>(chunk);
        release(chunk, __LINE__);
        chunk = next;
    }
    release(header, __LINE__);
}

MailhdrRecord *mailhdr_record_alloc(MailhdrArena *arena, const char *name, size_t len, int32_t number,
                                    const char *text, size_t n) {
    if (!name) {
        name = mailhdr_field_names[number];
        if (!name)
            return nullptr;
        len = mailhdr_field_name_lengths[number];
    }
    if (len > SIZE_MAX / 4 || n > kLineLongest || n > SIZE_MAX / 4)
        return nullptr;
    const size_t named = rounded(sizeof(MailhdrRecord) + len + 1);
    const size_t bytes = named + (text ? rounded(sizeof(MailhdrLine) + n + 1) : 0);
    // The room of the last released record serves when it is large enough.
    MailhdrRecord *r = arena ? arena->spare : nullptr;
    char *end;
    if (r && bytes <= static_cast<size_t>(r->end - reinterpret_cast<char *>(r))) {
        arena->spare = impl(r->pub.next);
        end = r->end;
    } else {
        r = reinterpret_cast<MailhdrRecord *>(arena ? arena_take(*arena, bytes)
                                                    : static_cast<char *>(slab_dmalloc(bytes, kHdrTag, __LINE__)));
        if (!r)
            return nullptr;
        end = reinterpret_cast<char *>(r) + bytes;
    }
    char *copy = reinterpret_cast<char *>(r + 1);
    memcpy(copy, name, len);
    copy[len] = '\0';
    *r = MailhdrRecord{};
    r->pub.number = number;
    r->pub.name = copy;
    r->lines_at = reinterpret_cast<char *>(r) + named;
    r->used = reinterpret_cast<char *>(r) + bytes;
    r->end = end;
    r->own_block = !arena;
    if (text)
        r->pub.value = r->last_line = put_line(reinterpret_cast<MailhdrLine *>(r->lines_at),
                                               r->lines_at + sizeof(MailhdrLine), text, n, 0);
    return r;
}

MAILHDR_COLD MailhdrRecord *mailhdr_record_copy(MailhdrArena &arena, const mailhdr_field_t *record) {
    Source src{record->value, nullptr, 0, 0, false};
    size_t bytes, count;
    if (!lines_size(src, &bytes, &count))
        return nullptr;
    MailhdrRecord *c = mailhdr_record_alloc(&arena, record->name, strlen(record->name), record->number, nullptr, 0);
    if (!c)
        return nullptr;
    char *at = count ? area_room(arena, c, bytes) : nullptr;
    if (count && !at && !(at = area_new(arena, c, bytes))) {
        mailhdr_record_free(arena, &c->pub);
        return nullptr;
    }
    if (count)
        write_lines(src, at, count, 0, &c->pub.value, &c->last_line);
    return c;
}

void mailhdr_record_free(MailhdrArena &arena, mailhdr_field_t *record) {
    mailhdr_lines_free(record);
    mailhdr_drop_parsed(record);
    MailhdrRecord *r = impl(record);
    if (r->own_block) {
        release(r, __LINE__);
        return;
    }
    // Its room serves a later record when its lines never left it (a moved
    // area lies elsewhere in the arena, and the room ends at the name).
    if (r->lines_at != reinterpret_cast<char *>(r) + rounded(sizeof(MailhdrRecord) + strlen(record->name) + 1))
        return;
    record->next = &arena.spare->pub;
    arena.spare = r;
}

bool mailhdr_append_line(MailhdrArena &arena, mailhdr_field_t *record, const char *text, size_t n) {
    if (n > kLineLongest || n > SIZE_MAX / 4)
        return false;
    MailhdrRecord *r = impl(record);
    const size_t bytes = rounded(sizeof(MailhdrLine) + n + 1);
    char *at = area_room(arena, r, bytes);
    if (!at && !(at = area_new(arena, r, bytes)))
        return false;
    auto *line = reinterpret_cast<MailhdrLine *>(at);
    stringlist_t *node = put_line(line, reinterpret_cast<char *>(line + 1), text, n, 0);
    if (r->last_line)
        r->last_line->next = node;
    else
        record->value = node;
    r->last_line = node;
    mailhdr_drop_parsed(record);
    return true;
}

bool mailhdr_refold(MailhdrArena &arena, mailhdr_field_t *record, const char *text, size_t n, size_t width) {
    Source src{nullptr, text, n, width, false};
    size_t bytes, count;
    if (!lines_size(src, &bytes, &count))
        return false;
    MailhdrRecord *r = impl(record);
    // The area that the old lines leave, grown where it can be, else a new one.
    const size_t area = static_cast<size_t>(r->end - r->lines_at);
    char *at = nullptr;
    if (bytes > area && !(r->end == arena.at && bytes <= static_cast<size_t>(arena.end - r->lines_at)) &&
        !(at = arena_take(arena, bytes)))
        return false;
    mailhdr_lines_free(record);
    if (at) {
        r->lines_at = at;
        r->used = r->end = at + bytes;
    } else {
        at = area_room(arena, r, bytes);
    }
    write_lines(src, at, count, 0, &record->value, &r->last_line);
    mailhdr_drop_parsed(record);
    return true;
}

stringlist_t *mailhdr_lines_one(const char *text, size_t n, stringlist_t **last) {
    *last = nullptr;
    if (n > kLineLongest || n > SIZE_MAX / 4)
        return nullptr;
    auto *line = static_cast<MailhdrLine *>(slab_dmalloc(sizeof(MailhdrLine) + n + 1, kHdrTag, __LINE__));
    if (!line)
        return nullptr;
    return *last = put_line(line, reinterpret_cast<char *>(line + 1), text, n, kLineHeadsBlock);
}

MAILHDR_COLD bool mailhdr_lines_copy(const stringlist_t *list, stringlist_t **lines, stringlist_t **last) {
    *lines = *last = nullptr;
    return !list || lines_block(Source{list, nullptr, 0, 0, false}, lines, last);
}

void mailhdr_line_set_decoded(mailhdr_field_t *record, stringlist_t *node, char *text, size_t n) {
    MailhdrLine *line = mailhdr_line_of(node);
    if (n > kLineLongest) { // too long to record: the line stays as it was
        release(text, __LINE__);
        return;
    }
    if (line->word & kLineOwnsText)
        release(node->text, __LINE__);
    node->text = text;
    line->word = n << 2 | (line->word & kLineHeadsBlock) | kLineOwnsText;
    impl(record)->spilled = true;
}

void mailhdr_lines_free(mailhdr_field_t *record) {
    MailhdrRecord *r = impl(record);
    if (r->spilled)
        release_blocks(record->value);
    record->value = r->last_line = nullptr;
    r->used = r->lines_at;
    r->spilled = false;
}

void FieldText::make(const stringlist_t *lines, const char *separator) {
    if (!lines)
        return;
    if (!lines->next) {
        text_ = lines->text;
        length_ = mailhdr_line_length(lines);
        return;
    }
    size_t sep = strlen(separator), total = 1;
    for (const stringlist_t *l = lines; l; l = l->next) {
        size_t add = mailhdr_line_length(l) + (l != lines ? sep : 0);
        if (add > SIZE_MAX - total)
            return;
        total += add;
    }
    char *out = room_;
    if (total > sizeof room_) {
        owned_ = static_cast<char *>(slab_dmalloc(total, kHdrTag, __LINE__));
        if (!owned_)
            return;
        out = owned_;
    }
    char *at = out;
    for (const stringlist_t *l = lines; l; l = l->next) {
        if (l != lines) {
            memcpy(at, separator, sep);
            at += sep;
        }
        size_t n = mailhdr_line_length(l);
        memcpy(at, l->text, n);
        at += n;
    }
    *at = '\0';
    text_ = joined_ = out;
    length_ = static_cast<size_t>(at - out);
}

FieldText::~FieldText() { release(owned_, __LINE__); }

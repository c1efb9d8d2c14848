// Storage of field records and their lines.
//
// A header object keeps its records and lines in its own arena (see
// mailhdr_internal.h): a record is one piece holding the record, its name
// and the area of its lines, into which the lines that follow it are written
// one behind the other, so that a header takes a few blocks of the allocator
// rather than one or two per line. Only the lines that the cold calls set
// (a copy of a caller's list, a set string) are a block of their own, which
// goes when they do. A record's parsed value is released here too, with the
// lines it was read from. With the catalogue, the bottom of the header unit:
// it calls nothing of the unit above it. Making and releasing a header
// object, its arena with it, are here too.

#include <string.h>

#include "mailhdr_internal.h"
#include "maillib_word.h"

namespace {

void release(void *p, int line) { slab_cbcontext_free(p, kHdrTag, line); }

// Writes the line text[0, n) as the node `line` with its text at `at`.
stringlist_t *put_line(MailhdrLine *line, char *at, const char *text, size_t n) {
    memcpy(at, text, n);
    at[n] = '\0';
    line->length = n;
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

__attribute__((noinline)) bool next_line(Source &s, const char **text, size_t *n) {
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
constexpr size_t kFirstRoom = 768;
constexpr size_t kLargestChunk = 16384;

// The lines of `src` as one piece (nodes first, then their texts): with
// `at` null their bytes and number, else written there (*lines and *last
// their first and last nodes). False when a line is too long.
struct Piece {
    size_t bytes, count;
};
bool put_lines(Source src, Piece &piece, char *at, stringlist_t **lines, stringlist_t **last) {
    auto *line = reinterpret_cast<MailhdrLine *>(at);
    char *text_at = at + piece.count * sizeof(MailhdrLine);
    size_t bytes = 0, count = 0;
    const char *text;
    size_t n;
    for (stringlist_t **link = lines; next_line(src, &text, &n); ++count) {
        if (n > SIZE_MAX / 4 || sizeof(MailhdrLine) + n + 1 > SIZE_MAX / 2 - bytes)
            return false;
        bytes += sizeof(MailhdrLine) + n + 1;
        if (at) {
            *link = *last = put_line(line++, text_at, text, n);
            link = &(*last)->next;
            text_at += n + 1;
        }
    }
    piece = Piece{rounded(bytes), count};
    return true;
}

// `bytes` (a multiple of kAlign) of the arena: from the newest chunk, else
// from a new one, which becomes the newest. Null when memory runs out.
char *arena_take(MailhdrArena &a, size_t bytes) {
    struct Chunk {
        void *next;
    };
    constexpr size_t head = rounded(sizeof(Chunk));
    if (bytes > static_cast<size_t>(a.end - a.at)) {
        if (bytes > SIZE_MAX / 2)
            return nullptr;
        const size_t size = head + bytes > a.next_chunk ? head + bytes : a.next_chunk;
        auto *chunk = static_cast<Chunk *>(slab_dmalloc(size, kHdrTag, __LINE__));
        if (!chunk)
            return nullptr;
        chunk->next = a.chunks;
        a.chunks = chunk;
        a.at = reinterpret_cast<char *>(chunk) + head;
        a.end = reinterpret_cast<char *>(chunk) + size;
        if (a.next_chunk < kLargestChunk)
            a.next_chunk *= 2;
    }
    char *p = a.at;
    a.at += bytes;
    return p;
}

// Room for `bytes` more in the record's line area: behind what it holds, by
// growing an area that ends where the arena's free room begins, or else in
// a new area from the arena, which then holds the record's later lines (the
// old one is given up). Null when memory runs out.
__attribute__((noinline)) char *area_room(MailhdrArena &a, MailhdrRecord *r, size_t bytes) {
    if (bytes <= static_cast<size_t>(r->end - r->used) ||
        (r->end == a.at && bytes <= static_cast<size_t>(a.end - r->used))) {
        char *p = r->used;
        r->used += bytes;
        if (r->used > r->end)
            r->end = a.at = r->used;
        return p;
    }
    char *p = arena_take(a, bytes);
    if (p) {
        r->lines_at = p;
        r->used = r->end = p + bytes;
    }
    return p;
}

// Releases the block of set lines, if the record has one.
void release_set_lines(mailhdr_field_t *record) {
    if (impl(record)->set_block)
        release(mailhdr_line_of(record->value), __LINE__);
    impl(record)->set_block = false;
}

// Gives the record the lines of `src` in place of its old ones: in its line
// area, where they take the room that the old ones leave, or, without an
// arena, in a block of their own. False when memory runs out; the old lines
// stay until the room is had, so the record then keeps them.
bool replace_lines(MailhdrArena *arena, mailhdr_field_t *record, Source src) {
    Piece piece{};
    if (!put_lines(src, piece, nullptr, nullptr, nullptr))
        return false;
    MailhdrRecord *r = impl(record);
    char *used = r->used, *at = nullptr;
    if (arena) {
        r->used = r->lines_at;
        at = area_room(*arena, r, piece.bytes);
        char *taken = r->used;
        r->used = used;
        used = taken;
        if (!at)
            return false;
    } else if (piece.count && !(at = static_cast<char *>(slab_dmalloc(piece.bytes, kHdrTag, __LINE__)))) {
        return false;
    }
    mailhdr_lines_free(record);
    if (arena)
        r->used = used;
    else
        r->set_block = at != nullptr;
    put_lines(src, piece, at, &record->value, &r->last_line);
    mailhdr_drop_parsed(record);
    return true;
}

// The room of a released record for a new one of `bytes` named name[0, len),
// or null: among the last few released, that of a record of the same name,
// else the smallest that is large enough, so that fields deleted and parsed
// again take their rooms back (with those of their later lines), and no call
// looks at many.
MAILHDR_COLD MailhdrRecord *take_spare(MailhdrArena &arena, const char *name, size_t len, size_t bytes) {
    mailhdr_field_t **fit = nullptr;
    size_t fit_room = SIZE_MAX, looked = 0;
    for (mailhdr_field_t **s = &arena.spare; *s && looked < 8; s = &(*s)->next, ++looked) {
        size_t room = static_cast<size_t>(impl(*s)->end - reinterpret_cast<char *>(*s));
        if (room < bytes)
            continue;
        if (strncmp((*s)->name, name, len) == 0 && (*s)->name[len] == '\0') {
            fit = s;
            break;
        }
        if (room < fit_room) {
            fit = s;
            fit_room = room;
        }
    }
    if (!fit)
        return nullptr;
    MailhdrRecord *r = impl(*fit);
    *fit = r->pub.next;
    return r;
}

} // namespace

MAILHDR_COLD void mailhdr_drop_parsed(mailhdr_field_t *record) {
    if (!record->parsed)
        return;
    int32_t type = mailhdr_type_of(record->number);
    if (impl(record)->parsed_is_line) {
        impl(record)->parsed_is_line = false;
    } else if (type == MAILHDR_FLDTYPE_ADDR || type == MAILHDR_FLDTYPE_ADDRLIST) {
        auto *list = static_cast<mailaddr_t *>(record->parsed);
        mailaddr_free(&list);
    } else {
        release(record->parsed, __LINE__);
    }
    record->parsed = nullptr;
}

const char *mailhdr_first_colon(const char *line) {
    for (; *line; ++line)
        if (*line == ':')
            return line;
    return nullptr;
}

size_t mailhdr_text_length(const char *text) { return mailword::text_length(text); }

extern "C" {

mailhdr_t *mailhdr_alloc(void) {
    auto *h = static_cast<MailhdrHeader *>(slab_dmalloc(sizeof(MailhdrHeader) + kFirstRoom, kHdrTag, __LINE__));
    if (h) {
        *h = MailhdrHeader{};
        h->arena.at = reinterpret_cast<char *>(h + 1);
        h->arena.end = h->arena.at + kFirstRoom;
        h->arena.next_chunk = 1024;
    }
    return h ? &h->pub : nullptr;
}

void mailhdr_free(mailhdr_t *header) {
    if (!header)
        return;
    for (mailhdr_field_t *r : header->fields)
        for (mailhdr_field_t *next; r; r = next) {
            next = r->next;
            release_set_lines(r);
            mailhdr_drop_parsed(r);
            if (impl(r)->own_block)
                release(r, __LINE__);
        }
    for (void *chunk = arena_of(header).chunks, *next; chunk; chunk = next) {
        next = *static_cast<void **>(chunk);
        release(chunk, __LINE__);
    }
    release(impl(header), __LINE__);
}

} // extern "C"

MailhdrRecord *mailhdr_record_alloc(MailhdrArena *arena, const char *name, size_t len, int32_t number,
                                    const char *text, size_t n) {
    if (!name) {
        name = mailhdr_field_names[number];
        if (!name)
            return nullptr;
        len = mailhdr_field_name_lengths[number];
    }
    if (len > SIZE_MAX / 4 || n > SIZE_MAX / 4)
        return nullptr;
    const size_t named = rounded(sizeof(MailhdrRecord) + len + 1);
    const size_t bytes = named + (text ? rounded(sizeof(MailhdrLine) + n + 1) : 0);
    MailhdrRecord *r = arena && arena->spare ? take_spare(*arena, name, len, bytes) : nullptr;
    char *end;
    if (r) {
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
        r->pub.value = r->last_line =
            put_line(reinterpret_cast<MailhdrLine *>(r->lines_at), r->lines_at + sizeof(MailhdrLine), text, n);
    return r;
}

MAILHDR_COLD void mailhdr_record_free(MailhdrArena &arena, mailhdr_field_t *record) {
    mailhdr_lines_free(record);
    mailhdr_drop_parsed(record);
    MailhdrRecord *r = impl(record);
    if (r->own_block) {
        release(r, __LINE__);
        return;
    }
    // Its room serves a later record when its lines never left it (a moved
    // area lies elsewhere in the arena, and the room ends at the name).
    if (r->lines_at == reinterpret_cast<char *>(r) + rounded(sizeof(MailhdrRecord) + strlen(record->name) + 1)) {
        record->next = arena.spare;
        arena.spare = record;
    }
}

bool mailhdr_append_line(MailhdrArena &arena, mailhdr_field_t *record, const char *text, size_t n) {
    if (n > SIZE_MAX / 4)
        return false;
    MailhdrRecord *r = impl(record);
    auto *line = reinterpret_cast<MailhdrLine *>(area_room(arena, r, rounded(sizeof(MailhdrLine) + n + 1)));
    if (!line)
        return false;
    stringlist_t *node = put_line(line, reinterpret_cast<char *>(line + 1), text, n);
    if (r->last_line)
        r->last_line->next = node;
    else
        record->value = node;
    r->last_line = node;
    mailhdr_drop_parsed(record);
    return true;
}

bool mailhdr_refold(MailhdrArena &arena, mailhdr_field_t *record, const char *text, size_t n, size_t width) {
    return replace_lines(&arena, record, Source{nullptr, text, n, width, false});
}

MAILHDR_COLD bool mailhdr_set_lines(mailhdr_field_t *record, const stringlist_t *list) {
    // `list` may be the record's own set lines (a field set from its own
    // value): their block goes once the new lines are written.
    MailhdrRecord *r = impl(record);
    void *old_block = r->set_block ? mailhdr_line_of(record->value) : nullptr;
    r->set_block = false;
    if (!replace_lines(nullptr, record, Source{list, nullptr, 0, 0, false})) {
        r->set_block = old_block != nullptr;
        return false;
    }
    release(old_block, __LINE__);
    return true;
}

bool mailhdr_line_set_decoded(MailhdrArena &arena, mailhdr_field_t *record, stringlist_t *node, const char *text,
                              size_t n) {
    MailhdrLine *line = mailhdr_line_of(node);
    char *at = n <= line->length ? node->text : area_room(arena, impl(record), rounded(n + 1));
    if (!at)
        return false;
    memcpy(at, text, n + 1);
    node->text = at;
    line->length = n;
    return true;
}

MAILHDR_COLD void mailhdr_lines_free(mailhdr_field_t *record) {
    MailhdrRecord *r = impl(record);
    release_set_lines(record);
    record->value = r->last_line = nullptr;
    r->used = r->lines_at;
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

// Storage of field records and their lines.
//
// A header is mostly small texts, and on the device every block is a call
// into the platform's allocator, so records and lines are packed: a record
// is one block holding the record, its name and its first line; a line added
// later is one block holding the node and its text; the lines made from one
// text or list at once (a copied list, a re-folded field) share one block.
// In front of each node a word holds the length of its text and says whether
// the node starts a block of its own and whether its text is a block of its
// own (a decoded text), so that a list is released without asking the
// allocator what it holds. A record's parsed value is released here too, with
// the lines it was read from. With the catalogue, the bottom of the header
// unit: it calls nothing of the unit above it.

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

// The lines of `src` in one block of their own (*lines and *last its first
// and last nodes): a pass that counts them and their bytes, then one that
// writes them. False when memory runs out or a line is too long.
bool lines_block(Source src, stringlist_t **lines, stringlist_t **last) {
    *lines = *last = nullptr;
    size_t count = 0, bytes = 0;
    const char *text;
    size_t n;
    for (Source s = src; next_line(s, &text, &n); ++count) {
        if (n > kLineLongest || sizeof(MailhdrLine) + n + 1 > SIZE_MAX / 2 - bytes)
            return false;
        bytes += sizeof(MailhdrLine) + n + 1;
    }
    if (!count)
        return true;
    auto *nodes = static_cast<MailhdrLine *>(slab_dmalloc(bytes, kHdrTag, __LINE__));
    if (!nodes)
        return false;
    char *at = reinterpret_cast<char *>(nodes + count);
    stringlist_t **link = lines;
    for (MailhdrLine *line = nodes; next_line(src, &text, &n); ++line) {
        *link = *last = put_line(line, at, text, n, line == nodes ? kLineHeadsBlock : 0);
        link = &(*last)->next;
        at += n + 1;
    }
    return true;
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
    record->value = lines;
    impl(record)->last_line = last;
    mailhdr_drop_parsed(record);
}

MailhdrRecord *mailhdr_record_alloc(const char *name, size_t len, int32_t number, const char *text, size_t n) {
    if (!name) {
        name = mailhdr_field_names[number];
        if (!name)
            return nullptr;
        len = mailhdr_field_name_lengths[number];
    }
    const size_t lines = text ? 1 : 0;
    if (len > SIZE_MAX / 4 || n > kLineLongest || n > SIZE_MAX / 4)
        return nullptr;
    size_t bytes = sizeof(MailhdrRecord) + lines * sizeof(MailhdrLine) + len + 1 + (text ? n + 1 : 0);
    auto *r = static_cast<MailhdrRecord *>(slab_dmalloc(bytes, kHdrTag, __LINE__));
    if (!r)
        return nullptr;
    auto *line = reinterpret_cast<MailhdrLine *>(r + 1);
    char *copy = reinterpret_cast<char *>(line + lines);
    memcpy(copy, name, len);
    copy[len] = '\0';
    *r = MailhdrRecord{};
    r->pub.number = number;
    r->pub.name = copy;
    if (text)
        r->pub.value = r->last_line = put_line(line, copy + len + 1, text, n, 0);
    return r;
}

MAILHDR_COLD MailhdrRecord *mailhdr_record_copy(const mailhdr_field_t *record) {
    MailhdrRecord *c = mailhdr_record_alloc(record->name, strlen(record->name), record->number, nullptr, 0);
    if (c && !mailhdr_lines_copy(record->value, &c->pub.value, &c->last_line)) {
        release(c, __LINE__);
        return nullptr;
    }
    return c;
}

void mailhdr_record_free(mailhdr_field_t *record) {
    mailhdr_lines_free(&record->value);
    mailhdr_drop_parsed(record);
    release(record, __LINE__);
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

stringlist_t *mailhdr_lines_fold(const char *text, size_t n, size_t width, stringlist_t **last) {
    stringlist_t *lines = nullptr;
    lines_block(Source{nullptr, text, n, width, false}, &lines, last);
    return lines;
}

void mailhdr_line_set_decoded(stringlist_t *node, char *text, size_t n) {
    MailhdrLine *line = mailhdr_line_of(node);
    if (n > kLineLongest) { // too long to record: the line stays as it was
        release(text, __LINE__);
        return;
    }
    if (line->word & kLineOwnsText)
        release(node->text, __LINE__);
    node->text = text;
    line->word = n << 2 | (line->word & kLineHeadsBlock) | kLineOwnsText;
}

void mailhdr_lines_free(stringlist_t **list) {
    stringlist_t *n = *list;
    *list = nullptr;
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

// Storage of field records and their lines.
//
// A header is mostly small texts, and on the device every block is a call
// into the platform's allocator, so records and lines are packed: a record
// is one block holding the record, its name and the lines it was made with;
// a line added later is one block holding the node and its text; the lines
// made from one text or list at once (a copy, a re-folded field) share one
// block. In front of each node a word holds the length of its text and says whether the node starts a
// block of its own and whether its text is a block of its own (a decoded
// text that did not fit where the old one stood), so that a list is released
// without asking the allocator what it holds.

#include <string.h>

#include "mailhdr_internal.h"

namespace {

void release(void *p, int line) { slab_cbcontext_free(p, kHdrTag, line); }

struct Piece {
    const char *text;
    size_t length;
};

// The lines of one text cut at `width` characters: a rest of `width`
// characters or fewer is the last line, any other line ends after the last
// space or tab of its first `width` characters, or after `width` when they
// hold none; the empty text is one empty line. With the width at its largest
// the text is one line. The same rule as the platform's
// stringlist_fmt_keep_spaces, so a re-folded field reads as it did.
class FoldPieces {
public:
    FoldPieces(const char *text, size_t length, size_t width) : text_(text), left_(length), width_(width) {}
    bool next(Piece &p) {
        if (done_)
            return false;
        size_t n = left_;
        if (n > width_) {
            n = width_;
            for (size_t i = width_; i > 0; --i)
                if (text_[i - 1] == ' ' || text_[i - 1] == '\t') {
                    n = i;
                    break;
                }
        }
        p = Piece{text_, n};
        text_ += n;
        left_ -= n;
        done_ = left_ == 0;
        return true;
    }

private:
    const char *text_;
    size_t left_;
    size_t width_;
    bool done_ = false;
};

// The texts of a string list: a header's own lines (whose lengths their
// nodes hold), or a caller's list (a missing text read as empty).
template <bool Foreign>
class ListPieces {
public:
    explicit ListPieces(const stringlist_t *list) : at_(list) {}
    bool next(Piece &p) {
        if (!at_)
            return false;
        if constexpr (Foreign) {
            const char *t = at_->text ? at_->text : "";
            p = Piece{t, strlen(t)};
        } else {
            p = Piece{at_->text, mailhdr_line_length(at_)};
        }
        at_ = at_->next;
        return true;
    }

private:
    const stringlist_t *at_;
};

using HeaderPieces = ListPieces<false>;
using ForeignPieces = ListPieces<true>;

// How many lines a source gives and the bytes they take with `fixed` bytes
// in front; false when that does not fit in a block or a line is too long.
template <class Pieces>
bool measure(Pieces src, size_t fixed, size_t &lines, size_t &bytes) {
    lines = 0;
    bytes = fixed;
    for (Piece p; src.next(p);) {
        if (p.length > kLineLongest || sizeof(MailhdrLine) + p.length + 1 > SIZE_MAX - bytes)
            return false;
        bytes += sizeof(MailhdrLine) + p.length + 1;
        ++lines;
    }
    return true;
}

// Writes the lines of `src` as consecutive nodes at `nodes` and their texts
// from `texts` on; the first node carries `first_flags`. Returns the first
// node (null for no lines) and sets *last to the last.
template <class Pieces>
stringlist_t *place(Pieces src, MailhdrLine *nodes, char *texts, uintptr_t first_flags, stringlist_t **last) {
    stringlist_t *head = nullptr;
    stringlist_t **link = &head;
    *last = nullptr;
    uintptr_t flags = first_flags;
    for (Piece p; src.next(p); ++nodes) {
        memcpy(texts, p.text, p.length);
        texts[p.length] = '\0';
        nodes->word = p.length << 2 | flags;
        nodes->node = stringlist_t{nullptr, texts};
        texts += p.length + 1;
        flags = 0;
        *link = &nodes->node;
        link = &nodes->node.next;
        *last = &nodes->node;
    }
    return head;
}

// The lines of `src` in one block of their own. True when that worked (an
// empty source gives no list and no block).
template <class Pieces>
bool lines_block(Pieces src, stringlist_t **lines, stringlist_t **last) {
    size_t count = 0, bytes = 0;
    *lines = *last = nullptr;
    if (!measure(src, 0, count, bytes))
        return false;
    if (!count)
        return true;
    auto *nodes = static_cast<MailhdrLine *>(slab_dmalloc(bytes, kHdrTag, __LINE__));
    if (!nodes)
        return false;
    *lines = place(src, nodes, reinterpret_cast<char *>(nodes + count), kLineHeadsBlock, last);
    return true;
}

// A record of `number` named by name[0, len), with the lines of `src` in the
// same block; every other member zero.
template <class Pieces>
MailhdrRecord *record_block(const char *name, size_t len, int32_t number, Pieces src) {
    size_t count = 0, bytes = 0;
    if (len > SIZE_MAX - sizeof(MailhdrRecord) - 1 || !measure(src, sizeof(MailhdrRecord) + len + 1, count, bytes))
        return nullptr;
    auto *r = static_cast<MailhdrRecord *>(slab_dmalloc(bytes, kHdrTag, __LINE__));
    if (!r)
        return nullptr;
    auto *nodes = reinterpret_cast<MailhdrLine *>(r + 1);
    char *copy = reinterpret_cast<char *>(nodes + count);
    memcpy(copy, name, len);
    copy[len] = '\0';
    *r = MailhdrRecord{};
    r->pub.number = number;
    r->pub.name = copy;
    r->pub.value = place(src, nodes, copy + len + 1, 0, &r->last_line);
    return r;
}

} // namespace

MailhdrRecord *mailhdr_record_alloc(const char *name, size_t len, int32_t number, const char *text, size_t n) {
    if (!name) {
        name = mailhdr_field_names[number];
        if (!name)
            return nullptr;
        len = mailhdr_field_name_lengths[number];
    }
    if (!text)
        return record_block(name, len, number, HeaderPieces(nullptr));
    return record_block(name, len, number, FoldPieces(text, n, SIZE_MAX));
}

MailhdrRecord *mailhdr_record_copy(const mailhdr_field_t *record) {
    return record_block(record->name, strlen(record->name), record->number, HeaderPieces(record->value));
}

void mailhdr_record_free(mailhdr_field_t *record) {
    mailhdr_lines_free(&record->value);
    mailhdr_drop_parsed(record);
    release(record, __LINE__);
}

stringlist_t *mailhdr_lines_one(const char *text, size_t n, stringlist_t **last) {
    stringlist_t *lines = nullptr;
    lines_block(FoldPieces(text, n, SIZE_MAX), &lines, last);
    return lines;
}

bool mailhdr_lines_copy(const stringlist_t *list, stringlist_t **lines, stringlist_t **last) {
    return lines_block(ForeignPieces(list), lines, last);
}

stringlist_t *mailhdr_lines_fold(const char *text, size_t n, size_t width, stringlist_t **last) {
    stringlist_t *lines = nullptr;
    lines_block(FoldPieces(text, n, width), &lines, last);
    return lines;
}

void mailhdr_line_set_decoded(stringlist_t *node, char *text, size_t n) {
    MailhdrLine *line = mailhdr_line_of(node);
    uintptr_t flags = line->word & 3;
    if (n > kLineLongest) { // too long to record: the line stays as it was
        release(text, __LINE__);
        return;
    }
    if (n <= (line->word >> 2)) { // no longer than the old text: it fits where that stood
        memcpy(node->text, text, n + 1);
        release(text, __LINE__);
    } else {
        if (flags & kLineOwnsText)
            release(node->text, __LINE__);
        node->text = text;
        flags |= kLineOwnsText;
    }
    line->word = n << 2 | flags;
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

FieldText::FieldText(const stringlist_t *lines, const char *separator) {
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

// String lists of the stand-in utility library.
//
// A node and its text are two blocks of the debug allocator (tag
// "stringlist"), so that a caller may replace a node's text with a block of
// its own and still release the list with stringlist_free. Lists that are
// built here keep a pointer to their tail, so building one is linear in its
// length.

#include "tulcsock.h"

#include <stdint.h>
#include <string.h>

namespace {

constexpr const char kTag[] = "stringlist";

// Builds a list front to back; releases what it holds unless it is taken.
class ListBuilder {
public:
    ListBuilder() = default;
    ListBuilder(const ListBuilder &) = delete;
    ListBuilder &operator=(const ListBuilder &) = delete;
    ~ListBuilder() { stringlist_free(&head_); }

    // Appends a node owning a copy of the n characters at text.
    [[nodiscard]] bool add(const char *text, size_t n) {
        auto *node = static_cast<stringlist_t *>(slab_dmalloc(sizeof(stringlist_t), kTag, __LINE__));
        if (!node)
            return false;
        node->next = nullptr;
        node->text = static_cast<char *>(slab_dmalloc(n + 1, kTag, __LINE__));
        if (!node->text) {
            slab_cbcontext_free(node, kTag, __LINE__);
            return false;
        }
        memcpy(node->text, text, n);
        node->text[n] = '\0';
        *tail_ = node;
        tail_ = &node->next;
        return true;
    }

    stringlist_t *take() {
        stringlist_t *l = head_;
        head_ = nullptr;
        tail_ = &head_;
        return l;
    }

private:
    stringlist_t *head_ = nullptr;
    stringlist_t **tail_ = &head_;
};

constexpr bool is_break(char c) { return c == ' ' || c == '\t'; }

// Length of the next line of at most `width` characters out of the `left`
// characters at `text`: the whole rest when it fits, else up to and including
// the last space or tab of the first `width` characters, else `width`.
size_t line_length(const char *text, size_t left, size_t width) {
    if (left <= width)
        return left;
    for (size_t i = width; i > 0; --i)
        if (is_break(text[i - 1]))
            return i;
    return width;
}

} // namespace

extern "C" {

int stringlist_append_string(stringlist_t **list, const char *text) {
    if (!list || !text)
        return -1;
    int count = 1;
    stringlist_t **tail = list;
    for (; *tail; tail = &(*tail)->next)
        ++count;
    ListBuilder one;
    if (!one.add(text, strlen(text)))
        return -1;
    *tail = one.take();
    return count;
}

stringlist_t *stringlist_split(const char *text, const char *separator) {
    if (!text)
        return nullptr;
    // A null or empty separator names no character: the text is one piece.
    const char sep = separator ? separator[0] : '\0';
    ListBuilder out;
    const char *piece = text;
    for (;;) {
        const char *end = sep ? strchr(piece, sep) : nullptr;
        size_t n = end ? static_cast<size_t>(end - piece) : strlen(piece);
        if (!out.add(piece, n))
            return nullptr;
        if (!end)
            return out.take();
        piece = end + 1;
    }
}

char *stringlist_join(const stringlist_t *list, const char *separator) {
    if (!list)
        return nullptr;
    const size_t sep_len = separator ? strlen(separator) : 0;
    size_t total = 1;
    for (const stringlist_t *n = list; n; n = n->next) {
        size_t add = (n->text ? strlen(n->text) : 0) + (n != list ? sep_len : 0);
        if (add > SIZE_MAX - total)
            return nullptr;
        total += add;
    }
    auto *out = static_cast<char *>(slab_dmalloc(total, kTag, __LINE__));
    if (!out)
        return nullptr;
    char *at = out;
    for (const stringlist_t *n = list; n; n = n->next) {
        if (n != list && sep_len) {
            memcpy(at, separator, sep_len);
            at += sep_len;
        }
        size_t len = n->text ? strlen(n->text) : 0;
        memcpy(at, n->text ? n->text : "", len);
        at += len;
    }
    *at = '\0';
    return out;
}

stringlist_t *stringlist_copy(const stringlist_t *list) {
    ListBuilder out;
    for (const stringlist_t *n = list; n; n = n->next) {
        const char *text = n->text ? n->text : "";
        if (!out.add(text, strlen(text)))
            return nullptr;
    }
    return out.take();
}

stringlist_t *stringlist_fmt_keep_spaces(const char *text, int width) {
    if (!text || width < 1)
        return nullptr;
    const size_t w = static_cast<size_t>(width);
    size_t left = strlen(text);
    ListBuilder out;
    // The backward search of a short line only passes characters that hold
    // no space, and the next line takes all of them, so the whole cut stays
    // linear in the length of the text.
    do {
        size_t n = line_length(text, left, w);
        if (!out.add(text, n))
            return nullptr;
        text += n;
        left -= n;
    } while (left > 0);
    return out.take();
}

void stringlist_free(stringlist_t **list) {
    if (!list)
        return;
    stringlist_t *n = *list;
    *list = nullptr;
    while (n) {
        stringlist_t *next = n->next;
        slab_cbcontext_free(n->text, kTag, __LINE__);
        slab_cbcontext_free(n, kTag, __LINE__);
        n = next;
    }
}

} // extern "C"

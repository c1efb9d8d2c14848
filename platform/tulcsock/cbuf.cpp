// Character buffers of the stand-in utility library.
//
// A buffer owns one text block that grows geometrically. cbuf_printf formats
// into the spare room first and only grows and formats again when the text
// did not fit, so a failed call (limit, no memory) leaves the text as it was:
// whatever the formatter wrote lies past the terminating NUL, which is put
// back in place.

#include "tulcsock.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

struct cbuf {
    char *data;     // always NUL-terminated
    size_t length;  // characters before the NUL
    size_t capacity;
    long limit;     // -1: none
    char *name;
    bool closed;
};

namespace {

constexpr const char kTag[] = "cbuf";
constexpr size_t kDefaultChunk = 256;

// Grows the block to hold at least `need` bytes; false when memory runs out.
bool reserve(cbuf_t *b, size_t need) {
    if (need <= b->capacity)
        return true;
    size_t cap = b->capacity;
    while (cap < need)
        cap = cap > SIZE_MAX / 2 ? need : cap * 2;
    auto *p = static_cast<char *>(slab_drealloc(b->data, cap, kTag, __LINE__));
    if (!p)
        return false;
    b->data = p;
    b->capacity = cap;
    return true;
}

__attribute__((format(printf, 2, 0))) int append_formatted(cbuf_t *b, const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    const size_t room = b->capacity - b->length;
    int n = vsnprintf(b->data + b->length, room, format, args);
    const size_t produced = n < 0 ? 0 : static_cast<size_t>(n);
    bool ok = n >= 0;
    if (ok && b->limit >= 0 && produced > static_cast<size_t>(b->limit) - b->length)
        ok = false;
    if (ok && produced >= room) {
        ok = produced < SIZE_MAX - b->length && reserve(b, b->length + produced + 1);
        if (ok)
            vsnprintf(b->data + b->length, produced + 1, format, again);
    }
    va_end(again);
    if (!ok) {
        b->data[b->length] = '\0';
        return -1;
    }
    b->length += produced;
    b->data[b->length] = '\0';
    return n;
}

} // namespace

extern "C" {

cbuf_t *cbuf_alloc(void *storage, long limit, size_t chunk, unsigned flags) {
    if (storage || flags || limit < -1)
        return nullptr;
    size_t cap = chunk ? chunk : kDefaultChunk;
    // No more room than the limit can ever use.
    if (limit >= 0 && static_cast<unsigned long>(limit) < cap - 1)
        cap = static_cast<size_t>(limit) + 1;
    auto *b = static_cast<cbuf_t *>(slab_dmalloc(sizeof(cbuf_t), kTag, __LINE__));
    if (!b)
        return nullptr;
    *b = cbuf_t{static_cast<char *>(slab_dmalloc(cap, kTag, __LINE__)), 0, cap, limit, nullptr, false};
    if (!b->data) {
        slab_cbcontext_free(b, kTag, __LINE__);
        return nullptr;
    }
    b->data[0] = '\0';
    return b;
}

int cbuf_describe(cbuf_t *buffer, const char *name) {
    if (!buffer)
        return -1;
    char *copy = nullptr;
    if (name && !(copy = slab_dstrdup(name, kTag, __LINE__)))
        return -1;
    slab_cbcontext_free(buffer->name, kTag, __LINE__);
    buffer->name = copy;
    return 0;
}

int cbuf_printf(cbuf_t *buffer, const char *format, ...) {
    if (!buffer || !format || buffer->closed)
        return -1;
    va_list args;
    va_start(args, format);
    int n = append_formatted(buffer, format, args);
    va_end(args);
    return n;
}

int cbuf_close(cbuf_t *buffer) {
    if (!buffer)
        return -1;
    buffer->closed = true;
    return 0;
}

void cbuf_free(cbuf_t *buffer) {
    if (!buffer)
        return;
    slab_cbcontext_free(buffer->name, kTag, __LINE__);
    slab_cbcontext_free(buffer->data, kTag, __LINE__);
    slab_cbcontext_free(buffer, kTag, __LINE__);
}

const char *cbuf_data(const cbuf_t *buffer) { return buffer ? buffer->data : ""; }

size_t cbuf_length(const cbuf_t *buffer) { return buffer ? buffer->length : 0; }

} // extern "C"

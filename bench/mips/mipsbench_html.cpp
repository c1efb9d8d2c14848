// The instruction-count driver of the HTML reduction (the convention is in
// mipsbench.hpp): html_to_text per byte of inputs that write (almost)
// nothing, so that the walk reads them to their end instead of stopping at
// the output limit: markup of closed elements with attributes, levels of
// unclosed tags, and closing tags of the parent. The peak of the platform
// allocator's live bytes during the larger run is reported per byte of
// input (at most 1 plus the output block: the heap stays within the input).
//
//     mipsbench_html <source folder> [smoke]
#include <stdint.h>

#include "maillib_html.h"
#include "mipsbench.hpp"

namespace {

// A text of `n` bytes or a little more: `piece` repeated, in a block from
// malloc.
char *repeated(const char *piece, size_t n, size_t *length) {
    size_t k = strlen(piece);
    size_t total = (n + k - 1) / k * k;
    char *s = mipsbench::block(total);
    for (size_t i = 0; i < total; i += k)
        memcpy(s + i, piece, k);
    *length = total;
    return s;
}

struct Shape {
    const char *task;
    const char *piece;
};

constexpr Shape kShapes[] = {
    {"HTML, closed elements", "<td class=\"c\" width=\"40\"></td>\n"},
    {"HTML, unclosed tags", "<a>"},
    {"HTML, parent closings", "<div><span></div>"},
};

void reduce(const char *text) { slab_cbcontext_free(html_to_text(text), kHtmlTag, __LINE__); }

void shape(const Shape &s, mipsbench::Sizes sizes) {
    size_t n[2];
    char *text[2] = {repeated(s.piece, sizes.small, &n[0]), repeated(s.piece, sizes.large, &n[1])};
    reduce(text[0]);
    long calls = 0;
    for (int i = 0; i < 2; ++i) {
        slab_debug_reset_peak();
        long before = slab_debug_peak_bytes();
        calls = mipsbench::region(s.task, "ours", "B", n[i], [&] { reduce(text[i]); });
        if (i == 1) {
            double peak = static_cast<double>(slab_debug_peak_bytes() - before - kHtmlBlock);
            mipsbench::metric(s.task, "ours", "heap_per_input_byte", peak / static_cast<double>(n[i]));
        }
    }
    mipsbench::metric(s.task, "ours", "alloc_calls", static_cast<double>(calls));
    free(text[0]);
    free(text[1]);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SOURCE_FOLDER [smoke]\n", argv[0]);
        return 2;
    }
    mipsbench::Sizes sizes = mipsbench::sizes(argc, argv);
    for (const Shape &s : kShapes)
        shape(s, sizes);
    fflush(stdout);
    return 0;
}

// The per-byte passes of the plain-text finish (maillib_mime_body.cpp): the
// character references and empty lines, and the collapsing of the empty-line
// runs that references make. Built at the build's optimisation; the choice
// of the part and its set-up are built for size.
#include <stdint.h>
#include <string.h>

#include "maillib_html.h"
#include "maillib_mime.h"
#include "maillib_word.h"

namespace {

// Copies the words from the aligned position r to w (w <= r) while they hold
// no "&", line feed or NUL; returns how many bytes it took.
size_t copy_plain_words(const char *r, char *w) {
    using namespace mailword;
    const char *const from = r;
    while (!word_leaves_block(r)) {
        Word x = load_aligned(r);
        if (bytes_equal(x, '&') | bytes_equal(x, '\n') | has_zero(x))
            break;
        store(w, x);
        r += kBytes;
        w += kBytes;
    }
    return static_cast<size_t>(r - from);
}

} // namespace

// Runs of other bytes than references and line feeds go a word at a time
// once the read position is aligned after one (w never passes r: a word
// stored overwrites only bytes already read).
bool mime_resolve_references(char *text) {
    bool white = false;
    char *r = text;
    char *w = text;
    while (*r) {
        if (*r == '&' && r[1]) {
            int32_t consumed = 0;
            uint8_t bytes[3] = {0, 0, 0};
            if (html_entity_decode(r + 1, &consumed, bytes) == 0) {
                for (int i = 0; i < 3; ++i) {
                    if (i && !bytes[i])
                        continue;
                    *w++ = static_cast<char>(bytes[i]);
                    white |= bytes[i] == '\n' || bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r';
                }
                r += 1 + consumed;
                continue;
            }
            *w++ = *r++;
        } else if (*r == '\n') {
            mime_collapse_newlines(&r, &w);
        } else {
            *w++ = *r++;
            if (reinterpret_cast<uintptr_t>(r) % mailword::kBytes == 0) {
                size_t n = copy_plain_words(r, w);
                r += n;
                w += n;
            }
        }
    }
    *w = '\0';
    return white;
}

void mime_collapse_lines(char *text) {
    char *r = text;
    char *w = text;
    while (*r) {
        if (*r == '\n')
            mime_collapse_newlines(&r, &w);
        else
            *w++ = *r++;
    }
    *w = '\0';
}

void mime_collapse_newlines(char **read, char **write) {
    const char *r = *read;
    const char *last = r; // the last line feed of the run
    for (const char *p = r + 1; *p == '\n' || *p == ' ' || *p == '\t' || *p == '\r'; ++p)
        if (*p == '\n')
            last = p;
    char *w = *write;
    *w++ = '\n';
    if (last != r)
        *w++ = '\n';
    *write = w;
    *read = const_cast<char *>(last + 1);
}

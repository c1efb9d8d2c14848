// RFC 2047 encoded words in one header value: each word is decoded (Q or B)
// and converted to UTF-8; white space between two adjacent words is dropped;
// plain characters keep well-formed UTF-8 and are otherwise reduced to ASCII
// (white space to a space, other bytes from 0x80 up to "*"). One forward
// pass; any malformed word fails the whole value.
#include <stdlib.h>
#include <string.h>

#include "maillib_charsets.h"
#include "maillib_mime.h"
#include "maillib_text.h"
#include "maillib_utf8.h"
#include "platform.hpp"

namespace maillib_mime {
namespace {

// The charset of a word whose name is unknown: ISO-8859-2 for Polish, else
// ISO-8859-1. Read anew each time, so a change of "Language" takes effect.
int32_t fallback_charset() {
    const char *language = getenv("Language");
    return (language && strcmp(language, "pl") == 0) ? kCharsetLatin2 : kCharsetLatin1;
}

// The charset code of the name in [name, end). RFC 2231 lets a language
// follow the charset after a "*" (=?utf-8*sl?Q?...?=): only the part before
// it names the charset.
int32_t charset_of_name(const char *name, const char *end) {
    const void *star = memchr(name, '*', static_cast<size_t>(end - name));
    return utf8_charset_lookup_n(name, static_cast<size_t>((star ? static_cast<const char *>(star) : end) - name));
}

// The output text in the converter's three values. Released on destruction
// unless handed out.
struct Output {
    char *start = nullptr;
    char *cursor = nullptr;
    uint32_t capacity = 0;

    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    explicit Output(size_t input_length) {
        if (input_length > (UINT32_MAX / 3) * 2 - 4)
            return;
        capacity = utf8_initial_capacity(static_cast<uint32_t>(input_length));
        start = static_cast<char *>(slab_dmalloc(capacity, kMimeTag, __LINE__));
        cursor = start;
    }
    ~Output() {
        if (start)
            slab_cbcontext_free(start, kMimeTag, __LINE__);
    }
    size_t length() const { return static_cast<size_t>(cursor - start); }

    // Makes room for `needed` more bytes (a character and a terminator),
    // growing by half as often as it takes.
    bool reserve(size_t needed) {
        size_t used = length();
        if (capacity - used >= needed)
            return true;
        uint32_t grown = capacity;
        while (grown - used < needed) {
            if (grown / 2 > UINT32_MAX - grown)
                return false; // half as much again would not fit in 32 bits
            grown += grown / 2;
        }
        void *block = slab_drealloc(start, grown, kMimeTag, __LINE__);
        if (!block)
            return false;
        start = static_cast<char *>(block);
        cursor = start + used;
        capacity = static_cast<uint32_t>(grown);
        return true;
    }
    char *release() {
        *cursor = '\0';
        char *text = start;
        start = nullptr;
        return text;
    }
};

// Decodes a word's encoded text [begin, end) into `out` (room for its
// length and 3 more bytes): Q and B decode, any other letter keeps the text
// as it stands. Returns the end of the decoded bytes, where a NUL follows.
char *decode_word(char letter, const char *begin, const char *end, char *out) {
    size_t n = static_cast<size_t>(end - begin);
    if (letter == 'Q' || letter == 'q')
        return mime_qp_decode_to(begin, n, 1, out);
    if (letter == 'B' || letter == 'b')
        return mime_base64_decode_to(begin, n, out);
    memcpy(out, begin, n);
    out[n] = '\0';
    return out + n;
}

// A word's decoded bytes are at most its encoded text and 3 more; a word
// that fits this room (every word of RFC 2047's 75 characters) is decoded on
// the stack, a longer one into a block of its own.
constexpr size_t kWordRoom = 256;

// The next "?=" from p, or null. A plain forward scan: its cost is the
// distance to the match, never the rest of the text.
const char *find_close(const char *p) {
    for (p = strchr(p, '?'); p && p[1] != '='; p = strchr(p + 1, '?'))
        ;
    return p;
}

// Decodes the encoded word at p ("=?") into the output; returns the input
// position after its "?=", or null when the word is malformed, its charset
// cannot be converted, or memory runs out.
const char *put_word(const char *p, Output &out) {
    const char *name = p + 2;
    const char *mark = strchr(name, '?');
    if (!mark || !mark[1] || mark[2] != '?')
        return nullptr;
    const char *encoded = mark + 3;
    const char *close = find_close(encoded);
    if (!close)
        return nullptr;
    int32_t code = charset_of_name(name, mark);
    if (code == 0)
        code = fallback_charset();
    const size_t room = static_cast<size_t>(close - encoded) + 3;
    char stack[kWordRoom];
    platform::Block<kMimeTag> block;
    char *bytes = stack;
    if (room > sizeof stack) {
        block.reset(static_cast<char *>(slab_dmalloc(room, kMimeTag, __LINE__)));
        bytes = block.get();
        if (!bytes)
            return nullptr;
    }
    // The decoded bytes end at their first NUL, as the converter reads them.
    const char *decoded_end = decode_word(mark[1], encoded, close, bytes);
    auto n = static_cast<uint32_t>(strnlen(bytes, static_cast<size_t>(decoded_end - bytes)));
    const size_t before = out.length();
    if (utf8_convert(bytes, code, &out.start, &out.cursor, &out.capacity, n, nullptr) != 0)
        return nullptr;
    // A line end decoded from a word is a blank of the value: written out,
    // the header must not gain a line that the sender did not send as one.
    // One test a byte: both lie below 0x0E, which few others do.
    for (char *c = out.start + before, *const end = out.cursor; c != end; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u <= '\r' && (u == '\r' || u == '\n'))
            *c = ' ';
    }
    return close + 2;
}

// What a plain character is written as: white space as a blank, every
// other byte below 0x80 as it is. 0 marks the bytes that need a closer look:
// the NUL (the end), "=" (which may open a word) and every byte from 0x80 up.
inline char plain_of(unsigned char c) {
    if (c == 0 || c == '=' || c >= 0x80)
        return 0;
    return mailtext::is_space(c) ? ' ' : static_cast<char>(c);
}

// The length of the well-formed UTF-8 sequence at p, whose first byte is
// from 0x80 up; 0 when none starts there (a stray or cut sequence). By its
// first byte (RFC 3629, section 4): its length, and the range of its second
// byte, which shuts out overlong forms (after E0 and F0), surrogates (after
// ED) and code points above U+10FFFF (after F4); every further byte lies in
// 80 to BF. A byte is looked at only after the one before it proved to be
// part of the sequence, so never past the NUL.
size_t utf8_sequence(const unsigned char *p) {
    const unsigned c = p[0];
    if (c < 0xC2 || c > 0xF4)
        return 0;
    const unsigned low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < low || p[1] > high)
        return 0;
    const size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    for (size_t i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

inline bool ends_plain_run(const char *p) { return *p == '\0' || (p[0] == '=' && p[1] == '?'); }

// Writes the plain characters from p up to the next "=?" or the end of the
// text and returns where it stopped, or null when memory runs out. A
// well-formed UTF-8 sequence is kept as it is (so decoding a decoded value
// again keeps it); every other byte from 0x80 up becomes "*". The inner loop
// runs over the room the output already has, keeping a byte free for the
// terminator, and leaves it for more room when a sequence does not fit.
const char *put_plain(const char *p, Output &out) {
    size_t needed = 2; // a byte and the terminator
    for (;;) {
        if (ends_plain_run(p))
            return p;
        if (!out.reserve(needed))
            return nullptr;
        needed = 2;
        char *w = out.cursor;
        char *const stop = out.start + out.capacity - 1;
        while (w < stop) {
            unsigned char c = static_cast<unsigned char>(*p);
            char t = plain_of(c);
            if (t != 0) {
                *w++ = t;
                ++p;
                continue;
            }
            if (c < 0x80) {
                if (ends_plain_run(p))
                    break;
                *w++ = '='; // a lone "="
                ++p;
                continue;
            }
            size_t n = utf8_sequence(reinterpret_cast<const unsigned char *>(p));
            if (n == 0) {
                *w++ = '*';
                ++p;
                continue;
            }
            if (static_cast<size_t>(stop - w) < n) {
                needed = n + 1;
                break;
            }
            memcpy(w, p, n);
            w += n;
            p += n;
        }
        out.cursor = w;
    }
}

// True when [p, end) is not empty and holds white space only.
bool blank_gap(const char *p, const char *end) {
    if (p == end)
        return false;
    for (; p < end; ++p)
        if (!mailtext::is_space(*p))
            return false;
    return true;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

char *mime_decode_header_words(const char *text) {
    if (!text)
        return nullptr;
    Output out(strlen(text));
    if (!out.start)
        return nullptr;
    const char *word_end = nullptr; // after the last decoded word, if any
    size_t word_length = 0;         // output length right after that word
    for (const char *p = text; *p;) {
        if (p[0] != '=' || p[1] != '?') {
            p = put_plain(p, out);
            if (!p)
                return nullptr;
            continue;
        }
        // White space alone between two words is dropped. Each gap is looked
        // at once, so this stays linear.
        if (word_end && blank_gap(word_end, p))
            out.cursor = out.start + word_length;
        p = put_word(p, out);
        if (!p)
            return nullptr;
        word_end = p;
        word_length = out.length();
    }
    return out.release();
}

// Transfer decoders (quoted-printable, base64), the transfer-encoding code of a
// Content-Transfer-Encoding name, and the exported release call. Each decoder
// makes one forward pass and one allocation of the input's length plus a few
// bytes; malformed input never fails, only a missing block does.
#include <string.h>

#include "maillib_mime.h"
#include "maillib_mime_transfer.h"
#include "maillib_text.h"
#include "maillib_word.h"

// The exported digit table, spelled out by hex_value so no entry is typed.
#define QP_ROW(r)                                                                                      \
    mailxfer::hex_value(r + 0x0), mailxfer::hex_value(r + 0x1), mailxfer::hex_value(r + 0x2),          \
        mailxfer::hex_value(r + 0x3), mailxfer::hex_value(r + 0x4), mailxfer::hex_value(r + 0x5),      \
        mailxfer::hex_value(r + 0x6), mailxfer::hex_value(r + 0x7), mailxfer::hex_value(r + 0x8),      \
        mailxfer::hex_value(r + 0x9), mailxfer::hex_value(r + 0xA), mailxfer::hex_value(r + 0xB),      \
        mailxfer::hex_value(r + 0xC), mailxfer::hex_value(r + 0xD), mailxfer::hex_value(r + 0xE),      \
        mailxfer::hex_value(r + 0xF)

// Aligned to its size, for mailxfer::HexCursor.
alignas(256) constinit const uint8_t qp_decode_map[256] = {
    QP_ROW(0x00), QP_ROW(0x10), QP_ROW(0x20), QP_ROW(0x30), QP_ROW(0x40), QP_ROW(0x50),
    QP_ROW(0x60), QP_ROW(0x70), QP_ROW(0x80), QP_ROW(0x90), QP_ROW(0xA0), QP_ROW(0xB0),
    QP_ROW(0xC0), QP_ROW(0xD0), QP_ROW(0xE0), QP_ROW(0xF0),
};
#undef QP_ROW

namespace maillib_mime {
namespace {

using mailword::kBytes;
using mailword::kHighs;
using mailword::kOnes;
using mailword::Word;
using mailxfer::hex_pair;

// ----------------------------------------------------------- quoted-printable

// Where the decoder stands: the next input index and the write position.
struct QpPos {
    size_t i;
    char *w;
};

// The byte at s[i], which is "=" or (when `Underscore`) "_".
template <bool Underscore>
inline QpPos qp_special(const char *s, size_t n, QpPos at) {
    if (Underscore && s[at.i] == '_') {
        *at.w = ' ';
        return {at.i + 1, at.w + 1};
    }
    const char *end = s + n;
    mailxfer::Step step = mailxfer::qp_escape(s + at.i, at.w, [end](const char *q) { return q >= end; });
    return {static_cast<size_t>(step.next - s), step.w};
}

// A cheap test for the bytes of x that need a decision: each byte equal to c
// has its high bit set in the result, and so may a byte from 0x80 up and, on
// a big-endian target, the byte before an equal one (the borrow of the
// subtraction runs towards the high byte). The loops check the byte at a
// mark and pass over a false one.
inline Word maybe_equal(Word x, unsigned char c) { return (x ^ (kOnes * c)) - kOnes; }

template <bool Underscore>
inline Word maybe_special(Word x) {
    Word t = maybe_equal(x, '=');
    if (Underscore)
        t |= maybe_equal(x, '_');
    return t;
}

// The main loop, while two words and two more bytes remain. Each step
// stores the next two words of input as they stand, one after the other,
// and moves up to the first mark in them, or on by two words. A false mark
// is passed over as an ordinary byte, an "_" of the Q encoding written as a
// space, a "=" with two hexadecimal digits and a soft line break ("=" CR LF)
// decoded here; at any other "=" the loop returns with its position, for
// qp_special. It calls nothing, so that its constants stay in registers.
// The output never runs ahead of the input, so each store at the write
// position ends inside the result block, and the bytes stored past a mark
// are written over next.
template <bool Underscore>
QpPos qp_word_run(const char *s, size_t n, QpPos at) {
    constexpr size_t kStep = 2 * kBytes;
    if (n < kStep + 2 || at.i > n - (kStep + 2))
        return at;
    const auto *p = reinterpret_cast<const unsigned char *>(s + at.i);
    const auto *last = reinterpret_cast<const unsigned char *>(s + n - (kStep + 2)); // the last step's start
    const unsigned char *beyond = last + kStep;
    mailxfer::HexCursor hex;
    char *w = at.w;
    // The steps go two words each up to `stop`, a whole number of steps
    // (one at least) on from p, so that a step tests one pointer; a mark
    // moves p off that grid and sets a new stop.
    ptrdiff_t left = last - p;
    for (const unsigned char *stop = beyond - (static_cast<size_t>(left) & (kStep - 1));;) {
        Word x = mailword::load(p);
        mailword::store(w, x);
        Word mark = maybe_special<Underscore>(x) & kHighs;
        if (__builtin_expect(mark == 0, 1)) {
            x = mailword::load(p + kBytes);
            mailword::store(w + kBytes, x);
            mark = maybe_special<Underscore>(x) & kHighs;
            p += kBytes;
            w += kBytes;
            if (__builtin_expect(mark == 0, 1)) {
                p += kBytes;
                w += kBytes;
                if (p == stop)
                    break;
                continue;
            }
        }
        size_t k = mailword::first_marked(mark);
        p += k;
        w += k;
        unsigned c = p[0];
        if (c != '=') {
            if (Underscore && c == '_')
                *w = ' ';
            ++p; // a false mark, or "_" made a space
            ++w;
        } else {
            unsigned hi = hex.of(p[1]), lo = hex.of(p[2]);
            *w = static_cast<char>(hi << 4 | lo); // written over unless the pair is one
            if (hex_pair(hi, lo))
                ++w;
            else if (((p[1] ^ '\r') | (p[2] ^ '\n')) != 0)
                break;
            p += 3;
        }
        left = last - p;
        if (left < 0)
            break;
        stop = beyond - (static_cast<size_t>(left) & (kStep - 1));
    }
    return {static_cast<size_t>(reinterpret_cast<const char *>(p) - s), w};
}

// The main loop and the special bytes it leaves, while two words and two
// more bytes remain.
template <bool Underscore>
QpPos qp_words(const char *s, size_t n, QpPos at) {
    constexpr size_t kRest = 2 * kBytes + 2;
    if (n < kRest)
        return at;
    while (at.i <= n - kRest) {
        at = qp_word_run<Underscore>(s, n, at);
        if (at.i <= n - kRest)
            at = qp_special<Underscore>(s, n, at);
    }
    return at;
}

// On 64-bit targets long stretches go through blocks of 64 bytes first: the
// special bytes of a block are gathered into one 64-bit set by a multiply,
// which 32-bit targets lack, and the runs between them are copied 32 bytes
// at a time.

inline uint64_t load8(const char *p) {
    uint64_t x;
    memcpy(&x, p, sizeof x);
    return x;
}

// The special bytes of s[0..64) as a set of bits, bit j for byte j: the
// high bit of each byte of a word's mask is gathered into one byte by a
// multiplication whose partial products land on distinct bits.
template <bool Underscore>
inline uint64_t special_bits(const char *s) {
    constexpr uint64_t kGather = mailword::kBigEndian ? 0x8040201008040201u : 0x0102040810204080u;
    uint64_t bits = 0;
    for (unsigned j = 0; j < 8; ++j) {
        uint64_t x = load8(s + 8 * j);
        uint64_t mark = mailword::bytes_equal(x, '=');
        if (Underscore)
            mark |= mailword::bytes_equal(x, '_');
        bits |= ((mark >> 7) * kGather >> 56) << (8 * j);
    }
    return bits;
}

// Copies the run s[0..n) to w, 32 bytes at least; what is stored past the
// run is written over by the output that follows.
inline void copy_run(const char *s, size_t n, char *w) {
    memcpy(w, s, 32);
    for (size_t c = 32; c < n; c += 32)
        memcpy(w + c, s + c, 32);
}

// The main loop over blocks of 64 input bytes while 128 or more remain: the
// special bytes of a block are found at once, then the runs between them
// are copied and each "=" is decoded (a pair of hexadecimal digits and a
// soft line break CR LF here, every other case by qp_special). An escape may
// reach past its block; the next block then starts behind it. Each store at
// the write position ends inside the result block, since the output never
// runs ahead of the input. Only for targets with 64-bit words.
template <bool Underscore>
QpPos qp_blocks(const char *s, size_t n, QpPos at) {
    if constexpr (kBytes < 8) {
        return at;
    } else {
        size_t q = at.i; // the next input byte to copy
        char *w = at.w;
        for (size_t b = q; b + 128 <= n; b += 64) {
            uint64_t bits = special_bits<Underscore>(s + b) & (~uint64_t{0} << (q - b));
            while (bits) {
                size_t p = b + static_cast<size_t>(__builtin_ctzll(bits));
                copy_run(s + q, p - q, w);
                w += p - q;
                unsigned hi = mailxfer::hex_of(s + p + 1), lo = mailxfer::hex_of(s + p + 2);
                bool pair = hex_pair(hi, lo);
                bool soft = s[p + 1] == '\r' && s[p + 2] == '\n';
                if ((pair | soft) & (!Underscore || s[p] == '=')) {
                    *w = static_cast<char>(hi << 4 | lo); // written over after a soft break
                    w += pair;
                    q = p + 3;
                    bits &= bits - 1; // the two bytes after it are digits or CR LF, none special
                    continue;
                }
                QpPos next = qp_special<Underscore>(s, n, {p, w});
                q = next.i;
                w = next.w;
                bits = q - b >= 64 ? 0 : bits & (~uint64_t{0} << (q - b));
            }
            if (q < b + 64) {
                copy_run(s + q, b + 64 - q, w);
                w += b + 64 - q;
                q = b + 64;
            }
        }
        return {q, w};
    }
}

// The whole decoder: the main loops, then the last bytes one at a time. The
// Q encoding of encoded words (Underscore) goes a byte at a time from the
// start: its texts are a few dozen bytes, where the main loops would gain a
// few hundred instructions a header for 670 bytes more code on the device.
template <bool Underscore>
char *qp_decode(const char *s, size_t n, char *out) {
    QpPos at = {0, out};
    if constexpr (!Underscore)
        at = qp_words<Underscore>(s, n, qp_blocks<Underscore>(s, n, at));
    while (at.i < n) {
        char c = s[at.i];
        if (c == '=' || (Underscore && c == '_')) {
            at = qp_special<Underscore>(s, n, at);
            continue;
        }
        *at.w++ = c;
        ++at.i;
    }
    return at.w;
}

// ----------------------------------------------------------------- base64
//
// Clean text goes a group at a time through the tables of
// maillib_mime_transfer.h (one OR of four entries is the group and its check,
// one 4-byte store writes it); anything else one character at a time.

using mailxfer::kBad;

inline void store4(char *w, uint32_t v) { mailword::store32(w, v); }

// Whole groups of alphabet characters from p, four groups a step while they
// last, then one at a time; stops at the first group with another character.
// A group stored at w ends inside the result block: at most three bytes come
// out for every four characters read, and the block has the input's length
// plus three bytes.
inline const unsigned char *clean_groups(const unsigned char *p, const unsigned char *e, char **out) {
    char *w = *out;
    mailxfer::Shares t;
    for (; e - p >= 16; p += 16, w += 12) {
        uint32_t a = t.group(p), b = t.group(p + 4), c = t.group(p + 8), d = t.group(p + 12);
        if ((a | b | c | d) & kBad)
            break;
        store4(w, a);
        store4(w + 3, b);
        store4(w + 6, c);
        store4(w + 9, d);
    }
    for (; e - p >= 4; p += 4, w += 3) {
        uint32_t a = t.group(p);
        if (a & kBad)
            break;
        store4(w, a);
    }
    *out = w;
    return p;
}

// Whole lines of `groups` groups of alphabet characters, each followed by
// CR LF, as encoders write them: a line is decoded without a test per group,
// then its groups are checked at once. Stops before the first line that is
// not such a line; what it stored for that line is written over by what
// follows. `Groups` is the count when known at compile time (19, for the
// usual 76 characters a line: the line is then one straight run of code),
// else 0 and `groups` holds it.
template <size_t Groups>
const unsigned char *clean_lines(const unsigned char *p, const unsigned char *e, size_t groups, char **out) {
    char *w = *out;
    if (Groups)
        groups = Groups;
    const size_t chars = 4 * groups;
    mailxfer::Shares t;
    while (static_cast<size_t>(e - p) >= chars + 2 && p[chars] == '\r' && p[chars + 1] == '\n') {
        uint32_t seen = 0;
        if (Groups) {
#pragma GCC unroll 32
            for (size_t g = 0; g < Groups; ++g) {
                uint32_t a = t.group(p + 4 * g);
                store4(w + 3 * g, a);
                seen |= a;
            }
        } else {
            const unsigned char *q = p;
            char *v = w;
#pragma GCC unroll 4
            for (size_t g = 0; g < groups; ++g, q += 4, v += 3) {
                uint32_t a = t.group(q);
                store4(v, a);
                seen |= a;
            }
        }
        if (seen & kBad)
            break;
        p += chars + 2;
        w += 3 * groups;
    }
    *out = w;
    return p;
}

// Every four alphabet values give three bytes; everything else is skipped.
// A final group of one to three values is completed with zero values.
char *base64_groups(const unsigned char *p, const unsigned char *e, char *w) {
    uint32_t acc = 0;
    int k = 0;
    size_t line = 0; // groups in the last clean line seen, for clean_lines
    while (p < e) {
        if (k == 0) {
            if (line == 19)
                p = clean_lines<19>(p, e, line, &w);
            else if (line)
                p = clean_lines<0>(p, e, line, &w);
            const unsigned char *from = p;
            p = clean_groups(p, e, &w);
            if (e - p >= 2 && p[0] == '\r' && p[1] == '\n') { // the line end between groups
                line = static_cast<size_t>(p - from) / 4;
                p += 2;
                continue;
            }
            if (p == e)
                break;
        }
        uint32_t v = mailxfer::kBase64.value[*p++];
        if (v == mailxfer::kSkip)
            continue;
        acc = acc << 6 | v;
        if (++k == 4) {
            w = mailxfer::put_group(acc, w);
            acc = 0;
            k = 0;
        }
    }
    if (k)
        w = mailxfer::put_group(mailxfer::group_of(acc, k), w);
    return w;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

// Both loops inlined here, their one caller, as they were in the allocating form.
__attribute__((flatten)) char *mime_qp_decode_to(const char *text, size_t length, int underscore_is_space, char *out) {
    char *w = underscore_is_space ? qp_decode<true>(text, length, out) : qp_decode<false>(text, length, out);
    *w = '\0';
    return w;
}

// The allocating forms are called, not copied into the NUL-terminated ones.
__attribute__((noinline)) char *mime_qp_decode_n(const char *text, size_t length, int underscore_is_space) {
    char *out = static_cast<char *>(slab_dmalloc(length + 1, kMimeTag, __LINE__));
    if (out)
        mime_qp_decode_to(text, length, underscore_is_space, out);
    return out;
}

namespace maillib_mime {
namespace {

// The length scan, one copy for both NUL-terminated decoders.
__attribute__((noinline)) size_t length_of(const char *text) { return mailword::text_length(text); }

} // namespace
} // namespace maillib_mime

char *mime_qp_decode(const char *text, int underscore_is_space) {
    return mime_qp_decode_n(text, length_of(text), underscore_is_space);
}

char *mime_base64_decode_to(const char *text, size_t length, char *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    char *w = length ? base64_groups(p, p + length, out) : out;
    *w = '\0';
    return w;
}

__attribute__((noinline)) char *mime_base64_decode_n(const char *text, size_t length) {
    // Three bytes per four characters; a final part group still gives three.
    char *out = static_cast<char *>(slab_dmalloc(length + 3, kMimeTag, __LINE__));
    if (out)
        mime_base64_decode_to(text, length, out);
    return out;
}

char *mime_base64_decode(const char *text) { return mime_base64_decode_n(text, text ? length_of(text) : 0); }

int mime_encoding_code(const char *name) {
    // The words in the rows, not pointers to them: no relocation when the
    // library loads.
    struct Keyword {
        char word[17];
        uint8_t length;
        uint8_t code;
    };
    static constexpr Keyword keywords[] = {
        {"base64", 6, MIME_ENC_BASE64},   {"quoted-printable", 16, MIME_ENC_QP},
        {"7bit", 4, MIME_ENC_IDENTITY},   {"8bit", 4, MIME_ENC_IDENTITY},
        {"binary", 6, MIME_ENC_IDENTITY},
    };
    if (!name)
        return MIME_ENC_OTHER;
    for (const Keyword &k : keywords)
        if (mailtext::starts_with_nocase(name, k.word, k.length))
            return k.code;
    return MIME_ENC_OTHER;
}

void mime_free_buffer(char **address) {
    if (!address || !*address)
        return;
    slab_cbcontext_free(*address, kMimeTag, __LINE__);
    *address = nullptr;
}

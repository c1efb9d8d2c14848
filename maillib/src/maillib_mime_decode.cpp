// Transfer decoders (quoted-printable, base64), the transfer-encoding code of a
// Content-Transfer-Encoding name, and the exported release call. Each decoder
// makes one forward pass and one allocation of the input's length plus a few
// bytes; malformed input never fails, only a missing block does.
#include <array>
#include <string.h>

#include "maillib_mime.h"
#include "maillib_text.h"
#include "maillib_word.h"

namespace maillib_mime {
namespace {

constexpr uint8_t kNotHex = 130;

constexpr uint8_t hex_value(unsigned c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return kNotHex;
}

} // namespace
} // namespace maillib_mime

// The exported digit table, spelled out by hex_value so no entry is typed.
#define QP_ROW(r)                                                                                      \
    maillib_mime::hex_value(r + 0x0), maillib_mime::hex_value(r + 0x1), maillib_mime::hex_value(r + 0x2), \
        maillib_mime::hex_value(r + 0x3), maillib_mime::hex_value(r + 0x4),                            \
        maillib_mime::hex_value(r + 0x5), maillib_mime::hex_value(r + 0x6),                            \
        maillib_mime::hex_value(r + 0x7), maillib_mime::hex_value(r + 0x8),                            \
        maillib_mime::hex_value(r + 0x9), maillib_mime::hex_value(r + 0xA),                            \
        maillib_mime::hex_value(r + 0xB), maillib_mime::hex_value(r + 0xC),                            \
        maillib_mime::hex_value(r + 0xD), maillib_mime::hex_value(r + 0xE), maillib_mime::hex_value(r + 0xF)

constinit const uint8_t qp_decode_map[256] = {
    QP_ROW(0x00), QP_ROW(0x10), QP_ROW(0x20), QP_ROW(0x30), QP_ROW(0x40), QP_ROW(0x50),
    QP_ROW(0x60), QP_ROW(0x70), QP_ROW(0x80), QP_ROW(0x90), QP_ROW(0xA0), QP_ROW(0xB0),
    QP_ROW(0xC0), QP_ROW(0xD0), QP_ROW(0xE0), QP_ROW(0xF0),
};
#undef QP_ROW

namespace maillib_mime {
namespace {

// ------------------------------------------------------------ word at once
//
// The quoted-printable decoder reads its input a word of the register width
// at a time (4 bytes on the device's MIPS32, 8 on x86-64; no alignment is
// assumed). bytes_equal is exact for every byte of the word, with no carry
// from one byte into the next, so it gives the same answer whichever byte
// order the machine has; only where a marked byte lies in the word depends
// on it.

using mailword::kBytes;
using mailword::Word;

// ----------------------------------------------------------- quoted-printable

inline unsigned byte_at(const char *s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Where the decoder stands: the next input index and the write position.
struct QpPos {
    size_t i;
    char *w;
};

// Decodes the "=" at s[i].
QpPos qp_escape(const char *s, size_t n, QpPos at) {
    size_t j = at.i + 1;
    char *w = at.w;
    if (j >= n) // a final "=" is dropped
        return {n, w};
    if (s[j] == '\n')
        return {j + 1, w};
    if (s[j] == '\r') {
        if (j + 1 < n && s[j + 1] == '\n')
            return {j + 2, w};
        if (++j >= n) { // "=" and a final lone carriage return: keep the "=", stop
            *w++ = '=';
            return {n, w};
        }
    }
    unsigned hi = qp_decode_map[byte_at(s, j)];
    unsigned lo = j + 1 < n ? qp_decode_map[byte_at(s, j + 1)] : kNotHex;
    if (hi < 16 && lo < 16) {
        *w++ = static_cast<char>(hi * 16 + lo);
        return {j + 2, w};
    }
    *w++ = '=';
    *w++ = s[j];
    return {j + 1, w};
}

// The byte at s[i], which is "=" or (when `Underscore`) "_".
template <bool Underscore>
inline QpPos qp_special(const char *s, size_t n, QpPos at) {
    if (Underscore && s[at.i] == '_') {
        *at.w = ' ';
        return {at.i + 1, at.w + 1};
    }
    return qp_escape(s, n, at);
}

// The marks of the bytes of x that need a decision: "=", and "_" for the
// Q encoding of header words.
template <bool Underscore>
inline Word special_bytes(Word x) {
    Word mark = mailword::bytes_equal(x, '=');
    if (Underscore)
        mark |= mailword::bytes_equal(x, '_');
    return mark;
}

// The main loop, while a word and two more bytes remain. Each step stores
// the next word of input as it stands and moves up to the first special
// byte in it, or by a word. A "=" with two hexadecimal digits and a soft
// line break ("=" CR LF) are decoded here; at any other special case the
// loop returns with the position of that byte, for qp_special. It calls
// nothing, so that its constants stay in registers. The output never runs
// ahead of the input, so each store at the write position ends inside the
// result block, and the bytes stored past a special byte are written over
// next.
template <bool Underscore>
QpPos qp_word_run(const char *s, size_t n, QpPos at) {
    const auto *p = reinterpret_cast<const unsigned char *>(s + at.i);
    const auto *last = reinterpret_cast<const unsigned char *>(s + n - (kBytes + 2)); // the last step's start
    char *w = at.w;
    // The steps go a word each up to `stop`, a whole number of words (one
    // at least) on from p, so that a step tests one pointer; an escape moves
    // p off that grid and sets a new stop.
    ptrdiff_t left = last - p;
    if (left < 0)
        return at;
    for (const unsigned char *stop = last - (static_cast<size_t>(left) & (kBytes - 1)) + kBytes;;) {
        Word x = mailword::load(p);
        mailword::store(w, x);
        Word mark = special_bytes<Underscore>(x);
        if (__builtin_expect(mark == 0, 1)) {
            p += kBytes;
            w += kBytes;
            if (p == stop)
                break;
            continue;
        }
        size_t k = mailword::first_marked(mark);
        p += k;
        w += k;
        if (Underscore && *p == '_')
            break;
        unsigned hi = qp_decode_map[p[1]], lo = qp_decode_map[p[2]];
        *w = static_cast<char>(hi << 4 | lo); // written over unless the pair is one
        if ((hi | lo) < 16) // a non-digit has bit 7 set
            ++w;
        else if (((p[1] ^ '\r') | (p[2] ^ '\n')) != 0)
            break;
        p += 3;
        left = last - p;
        if (left < 0)
            break;
        stop = last - (static_cast<size_t>(left) & (kBytes - 1)) + kBytes;
    }
    return {static_cast<size_t>(reinterpret_cast<const char *>(p) - s), w};
}

template <bool Underscore>
QpPos qp_words(const char *s, size_t n, QpPos at) {
    if (n < kBytes + 2)
        return at;
    while (at.i <= n - (kBytes + 2)) {
        at = qp_word_run<Underscore>(s, n, at);
        if (at.i <= n - (kBytes + 2))
            at = qp_special<Underscore>(s, n, at);
    }
    return at;
}

#if MAILLIB_WORD_BITS == 64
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
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    constexpr uint64_t kGather = 0x8040201008040201u;
#else
    constexpr uint64_t kGather = 0x0102040810204080u;
#endif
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
// soft line break CR LF here, every other case by qp_special). An escape may reach past its block; the
// next block then starts behind it. Each store at the write position ends
// inside the result block, since the output never runs ahead of the input.
template <bool Underscore>
QpPos qp_blocks(const char *s, size_t n, QpPos at) {
    size_t q = at.i; // the next input byte to copy
    char *w = at.w;
    for (size_t b = q; b + 128 <= n; b += 64) {
        uint64_t bits = special_bits<Underscore>(s + b) & (~uint64_t{0} << (q - b));
        while (bits) {
            size_t p = b + static_cast<size_t>(__builtin_ctzll(bits));
            copy_run(s + q, p - q, w);
            w += p - q;
            unsigned hi = qp_decode_map[byte_at(s, p + 1)], lo = qp_decode_map[byte_at(s, p + 2)];
            bool pair = (hi | lo) < 16; // a non-digit has bit 7 set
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
#else
template <bool Underscore>
QpPos qp_blocks(const char *, size_t, QpPos at) {
    return at;
}
#endif

// The whole decoder: the main loops, then the last bytes one at a time.
template <bool Underscore>
char *qp_decode(const char *s, size_t n, char *out) {
    QpPos at = qp_words<Underscore>(s, n, qp_blocks<Underscore>(s, n, {0, out}));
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
// Four tables, one per position in a group of four characters, hold each
// character's contribution to the group's three bytes, already placed where
// those bytes lie in memory, so one OR of four entries is the group and one
// 4-byte store writes it (the fourth byte is written over by the next group
// or the NUL). A character outside the alphabet carries kBad, a bit of the
// fourth byte, so the same OR also tells whether all four were in it.

constexpr uint8_t kSkip = 0xFF;

constexpr std::array<uint8_t, 256> make_base64_values() {
    std::array<uint8_t, 256> t{};
    for (auto &v : t)
        v = kSkip;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr std::array<uint8_t, 256> kBase64 = make_base64_values();

// The 32-bit word whose bytes in memory are b0, b1, b2, b3.
constexpr uint32_t in_memory(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return b0 << 24 | b1 << 16 | b2 << 8 | b3;
#else
    return b3 << 24 | b2 << 16 | b1 << 8 | b0;
#endif
}

constexpr uint32_t kBad = in_memory(0, 0, 0, 0x80);

// The contribution of value v at `position` (0 to 3) of a group:
// first * 4 + second / 16, (second mod 16) * 16 + third / 4, (third mod 4) * 64 + fourth.
constexpr uint32_t contribution(uint32_t v, int position) {
    switch (position) {
    case 0:
        return in_memory(v << 2, 0, 0, 0);
    case 1:
        return in_memory(v >> 4, (v & 15) << 4, 0, 0);
    case 2:
        return in_memory(0, v >> 2, (v & 3) << 6, 0);
    default:
        return in_memory(0, 0, v, 0);
    }
}

using GroupTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr GroupTables make_group_tables() {
    GroupTables t{};
    for (int position = 0; position < 4; ++position)
        for (size_t c = 0; c < 256; ++c)
            t[position][c] = kBase64[c] == kSkip ? kBad : contribution(kBase64[c], position);
    return t;
}
constexpr GroupTables kGroup = make_group_tables();

inline uint32_t group_at(const unsigned char *p) {
    return kGroup[0][p[0]] | kGroup[1][p[1]] | kGroup[2][p[2]] | kGroup[3][p[3]];
}

inline void store4(char *w, uint32_t v) { mailword::store32(w, v); }

inline char *put_group(uint32_t v, char *w) {
    w[0] = static_cast<char>(v >> 16);
    w[1] = static_cast<char>(v >> 8);
    w[2] = static_cast<char>(v);
    return w + 3;
}

// Whole groups of alphabet characters from p, four groups a step while they
// last, then one at a time; stops at the first group with another character.
// A group stored at w ends inside the result block: at most three bytes come
// out for every four characters read, and the block has the input's length
// plus three bytes.
inline const unsigned char *clean_groups(const unsigned char *p, const unsigned char *e, char **out) {
    char *w = *out;
    for (; e - p >= 16; p += 16, w += 12) {
        uint32_t a = group_at(p), b = group_at(p + 4), c = group_at(p + 8), d = group_at(p + 12);
        if ((a | b | c | d) & kBad)
            break;
        store4(w, a);
        store4(w + 3, b);
        store4(w + 6, c);
        store4(w + 9, d);
    }
    for (; e - p >= 4; p += 4, w += 3) {
        uint32_t a = group_at(p);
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
    while (static_cast<size_t>(e - p) >= chars + 2 && p[chars] == '\r' && p[chars + 1] == '\n') {
        uint32_t seen = 0;
        if (Groups) {
#pragma GCC unroll 32
            for (size_t g = 0; g < Groups; ++g) {
                uint32_t a = group_at(p + 4 * g);
                store4(w + 3 * g, a);
                seen |= a;
            }
        } else {
            const unsigned char *q = p;
            char *v = w;
#pragma GCC unroll 4
            for (size_t g = 0; g < groups; ++g, q += 4, v += 3) {
                uint32_t a = group_at(q);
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
        uint32_t v = kBase64[*p++];
        if (v == kSkip)
            continue;
        acc = acc << 6 | v;
        if (++k == 4) {
            w = put_group(acc, w);
            acc = 0;
            k = 0;
        }
    }
    if (k)
        w = put_group(acc << (6 * (4 - k)), w);
    return w;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

char *mime_qp_decode_n(const char *text, size_t length, int underscore_is_space) {
    char *out = static_cast<char *>(slab_dmalloc(length + 1, kMimeTag, __LINE__));
    if (!out)
        return nullptr;
    char *w = underscore_is_space ? qp_decode<true>(text, length, out) : qp_decode<false>(text, length, out);
    *w = '\0';
    return out;
}

char *mime_qp_decode(const char *text, int underscore_is_space) {
    return mime_qp_decode_n(text, mailword::text_length(text), underscore_is_space);
}

char *mime_base64_decode_n(const char *text, size_t length) {
    // Three bytes per four characters; a final part group still gives three.
    char *out = static_cast<char *>(slab_dmalloc(length + 3, kMimeTag, __LINE__));
    if (!out)
        return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    char *w = length ? base64_groups(p, p + length, out) : out;
    *w = '\0';
    return out;
}

char *mime_base64_decode(const char *text) { return mime_base64_decode_n(text, text ? mailword::text_length(text) : 0); }

int mime_encoding_code(const char *name) {
    struct Keyword {
        const char *word;
        size_t length;
        int code;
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

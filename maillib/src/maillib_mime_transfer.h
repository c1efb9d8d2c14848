// The rules of the two transfer decodings, each written once, for the
// whole-text decoders (maillib_mime_decode.cpp) and the piecewise ones of the
// plain-text display (maillib_mime_stream_decode.cpp): what an "=" escape of
// quoted-printable gives, which characters base64 uses and how four of them
// make three bytes, and the tables behind both.
#ifndef MAILLIB_MIME_TRANSFER_H
#define MAILLIB_MIME_TRANSFER_H

#include <stddef.h>
#include <stdint.h>

#include "maillib.h"
#include "maillib_word.h"

namespace mailxfer {

// ----------------------------------------------------------- quoted-printable

// The mark of qp_decode_map for a byte that is no hexadecimal digit. It has
// bit 7 set, so the OR of two entries is below 16 exactly when both are digits.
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

inline unsigned hex_of(const char *p) { return qp_decode_map[static_cast<unsigned char>(*p)]; }

// Two entries of qp_decode_map: true when both are digits.
inline bool hex_pair(unsigned hi, unsigned lo) { return (hi | lo) < 16; }

// Table reads in the loops. On the 32-bit targets (the device's MIPS32r2,
// which has no scaled-index load) a table aligned to its size is read
// through a register that holds its address with the index inserted into
// the low bits: one `ins` in place of a shift and an add, and a register
// that a loop keeps, where it would load the table's address again at each
// use. On 64-bit targets a scaled-index load costs nothing, and the inserts,
// each depending on the last, would only slow the loads down.
constexpr bool kInsertIndex = mailword::kBytes == 4;

// qp_decode_map (aligned to its size) by byte.
union HexCursor {
    uintptr_t address;
    struct {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        uintptr_t high : mailword::kAddressBits - 8, byte : 8;
#else
        uintptr_t byte : 8, high : mailword::kAddressBits - 8;
#endif
    } at;
    HexCursor() : address(reinterpret_cast<uintptr_t>(qp_decode_map)) {}
    unsigned of(unsigned c) {
        if constexpr (!kInsertIndex)
            return qp_decode_map[c & 255];
        at.byte = c & 255;
        return *reinterpret_cast<const uint8_t *>(address);
    }
};

// Where an escape leaves the decoder: the next input byte and the write position.
struct Step {
    const char *next;
    char *w;
};

// The "=" at `eq`, decoded at w; `ended(q)` tells whether q is the end of the
// text (its length, or its NUL). What follows the "=":
// - the end: nothing is written (a final "=" is dropped);
// - a line feed, or a carriage return and a line feed: a soft line break,
//   nothing is written;
// - a carriage return and anything else: the carriage return is skipped, and
//   what follows it serves as the first digit below; at the end the "=" is
//   written and decoding ends;
// - two hexadecimal digits: the byte they give;
// - else "=" and the first character as they stand; the second is not consumed.
// Writes at most two bytes, never more than it consumes.
template <class Ended>
inline Step qp_escape(const char *eq, char *w, Ended ended) {
    const char *d = eq + 1;
    if (ended(d))
        return {d, w};
    if (*d == '\n')
        return {d + 1, w};
    if (*d == '\r') {
        if (!ended(d + 1) && d[1] == '\n')
            return {d + 2, w};
        if (ended(++d)) {
            *w++ = '=';
            return {d, w};
        }
    }
    unsigned hi = hex_of(d), lo = ended(d + 1) ? kNotHex : hex_of(d + 1);
    if (hex_pair(hi, lo)) {
        *w++ = static_cast<char>(hi << 4 | lo);
        return {d + 2, w};
    }
    *w++ = '=';
    *w++ = *d;
    return {d + 1, w};
}

// ------------------------------------------------------------------- base64

// The value of each alphabet character; every other byte is skipped.
constexpr uint8_t kSkip = 0xFF;

constexpr uint8_t alphabet_value(unsigned c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0' + 52);
    return c == '+' ? 62 : c == '/' ? 63 : kSkip;
}

// Four values v0..v3 make the group value v0 << 18 | v1 << 12 | v2 << 6 | v3,
// whose three bytes from the high one down are the output. A final group of
// one to three values is completed with zero values.
constexpr uint32_t group_of(uint32_t acc, int values) { return acc << (6 * (4 - values)); }

inline char *put_group(uint32_t group, char *w) {
    w[0] = static_cast<char>(group >> 16);
    w[1] = static_cast<char>(group >> 8);
    w[2] = static_cast<char>(group);
    return w + 3;
}

// The same rule as four tables, one per position in a group: each
// character's share of the group's three bytes, already placed where those
// bytes lie in memory, so that the OR of four entries is the group's 4-byte
// store (its fourth byte is written over by what follows). A character
// outside the alphabet carries kBad, a bit of the fourth byte, so the same OR
// also tells whether all four were in it.

// The 32-bit word whose bytes in memory are b0, b1, b2, b3.
constexpr uint32_t in_memory(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    if constexpr (mailword::kBigEndian)
        return b0 << 24 | b1 << 16 | b2 << 8 | b3;
    else
        return b3 << 24 | b2 << 16 | b1 << 8 | b0;
}

constexpr uint32_t kBad = in_memory(0, 0, 0, 0x80);

// The last position's share is the value itself, in the entry's third byte
// in memory; its entry for a character outside the alphabet holds kSkip
// there besides kBad (a group with kBad is never used), so that the row is
// also the table of each character's value (kBase64).
constexpr unsigned kValueByte = 2;

struct GroupTables {
    uint32_t share[4][256];
    constexpr GroupTables() : share() {
        for (int position = 0; position < 4; ++position)
            for (unsigned c = 0; c < 256; ++c) {
                uint32_t v = alphabet_value(c);
                uint32_t group = v << (18 - 6 * position);
                share[position][c] = v != kSkip  ? in_memory(group >> 16 & 255, group >> 8 & 255, group & 255, 0)
                                     : position < 3 ? kBad
                                                    : kBad | in_memory(0, 0, kSkip, 0);
            }
    }
};

// Aligned to its row's size, for Shares.
alignas(1024) inline constexpr GroupTables kGroup{};

// The group of four characters by the tables (see kInsertIndex: the byte
// goes into bits 2 to 9 of the address of row 0; rows 1 to 3 follow it at
// 256-entry steps).
union Shares {
    uintptr_t address;
    struct {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        uintptr_t high : mailword::kAddressBits - 10, byte : 8, low : 2;
#else
        uintptr_t low : 2, byte : 8, high : mailword::kAddressBits - 10;
#endif
    } at;
    Shares() : address(reinterpret_cast<uintptr_t>(&kGroup.share[0][0])) {}
    uint32_t of(unsigned c, int position) {
        if constexpr (!kInsertIndex)
            return kGroup.share[position][c & 255];
        at.byte = c & 255;
        return reinterpret_cast<const uint32_t *>(address)[position * 256];
    }
    uint32_t group(const unsigned char *p) { return of(p[0], 0) | of(p[1], 1) | of(p[2], 2) | of(p[3], 3); }
    // The value of c (kSkip outside the alphabet), from the last row.
    uint8_t value(unsigned c) {
        if constexpr (!kInsertIndex)
            return reinterpret_cast<const uint8_t *>(&kGroup.share[3][c & 255])[kValueByte];
        at.byte = c & 255;
        return reinterpret_cast<const uint8_t *>(address)[3 * 256 * 4 + kValueByte];
    }
};

// The value of each byte, read as kBase64.value[c].
struct Base64Values {
    struct Values {
        uint8_t operator[](unsigned char c) const { return Shares().value(c); }
    } value;
};
inline constexpr Base64Values kBase64{};

} // namespace mailxfer

#endif

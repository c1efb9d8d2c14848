// The byte-loop peers of mipsbench_peers.hpp.
#include "mipsbench_peers.hpp"

#include <stdlib.h>
#include <string.h>

#include "maillib_charset_index.h"
#include "maillib_charsets.h"
#include "maillib_utf8.h"

namespace peer {
namespace {

// Value of each base64 character, -1 for every other byte.
struct Base64Table {
    int8_t value[256];
    constexpr Base64Table() : value() {
        constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // The array starts zeroed and 0 is the value of 'A', so every slot must become -1 before
        // the alphabet is entered.
        for (int8_t &v : value)
            v = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    }
};

// Value of each hexadecimal digit (either case), -1 for every other byte.
struct HexTable {
    int8_t value[256];
    constexpr HexTable() : value() {
        for (int8_t &v : value)
            v = -1;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<int8_t>(i);
        // Both cases get the same value, so "=c3" and "=C3" decode alike.
        for (int i = 0; i < 6; ++i) {
            value['A' + i] = static_cast<int8_t>(10 + i);
            value['a' + i] = static_cast<int8_t>(10 + i);
        }
    }
};

} // namespace

// Gathers six bits per alphabet character in acc and writes three bytes at each fourth one. When
// the allocation fails, out_length is left unwritten.
char *base64_decode(const char *in, size_t n, size_t *out_length) {
    static constexpr Base64Table table;
    // Three bytes per whole group of four is the most that can be written, and the extra 4 leaves
    // room for the NUL even when n is 0. For n = 9 that is 10 bytes, for at most 6 of output.
    char *out = static_cast<char *>(malloc(n / 4 * 3 + 4));
    if (!out)
        return nullptr;
    char *w = out;
    uint32_t acc = 0;
    int k = 0;
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        int v = table.value[static_cast<unsigned char>(in[i])];
        if (v < 0)
            continue;
        // "TWFu" has the values 19, 22, 5 and 46, which add up to 0x4D616E here and come out as
        // "Man".
        acc = acc << 6 | static_cast<uint32_t>(v);
        if (++k == 4) {
            *w++ = static_cast<char>(acc >> 16);
            *w++ = static_cast<char>(acc >> 8);
            *w++ = static_cast<char>(acc);
            acc = 0;
            k = 0;
        }
    }
    *w = '\0';
    *out_length = static_cast<size_t>(w - out);
    return out;
}

char *qp_decode(const char *in, size_t n, size_t *out_length) {
    static constexpr HexTable hex;
    // No output byte uses up less than one input byte, so n bytes and the NUL are enough.
    char *out = static_cast<char *>(malloc(n + 1));
    if (!out)
        return nullptr;
    char *w = out;
    for (size_t i = 0; i < n; ++i) {
        char c = in[i];
        // Together with the loop's own step this passes three bytes. An "=" with fewer than two
        // bytes after it fails both tests and is copied as it stands.
        if (c == '=' && i + 2 < n && in[i + 1] == '\r' && in[i + 2] == '\n') {
            i += 2;
            continue;
        }
        // "=C3" gives 12 * 16 + 3 = 195. In "=4G" the G is no digit, so only the "=" is copied and
        // the loop goes on at the 4.
        if (c == '=' && i + 2 < n) {
            int hi = hex.value[static_cast<unsigned char>(in[i + 1])];
            int lo = hex.value[static_cast<unsigned char>(in[i + 2])];
            if (hi >= 0 && lo >= 0) {
                *w++ = static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        *w++ = c;
    }
    *w = '\0';
    *out_length = static_cast<size_t>(w - out);
    return out;
}

bool charset_table(int32_t code, Charset *table) {
    if (code <= 0 || code >= kCharsetCodes)
        return false;
    const charset_conversion &way = kCharsetConversions[code];
    // Only these two ways have a row of 128 entries to copy. Any other way leaves high null, and
    // the function returns false with the caller's table untouched.
    const uint32_t *high = way.way == charset_way::high          ? utf8_high_tables[way.row]
                           : way.way == charset_way::single_byte ? charset_indexes_get().single_byte[way.row]
                                                                 : nullptr;
    if (!high)
        return false;
    // The bytes below 0x80 are their own one-byte form; the library's entries
    // of the others hold b0, b1, b2 and the count in memory order.
    for (unsigned c = 0; c < 0x80; ++c) {
        const uint8_t entry[4] = {static_cast<uint8_t>(c), 0, 0, 1};
        memcpy(table->utf8[c], entry, 4);
    }
    memcpy(table->utf8[0x80], high, 128 * 4);
    for (unsigned c = 0x80; c < 0x100; ++c) // the rows hold the length less one
        ++table->utf8[c][3];
    return true;
}

char *charset_to_utf8(const Charset &table, const char *in, size_t n, size_t *out_length) {
    char *out = static_cast<char *>(malloc(3 * n + 1));
    if (!out)
        return nullptr;
    char *w = out;
    for (size_t i = 0; i < n; ++i) {
        // For windows-1252, byte 0x80 has the entry E2 82 AC with length 3, so w moves on by
        // three.
        const uint8_t *e = table.utf8[static_cast<unsigned char>(in[i])];
        w[0] = static_cast<char>(e[0]);
        if (e[3] > 1)
            w[1] = static_cast<char>(e[1]);
        if (e[3] > 2)
            w[2] = static_cast<char>(e[2]);
        w += e[3];
    }
    *w = '\0';
    *out_length = static_cast<size_t>(w - out);
    return out;
}

} // namespace peer

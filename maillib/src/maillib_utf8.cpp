// The charset lookups and the conversion of texts to UTF-8 into a growable
// buffer. The codes, the names and the conversion tables are generated from
// the charset registry of tools/gen_charset_tables.py (maillib_charsets.h,
// maillib_utf8_tables.cpp); the table file's single-byte rows and
// multi-byte decoders (maillib_charset_index.h) convert the codes that the
// library's own tables do not.
#include "maillib_utf8.h"

#include <stdint.h>
#include <string.h>

#include "maillib_charset_index.h"
#include "maillib_charsets.h"
#include "maillib_name_index.h"
#include "maillib_text.h"
#include "maillib_word.h"

namespace maillib_utf8 {
namespace {

// ----------------------------------------------------------------- lookup
//
// The names of the device's own charset table are its alias lists
// (utf8_own_names, compared up to a ":" only); every other name that the
// lookup knows is a label of the table file (the Encoding Standard's labels
// and UTF-7's, compared whole), so that without the file the library knows
// exactly the device's table. White space around a name is trimmed first,
// as the standard trims its labels.

// The standard's ASCII white space.
constexpr bool is_label_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The device's own names in a name index built at compile time, whose value
// is ((code - 1) << 4 | the name's place in its list) + 1. 92 slots and 4
// probes, 96 bytes: the index lies in the flash just before the converter's
// 512-byte aligned rows, where a few bytes more would cost 512.
NAME_INDEX_DEFINE(kOwnIndex, kOwnNameList, 92, 4, 4096);

// The code of the device's own name equal to key[0, n) (lower case, n >= 1);
// 0 for none.
int32_t find_own(const char *key, size_t n) {
    auto equal = [](uint32_t value, const char *k, size_t len) {
        const char *name = utf8_own_names[(value - 1) >> 4][(value - 1) & 15];
        for (size_t i = 0; i < len; ++i)
            if (mailtext::to_lower(name[i]) != k[i])
                return false;
        return name[len] == '\0';
    };
    uint32_t v = name_index::find(kOwnIndex, kOwnIndex_multiplier, key, n, equal);
    return v ? static_cast<int32_t>((v - 1) >> 4) + 1 : 0;
}

// Whether the tables that `code` converts by are there (the table file's
// single-byte rows and multi-byte decoders; the others need none).
bool tables_present(int32_t code, const charset_indexes &tables) {
    const charset_conversion &c = kCharsetConversions[code];
    if (c.way == charset_way::single_byte)
        return tables.single_byte[c.row] != nullptr;
    if (c.way == charset_way::multi_byte)
        return mb_available(static_cast<mb_encoding>(c.row), tables) != 0;
    return true;
}

// The code of the name in name[0, length) up to its NUL. A name of the
// device's own table, compared up to its first ":", keeps its code; any
// other name is a label of the table file, whose code counts only while the
// tables it converts by are there.
int32_t lookup_bounded(const char *name, size_t length) {
    size_t i = 0;
    while (i < length && is_label_space(name[i]))
        ++i;
    // key: the name in lower case as far as a label reaches; colon: where
    // its first ":" stands; whole: its length without trailing white space.
    char key[kLongestLabel];
    size_t n = 0, colon = SIZE_MAX, whole = 0;
    bool too_long = false;
    for (; i < length && name[i]; ++i, ++n) {
        char ch = name[i];
        if (ch == ':' && colon == SIZE_MAX)
            colon = n;
        if (n < kLongestLabel)
            key[n] = mailtext::to_lower(ch);
        if (is_label_space(ch))
            continue;
        if (n >= kLongestLabel) {
            if (colon == SIZE_MAX)
                return 0; // neither the name nor its part before a ":" is a label
            too_long = true;
            break;
        }
        whole = n + 1;
    }
    // Past kLongestLabel only white space can stand before the ":".
    size_t cut = colon == SIZE_MAX ? whole : colon < kLongestLabel ? colon : kLongestLabel;
    while (cut && is_label_space(key[cut - 1]))
        --cut;
    if (cut)
        if (int32_t own = find_own(key, cut))
            return own;
    if (too_long || whole == 0)
        return 0;
    const charset_indexes &tables = charset_indexes_get();
    int32_t code = charset_indexes_label(tables, key, whole);
    return code && tables_present(code, tables) ? code : 0;
}

// ----------------------------------------------------------------- growth

// The capacity after growing by half (at least by one byte) until `needed`
// bytes are free after `used`; at least one step when `once` is set. Gives
// false when the size no longer fits the 32-bit capacity.
bool grown_capacity(uint32_t capacity, size_t used, size_t needed, bool once, uint32_t *result) {
    uint32_t c = capacity;
    while (once || c < used || c - used < needed) {
        // c * 3 / 2 is c + c / 2; from 0 and 1 the step is one byte.
        uint32_t step = c > 1 ? c / 2 : 1;
        if (step > UINT32_MAX - c)
            return false;
        c += step;
        once = false;
    }
    *result = c;
    return true;
}

// Moves the block to a capacity with `needed` free bytes after `used`.
bool regrow(char **start, uint32_t *capacity, size_t used, size_t needed, bool once) {
    uint32_t size = 0;
    if (!grown_capacity(*capacity, used, needed, once, &size))
        return false;
    void *block = slab_drealloc(*start, size, kUtf8Tag, __LINE__);
    if (!block)
        return false;
    *start = static_cast<char *>(block);
    *capacity = size;
    return true;
}

// ------------------------------------------------------------- conversion
//
// Codes 3 to 7 and 11 to 15 go through utf8_high_tables: for every byte from
// 0x80 its UTF-8 bytes and their number, as one aligned word; a byte below
// 0x80 stands for itself. The block keeps `needed` free bytes after each
// character (the largest character and the NUL), tested after each one and
// grown by half when short. When the free room before a stretch of text is
// at least three bytes per character of it plus `needed`, no test inside the
// stretch can find the room short, so the stretch is written without them:
// the block grows at the same characters, to the same sizes, as with a test
// after each one.

using mailword::kBytes;
using mailword::kHighs;
using mailword::Word;

struct Target {
    char **start;
    char **cursor;
    uint32_t *capacity;
};

// The fourth byte in memory of an entry: the number of its UTF-8 bytes less
// one, in the library's word tables and the table file's rows alike (the
// converter adds it to a pointer that moves on by one byte a character
// anyway).
inline uint32_t entry_added(uint32_t e) {
    if constexpr (mailword::kBigEndian)
        return e & 0xFF;
    else
        return e >> 24;
}
inline uint32_t entry_length(uint32_t e) { return entry_added(e) + 1; }

// One character. `high_end` points just past the 128 entries of the bytes
// 0x80 to 0xFF, so a byte read as a signed char indexes it directly. An
// entry is stored whole (the bytes past the character's own are written over
// by what follows).
//
// On the device (in order, 32-bit) a byte below 0x80 takes a branch and four
// instructions. On 64-bit targets, deep pipelines where a text of mixed
// bytes mispredicts that branch at every other character, the rows of
// utf8_wide_tables (kWide) also hold the bytes below 0x80: every byte is
// then written the same way, without a branch. The table file's rows hold
// the bytes from 0x80 only, on every target.
//
// Every row lies on a 512-byte bound: the library's own by their alignment,
// the table file's by their offsets in the file, which is mapped on a page.
template <bool kWide>
inline char *put_char(signed char c, const uint32_t *high_end, char *w) {
    if constexpr (kWide) {
        uint32_t e = high_end[static_cast<int>(static_cast<unsigned char>(c)) - 256];
        mailword::store32(w, e);
        return w + entry_length(e);
    } else {
        if (__builtin_expect(c >= 0, 1)) {
            *w = c;
            return w + 1;
        }
        uint32_t e = high_end[c];
        mailword::store32(w, e);
        return w + entry_length(e);
    }
}

// Writes the characters of s[0..n); an aligned word of bytes below 0x80 is
// copied as it stands, the others one byte at a time. The caller leaves
// three bytes a character plus four free after w.
template <bool kWide>
char *write_stretch(const char *s, size_t n, const uint32_t *high_end, char *w) {
    const char *e = s + n;
    for (; s < e && reinterpret_cast<uintptr_t>(s) % kBytes; ++s)
        w = put_char<kWide>(static_cast<signed char>(*s), high_end, w);
    // The words end at `last`, a whole number of words on: the loops test
    // one pointer.
    const char *last = s + (static_cast<size_t>(e - s) & ~(kBytes - 1));
    if constexpr (kWide) {
        // A run of words of bytes below 0x80 is copied in its own loop; the
        // word that ends it is written byte by byte without being read again.
        while (s != last) {
            Word x = mailword::load_aligned(s);
            while (!(x & kHighs)) {
                mailword::store(w, x);
                s += kBytes;
                w += kBytes;
                if (s == last)
                    break;
                x = mailword::load_aligned(s);
            }
            if (!(x & kHighs))
                break;
#pragma GCC unroll 8
            for (size_t k = 0; k < kBytes; ++k)
                w = put_char<kWide>(static_cast<signed char>(s[k]), high_end, w);
            s += kBytes;
        }
    } else {
        // One loop over the words. Each word is first copied as it stands,
        // which is all that a word of bytes below 0x80 needs. In any other,
        // byte k goes to w + k: a byte below 0x80 is stored there before it
        // is tested (a load, a store and a branch); one from 0x80 writes its
        // entry there instead and moves w on by the bytes that it adds. The
        // rows lie on 512-byte bounds, so the address
        // of a byte's entry is the row's with the byte's low seven bits put
        // in at bit 2: one instruction (ins) on the device.
        uintptr_t entry_at = reinterpret_cast<uintptr_t>(high_end - 128);
        while (s != last) {
            Word x = mailword::load_aligned(s);
            mailword::store(w, x);
            if (x & kHighs) {
#pragma GCC unroll 8
                for (size_t k = 0; k < kBytes; ++k) {
                    signed char c = static_cast<signed char>(s[k]);
                    w[k] = c;
                    if (__builtin_expect(c < 0, 0)) {
#if defined(__mips_isa_rev) && __mips_isa_rev >= 2
                        asm("ins %0, %1, 2, 7" : "+r"(entry_at) : "r"(c));
#else
                        entry_at = (entry_at & ~uintptr_t{0x1FC}) | ((static_cast<uintptr_t>(c) << 2) & 0x1FC);
#endif
                        uint32_t entry = *reinterpret_cast<const uint32_t *>(entry_at);
                        mailword::store32(w + k, entry);
                        w += entry_added(entry);
                    }
                }
            }
            s += kBytes;
            w += kBytes;
        }
    }
    for (; s < e; ++s)
        w = put_char<kWide>(static_cast<signed char>(*s), high_end, w);
    return w;
}

// One character, exactly its own bytes.
inline char *write_one(signed char c, const uint32_t *high_end, char *w) {
    if (c >= 0) {
        *w = c;
        return w + 1;
    }
    uint32_t e = high_end[c];
    unsigned char bytes[4];
    memcpy(bytes, &e, sizeof bytes);
    for (uint32_t k = 0; k < entry_length(e); ++k)
        w[k] = static_cast<char>(bytes[k]);
    return w + entry_length(e);
}

// The characters from i on that can be written without a room test: those
// for which the room suffices, less the last two of the text, which are
// written exactly so that nothing is stored past the final NUL.
inline size_t untested_run(size_t free, size_t needed, size_t left) {
    size_t fit = free > needed ? (free - needed) / 3 : 0;
    size_t body = left > 2 ? left - 2 : 0;
    return fit < body ? fit : body;
}

template <bool kWide>
int convert_high(const char *s, size_t n, Target t, uint32_t needed, const uint32_t *high_end) {
    char *w = *t.cursor;
    // Callers leave room for the first character; should one not, grow
    // rather than write past the block.
    if (n && static_cast<size_t>(*t.start + *t.capacity - w) < 4 &&
        utf8_buffer_reserve(t.start, t.cursor, &w, t.capacity, 4) != 0)
        return 2;
    char *end = *t.start + *t.capacity;
    for (size_t i = 0; i < n;) {
        if (size_t run = untested_run(static_cast<size_t>(end - w), needed, n - i)) {
            w = write_stretch<kWide>(s + i, run, high_end, w);
            i += run;
            continue;
        }
        w = write_one(static_cast<signed char>(s[i++]), high_end, w);
        if (static_cast<size_t>(end - w) < needed) {
            if (utf8_buffer_reserve(t.start, t.cursor, &w, t.capacity, needed) != 0)
                return 2;
            end = *t.start + *t.capacity;
        }
    }
    *w = '\0';
    *t.cursor = w;
    return 0;
}

constexpr bool kWideTables = MAILLIB_WORD_BITS == 64;

int convert_table(const char *s, size_t n, Target t, const charset_conversion &c) {
#if MAILLIB_WORD_BITS == 64
    const uint32_t *high_end = utf8_wide_tables[c.row] + 256;
#else
    const uint32_t *high_end = utf8_high_tables[c.row] + 128;
#endif
    return convert_high<kWideTables>(s, n, t, c.reserve, high_end);
}

// A row of the table file, the same way; 1 when the file lacks it.
int convert_single_byte(const char *s, size_t n, Target t, const charset_conversion &c) {
    const uint32_t *row = charset_indexes_get().single_byte[c.row];
    return row ? convert_high<false>(s, n, t, c.reserve, row + 128) : 1;
}

int convert_multi_byte(const char *s, size_t n, Target t, const charset_conversion &c) {
    const charset_indexes &tables = charset_indexes_get();
    mb_encoding encoding = static_cast<mb_encoding>(c.row);
    if (!mb_available(encoding, tables))
        return 1;
    return mb_decode(encoding, tables, s, static_cast<uint32_t>(n), t.start, t.cursor, t.capacity);
}

// Codes 1 and 2 write one byte per byte: make room for the whole text first.
// Code 1 also grows once whenever `length` reaches the capacity.
int reserve_whole(Target t, bool force, size_t n) {
    size_t used = static_cast<size_t>(*t.cursor - *t.start);
    if (!force && *t.capacity - used > n)
        return 0;
    if (!regrow(t.start, t.capacity, used, n + 1, force))
        return 2;
    *t.cursor = *t.start + used;
    return 1;
}

int copy_utf8(const char *text, size_t n, Target t, uint32_t length, int *grown) {
    int r = reserve_whole(t, length >= *t.capacity, n);
    if (r == 2)
        return 2;
    memcpy(*t.cursor, text, n + 1);
    *t.cursor += n;
    *grown = r;
    return 0;
}

int copy_ascii(const char *text, size_t n, Target t) {
    if (reserve_whole(t, false, n) == 2)
        return 2;
    char *w = *t.cursor;
    for (size_t i = 0; i < n; ++i)
        w[i] = (static_cast<unsigned char>(text[i]) < 0x80) ? text[i] : '*';
    w[n] = '\0';
    *t.cursor = w + n;
    return 0;
}

} // namespace
} // namespace maillib_utf8

using namespace maillib_utf8;

int32_t utf8_charset_lookup(const char *name) { return name ? lookup_bounded(name, SIZE_MAX) : 0; }

int32_t utf8_charset_lookup_n(const char *name, size_t length) { return lookup_bounded(name, length); }

int utf8_buffer_reserve(char **start, char **cursor, char **work, uint32_t *capacity, uint32_t needed) {
    size_t used = static_cast<size_t>(*work - *start);
    if (*capacity - used >= needed)
        return 0;
    if (!regrow(start, capacity, used, needed, true))
        return -1;
    *work = *start + used;
    *cursor = *work;
    return 0;
}

int utf8_convert(const char *text, int32_t code, char **start, char **cursor, uint32_t *capacity,
                 uint32_t length, int *grown) {
    if (code <= 0 || code >= kCharsetCodes || kCharsetConversions[code].way == charset_way::none)
        return 1;
    const charset_conversion &c = kCharsetConversions[code];
    // The callers give the text's length; it is taken when the text ends
    // there, and measured otherwise.
    size_t n = text[length] == '\0' ? length : strlen(text);
    Target t{start, cursor, capacity};
    int was_grown = 0;
    int r = 0;
    switch (c.way) {
    case charset_way::copy:
        r = copy_utf8(text, n, t, length, &was_grown);
        break;
    case charset_way::ascii:
        r = copy_ascii(text, n, t);
        break;
    case charset_way::high:
        r = convert_table(text, n, t, c);
        break;
    case charset_way::single_byte:
        r = convert_single_byte(text, n, t, c);
        break;
    default:
        r = convert_multi_byte(text, n, t, c);
        break;
    }
    if (r == 0 && grown)
        *grown = was_grown;
    return r;
}

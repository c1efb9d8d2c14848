// Charset codes, the two lookups, and the conversion of single-byte texts to
// UTF-8 into a growable buffer. The conversion tables themselves are generated
// (maillib_utf8_tables.cpp); this file holds the alias lists, the charset
// table, the charset map and the converter.
#include "maillib_utf8.h"

#include <array>
#include <stdint.h>
#include <string.h>
#include <string_view>

#include "maillib_text.h"
#include "maillib_word.h"

// ------------------------------------------------------------- alias lists

constexpr const char *cs_str_utf8[] = {"utf-8", "utf8", nullptr};
constexpr const char *cs_str_ascii[] = {"us-ascii",       "us",          "iso646-US", "iso-ir-6",
                                        "ANSI_X3.4-1968", "ANSI_X3.4-1986", "ISO_646.irv", "ISO646-US",
                                        "IBM367",         "cp367",       "csASCII",   nullptr};
constexpr const char *cs_str_latin1[] = {"ISO-8859-1", "ISO_8859-1", "latin1", "iso-ir-100", "l1",
                                         "ibm819",     "cp819",      "csISOLatin1", nullptr};
constexpr const char *cs_str_latin2[] = {"ISO-8859-2", "ISO_8859-2", "latin2", "iso-ir-101", "l2",
                                         "csISOLatin2", nullptr};
constexpr const char *cs_str_latin3[] = {"ISO-8859-3", "ISO_8859-3", "latin3", "iso-ir-109", "l3",
                                         "csISOLatin3", nullptr};
constexpr const char *cs_str_latin4[] = {"ISO-8859-4", "ISO_8859-4", "latin4", "iso-ir-110", "l4",
                                         "csISOLatin4", nullptr};
constexpr const char *cs_str_latin5[] = {"ISO-8859-9", "ISO_8859-9", "latin5", "iso-ir-148", "l5",
                                         "csISOLatin5", nullptr};
constexpr const char *cs_str_latin6[] = {"ISO-8859-10", "ISO_8859-10", "latin6", "iso-ir-157", "l6",
                                         "csISOLatin6", nullptr};
constexpr const char *cs_str_latin7[] = {"ISO-8859-13", "ISO_8859-13", "latin7", "l7", "csISOLatin7", nullptr};
constexpr const char *cs_str_latin8[] = {"ISO-8859-14", "ISO_8859-14", "latin8", "l8", "csISOLatin8", nullptr};
constexpr const char *cs_str_latin9[] = {"ISO-8859-15", "ISO_8859-15", "latin9", "l9", "csISOLatin9", nullptr};
constexpr const char *cs_str_latin10[] = {"ISO-8859-16", "ISO_8859-16", "latin10", "l10", "csISOLatin10",
                                          nullptr};
constexpr const char *cs_str_win1250[] = {"windows-1250", nullptr};
constexpr const char *cs_str_win1252[] = {"windows-1252", nullptr};
constexpr const char *cs_str_win1254[] = {"windows-1254", nullptr};
constexpr const char *cs_str_win1257[] = {"windows-1257", nullptr};

namespace maillib_utf8 {
namespace {

// --------------------------------------------------------------- charset table

struct CharsetRow {
    int32_t code;
    const char *const *aliases;
};

// Searched in this order; no name stands in two lists.
constexpr std::array<CharsetRow, 16> utf8_charset_table = {{
    {1, cs_str_utf8},     {3, cs_str_latin1},   {11, cs_str_latin9},   {2, cs_str_ascii},
    {4, cs_str_latin2},   {5, cs_str_latin3},   {6, cs_str_latin4},    {7, cs_str_latin5},
    {8, cs_str_latin6},   {9, cs_str_latin7},   {10, cs_str_latin8},   {12, cs_str_latin10},
    {13, cs_str_win1250}, {14, cs_str_win1252}, {15, cs_str_win1254},  {16, cs_str_win1257},
}};

// The longest alias ("ANSI_X3.4-1968") has 14 characters; a longer name
// matches nothing, so the lookups never look further than this.
constexpr size_t kLongestAlias = 14;

// ------------------------------------------------------------- alias index
//
// Header words and Content-Type values look a charset name up each time, so
// the aliases are found through an open-addressed table built at compile
// time from the lists above: the hash of a name's length and three letters
// (case folded) leads to the few aliases worth comparing. No name stands in
// two lists, so the one equal alias is also the first in table order.

constexpr size_t kAliasSlots = 128; // a power of two, over the alias count

struct AliasSlot {
    const char *alias; // null for an empty slot
    uint8_t length;
    uint8_t code;
};

struct AliasIndex {
    std::array<AliasSlot, kAliasSlots> slots;
    size_t longest_probe;
    bool unique;
    bool short_names;
};

constexpr size_t alias_length(const char *a) {
    size_t n = 0;
    while (a[n])
        ++n;
    return n;
}

constexpr bool equal_nocase_n(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (mailtext::to_lower(a[i]) != mailtext::to_lower(b[i]))
            return false;
    return true;
}

constexpr size_t alias_hash(const char *name, size_t n) {
    auto at = [name](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(mailtext::to_lower(name[i]))); };
    return (n * 17 + at(0) * 13 + at(n - 1) * 15 + at(n / 2) * 13) & (kAliasSlots - 1);
}

constexpr AliasIndex make_alias_index() {
    AliasIndex index{};
    index.unique = true;
    index.short_names = true;
    for (const CharsetRow &row : utf8_charset_table)
        for (const char *const *alias = row.aliases; *alias; ++alias) {
            size_t n = alias_length(*alias);
            index.short_names = index.short_names && n > 0 && n <= kLongestAlias;
            size_t s = alias_hash(*alias, n), probe = 1;
            bool repeated = false; // the same name twice in one list counts once
            for (; index.slots[s].alias && !repeated; s = (s + 1) & (kAliasSlots - 1), ++probe)
                if (index.slots[s].length == n && equal_nocase_n(index.slots[s].alias, *alias, n)) {
                    repeated = true;
                    index.unique = index.unique && index.slots[s].code == row.code;
                }
            if (repeated)
                continue;
            index.slots[s] = AliasSlot{*alias, static_cast<uint8_t>(n), static_cast<uint8_t>(row.code)};
            index.longest_probe = probe > index.longest_probe ? probe : index.longest_probe;
        }
    return index;
}

constexpr AliasIndex kAliasIndex = make_alias_index();
static_assert(kAliasIndex.unique, "no name stands in two lists, letter case ignored");
static_assert(kAliasIndex.short_names, "every alias has 1 to kLongestAlias characters");
static_assert(kAliasIndex.longest_probe <= 2, "the alias hash keeps probes short");

// The code of a bounded name, compared up to its first ":" only.
int32_t lookup_bounded(const char *name, size_t length) {
    size_t n = 0;
    while (n < length && n <= kLongestAlias && name[n] && name[n] != ':')
        ++n;
    if (n == 0 || n > kLongestAlias)
        return 0;
    for (size_t s = alias_hash(name, n); kAliasIndex.slots[s].alias; s = (s + 1) & (kAliasSlots - 1)) {
        const AliasSlot &slot = kAliasIndex.slots[s];
        if (slot.length == n && equal_nocase_n(slot.alias, name, n))
            return slot.code;
    }
    return 0;
}

// ----------------------------------------------------------------- growth

// The capacity after growing by half (at least by one byte) until `needed`
// bytes are free after `used`; at least one step when `once` is set. Gives
// false when the size no longer fits the 32-bit capacity.
bool grown_capacity(uint32_t capacity, size_t used, size_t needed, bool once, uint32_t *result) {
    uint64_t c = capacity;
    while (once || c < used || c - used < needed) {
        uint64_t next = c * 3 / 2;
        c = next > c ? next : c + 1;
        if (c > UINT32_MAX)
            return false;
        once = false;
    }
    *result = static_cast<uint32_t>(c);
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

// The number of UTF-8 bytes of an entry: its fourth byte in memory.
inline uint32_t entry_length(uint32_t e) {
    if constexpr (mailword::kBigEndian)
        return e & 0xFF;
    else
        return e >> 24;
}

// One character. `high_end` points just past the 128 entries of the bytes
// 0x80 to 0xFF, so a byte read as a signed char indexes it directly. An
// entry is stored whole (the bytes past the character's own are written over
// by what follows).
//
// On the device (in order, 32-bit) a byte below 0x80 takes a branch and four
// instructions. On 64-bit targets, deep pipelines where a text of mixed
// bytes mispredicts that branch at every other character, high_end belongs
// to the row of utf8_wide_tables, which also holds the bytes below 0x80:
// every byte is then written the same way, without a branch.
inline char *put_char(signed char c, const uint32_t *high_end, char *w) {
    if constexpr (sizeof(Word) > 4) {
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
char *write_stretch(const char *s, size_t n, const uint32_t *high_end, char *w) {
    const char *e = s + n;
    for (; s < e && reinterpret_cast<uintptr_t>(s) % kBytes; ++s)
        w = put_char(static_cast<signed char>(*s), high_end, w);
    // The words end at `last`, a whole number of words on: the loops test
    // one pointer. A run of words of bytes below 0x80 is copied in its own
    // loop; the word that ends it is written byte by byte without being
    // read again.
    const char *last = s + (static_cast<size_t>(e - s) & ~(kBytes - 1));
    while (s != last) {
        Word x = mailword::load_aligned(s);
        while (!(x & kHighs)) {
            mailword::store(w, x);
            s += kBytes;
            w += kBytes;
            if (s == last)
                goto tail;
            x = mailword::load_aligned(s);
        }
#pragma GCC unroll 8
        for (size_t k = 0; k < kBytes; ++k)
            w = put_char(static_cast<signed char>(s[k]), high_end, w);
        s += kBytes;
    }
tail:
    for (; s < e; ++s)
        w = put_char(static_cast<signed char>(*s), high_end, w);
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
            w = write_stretch(s + i, run, high_end, w);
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

int convert_table(const char *s, size_t n, Target t, int32_t code) {
#if MAILLIB_WORD_BITS == 64
    const uint32_t *high_end = utf8_wide_tables[utf8_high_row[code]] + 256;
#else
    const uint32_t *high_end = utf8_high_tables[utf8_high_row[code]] + 128;
#endif
    return convert_high(s, n, t, code == 3 ? 4 : 5, high_end);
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

constexpr bool is_convertible(int32_t code) { return (code >= 1 && code <= 7) || (code >= 11 && code <= 15); }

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
    if (!is_convertible(code))
        return 1;
    // The callers give the text's length; it is taken when the text ends
    // there, and measured otherwise.
    size_t n = text[length] == '\0' ? length : strlen(text);
    Target t{start, cursor, capacity};
    int was_grown = 0;
    int r = code == 1   ? copy_utf8(text, n, t, length, &was_grown)
            : code == 2 ? copy_ascii(text, n, t)
                        : convert_table(text, n, t, code);
    if (r == 0 && grown)
        *grown = was_grown;
    return r;
}

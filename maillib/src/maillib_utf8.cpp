// Charset codes, the two lookups, and the conversion of single-byte texts to
// UTF-8 into a growable buffer. The conversion tables themselves are generated
// (maillib_utf8_tables.cpp); this file holds the alias lists, the charset
// table, the charset map and the converter.
#include "maillib_utf8.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "maillib_text.h"

// ------------------------------------------------------------- alias lists

const char *const cs_str_utf8[] = {"utf-8", "utf8", nullptr};
const char *const cs_str_ascii[] = {"us-ascii",       "us",          "iso646-US", "iso-ir-6",
                                    "ANSI_X3.4-1968", "ANSI_X3.4-1986", "ISO_646.irv", "ISO646-US",
                                    "IBM367",         "cp367",       "csASCII",   nullptr};
const char *const cs_str_latin1[] = {"ISO-8859-1", "ISO_8859-1", "latin1", "iso-ir-100", "l1",
                                     "ibm819",     "cp819",      "csISOLatin1", nullptr};
const char *const cs_str_latin2[] = {"ISO-8859-2", "ISO_8859-2", "latin2", "iso-ir-101", "l2",
                                     "csISOLatin2", nullptr};
const char *const cs_str_latin3[] = {"ISO-8859-3", "ISO_8859-3", "latin3", "iso-ir-109", "l3",
                                     "csISOLatin3", nullptr};
const char *const cs_str_latin4[] = {"ISO-8859-4", "ISO_8859-4", "latin4", "iso-ir-110", "l4",
                                     "csISOLatin4", nullptr};
const char *const cs_str_latin5[] = {"ISO-8859-9", "ISO_8859-9", "latin5", "iso-ir-148", "l5",
                                     "csISOLatin5", nullptr};
const char *const cs_str_latin6[] = {"ISO-8859-10", "ISO_8859-10", "latin6", "iso-ir-157", "l6",
                                     "csISOLatin6", nullptr};
const char *const cs_str_latin7[] = {"ISO-8859-13", "ISO_8859-13", "latin7", "l7", "csISOLatin7", nullptr};
const char *const cs_str_latin8[] = {"ISO-8859-14", "ISO_8859-14", "latin8", "l8", "csISOLatin8", nullptr};
const char *const cs_str_latin9[] = {"ISO-8859-15", "ISO_8859-15", "latin9", "l9", "csISOLatin9", nullptr};
const char *const cs_str_latin10[] = {"ISO-8859-16", "ISO_8859-16", "latin10", "l10", "csISOLatin10",
                                      nullptr};
const char *const cs_str_win1250[] = {"windows-1250", nullptr};
const char *const cs_str_win1252[] = {"windows-1252", nullptr};
const char *const cs_str_win1254[] = {"windows-1254", nullptr};
const char *const cs_str_win1257[] = {"windows-1257", nullptr};

namespace maillib_utf8 {
namespace {

// --------------------------------------------------------------- charset table

struct CharsetRow {
    int32_t code;
    const char *const *aliases;
};

// Searched in this order; no name stands in two lists.
constinit const std::array<CharsetRow, 16> utf8_charset_table = {{
    {1, cs_str_utf8},     {3, cs_str_latin1},   {11, cs_str_latin9},   {2, cs_str_ascii},
    {4, cs_str_latin2},   {5, cs_str_latin3},   {6, cs_str_latin4},    {7, cs_str_latin5},
    {8, cs_str_latin6},   {9, cs_str_latin7},   {10, cs_str_latin8},   {12, cs_str_latin10},
    {13, cs_str_win1250}, {14, cs_str_win1252}, {15, cs_str_win1254},  {16, cs_str_win1257},
}};

// The longest alias ("ANSI_X3.4-1968") has 14 characters; a longer name
// matches nothing, so the lookups never look further than this.
constexpr size_t kLongestAlias = 14;

bool equal_nocase(std::string_view a, const char *b) {
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (!b[i] || mailtext::to_lower(a[i]) != mailtext::to_lower(b[i]))
            return false;
    return b[i] == '\0';
}

// The code of a bounded name, compared up to its first ":" only.
int32_t lookup_bounded(const char *name, size_t length) {
    size_t n = 0;
    while (n < length && n <= kLongestAlias && name[n] && name[n] != ':')
        ++n;
    if (n > kLongestAlias)
        return 0;
    std::string_view key(name, n);
    for (const CharsetRow &row : utf8_charset_table)
        for (const char *const *alias = row.aliases; *alias; ++alias)
            if (equal_nocase(key, *alias))
                return row.code;
    return 0;
}

// ---------------------------------------------------------------- charset map

struct CharsetMap {
    uint8_t first;
    uint8_t last;
    const uint8_t (*entries)[3];
};

// The table-driven codes, indexed by charset code; rows without entries
// belong to codes converted otherwise (or not at all).
constinit const std::array<CharsetMap, 16> utf8_charset_map = {{
    {}, {}, {}, {},
    {0xA0, 0xFF, conv_latin2},  // 4
    {0xA0, 0xFF, conv_latin3},  // 5
    {0xA0, 0xFF, conv_latin4},  // 6
    {0xC0, 0xFF, conv_latin5},  // 7
    {}, {}, {},
    {0xA4, 0xBE, conv_latin9},  // 11
    {0xA0, 0xFF, conv_latin10}, // 12
    {},
    {0x80, 0x9F, conv_win1252}, // 14
    {},
}};

// The rows of the map belong to these codes only.
constexpr bool is_table_code(int32_t code) {
    return code == 4 || code == 5 || code == 6 || code == 7 || code == 11 || code == 12 || code == 14;
}

// Position of a byte in conv_windows1254 (D0 DD DE F0 FD FE), or -1.
constexpr std::array<int8_t, 256> make_win1254_index() {
    std::array<int8_t, 256> t{};
    for (auto &v : t)
        v = -1;
    constexpr std::array<uint8_t, 6> bytes = {0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE};
    for (size_t i = 0; i < bytes.size(); ++i)
        t[bytes[i]] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kWin1254Index = make_win1254_index();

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

inline char *put_latin1(unsigned c, char *w) {
    w[0] = static_cast<char>(0xC0 | (c >> 6));
    w[1] = static_cast<char>(0x80 | (c & 0x3F));
    return w + 2;
}

inline char *put_entry(const uint8_t *e, char *w) {
    w[0] = static_cast<char>(e[0]);
    w[1] = static_cast<char>(e[1]);
    if (!e[2])
        return w + 2;
    w[2] = static_cast<char>(e[2]);
    return w + 3;
}

struct Target {
    char **start;
    char **cursor;
    uint32_t *capacity;
};

// One pass over `s`: ASCII is copied, every byte from 0x80 up goes through
// `high`. After each character `needed` bytes must be free (the largest
// character and the NUL), else the block grows.
template <class High>
int convert_bytes(const unsigned char *s, Target t, uint32_t needed, High high) {
    char *w = *t.cursor;
    // Callers leave room for the first character; should one not, grow
    // rather than write past the block.
    if (*s && static_cast<size_t>(*t.start + *t.capacity - w) < 4 &&
        utf8_buffer_reserve(t.start, t.cursor, &w, t.capacity, 4) != 0)
        return 2;
    char *end = *t.start + *t.capacity;
    for (unsigned c; (c = *s) != 0; ++s) {
        if (c < 0x80)
            *w++ = static_cast<char>(c);
        else
            w = high(c, w);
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

int convert_table(const unsigned char *s, Target t, int32_t code) {
    const CharsetMap m = utf8_charset_map[static_cast<size_t>(code)];
    if (code == 3)
        return convert_bytes(s, t, 4, [](unsigned c, char *w) { return put_latin1(c, w); });
    if (is_table_code(code))
        return convert_bytes(s, t, 5, [m](unsigned c, char *w) {
            return (c >= m.first && c <= m.last) ? put_entry(m.entries[c - m.first], w) : put_latin1(c, w);
        });
    if (code == 13) // windows-1250 agrees with ISO-8859-2 from 0xBF on
        return convert_bytes(s, t, 5, [](unsigned c, char *w) {
            return c <= 0xBE ? put_entry(conv_win1250[c - 0x80], w) : put_entry(conv_latin2[c - 0xA0], w);
        });
    // code 15: windows-1254 is windows-1252 except for six Turkish letters
    return convert_bytes(s, t, 5, [](unsigned c, char *w) {
        if (c <= 0x9F)
            return put_entry(conv_win1252[c - 0x80], w);
        int i = kWin1254Index[c];
        return i >= 0 ? put_entry(conv_windows1254[i], w) : put_latin1(c, w);
    });
}

// Codes 1 and 2 write one byte per byte: make room for the whole text first.
// Code 1 also grows once whenever `length` reaches the capacity.
int reserve_whole(const char *text, Target t, bool force, size_t *n) {
    *n = strlen(text);
    size_t used = static_cast<size_t>(*t.cursor - *t.start);
    if (!force && *t.capacity - used > *n)
        return 0;
    if (!regrow(t.start, t.capacity, used, *n + 1, force))
        return 2;
    *t.cursor = *t.start + used;
    return 1;
}

int copy_utf8(const char *text, Target t, uint32_t length, int *grown) {
    size_t n = 0;
    int r = reserve_whole(text, t, length >= *t.capacity, &n);
    if (r == 2)
        return 2;
    memcpy(*t.cursor, text, n + 1);
    *t.cursor += n;
    *grown = r;
    return 0;
}

int copy_ascii(const char *text, Target t) {
    size_t n = 0;
    if (reserve_whole(text, t, false, &n) == 2)
        return 2;
    char *w = *t.cursor;
    for (size_t i = 0; i < n; ++i)
        w[i] = (static_cast<unsigned char>(text[i]) < 0x80) ? text[i] : '*';
    w[n] = '\0';
    *t.cursor = w + n;
    return 0;
}

constexpr bool is_convertible(int32_t code) { return (code >= 1 && code <= 7) || (code >= 11 && code <= 15); }

// The first "charset" (letter case significant) that begins within the first
// 60 characters, or null.
const char *find_charset(const char *text) {
    for (size_t i = 0; i < 60 && text[i]; ++i)
        if (strncmp(text + i, "charset", 7) == 0)
            return text + i;
    return nullptr;
}

// The unquoted value from p: up to the first space (or a carriage return
// before it); with no space at all, up to the first ";", else the first
// carriage return, else the end.
const char *unquoted_end(const char *p) {
    if (const char *sp = strchr(p, ' ')) {
        const void *cr = memchr(p, '\r', static_cast<size_t>(sp - p));
        return cr ? static_cast<const char *>(cr) : sp;
    }
    if (const char *semi = strchr(p, ';'))
        return semi;
    if (const char *cr = strchr(p, '\r'))
        return cr;
    return p + strlen(p);
}

} // namespace
} // namespace maillib_utf8

using namespace maillib_utf8;

int32_t utf8_charset_lookup(const char *name) { return name ? lookup_bounded(name, SIZE_MAX) : 0; }

int32_t mime_charset_of(const char *text) {
    const char *c = text ? find_charset(text) : nullptr;
    if (!c)
        return 0;
    const char *eq = nullptr;
    for (size_t k = 7; k < 10 && c[k] && !eq; ++k)
        if (c[k] == '=')
            eq = c + k;
    if (!eq)
        return 0;
    const char *p = eq + 1;
    const char *begin = p;
    const char *end = nullptr;
    if (p[0] == '"' || (p[0] && p[1] == '"')) {
        begin = p + (p[0] == '"' ? 1 : 2);
        end = strchr(begin, '"');
        if (!end)
            return 0;
    } else {
        end = unquoted_end(p);
    }
    if (end > begin && end[-1] == ';')
        --end;
    return lookup_bounded(begin, static_cast<size_t>(end - begin));
}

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
    Target t{start, cursor, capacity};
    int was_grown = 0;
    int r = code == 1   ? copy_utf8(text, t, length, &was_grown)
            : code == 2 ? copy_ascii(text, t)
                        : convert_table(reinterpret_cast<const unsigned char *>(text), t, code);
    if (r == 0 && grown)
        *grown = was_grown;
    return r;
}

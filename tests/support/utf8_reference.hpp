// A reading of RFC 3629 of its own, for the tests and fuzz targets to check
// the library's handling of UTF-8 against: the code point is put together
// first, then checked against the shortest form of its length, the
// surrogates and U+10FFFF (the library decides by a table of lead bytes).
// Header-only and free of the C++ runtime, for the plain fuzz replays too.
#ifndef UTF8_REFERENCE_HPP
#define UTF8_REFERENCE_HPP

#include <stddef.h>
#include <stdint.h>

namespace mailtest {

// The length of the well-formed UTF-8 character at p (first byte from 0x80
// up) within n bytes, or 0 when none starts there.
inline size_t utf8_char_length(const unsigned char *p, size_t n) {
    size_t len = p[0] >= 0xF8 ? 0 : p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (len == 0 || len > n)
        return 0;
    uint32_t cp = p[0] & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (p[k] & 0x3Fu);
    }
    const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

} // namespace mailtest

#endif

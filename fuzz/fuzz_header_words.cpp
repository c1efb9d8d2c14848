// RFC 2047 encoded words of one header value: null or a fresh text. A text
// without "=?" (the input, or a decoded value decoded again) is plain: each
// well-formed UTF-8 character stays, white space becomes a blank, every other
// byte from 0x80 a "*", checked against a reading of RFC 3629 of its own.
#include "fuzz_support.hpp"
#include "maillib_mime.h"

namespace {

// The length of the well-formed UTF-8 character at p (first byte from 0x80
// up) within n bytes, or 0: the code point is put together, then checked
// against the shortest form of its length, the surrogates and U+10FFFF.
size_t utf8_char(const unsigned char *p, size_t n) {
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

// Checks the decoding of a plain text (no "=?").
void check_plain(const char *text, const char *decoded) {
    FUZZ_CHECK(decoded != nullptr);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t n = strlen(text);
    FUZZ_CHECK(strlen(decoded) == n);
    for (size_t i = 0; i < n;) {
        size_t len = p[i] >= 0x80 ? utf8_char(p + i, n - i) : 0;
        if (len) {
            FUZZ_CHECK(memcmp(decoded + i, text + i, len) == 0);
            i += len;
            continue;
        }
        unsigned char c = p[i];
        char want = c == ' ' || (c >= '\t' && c <= '\r') ? ' ' : c >= 0x80 ? '*' : static_cast<char>(c);
        FUZZ_CHECK(decoded[i] == want);
        ++i;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Account account;
    fuzz::Text text(data, size);
    char *decoded = mime_decode_header_words(text.get());
    if (!strstr(text.get(), "=?"))
        check_plain(text.get(), decoded);
    if (decoded) {
        // A second pass over decoded text must work as well.
        char *again = mime_decode_header_words(decoded);
        if (!strstr(decoded, "=?"))
            check_plain(decoded, again);
        slab_cbcontext_free(again, "fuzz", __LINE__);
    }
    slab_cbcontext_free(decoded, "fuzz", __LINE__);
    return 0;
}

// Charset conversion for every code: the first byte picks the code (0 to
// kCharsetCodes, the last one past the registry's codes), the rest is the text. The text is converted twice into one buffer sized the
// way the library's callers size it.
#include "fuzz_mb.hpp"
#include "fuzz_support.hpp"
#include "maillib_charsets.h"
#include "maillib_utf8.h"
#include "replay_dump.h"

namespace {

// One conversion appended at the cursor; checks the buffer afterwards.
int convert(const fuzz::Text &text, int32_t code, char **start, char **cursor, uint32_t *capacity) {
    const size_t offset = static_cast<size_t>(*cursor - *start);
    int grown = -1;
    int rc = utf8_convert(text.get(), code, start, cursor, capacity, static_cast<uint32_t>(text.size()), &grown);
    FUZZ_CHECK(rc == 0 || rc == 1);
    fuzz::dump::number("utf8_convert", rc);
    fuzz::dump::number("grown", grown);
    if (rc == 1) {
        FUZZ_CHECK(grown == -1);
        FUZZ_CHECK(static_cast<size_t>(*cursor - *start) == offset);
        return rc;
    }
    FUZZ_CHECK(grown == 0 || grown == 1);
    FUZZ_CHECK(*cursor >= *start + offset && *cursor < *start + *capacity);
    FUZZ_CHECK(**cursor == '\0');
    const char *out = *start + offset;
    const size_t n = static_cast<size_t>(*cursor - out);
    FUZZ_CHECK(strlen(out) == n);
    fuzz::dump::bytes("converted", out, n);
    if (code == 1)
        FUZZ_CHECK(n == text.size() && memcmp(out, text.get(), n) == 0);
    else if (code == 2)
        FUZZ_CHECK(n == text.size());
    else if (kCharsetConversions[code].way == charset_way::multi_byte) // the decoders reach beyond U+FFFF
        FUZZ_CHECK(fuzz::is_utf8(reinterpret_cast<const unsigned char *>(out), n));
    else
        FUZZ_CHECK(fuzz::is_utf8_bmp(reinterpret_cast<const unsigned char *>(out), n));
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    fuzz::Account account;
    const int32_t code = data[0] % (kCharsetCodes + 1);
    fuzz::dump::number("code", code);
    fuzz::Text text(data + 1, size - 1);
    // Room for the first text as callers give it; the second conversion
    // relies on the converter's growth (every code from 3 keeps room itself).
    uint32_t capacity = utf8_initial_capacity(static_cast<uint32_t>(text.size()));
    char *start = static_cast<char *>(slab_dmalloc(capacity, "fuzz", __LINE__));
    FUZZ_CHECK(start != nullptr);
    char *cursor = start;
    if (convert(text, code, &start, &cursor, &capacity) == 0 && code >= 3)
        convert(text, code, &start, &cursor, &capacity);
    slab_cbcontext_free(start, "fuzz", __LINE__);
    return 0;
}

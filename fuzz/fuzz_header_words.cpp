// RFC 2047 encoded words of one header value: null or a fresh text. A text
// without "=?" (the input, or a decoded value decoded again) is plain: each
// well-formed UTF-8 character stays, white space becomes a blank, every other
// byte from 0x80 a "*", checked against a reading of RFC 3629 of its own
// (utf8_reference.hpp). No result holds a CR or LF.
#include "fuzz_support.hpp"
#include "maillib_mime.h"
#include "replay_dump.h"
#include "utf8_reference.hpp"

namespace {

// Checks the decoding of a plain text (no "=?").
void check_plain(const char *text, const char *decoded) {
    FUZZ_CHECK(decoded != nullptr);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t n = strlen(text);
    FUZZ_CHECK(strlen(decoded) == n);
    for (size_t i = 0; i < n;) {
        size_t len = p[i] >= 0x80 ? mailtest::utf8_char_length(p + i, n - i) : 0;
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
    fuzz::dump::text("mime_decode_header_words", decoded);
    if (!strstr(text.get(), "=?"))
        check_plain(text.get(), decoded);
    // No line end comes out: decoded from a word or plain, CR and LF are
    // blanks, so a decoded value written as a header line stays one line.
    FUZZ_CHECK(!decoded || !strpbrk(decoded, "\r\n"));
    if (decoded) {
        // A second pass over decoded text must work as well.
        char *again = mime_decode_header_words(decoded);
        fuzz::dump::text("again", again);
        if (!strstr(decoded, "=?"))
            check_plain(decoded, again);
        slab_cbcontext_free(again, "fuzz", __LINE__);
    }
    slab_cbcontext_free(decoded, "fuzz", __LINE__);
    return 0;
}

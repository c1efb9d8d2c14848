// RFC 2047 encoded words of one header value: null or a fresh text.
#include "fuzz_support.hpp"
#include "maillib_mime.h"
#include "replay_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Account account;
    fuzz::Text text(data, size);
    char *decoded = mime_decode_header_words(text.get());
    fuzz::dump::text("mime_decode_header_words", decoded);
    if (decoded) {
        // A second pass over decoded text must work as well.
        char *again = mime_decode_header_words(decoded);
        fuzz::dump::text("again", again);
        slab_cbcontext_free(again, "fuzz", __LINE__);
    }
    slab_cbcontext_free(decoded, "fuzz", __LINE__);
    return 0;
}

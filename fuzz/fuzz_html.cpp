// HTML to text: always a 4093-byte block holding a text of at most 4089
// bytes, whatever the input.
#include "fuzz_support.hpp"
#include "maillib_html.h"
#include "replay_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Account account;
    fuzz::Text text(data, size);
    char *out = html_to_text(text.get());
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(strnlen(out, kHtmlBlock) <= 4089);
    FUZZ_CHECK(out[kHtmlBlock - 1] == '\0');
    fuzz::dump::text("html_to_text", out);
    slab_cbcontext_free(out, "fuzz", __LINE__);
    return 0;
}

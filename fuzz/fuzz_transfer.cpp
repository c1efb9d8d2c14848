// The transfer decoders: quoted-printable (both flags) is never longer than
// its input; base64 gives at most three bytes for every four used characters.
#include "fuzz_support.hpp"
#include "maillib_mime.h"
#include "replay_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Account account;
    fuzz::Text text(data, size);
    for (int flag = 0; flag < 2; ++flag) {
        char *qp = mime_qp_decode(text.get(), flag);
        FUZZ_CHECK(qp != nullptr);
        FUZZ_CHECK(strlen(qp) <= text.size());
        fuzz::dump::text(flag ? "mime_qp_decode_1" : "mime_qp_decode_0", qp);
        slab_cbcontext_free(qp, "fuzz", __LINE__);
    }
    char *b64 = mime_base64_decode(text.get());
    FUZZ_CHECK(b64 != nullptr);
    FUZZ_CHECK(strlen(b64) <= (text.size() + 3) / 4 * 3);
    fuzz::dump::text("mime_base64_decode", b64);
    slab_cbcontext_free(b64, "fuzz", __LINE__);
    const int32_t code = mime_encoding_code(text.get());
    FUZZ_CHECK(code >= 0 && code <= 3);
    fuzz::dump::number("mime_encoding_code", code);
    return 0;
}

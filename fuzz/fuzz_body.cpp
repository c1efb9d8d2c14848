// Body decoding of one mail: the input up to its first empty line is the
// header (one line each), the rest the body. Decoded twice, without and with
// HTML; the display text is null, the notice, a plain text of at most 4087
// bytes or an HTML reduction of at most 4089, or the raw body left alone.
#include <string_view>

#include "fuzz_support.hpp"
#include "maillib.h"
#include "maillib_mime.h"
#include "replay_dump.h"

namespace {

// Splits `text` in place: returns the body, having fed the header lines.
char *feed_header(mailhdr_t *header, char *text) {
    char *line = text;
    while (*line) {
        char *eol = strchr(line, '\n');
        char *next = eol ? eol + 1 : line + strlen(line);
        if (eol) {
            *eol = '\0';
            if (eol > line && eol[-1] == '\r')
                eol[-1] = '\0';
        }
        if (*line == '\0')
            return next;
        mailhdr_parseline(header, line);
        line = next;
    }
    return line;
}

void decode(mailhdr_t *header, const char *body, int allow_html) {
    const size_t raw = strlen(body);
    mail_body_t record{header, slab_dstrdup(body, "fuzz", __LINE__), MIME_ATTACH_NONE};
    FUZZ_CHECK(record.text != nullptr);
    mime_decode_body(&record, allow_html);
    FUZZ_CHECK(mime_walk_depth == 0);
    FUZZ_CHECK(record.attachment_state >= MIME_ATTACH_NONE && record.attachment_state <= MIME_ATTACH_SEEN);
    fuzz::dump::number("allow_html", allow_html);
    fuzz::dump::text("mime_decode_body", record.text);
    fuzz::dump::number("attachment_state", record.attachment_state);
    if (record.text) {
        size_t n = strlen(record.text);
        FUZZ_CHECK(n <= 4089 || (n == raw && std::string_view(record.text) == body));
    }
    mime_free_buffer(&record.text);
    FUZZ_CHECK(record.text == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Account account;
    mailhdr_init();
    fuzz::Text text(data, size);
    mailhdr_t *header = mailhdr_alloc();
    FUZZ_CHECK(header != nullptr);
    const char *body = feed_header(header, text.get());
    decode(header, body, 0);
    decode(header, body, 1);
    mailhdr_free(header);
    return 0;
}

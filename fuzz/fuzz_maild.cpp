// The daemon's replies: the first byte picks the overview or the body parser,
// the rest is the reply. The reply must come back byte for byte, and the
// record must hold only what a reply can give.
#include "fuzz_support.hpp"
#include "maildparse.h"
#include "replay_dump.h"

namespace {

void check_list(const maild_mail_t *mail) {
    for (; mail; mail = mail->next) {
        FUZZ_CHECK(mail->uid && mail->from && mail->subject);
        FUZZ_CHECK(mail->state >= MAILD_STATE_OTHER && mail->state <= MAILD_STATE_INVISIBLE);
        FUZZ_CHECK(mail->attach >= MAILD_ATTACH_NONE && mail->attach <= MAILD_ATTACH_YES);
        fuzz::dump::text("uid", mail->uid);
        fuzz::dump::text("from", mail->from);
        fuzz::dump::text("subject", mail->subject);
        fuzz::dump::number("date", mail->date);
        fuzz::dump::number("maild_time_to_time_t", static_cast<long long>(maild_time_to_time_t(mail->date)));
        fuzz::dump::number("state", mail->state);
        fuzz::dump::number("attach", mail->attach);
    }
}

// Everything a parser stored in the record but the list (check_list has it).
void dump_record(const char *parser, int rc, const maild_polled_acc_t &record) {
    fuzz::dump::number(parser, rc);
    fuzz::dump::text("server", record.server);
    fuzz::dump::number("port", record.port);
    fuzz::dump::text("user", record.user);
    fuzz::dump::number("number", record.number);
    fuzz::dump::number("number_new", record.number_new);
    fuzz::dump::number("number_marked", record.number_marked);
    fuzz::dump::number("error_code", record.error_code);
    fuzz::dump::text("body_uid", record.body_uid);
    fuzz::dump::text("text", record.text);
}

const char *parser_name(bool body) { return body ? "maild_parse_body" : "maild_parse_overview"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    fuzz::Account account;
    const bool body = data[0] & 1;
    fuzz::Text reply(data + 1, size - 1);
    const fuzz::Text original(data + 1, size - 1);
    maild_polled_acc_t record{};
    int rc = body ? maild_parse_body(reply.get(), &record) : maild_parse_overview(reply.get(), &record);
    FUZZ_CHECK(rc == 0 || rc == 1);
    dump_record(parser_name(body), rc, record);
    FUZZ_CHECK(memcmp(reply.get(), original.get(), original.size() + 1) == 0);
    // Three characters read as atoi reads them: "-99" to "999".
    FUZZ_CHECK(record.error_code >= -99 && record.error_code <= 999);
    if (body)
        FUZZ_CHECK(record.mail_list == nullptr && (rc == 0 || (record.body_uid && record.text)));
    check_list(record.mail_list);
    // A second reply into the released record, as callers reuse it.
    maild_free_polled_acc_content(&record);
    rc = body ? maild_parse_overview(reply.get(), &record) : maild_parse_body(reply.get(), &record);
    FUZZ_CHECK(rc == 0 || rc == 1);
    dump_record(parser_name(!body), rc, record);
    check_list(record.mail_list);
    FUZZ_CHECK(memcmp(reply.get(), original.get(), original.size() + 1) == 0);
    maild_free_polled_acc_content(&record);
    return 0;
}

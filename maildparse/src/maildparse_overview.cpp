// The overview reply: its header part and ERROR form, and the server field
// that every reply of the daemon carries. The list part is read in
// maildparse_list.cpp.
#include "maildparse_internal.h"
#include "maildparse_split.h"

namespace maildparse {

namespace {

constexpr std::string_view kErrorForm = "ERROR\toverview";
constexpr std::string_view kListMarker = "\tlist:<_mail>";
constexpr std::string_view kServerMarker = "\tserver:";
constexpr size_t kCodeAt = 15;    // three digits of the error code
constexpr size_t kCodeLength = 3;
constexpr size_t kMessageAt = 19; // first message, up to the next tab

struct CountField {
    std::string_view name;
    int32_t maild_polled_acc_t::*member;
};

constexpr CountField kCounts[] = {
    {"number:", &maild_polled_acc_t::number},
    {"number_new:", &maild_polled_acc_t::number_new},
    {"number_marked:", &maild_polled_acc_t::number_marked},
};

// "ERROR\toverview\tCCC\tmessage...\tserver:...[\tmessage2]...": the code,
// the message (the second one when present) and the server field.
int parse_error_form(std::string_view text, maild_polled_acc_t *record) {
    record->error_code = read_decimal(take(drop(text, kCodeAt), kCodeLength));
    size_t marker = text.find(kServerMarker);
    if (marker == std::string_view::npos)
        return 0;
    Splitter fields(drop(text, marker + 1), '\t');
    std::string_view server, message;
    (void)fields.next(server);
    if (fields.next(message))
        maild_copy_error_text(&record->text, message, false);
    else
        maild_copy_error_text(&record->text, drop(text, kMessageAt), true);
    return maild_parse_server(server, record);
}

// "OK\toverview\t<server field>\tnumber:N\tnumber_new:N\tnumber_marked:N..."
// then, from the first "\tlist:<_mail>" on, the list part.
int parse_ok_form(std::string_view text, maild_polled_acc_t *record) {
    size_t marker = text.find(kListMarker);
    Splitter fields(take(text, marker), '\t');
    std::string_view field;
    if (!fields.next(field) || field != "OK" || !fields.next(field) || field != "overview")
        return 0;
    if (!fields.next(field) || !maild_parse_server(field, record))
        return 0;
    for (const CountField &count : kCounts) {
        if (!fields.next(field) || !begins_with(field, count.name))
            return 0;
        record->*count.member = read_decimal(drop(field, count.name.size()));
    }
    if (marker == std::string_view::npos)
        return 1;
    return parse_mail_list(drop(text, marker + kListMarker.size()), record);
}

} // namespace

int maild_parse_server(std::string_view field, maild_polled_acc_t *record) {
    Splitter pieces(field, ',');
    std::string_view server, port, user;
    if (!pieces.next(server) || !pieces.next(port) || !pieces.next(user))
        return 0;
    if (!begins_with(server, "server:") || !begins_with(port, "port:") || !begins_with(user, "user:"))
        return 0;
    record->port = static_cast<uint16_t>(read_decimal(drop(port, 5)));
    record->server = copy_text(drop(server, 7), __LINE__);
    record->user = copy_text(drop(user, 5), __LINE__);
    return record->server && record->user ? 1 : 0;
}

void maild_copy_error_text(char **destination, std::string_view source, bool stop_at_tab) {
    *destination = copy_text(stop_at_tab ? until(source, '\t') : source, __LINE__);
}

} // namespace maildparse

using namespace maildparse;

extern "C" int maild_parse_overview(const char *reply, maild_polled_acc_t *record) {
    if (!record)
        return 0;
    clear_record(record);
    if (!reply)
        return 0;
    std::string_view text = view_of(reply);
    if (begins_with(text, kErrorForm))
        return parse_error_form(text, record);
    return parse_ok_form(text, record);
}

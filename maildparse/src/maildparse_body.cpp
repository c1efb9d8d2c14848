// The body reply: the uid and body text of one mail, or the daemon's error.
#include "maildparse_internal.h"

namespace maildparse {

namespace {

constexpr std::string_view kOkForm = "OK\tbody\tserver";
constexpr std::string_view kErrorForm = "ERROR\tbody\t";
constexpr std::string_view kInfoMarker = "\tinfo:<_mail><_uid>";
constexpr std::string_view kEndMarker = "</_uid></_mail>\tbody:";
constexpr std::string_view kServerMarker = "\tserver:";
constexpr size_t kServerAt = 8;   // the server field follows "OK\tbody\t"
constexpr size_t kInfoFrom = 9;   // the info marker is searched from here on
constexpr size_t kCodeAt = 11;    // three digits of the error code
constexpr size_t kCodeLength = 3;
constexpr size_t kMessageAt = 15; // the message runs to the end of the reply

// "OK\tbody\t<server field>\tinfo:<_mail><_uid>UID</_uid></_mail>\tbody:BODY"
int parse_ok_form(std::string_view text, maild_polled_acc_t *record) {
    size_t info = text.find(kInfoMarker, kInfoFrom);
    if (info == std::string_view::npos)
        return 0;
    if (!maild_parse_server(std::string_view(text.data() + kServerAt, info - kServerAt), record))
        return 0;
    std::string_view after = drop(text, info + kInfoMarker.size());
    size_t end = after.find(kEndMarker);
    if (end == std::string_view::npos)
        return 0;
    record->body_uid = copy_text(take(after, end), __LINE__);
    if (!record->body_uid)
        return 0;
    record->text = copy_text(drop(after, end + kEndMarker.size()), __LINE__);
    if (!record->text) {
        release(record->body_uid, __LINE__);
        record->body_uid = nullptr;
        return 0;
    }
    return 1;
}

// "ERROR\tbody\tCCC\tmessage...[\tserver:<server field to the end>]": the
// message is everything from byte 15 on, the server field included.
int parse_error_form(std::string_view text, maild_polled_acc_t *record) {
    record->error_code = read_decimal(take(drop(text, kCodeAt), kCodeLength));
    if (text.size() >= kMessageAt)
        maild_copy_error_text(&record->text, drop(text, kMessageAt), false);
    size_t marker = text.find(kServerMarker);
    if (marker != std::string_view::npos)
        (void)maild_parse_server(drop(text, marker + 1), record);
    return 0;
}

} // namespace

} // namespace maildparse

using namespace maildparse;

extern "C" int maild_parse_body(const char *reply, maild_polled_acc_t *record) {
    if (!record)
        return 0;
    clear_record(record);
    if (!reply)
        return 0;
    std::string_view text = view_of(reply);
    if (begins_with(text, kOkForm))
        return parse_ok_form(text, record);
    if (begins_with(text, kErrorForm))
        return parse_error_form(text, record);
    return 0;
}

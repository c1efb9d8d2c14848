// The list part of an overview reply: entries cut at every "<_mail>", each of
// six tagged values in a fixed order, appended in reply order.
#include <array>

#include "maildparse_internal.h"
#include "tulcsock.h"

namespace maildparse {

namespace {

constexpr std::string_view kMail = "<_mail>";

struct Tag {
    std::string_view open;
    std::string_view close;
};

enum Value : size_t { kFrom, kSubject, kUid, kDateSec, kState, kAttach, kValues };

constexpr std::array<Tag, kValues> kTags = {{
    {"<_from>", "</_from>"},
    {"<_subject>", "</_subject>"},
    {"<_uid>", "</_uid>"},
    {"<_date_sec>", "</_date_sec>"},
    {"<_state>", "</_state>"},
    {"<_attach>", "</_attach>"},
}};

using Values = std::array<std::string_view, kValues>;

// Each opening tag follows the closing tag before it directly (the first one
// opens the entry); a value runs to the first occurrence of its own closing
// tag. Whatever follows the last closing tag is ignored.
bool read_values(std::string_view entry, Values &values) {
    for (size_t i = 0; i < kValues; ++i) {
        if (!begins_with(entry, kTags[i].open))
            return false;
        entry = drop(entry, kTags[i].open.size());
        size_t end = entry.find(kTags[i].close);
        if (end == std::string_view::npos)
            return false;
        values[i] = take(entry, end);
        entry = drop(entry, end + kTags[i].close.size());
    }
    return true;
}

constexpr int32_t state_code(std::string_view text) {
    if (text == "read")
        return MAILD_STATE_READ;
    if (text == "invisible")
        return MAILD_STATE_INVISIBLE;
    return MAILD_STATE_OTHER;
}

constexpr int32_t attach_code(std::string_view text) {
    if (text == "yes")
        return MAILD_ATTACH_YES;
    if (text == "mostlikely")
        return MAILD_ATTACH_MOSTLIKELY;
    return MAILD_ATTACH_NONE;
}

enum class Entry { kAdded, kLeftOut, kFailed };

// Reads one entry text and links a new mail entry at *tail. The entry is left
// out when its block cannot be had; a malformed entry or a failed copy fails.
Entry add_entry(std::string_view text, maild_mail_t **tail) {
    Values values;
    if (!read_values(text, values))
        return Entry::kFailed;
    char *from = copy_text(values[kFrom], __LINE__);
    char *subject = from ? copy_text(values[kSubject], __LINE__) : nullptr;
    char *uid = subject ? copy_text(values[kUid], __LINE__) : nullptr;
    maild_mail_t *mail = uid ? static_cast<maild_mail_t *>(slab_dmalloc(sizeof *mail, kUnit, __LINE__)) : nullptr;
    if (!mail) {
        Entry result = uid ? Entry::kLeftOut : Entry::kFailed;
        release(from, __LINE__);
        release(subject, __LINE__);
        release(uid, __LINE__);
        return result;
    }
    *mail = maild_mail_t{uid, from, subject, read_decimal(values[kDateSec]), state_code(values[kState]),
                         attach_code(values[kAttach]), nullptr};
    *tail = mail;
    return Entry::kAdded;
}

} // namespace

int parse_mail_list(std::string_view list, maild_polled_acc_t *record) {
    maild_mail_t **tail = &record->mail_list;
    for (;;) {
        size_t next = list.find(kMail);
        switch (add_entry(take(list, next), tail)) {
        case Entry::kAdded:
            tail = &(*tail)->next;
            break;
        case Entry::kLeftOut:
            break;
        case Entry::kFailed:
            maild_overview_remove_all(&record->mail_list);
            return 0;
        }
        if (next == std::string_view::npos)
            return 1;
        list = drop(list, next + kMail.size());
    }
}

} // namespace maildparse

// The polled account record and its mail list: search, removal, release; and
// the small readers the two reply parsers share.
#include <string.h>

#include "maildparse_internal.h"
#include "tulcsock.h"

namespace maildparse {

namespace {

// Spelled out rather than taken from isspace, so the result depends neither on the locale nor on
// the sign of char.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Releases one entry and the strings it owns.
void release_entry(maild_mail_t *entry) {
    // The strings go first because their pointers are read from the entry itself.
    release(entry->uid, __LINE__);
    release(entry->from, __LINE__);
    release(entry->subject, __LINE__);
    release(entry, __LINE__);
}

} // namespace

std::string_view view_of(const char *text) {
    return text ? std::string_view(text, strlen(text)) : std::string_view();
}

int32_t read_decimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Unsigned, because signed overflow would be undefined while this wraps: "4294967297" gives 1.
    // For " -12x" the loop stops at x with 12, and 0u - 12 is 4294967284, which the cast turns
    // into -12.
    uint32_t value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

char *copy_text(std::string_view text, int line) {
    // The extra byte holds the terminator, so an empty text still gets a block of its own and null
    // means only that the allocation failed.
    char *copy = static_cast<char *>(slab_dmalloc(text.size() + 1, kUnit, line));
    if (copy) {
        // An empty view may hold a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty())
            memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

void release(void *block, int line) {
    if (block)
        slab_cbcontext_free(block, kUnit, line);
}

void clear_record(maild_polled_acc_t *record) {
    memset(record, 0, sizeof *record);
    record->port = MAILD_DEFAULT_PORT;
}

} // namespace maildparse

using namespace maildparse;

extern "C" maild_mail_t *maild_overview_find(maild_mail_t *first, const char *uid) {
    if (!uid)
        return nullptr;
    for (maild_mail_t *entry = first; entry; entry = entry->next) {
        if (entry->uid && strcmp(entry->uid, uid) == 0)
            return entry;
    }
    return nullptr;
}

extern "C" int maild_overview_remove(maild_mail_t **head, const char *uid) {
    if (!head || !uid)
        return 0;
    // link is the address of the pointer that leads to the entry, either *head or the previous
    // entry's next, so removing the first entry needs no special case.
    for (maild_mail_t **link = head; *link; link = &(*link)->next) {
        maild_mail_t *entry = *link;
        if (entry->uid && strcmp(entry->uid, uid) == 0) {
            *link = entry->next;
            // Released only once unlinked; uid may be the entry's own string, so it must not be
            // read after this.
            release_entry(entry);
            return 1;
        }
    }
    return 0;
}

extern "C" void maild_overview_remove_all(maild_mail_t **head) {
    if (!head)
        return;
    maild_mail_t *entry = *head;
    while (entry) {
        // Read before the release, which frees the entry holding it.
        maild_mail_t *next = entry->next;
        release_entry(entry);
        entry = next;
    }
    *head = nullptr;
}

extern "C" void maild_free_polled_acc_content(maild_polled_acc_t *record) {
    if (!record)
        return;
    release(record->server, __LINE__);
    release(record->user, __LINE__);
    release(record->text, __LINE__);
    release(record->body_uid, __LINE__);
    // The released strings are forgotten, so that a second release of the
    // same record, or a read before the next parse, meets null rather than
    // freed memory.
    record->server = nullptr;
    record->user = nullptr;
    record->text = nullptr;
    record->body_uid = nullptr;
    // This call also nulls mail_list; the port, counts and error code keep their values.
    if (record->mail_list)
        maild_overview_remove_all(&record->mail_list);
}

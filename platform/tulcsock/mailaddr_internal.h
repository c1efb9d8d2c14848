// Internal pieces of the address-list code shared by its files.
#ifndef MAILADDR_INTERNAL_H
#define MAILADDR_INTERNAL_H

#include "tulcsock.h"

#include <stddef.h>

namespace addrlist {

inline constexpr const char kTag[] = "mailaddr";

// A text being built in a block that the caller sized for the longest text
// it can receive; put() never passes that size.
struct Text {
    char *data = nullptr;
    size_t len = 0;

    void put(char c) { data[len++] = c; }
    void clear() { len = 0; }
};

// The parts of one mailbox as the parser found them. `display` and `group`
// may be empty (no such part); `has_domain` tells whether an "@" was seen;
// `group_id` changes whenever a group begins or ends.
struct Parts {
    const Text &display;
    size_t display_len;
    const Text &local;
    const Text &domain;
    bool has_domain;
    const Text &group;
    unsigned long group_id;
};

// Appends the mailboxes of a list with a pointer to its tail; releases what
// it holds unless taken. The mailboxes of one group share one copy of the
// group's name (mailaddr_free releases it with the last of them): a copy per
// mailbox would make a long name followed by many mailboxes quadratic.
class ListOut {
public:
    ListOut() = default;
    ListOut(const ListOut &) = delete;
    ListOut &operator=(const ListOut &) = delete;
    ~ListOut() { mailaddr_free(&head_); }

    // Adds a node with copies of the parts; false when memory runs out.
    [[nodiscard]] bool add(const Parts &parts);
    mailaddr_t *take() {
        mailaddr_t *l = head_;
        head_ = nullptr;
        tail_ = &head_;
        return l;
    }

private:
    char *shared_group(const Parts &parts, bool &ok);

    mailaddr_t *head_ = nullptr;
    mailaddr_t **tail_ = &head_;
    mailaddr_t *last_ = nullptr;
    unsigned long last_group_id_ = 0;
};

} // namespace addrlist

#endif

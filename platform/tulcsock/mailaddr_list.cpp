// Address-list nodes: building, comparing and releasing them.

#include "mailaddr_internal.h"

#include <string.h>
#include <initializer_list>

namespace addrlist {
namespace {

// A copy of the first n characters of text, or null for an empty part unless
// `keep_empty`. The flag turns false when memory runs out.
char *copy_part(const char *text, size_t n, bool &ok, bool keep_empty = false) {
    if ((!n && !keep_empty) || !ok)
        return nullptr;
    char *s = slab_dstrndup(text, n, kTag, __LINE__);
    ok = s != nullptr;
    return s;
}

char *make_addr_spec(const Parts &p, bool &ok) {
    if (!ok)
        return nullptr;
    const size_t n = p.local.len + (p.has_domain ? 1 + p.domain.len : 0);
    auto *s = static_cast<char *>(slab_dmalloc(n + 1, kTag, __LINE__));
    if (!s) {
        ok = false;
        return nullptr;
    }
    memcpy(s, p.local.data, p.local.len);
    if (p.has_domain) {
        s[p.local.len] = '@';
        memcpy(s + p.local.len + 1, p.domain.data, p.domain.len);
    }
    s[n] = '\0';
    return s;
}

constexpr char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal texts, ASCII letter case ignored; false when either is null.
bool equal_nocase(const char *a, const char *b) {
    if (!a || !b)
        return false;
    for (; *a && fold(*a) == fold(*b); ++a, ++b) {
    }
    return fold(*a) == fold(*b);
}

} // namespace

char *ListOut::shared_group(const Parts &p, bool &ok) {
    if (last_ && last_->group && last_group_id_ == p.group_id)
        return last_->group;
    last_group_id_ = p.group_id;
    return copy_part(p.group.data, p.group.len, ok);
}

bool ListOut::add(const Parts &p) {
    auto *node = static_cast<mailaddr_t *>(slab_dcalloc(1, sizeof(mailaddr_t), kTag, __LINE__));
    if (!node)
        return false;
    bool ok = true;
    // A bare local part or an "@" without a domain has no domain.
    const bool domain = p.has_domain && p.domain.len > 0;
    const Parts parts{p.display, p.display_len, p.local, p.domain, domain, p.group, p.group_id};
    node->display = copy_part(p.display.data, p.display_len, ok);
    node->local = copy_part(p.local.data, p.local.len, ok, true);
    node->domain = domain ? copy_part(p.domain.data, p.domain.len, ok) : nullptr;
    node->addr_spec = make_addr_spec(parts, ok);
    node->group = p.group.len ? shared_group(p, ok) : nullptr;
    *tail_ = node;
    tail_ = &node->next;
    last_ = node;
    return ok;
}

} // namespace addrlist

extern "C" {

int mailaddr_match(const mailaddr_t *address, const mailaddr_t *list) {
    if (!address)
        return 0;
    int result = 0;
    for (const mailaddr_t *m = list; m; m = m->next) {
        if (addrlist::equal_nocase(address->addr_spec, m->addr_spec))
            return 2;
        if (addrlist::equal_nocase(address->local, m->local))
            result = 1;
    }
    return result;
}

void mailaddr_free(mailaddr_t **list) {
    if (!list)
        return;
    mailaddr_t *m = *list;
    *list = nullptr;
    while (m) {
        mailaddr_t *next = m->next;
        for (char *s : {m->display, m->local, m->domain, m->addr_spec})
            slab_cbcontext_free(s, addrlist::kTag, __LINE__);
        // The mailboxes of a group share its name: the last one releases it.
        if (!next || next->group != m->group)
            slab_cbcontext_free(m->group, addrlist::kTag, __LINE__);
        slab_cbcontext_free(m, addrlist::kTag, __LINE__);
        m = next;
    }
}

} // extern "C"

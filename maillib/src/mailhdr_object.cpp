// Header object: lists of field records by field number, line parsing, and
// access, replacement, deletion and copying of fields.

#include <stdio.h>
#include <string.h>

#include "maillib_text.h"
#include "mailhdr_internal.h"

namespace {

void release(void *p, int line) { slab_cbcontext_free(p, kHdrTag, line); }

// A new record named by the first `len` characters of `name`, or by the
// catalogue's name when `name` is null. The name is the record's own copy,
// kept in the same block right behind the record, so a field costs one
// allocation less; it goes with the record.
MailhdrRecord *field_alloc(const char *name, size_t len, int32_t number) {
    if (!name) {
        name = mailhdr_field_names[number];
        len = name ? strlen(name) : 0;
    }
    if (!name || len > SIZE_MAX - sizeof(MailhdrRecord) - 1)
        return nullptr;
    auto *r = static_cast<MailhdrRecord *>(slab_dcalloc(1, sizeof(MailhdrRecord) + len + 1, kHdrTag, __LINE__));
    if (!r)
        return nullptr;
    char *copy = reinterpret_cast<char *>(r + 1);
    memcpy(copy, name, len); // the calloc'd block supplies the NUL
    r->pub.name = copy;
    r->pub.number = number;
    return r;
}

void field_free(mailhdr_field_t *record) {
    stringlist_free(&record->value);
    mailhdr_drop_parsed(record);
    release(record, __LINE__);
}

// Appends a record at the end of its number's list.
void list_append(mailhdr_t *header, mailhdr_field_t *record) {
    MailhdrHeader *h = impl(header);
    int32_t n = record->number;
    if (h->last[n])
        h->last[n]->next = record;
    else
        header->fields[n] = record;
    h->last[n] = record;
}

// Appends a copy of `text` to the record's lines; false when memory runs out.
bool append_line(mailhdr_field_t *record, const char *text) {
    auto *node = static_cast<stringlist_t *>(slab_dmalloc(sizeof(stringlist_t), kHdrTag, __LINE__));
    if (!node)
        return false;
    node->next = nullptr;
    node->text = slab_dstrdup(text, kHdrTag, __LINE__);
    if (!node->text) {
        release(node, __LINE__);
        return false;
    }
    MailhdrRecord *r = impl(record);
    if (r->last_line)
        r->last_line->next = node;
    else
        record->value = node;
    r->last_line = node;
    mailhdr_drop_parsed(record);
    return true;
}

// Releases the record's lines.
void free_lines(mailhdr_field_t *record) {
    stringlist_free(&record->value);
    mailhdr_take_lines(record, nullptr);
}

// The record that takes a new occurrence of a known field.
mailhdr_field_t *field_get_or_add(mailhdr_t *header, int32_t number) {
    int32_t type = mailhdr_field_types[number];
    mailhdr_field_t *first = header->fields[number];
    if (first && (type == MAILHDR_FLDTYPE_TEXT || type == MAILHDR_FLDTYPE_ADDR)) {
        if (type == MAILHDR_FLDTYPE_ADDR)
            free_lines(first);
        return first;
    }
    MailhdrRecord *r = field_alloc(nullptr, 0, number);
    if (!r)
        return nullptr;
    list_append(header, &r->pub);
    return &r->pub;
}

// Unlinks and frees every record of list `number` for which `drop` holds.
template <typename Pred>
void remove_records(mailhdr_t *header, int32_t number, Pred drop) {
    mailhdr_field_t **link = &header->fields[number];
    mailhdr_field_t *last = nullptr;
    while (*link) {
        mailhdr_field_t *r = *link;
        if (!drop(r)) {
            last = r;
            link = &r->next;
            continue;
        }
        *link = r->next;
        if (header->current == r)
            header->current = nullptr; // a continuation line must not reach a freed record
        field_free(r);
    }
    impl(header)->last[number] = last;
}

// Detaches the record's lines, so that a failed set operation can give them back.
struct SetAside {
    stringlist_t *lines;
    stringlist_t *last;
};

SetAside detach_lines(mailhdr_field_t *record) {
    SetAside s{record->value, impl(record)->last_line};
    record->value = nullptr;
    impl(record)->last_line = nullptr;
    return s;
}

void restore_lines(mailhdr_field_t *record, SetAside s) {
    record->value = s.lines;
    impl(record)->last_line = s.last;
}

stringlist_t *last_node(stringlist_t *l) {
    while (l && l->next)
        l = l->next;
    return l;
}

} // namespace

void mailhdr_drop_parsed(mailhdr_field_t *record) {
    if (!record->parsed)
        return;
    int32_t type = mailhdr_type_of(record->number);
    if (type == MAILHDR_FLDTYPE_ADDR || type == MAILHDR_FLDTYPE_ADDRLIST) {
        auto *list = static_cast<mailaddr_t *>(record->parsed);
        mailaddr_free(&list);
    } else {
        release(record->parsed, __LINE__);
    }
    record->parsed = nullptr;
}

void mailhdr_take_lines(mailhdr_field_t *record, stringlist_t *lines) {
    record->value = lines;
    impl(record)->last_line = last_node(lines);
    mailhdr_drop_parsed(record);
}

extern "C" {

mailhdr_t *mailhdr_alloc(void) {
    auto *h = static_cast<MailhdrHeader *>(slab_dcalloc(1, sizeof(MailhdrHeader), kHdrTag, __LINE__));
    return h ? &h->pub : nullptr;
}

void mailhdr_free(mailhdr_t *header) {
    if (!header)
        return;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        mailhdr_field_t *r = header->fields[n];
        while (r) {
            mailhdr_field_t *next = r->next;
            field_free(r);
            r = next;
        }
    }
    release(impl(header), __LINE__);
}

mailhdr_t *mailhdr_copy(const mailhdr_t *header) {
    if (!header)
        return nullptr;
    mailhdr_t *copy = mailhdr_alloc();
    if (!copy)
        return nullptr;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        for (const mailhdr_field_t *r = header->fields[n]; r; r = r->next) {
            MailhdrRecord *c = field_alloc(r->name, strlen(r->name), r->number);
            if (!c) {
                mailhdr_free(copy);
                return nullptr;
            }
            stringlist_t *lines = stringlist_copy(r->value);
            if (r->value && !lines) {
                field_free(&c->pub);
                mailhdr_free(copy);
                return nullptr;
            }
            mailhdr_take_lines(&c->pub, lines);
            list_append(copy, &c->pub);
        }
    }
    return copy;
}

int mailhdr_parseline(mailhdr_t *header, const char *line) {
    if (!header || !line)
        return mailhdr_parse_failure(-2);
    if (mailtext::is_space(line[0])) {
        if (!header->current)
            return mailhdr_parse_failure(-1);
        return append_line(header->current, line) ? 0 : mailhdr_parse_failure(-3);
    }
    const char *colon = strchr(line, ':');
    if (!colon)
        return mailhdr_parse_failure(-2);

    // The name is the text before the colon, unchanged.
    size_t name_len = static_cast<size_t>(colon - line);
    int32_t number = mailhdr_number_of(line, name_len);
    mailhdr_field_t *record = nullptr;
    if (number == MAILHDR_FLD_OTHER) {
        MailhdrRecord *r = field_alloc(line, name_len, MAILHDR_FLD_OTHER);
        if (r) {
            list_append(header, &r->pub);
            record = &r->pub;
        }
    } else {
        record = field_get_or_add(header, number);
    }
    header->current = record;
    if (!record)
        return mailhdr_parse_failure(-3);
    return append_line(record, mailtext::skip_spaces(colon + 1)) ? 0 : mailhdr_parse_failure(-3);
}

mailhdr_field_t *mailhdr_get(const mailhdr_t *header, int32_t number) {
    if (!header || static_cast<uint32_t>(number) >= MAILHDR_FLD_COUNT)
        return nullptr;
    return header->fields[number];
}

mailhdr_field_t *mailhdr_nameget(const mailhdr_t *header, const char *name) {
    if (!header || !name)
        return nullptr;
    int32_t number = mailhdr_getfldnumber(name);
    if (number != MAILHDR_FLD_OTHER)
        return header->fields[number];
    for (mailhdr_field_t *r = header->fields[MAILHDR_FLD_OTHER]; r; r = r->next)
        if (mailhdr_name_equal(r->name, name))
            return r;
    return nullptr;
}

const stringlist_t *mailhdr_get_value(const mailhdr_t *header, int32_t number) {
    if (!header || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER)
        return nullptr;
    const mailhdr_field_t *r = header->fields[number];
    return r ? r->value : nullptr;
}

const stringlist_t *mailhdr_nameget_value(const mailhdr_t *header, const char *name) {
    const mailhdr_field_t *r = mailhdr_nameget(header, name);
    return r ? r->value : nullptr;
}

int mailhdr_delete(mailhdr_t *header, int32_t number) {
    if (header && static_cast<uint32_t>(number) < MAILHDR_FLD_COUNT)
        remove_records(header, number, [](mailhdr_field_t *) { return true; });
    return 0;
}

int mailhdr_namedelete(mailhdr_t *header, const char *name) {
    if (!header || !name)
        return 0;
    int32_t number = mailhdr_getfldnumber(name);
    if (number != MAILHDR_FLD_OTHER)
        return mailhdr_delete(header, number);
    remove_records(header, MAILHDR_FLD_OTHER,
                   [name](mailhdr_field_t *r) { return mailhdr_name_equal(r->name, name); });
    return 0;
}

int mailhdr_set_value(mailhdr_t *header, int32_t number, const stringlist_t *list) {
    if (!header || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER)
        return -1;
    mailhdr_field_t *record = field_get_or_add(header, number);
    if (!record)
        return -1;
    SetAside old = detach_lines(record);
    stringlist_t *copy = stringlist_copy(list);
    if (list && !copy) {
        restore_lines(record, old);
        return -1;
    }
    stringlist_free(&old.lines);
    mailhdr_take_lines(record, copy);
    return 0;
}

int mailhdr_set_string(mailhdr_t *header, int32_t number, const char *text) {
    if (!header || !text || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER)
        return -1;
    mailhdr_field_t *record = field_get_or_add(header, number);
    if (!record)
        return -1;
    SetAside old = detach_lines(record);
    if (!append_line(record, text)) {
        restore_lines(record, old);
        return -1;
    }
    stringlist_free(&old.lines);
    return 0;
}

int mailhdr_add_rectime(mailhdr_t *header, int32_t time) {
    if (!header || time == 0)
        return -1;
    mailhdr_delete(header, MAILHDR_FLD_X_MOXRECTIME);
    char text[64] = {};
    snprintf(text, sizeof text, "%d", static_cast<int>(time));
    return mailhdr_set_string(header, MAILHDR_FLD_X_MOXRECTIME, text) == 0 ? 0 : -1;
}

} // extern "C"

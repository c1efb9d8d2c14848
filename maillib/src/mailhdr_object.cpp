// Header object: its lists of field records by field number, and the
// changes of those lists that the exported calls make (appending a record,
// the record a new occurrence of a field goes to, replacing a field's lines,
// removing records). The middle of the header unit: it works
// on the record and line storage (mailhdr_lines.cpp) and the catalogue
// (mailhdr_catalogue.cpp), and the exported calls (mailhdr.cpp and the
// files beside it) work on it.

#include <string.h>

#include "mailhdr_internal.h"

void mailhdr_list_append(mailhdr_t *header, mailhdr_field_t *record) {
    MailhdrHeader *h = impl(header);
    int32_t n = record->number;
    if (h->last[n])
        h->last[n]->next = record;
    else
        header->fields[n] = record;
    h->last[n] = record;
}

mailhdr_field_t *mailhdr_field_get_or_add(mailhdr_t *header, MailhdrArena *arena, int32_t number, const char *name,
                                          size_t len, const char *text, size_t n, bool *taken) {
    *taken = false;
    int32_t type = mailhdr_field_types[number];
    mailhdr_field_t *first = header->fields[number];
    if (number != MAILHDR_FLD_OTHER) // an Other field (type 1) keeps its own name
        name = nullptr;
    if (first && (type == MAILHDR_FLDTYPE_TEXT || type == MAILHDR_FLDTYPE_ADDR)) {
        // A later address replaces the first: its lines go here when a line
        // is to follow, else with the lines that the caller sets (which may
        // be read from them).
        if (type == MAILHDR_FLDTYPE_ADDR && text) {
            mailhdr_lines_free(first);
            mailhdr_drop_parsed(first);
        }
        return first;
    }
    MailhdrRecord *r = mailhdr_record_alloc(arena, name, len, number, text, n);
    if (!r)
        return nullptr;
    mailhdr_list_append(header, &r->pub);
    *taken = text != nullptr;
    return &r->pub;
}

MAILHDR_COLD int mailhdr_replace_lines(mailhdr_t *header, int32_t number, const stringlist_t *list,
                                       const char *text) {
    bool taken = false;
    mailhdr_field_t *record = mailhdr_field_get_or_add(header, nullptr, number, nullptr, 0, nullptr, 0, &taken);
    if (!record)
        return -1;
    stringlist_t one{nullptr, const_cast<char *>(text)};
    return mailhdr_set_lines(record, text ? &one : list) ? 0 : -1;
}

MAILHDR_COLD void mailhdr_remove_records(mailhdr_t *header, int32_t number, const char *name) {
    mailhdr_field_t **link = &header->fields[number];
    mailhdr_field_t *last = nullptr;
    while (*link) {
        mailhdr_field_t *r = *link;
        if (name && !mailhdr_name_equal(r->name, name)) {
            last = r;
            link = &r->next;
            continue;
        }
        *link = r->next;
        if (header->current == r)
            header->current = nullptr; // a continuation line must not reach a freed record
        mailhdr_record_free(arena_of(header), r);
    }
    impl(header)->last[number] = last;
}

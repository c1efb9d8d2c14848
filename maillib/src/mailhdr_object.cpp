// Header object: lists of field records by field number, line parsing, and
// access, replacement, deletion and copying of fields.

#include <stdio.h>
#include <string.h>

#include "maillib_text.h"
#include "mailhdr_internal.h"

namespace {

void release(void *p, int line) { slab_cbcontext_free(p, kHdrTag, line); }

// Appends a record at the end of its number's list.
void list_append(mailhdr_t *header, mailhdr_field_t *record) {
    // Appending is a constant-time step because `last[n]` holds the tail; it must be null exactly
    // when the list is empty. `record->next` is not written here, so the record must arrive with
    // it null or walks over the list would run on past it.
    MailhdrHeader *h = impl(header);
    int32_t n = record->number;
    if (h->last[n])
        h->last[n]->next = record;
    else
        header->fields[n] = record;
    h->last[n] = record;
}

// Appends a copy of text[0, n) to the record's lines; false when memory runs
// out.
bool append_line(mailhdr_field_t *record, const char *text, size_t n) {
    stringlist_t *last = nullptr;
    stringlist_t *node = mailhdr_lines_one(text, n, &last);
    if (!node)
        return false;
    // The tail comes from `last`, so the next append needs no walk. `last_line` and `value` are
    // either both null or both set.
    MailhdrRecord *r = impl(record);
    if (r->last_line)
        r->last_line->next = node;
    else
        record->value = node;
    r->last_line = last;
    // A value parsed earlier covers only the old lines: with "a" parsed and " b" added, `parsed`
    // would still read "a" where the join is now "a b".
    mailhdr_drop_parsed(record);
    return true;
}

// Releases the record's lines.
void free_lines(mailhdr_field_t *record) {
    // The parsed value may point into a line freed here; that holds because mailhdr_take_lines
    // then only clears such a pointer and does not read through it.
    mailhdr_lines_free(&record->value);
    mailhdr_take_lines(record, nullptr, nullptr);
}

// The record that takes a new occurrence of a known field. A record made
// here gets text[0, n) (when `text` is not null) as its first line in the
// same block, and *taken tells that the line is in; otherwise the caller
// adds the line.
mailhdr_field_t *field_get_or_add(mailhdr_t *header, int32_t number, const char *text, size_t n, bool *taken) {
    *taken = false;
    // The type decides what a repeated field does. A TEXT field keeps one record and gathers
    // further lines in it, an ADDR field keeps one record but loses its earlier lines so that the
    // latest occurrence counts, and the list types get a new record for each occurrence.
    int32_t type = mailhdr_field_types[number];
    mailhdr_field_t *first = header->fields[number];
    if (first && (type == MAILHDR_FLDTYPE_TEXT || type == MAILHDR_FLDTYPE_ADDR)) {
        if (type == MAILHDR_FLDTYPE_ADDR)
            free_lines(first);
        return first;
    }
    MailhdrRecord *r = mailhdr_record_alloc(nullptr, 0, number, text, n);
    if (!r)
        return nullptr;
    list_append(header, &r->pub);
    *taken = text != nullptr;
    return &r->pub;
}

// Unlinks and frees every record of list `number` for which `drop` holds.
template <typename Pred>
MAILHDR_COLD void remove_records(mailhdr_t *header, int32_t number, Pred drop) {
    // `link` is the address of the pointer that leads to the current record, so the head needs no
    // special case. Dropping B from A, B, C writes C into A's `next` and leaves `link` where it
    // is, so C is tested next.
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
        mailhdr_record_free(r);
    }
    // The tail is the last record kept, or null when none is left; list_append would otherwise
    // write through a freed record.
    impl(header)->last[number] = last;
}

// Detaches the record's lines, so that a failed set operation can give them back.
struct SetAside {
    stringlist_t *lines;
    stringlist_t *last;
};

// Leaves `parsed` alone: it still fits the old lines if they are restored. A caller that goes on
// with new lines has to drop it.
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

} // namespace

// Forgets the parsed value so that the next mailhdr_parse_fld builds it again. It has to run after
// every change to a record's lines.
void mailhdr_drop_parsed(mailhdr_field_t *record) {
    if (!record->parsed)
        return;
    // Here `parsed` is borrowed: mailhdr_parse_fld pointed it at the text of the record's only
    // line. That text goes with the line, so releasing it here would free it twice.
    if (impl(record)->parsed_is_line) {
        impl(record)->parsed_is_line = false;
        record->parsed = nullptr;
        return;
    }
    // An owned value is an address list or a joined string, and the field type tells which, as it
    // did when the value was parsed.
    int32_t type = mailhdr_type_of(record->number);
    if (type == MAILHDR_FLDTYPE_ADDR || type == MAILHDR_FLDTYPE_ADDRLIST) {
        auto *list = static_cast<mailaddr_t *>(record->parsed);
        mailaddr_free(&list);
    } else {
        release(record->parsed, __LINE__);
    }
    record->parsed = nullptr;
}

// Overwrites `value` without freeing it, so the caller must first have freed or detached the old
// lines. `last` must be the final node of `lines`, or null along with it.
void mailhdr_take_lines(mailhdr_field_t *record, stringlist_t *lines, stringlist_t *last) {
    record->value = lines;
    impl(record)->last_line = last;
    mailhdr_drop_parsed(record);
}

extern "C" {

mailhdr_t *mailhdr_alloc(void) {
    // The block has to start zeroed: null list heads, tails and `current` are what mark an empty
    // header for list_append and mailhdr_parseline.
    auto *h = static_cast<MailhdrHeader *>(slab_dcalloc(1, sizeof(MailhdrHeader), kHdrTag, __LINE__));
    return h ? &h->pub : nullptr;
}

void mailhdr_free(mailhdr_t *header) {
    if (!header)
        return;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        mailhdr_field_t *r = header->fields[n];
        while (r) {
            // Read before the record is freed, since the link lives inside it.
            mailhdr_field_t *next = r->next;
            mailhdr_record_free(r);
            r = next;
        }
    }
    release(impl(header), __LINE__);
}

// Copies records list by list in their order, and on failure frees the partial copy and returns
// null. `current` is not carried over, so a continuation line cannot extend a field of the copy
// until a field line has been parsed into it.
MAILHDR_COLD mailhdr_t *mailhdr_copy(const mailhdr_t *header) {
    if (!header)
        return nullptr;
    mailhdr_t *copy = mailhdr_alloc();
    if (!copy)
        return nullptr;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        for (const mailhdr_field_t *r = header->fields[n]; r; r = r->next) {
            MailhdrRecord *c = mailhdr_record_copy(r);
            if (!c) {
                mailhdr_free(copy);
                return nullptr;
            }
            list_append(copy, &c->pub);
        }
    }
    return copy;
}

// Adds one header line and returns 0, or reports -1 for a continuation with no field to continue,
// -2 for a null argument or a line without a colon, and -3 when memory runs out.
int mailhdr_parseline(mailhdr_t *header, const char *line) {
    if (!header || !line)
        return mailhdr_parse_failure(-2);
    if (mailtext::is_space(line[0])) {
        if (!header->current)
            return mailhdr_parse_failure(-1);
        // The leading white space stays in the stored line, because text lines are later joined
        // with "" and it is what separates the words.
        return append_line(header->current, line, strlen(line)) ? 0 : mailhdr_parse_failure(-3);
    }
    const char *colon = strchr(line, ':');
    // This return leaves `current` unchanged, so a continuation line that follows still goes to
    // the field before.
    if (!colon)
        return mailhdr_parse_failure(-2);

    // The name is the text before the colon, unchanged.
    size_t name_len = static_cast<size_t>(colon - line);
    // For "Subject: hi" the colon is at index 7, so the name has 7 characters and the text is "hi"
    // with n = 2.
    int32_t number = mailhdr_number_of(line, name_len);
    const char *text = mailtext::skip_spaces(colon + 1);
    size_t n = strlen(text);
    mailhdr_field_t *record = nullptr;
    bool taken = false;
    if (number == MAILHDR_FLD_OTHER) {
        MailhdrRecord *r = mailhdr_record_alloc(line, name_len, MAILHDR_FLD_OTHER, text, n);
        if (r) {
            list_append(header, &r->pub);
            record = &r->pub;
            taken = true;
        }
    } else {
        record = field_get_or_add(header, number, text, n, &taken);
    }
    // Set to null when no record could be had, so that continuation lines of the lost field fail
    // instead of joining the previous field.
    header->current = record;
    if (!record)
        return mailhdr_parse_failure(-3);
    // `taken` is tested first, so a line already stored with its new record is not added twice.
    return taken || append_line(record, text, n) ? 0 : mailhdr_parse_failure(-3);
}

mailhdr_field_t *mailhdr_get(const mailhdr_t *header, int32_t number) {
    // The cast turns a negative number into a large one (-1 becomes 4294967295), so one compare
    // checks both ends of the range.
    if (!header || static_cast<uint32_t>(number) >= MAILHDR_FLD_COUNT)
        return nullptr;
    return header->fields[number];
}

MAILHDR_COLD mailhdr_field_t *mailhdr_nameget(const mailhdr_t *header, const char *name) {
    if (!header || !name)
        return nullptr;
    int32_t number = mailhdr_getfldnumber(name);
    if (number != MAILHDR_FLD_OTHER)
        return header->fields[number];
    // Fields without a number of their own share this list, so the name has to be compared; the
    // first match wins.
    for (mailhdr_field_t *r = header->fields[MAILHDR_FLD_OTHER]; r; r = r->next)
        if (mailhdr_name_equal(r->name, name))
            return r;
    return nullptr;
}

const stringlist_t *mailhdr_get_value(const mailhdr_t *header, int32_t number) {
    // MAILHDR_FLD_OTHER is refused here because its records carry different names, and a number
    // alone would not say whose value is meant.
    if (!header || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER)
        return nullptr;
    const mailhdr_field_t *r = header->fields[number];
    return r ? r->value : nullptr;
}

MAILHDR_COLD const stringlist_t *mailhdr_nameget_value(const mailhdr_t *header, const char *name) {
    const mailhdr_field_t *r = mailhdr_nameget(header, name);
    return r ? r->value : nullptr;
}

MAILHDR_COLD int mailhdr_delete(mailhdr_t *header, int32_t number) {
    if (header && static_cast<uint32_t>(number) < MAILHDR_FLD_COUNT)
        remove_records(header, number, [](mailhdr_field_t *) { return true; });
    return 0;
}

MAILHDR_COLD int mailhdr_namedelete(mailhdr_t *header, const char *name) {
    if (!header || !name)
        return 0;
    int32_t number = mailhdr_getfldnumber(name);
    if (number != MAILHDR_FLD_OTHER)
        return mailhdr_delete(header, number);
    // Removes every record of that name, where mailhdr_nameget finds only the first.
    remove_records(header, MAILHDR_FLD_OTHER,
                   [name](mailhdr_field_t *r) { return mailhdr_name_equal(r->name, name); });
    return 0;
}

// Gives a field a copy of `list`. For the list types field_get_or_add makes a further record, so
// the existing ones stay and the new value goes last.
MAILHDR_COLD int mailhdr_set_value(mailhdr_t *header, int32_t number, const stringlist_t *list) {
    if (!header || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER)
        return -1;
    bool taken = false;
    mailhdr_field_t *record = field_get_or_add(header, number, nullptr, 0, &taken);
    if (!record)
        return -1;
    SetAside old = detach_lines(record);
    stringlist_t *copy = nullptr, *last = nullptr;
    if (!mailhdr_lines_copy(list, &copy, &last)) {
        restore_lines(record, old);
        return -1;
    }
    mailhdr_lines_free(&old.lines);
    mailhdr_take_lines(record, copy, last);
    return 0;
}

MAILHDR_COLD int mailhdr_set_string(mailhdr_t *header, int32_t number, const char *text) {
    if (!header || !text || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER)
        return -1;
    bool taken = false;
    mailhdr_field_t *record = field_get_or_add(header, number, nullptr, 0, &taken);
    if (!record)
        return -1;
    SetAside old = detach_lines(record);
    // Success also drops the parsed value, which may point into the old lines, before those are
    // freed below.
    if (!append_line(record, text, strlen(text))) {
        restore_lines(record, old);
        return -1;
    }
    mailhdr_lines_free(&old.lines);
    return 0;
}

MAILHDR_COLD int mailhdr_add_rectime(mailhdr_t *header, int32_t time) {
    if (!header || time == 0)
        return -1;
    // mailhdr_set_string would add a second record if the field is of a list type, and readers by
    // number take the first, so earlier ones are removed beforehand.
    mailhdr_delete(header, MAILHDR_FLD_X_MOXRECTIME);
    char text[64] = {};
    snprintf(text, sizeof text, "%d", static_cast<int>(time));
    return mailhdr_set_string(header, MAILHDR_FLD_X_MOXRECTIME, text) == 0 ? 0 : -1;
}

} // extern "C"

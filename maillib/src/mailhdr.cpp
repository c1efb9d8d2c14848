// The header object's exported calls: copying it, line
// parsing (with the last failure's message), access, setting and deletion of
// fields. The top of the unit: each call checks its arguments and works
// through the header object (mailhdr_object.cpp), the record and line
// storage (mailhdr_lines.cpp) and the catalogue (mailhdr_catalogue.cpp),
// none of which calls back up. The field values,
// writers and decoding of encoded words (mailhdr_values.cpp,
// mailhdr_output.cpp, mailhdr_mimedecode.cpp) sit on the same layers.

#include <stdio.h>
#include <string.h>

#include "maillib_text.h"
#include "mailhdr_internal.h"

namespace {

constexpr const char kFirstIsContinuation[] = "first line is a concatination line";
constexpr const char kNoField[] = "no hdr fld found";
constexpr const char kNoMemory[] = "no memory";

} // namespace

constinit const char *mailhdr_parse_error = nullptr;

namespace {

// Sets the process-wide parse-error message for a failure code of
// mailhdr_parseline and returns the code.
MAILHDR_COLD int mailhdr_parse_failure(int code) {
    mailhdr_parse_error = code == -1 ? kFirstIsContinuation : code == -2 ? kNoField : kNoMemory;
    return code;
}

} // namespace

extern "C" {

const char *mailhdr_parse_errorstr(void) { return mailhdr_parse_error; }

MAILHDR_COLD mailhdr_t *mailhdr_copy(const mailhdr_t *header) {
    if (!header)
        return nullptr;
    mailhdr_t *copy = mailhdr_alloc();
    if (!copy)
        return nullptr;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        for (const mailhdr_field_t *r = header->fields[n]; r; r = r->next) {
            MailhdrRecord *c = mailhdr_record_alloc(&arena_of(copy), r->name, strlen(r->name), r->number, nullptr, 0);
            if (c)
                mailhdr_list_append(copy, &c->pub);
            if (!c || !mailhdr_set_lines(&c->pub, r->value)) {
                mailhdr_free(copy);
                return nullptr;
            }
        }
    }
    return copy;
}

int mailhdr_parseline(mailhdr_t *header, const char *line) {
    if (!header || !line)
        return mailhdr_parse_failure(-2);
    // A continuation line is taken whole by the current record; a field line
    // is split at its first colon into the name, unchanged, and the text
    // after the white space that follows the colon.
    const char *text = line;
    const char *colon = nullptr;
    if (mailtext::is_space(line[0])) {
        if (!header->current)
            return mailhdr_parse_failure(-1);
    } else {
        colon = mailhdr_first_colon(line);
        if (!colon)
            return mailhdr_parse_failure(-2);
        text = mailtext::skip_spaces(colon + 1);
    }
    size_t n = mailhdr_text_length(text);
    if (colon) {
        bool taken = false;
        size_t name_len = static_cast<size_t>(colon - line);
        header->current = mailhdr_field_get_or_add(header, &arena_of(header), mailhdr_number_of(line, name_len), line,
                                                   name_len, text, n, &taken);
        if (!header->current)
            return mailhdr_parse_failure(-3);
        if (taken)
            return 0;
    }
    return mailhdr_append_line(arena_of(header), header->current, text, n) ? 0 : mailhdr_parse_failure(-3);
}

mailhdr_field_t *mailhdr_get(const mailhdr_t *header, int32_t number) {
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

MAILHDR_COLD const stringlist_t *mailhdr_nameget_value(const mailhdr_t *header, const char *name) {
    const mailhdr_field_t *r = mailhdr_nameget(header, name);
    return r ? r->value : nullptr;
}

MAILHDR_COLD int mailhdr_delete(mailhdr_t *header, int32_t number) {
    if (header && static_cast<uint32_t>(number) < MAILHDR_FLD_COUNT)
        mailhdr_remove_records(header, number, nullptr);
    return 0;
}

MAILHDR_COLD int mailhdr_namedelete(mailhdr_t *header, const char *name) {
    if (!header || !name)
        return 0;
    int32_t number = mailhdr_getfldnumber(name);
    if (number != MAILHDR_FLD_OTHER)
        return mailhdr_delete(header, number);
    mailhdr_remove_records(header, MAILHDR_FLD_OTHER, name);
    return 0;
}

MAILHDR_COLD int mailhdr_set_value(mailhdr_t *header, int32_t number, const stringlist_t *list) {
    if (!header || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER)
        return -1;
    return mailhdr_replace_lines(header, number, list, nullptr);
}

MAILHDR_COLD int mailhdr_set_string(mailhdr_t *header, int32_t number, const char *text) {
    if (!header || !text || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER)
        return -1;
    return mailhdr_replace_lines(header, number, nullptr, text);
}

MAILHDR_COLD int mailhdr_add_rectime(mailhdr_t *header, int32_t time) {
    if (!header || time == 0)
        return -1;
    mailhdr_delete(header, MAILHDR_FLD_X_MOXRECTIME);
    char text[64] = {};
    snprintf(text, sizeof text, "%d", static_cast<int>(time));
    return mailhdr_set_string(header, MAILHDR_FLD_X_MOXRECTIME, text) == 0 ? 0 : -1;
}

} // extern "C"

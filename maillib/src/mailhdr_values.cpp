// Field values: parsing on demand (a text, or an address list) and matching
// against shell patterns or addresses.

#include "mailhdr_internal.h"

namespace {

bool is_address_type(int32_t type) { return type == MAILHDR_FLDTYPE_ADDR || type == MAILHDR_FLDTYPE_ADDRLIST; }

// The parsed text of a text field, after parsing it; null when it fails.
const char *parsed_text(mailhdr_field_t *record) {
    return mailhdr_parse_fld(record) == 0 ? static_cast<const char *>(record->parsed) : nullptr;
}

MAILHDR_COLD bool text_matches(mailhdr_field_t *record, const char *pattern) {
    const char *text = parsed_text(record);
    return text && shcasematch(text, pattern) != 0;
}

// Any address of the record's parsed list that matches one of `wanted`.
MAILHDR_COLD bool address_matches(mailhdr_field_t *record, const mailaddr_t *wanted) {
    if (mailhdr_parse_fld(record) != 0)
        return false;
    for (auto *a = static_cast<const mailaddr_t *>(record->parsed); a; a = a->next)
        if (mailaddr_match(a, wanted) == 2)
            return true;
    return false;
}

MAILHDR_COLD int match_addresses(mailhdr_field_t *record, const char *pattern, bool later_records) {
    mailaddr_t *wanted = mailaddr_parse(pattern);
    if (!wanted)
        return 0;
    int result = 0;
    for (mailhdr_field_t *r = record; r && !result; r = later_records ? r->next : nullptr)
        result = address_matches(r, wanted) ? 1 : 0;
    mailaddr_free(&wanted);
    return result;
}

MAILHDR_COLD int mailhdr_field_match(mailhdr_field_t *record, const char *pattern) {
    int32_t type = mailhdr_type_of(record->number);
    switch (type) {
    case MAILHDR_FLDTYPE_TEXT:
        return text_matches(record, pattern) ? 1 : 0;
    case MAILHDR_FLDTYPE_TEXTLIST:
        // Other fields match by name: only later records of the same name count.
        for (mailhdr_field_t *r = record; r; r = r->next) {
            if (record->number == MAILHDR_FLD_OTHER && r != record && !mailhdr_name_equal(r->name, record->name))
                continue;
            if (text_matches(r, pattern))
                return 1;
        }
        return 0;
    case MAILHDR_FLDTYPE_ADDR:
        return match_addresses(record, pattern, false);
    case MAILHDR_FLDTYPE_ADDRLIST:
        return match_addresses(record, pattern, true);
    default:
        return 0;
    }
}

} // namespace

extern "C" {

int mailhdr_parse_fld(mailhdr_field_t *record) {
    if (!record)
        return -1;
    int32_t type = mailhdr_type_of(record->number);
    if (type < MAILHDR_FLDTYPE_TEXT || type > MAILHDR_FLDTYPE_ADDRLIST)
        return -1;
    if (record->parsed)
        return 0;
    if (!is_address_type(type)) {
        // A single line is its own join: the parsed text is that line.
        if (record->value && !record->value->next && record->value->text) {
            record->parsed = record->value->text;
            impl(record)->parsed_is_line = true;
            return 0;
        }
        record->parsed = stringlist_join(record->value, "");
        return record->parsed ? 0 : -1;
    }
    // Several lines are joined with ",".
    FieldText text(record->value, ",");
    if (!text.text())
        return -1;
    if (*text.text())
        record->parsed = mailaddr_parse(text.text());
    return record->parsed ? 0 : -1;
}

MAILHDR_COLD int mailhdr_fldnumber_match(mailhdr_t *header, int32_t number, const char *pattern) {
    if (!header || static_cast<uint32_t>(number) >= MAILHDR_FLD_OTHER || !header->fields[number])
        return 0;
    return mailhdr_field_match(header->fields[number], pattern);
}

MAILHDR_COLD int mailhdr_fldname_match(mailhdr_t *header, const char *name, const char *pattern) {
    mailhdr_field_t *record = mailhdr_nameget(header, name);
    return record ? mailhdr_field_match(record, pattern) : 0;
}

} // extern "C"

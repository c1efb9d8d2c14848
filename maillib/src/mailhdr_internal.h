// Internal interface of the header unit, shared by its files.
#ifndef MAILHDR_INTERNAL_H
#define MAILHDR_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "maillib.h"

inline constexpr char kHdrTag[] = "mailhdr";

// Catalogue arrays, filled by mailhdr_init.
extern const char *mailhdr_field_names[MAILHDR_FLD_COUNT];
extern int32_t mailhdr_field_types[MAILHDR_FLD_COUNT];

// The type of a field number, or -1 for a number outside 0 to 53.
inline int32_t mailhdr_type_of(int32_t number) {
    return static_cast<uint32_t>(number) < MAILHDR_FLD_COUNT ? mailhdr_field_types[number] : -1;
}

// Sets the parse-error message for a failure code (-1, -2, -3) of
// mailhdr_parseline and returns the code.
int mailhdr_parse_failure(int code);

// The field number of the name text[0, len), 53 for a name outside the catalogue.
int32_t mailhdr_number_of(const char *text, size_t len);

// ASCII letter case ignored, as strcasecmp in the default locale.
bool mailhdr_name_equal(const char *a, const char *b);

// Every header object and field record is allocated by the library with a
// private tail behind the public part, so that appending to a list of records
// or of lines takes constant time whatever the list's length.
struct MailhdrRecord {
    mailhdr_field_t pub;
    stringlist_t *last_line; // last node of pub.value, or null
};

struct MailhdrHeader {
    mailhdr_t pub;
    mailhdr_field_t *last[MAILHDR_FLD_COUNT]; // last record of each list
};

inline MailhdrRecord *impl(mailhdr_field_t *r) { return reinterpret_cast<MailhdrRecord *>(r); }
inline MailhdrHeader *impl(mailhdr_t *h) { return reinterpret_cast<MailhdrHeader *>(h); }

// Releases the record's parsed value (the lines changed, or the record goes).
void mailhdr_drop_parsed(mailhdr_field_t *record);
// Gives the record a new line list (its old one must already be released or
// detached) and drops its parsed value.
void mailhdr_take_lines(mailhdr_field_t *record, stringlist_t *lines);

#endif

// Header output and derived fields: the walk over all records, the two
// writers and the size, and the mail's date (the decoding of encoded words
// is in mailhdr_mimedecode.cpp).
//
// A record is written as "Name:", then " line\r\n" for its first line and
// "   line\r\n" for every further one. A record without lines is written as
// "Name:\r\n", so that the next record still starts on a line of its own.

#include <stdio.h>
#include <string.h>

#include "maillib_text.h"
#include "mailhdr_internal.h"

namespace {

MAILHDR_COLD int32_t mailhdr_field_cbuf_write(void *context, mailhdr_field_t *record) {
    auto *buffer = static_cast<cbuf_t *>(context);
    int n = cbuf_printf(buffer, "%s:", record->name);
    if (n < 0)
        return n;
    int32_t sum = n;
    if (!record->value) {
        n = cbuf_printf(buffer, "\r\n");
        return n < 0 ? n : sum + n;
    }
    for (const stringlist_t *l = record->value; l; l = l->next) {
        n = cbuf_printf(buffer, l == record->value ? " %s\r\n" : "   %s\r\n", l->text);
        if (n < 0)
            return n;
        sum += n;
    }
    return sum;
}

// The string writer keeps the end of the string it appends to, so that a
// header of many fields is written in one pass.
struct StringEnd {
    char *end;
};

MAILHDR_COLD int32_t put(StringEnd *out, const char *prefix, const char *text, const char *suffix) {
    size_t a = strlen(prefix), b = strlen(text), c = strlen(suffix);
    memcpy(out->end, prefix, a);
    memcpy(out->end + a, text, b);
    memcpy(out->end + a + b, suffix, c + 1);
    out->end += a + b + c;
    return static_cast<int32_t>(a + b + c);
}

MAILHDR_COLD int32_t mailhdr_field_buf_write(void *context, mailhdr_field_t *record) {
    auto *out = static_cast<StringEnd *>(context);
    if (!out)
        return 0;
    int32_t sum = put(out, "", record->name, ":");
    if (!record->value)
        return sum + put(out, "", "", "\r\n");
    for (const stringlist_t *l = record->value; l; l = l->next)
        sum += put(out, l == record->value ? " " : "   ", l->text, "\r\n");
    return sum;
}

// Sets the date from the text after the first semicolon of the first
// Received field; false when there is none. That field decides even when its
// date does not parse.
bool date_from_received(mailhdr_t *header) {
    FieldText received(mailhdr_get_value(header, MAILHDR_FLD_RECEIVED), "");
    const char *semicolon = received.text() ? strchr(received.text(), ';') : nullptr;
    if (semicolon)
        header->date = date_to_time(mailtext::skip_spaces(semicolon + 1));
    return semicolon != nullptr;
}

} // namespace

extern "C" {

MAILHDR_COLD int32_t mailhdr_mapflds(mailhdr_t *header, void *context, mailhdr_field_callback callback) {
    if (!header)
        return 0;
    int32_t sum = 0;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        mailhdr_field_t *next = nullptr;
        for (mailhdr_field_t *r = header->fields[n]; r; r = next) {
            next = r->next;
            if (!callback)
                continue;
            int32_t result = callback(context, r);
            if (result < 0)
                return result;
            sum += result;
        }
    }
    return sum;
}

MAILHDR_COLD int32_t mailhdr_cbuf_write(mailhdr_t *header, cbuf_t *buffer) {
    return mailhdr_mapflds(header, buffer, mailhdr_field_cbuf_write);
}

MAILHDR_COLD int32_t mailhdr_buf_write(mailhdr_t *header, char *text) {
    if (!text)
        return 0;
    StringEnd out{text + strlen(text)};
    return mailhdr_mapflds(header, &out, mailhdr_field_buf_write);
}

MAILHDR_COLD int32_t mailhdr_get_headersize(mailhdr_t *header) {
    if (!header)
        return -1;
    cbuf_t *buffer = cbuf_alloc(nullptr, -1, 8192, 0);
    if (!buffer)
        return -2;
    cbuf_describe(buffer, "mailhdr_get_headersize");
    int32_t size = mailhdr_cbuf_write(header, buffer);
    cbuf_close(buffer);
    cbuf_free(buffer);
    return size;
}

void mailhdr_compute_date(mailhdr_t *header) {
    if (!header || date_from_received(header))
        return;
    FieldText date(mailhdr_get_value(header, MAILHDR_FLD_DATE), "");
    if (date.text())
        header->date = date_to_time(date.text());
}

} // extern "C"

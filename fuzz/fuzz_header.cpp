// A header fed line by line, then every operation on it: the date, encoded
// words, parsed values and matches, a copy, and both writers, whose output
// must be exactly as long as mailhdr_get_headersize announced.
#include "fuzz_support.hpp"
#include "maillib.h"
#include "replay_dump.h"

namespace {

// Feeds the lines of `text` (ended by line feeds, a carriage return before
// one dropped); the first line is kept aside as a pattern.
const char *feed(mailhdr_t *header, char *text) {
    const char *pattern = "*";
    bool first = true;
    for (char *line = text; line;) {
        char *eol = strchr(line, '\n');
        if (eol) {
            *eol = '\0';
            if (eol > line && eol[-1] == '\r')
                eol[-1] = '\0';
        }
        if (first)
            pattern = line;
        else {
            int rc = mailhdr_parseline(header, line);
            FUZZ_CHECK(rc == 0 || rc == -1 || rc == -2);
            FUZZ_CHECK(rc == 0 || mailhdr_parse_errorstr() != nullptr);
            fuzz::dump::number("mailhdr_parseline", rc);
            if (rc != 0)
                fuzz::dump::text("mailhdr_parse_errorstr", mailhdr_parse_errorstr());
        }
        first = false;
        line = eol ? eol + 1 : nullptr;
    }
    return pattern;
}

// A result of 0, 1 or -1 as one character of a dump line.
char result_char(int rc) { return rc < 0 ? '-' : static_cast<char>('0' + rc); }

// Matches every field number, parses every field record and matches every
// field outside the catalogue by name. The dump holds one character per
// result, field by field.
void match_all(mailhdr_t *header, const char *pattern) {
    char matches[MAILHDR_FLD_COUNT];
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        int rc = mailhdr_fldnumber_match(header, n, pattern);
        FUZZ_CHECK(rc == 0 || rc == 1);
        matches[n] = result_char(rc);
        for (mailhdr_field_t *r = header->fields[n]; r; r = r->next) {
            rc = mailhdr_parse_fld(r);
            FUZZ_CHECK(rc == 0 || rc == -1);
            FUZZ_CHECK((rc == 0) == (r->parsed != nullptr));
            fuzz::dump::number("mailhdr_parse_fld", rc);
        }
    }
    fuzz::dump::bytes("mailhdr_fldnumber_match", matches, sizeof matches);
    for (mailhdr_field_t *r = header->fields[MAILHDR_FLD_OTHER]; r; r = r->next) {
        int rc = mailhdr_fldname_match(header, r->name, pattern);
        FUZZ_CHECK(rc <= 1);
        fuzz::dump::number("mailhdr_fldname_match", rc);
    }
}

// Both writers against the announced size; returns the written text's length.
int32_t write_both(mailhdr_t *header) {
    int32_t size = mailhdr_get_headersize(header);
    FUZZ_CHECK(size >= 0);
    cbuf_t *buffer = cbuf_alloc(nullptr, -1, 0, 0);
    FUZZ_CHECK(buffer != nullptr);
    FUZZ_CHECK(mailhdr_cbuf_write(header, buffer) == size);
    FUZZ_CHECK(cbuf_length(buffer) == static_cast<size_t>(size));
    // "X" in front, the header after it, then exactly one NUL and nothing more.
    fuzz::Block text(static_cast<size_t>(size) + 2);
    text[0] = 'X';
    text[1] = '\0';
    FUZZ_CHECK(mailhdr_buf_write(header, text.get()) == size);
    FUZZ_CHECK(strlen(text.get()) == static_cast<size_t>(size) + 1);
    FUZZ_CHECK(memcmp(text.get() + 1, cbuf_data(buffer), static_cast<size_t>(size)) == 0);
    fuzz::dump::bytes("mailhdr_cbuf_write", cbuf_data(buffer), static_cast<size_t>(size));
    cbuf_free(buffer);
    return size;
}

// True when a line of some field holds a CR or LF.
bool holds_line_end(const mailhdr_t *header) {
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n)
        for (const mailhdr_field_t *r = header->fields[n]; r; r = r->next)
            for (const stringlist_t *l = r->value; l; l = l->next)
                if (l->text && strpbrk(l->text, "\r\n"))
                    return true;
    return false;
}

// The header written out and read back line by line (CR LF ends each) has
// as many records of each field number as the header.
void check_read_back(mailhdr_t *header) {
    cbuf_t *buffer = cbuf_alloc(nullptr, -1, 0, 0);
    FUZZ_CHECK(buffer != nullptr);
    FUZZ_CHECK(mailhdr_cbuf_write(header, buffer) >= 0);
    fuzz::Text text(reinterpret_cast<const uint8_t *>(cbuf_data(buffer)), cbuf_length(buffer));
    cbuf_free(buffer);
    mailhdr_t *back = mailhdr_alloc();
    FUZZ_CHECK(back != nullptr);
    for (char *line = text.get(), *end; (end = strstr(line, "\r\n")) != nullptr; line = end + 2) {
        *end = '\0';
        FUZZ_CHECK(mailhdr_parseline(back, line) == 0);
    }
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        const mailhdr_field_t *a = header->fields[n], *b = back->fields[n];
        for (; a && b; a = a->next, b = b->next)
            ;
        FUZZ_CHECK(!a && !b);
    }
    mailhdr_free(back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Account account;
    mailhdr_init();
    fuzz::Text text(data, size);
    mailhdr_t *header = mailhdr_alloc();
    FUZZ_CHECK(header != nullptr);
    const char *pattern = feed(header, text.get());
    mailhdr_compute_date(header);
    fuzz::dump::number("mailhdr_compute_date", header->date);
    fuzz::dump::text("time_to_german_datetime", time_to_german_datetime(header->date));
    mailhdr_t *copy = mailhdr_copy(header);
    FUZZ_CHECK(copy != nullptr && copy->date == 0 && copy->current == nullptr);
    FUZZ_CHECK(write_both(copy) == write_both(header));
    // Decoding makes no line end: a line holds one only when the sender's
    // did, and without one the written header reads back as the same fields.
    const bool sent_line_ends = holds_line_end(header);
    mailhdr_mimedecode(header);
    FUZZ_CHECK(sent_line_ends || !holds_line_end(header));
    if (!sent_line_ends)
        check_read_back(header);
    match_all(header, pattern);
    write_both(header);
    mailhdr_mimedecode(header);
    FUZZ_CHECK(mailhdr_parseline(header, "Subject: x") == 0);
    mailhdr_free(copy);
    mailhdr_free(header);
    return 0;
}

// A header fed line by line, then every operation on it: the date, encoded
// words, parsed values and matches, a copy, and both writers, whose output
// must be exactly as long as mailhdr_get_headersize announced. A line that
// starts with byte 0x01 is an operation on the header between the lines
// (delete, set, a set from a field's own lines, copy, decode, ...), so that
// fields are deleted, set and parsed again in any order: the header's
// storage reuses released room.
#include "fuzz_support.hpp"
#include "maillib.h"
#include "replay_dump.h"

namespace {

int32_t write_both(mailhdr_t *header);

// The field number a byte of an operation line names (0 to 53, and 54 to
// test the refusal of a number out of range by the set calls).
int32_t number_of(char c) { return static_cast<unsigned char>(c) % (MAILHDR_FLD_COUNT + 1); }

// True when a record of the list has `text` as its only line.
bool holds_single_line(const mailhdr_field_t *r, const char *text) {
    for (; r; r = r->next)
        if (r->value && !r->value->next && strcmp(r->value->text, text) == 0)
            return true;
    return false;
}

// Carries out an operation line: 0x01, a letter, then its arguments.
void operate(mailhdr_t *&header, const char *op) {
    const char kind = op[0];
    const char *arg = kind ? op + 1 : op;
    const int32_t n = number_of(arg[0]);
    const char *rest = arg[0] ? arg + 1 : arg;
    int rc = 0;
    switch (kind) {
    case 'd':
        rc = n < MAILHDR_FLD_COUNT ? mailhdr_delete(header, n) : 0;
        FUZZ_CHECK(rc == 0 && (n >= MAILHDR_FLD_COUNT || header->fields[n] == nullptr));
        break;
    case 'n':
        rc = mailhdr_namedelete(header, arg);
        FUZZ_CHECK(rc == 0 && mailhdr_nameget(header, arg) == nullptr);
        break;
    case 's':
        rc = mailhdr_set_string(header, n, rest);
        FUZZ_CHECK(rc == 0 || rc == -1);
        FUZZ_CHECK(rc == -1 || holds_single_line(header->fields[n], rest));
        break;
    case 'v': { // lines separated by 0x02
        stringlist_t *list = nullptr;
        for (const char *line = rest; *line;) {
            const char *end = strchr(line, '\x02');
            fuzz::Text piece(reinterpret_cast<const uint8_t *>(line), end ? static_cast<size_t>(end - line) : strlen(line));
            FUZZ_CHECK(stringlist_append_string(&list, piece.get()) >= 0);
            line = end ? end + 1 : line + strlen(line);
        }
        rc = mailhdr_set_value(header, n, list);
        FUZZ_CHECK(rc == 0 || rc == -1);
        stringlist_free(&list);
        break;
    }
    case 'o': { // the field set from its own lines, then from its last line
        const mailhdr_field_t *first = n < MAILHDR_FLD_COUNT ? header->fields[n] : nullptr;
        const int32_t before = write_both(header);
        rc = mailhdr_set_value(header, n, first ? first->value : nullptr);
        FUZZ_CHECK(rc == 0 || rc == -1);
        // A text or address field keeps its one record, which the set gives
        // the lines it had; a set of any other field adds a record.
        const int32_t type = mailhdr_getfldtype(n);
        FUZZ_CHECK(rc == -1 || !first || (type != MAILHDR_FLDTYPE_TEXT && type != MAILHDR_FLDTYPE_ADDR) ||
                   write_both(header) == before);
        const stringlist_t *last = first ? first->value : nullptr;
        for (; last && last->next; last = last->next)
            ;
        if (rc == 0 && last) {
            rc = mailhdr_set_string(header, n, last->text);
            FUZZ_CHECK(rc == 0 || rc == -1);
        }
        break;
    }
    case 'r':
        rc = mailhdr_add_rectime(header, static_cast<int32_t>(strtol(arg, nullptr, 10)));
        FUZZ_CHECK(rc == 0 || rc == -1);
        break;
    case 'm':
        mailhdr_mimedecode(header);
        break;
    case 'p':
        for (mailhdr_field_t *r = n < MAILHDR_FLD_COUNT ? header->fields[n] : nullptr; r; r = r->next) {
            rc = mailhdr_parse_fld(r);
            FUZZ_CHECK(rc == 0 || rc == -1);
        }
        break;
    case 'c': { // the header goes on as its copy
        mailhdr_t *copy = mailhdr_copy(header);
        FUZZ_CHECK(copy != nullptr);
        FUZZ_CHECK(write_both(copy) == write_both(header));
        mailhdr_free(header);
        header = copy;
        break;
    }
    default:
        return;
    }
    fuzz::dump::number("operation", rc);
    write_both(header);
}

// Feeds the lines of `text` (ended by line feeds, a carriage return before
// one dropped); the first line is kept aside as a pattern.
const char *feed(mailhdr_t *&header, char *text) {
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
        else if (line[0] == '\x01')
            operate(header, line + 1);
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

// Header output and derived fields: the walk over all records, the two
// writers and the size, the mail's date, and decoding of encoded words.
//
// A record is written as "Name:", then " line\r\n" for its first line and
// "   line\r\n" for every further one. A record without lines is written as
// "Name:\r\n", so that the next record still starts on a line of its own.

#include <array>
#include <stdio.h>
#include <string.h>

#include "maillib_mime.h"
#include "maillib_text.h"
#include "mailhdr_internal.h"

namespace {

constexpr size_t kFoldWidth = 76;

int32_t mailhdr_field_cbuf_write(void *context, mailhdr_field_t *record) {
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

int32_t put(StringEnd *out, const char *prefix, const char *text, const char *suffix) {
    size_t a = strlen(prefix), b = strlen(text), c = strlen(suffix);
    memcpy(out->end, prefix, a);
    memcpy(out->end + a, text, b);
    memcpy(out->end + a + b, suffix, c + 1);
    out->end += a + b + c;
    return static_cast<int32_t>(a + b + c);
}

int32_t mailhdr_field_buf_write(void *context, mailhdr_field_t *record) {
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

// The bytes that the header-words decoder may change: every white-space
// character but the blank (written as a blank), every byte from 0x80 up
// (written as "*"), and "=", which may open an encoded word.
constexpr std::array<bool, 256> make_may_change() {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = c >= 0x80 || c == '=' || (c != ' ' && mailtext::is_space(static_cast<unsigned char>(c)));
    return t;
}
constexpr std::array<bool, 256> kMayChange = make_may_change();

inline bool may_change_at(const unsigned char *p) { return kMayChange[*p] && (*p != '=' || p[1] == '?'); }

using Word = uintptr_t;
constexpr Word kOnes = ~Word{0} / 255, kHighs = kOnes * 0x80;

// The high bit of each byte of w that is from 0x80 up, or below 0x20 (its
// borrow sets the high bit; a borrow into the next byte only marks more).
constexpr Word high_or_control(Word w) { return (w | (w - kOnes * 0x20)) & kHighs; }
// Marks at least the bytes of w that equal c (and none in a word without one).
constexpr Word bytes_equal(Word w, unsigned char c) {
    Word x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
}

// Calls visit(p) for the bytes of [p, end) that may need it, until it
// returns true, and returns where it did (or end): byte by byte up to a word
// boundary, then whole words, each looked into only when `marks` flags one of
// its bytes, then the rest byte by byte.
template <class Marks, class Visit>
const unsigned char *scan(const unsigned char *p, const unsigned char *end, Marks marks, Visit visit) {
    for (; p < end && reinterpret_cast<uintptr_t>(p) % sizeof(Word); ++p)
        if (visit(p))
            return p;
    for (; static_cast<size_t>(end - p) >= sizeof(Word); p += sizeof(Word)) {
        Word w;
        memcpy(&w, __builtin_assume_aligned(p, sizeof(Word)), sizeof w);
        if (!marks(w))
            continue;
        for (size_t k = 0; k < sizeof(Word); ++k)
            if (visit(p + k))
                return p + k;
    }
    for (; p < end; ++p)
        if (visit(p))
            return p;
    return end;
}

inline const unsigned char *bytes_of(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

// True when the header-words decoder would give `text` (n bytes) back
// unchanged: it holds no "=?" (so no encoded word) and no byte that the
// decoder writes otherwise. Such a line need not be decoded at all.
bool decodes_to_itself(const char *text, size_t n) {
    const unsigned char *end = bytes_of(text) + n;
    return scan(
               bytes_of(text), end, [](Word w) { return high_or_control(w) | bytes_equal(w, '='); },
               may_change_at) == end;
}

// True when text[0, n) holds no "=?" and no byte from 0x80 up: the words
// decoder then only writes each white-space character as a blank.
bool holds_no_word(const char *text, size_t n) {
    const unsigned char *end = bytes_of(text) + n;
    return scan(
               bytes_of(text), end, [](Word w) { return (w & kHighs) | bytes_equal(w, '='); },
               [](const unsigned char *p) { return *p >= 0x80 || (p[0] == '=' && p[1] == '?'); }) == end;
}

// The decoder's result for a text that holds no word (holds_no_word), made
// in place.
void blank_white_space(char *text, size_t n) {
    scan(
        bytes_of(text), bytes_of(text) + n, high_or_control, [](const unsigned char *p) {
            if (mailtext::is_space(*p))
                *const_cast<unsigned char *>(p) = ' ';
            return false;
        });
}

// Finds the first semicolon of a folded field's joined text without joining,
// where the lines tell it: when no line holds one (*semicolon stays null), or
// when only the last line does (the text after it is then the tail of that
// line, as in the joined text). False when a join is needed, or the field
// has fewer than two lines; *semicolon is then null.
bool semicolon_without_join(const stringlist_t *lines, const char **semicolon) {
    *semicolon = nullptr;
    if (!lines || !lines->next)
        return false;
    for (const stringlist_t *l = lines; l; l = l->next) {
        if (!l->text)
            return false;
        const char *found = strchr(l->text, ';');
        if (found) {
            if (l->next)
                return false;
            *semicolon = found;
            return true;
        }
    }
    return true;
}

// Sets the date from the text after the first semicolon of the first
// Received field; false when there is none. That field decides even when its
// date does not parse.
bool date_from_received(mailhdr_t *header) {
    const stringlist_t *received = mailhdr_get_value(header, MAILHDR_FLD_RECEIVED);
    const char *semicolon = nullptr;
    if (semicolon_without_join(received, &semicolon)) {
        if (semicolon)
            header->date = date_to_time(mailtext::skip_spaces(semicolon + 1));
        return semicolon != nullptr;
    }
    FieldText joined(received, "");
    semicolon = joined.text() ? strchr(joined.text(), ';') : nullptr;
    if (semicolon)
        header->date = date_to_time(mailtext::skip_spaces(semicolon + 1));
    return semicolon != nullptr;
}

// Decodes the encoded words of one record's lines in place.
void decode_record(mailhdr_field_t *record) {
    stringlist_t *lines = record->value;
    if (!lines->next) {
        if (!lines->text || decodes_to_itself(lines->text, mailhdr_line_length(lines)))
            return; // the decoded line would equal the line as it stands
        char *decoded = mime_decode_header_words(lines->text);
        if (!decoded)
            return;
        mailhdr_line_set_decoded(lines, decoded, strlen(decoded));
        mailhdr_drop_parsed(record);
        return;
    }
    FieldText joined(lines, "");
    if (!joined.join())
        return;
    // Without encoded words the decoded text is the join with its white space
    // blanked, made here without a block.
    char *decoded = nullptr;
    const char *text = joined.join();
    size_t n = joined.length();
    if (holds_no_word(text, n)) {
        blank_white_space(joined.join(), n);
    } else {
        decoded = mime_decode_header_words(text);
        if (!decoded)
            return;
        text = decoded;
        n = strlen(decoded);
    }
    stringlist_t *last = nullptr;
    stringlist_t *fresh = mailhdr_lines_fold(text, n, kFoldWidth, &last);
    if (fresh) { // without a new list the record keeps its old lines
        mailhdr_lines_free(&record->value);
        mailhdr_take_lines(record, fresh, last);
    }
    slab_cbcontext_free(decoded, kMimeTag, __LINE__);
}

} // namespace

extern "C" {

int32_t mailhdr_mapflds(mailhdr_t *header, void *context, mailhdr_field_callback callback) {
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

int32_t mailhdr_cbuf_write(mailhdr_t *header, cbuf_t *buffer) {
    return mailhdr_mapflds(header, buffer, mailhdr_field_cbuf_write);
}

int32_t mailhdr_buf_write(mailhdr_t *header, char *text) {
    if (!text)
        return 0;
    StringEnd out{text + strlen(text)};
    return mailhdr_mapflds(header, &out, mailhdr_field_buf_write);
}

int32_t mailhdr_get_headersize(mailhdr_t *header) {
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

void mailhdr_mimedecode(mailhdr_t *header) {
    if (!header)
        return;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n)
        for (mailhdr_field_t *r = header->fields[n]; r; r = r->next)
            if (r->value)
                decode_record(r);
}

} // extern "C"

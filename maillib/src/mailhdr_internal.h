// Internal interface of the header unit, shared by its files.
#ifndef MAILHDR_INTERNAL_H
#define MAILHDR_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "maillib.h"

inline constexpr char kHdrTag[] = "mailhdr";

// Calls that no display makes (copying, setting, deleting, matching and
// writing fields) are kept small rather than fast, so that the hot ones fit
// the library's size.
#define MAILHDR_COLD __attribute__((cold))

// The unit stands in three layers, each calling only those below it:
// - the catalogue (mailhdr_catalogue.cpp) and the record and line storage
//   (mailhdr_lines.cpp), with the joined text of a field's lines and the
//   making and releasing of a header object with its arena;
// - the header object (mailhdr_object.cpp): its lists of records;
// - the exported calls (mailhdr.cpp; field values, writers and the decoding
//   of encoded words in mailhdr_values.cpp, mailhdr_output.cpp and
//   mailhdr_mimedecode.cpp). The catalogue's own exported calls, which
//   reach nothing else, stay with it, as do mailhdr_alloc and mailhdr_free
//   with the storage.

// ------------------------------------------------------------ catalogue

// Catalogue arrays, filled by mailhdr_init.
extern const char *mailhdr_field_names[MAILHDR_FLD_COUNT];
extern int32_t mailhdr_field_types[MAILHDR_FLD_COUNT];
extern uint8_t mailhdr_field_name_lengths[MAILHDR_FLD_COUNT];

// The type of a field number, or -1 for a number outside 0 to 53.
inline int32_t mailhdr_type_of(int32_t number) {
    return static_cast<uint32_t>(number) < MAILHDR_FLD_COUNT ? mailhdr_field_types[number] : -1;
}

// The field number of the name text[0, len), 53 for a name outside the catalogue.
int32_t mailhdr_number_of(const char *text, size_t len);

// ASCII letter case ignored, as strcasecmp in the default locale.
bool mailhdr_name_equal(const char *a, const char *b);

// ------------------------------------------------- record and line storage

// A header is mostly small texts, and on the device every block is a call
// into the platform's allocator, so a header object keeps its records and
// their lines in an arena of its own: room behind the object itself, then
// chunks taken as it fills, each twice the last, all released with the
// object. Every header object and field record is allocated by the library
// with a private tail behind the public part.
struct MailhdrArena {
    char *at;             // next free byte of the newest chunk
    char *end;            // end of the newest chunk
    void *chunks;         // chunks beyond the object's own room, newest first
    size_t next_chunk;    // bytes of the next chunk
    mailhdr_field_t *spare; // released records, whose room a new record may take
};

// A record is one piece of the arena: the record, its name, then the area of
// its lines [lines_at, end), filled up to `used`. Lines that come later go
// behind the last one; an area that ends where the arena's free room begins
// grows into it. Released lines give their area back to the record. Lines
// that the cold calls set are one block of the allocator instead.
struct MailhdrRecord {
    mailhdr_field_t pub;
    stringlist_t *last_line; // last node of pub.value, or null
    char *lines_at;
    char *used;
    char *end;
    bool parsed_is_line; // pub.parsed is the text of the only line, not a block
    bool own_block;      // the record is a block of its own, not in the arena
    bool set_block;      // the lines are set ones: a block that starts at the first node
};

struct MailhdrHeader {
    mailhdr_t pub;
    mailhdr_field_t *last[MAILHDR_FLD_COUNT]; // last record of each list
    MailhdrArena arena;
};

inline MailhdrRecord *impl(mailhdr_field_t *r) { return reinterpret_cast<MailhdrRecord *>(r); }
inline MailhdrHeader *impl(mailhdr_t *h) { return reinterpret_cast<MailhdrHeader *>(h); }
inline MailhdrArena &arena_of(mailhdr_t *h) { return impl(h)->arena; }

// Every line of a record is a string-list node behind the length of its text.
struct MailhdrLine {
    size_t length;
    stringlist_t node;
};

inline MailhdrLine *mailhdr_line_of(const stringlist_t *node) {
    return reinterpret_cast<MailhdrLine *>(reinterpret_cast<char *>(const_cast<stringlist_t *>(node)) -
                                           offsetof(MailhdrLine, node));
}
// The length of a header line's text.
inline size_t mailhdr_line_length(const stringlist_t *node) { return mailhdr_line_of(node)->length; }

// The first colon of a line, or null; the length of a text, a word at a
// time. For the line parser, which is built for size: these loops are not.
const char *mailhdr_first_colon(const char *line);
size_t mailhdr_text_length(const char *text);

// A new record named by name[0, len) (by the catalogue's name when `name` is
// null), with the single line text[0, n) (none when `text` is null), in the
// arena, or in a block of its own without one (for the cold calls, so that a
// record that they set and a caller deletes gives its memory back at once).
// Null when memory runs out.
MailhdrRecord *mailhdr_record_alloc(MailhdrArena *arena, const char *name, size_t len, int32_t number,
                                    const char *text, size_t n);
// Releases a record's lines and parsed value and keeps its room for a later
// record of the arena.
void mailhdr_record_free(MailhdrArena &arena, mailhdr_field_t *record);
// Appends a copy of text[0, n) to the record's lines; false when memory runs
// out.
bool mailhdr_append_line(MailhdrArena &arena, mailhdr_field_t *record, const char *text, size_t n);
// Replaces the record's lines by text[0, n) cut into lines of at most
// `width` characters; false when memory runs out (the record then keeps its
// lines). `text` must not lie in the record's lines.
bool mailhdr_refold(MailhdrArena &arena, mailhdr_field_t *record, const char *text, size_t n, size_t width);
// Gives the record a copy of `list` (which may be empty) as its lines, in a
// block of their own, and releases its old ones; false when memory runs out
// (the record then keeps its lines).
bool mailhdr_set_lines(mailhdr_field_t *record, const stringlist_t *list);
// Gives a line the decoded text[0, n] (its NUL included), in place of its old
// text when it fits there, else in the record's line area; false when memory
// runs out (the line then stays as it was).
bool mailhdr_line_set_decoded(MailhdrArena &arena, mailhdr_field_t *record, stringlist_t *node, const char *text,
                              size_t n);
// Releases a record's lines; the record then has none.
void mailhdr_lines_free(mailhdr_field_t *record);
// Releases the record's parsed value (the lines changed, or the record goes).
void mailhdr_drop_parsed(mailhdr_field_t *record);

// The text of a field's lines: the single line itself, or their join with
// `separator` between them. A join that fits is made in the object's own
// room, a longer one in a block that goes with the object. text() is null
// when there are no lines, the single line has no text, or the join cannot be
// had.
class FieldText {
public:
    FieldText(const stringlist_t *lines, const char *separator) { make(lines, separator); }
    FieldText(const FieldText &) = delete;
    FieldText &operator=(const FieldText &) = delete;
    ~FieldText();
    const char *text() const { return text_; }
    // The join itself, which the caller may change: null for a single line.
    char *join() { return joined_; }
    size_t length() const { return length_; }

private:
    void make(const stringlist_t *lines, const char *separator);

    const char *text_ = nullptr;
    char *joined_ = nullptr;
    size_t length_ = 0;
    char *owned_ = nullptr;
    char room_[512];
};


// -------------------------------------------------------- header object

// Appends a record at the end of its number's list.
void mailhdr_list_append(mailhdr_t *header, mailhdr_field_t *record);
// The record that takes a new occurrence of the field `number`: the first of
// a text or address field (an address field's lines released when `text` is
// given; a caller without one replaces them itself), else a new
// record at the end of the list, made in `arena` (mailhdr_record_alloc) and
// named by the catalogue, or by name[0, len) for an Other field. A record
// made here gets text[0, n) (when `text` is not null) as its first line, and
// *taken tells that the line is in; otherwise the caller adds the line. Null
// when memory runs out.
mailhdr_field_t *mailhdr_field_get_or_add(mailhdr_t *header, MailhdrArena *arena, int32_t number, const char *name,
                                          size_t len, const char *text, size_t n, bool *taken);
// Gives the field `number` (0 to 52) the lines of `list`, or the single line
// `text` when that is not null, in place of its old ones; 0, or -1 when
// memory runs out (the field then keeps its lines).
int mailhdr_replace_lines(mailhdr_t *header, int32_t number, const stringlist_t *list, const char *text);
// Unlinks and releases the records of list `number`: all of them, or, with
// a name, those of that name (letter case ignored).
void mailhdr_remove_records(mailhdr_t *header, int32_t number, const char *name);

#endif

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

// Catalogue arrays, filled by mailhdr_init.
extern const char *mailhdr_field_names[MAILHDR_FLD_COUNT];
extern int32_t mailhdr_field_types[MAILHDR_FLD_COUNT];
extern uint8_t mailhdr_field_name_lengths[MAILHDR_FLD_COUNT];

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
    bool parsed_is_line;     // pub.parsed is the text of the only line, not a block
};

struct MailhdrHeader {
    mailhdr_t pub;
    mailhdr_field_t *last[MAILHDR_FLD_COUNT]; // last record of each list
};

inline MailhdrRecord *impl(mailhdr_field_t *r) { return reinterpret_cast<MailhdrRecord *>(r); }
inline MailhdrHeader *impl(mailhdr_t *h) { return reinterpret_cast<MailhdrHeader *>(h); }

// Every line of a record is a string-list node behind a word that holds the
// length of its text and tells how it is released: whether the node starts
// a block of its own (else it lives in its record's block, or in the block
// of a node before it) and whether its text is a block of its own.
struct MailhdrLine {
    uintptr_t word; // length << 2 | flags
    stringlist_t node;
};
inline constexpr uintptr_t kLineHeadsBlock = 1;
inline constexpr uintptr_t kLineOwnsText = 2;
inline constexpr size_t kLineLongest = SIZE_MAX >> 2;

inline MailhdrLine *mailhdr_line_of(const stringlist_t *node) {
    return reinterpret_cast<MailhdrLine *>(reinterpret_cast<char *>(const_cast<stringlist_t *>(node)) -
                                           offsetof(MailhdrLine, node));
}
// The length of a header line's text.
inline size_t mailhdr_line_length(const stringlist_t *node) { return mailhdr_line_of(node)->word >> 2; }

// A new record named by name[0, len) (by the catalogue's name when `name` is
// null), with the single line text[0, n) (none when `text` is null) in the
// same block. Null when memory runs out.
MailhdrRecord *mailhdr_record_alloc(const char *name, size_t len, int32_t number, const char *text, size_t n);
// A new record with the name, number and lines of `record`, in one block.
MailhdrRecord *mailhdr_record_copy(const mailhdr_field_t *record);
// Releases a record with its lines and parsed value.
void mailhdr_record_free(mailhdr_field_t *record);
// The single line text[0, n) as a new line list in a block of its own;
// *last is set to the node. Null when memory runs out.
stringlist_t *mailhdr_lines_one(const char *text, size_t n, stringlist_t **last);
// New line lists in one block each, *last set to their last node: a copy of
// `list` (false when memory runs out; an empty list gives no lines), and
// text[0, n) cut into lines of at most `width` characters (null when memory
// runs out).
bool mailhdr_lines_copy(const stringlist_t *list, stringlist_t **lines, stringlist_t **last);
stringlist_t *mailhdr_lines_fold(const char *text, size_t n, size_t width, stringlist_t **last);
// Gives a single line the decoded text[0, n), a block of the allocator,
// which the line then owns.
void mailhdr_line_set_decoded(stringlist_t *node, char *text, size_t n);
// Releases a record's line list and clears the head.
void mailhdr_lines_free(stringlist_t **list);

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

// Releases the record's parsed value (the lines changed, or the record goes).
void mailhdr_drop_parsed(mailhdr_field_t *record);
// Gives the record a new line list ending at `last` (its old one must already
// be released or detached) and drops its parsed value.
void mailhdr_take_lines(mailhdr_field_t *record, stringlist_t *lines, stringlist_t *last);

#endif

// Decoding of RFC 2047 encoded words in the lines of every field, in place.
// A line that the words decoder would give back unchanged is found a word at
// a time and left alone; a line or folded text field without encoded words
// is blanked here instead of by the decoder. A folded text field is decoded
// as one text and cut again; a folded address field keeps its lines. Built
// for speed (the rest of the header unit's output code is built for size).

#include <string.h>

#include "maillib_mime.h"
#include "maillib_text.h"
#include "maillib_word.h"
#include "mailhdr_internal.h"

namespace {

constexpr size_t kFoldWidth = 76;

using mailword::bytes_equal;
using mailword::kHighs;
using mailword::kOnes;
using mailword::Word;

// The high bit of each byte of w that is from 0x80 up, or below 0x20 (its
// borrow sets the high bit; a borrow into the next byte only marks more).
constexpr Word high_or_control(Word w) { return (w | (w - kOnes * 0x20)) & kHighs; }

// Calls visit(p) for the bytes of [p, end) that may need it, until it
// returns true, and returns where it did (or end): at each word boundary the
// whole words that `marks` flags no byte of are passed over, every other
// byte is visited. One call of visit, so that it is inlined once.
template <class Marks, class Visit>
const unsigned char *scan(const unsigned char *p, const unsigned char *end, Marks marks, Visit visit) {
    for (; p < end; ++p) {
        if (reinterpret_cast<uintptr_t>(p) % sizeof(Word) == 0) {
            while (static_cast<size_t>(end - p) >= sizeof(Word) && !marks(mailword::load_aligned(p)))
                p += sizeof(Word);
            if (p == end)
                break;
        }
        if (visit(p))
            return p;
    }
    return end;
}

inline const unsigned char *bytes_of(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

// What the header-words decoder would make of text[0, n): the text itself;
// the text with its white space written as blanks, the first such character
// at *space; or something else, because it holds an encoded word ("=?") or a
// byte from 0x80 up (written as "*" unless it belongs to well-formed UTF-8).
// Only a text of the last kind need be decoded.
enum class Change { none, blanks, words };
Change change_of(const char *text, size_t n, char **space) {
    const unsigned char *end = bytes_of(text) + n, *first = nullptr;
    const unsigned char *stop = scan(
        bytes_of(text), end, [](Word w) { return high_or_control(w) | bytes_equal(w, '='); },
        [&first](const unsigned char *p) {
            if (*p >= 0x80 || (p[0] == '=' && p[1] == '?'))
                return true;
            if (!first && *p != ' ' && mailtext::is_space(*p))
                first = p;
            return false;
        });
    *space = const_cast<char *>(reinterpret_cast<const char *>(first));
    return stop != end ? Change::words : first ? Change::blanks : Change::none;
}

// Writes each white-space character of text[0, n) as a blank, up to the
// first "=?" or byte from 0x80 up; true when there is none, and the text is
// then what the words decoder makes of it. Where one stops it, the decoder's
// result is the same for the text as for what it was: before that point it
// reads plain characters only, and writes each white-space one as a blank.
bool blank_unless_word(char *text, size_t n) {
    const unsigned char *end = bytes_of(text) + n;
    return scan(
               bytes_of(text), end, [](Word w) { return high_or_control(w) | bytes_equal(w, '='); },
               [](const unsigned char *p) {
                   if (*p >= 0x80 || (p[0] == '=' && p[1] == '?'))
                       return true;
                   if (mailtext::is_space(*p))
                       *const_cast<unsigned char *>(p) = ' ';
                   return false;
               }) == end;
}

// Decodes the encoded words of one line in place; true when it changed. A
// line that would decode to itself stays as it stands, and one without
// encoded words only has its white space blanked.
bool decode_line(MailhdrArena &arena, mailhdr_field_t *record, stringlist_t *line) {
    char *text = line->text, *space = nullptr;
    const size_t n = mailhdr_line_length(line);
    const Change change = text ? change_of(text, n, &space) : Change::none;
    if (change != Change::words) {
        if (change == Change::blanks)
            blank_unless_word(space, static_cast<size_t>(text + n - space));
        return change == Change::blanks;
    }
    char *decoded = mime_decode_header_words(text);
    if (!decoded)
        return false;
    bool set = mailhdr_line_set_decoded(arena, record, line, decoded, strlen(decoded));
    slab_cbcontext_free(decoded, kMimeTag, __LINE__);
    return set;
}

// Decodes a field line by line: a field of one line, or an address field,
// which keeps the lines that the sender folded it into. Its mailboxes are
// read from the lines joined with ",", so a line end is a separator there,
// and a cut made anywhere else could split an address or a name in two.
// Each line is decoded or, when it does not decode, stays as it was.
void decode_lines(MailhdrArena &arena, mailhdr_field_t *record) {
    bool changed = false;
    for (stringlist_t *l = record->value; l; l = l->next)
        changed |= decode_line(arena, record, l);
    if (changed)
        mailhdr_drop_parsed(record);
}

// Decodes the encoded words of a text field of several lines as their join,
// cut again into lines of at most kFoldWidth bytes (never inside a
// character); a text field reads as its lines joined with nothing between
// them, so the cut changes nothing of its text.
void decode_text_record(MailhdrArena &arena, mailhdr_field_t *record) {
    stringlist_t *lines = record->value;
    FieldText joined(lines, "");
    const char *text = joined.text();
    size_t n = joined.length();
    if (!text)
        return;
    // Without encoded words the decoded join is the join with its white
    // space blanked, made in its own room.
    char *decoded = nullptr;
    if (!blank_unless_word(joined.join(), n)) {
        decoded = mime_decode_header_words(text);
        if (!decoded)
            return;
        text = decoded;
        n = strlen(decoded);
    }
    // Without room for the new lines the record keeps its old ones.
    mailhdr_refold(arena, record, text, n, kFoldWidth);
    slab_cbcontext_free(decoded, kMimeTag, __LINE__);
}

} // namespace

extern "C" {

void mailhdr_mimedecode(mailhdr_t *header) {
    if (!header)
        return;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n)
        for (mailhdr_field_t *r = header->fields[n]; r; r = r->next) {
            if (!r->value)
                continue;
            if (!r->value->next || mailhdr_type_of(r->number) >= MAILHDR_FLDTYPE_ADDR)
                decode_lines(arena_of(header), r);
            else
                decode_text_record(arena_of(header), r);
        }
}

} // extern "C"

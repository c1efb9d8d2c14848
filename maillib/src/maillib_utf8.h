// Internal interface of the charset unit: charset codes, the lookups, and the
// conversion of single-byte texts to UTF-8 into a growable buffer. Blocks are
// taken under the unit name "maillib_utf8".
#ifndef MAILLIB_UTF8_H
#define MAILLIB_UTF8_H

#include <stdint.h>

#include "maillib.h"
#include "maillib_charsets.h"

inline constexpr char kUtf8Tag[] = "maillib_utf8";

// Charset code of a name (maillib_charsets.h: kCharset...): white space
// around it trimmed, letter case ignored, a name of the device's own table
// compared up to its first ":", any other name as one of the Encoding
// Standard's labels, known while the tables it converts by are there; 0 for
// null or an unknown name. The text is never written.
int32_t utf8_charset_lookup(const char *name);
// The same for the name in text[0, length) (it may go on beyond).
int32_t utf8_charset_lookup_n(const char *name, size_t length);
// Appends the UTF-8 form of `text` in charset `code` at *cursor (a code
// converted by the table file's tables: 1 while they are absent). `length` is
// the text's length (strlen), which every caller knows; it is measured again
// only when the text does not end there. Returns 0 (the cursor then points at
// the NUL written), 1 for a code without conversion, 2 when memory runs out.
int utf8_convert(const char *text, int32_t code, char **start, char **cursor, uint32_t *capacity,
                 uint32_t length, int *grown);
// Grows the block by half once when fewer than `needed` bytes are left after
// *work. Returns 0, or -1 when memory runs out.
int utf8_buffer_reserve(char **start, char **cursor, char **work, uint32_t *capacity, uint32_t needed);

// An entry of the table file's single-byte rows: the UTF-8 bytes b0, b1, b2
// of a character and their number n (2 or 3; b2 is 0 for two), in this
// order in memory, as one word of the target's byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define UTF8_ENTRY(b0, b1, b2, n) (uint32_t{b0} << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8 | uint32_t{n})
#else
#define UTF8_ENTRY(b0, b1, b2, n) (uint32_t{n} << 24 | uint32_t{b2} << 16 | uint32_t{b1} << 8 | uint32_t{b0})
#endif
// An entry of the library's word tables (utf8_high_tables): the same with
// n - 1 in place of n, what a character adds to the one byte of its own.
#define UTF8_STEP_ENTRY(b0, b1, b2, n) UTF8_ENTRY(b0, b1, b2, (n) - 1)

// The capacity callers give a fresh conversion block for a text of n bytes.
constexpr uint32_t utf8_initial_capacity(uint32_t n) { return ((n + 1) * 3) / 2 + 1; }

#endif

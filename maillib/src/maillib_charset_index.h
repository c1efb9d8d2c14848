// The index tables of the Encoding Standard's charsets that the device's own
// charset table does not hold, and the decoders that read them. The tables
// are not part of the library's code: they are read-only data found beside
// the installed library and mapped on first use, so that they cost a process
// no heap and a firmware may leave them out (or keep only some). Without
// them every pointer below is null and those charsets stay unknown.
#ifndef MAILLIB_CHARSET_INDEX_H
#define MAILLIB_CHARSET_INDEX_H

#include <stddef.h>
#include <stdint.h>

// The single-byte encodings of the standard, in the order of its list of
// legacy single-byte encodings (ISO-8859-8-I decodes by ISO-8859-8's row).
enum class sb_encoding : uint8_t {
  ibm866, iso_8859_2, iso_8859_3, iso_8859_4, iso_8859_5, iso_8859_6, iso_8859_7,
  iso_8859_8, iso_8859_10, iso_8859_13, iso_8859_14, iso_8859_15, iso_8859_16,
  koi8_r, koi8_u, macintosh, windows_874, windows_1250, windows_1251, windows_1252,
  windows_1253, windows_1254, windows_1255, windows_1256, windows_1257, windows_1258,
  x_mac_cyrillic,
  count
};

// What the mapped table file holds. Any pointer may be null: that table was
// left out of the file (a firmware's choice), or no valid file was found.
struct charset_indexes {
  // Per single-byte encoding, the UTF-8 form of the bytes 0x80 to 0xFF as
  // UTF8_STEP_ENTRY words (maillib_utf8.h: b0, b1, b2 and the length less
  // one, in this order in memory), as the library's own word tables hold
  // them, each row on a 512-byte bound; a byte the index leaves without a
  // code point holds the form of U+FFFD.
  const uint32_t *single_byte[static_cast<int>(sb_encoding::count)];
  // Index pointer -> code point, 0 where the index has none. A decoder
  // reads entry p only when p < the count, through index_entry: the file
  // holds 16-bit entries big-endian (the device's order), so that one file
  // serves every target and needs no conversion on the heap.
  const uint16_t *gb18030;  uint32_t gb18030_count;
  const uint32_t *gb18030_ranges;  uint32_t gb18030_ranges_count;  // (pointer, code point) pairs, big-endian
  const uint16_t *big5;  uint32_t big5_count;  // low 16 bits of the code point
  // Bit p (byte p / 8, bit p % 8): code point is 0x20000 + entry. No bit is
  // set in the rows 0xA1 to 0xF9 but 0xC8 (pointers 5024 to 18996 but 11147
  // to 11303: the common text), where the decoder does not look.
  const uint8_t *big5_astral;
  const uint16_t *jis0208;  uint32_t jis0208_count;
  const uint16_t *jis0212;  uint32_t jis0212_count;
  const uint16_t *euc_kr;  uint32_t euc_kr_count;
  // The label table: the charset names that the lookup knows beyond the
  // device's own (which are in the library), lower case, sorted by their
  // bytes, each with its charset code (maillib_charsets.h). Label i is
  // label_text[offset i, offset i + 1), the offsets label_count + 1
  // big-endian 16-bit numbers at label_offsets. Every file that loads holds
  // it, a firmware's subset too; without a file label_count is 0.
  const uint8_t *label_offsets;
  const uint8_t *label_codes;
  const char *label_text;
  uint32_t label_count;
};

// Entry p of a 16-bit index of the file.
inline uint32_t index_entry(const uint16_t *index, uint32_t p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap16(index[p]);
#else
  return index[p];
#endif
}

// The tables, mapped on the first call; a damaged, truncated or absent file
// gives all null pointers. Never fails otherwise, never allocates on the heap.
const charset_indexes &charset_indexes_get();

// Checks a table file of `size` bytes at `data` (on a 512-byte bound, as a
// mapped file is: its single-byte rows must lie on such bounds) and, when
// every check passes (magic, version, size, checksum, each table's place,
// length and entries, the label table there), points the members of *out
// into it and returns 1; else returns 0 with *out all null. charset_indexes_get uses it on the
// mapped file; tests and the fuzzer call it on their own bytes.
int charset_indexes_parse(const void *data, size_t size, charset_indexes *out);

// The code of the label key[0, n) (lower case) in the file's label table, 0
// when the table holds no such label. Whether the tables of that code are in
// the file is the caller's question.
int32_t charset_indexes_label(const charset_indexes &tables, const char *key, size_t n);

// The multi-byte decoders. gb18030 also decodes GBK, as the standard does.
enum class mb_encoding : uint8_t { gb18030, big5, euc_jp, iso_2022_jp, shift_jis, euc_kr, utf7 };

// 1 when the tables that `encoding` needs are present (UTF-7 needs none).
int mb_available(mb_encoding encoding, const charset_indexes &tables);

// Appends the UTF-8 form of text[0, length) at *cursor, exactly as the
// standard's decoder gives it (UTF-7 as RFC 2152 decodes it), a malformed
// sequence as U+FFFD, consuming bytes as the standard's error rules say;
// the text is taken as complete (an unfinished sequence at its end is an
// error). The block [*start, *start + *capacity) grows through
// utf8_buffer_reserve. Returns 0 with *cursor at the NUL written, or 2 when
// memory runs out (the block stays valid for the caller to free).
int mb_decode(mb_encoding encoding, const charset_indexes &tables, const char *text, uint32_t length,
              char **start, char **cursor, uint32_t *capacity);

#endif

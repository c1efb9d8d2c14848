// Internal to the multi-byte decoders: what their hot loops
// (maillib_utf8_mb.cpp, built for speed) and their rare paths
// (maillib_utf8_mb_rare.cpp, built for size) share.
#ifndef MAILLIB_UTF8_MB_H
#define MAILLIB_UTF8_MB_H

#include <stdint.h>

#include "maillib_charset_index.h"
#include "maillib_word.h"

namespace maillib_mb {

using u8 = uint8_t;

// What a lead table holds for a byte that is no lead of a common pair:
// ASCII that stands for itself, or anything the rare path takes; and what
// a trail table holds for a byte that is no trail. Each is four equal
// bytes, so that memset fills a table with it, and each is so far below
// zero that a lead entry plus a trail entry is negative (without
// overflow) unless both are a row and a column: the common loop tests the
// pair with one sign test.
constexpr uint8_t kAsciiFill = 0xFE, kRareFill = 0xC0, kNoTrailFill = 0xC0;
constexpr int32_t kAscii = -0x01010102, kRare = -0x3F3F3F40, kNoTrail = -0x3F3F3F40;

// A decoder's state between two stretches of input (ISO-2022-JP's mode and
// output flag, UTF-7's run) and the tables of its common loop, filled per
// call from a few bytes of each encoding's shape: per byte, the offset in
// bytes of the first index entry of the row it leads (or kAscii, kRare),
// and per byte its column's offset as a trail (or kNoTrail): the sum of two
// entries is the offset of the pair's index entry. Each table is aligned
// to its size, so that a 32-bit target reads an entry through an address
// with the byte inserted into it (decode_common).
struct Decoder {
  // In this order: mb_decode fills the second half of leads, trails and
  // pair_leads with one memset.
  alignas(1024) int32_t leads[256];
  int32_t trails[256];
  int32_t pair_leads[256];  // ISO-2022-JP's two-byte mode
  const charset_indexes *t;
  const uint16_t *index;
  const int32_t *lead;  // the current mode's lead table; null: no common loop
  mb_encoding encoding;
  uint8_t mode;
  bool escaped;
  uint32_t bits, nbits, high;  // UTF-7's run
};

// The common loop: decodes from p while the characters are ASCII or pairs
// whose code point has a 3-byte UTF-8 form, and p is before stop; returns
// where it stopped.
const u8 *decode_common(Decoder &d, const u8 *p, const u8 *stop, u8 *&w);

// ISO-2022-JP's modes.
enum : uint8_t { jis_ascii, jis_roman, jis_katakana, jis_lead };

// The UTF-8 form of any code point (no surrogate, at most U+10FFFF).
u8 *put_cp(u8 *w, uint32_t cp);

// The rare paths: called by the driver with p at a character that the
// common loop stopped at, each writes the character or U+FFFD and returns
// where the next one starts.
using Rare = const u8 *(*)(Decoder &d, const u8 *p, const u8 *end, u8 *&w);
const u8 *double_byte_rare(Decoder &d, const u8 *p, const u8 *end, u8 *&w);
const u8 *iso_2022_jp_rare(Decoder &d, const u8 *p, const u8 *end, u8 *&w);

const u8 *utf7_rare(Decoder &d, const u8 *p, const u8 *end, u8 *&w);
void utf7_close(Decoder &d, u8 *&w);

}  // namespace maillib_mb

#endif

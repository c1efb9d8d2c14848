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
// ASCII that stands for itself, or anything the rare path takes; each is
// two equal bytes, so that memset fills a table with it.
constexpr uint8_t kAsciiFill = 0xFE, kRareFill = 0xFF;
constexpr int16_t kAscii = -0x0102, kRare = -1;

// A decoder's state between two stretches of input (ISO-2022-JP's mode and
// output flag, UTF-7's run) and the tables of its common loop,
// filled per call from a few bytes of each encoding's shape: per byte, the
// first index pointer of the row it leads (or kAscii, kRare), and per byte
// its column as a trail (0xFF: none).
struct Decoder {
  const charset_indexes *t;
  const uint16_t *index;
  const int16_t *lead;  // the current mode's lead table; null: no common loop
  mb_encoding encoding;
  uint8_t mode;
  bool escaped;
  uint32_t bits, nbits, high;  // UTF-7's run
  int16_t leads[256];
  int16_t pair_leads[256];  // ISO-2022-JP's two-byte mode
  uint8_t trails[256];
};

// The common loop: decodes from p while the characters are ASCII or pairs
// whose code point has a 3-byte UTF-8 form, and p is before stop; returns
// where it stopped.
const u8 *decode_common(Decoder &d, const u8 *p, const u8 *stop, u8 *&w);

// ISO-2022-JP's modes.
enum : uint8_t { jis_ascii, jis_roman, jis_katakana, jis_lead };

// The UTF-8 form of a code point from U+0800 to U+FFFF. A 64-bit target
// (not the device, which has no cheap unaligned stores) writes it as one
// word, the fourth byte into the room every caller keeps after the form.
inline u8 *put3(u8 *w, uint32_t cp) {
#if MAILLIB_WORD_BITS == 64 && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t v = (0xE0 | cp >> 12) | (0x80 | (cp >> 6 & 0x3F)) << 8 | (0x80 | (cp & 0x3F)) << 16;
  __builtin_memcpy(w, &v, 4);
#else
  w[0] = static_cast<u8>(0xE0 | cp >> 12);
  w[1] = static_cast<u8>(0x80 | (cp >> 6 & 0x3F));
  w[2] = static_cast<u8>(0x80 | (cp & 0x3F));
#endif
  return w + 3;
}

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

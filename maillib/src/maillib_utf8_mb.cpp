// The multi-byte decoders of the Encoding Standard (gb18030 and GBK, Big5,
// EUC-JP, ISO-2022-JP, Shift_JIS, EUC-KR) into UTF-8: the one loop over the
// common characters, which every one of them runs on its own tables.
// Everything else (the tables' filling, the driver, errors, gb18030's
// four-byte form, Big5's plane-2 and combining pairs, half-width katakana,
// ISO-2022-JP's escapes, UTF-7) is in maillib_utf8_mb_rare.cpp, built for
// size.
//
// Each decoder reads a character at a time straight from the text: the text
// ends in a NUL, so a trail byte read one past the last byte is that NUL,
// which no decoder takes as a trail byte; where the standard treats the end
// of the text unlike a NUL (gb18030's four-byte form) the code compares with
// the end. A malformed sequence gives U+FFFD and consumes what the standard's
// decoder consumes: a trail byte that is ASCII is read again ("prepended to
// the stream"), any other is consumed with the lead.
//
// Output room is made per stretch, not per character: every input byte gives
// at most 3 bytes of UTF-8 (an error 3, a two-byte character at most 4, a
// four-byte one 4), so a stretch of (room - slack) / 3 bytes needs no check;
// a character that starts inside a stretch may end past it within the slack.
#include "maillib_utf8_mb.h"

namespace maillib_mb {

#define LIKELY(x) __builtin_expect(!!(x), 1)

// A byte's lead entry gives its row's first pointer, the next byte's trail
// entry the column: their sum is the pointer, and a pointer whose code
// point has a 3-byte UTF-8 form (nearly all) is written. ASCII stands for
// itself; the loop stops at anything else, which the charset's rare path
// takes (a pointer without a code point or with a smaller one too). It
// calls nothing, so that all it needs stays in registers.
const u8 *decode_common(Decoder &d, const u8 *p, const u8 *stop, u8 *&out) {
  const int16_t *lead = d.lead;
  const uint8_t *trail = d.trails;
  const uint16_t *index = d.index;
  u8 *w = out;
  while (p < stop) {
    uint32_t b = *p;
    int32_t row = lead[b];
    if (LIKELY(row >= 0)) {
      uint32_t col = trail[p[1]];
      if (col == 0xFF)
        break;
      // Entries are 16 bits: from 0x800 the form has 3 bytes.
      uint32_t cp = index_entry(index, static_cast<uint32_t>(row) + col);
      if (cp < 0x800)
        break;
      w = put3(w, cp);
      p += 2;
    } else if (row == kAscii) {
      *w++ = static_cast<u8>(b);
      ++p;
    } else {
      break;
    }
  }
  out = w;
  return p;
}

}  // namespace maillib_mb

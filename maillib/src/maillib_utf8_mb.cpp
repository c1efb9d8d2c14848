// The multi-byte decoders of the Encoding Standard (gb18030 and GBK, Big5,
// EUC-JP, ISO-2022-JP, Shift_JIS, EUC-KR) into UTF-8: the loops over the
// common characters. Everything else (errors, gb18030's four-byte form,
// Big5's plane-2 and combining pairs, half-width katakana, ISO-2022-JP's
// escapes, UTF-7) is in maillib_utf8_mb_rare.cpp.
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
#include "maillib_utf8.h"
#include "maillib_utf8_mb.h"

namespace maillib_mb {
namespace {

// What a character that starts in a stretch may write beyond the stretch's
// share, and the NUL.
constexpr uint32_t kSlack = 8;
// Bytes of text decoded between two looks at the room, when the room is short.
constexpr uint32_t kChunk = 1024;

// A decoder's common loop: decodes from p while the characters are common
// ones and p is before stop; returns where it stopped.
using Common = const u8 *(*)(Decoder &d, const u8 *p, const u8 *stop, u8 *&w);

#define LIKELY(x) __builtin_expect(!!(x), 1)

// The double-byte loop: ASCII stands for itself; a lead from `first` (one
// of `leads`) and its trail give an index pointer by `cell` (false when the
// pair is not one the loop decodes); a pointer whose code point has a
// 3-byte UTF-8 form (nearly all) is written. It stops at anything else,
// which the charset's rare path takes (a pointer without a code point or
// with a smaller one too). The loop calls nothing, so that all it needs
// stays in registers.
template <uint32_t first, uint32_t leads, class Cell>
const u8 *double_byte(const uint16_t *index, const u8 *p, const u8 *stop, u8 *&out, Cell cell) {
  u8 *w = out;
  while (p < stop) {
    uint32_t b = *p;
    uint32_t lead = b - first;
    if (LIKELY(lead < leads)) {
      uint32_t pointer;
      if (!cell(lead, p[1], pointer))
        break;
      // Entries are 16 bits: from 0x800 the form has 3 bytes.
      uint32_t cp = index_entry(index, pointer);
      if (cp < 0x800)
        break;
      w = put3(w, cp);
      p += 2;
    } else if (b < 0x80) {
      *w++ = static_cast<u8>(b);
      ++p;
    } else {
      break;
    }
  }
  out = w;
  return p;
}

const u8 *common_gb18030(Decoder &d, const u8 *p, const u8 *stop, u8 *&w) {
  return double_byte<0x81, 0x7E>(d.index, p, stop, w, [](uint32_t lead, uint32_t c, uint32_t &pointer) {
    uint32_t col = c - 0x40;
    pointer = lead * 190 + col - (c >> 7);
    return col < 0xBF && c != 0x7F;
  });
}

const u8 *common_big5(Decoder &d, const u8 *p, const u8 *stop, u8 *&w) {
  return double_byte<0x81, 0x7E>(d.index, p, stop, w, [](uint32_t lead, uint32_t c, uint32_t &pointer) {
    // The rows 0xA1 to 0xF9 but 0xC8 hold no plane-2 code point (the loader
    // checks it); the rare path takes the others.
    uint32_t col = c - 0x62;
    if (c - 0xA1 >= 0x5E)
      col = c - 0x40 < 0x3F ? c - 0x40 : 0xFFFF;
    pointer = lead * 157 + col;
    return col < 157 && pointer - 5024 < 18997 - 5024 && lead != 0xC8 - 0x81;
  });
}

const u8 *common_euc_jp(Decoder &d, const u8 *p, const u8 *stop, u8 *&w) {
  return double_byte<0xA1, 0x5E>(d.index, p, stop, w, [](uint32_t row, uint32_t c, uint32_t &pointer) {
    pointer = row * 94 + c - 0xA1;
    return c - 0xA1 < 0x5E;
  });
}

const u8 *common_shift_jis(Decoder &d, const u8 *p, const u8 *stop, u8 *&w) {
  // Leads 0x81 to 0xFC; 0xA0 to 0xDF (single bytes) go to the rare path,
  // and so do pointers 8836 to 10715, which have no entry (private use).
  return double_byte<0x81, 0x7C>(d.index, p, stop, w, [](uint32_t lead, uint32_t c, uint32_t &pointer) {
    uint32_t row = lead < 0x1F ? lead : lead >= 0x5F ? lead - 0x40 : 0xFFFF;
    uint32_t col = c - 0x41;
    if (c - 0x80 >= 0x7D)
      col = c - 0x40 < 0x3F ? c - 0x40 : 0xFFFF;
    pointer = row * 188 + col;
    return (row | col) < 0x100;
  });
}

const u8 *common_euc_kr(Decoder &d, const u8 *p, const u8 *stop, u8 *&w) {
  return double_byte<0x81, 0x7E>(d.index, p, stop, w, [](uint32_t lead, uint32_t c, uint32_t &pointer) {
    pointer = lead * 190 + c - 0x41;
    return c - 0x41 < 0xBE;
  });
}

// ISO-2022-JP: pairs in JIS X 0208 mode, bytes in ASCII mode; escapes,
// errors and the other modes are the rare path's.
const u8 *common_iso_2022_jp(Decoder &d, const u8 *p, const u8 *stop, u8 *&out) {
  const uint16_t *index = d.index;
  u8 *w = out;
  if (d.mode == jis_lead) {
    while (p < stop) {
      uint32_t row = *p - 0x21u, col = p[1] - 0x21u;
      if (row >= 0x5E || col >= 0x5E)
        break;
      uint32_t cp = index_entry(index, row * 94 + col);
      if (cp < 0x800)
        break;
      w = put3(w, cp);
      p += 2;
    }
  } else if (d.mode == jis_ascii) {
    while (p < stop) {
      uint32_t b = *p;
      if (b >= 0x80 || b == 0x1B || b == 0x0E || b == 0x0F)
        break;
      *w++ = static_cast<u8>(b);
      ++p;
    }
  }
  // Anything decoded resets the output flag that tells two escapes in a row.
  if (w != out)
    d.escaped = false;
  out = w;
  return p;
}

int drive(Common common, Rare rare, Decoder &d, const char *text, uint32_t length, char **start, char **cursor,
          uint32_t *capacity) {
  const u8 *p = reinterpret_cast<const u8 *>(text);
  const u8 *end = p + length;
  char *w = *cursor;
  while (p < end) {
    uint32_t room = static_cast<uint32_t>(*start + *capacity - w);
    uint32_t left = static_cast<uint32_t>(end - p);
    const u8 *stop;
    if (room >= kSlack && (room - kSlack) / 3 >= left) {
      stop = end;
    } else if (room >= kSlack + 3 * 64) {
      stop = p + (room - kSlack) / 3;
    } else {
      if (utf8_buffer_reserve(start, cursor, &w, capacity, kSlack + 3 * (left < kChunk ? left : kChunk)) != 0)
        return 2;
      continue;
    }
    u8 *o = reinterpret_cast<u8 *>(w);
    while (p < stop) {
      p = common(d, p, stop, o);
      if (p < stop)
        p = rare(d, p, end, o);
    }
    w = reinterpret_cast<char *>(o);
  }
  if (utf8_buffer_reserve(start, cursor, &w, capacity, 1) != 0)
    return 2;
  *w = 0;
  *cursor = w;
  return 0;
}

}  // namespace
}  // namespace maillib_mb

using namespace maillib_mb;

int mb_available(mb_encoding encoding, const charset_indexes &t) {
  switch (encoding) {
  case mb_encoding::gb18030: return t.gb18030 != nullptr;
  case mb_encoding::big5: return t.big5 != nullptr;
  case mb_encoding::euc_jp: return t.jis0208 && t.jis0212;
  case mb_encoding::iso_2022_jp:
  case mb_encoding::shift_jis: return t.jis0208 != nullptr;
  case mb_encoding::euc_kr: return t.euc_kr != nullptr;
  case mb_encoding::utf7: return 1;
  }
  return 0;
}

int mb_decode(mb_encoding encoding, const charset_indexes &t, const char *text, uint32_t length, char **start,
              char **cursor, uint32_t *capacity) {
  Decoder d{&t, nullptr, jis_ascii, false};
  Common common;
  Rare rare;
  switch (encoding) {
  case mb_encoding::gb18030: common = common_gb18030, rare = gb18030_rare, d.index = t.gb18030; break;
  case mb_encoding::big5: common = common_big5, rare = big5_rare, d.index = t.big5; break;
  case mb_encoding::euc_jp: common = common_euc_jp, rare = euc_jp_rare, d.index = t.jis0208; break;
  case mb_encoding::iso_2022_jp: common = common_iso_2022_jp, rare = iso_2022_jp_rare, d.index = t.jis0208; break;
  case mb_encoding::shift_jis: common = common_shift_jis, rare = shift_jis_rare, d.index = t.jis0208; break;
  case mb_encoding::euc_kr: common = common_euc_kr, rare = euc_kr_rare, d.index = t.euc_kr; break;
  default: return utf7_decode(text, length, start, cursor, capacity);
  }
  return drive(common, rare, d, text, length, start, cursor, capacity);
}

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

using Run = const u8 *(*)(Decoder &d, const u8 *p, const u8 *stop, const u8 *end, u8 *&w);

#define LIKELY(x) __builtin_expect(!!(x), 1)

// The double-byte loop: ASCII stands for itself; a lead from `first` (one
// of `leads`) and its trail give an index pointer by `cell` (kNone when the
// pair is not one the loop decodes); a pointer whose code point has a
// 3-byte UTF-8 form (nearly all) is written, everything else, a pointer
// without a code point or with a smaller one too, goes to the charset's
// rare path.
constexpr uint32_t kNone = 0xFFFFFFFF;

template <uint32_t first, uint32_t leads, class Cell, class Rare>
const u8 *double_byte(Decoder &d, const u8 *p, const u8 *stop, u8 *&out, Cell cell, Rare rare) {
  const uint16_t *index = d.index;
  u8 *w = out;
  while (p < stop) {
    uint32_t b = *p;
    uint32_t lead = b - first;
    if (LIKELY(lead < leads)) {
      uint32_t pointer = cell(lead, p[1]);
      if (LIKELY(pointer != kNone)) {
        uint32_t cp = index_entry(index, pointer);
        if (LIKELY(cp - 0x800 < 0x10000 - 0x800)) {
          w = put3(w, cp);
          p += 2;
          continue;
        }
      }
    } else if (b < 0x80) {
      *w++ = static_cast<u8>(b);
      ++p;
      continue;
    }
    // Through a copy, so that w itself stays in a register.
    u8 *o = w;
    p = rare(p, o);
    w = o;
  }
  out = w;
  return p;
}

const u8 *run_gb18030(Decoder &d, const u8 *p, const u8 *stop, const u8 *end, u8 *&w) {
  return double_byte<0x81, 0x7E>(
      d, p, stop, w,
      [](uint32_t lead, uint32_t c) {
        uint32_t col = c - 0x40;
        return col < 0xBF && c != 0x7F ? lead * 190 + col - (c >> 7) : kNone;
      },
      [&d, end](const u8 *q, u8 *&o) { return gb18030_rare(*d.t, q, end, o); });
}

const u8 *run_big5(Decoder &d, const u8 *p, const u8 *stop, const u8 *, u8 *&w) {
  return double_byte<0x81, 0x7E>(
      d, p, stop, w,
      [](uint32_t lead, uint32_t c) {
        // The rows 0xA1 to 0xF9 but 0xC8 hold no plane-2 code point (the
        // loader checks it); elsewhere, and for every pointer without a code
        // point, the rare path looks.
        uint32_t col = c - 0x62;
        if (c - 0xA1 >= 0x5E)
          col = c - 0x40 < 0x3F ? c - 0x40 : 0xFFFF;
        uint32_t pointer = lead * 157 + col;
        return col < 157 && pointer - 5024 < 18997 - 5024 && lead != 0xC8 - 0x81 ? pointer : kNone;
      },
      [&d](const u8 *q, u8 *&o) { return big5_rare(*d.t, q, o); });
}

const u8 *run_euc_jp(Decoder &d, const u8 *p, const u8 *stop, const u8 *, u8 *&w) {
  return double_byte<0xA1, 0x5E>(
      d, p, stop, w, [](uint32_t row, uint32_t c) { return c - 0xA1 < 0x5E ? row * 94 + c - 0xA1 : kNone; },
      [&d](const u8 *q, u8 *&o) { return euc_jp_rare(*d.t, q, o); });
}

const u8 *run_shift_jis(Decoder &d, const u8 *p, const u8 *stop, const u8 *, u8 *&w) {
  // Leads 0x81 to 0xFC; 0xA0 to 0xDF (single bytes) go to the rare path,
  // and so do pointers 8836 to 10715, which have no entry (private use).
  return double_byte<0x81, 0x7C>(
      d, p, stop, w,
      [](uint32_t lead, uint32_t c) {
        uint32_t row = lead < 0x1F ? lead : lead >= 0x5F ? lead - 0x40 : 0xFFFF;
        uint32_t col = c - 0x41;
        if (c - 0x80 >= 0x7D)
          col = c - 0x40 < 0x3F ? c - 0x40 : 0xFFFF;
        return (row | col) < 0x100 ? row * 188 + col : kNone;
      },
      [&d](const u8 *q, u8 *&o) { return shift_jis_rare(*d.t, q, o); });
}

const u8 *run_euc_kr(Decoder &d, const u8 *p, const u8 *stop, const u8 *, u8 *&w) {
  return double_byte<0x81, 0x7E>(
      d, p, stop, w, [](uint32_t lead, uint32_t c) { return c - 0x41 < 0xBE ? lead * 190 + c - 0x41 : kNone; },
      [&d](const u8 *q, u8 *&o) { return euc_kr_rare(*d.t, q, o); });
}

// ISO-2022-JP. The standard's escape-start, escape and trail-byte states
// are read ahead instead (an escape sequence or a pair at once), which
// gives the same output: a malformed escape leaves its bytes after the ESC
// to be read again, in the mode before it.
const u8 *run_iso_2022_jp(Decoder &d, const u8 *p, const u8 *stop, const u8 *end, u8 *&out) {
  const uint16_t *index = d.index;
  u8 *w = out;
  uint32_t mode = d.mode;
  while (p < stop) {
    uint32_t b = *p;
    if (b == 0x1B) {
      u8 *o = w;
      p = iso_2022_jp_escape(d, p, o);
      w = o;
      mode = d.mode;
      continue;
    }
    d.escaped = false;
    if (LIKELY(mode == jis_lead)) {
      uint32_t row = b - 0x21, col = p[1] - 0x21u;
      if (LIKELY(row < 0x5E && col < 0x5E)) {
        uint32_t cp = index_entry(index, row * 94 + col);
        w = cp ? put_entry(w, cp) : put_fffd(w);
        p += 2;
        continue;
      }
      w = put_fffd(w);
      // A byte that is no lead is consumed alone; after a lead, a trail out
      // of range with it, except ESC, which starts an escape after the
      // error, and the end of the text.
      p += row >= 0x5E || p[1] == 0x1B || p + 1 == end ? 1 : 2;
      continue;
    }
    if (b < 0x80 && b != 0x0E && b != 0x0F && mode != jis_katakana) {
      if (mode == jis_roman && (b == 0x5C || b == 0x7E))
        w = put_cp(w, b == 0x5C ? 0xA5 : 0x203E);
      else
        *w++ = static_cast<u8>(b);
    } else if (mode == jis_katakana && b - 0x21 < 0x3F) {
      w = put3(w, 0xFF61 - 0x21 + b);
    } else {
      w = put_fffd(w);
    }
    ++p;
  }
  out = w;
  return p;
}

int drive(Run run, Decoder &d, const char *text, uint32_t length, char **start, char **cursor,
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
    p = run(d, p, stop, end, o);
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
  Run run;
  switch (encoding) {
  case mb_encoding::gb18030: run = run_gb18030, d.index = t.gb18030; break;
  case mb_encoding::big5: run = run_big5, d.index = t.big5; break;
  case mb_encoding::euc_jp: run = run_euc_jp, d.index = t.jis0208; break;
  case mb_encoding::iso_2022_jp: run = run_iso_2022_jp, d.index = t.jis0208; break;
  case mb_encoding::shift_jis: run = run_shift_jis, d.index = t.jis0208; break;
  case mb_encoding::euc_kr: run = run_euc_kr, d.index = t.euc_kr; break;
  default: return utf7_decode(text, length, start, cursor, capacity);
  }
  return drive(run, d, text, length, start, cursor, capacity);
}

// The rare paths of the multi-byte decoders (maillib_utf8_mb.cpp has the
// loops over the common characters): errors with the standard's rule of
// what they consume, gb18030's four-byte form, Big5's plane-2 code points
// and letters with a combining mark, EUC-JP's half-width katakana and
// JIS X 0212, Shift_JIS's single bytes and private use, ISO-2022-JP's
// escapes, and UTF-7; with them the driver, which fills the common loop's
// tables and hands it stretches of text. Built for size: text takes them
// seldom.
#include <stddef.h>
#include <string.h>

#include "maillib_utf8.h"
#include "maillib_utf8_mb.h"

namespace maillib_mb {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
uint32_t be32(uint32_t v) { return __builtin_bswap32(v); }
#else
uint32_t be32(uint32_t v) { return v; }
#endif

// After a lead byte whose sequence is malformed: U+FFFD; the trail byte c is
// read again when it is ASCII, else consumed with the lead.
[[gnu::noinline]] const u8 *lead_error(const u8 *p, uint32_t c, u8 *&w) {
  w = put_cp(w, 0xFFFD);
  return p + (c < 0x80 ? 1 : 2);
}

// A byte that starts nothing: U+FFFD for it alone.
const u8 *byte_error(const u8 *p, u8 *&w) {
  w = put_cp(w, 0xFFFD);
  return p + 1;
}

// gb18030's four-byte pointers: the code point by the index's ranges, 0 for
// none.
uint32_t gb18030_range(const charset_indexes &t, uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
    return 0;
  if (pointer == 7457)
    return 0xE7C7;
  const uint32_t *r = t.gb18030_ranges;
  uint32_t lo = 0, hi = t.gb18030_ranges_count;  // the last range whose pointer <= pointer
  while (hi - lo > 1) {
    uint32_t mid = (lo + hi) / 2;
    if (be32(r[2 * mid]) <= pointer)
      lo = mid;
    else
      hi = mid;
  }
  uint32_t cp = be32(r[2 * lo + 1]) + pointer - be32(r[2 * lo]);
  return (cp - 0xD800 < 0x800 || cp > 0x10FFFF) ? 0 : cp;
}

}  // namespace

u8 *put_cp(u8 *w, uint32_t cp) {
  uint32_t n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  for (uint32_t i = n - 1; i > 0; --i, cp >>= 6)
    w[i] = static_cast<u8>(0x80 | (cp & 0x3F));
  // The lead byte: the length's marks (none for ASCII) and the top bits.
  w[0] = static_cast<u8>((n > 1 ? 0xFF00u >> n : 0) | cp);
  return w + n;
}

namespace {

// gb18030: a lead, then a digit: the four-byte form. A malformed one gives
// U+FFFD and leaves the bytes after the lead to be read again, except at the
// end of the text, where the unfinished sequence is one error.
const u8 *gb18030_four(const charset_indexes &t, const u8 *p, const u8 *end, u8 *&w) {
  uint32_t b = p[0], c = p[1];
  if (end - p <= 2)
    return byte_error(end - 1, w);
  uint32_t c3 = p[2];
  if (c3 - 0x81 >= 0x7E)
    return byte_error(p, w);
  if (end - p == 3)
    return byte_error(end - 1, w);
  uint32_t c4 = p[3];
  if (c4 - 0x30 >= 10)
    return byte_error(p, w);
  uint32_t cp = gb18030_range(t, (((b - 0x81) * 10 + c - 0x30) * 126 + c3 - 0x81) * 10 + c4 - 0x30);
  w = put_cp(w, cp ? cp : 0xFFFD);
  return p + 4;
}

// EUC-JP's leads 0x8E (half-width katakana) and 0x8F (JIS X 0212).
const u8 *euc_jp_single_shift(const charset_indexes &t, const u8 *p, u8 *&w) {
  uint32_t b = p[0], c = p[1];
  if (b == 0x8E && c - 0xA1 < 0x3F) {
    w = put_cp(w, 0xFF61 - 0xA1 + c);
    return p + 2;
  }
  if (b == 0x8F && c - 0xA1 < 0x5E) {
    uint32_t d = p[2];
    if (d - 0xA1 >= 0x5E)
      return lead_error(p + 1, d, w);
    uint32_t cp = index_entry(t.jis0212, (c - 0xA1) * 94 + d - 0xA1);
    w = put_cp(w, cp ? cp : 0xFFFD);
    return p + 3;
  }
  return lead_error(p, c, w);
}

}  // namespace

// The rare path of the double-byte encodings, on the common loop's tables:
// a lead's pair by its row and column (the row of a Big5 lead that the
// common loop leaves out by the lead byte), and each encoding's own cases:
// gb18030's 0x80 and four-byte form, Big5's plane-2 code points and letters
// with a combining mark, EUC-JP's single shifts, Shift_JIS's 0x80,
// half-width katakana and private use.
const u8 *double_byte_rare(Decoder &d, const u8 *p, const u8 *end, u8 *&w) {
  const charset_indexes &t = *d.t;
  const mb_encoding e = d.encoding;
  uint32_t b = p[0], c = p[1];
  // The tables hold offsets in bytes of index entries (pointers times 2).
  // The common loop takes ASCII (but NUL): a negative entry is kRare.
  int32_t row = d.leads[b];
  // Big5's rows that the common loop leaves out.
  if (row < 0 && e == mb_encoding::big5 && b - 0x81 < 0x7E)
    row = static_cast<int32_t>((b - 0x81) * 157 * 2);
  if (row < 0) {
    if (b == 0x80 && (e == mb_encoding::gb18030 || e == mb_encoding::shift_jis)) {
      w = put_cp(w, e == mb_encoding::gb18030 ? 0x20AC : 0x80);
      return p + 1;
    }
    if (e == mb_encoding::shift_jis && b - 0xA1 < 0x3F) {
      w = put_cp(w, 0xFF61 - 0xA1 + b);
      return p + 1;
    }
    if (e == mb_encoding::euc_jp && (b == 0x8E || b == 0x8F))
      return euc_jp_single_shift(t, p, w);
    // A byte that starts nothing, or NUL, which stands for itself (the
    // common loop leaves it here: see mb_decode).
    w = put_cp(w, b ? 0xFFFD : 0);
    return p + 1;
  }
  int32_t col = d.trails[c];
  if (col < 0) {
    if (e == mb_encoding::gb18030 && c - 0x30 < 10)
      return gb18030_four(t, p, end, w);
    return lead_error(p, c, w);
  }
  uint32_t pointer = static_cast<uint32_t>(row + col) / 2;
  uint32_t cp;
  if (e == mb_encoding::shift_jis && pointer - 8836 < 1880) {
    cp = 0xE000 - 8836 + pointer;
  } else {
    cp = index_entry(d.index, pointer);
    if (cp && e == mb_encoding::big5 && (t.big5_astral[pointer >> 3] >> (pointer & 7) & 1))
      cp += 0x20000;
  }
  if (cp) {
    w = put_cp(w, cp);
    return p + 2;
  }
  // Four of Big5's pointers stand for a letter and a combining mark.
  if (e == mb_encoding::big5 && ((pointer | 2) == 1135 || (pointer | 2) == 1166)) {
    w = put_cp(w, pointer < 1150 ? 0xCA : 0xEA);
    w = put_cp(w, pointer & 2 ? 0x30C : 0x304);
    return p + 2;
  }
  return lead_error(p, c, w);
}

namespace {

// An escape at p. A known one switches the mode (U+FFFD when it follows
// another escape directly); any other gives U+FFFD and leaves the bytes
// after the ESC to be read again.
const u8 *iso_2022_jp_escape(Decoder &d, const u8 *p, u8 *&w) {
  uint32_t l = p[1], c = l == 0x24 || l == 0x28 ? p[2] : 0;
  int next = -1;
  if (l == 0x28)
    next = c == 0x42 ? jis_ascii : c == 0x4A ? jis_roman : c == 0x49 ? jis_katakana : -1;
  else if (l == 0x24 && (c == 0x40 || c == 0x42))
    next = jis_lead;
  if (next < 0) {
    d.escaped = false;
    return byte_error(p, w);
  }
  d.mode = static_cast<uint8_t>(next);
  d.lead = next == jis_ascii ? d.leads : next == jis_lead ? d.pair_leads : nullptr;
  if (d.escaped)
    w = put_cp(w, 0xFFFD);
  d.escaped = true;
  return p + 3;
}

}  // namespace

// ISO-2022-JP. The standard's escape-start, escape and trail-byte states
// are read ahead instead (an escape sequence or a pair at once), which
// gives the same output: a malformed escape leaves its bytes after the ESC
// to be read again, in the mode before it.
const u8 *iso_2022_jp_rare(Decoder &d, const u8 *p, const u8 *end, u8 *&w) {
  uint32_t b = *p;
  if (b == 0x1B)
    return iso_2022_jp_escape(d, p, w);
  d.escaped = false;
  uint32_t mode = d.mode;
  if (mode == jis_lead) {
    uint32_t row = b - 0x21, col = p[1] - 0x21u;
    if (row < 0x5E && col < 0x5E) {
      uint32_t cp = index_entry(d.index, row * 94 + col);
      w = put_cp(w, cp ? cp : 0xFFFD);
      return p + 2;
    }
    // A byte that is no lead is consumed alone; after a lead, a trail out
    // of range with it, except ESC, which starts an escape after the error,
    // and the end of the text.
    w = put_cp(w, 0xFFFD);
    return p + (row >= 0x5E || p[1] == 0x1B || p + 1 == end ? 1 : 2);
  }
  if (b < 0x80 && b != 0x0E && b != 0x0F && mode != jis_katakana) {
    if (mode == jis_roman && (b == 0x5C || b == 0x7E))
      w = put_cp(w, b == 0x5C ? 0xA5 : 0x203E);
    else
      *w++ = static_cast<u8>(b);
  } else if (mode == jis_katakana && b - 0x21 < 0x3F) {
    w = put_cp(w, 0xFF61 - 0x21 + b);
  } else {
    w = put_cp(w, 0xFFFD);
  }
  return p + 1;
}

// UTF-7 (RFC 2152): ASCII stands for itself (the common loop copies it);
// "+-" is "+"; "+" opens a run of modified base64 holding UTF-16, closed by
// any other byte ("-" is absorbed). Malformed: a byte from 0x80, a "+"
// before neither base64 nor "-", a lone surrogate, and a run that ends with
// 6 or more bits left or with bits left that are not 0; each gives U+FFFD.
// So does an encoded U+0000, which would end the text the caller shows.
// A run is read a byte at a time here, its state in the decoder (mode 1:
// inside a run). Output stays within the driver's room: a unit writes at
// most 3 bytes but for 6 after a lone high surrogate, which took at least
// 3 bytes of text that wrote nothing, and the close of a run at most 6.
namespace {

int base64_value(uint32_t b) {
  if (b - 'A' < 26)
    return static_cast<int>(b - 'A');
  if (b - 'a' < 26)
    return static_cast<int>(b - 'a' + 26);
  if (b - '0' < 10)
    return static_cast<int>(b - '0' + 52);
  return b == '+' ? 62 : b == '/' ? 63 : -1;
}

void utf7_unit(Decoder &d, uint32_t u, u8 *&w) {
  if (d.high) {
    uint32_t h = d.high;
    d.high = 0;
    if (u - 0xDC00 < 0x400) {
      w = put_cp(w, 0x10000 + ((h - 0xD800) << 10) + (u - 0xDC00));
      return;
    }
    w = put_cp(w, 0xFFFD);
  }
  if (u - 0xD800 < 0x400)
    d.high = u;
  else
    w = put_cp(w, u - 0xDC00 < 0x400 || u == 0 ? 0xFFFD : u);
}

}  // namespace

[[gnu::noinline]] void utf7_close(Decoder &d, u8 *&w) {
  if (d.nbits >= 6 || (d.bits & ((1u << d.nbits) - 1)) != 0)
    w = put_cp(w, 0xFFFD);
  if (d.high)
    w = put_cp(w, 0xFFFD);
  d.mode = 0;
  d.lead = d.leads;
  d.bits = d.nbits = d.high = 0;
}

const u8 *utf7_rare(Decoder &d, const u8 *p, const u8 *, u8 *&w) {
  uint32_t b = *p;
  if (d.mode) {
    int v = base64_value(b);
    if (v < 0) {
      utf7_close(d, w);
      return p + (b == '-');
    }
    d.bits = (d.bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    d.nbits += 6;
    if (d.nbits >= 16) {
      d.nbits -= 16;
      utf7_unit(d, d.bits >> d.nbits & 0xFFFF, w);
    }
    return p + 1;
  }
  if (b == '+') {
    uint32_t c = p[1];
    if (c == '-') {
      *w++ = '+';
      return p + 2;
    }
    if (base64_value(c) >= 0) {
      d.mode = 1;
      d.lead = nullptr;
      return p + 1;
    }
  }
  // Any other byte the lead table gives here, or NUL (see mb_decode).
  w = put_cp(w, b ? 0xFFFD : 0);
  return p + 1;
}

namespace {

// What a character that starts in a stretch may write beyond the stretch's
// share, and the NUL.
constexpr uint32_t kSlack = 8;
// Bytes of text decoded between two looks at the room, when the room is short.
constexpr uint32_t kChunk = 1024;

// The common pairs of a double-byte encoding: up to two ranges of leads and
// two of trails, each its first byte, its count and the row (or column) of
// that byte, and the row's width in pointers. Big5's leads leave out the
// rows that may hold plane-2 code points (the loader checks that the others
// hold none), Shift_JIS's the single bytes between its two ranges.
struct Range {
  u8 first, count, base;
};
struct Shape {
  Range leads[2], trails[2];
  u8 width;
};

constexpr Shape kShapes[] = {
    {{{0x81, 126, 0}, {}}, {{0x40, 63, 0}, {0x80, 127, 63}}, 190},               // gb18030
    {{{0xA1, 39, 0x20}, {0xC9, 49, 0x48}}, {{0x40, 63, 0}, {0xA1, 94, 63}}, 157},  // big5
    {{{0xA1, 94, 0}, {}}, {{0xA1, 94, 0}, {}}, 94},                                // euc_jp
    {{{0x21, 94, 0}, {}}, {{0x21, 94, 0}, {}}, 94},                                // iso_2022_jp
    {{{0x81, 31, 0}, {0xE0, 29, 31}}, {{0x40, 63, 0}, {0x80, 125, 63}}, 188},      // shift_jis
    {{{0x81, 126, 0}, {}}, {{0x41, 190, 0}, {}}, 190},                             // euc_kr
    {{}, {}, 0},                                                                   // utf7: no pairs
};

// The tables hold offsets in bytes of 16-bit entries: pointers times 2.
void fill(Decoder &d, const Shape &s, int32_t *leads) {
  for (uint32_t k = 0; k < 4; ++k) {
    const Range &r = k < 2 ? s.leads[k] : s.trails[k - 2];
    int32_t *table = k < 2 ? leads : d.trails;
    int32_t step = k < 2 ? s.width * 2 : 2;
    int32_t *q = table + r.first, *const e = q + r.count;
    // A loop with its test at the end: 4 instructions an entry at -Os,
    // where one with its test first took 6.
    if (r.count) {
      int32_t v = r.base * step;
      do {
        *q = v;
        v += step;
      } while (++q != e);
    }
  }
}

int drive(Rare rare, Decoder &d, const char *text, uint32_t length, char **start, char **cursor,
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
      if (d.lead) {
        u8 *before = o;
        p = decode_common(d, p, stop, o);
        // Anything decoded resets ISO-2022-JP's flag that tells two escapes
        // in a row.
        if (o != before)
          d.escaped = false;
      }
      if (p < stop)
        p = rare(d, p, end, o);
    }
    w = reinterpret_cast<char *>(o);
  }
  // A UTF-7 run open at the end of the text is closed: up to two U+FFFD.
  const bool open_run = d.encoding == mb_encoding::utf7 && d.mode;
  if (utf8_buffer_reserve(start, cursor, &w, capacity, open_run ? 7 : 1) != 0)
    return 2;
  u8 *o = reinterpret_cast<u8 *>(w);
  if (open_run)
    utf7_close(d, o);
  *o = 0;
  *cursor = reinterpret_cast<char *>(o);
  return 0;
}

}  // namespace

}  // namespace maillib_mb

using namespace maillib_mb;

namespace {

// Each encoding's 16-bit index (UTF-7 reads none; EUC-JP also needs JIS X 0212).
constexpr const uint16_t *charset_indexes::*kIndexes[] = {
    &charset_indexes::gb18030, &charset_indexes::big5, &charset_indexes::jis0208, &charset_indexes::jis0208,
    &charset_indexes::jis0208, &charset_indexes::euc_kr};

}  // namespace

int mb_available(mb_encoding encoding, const charset_indexes &t) {
  if (encoding == mb_encoding::utf7)
    return 1;
  return t.*kIndexes[static_cast<uint32_t>(encoding)] != nullptr && (encoding != mb_encoding::euc_jp || t.jis0212);
}

int mb_decode(mb_encoding encoding, const charset_indexes &t, const char *text, uint32_t length, char **start,
              char **cursor, uint32_t *capacity) {
  const uint32_t e = static_cast<uint32_t>(encoding);
  Decoder d;
  d.t = &t;
  d.encoding = encoding;
  d.index = encoding == mb_encoding::utf7 ? nullptr : t.*kIndexes[e];
  d.lead = d.leads;
  d.mode = jis_ascii;
  d.escaped = false;
  d.bits = d.nbits = d.high = 0;
  // ASCII, but for ISO-2022-JP the bytes its rare path reads (SO, SI, ESC)
  // and for UTF-7 "+"; the rest of leads, every trail and (for ISO-2022-JP)
  // every pair lead are none until fill names them.
  static_assert(kRareFill == kNoTrailFill && sizeof d.leads + sizeof d.trails == offsetof(Decoder, pair_leads));
  memset(d.leads, kAsciiFill, 0x80 * sizeof *d.leads);
  const bool jis = encoding == mb_encoding::iso_2022_jp;
  memset(d.leads + 0x80, kRareFill, (0x180 + (jis ? 0x100 : 0)) * sizeof *d.leads);
  Rare rare = double_byte_rare;
  int32_t *pair_leads = d.leads;
  if (jis) {
    d.leads[0x0E] = d.leads[0x0F] = d.leads[0x1B] = kRare;
    pair_leads = d.pair_leads;
    rare = iso_2022_jp_rare;
  } else if (encoding == mb_encoding::utf7) {
    d.leads[uint8_t{'+'}] = kRare;
    rare = utf7_rare;
  }
  // The common loop reads a second character without testing the end: the
  // text's NUL must stop it. Each rare path writes a NUL as itself.
  d.leads[0] = kRare;
  fill(d, kShapes[e], pair_leads);
  return drive(rare, d, text, length, start, cursor, capacity);
}

// The multi-byte decoders of the Encoding Standard (gb18030 and GBK, Big5,
// EUC-JP, ISO-2022-JP, Shift_JIS, EUC-KR) and UTF-7, into UTF-8.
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
#include <string.h>

#include "maillib_charset_index.h"
#include "maillib_utf8.h"

namespace {

using u8 = uint8_t;

// A character that starts in a stretch writes at most 6 bytes more than the
// stretch's share (UTF-7: U+FFFD for a lone high surrogate and the unit
// after it); the end of the text at most 6 and the NUL.
constexpr uint32_t kSlack = 16;
// Bytes of text decoded between two looks at the room, when the room is short.
constexpr uint32_t kChunk = 1024;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint32_t be32(uint32_t v) { return __builtin_bswap32(v); }
#else
inline uint32_t be32(uint32_t v) { return v; }
#endif

inline u8 *put_fffd(u8 *w) {
  w[0] = 0xEF;
  w[1] = 0xBF;
  w[2] = 0xBD;
  return w + 3;
}

// The UTF-8 form of code point cp (no surrogate, at most U+10FFFF).
inline u8 *put_cp(u8 *w, uint32_t cp) {
  if (cp - 0x800 < 0x10000 - 0x800) {
    w[0] = static_cast<u8>(0xE0 | cp >> 12);
    w[1] = static_cast<u8>(0x80 | (cp >> 6 & 0x3F));
    w[2] = static_cast<u8>(0x80 | (cp & 0x3F));
    return w + 3;
  }
  if (cp < 0x80) {
    w[0] = static_cast<u8>(cp);
    return w + 1;
  }
  if (cp < 0x800) {
    w[0] = static_cast<u8>(0xC0 | cp >> 6);
    w[1] = static_cast<u8>(0x80 | (cp & 0x3F));
    return w + 2;
  }
  w[0] = static_cast<u8>(0xF0 | cp >> 18);
  w[1] = static_cast<u8>(0x80 | (cp >> 12 & 0x3F));
  w[2] = static_cast<u8>(0x80 | (cp >> 6 & 0x3F));
  w[3] = static_cast<u8>(0x80 | (cp & 0x3F));
  return w + 4;
}

// After a lead byte whose sequence is malformed: the trail byte t is read
// again when it is ASCII, else consumed with the lead.
inline const u8 *after_error(const u8 *p, uint32_t t) { return p + (t < 0x80 ? 1 : 2); }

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

// The decoders of the double-byte charsets: ASCII stands for itself, a byte
// from 0x80 goes to the charset's high(), which writes its character or
// U+FFFD and returns where the next one starts.
template <class Charset>
struct DoubleByte {
  Charset c;
  const u8 *run(const u8 *p, const u8 *stop, const u8 *end, u8 *&out) {
    u8 *w = out;
    while (p < stop) {
      uint32_t b = *p;
      if (b < 0x80) {
        *w++ = static_cast<u8>(b);
        ++p;
        continue;
      }
      p = c.high(p, b, end, w);
    }
    out = w;
    return p;
  }
  void finish(u8 *&) {}
};

struct Gb18030 {
  const charset_indexes &t;
  const u8 *high(const u8 *p, uint32_t b, const u8 *end, u8 *&w) {
    uint32_t lead = b - 0x81;
    if (lead < 0x7E) {
      uint32_t c = p[1];
      if (c - 0x40 < 0xBF && c != 0x7F) {
        uint32_t cp = index_entry(t.gb18030, lead * 190 + c - (c < 0x7F ? 0x40 : 0x41));
        if (cp) {
          w = put_cp(w, cp);
          return p + 2;
        }
      } else if (c - 0x30 < 10) {
        return four(p, end, lead, c, w);
      }
      w = put_fffd(w);
      return after_error(p, c);
    }
    w = b == 0x80 ? put_cp(w, 0x20AC) : put_fffd(w);
    return p + 1;
  }
  // A lead and a digit: the four-byte form. A malformed one gives U+FFFD
  // and leaves the bytes after the lead to be read again, except at the end
  // of the text, where the unfinished sequence is one error.
  const u8 *four(const u8 *p, const u8 *end, uint32_t lead, uint32_t c, u8 *&w) {
    w = put_fffd(w);
    if (end - p <= 2)
      return end;
    uint32_t c3 = p[2];
    if (c3 - 0x81 >= 0x7E)
      return p + 1;
    if (end - p == 3)
      return end;
    uint32_t c4 = p[3];
    if (c4 - 0x30 >= 10)
      return p + 1;
    uint32_t cp = gb18030_range(t, ((lead * 10 + c - 0x30) * 126 + c3 - 0x81) * 10 + c4 - 0x30);
    if (cp)
      w = put_cp(w - 3, cp);
    return p + 4;
  }
};

struct Big5 {
  const charset_indexes &t;
  const u8 *high(const u8 *p, uint32_t b, const u8 *, u8 *&w) {
    uint32_t lead = b - 0x81;
    if (lead < 0x7E) {
      uint32_t c = p[1];
      if (c - 0x40 < 0x3F || c - 0xA1 < 0x5E) {
        uint32_t pointer = lead * 157 + c - (c < 0x7F ? 0x40 : 0x62);
        uint32_t cp = index_entry(t.big5, pointer);
        if (cp) {
          // The rows 0xA1 to 0xC7 hold no plane-2 code point (the loader
          // checks it): most text needs no look at the bits.
          if ((pointer - 5024 >= 11147 - 5024) && (t.big5_astral[pointer >> 3] >> (pointer & 7) & 1))
            cp += 0x20000;
          w = put_cp(w, cp);
          return p + 2;
        }
        // Four pointers stand for a letter and a combining mark.
        if ((pointer | 2) == 1135 || (pointer | 2) == 1166) {
          w = put_cp(w, pointer < 1150 ? 0xCA : 0xEA);
          w = put_cp(w, pointer & 2 ? 0x30C : 0x304);
          return p + 2;
        }
      }
      w = put_fffd(w);
      return after_error(p, c);
    }
    w = put_fffd(w);
    return p + 1;
  }
};

struct EucJp {
  const charset_indexes &t;
  const u8 *high(const u8 *p, uint32_t b, const u8 *, u8 *&w) {
    uint32_t c = p[1];
    if (b - 0xA1 < 0x5E) {
      if (c - 0xA1 < 0x5E) {
        uint32_t cp = index_entry(t.jis0208, (b - 0xA1) * 94 + c - 0xA1);
        w = cp ? put_cp(w, cp) : put_fffd(w);
        return p + 2;
      }
    } else if (b == 0x8E) {
      if (c - 0xA1 < 0x3F) {
        w = put_cp(w, 0xFF61 - 0xA1 + c);
        return p + 2;
      }
    } else if (b == 0x8F) {
      if (c - 0xA1 < 0x5E) {
        uint32_t d = p[2];
        uint32_t cp = d - 0xA1 < 0x5E ? index_entry(t.jis0212, (c - 0xA1) * 94 + d - 0xA1) : 0;
        w = cp ? put_cp(w, cp) : put_fffd(w);
        return d - 0xA1 < 0x5E ? p + 3 : after_error(p + 1, d);
      }
    } else {
      w = put_fffd(w);
      return p + 1;
    }
    w = put_fffd(w);
    return after_error(p, c);
  }
};

struct ShiftJis {
  const charset_indexes &t;
  const u8 *high(const u8 *p, uint32_t b, const u8 *, u8 *&w) {
    if (b - 0xA1 < 0x3F) {
      w = put_cp(w, 0xFF61 - 0xA1 + b);
      return p + 1;
    }
    if (b - 0x81 < 0x1F || b - 0xE0 < 0x1D) {
      uint32_t c = p[1];
      if (c - 0x40 < 0x3F || c - 0x80 < 0x7D) {
        uint32_t pointer = (b - (b < 0xA0 ? 0x81 : 0xC1)) * 188 + c - (c < 0x7F ? 0x40 : 0x41);
        uint32_t cp = pointer - 8836 < 1880 ? 0xE000 - 8836 + pointer : index_entry(t.jis0208, pointer);
        if (cp) {
          w = put_cp(w, cp);
          return p + 2;
        }
      }
      w = put_fffd(w);
      return after_error(p, c);
    }
    w = b == 0x80 ? put_cp(w, 0x80) : put_fffd(w);
    return p + 1;
  }
};

struct EucKr {
  const charset_indexes &t;
  const u8 *high(const u8 *p, uint32_t b, const u8 *, u8 *&w) {
    uint32_t lead = b - 0x81;
    if (lead < 0x7E) {
      uint32_t c = p[1];
      uint32_t cp = c - 0x41 < 0xBE ? index_entry(t.euc_kr, lead * 190 + c - 0x41) : 0;
      if (cp) {
        w = put_cp(w, cp);
        return p + 2;
      }
      w = put_fffd(w);
      return after_error(p, c);
    }
    w = put_fffd(w);
    return p + 1;
  }
};

// ISO-2022-JP. The standard's escape-start, escape and trail-byte states
// are read ahead instead (an escape sequence or a pair at once), which
// gives the same output: a malformed escape leaves its bytes after the ESC
// to be read again, in the state before it.
struct Iso2022Jp {
  enum State : uint8_t { ascii, roman, katakana, lead };
  const charset_indexes &t;
  State state = ascii;
  bool escaped = false;  // the standard's output flag: the last thing read was an escape
  const u8 *run(const u8 *p, const u8 *stop, const u8 *end, u8 *&out) {
    u8 *w = out;
    const uint16_t *index = t.jis0208;
    while (p < stop) {
      uint32_t b = *p;
      if (state == lead && b - 0x21 < 0x5E) {
        escaped = false;
        uint32_t c = p[1];
        if (c - 0x21 < 0x5E) {
          uint32_t cp = index_entry(index, (b - 0x21) * 94 + c - 0x21);
          w = cp ? put_cp(w, cp) : put_fffd(w);
          p += 2;
        } else {
          // A trail byte out of range is consumed, except ESC, which starts
          // an escape after the error.
          w = put_fffd(w);
          p += c == 0x1B ? 1 : 2;
          if (p > end)  // the NUL after the text: the end, one error
            p = end;
        }
        continue;
      }
      if (b == 0x1B) {
        p = escape(p, w);
        continue;
      }
      escaped = false;
      if (state == ascii || state == roman) {
        if (b < 0x80 && b != 0x0E && b != 0x0F) {
          if (state == roman && (b == 0x5C || b == 0x7E))
            w = put_cp(w, b == 0x5C ? 0xA5 : 0x203E);
          else
            *w++ = static_cast<u8>(b);
        } else {
          w = put_fffd(w);
        }
      } else if (state == katakana && b - 0x21 < 0x3F) {
        w = put_cp(w, 0xFF61 - 0x21 + b);
      } else {
        w = put_fffd(w);
      }
      ++p;
    }
    out = w;
    return p;
  }
  const u8 *escape(const u8 *p, u8 *&w) {
    uint32_t l = p[1], c = l == 0x24 || l == 0x28 ? p[2] : 0;
    int next = -1;
    if (l == 0x28)
      next = c == 0x42 ? ascii : c == 0x4A ? roman : c == 0x49 ? katakana : -1;
    else if (l == 0x24 && (c == 0x40 || c == 0x42))
      next = lead;
    if (next < 0) {
      escaped = false;
      w = put_fffd(w);
      return p + 1;
    }
    state = static_cast<State>(next);
    if (escaped)
      w = put_fffd(w);
    escaped = true;
    return p + 3;
  }
  void finish(u8 *&) {}
};

// UTF-7 (RFC 2152): ASCII stands for itself; "+-" is "+"; "+" opens a run
// of modified base64 holding UTF-16, closed by any other byte ("-" is
// absorbed). Malformed: a byte from 0x80, a "+" before neither base64 nor
// "-", a lone surrogate, and a run that ends with 6 or more bits left or
// with bits left that are not 0; each gives U+FFFD. So does an encoded
// U+0000, which would end the text the caller shows.
struct Utf7 {
  bool in_run = false;
  uint32_t bits = 0, nbits = 0, high = 0;
  static int value(uint32_t b) {
    if (b - 'A' < 26)
      return static_cast<int>(b - 'A');
    if (b - 'a' < 26)
      return static_cast<int>(b - 'a' + 26);
    if (b - '0' < 10)
      return static_cast<int>(b - '0' + 52);
    return b == '+' ? 62 : b == '/' ? 63 : -1;
  }
  void unit(uint32_t u, u8 *&w) {
    if (high) {
      if (u - 0xDC00 < 0x400) {
        w = put_cp(w, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
        high = 0;
        return;
      }
      w = put_fffd(w);
      high = 0;
    }
    if (u - 0xD800 < 0x400)
      high = u;
    else
      w = u - 0xDC00 < 0x400 || u == 0 ? put_fffd(w) : put_cp(w, u);
  }
  void close(u8 *&w) {
    if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0)
      w = put_fffd(w);
    if (high)
      w = put_fffd(w);
    in_run = false;
    bits = nbits = high = 0;
  }
  const u8 *run(const u8 *p, const u8 *stop, const u8 *, u8 *&out) {
    u8 *w = out;
    while (p < stop) {
      uint32_t b = *p;
      if (in_run) {
        int v = value(b);
        if (v >= 0) {
          bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
          nbits += 6;
          if (nbits >= 16) {
            nbits -= 16;
            unit(bits >> nbits & 0xFFFF, w);
          }
          ++p;
          continue;
        }
        close(w);
        if (b == '-')
          ++p;
        continue;
      }
      if (b == '+') {
        uint32_t c = p[1];
        if (c == '-') {
          *w++ = '+';
          p += 2;
          continue;
        }
        if (value(c) >= 0)
          in_run = true;
        else
          w = put_fffd(w);
        ++p;
        continue;
      }
      if (b < 0x80)
        *w++ = static_cast<u8>(b);
      else
        w = put_fffd(w);
      ++p;
    }
    out = w;
    return p;
  }
  void finish(u8 *&w) {
    if (in_run)
      close(w);
  }
};

template <class Decoder>
int drive(Decoder d, const char *text, uint32_t length, char **start, char **cursor, uint32_t *capacity) {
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
      uint32_t need = kSlack + 3 * (left < kChunk ? left : kChunk);
      if (utf8_buffer_reserve(start, cursor, &w, capacity, need) != 0)
        return 2;
      continue;
    }
    u8 *o = reinterpret_cast<u8 *>(w);
    p = d.run(p, stop, end, o);
    w = reinterpret_cast<char *>(o);
  }
  if (utf8_buffer_reserve(start, cursor, &w, capacity, kSlack) != 0)
    return 2;
  u8 *o = reinterpret_cast<u8 *>(w);
  d.finish(o);
  *o = 0;
  *cursor = reinterpret_cast<char *>(o);
  return 0;
}

}  // namespace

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
  switch (encoding) {
  case mb_encoding::gb18030: return drive(DoubleByte<Gb18030>{{t}}, text, length, start, cursor, capacity);
  case mb_encoding::big5: return drive(DoubleByte<Big5>{{t}}, text, length, start, cursor, capacity);
  case mb_encoding::euc_jp: return drive(DoubleByte<EucJp>{{t}}, text, length, start, cursor, capacity);
  case mb_encoding::iso_2022_jp: return drive(Iso2022Jp{t}, text, length, start, cursor, capacity);
  case mb_encoding::shift_jis: return drive(DoubleByte<ShiftJis>{{t}}, text, length, start, cursor, capacity);
  case mb_encoding::euc_kr: return drive(DoubleByte<EucKr>{{t}}, text, length, start, cursor, capacity);
  case mb_encoding::utf7: return drive(Utf7{}, text, length, start, cursor, capacity);
  }
  return 2;
}

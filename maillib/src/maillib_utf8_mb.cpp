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

namespace {

#define LIKELY(x) __builtin_expect(!!(x), 1)

// MIPS32r2's `ins`: bits [pos, pos + size) of x become the low bits of v.
// GCC writes a bit field's store or a masked OR as shifts and masks, so the
// loop spells it out where the target has it.
#if defined(__mips_isa_rev) && __mips_isa_rev >= 2 && MAILLIB_WORD_BITS == 32
constexpr bool kInsert = true;
template <int pos, int size>
inline void insert(uint32_t &x, uint32_t v) {
  __asm__("ins %0, %1, %2, %3" : "+r"(x) : "r"(v), "i"(pos), "i"(size));
}
#else
constexpr bool kInsert = false;
template <int pos, int size>
inline void insert(uint32_t &x, uint32_t v) {
  const uint32_t mask = ((1u << size) - 1) << pos;
  x = (x & ~mask) | (v << pos & mask);
}
#endif

// A table of 256 entries, aligned to its size. On the device (no
// scaled-index load) it is read through a register that holds its address
// with the byte inserted into bits 2 to 9: one `ins` in place of a shift
// and an add, and a register the loop keeps. Elsewhere it is indexed.
class Cursor {
  const int32_t *table;
  uint32_t address;

 public:
  explicit Cursor(const int32_t *t) : table(t), address(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t))) {}
  int32_t operator()(uint32_t b) {
    if constexpr (!kInsert)
      return table[b];
    insert<2, 8>(address, b);
    return *reinterpret_cast<const int32_t *>(static_cast<uintptr_t>(address));
  }
};

// p moved back by n bytes as an address, where the result may lie before
// the block that p points into (pointer arithmetic could not say so).
template <class T>
inline T *back(T *p, uintptr_t n) {
  return reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(p) - n);
}

// The index entry at an offset in bytes.
inline uint32_t entry_at(const uint16_t *index, uint32_t offset) {
  return index_entry(reinterpret_cast<const uint16_t *>(reinterpret_cast<const char *>(index) + offset), 0);
}

// The UTF-8 form of a code point from U+0800 to U+FFFF at w, with a fourth
// byte of no meaning after it, in the room every caller keeps: one word
// store. On a big-endian 32-bit target (the device: swl and swr) the word
// keeps the marks of the form and each field goes in with one `ins`; a
// little-endian 64-bit one shifts; any other stores bytes.
struct Form {
#if MAILLIB_WORD_BITS == 32 && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // The marks stay in the word, which the loop keeps in a register.
  uint32_t word = 0xE0808000;
  void put(u8 *w, uint32_t cp) {
    insert<8, 6>(word, cp);
    insert<16, 6>(word, cp >> 6);
    insert<24, 4>(word, cp >> 12);
    mailword::store32(w, word);
  }
#elif MAILLIB_WORD_BITS == 64 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static void put(u8 *w, uint32_t cp) {
    mailword::store32(w, (0xE0 | cp >> 12) | (0x80 | (cp >> 6 & 0x3F)) << 8 | (0x80 | (cp & 0x3F)) << 16);
  }
#else
  static void put(u8 *w, uint32_t cp) {
    w[0] = static_cast<u8>(0xE0 | cp >> 12);
    w[1] = static_cast<u8>(0x80 | (cp >> 6 & 0x3F));
    w[2] = static_cast<u8>(0x80 | (cp & 0x3F));
  }
#endif
};

}  // namespace

// A byte's lead entry gives the offset of its row's first index entry, the
// next byte's trail entry the column's: their sum is the entry's offset,
// negative unless both bytes are what their tables name, and a code point
// with a 3-byte UTF-8 form (nearly all) is written. ASCII stands for itself
// (but NUL, which the lead tables give to the rare path: the text's own NUL
// may follow any character); the loop stops at anything else, which the
// charset's rare path takes (an entry without a code point or with a
// smaller one too). Two characters per test of p against stop: the second
// starts past the stretch by a byte at most and ends within the slack, and
// the loop writes at most 3 bytes (and the fourth of a word store) per 2 of
// text where a stretch allows 3 per byte. It calls nothing, so that all it
// needs stays in registers.
const u8 *decode_common(Decoder &d, const u8 *p, const u8 *stop, u8 *&out) {
  Cursor lead(d.lead), trail(d.trails);
  Form form;
  const uint16_t *index = d.index;
  u8 *w = out;
  while (p < stop) {
    // The next byte's trail entry is read before the test of the lead: the
    // byte after any byte before the end is at most the NUL.
    const uint32_t first = p[0], next = p[1];
    int32_t row = lead(first);
    int32_t offset = row + trail(next);
    // The byte is stored before the tests, where the compiler finds a use
    // for a branch's delay slot: a pair's form or the rare path's output
    // writes over it.
    *w = static_cast<u8>(first);
    uint32_t cp;
    uint32_t third;
    if (LIKELY(offset >= 0)) {
      // Entries are 16 bits: from 0x800 the form has 3 bytes.
      cp = entry_at(index, static_cast<uint32_t>(offset));
      if (cp < 0x800)
        break;
      // The character after the first: p[2] is at most the NUL, and a
      // lead is before it. (Its entry is read before the first is stored,
      // which leaves the compiler an instruction for a branch's delay slot.)
      third = p[2];
      row = lead(third);
      form.put(w, cp);
    } else if (row == kAscii) {
      // The second character's code below reads at p + 2 and writes at
      // w + 3, as after a pair: moving both back by what the byte took
      // less than a pair lets one byte of ASCII share it. (As addresses:
      // they may point before the text's or the block's start until the
      // code below moves them on.)
      third = next;
      p = back(p, 1);
      w = back(w, 2);
      row = lead(third);
    } else {
      break;
    }
    if (LIKELY(row >= 0)) {
      offset = row + trail(p[3]);
      if (offset < 0 || (cp = entry_at(index, static_cast<uint32_t>(offset))) < 0x800) {
        p += 2;
        w += 3;
        break;
      }
      form.put(w + 3, cp);
      p += 4;
      w += 6;
    } else if (row == kAscii) {
      w[3] = static_cast<u8>(third);
      p += 3;
      w += 4;
    } else {
      p += 2;
      w += 3;
      break;
    }
  }
  out = w;
  return p;
}

}  // namespace maillib_mb

// The inputs of the multi-byte decoders' benchmarks: Chinese, Japanese and
// Korean prose (phrases of office mail, drawn by the fixed-seed generator,
// CRLF now and then), encoded into GBK, Big5, EUC-JP, ISO-2022-JP,
// Shift_JIS and EUC-KR, and a mostly English mail in GBK, through the
// charset table file's own indexes (the
// first pointer of each code point). Shared by the Google Benchmark program
// and the device's instruction-count driver; free of the C++ runtime.
#ifndef BENCH_CJK_INPUTS_HPP
#define BENCH_CJK_INPUTS_HPP

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bench_inputs.hpp"
#include "maillib_charset_index.h"

namespace bench {

enum class Cjk : uint8_t { gbk, big5, euc_jp, iso_2022_jp, shift_jis, euc_kr, gbk_ascii, count };

struct CjkCharset {
  const char *name;        // the task's name
  const char *iconv_name;  // glibc iconv's
  mb_encoding encoding;
  const char *const *phrases;
};

inline constexpr const char *kChineseSimplified[] = {
    "\xE5\x90\x84\xE4\xBD\x8D\xE5\x90\x8C\xE4\xBA\x8B\xEF\xBC\x8C",
    "\xE4\xB8\x8B\xE5\x91\xA8\xE4\xB8\x80\xE4\xB8\x8A\xE5\x8D\x88\xE4\xB9\x9D\xE7\x82\xB9\xE5\x9C\xA8\xE4\xB8\x89"
    "\xE6\xA5\xBC\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4\xE5\x8F\xAC\xE5\xBC\x80\xE5\xAD\xA3\xE5\xBA\xA6\xE6\x80\xBB"
    "\xE7\xBB\x93\xE4\xBC\x9A\xE8\xAE\xAE\xE3\x80\x82",
    "\xE8\xAF\xB7\xE5\xA4\xA7\xE5\xAE\xB6\xE6\x8F\x90\xE5\x89\x8D\xE5\x87\x86\xE5\xA4\x87\xE5\xA5\xBD\xE6\x9C\xAC"
    "\xE9\x83\xA8\xE9\x97\xA8\xE7\x9A\x84\xE5\xB7\xA5\xE4\xBD\x9C\xE6\x8A\xA5\xE5\x91\x8A\xE5\x92\x8C\xE4\xB8\x8B"
    "\xE5\xAD\xA3\xE5\xBA\xA6\xE8\xAE\xA1\xE5\x88\x92\xE3\x80\x82",
    "\xE5\xA6\x82\xE6\x9C\x89\xE9\x97\xAE\xE9\xA2\x98\xEF\xBC\x8C\xE8\xAF\xB7\xE5\x8F\x8A\xE6\x97\xB6\xE4\xB8\x8E"
    "\xE8\xA1\x8C\xE6\x94\xBF\xE9\x83\xA8\xE8\x81\x94\xE7\xB3\xBB\xEF\xBC\x8C\xE7\x94\xB5\xE8\xAF\x9D\xEF\xBC\x9A"
    "8123 4567\xE3\x80\x82",
    "\xE6\x84\x9F\xE8\xB0\xA2\xE5\xA4\xA7\xE5\xAE\xB6\xE7\x9A\x84\xE6\x94\xAF\xE6\x8C\x81\xE4\xB8\x8E\xE9\x85\x8D"
    "\xE5\x90\x88\xEF\xBC\x81",
    "\xE9\x99\x84\xE4\xBB\xB6\xE6\x98\xAF\xE4\xBC\x9A\xE8\xAE\xAE\xE8\xAE\xAE\xE7\xA8\x8B\xEF\xBC\x8C\xE8\xAF\xB7"
    "\xE6\x9F\xA5\xE6\x94\xB6\xE3\x80\x82",
    "\xE7\xA5\x9D\xE5\xB7\xA5\xE4\xBD\x9C\xE9\xA1\xBA\xE5\x88\xA9\xEF\xBC\x8C\xE8\xBA\xAB\xE4\xBD\x93\xE5\x81\xA5"
    "\xE5\xBA\xB7\xE3\x80\x82",
    nullptr};

inline constexpr const char *kChineseTraditional[] = {
    "\xE5\x90\x84\xE4\xBD\x8D\xE5\x90\x8C\xE4\xBA\x8B\xEF\xBC\x8C",
    "\xE4\xB8\x8B\xE9\x80\xB1\xE4\xB8\x80\xE4\xB8\x8A\xE5\x8D\x88\xE4\xB9\x9D\xE9\xBB\x9E\xE5\x9C\xA8\xE4\xB8\x89"
    "\xE6\xA8\x93\xE6\x9C\x83\xE8\xAD\xB0\xE5\xAE\xA4\xE5\x8F\xAC\xE9\x96\x8B\xE5\xAD\xA3\xE5\xBA\xA6\xE7\xB8\xBD"
    "\xE7\xB5\x90\xE6\x9C\x83\xE8\xAD\xB0\xE3\x80\x82",
    "\xE8\xAB\x8B\xE5\xA4\xA7\xE5\xAE\xB6\xE6\x8F\x90\xE5\x89\x8D\xE6\xBA\x96\xE5\x82\x99\xE5\xA5\xBD\xE6\x9C\xAC"
    "\xE9\x83\xA8\xE9\x96\x80\xE7\x9A\x84\xE5\xB7\xA5\xE4\xBD\x9C\xE5\xA0\xB1\xE5\x91\x8A\xE5\x92\x8C\xE4\xB8\x8B"
    "\xE5\xAD\xA3\xE5\xBA\xA6\xE8\xA8\x88\xE5\x8A\x83\xE3\x80\x82",
    "\xE5\xA6\x82\xE6\x9C\x89\xE5\x95\x8F\xE9\xA1\x8C\xEF\xBC\x8C\xE8\xAB\x8B\xE5\x8F\x8A\xE6\x99\x82\xE8\x88\x87"
    "\xE8\xA1\x8C\xE6\x94\xBF\xE9\x83\xA8\xE8\x81\xAF\xE7\xB9\xAB\xEF\xBC\x8C\xE9\x9B\xBB\xE8\xA9\xB1\xEF\xBC\x9A"
    "2345 6789\xE3\x80\x82",
    "\xE6\x84\x9F\xE8\xAC\x9D\xE5\xA4\xA7\xE5\xAE\xB6\xE7\x9A\x84\xE6\x94\xAF\xE6\x8C\x81\xE8\x88\x87\xE9\x85\x8D"
    "\xE5\x90\x88\xEF\xBC\x81",
    "\xE9\x99\x84\xE4\xBB\xB6\xE6\x98\xAF\xE6\x9C\x83\xE8\xAD\xB0\xE8\xAD\xB0\xE7\xA8\x8B\xEF\xBC\x8C\xE8\xAB\x8B"
    "\xE6\x9F\xA5\xE6\x94\xB6\xE3\x80\x82",
    "\xE7\xA5\x9D\xE5\xB7\xA5\xE4\xBD\x9C\xE9\xA0\x86\xE5\x88\xA9\xEF\xBC\x8C\xE8\xBA\xAB\xE9\xAB\x94\xE5\x81\xA5"
    "\xE5\xBA\xB7\xE3\x80\x82",
    nullptr};

inline constexpr const char *kJapanese[] = {
    "\xE3\x81\x8A\xE4\xB8\x96\xE8\xA9\xB1\xE3\x81\xAB\xE3\x81\xAA\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x8A\xE3\x82\x8A"
    "\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
    "\xE6\x9D\xA5\xE9\x80\xB1\xE6\x9C\x88\xE6\x9B\x9C\xE6\x97\xA5\xE3\x81\xAE\xE5\x8D\x88\xE5\x89\x8D\xE5\x8D\x81"
    "\xE6\x99\x82\xE3\x81\x8B\xE3\x82\x89\xE3\x80\x81\xE4\xB8\x89\xE9\x9A\x8E\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0"
    "\xE5\xAE\xA4\xE3\x81\xA7\xE5\xAE\x9A\xE4\xBE\x8B\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x82\x92\xE8\xA1\x8C\xE3\x81\x84"
    "\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
    "\xE5\x90\x84\xE9\x83\xA8\xE7\xBD\xB2\xE3\x81\xAE\xE6\x8B\x85\xE5\xBD\x93\xE8\x80\x85\xE3\x81\xAF\xE3\x80\x81"
    "\xE8\xB3\x87\xE6\x96\x99\xE3\x82\x92\xE4\xBA\x8B\xE5\x89\x8D\xE3\x81\xAB\xE6\xBA\x96\xE5\x82\x99\xE3\x81\x97"
    "\xE3\x81\xA6\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80\x82",
    "\xE3\x81\x94\xE4\xB8\x8D\xE6\x98\x8E\xE3\x81\xAA\xE7\x82\xB9\xE3\x81\x8C\xE3\x81\x94\xE3\x81\x96\xE3\x81\x84"
    "\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x82\x89\xE3\x80\x81\xE7\xB7\x8F\xE5\x8B\x99\xE9\x83\xA8\xE3\x81\xBE"
    "\xE3\x81\xA7\xE3\x81\x94\xE9\x80\xA3\xE7\xB5\xA1\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80\x82",
    "\xE5\x86\x85\xE7\xB7\x9A\xEF\xBC\x9A" "1234",
    "\xE3\x82\x88\xE3\x82\x8D\xE3\x81\x97\xE3\x81\x8F\xE3\x81\x8A\xE9\xA1\x98\xE3\x81\x84\xE3\x81\x84\xE3\x81\x9F"
    "\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82",
    nullptr};

inline constexpr const char *kKorean[] = {
    "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x8B\xAD\xEB\x8B\x88\xEA\xB9\x8C.",
    "\xEB\x8B\xA4\xEC\x9D\x8C \xEC\xA3\xBC \xEC\x9B\x94\xEC\x9A\x94\xEC\x9D\xBC \xEC\x98\xA4\xEC\xA0\x84 \xEC\x97"
    "\xB4 \xEC\x8B\x9C\xEC\x97\x90 \xEC\x82\xBC\xEC\xB8\xB5 \xED\x9A\x8C\xEC\x9D\x98\xEC\x8B\xA4\xEC\x97\x90\xEC"
    "\x84\x9C \xEC\xA0\x95\xEA\xB8\xB0 \xED\x9A\x8C\xEC\x9D\x98\xEB\xA5\xBC \xEA\xB0\x9C\xEC\xB5\x9C\xED\x95\xA9"
    "\xEB\x8B\x88\xEB\x8B\xA4.",
    "\xEA\xB0\x81 \xEB\xB6\x80\xEC\x84\x9C \xEB\x8B\xB4\xEB\x8B\xB9\xEC\x9E\x90\xEA\xBB\x98\xEC\x84\x9C\xEB\x8A"
    "\x94 \xEC\x9E\x90\xEB\xA3\x8C\xEB\xA5\xBC \xEB\xAF\xB8\xEB\xA6\xAC \xEC\xA4\x80\xEB\xB9\x84\xED\x95\xB4 \xEC"
    "\xA3\xBC\xEC\x8B\x9C\xEA\xB8\xB0 \xEB\xB0\x94\xEB\x9E\x8D\xEB\x8B\x88\xEB\x8B\xA4.",
    "\xEB\xAC\xB8\xEC\x9D\x98 \xEC\x82\xAC\xED\x95\xAD\xEC\x9D\x80 \xEC\xB4\x9D\xEB\xAC\xB4\xED\x8C\x80\xEC\x9C"
    "\xBC\xEB\xA1\x9C \xEC\x97\xB0\xEB\x9D\xBD \xEC\xA3\xBC\xEC\x8B\xAD\xEC\x8B\x9C\xEC\x98\xA4. \xEB\x82\xB4\xEC"
    "\x84\xA0 1234",
    "\xEA\xB0\x90\xEC\x82\xAC\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4.",
    nullptr};

// The ASCII-heavy case: an English mail with a short Chinese line now and
// then (2.6 % of its bytes from 0x80 up), in GBK.
inline constexpr const char *kMostlyEnglish[] = {
    "Dear colleagues, please find the minutes of Monday's meeting attached. ",
    "The quarterly report is due on Friday; send your figures to the finance team by Wednesday noon. ",
    "If you have any questions, call the office on 8123 4567 or reply to this mail. ",
    "\xE8\xAF\xB7\xE6\x9F\xA5\xE6\x94\xB6\xE3\x80\x82",
    "Best regards, the administration department",
    nullptr};

inline constexpr CjkCharset kCjkCharsets[] = {
    {"GBK, Chinese prose", "GBK", mb_encoding::gb18030, kChineseSimplified},
    {"Big5, Chinese prose", "BIG5-HKSCS", mb_encoding::big5, kChineseTraditional},
    {"EUC-JP, Japanese prose", "EUC-JP", mb_encoding::euc_jp, kJapanese},
    {"ISO-2022-JP, Japanese prose", "ISO-2022-JP", mb_encoding::iso_2022_jp, kJapanese},
    {"Shift_JIS, Japanese prose", "SHIFT_JIS", mb_encoding::shift_jis, kJapanese},
    {"EUC-KR, Korean prose", "EUC-KR", mb_encoding::euc_kr, kKorean},
    {"GBK, mostly English", "GBK", mb_encoding::gb18030, kMostlyEnglish},
};

// The next code point of UTF-8 text at *p (the prose above is well-formed).
inline uint32_t next_code_point(const unsigned char *&p) {
  uint32_t c = *p++;
  if (c < 0x80)
    return c;
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  c &= 0x3F >> more;
  while (more--)
    c = c << 6 | (*p++ & 0x3F);
  return c;
}

// The first pointer of code point cp in a 16-bit index, or -1.
inline long pointer_of(const uint16_t *index, uint32_t count, uint32_t cp) {
  for (uint32_t p = 0; p < count; ++p)
    if (index_entry(index, p) == cp)
      return p;
  return -1;
}

// Encodes one code point from U+0080 at out; returns the bytes written, 0
// when the charset's index has none.
inline size_t encode_cjk(Cjk c, const charset_indexes &t, uint32_t cp, unsigned char *out) {
  long p;
  switch (c) {
  case Cjk::gbk:
  case Cjk::gbk_ascii:
    if ((p = pointer_of(t.gb18030, t.gb18030_count, cp)) < 0)
      return 0;
    out[0] = static_cast<unsigned char>(p / 190 + 0x81);
    out[1] = static_cast<unsigned char>(p % 190 + (p % 190 < 0x3F ? 0x40 : 0x41));
    return 2;
  case Cjk::big5:
    // The standard's encoder leaves out the rows before 0xA1.
    for (p = 5024; p < static_cast<long>(t.big5_count) && index_entry(t.big5, static_cast<uint32_t>(p)) != cp; ++p) {
    }
    if (p == static_cast<long>(t.big5_count))
      return 0;
    out[0] = static_cast<unsigned char>(p / 157 + 0x81);
    out[1] = static_cast<unsigned char>(p % 157 + (p % 157 < 0x3F ? 0x40 : 0x62));
    return 2;
  case Cjk::euc_jp:
  case Cjk::iso_2022_jp:
    if ((p = pointer_of(t.jis0208, 8836, cp)) < 0)
      return 0;
    out[0] = static_cast<unsigned char>(p / 94 + (c == Cjk::euc_jp ? 0xA1 : 0x21));
    out[1] = static_cast<unsigned char>(p % 94 + (c == Cjk::euc_jp ? 0xA1 : 0x21));
    return 2;
  case Cjk::shift_jis:
    if ((p = pointer_of(t.jis0208, 8836, cp)) < 0)
      return 0;
    out[0] = static_cast<unsigned char>(p / 188 + (p / 188 < 0x1F ? 0x81 : 0xC1));
    out[1] = static_cast<unsigned char>(p % 188 + (p % 188 < 0x3F ? 0x40 : 0x41));
    return 2;
  case Cjk::euc_kr:
    if ((p = pointer_of(t.euc_kr, t.euc_kr_count, cp)) < 0)
      return 0;
    out[0] = static_cast<unsigned char>(p / 190 + 0x81);
    out[1] = static_cast<unsigned char>(p % 190 + 0x41);
    return 2;
  default:
    return 0;
  }
}

// Room past `size` that cjk_prose may write (it ends on a whole phrase).
constexpr size_t kCjkSlack = 640;

// Writes about `size` bytes of prose in charset c at out (which holds size
// + kCjkSlack); returns the length, 0 when a character has no encoding
// (or the tables are missing). The UTF-8 form goes to utf8 (same room,
// times 2) when it is given, for the drivers' check of the output.
inline size_t cjk_prose(Cjk c, const charset_indexes &t, char *out, size_t size, char *utf8 = nullptr,
                        size_t *utf8_n = nullptr) {
  const CjkCharset &cs = kCjkCharsets[static_cast<int>(c)];
  if (!mb_available(cs.encoding, t))
    return 0;
  uint32_t count = 0;
  while (cs.phrases[count])
    ++count;
  // Each phrase is encoded once; the prose repeats them.
  static unsigned char encoded[16][512];
  static size_t encoded_n[16];
  static bool ends_kanji[16];
  bool jis = c == Cjk::iso_2022_jp;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(cs.phrases[i]);
    size_t n = 0;
    bool kanji = false;
    while (*p) {
      uint32_t cp = next_code_point(p);
      if (cp < 0x80) {
        if (jis && kanji) {
          memcpy(encoded[i] + n, "\x1B(B", 3);
          n += 3;
          kanji = false;
        }
        encoded[i][n++] = static_cast<unsigned char>(cp);
        continue;
      }
      if (jis && !kanji) {
        memcpy(encoded[i] + n, "\x1B$B", 3);
        n += 3;
        kanji = true;
      }
      size_t k = encode_cjk(c, t, cp, encoded[i] + n);
      if (k == 0)
        return 0;
      n += k;
    }
    // ISO-2022-JP: the phrase ends in the mode of its last character; two
    // escapes in a row would be an error, so the prose joins phrases below.
    ends_kanji[i] = kanji;
    encoded_n[i] = n;
  }
  Rng rng(2022 + static_cast<uint64_t>(c));
  size_t n = 0, m = 0;
  bool kanji = false;
  while (n < size) {
    uint32_t i = rng.below(count);
    // A phrase that opens with the switch to JIS X 0208 while the text is
    // in it already leaves the switch out.
    size_t skip = kanji && encoded_n[i] >= 3 && memcmp(encoded[i], "\x1B$B", 3) == 0 ? 3 : 0;
    memcpy(out + n, encoded[i] + skip, encoded_n[i] - skip);
    n += encoded_n[i] - skip;
    kanji = jis && ends_kanji[i];
    bool line_end = rng.percent(30) || n >= size;
    if (kanji && line_end) {
      memcpy(out + n, "\x1B(B", 3);
      n += 3;
      kanji = false;
    }
    if (utf8) {
      size_t len = strlen(cs.phrases[i]);
      memcpy(utf8 + m, cs.phrases[i], len);
      m += len;
    }
    if (line_end && n < size) {
      memcpy(out + n, "\r\n", 2);
      n += 2;
      if (utf8) {
        memcpy(utf8 + m, "\r\n", 2);
        m += 2;
      }
    }
  }
  out[n] = '\0';
  if (utf8) {
    utf8[m] = '\0';
    *utf8_n = m;
  }
  return n;
}

}  // namespace bench

#endif

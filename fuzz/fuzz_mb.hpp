// The multi-byte decoders' fuzz targets: the first byte picks the decoder of
// the family, the rest is the text, decoded twice into one block that starts
// small. Checks: result 0, the cursor on a NUL inside the block, well-formed
// UTF-8 (surrogates excluded, up to U+10FFFF) with no NUL in it, at most
// 3 bytes out per byte in, the second decoding equal to the first, text
// without the family's special bytes copied as it is.
#ifndef FUZZ_MB_HPP
#define FUZZ_MB_HPP

#include "fuzz_support.hpp"
#include "maillib_charset_index.h"
#include "maillib_utf8.h"
#include "replay_dump.h"

namespace fuzz {

inline bool is_utf8(const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    size_t len = c < 0x80 ? 1 : c - 0xC2 < 0x1E ? 2 : (c & 0xF0) == 0xE0 ? 3 : c - 0xF0 < 5 ? 4 : 0;
    if (len == 0 || c == 0 || i + len > n)
      return false;
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
    if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0) || (c == 0xF0 && p[i + 1] < 0x90) ||
        (c == 0xF4 && p[i + 1] >= 0x90))
      return false;
    i += len;
  }
  return true;
}

// Whether the text holds a byte that the encoding reads other than as ASCII.
inline bool has_special(mb_encoding e, const char *text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || (e == mb_encoding::iso_2022_jp && (c == 0x1B || c == 0x0E || c == 0x0F)) ||
        (e == mb_encoding::utf7 && c == '+'))
      return true;
  }
  return false;
}

inline void decode_checked(mb_encoding e, const charset_indexes &tables, const Text &text) {
  uint32_t capacity = 8;
  char *start = static_cast<char *>(slab_dmalloc(capacity, "fuzz", __LINE__));
  FUZZ_CHECK(start != nullptr);
  char *cursor = start;
  const auto n = static_cast<uint32_t>(text.size());
  size_t first = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const size_t offset = static_cast<size_t>(cursor - start);
    FUZZ_CHECK(mb_decode(e, tables, text.get(), n, &start, &cursor, &capacity) == 0);
    FUZZ_CHECK(cursor >= start + offset && cursor < start + capacity && *cursor == '\0');
    const char *out = start + offset;
    const size_t m = static_cast<size_t>(cursor - out);
    FUZZ_CHECK(m <= 3 * size_t{n});
    FUZZ_CHECK(is_utf8(reinterpret_cast<const unsigned char *>(out), m));
    if (!has_special(e, text.get(), n))
      FUZZ_CHECK(m == n && memcmp(out, text.get(), n) == 0);
    if (pass == 0) {
      dump::bytes("decoded", out, m);
      first = m;
    } else {
      FUZZ_CHECK(m == first && memcmp(out, start, m) == 0);
    }
  }
  slab_cbcontext_free(start, "fuzz", __LINE__);
}

// The target's body: data[0] picks one of the `count` decoders.
inline int fuzz_family(const uint8_t *data, size_t size, const mb_encoding *family, size_t count) {
  if (size == 0)
    return 0;
  Account account;
  const charset_indexes &tables = charset_indexes_get();
  const mb_encoding e = family[data[0] % count];
  dump::number("encoding", static_cast<long long>(e));
  FUZZ_CHECK(mb_available(e, tables));
  Text text(data + 1, size - 1);
  decode_checked(e, tables, text);
  return 0;
}

}  // namespace fuzz

#endif

// The charset table file's checks, fed mutated files: the input is a list
// of edits to the built file (CHARSET_INDEXES_FILE). Byte 0: bit 0 writes
// the size and the checksum again after the edits (so that they reach the
// checks behind those), bit 1 cuts the file at the offset in bytes 1-3;
// then 4-byte edits (offset in 3 bytes, new byte). A file that passes must
// give tables that every decoder reads within bounds, into valid UTF-8, and
// a label table that the search finds each of its labels in.
#include <stdio.h>

#include "fuzz_mb.hpp"
#include "maillib_charsets.h"

namespace {

struct File {
  uint32_t *words = nullptr;
  size_t size = 0;
};

const File &original() {
  static File file;
  static bool read = false;
  if (!read) {
    read = true;
    FILE *f = fopen(CHARSET_INDEXES_FILE, "rb");
    FUZZ_CHECK(f != nullptr);
    fseek(f, 0, SEEK_END);
    file.size = static_cast<size_t>(ftell(f));
    fseek(f, 0, SEEK_SET);
    file.words = static_cast<uint32_t *>(malloc(file.size + 4));
    FUZZ_CHECK(file.words != nullptr && fread(file.words, 1, file.size, f) == file.size);
    fclose(f);
  }
  return file;
}

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

const char kSample[] = "a\xB0\xA1\x81\x30\x81\x30\x88\x62\x87\x45\xC8\x7A\xA4\x40\x8F\xB0\xA1\x8E\xB1\xF0\x40"
                       "\xFC\xFC\x82\xA0\xFE\xFE\x1B$B\x30\x21\x7E\x7E\x1B(B\xE3\x32\x9A\x35\x84\x31\xA4\x39";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  fuzz::Account account;
  const File &file = original();
  // On a 512-byte bound, as the mapped file is.
  static uint8_t *d = static_cast<uint8_t *>(aligned_alloc(512, (file.size + 4 + 511) / 512 * 512));
  FUZZ_CHECK(d != nullptr);
  memcpy(d, file.words, file.size);
  size_t n = file.size;
  if (data[0] & 2) {
    size_t cut = size_t{data[1]} << 16 | size_t{data[2]} << 8 | data[3];
    n = cut < n ? cut : n;
  }
  for (size_t i = 4; i + 4 <= size; i += 4) {
    size_t at = size_t{data[i]} << 16 | size_t{data[i + 1]} << 8 | data[i + 2];
    if (at < n)
      d[at] = data[i + 3];
  }
  if ((data[0] & 1) && n >= 20) {
    put32(d + 8, static_cast<uint32_t>(n));
    uint32_t a = 1, b = 0;
    for (size_t i = 20; i < n; ++i) {
      a = (a + d[i]) % 65521;
      b = (b + a) % 65521;
    }
    put32(d + 12, b << 16 | a);
  }
  charset_indexes tables;
  int ok = charset_indexes_parse(d, n, &tables);
  fuzz::dump::number("accepted", ok);
  if (!ok)
    return 0;
  fuzz::Text text(reinterpret_cast<const uint8_t *>(kSample), sizeof kSample - 1);
  for (int e = 0; e <= static_cast<int>(mb_encoding::utf7); ++e)
    if (mb_available(static_cast<mb_encoding>(e), tables))
      fuzz::decode_checked(static_cast<mb_encoding>(e), tables, text);
  for (const uint32_t *row : tables.single_byte)
    if (row)
      for (int i = 0; i < 128; ++i) {
        const unsigned char *entry = reinterpret_cast<const unsigned char *>(row + i);
        FUZZ_CHECK(fuzz::is_utf8(entry, entry[3] + 1u));
      }
  // The label table that passed is in order: the search finds every label
  // at its own place, with its own code, one of the library's.
  for (uint32_t i = 0; i < tables.label_count; ++i) {
    const uint8_t *o = tables.label_offsets + 2 * i;
    uint32_t at = uint32_t{o[0]} << 8 | o[1], end = uint32_t{o[2]} << 8 | o[3];
    FUZZ_CHECK(at < end && end - at <= kLongestLabel);
    int32_t code = charset_indexes_label(tables, tables.label_text + at, end - at);
    FUZZ_CHECK(code == tables.label_codes[i] && code > 0 && code < kCharsetCodes);
  }
  fuzz::dump::number("labels", static_cast<long>(tables.label_count));
  return 0;
}

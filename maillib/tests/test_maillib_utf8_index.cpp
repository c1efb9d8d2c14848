// The charset index file: what the build places beside the program, and the
// checks that make a damaged file count as absent.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maillib_charset_index.h"

namespace {

// Words on a 512-byte bound, as the mapped file is.
template <class T>
struct FileAligned {
  using value_type = T;
  FileAligned() = default;
  // A container may rebind its allocator to another element type, which needs this conversion.
  // There is no state to carry over, so the body is empty.
  template <class U>
  FileAligned(const FileAligned<U> &) {}
  // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
  // up to whole 512-byte blocks: 5 words (20 bytes) take 512 bytes, 129 words (516 bytes) take
  // 1024.
  T *allocate(size_t n) { return static_cast<T *>(aligned_alloc(512, (n * sizeof(T) + 511) / 512 * 512)); }
  void deallocate(T *p, size_t) { free(p); }
  // With no state, memory from one instance can be freed through another, so containers may hand
  // their blocks over instead of copying the elements.
  template <class U>
  bool operator==(const FileAligned<U> &) const { return true; }
};
using Words = std::vector<uint32_t, FileAligned<uint32_t>>;

// Gives the file as whole words plus one more word with its length in bytes. A file of 10 bytes
// gives three words and then 10. The result is empty when the file does not open and holds the
// length alone after a short read, so callers ask for more than one word and pop the last before
// parsing.
Words read_file(const char *path) {
  Words words;
  FILE *f = fopen(path, "rb");
  if (!f)
    return words;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  // Rounded up so that a last partial word has room; resize sets new words to zero, so the bytes
  // after the file's end are 0.
  words.resize((static_cast<size_t>(size) + 3) / 4);
  size_t got = fread(words.data(), 1, static_cast<size_t>(size), f);
  fclose(f);
  words.resize(got == static_cast<size_t>(size) ? words.size() : 0);
  words.push_back(static_cast<uint32_t>(size));  // the byte length, last
  return words;
}

uint8_t *bytes(Words &w) { return reinterpret_cast<uint8_t *>(w.data()); }

// The file's numbers are big-endian and are put together byte by byte, so the result does not
// depend on the host's byte order or on alignment: 00 00 02 00 reads as 512.
uint32_t get32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes the checksum (Adler-32, as zlib has it) again, so that a change
// reaches the checks behind it.
void reseal(uint8_t *d, size_t size) {
  // The sum runs from byte 20, where the directory starts, to the end. The five header words
  // before it (magic, version, byte length, checksum and table count) are left out, so a changed
  // header field does not alter the sum.
  uint32_t a = 1, b = 0;
  for (size_t i = 20; i < size; ++i) {
    a = (a + d[i]) % 65521;
    b = (b + a) % 65521;
  }
  // Both sums stay below 65521 and so fit 16 bits each. A body of the single byte 01 would give a
  // = 2 and b = 2, stored as 00 02 00 02.
  put32(d + 12, b << 16 | a);
}

// The directory entry of table `id`: its offset and length fields.
uint8_t *entry_of(uint8_t *d, uint32_t id) {
  // The directory follows the 20 header bytes with 12 bytes for each table: id, offset at +4,
  // length at +8. The search returns the first match, which matters once a damage has given two
  // entries the same id.
  uint32_t n = get32(d + 16);
  for (uint32_t i = 0; i < n; ++i)
    if (get32(d + 20 + 12 * i) == id)
      return d + 20 + 12 * i;
  // Most callers use the result without a test, so they count on the table being in the file.
  return nullptr;
}

// The label table: its count, offsets, codes and text.
struct LabelTable {
  // These point into the file's own bytes and own nothing: a write through them damages the file
  // itself.
  uint8_t *start, *offsets, *codes, *text;
  uint32_t count;
};

LabelTable labels_of(uint8_t *d) {
  uint8_t *p = d + get32(entry_of(d, 40) + 4);
  uint32_t n = uint32_t{p[0]} << 8 | p[1];
  // The count takes 2 bytes, then come n + 1 offsets of 2 bytes, n codes of 1 byte, and the text.
  // For 161 labels the codes start at 2 + 324 = 326 and the text at 326 + 161 = 487.
  return {p, p + 2, p + 2 + 2 * (n + 1), p + 2 + 3 * n + 2, n};
}

// True when no pointer is left set and the label count is 0; the other counts are not looked at.
bool all_null(const charset_indexes &t) {
  for (const uint32_t *row : t.single_byte)
    if (row)
      return false;
  return !t.gb18030 && !t.gb18030_ranges && !t.big5 && !t.big5_astral && !t.jis0208 && !t.jis0212 &&
         !t.euc_kr && !t.label_offsets && !t.label_codes && !t.label_text && t.label_count == 0;
}

TEST(CharsetIndexFile, FoundBesideTheProgramWithEveryTable) {
  const charset_indexes &t = charset_indexes_get();
  EXPECT_EQ(&t, &charset_indexes_get());
  for (const uint32_t *row : t.single_byte)
    ASSERT_NE(row, nullptr);
  ASSERT_NE(t.gb18030, nullptr);
  // The sizes are lead bytes times trails: 126 leads (0x81 to 0xFE) with 190 trails give 23940,
  // and with Big5's 157 trails 19782; 94 rows of 94 give 8836.
  EXPECT_EQ(t.gb18030_count, 23940u);
  EXPECT_EQ(t.gb18030_ranges_count, 207u);
  EXPECT_EQ(t.big5_count, 19782u);
  EXPECT_EQ(t.jis0208_count, 11280u);
  EXPECT_EQ(t.jis0212_count, 8836u);
  EXPECT_EQ(t.euc_kr_count, 23940u);
  // GB2312 B0A1 is U+554A; Big5 A440 U+4E00; JIS 0x3021 (EUC B0A1) U+4E9C;
  // KS X 1001 B0A1 U+AC00; 1713 Big5 code points lie in plane 2.
  EXPECT_EQ(index_entry(t.gb18030, (0xB0 - 0x81) * 190 + 0xA1 - 0x41), 0x554Au);
  // The index is the row times 157 plus the trail's place in the row. Lead 0xA4 is row 35 and
  // trail 0x40 is place 0, so this reads entry 5495.
  EXPECT_EQ(index_entry(t.big5, (0xA4 - 0x81) * 157 + 0x40 - 0x40), 0x4E00u);
  EXPECT_EQ(index_entry(t.jis0208, (0xB0 - 0xA1) * 94 + 0xA1 - 0xA1), 0x4E9Cu);
  EXPECT_EQ(index_entry(t.euc_kr, (0xB0 - 0x81) * 190 + 0xA1 - 0x41), 0xAC00u);
  uint32_t astral = 0;
  // One bit for each Big5 entry, lowest bit first: entry 10 is bit 2 of byte 1.
  for (uint32_t p = 0; p < t.big5_count; ++p)
    astral += t.big5_astral[p / 8] >> (p % 8) & 1;
  EXPECT_EQ(astral, 1713u);
  // KOI8-R 0xC1 is U+0430, D0 B0; windows-1252 0x80 the euro sign.
  const uint8_t *koi = reinterpret_cast<const uint8_t *>(t.single_byte[int(sb_encoding::koi8_r)] + 0x41);
  // A row starts at byte 0x80, so 0xC1 is entry 0x41. Each entry is one word: the UTF-8 bytes,
  // padded with zero, and in the last byte their number less one, so 1 for two bytes and 2 for the
  // euro sign's three. The explicit length 4 keeps the zero inside the string.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(koi), 4), std::string("\xD0\xB0\0\x01", 4));
  const uint8_t *euro = reinterpret_cast<const uint8_t *>(t.single_byte[int(sb_encoding::windows_1252)]);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(euro), 4), std::string("\xE2\x82\xAC\x02", 4));
  for (const uint32_t *row : t.single_byte)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(row) % 512, 0u);
  // The labels beyond the device's own names, each found by the search.
  EXPECT_EQ(t.label_count, 161u);
  struct Label {
    const char *name;
    int32_t code;
  };
  // A code of 0 means that the table has no such label. "koi8" and "koi8-" stand close to
  // "koi8-r", so a search that took a prefix for a match would be caught here.
  const Label kLabels[] = {{"ascii", 14}, {"cp1252", 14}, {"gb2312", 33}, {"koi8-r", 23},
                           {"utf-7", 40}, {"x-unicode-2-0-utf-7", 40}, {"iso_8859-5:1988", 18},
                           {"866", 17}, {"x-user-defined", 0}, {"utf-8", 0}, {"koi8", 23}, {"koi8-", 0}};
  for (const Label &l : kLabels)
    EXPECT_EQ(charset_indexes_label(t, l.name, strlen(l.name)), l.code) << l.name;
}

#ifdef CHARSET_SUBSET_FILE
TEST(CharsetIndexFile, AFirmwaresSubsetHoldsOnlyItsTables) {
  Words w = read_file(CHARSET_SUBSET_FILE);
  ASSERT_GT(w.size(), 1u);
  size_t size = w.back();
  w.pop_back();
  charset_indexes t;
  ASSERT_EQ(charset_indexes_parse(w.data(), size, &t), 1);
  const sb_encoding kept[] = {sb_encoding::ibm866,   sb_encoding::iso_8859_5,   sb_encoding::iso_8859_7,
                              sb_encoding::koi8_r,   sb_encoding::koi8_u,       sb_encoding::windows_1251,
                              sb_encoding::windows_1253, sb_encoding::x_mac_cyrillic};
  // The count and the list work together: eight rows are present and the eight listed ones are
  // among them, so no other row can be.
  int present = 0;
  for (const uint32_t *row : t.single_byte)
    present += row != nullptr;
  EXPECT_EQ(present, 8);
  for (sb_encoding e : kept)
    EXPECT_NE(t.single_byte[static_cast<int>(e)], nullptr) << static_cast<int>(e);
  EXPECT_TRUE(!t.gb18030 && !t.big5 && !t.jis0208 && !t.jis0212 && !t.euc_kr);
  for (mb_encoding e : {mb_encoding::gb18030, mb_encoding::big5, mb_encoding::euc_jp, mb_encoding::shift_jis})
    EXPECT_EQ(mb_available(e, t), 0);
  // The label table comes whole with any subset.
  EXPECT_EQ(t.label_count, 161u);
  // The label still gives its code although the gb18030 table is absent, so finding a label does
  // not mean that its decoder is available.
  EXPECT_EQ(charset_indexes_label(t, "gb2312", 6), 33);
}
#endif

struct Damage {
  // Becomes the test's name, so it must be unique and made of letters, digits and underscores.
  const char *name;
  // Changes the file (its byte length in *size); true to seal it again.
  bool (*apply)(uint8_t *d, size_t *size);
};

// Damages that return false leave the stored checksum as it is, or change it; those that return
// true get a new one, so that a later check has to refuse the file. "header_only" leaves 19 bytes,
// one less than the header. "twice_the_same_table" renames 37 to 36, which also takes 37 away. A
// new damage to the directory or a table should return true, or the checksum alone would refuse
// it.
const Damage kDamages[] = {
    {"magic", [](uint8_t *d, size_t *) { d[0] ^= 1; return false; }},
    {"version", [](uint8_t *d, size_t *) { put32(d + 4, 1); return false; }},
    {"checksum", [](uint8_t *d, size_t *) { d[12] ^= 0x40; return false; }},
    {"one_body_byte", [](uint8_t *d, size_t *size) { d[*size / 2] ^= 0x10; return false; }},
    {"truncated", [](uint8_t *, size_t *size) { *size -= 100; return false; }},
    {"truncated_and_resized", [](uint8_t *d, size_t *size) { *size -= 100; put32(d + 8, uint32_t(*size)); return true; }},
    {"header_only", [](uint8_t *, size_t *size) { *size = 19; return false; }},
    {"too_many_tables", [](uint8_t *d, size_t *) { put32(d + 16, 100000); return true; }},
    {"table_past_the_end", [](uint8_t *d, size_t *) { put32(entry_of(d, 32) + 8, 0x7FFFFFF0); return true; }},
    {"offset_unaligned", [](uint8_t *d, size_t *) { uint8_t *e = entry_of(d, 36); put32(e + 4, get32(e + 4) + 2); return true; }},
    {"offset_into_directory", [](uint8_t *d, size_t *) { put32(entry_of(d, 36) + 4, 20); return true; }},
    {"unknown_table", [](uint8_t *d, size_t *) { put32(entry_of(d, 38), 99); return true; }},
    {"twice_the_same_table", [](uint8_t *d, size_t *) { put32(entry_of(d, 37), 36); return true; }},
    {"row_off_its_512_byte_bound", [](uint8_t *d, size_t *) { uint8_t *e = entry_of(d, 3); put32(e + 4, get32(e + 4) + 4); return true; }},
    {"short_single_byte_row", [](uint8_t *d, size_t *) { put32(entry_of(d, 3) + 8, 508); return true; }},
    {"row_length_beyond_its_word", [](uint8_t *d, size_t *) { d[get32(entry_of(d, 13) + 4) + 3] = 7; return true; }},
    {"row_not_utf8", [](uint8_t *d, size_t *) { d[get32(entry_of(d, 13) + 4) + 1] = 0x41; return true; }},
    {"surrogate_entry", [](uint8_t *d, size_t *) { d[get32(entry_of(d, 38) + 4) + 40] = 0xD9; return true; }},
    {"big5_bits_short", [](uint8_t *d, size_t *) { uint8_t *e = entry_of(d, 35); put32(e + 8, get32(e + 8) - 1); return true; }},
    {"big5_without_bits", [](uint8_t *d, size_t *) { put32(entry_of(d, 35), 34); put32(entry_of(d, 34), 35); return true; }},
    {"ranges_out_of_order", [](uint8_t *d, size_t *) { put32(d + get32(entry_of(d, 33) + 4) + 16, 1); return true; }},
    {"ranges_odd_length", [](uint8_t *d, size_t *) { uint8_t *e = entry_of(d, 33); put32(e + 8, get32(e + 8) - 4); return true; }},
    // The label table is the directory's last entry: one entry less leaves it out.
    {"labels_missing", [](uint8_t *d, size_t *) { put32(d + 16, get32(d + 16) - 1); return true; }},
    {"labels_twice", [](uint8_t *d, size_t *) { put32(entry_of(d, 38), 40); return true; }},
    {"labels_count_beyond", [](uint8_t *d, size_t *) { labels_of(d).start[1] += 1; return true; }},
    {"labels_count_short", [](uint8_t *d, size_t *) { labels_of(d).start[1] -= 1; return true; }},
    {"labels_text_beyond", [](uint8_t *d, size_t *) { LabelTable l = labels_of(d); l.offsets[2 * l.count + 1] += 1; return true; }},
    {"label_empty", [](uint8_t *d, size_t *) { LabelTable l = labels_of(d); l.offsets[2] = l.offsets[3] = 0; return true; }},
    {"label_too_long", [](uint8_t *d, size_t *) { LabelTable l = labels_of(d); l.offsets[2] = 0; l.offsets[3] = 20; return true; }},
    {"label_out_of_order", [](uint8_t *d, size_t *) { labels_of(d).text[0] = 'z'; return true; }},
    {"label_upper_case", [](uint8_t *d, size_t *) { labels_of(d).text[0] = 'A'; return true; }},
    {"label_space", [](uint8_t *d, size_t *) { labels_of(d).text[0] = ' '; return true; }},
    {"label_code_zero", [](uint8_t *d, size_t *) { labels_of(d).codes[0] = 0; return true; }},
    {"label_code_unknown", [](uint8_t *d, size_t *) { labels_of(d).codes[0] = 41; return true; }},
};

class CharsetIndexDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(CharsetIndexDamage, CountsAsAbsent) {
  // Read afresh for each case, so that one damage never adds to another.
  Words w = read_file(CHARSET_INDEXES_FILE);
  ASSERT_GT(w.size(), 1u);
  size_t size = w.back();
  w.pop_back();
  charset_indexes t;
  // The untouched file must pass first, or the refusal below would prove nothing about the damage.
  ASSERT_EQ(charset_indexes_parse(w.data(), size, &t), 1);  // the file as built
  ASSERT_NE(entry_of(bytes(w), 32), nullptr);
  // The damage may have shortened the file through its size argument; the new checksum and the
  // parse below both use the changed size.
  if (GetParam().apply(bytes(w), &size))
    reseal(bytes(w), size);
  // Filled with a non-zero pattern, so that null fields afterwards show that the refused parse
  // cleared them itself and did not leave the earlier result in place.
  memset(&t, 0x5A, sizeof t);
  EXPECT_EQ(charset_indexes_parse(w.data(), size, &t), 0);
  EXPECT_TRUE(all_null(t));
}

INSTANTIATE_TEST_SUITE_P(Files, CharsetIndexDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &p) { return std::string(p.param.name); });

}  // namespace

// The table file of the multi-byte decoders and the further single-byte
// charsets: found beside the object that holds this code (libmaillib.so.2 on
// the device, the program itself where the unit is linked in statically),
// mapped read-only on first use and checked whole before anything reads it.
// A file that fails any check counts as absent. Nothing here allocates.
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "maillib_charset_index.h"
#include "maillib_charsets.h"

namespace {

constexpr char kRelative[] = "maillib/charset_indexes.bin";
constexpr uint32_t kMagic = 0x4D434958;  // "MCIX"
constexpr uint32_t kVersion = 2;
constexpr uint32_t kHeader = 20;
constexpr uint32_t kMaxTables = 64;
constexpr uint32_t kSingleByteBytes = 128 * 4;

// The file's numbers are big-endian, each on a bound of its own size (the
// file starts on a 512-byte bound, the directory and every table on a
// multiple of 4 in it), so that each is read by one aligned load.
uint32_t be32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, __builtin_assume_aligned(p, 4), sizeof v);
  return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? v : __builtin_bswap32(v);
}

uint32_t be16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, __builtin_assume_aligned(p, 2), sizeof v);
  return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? v : __builtin_bswap16(v);
}

uint32_t adler32(const uint8_t *p, uint32_t n) {
  uint32_t a = 1, b = 0;
  while (n) {
    uint32_t run = n < 5552 ? n : 5552;
    n -= run;
    while (run--) {
      a += *p++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return b << 16 | a;
}

bool continuation(uint32_t b) { return (b & 0xC0) == 0x80; }

// A single-byte row: each word the 2- or 3-byte UTF-8 form of a code point
// from U+0080 (no surrogate), padded with a zero, and its length less one:
// what the converter stores whole and steps over by its length.
bool valid_row(const uint8_t *row) {
  for (const uint8_t *end = row + kSingleByteBytes; row < end; row += 4) {
    uint32_t b0 = row[0], b1 = row[1], b2 = row[2], n = row[3];
    if (!continuation(b1))
      return false;
    // The code point, or 0 for a byte that cannot lead a form of n + 1 bytes.
    uint32_t cp = n == 1 && (b0 & 0xE0) == 0xC0 && b2 == 0 ? (b0 & 0x1F) << 6 | (b1 & 0x3F)
                  : n == 2 && (b0 & 0xF0) == 0xE0 && continuation(b2)
                      ? (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)
                      : 0;
    if (cp < (n == 1 ? 0x80u : 0x800u) || (cp & 0xF800) == 0xD800)
      return false;
  }
  return true;
}

// 16-bit entries: no surrogate, so that every entry has a UTF-8 form.
bool valid_sixteen(const uint8_t *p, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; i += 2)
    if ((p[i] & 0xF8) == 0xD8)
      return false;
  return true;
}

// gb18030's ranges: (0, U+0080) first, pointers rising, code points below
// the surrogates or from U+10000 on (the decoder checks what a range
// reaches).
bool valid_ranges(const uint8_t *p, uint32_t bytes) {
  if (bytes == 0 || bytes % 8 || be32(p) != 0 || be32(p + 4) != 0x80)
    return false;
  for (uint32_t i = 8; i < bytes; i += 8)
    if (be32(p + i) <= be32(p + i - 8) || be32(p + i + 4) > 0x10FFFF)
      return false;
  return true;
}

// The order of the label table: by the bytes, a label before the longer ones
// it begins.
int label_order(const char *a, size_t an, const char *b, size_t bn) {
  int c = memcmp(a, b, an < bn ? an : bn);
  if (c == 0)
    c = an < bn ? -1 : an > bn ? 1 : 0;
  return c;
}

// The label table (charset_indexes): its parts fill the table exactly; each
// label of 1 to kLongestLabel printable ASCII characters without upper-case
// letters or spaces (the lookup's key has none), after the one before it;
// each code one of the library's.
bool place_labels(charset_indexes *t, const uint8_t *p, uint32_t bytes) {
  if (bytes < 4)
    return false;
  uint32_t n = be16(p);
  const uint8_t *offsets = p + 2, *codes = offsets + 2 * (n + 1);
  uint32_t head = 2 + 3 * n + 2;
  if (head > bytes || be16(offsets) != 0 || head + be16(offsets + 2 * n) != bytes)
    return false;
  const char *text = reinterpret_cast<const char *>(codes + n);
  for (uint32_t i = 0, before = 0; i < n; ++i) {
    uint32_t at = be16(offsets + 2 * i), end = be16(offsets + 2 * i + 2);
    if (end <= at || end - at > kLongestLabel || codes[i] == 0 || codes[i] >= kCharsetCodes)
      return false;
    for (uint32_t k = at; k < end; ++k) {
      uint8_t c = static_cast<uint8_t>(text[k]);
      if (c <= ' ' || c >= 0x7F || (c >= 'A' && c <= 'Z'))
        return false;
    }
    if (i && label_order(text + before, at - before, text + at, end - at) >= 0)
      return false;
    before = at;
  }
  t->label_offsets = offsets;
  t->label_codes = codes;
  t->label_text = text;
  t->label_count = n;
  return true;
}

// What a table id of the directory names: its kind, and for the multi-byte
// tables the members of charset_indexes that point to it and count it.
// Ids 0 to sb_encoding::count - 1 are the single-byte rows, in that order.
enum class Kind : uint8_t { none, row, sixteen, ranges, bits, labels };

struct Slot {
  Kind kind;
  uint8_t shift;     // its count of entries is its length in bytes >> shift
  uint16_t entries;  // a 16-bit table's entries: one for every pointer its decoders can form
  uint16_t table;    // offsetof the pointer
  uint16_t count;    // offsetof the count, or 0: none
};

constexpr uint32_t kFirstMultiByte = 32;
#define MULTI_BYTE(kind, shift, entries, table, count) \
  {Kind::kind, shift, entries, offsetof(charset_indexes, table), count}
constexpr Slot kMultiByte[] = {
    MULTI_BYTE(sixteen, 1, 126 * 190, gb18030, offsetof(charset_indexes, gb18030_count)),                // 32
    MULTI_BYTE(ranges, 3, 0, gb18030_ranges, offsetof(charset_indexes, gb18030_ranges_count)),          // 33
    MULTI_BYTE(sixteen, 1, 126 * 157, big5, offsetof(charset_indexes, big5_count)),                     // 34
    MULTI_BYTE(bits, 0, 0, big5_astral, 0),  // 35: its length is checked against Big5's once both are known
    MULTI_BYTE(sixteen, 1, 60 * 188, jis0208, offsetof(charset_indexes, jis0208_count)),                // 36
    MULTI_BYTE(sixteen, 1, 94 * 94, jis0212, offsetof(charset_indexes, jis0212_count)),                 // 37
    MULTI_BYTE(sixteen, 1, 126 * 190, euc_kr, offsetof(charset_indexes, euc_kr_count)),                 // 38
    {Kind::none, 0, 0, 0, 0},                                                                           // 39
    MULTI_BYTE(labels, 0, 0, label_offsets, 0),                                                         // 40
};
#undef MULTI_BYTE

// Table `id` of `bytes` bytes at p, checked and put in its place in *t.
// False when the id is unknown, its place already taken, or the table not
// what its kind must hold.
bool place(charset_indexes *t, uint32_t id, const uint8_t *p, uint32_t bytes) {
  Slot s = {Kind::row, 0, 0, 0, 0};
  if (id < static_cast<uint32_t>(sb_encoding::count))
    s.table = static_cast<uint16_t>(offsetof(charset_indexes, single_byte) + id * sizeof t->single_byte[0]);
  else if (id - kFirstMultiByte < sizeof kMultiByte / sizeof kMultiByte[0])
    s = kMultiByte[id - kFirstMultiByte];
  else
    return false;
  // Each member is a pointer (to bytes, halfwords or words) and a count:
  // read and written here as their bytes, by their offsets.
  void *member = __builtin_assume_aligned(reinterpret_cast<char *>(t) + s.table, alignof(const void *));
  const void *table;
  memcpy(&table, member, sizeof table);
  if (table)
    return false;
  bool valid = false;
  switch (s.kind) {
  case Kind::row:
    // On a 512-byte bound: the converter puts a byte's bits into the row's
    // address.
    valid = bytes == kSingleByteBytes && reinterpret_cast<uintptr_t>(p) % 512 == 0 && valid_row(p);
    break;
  case Kind::sixteen:
    // The decoders index without a bound check.
    valid = bytes == 2u * s.entries && valid_sixteen(p, bytes);
    break;
  case Kind::ranges: valid = valid_ranges(p, bytes); break;
  case Kind::bits: valid = bytes != 0; break;
  case Kind::labels: return place_labels(t, p, bytes);
  case Kind::none: break;
  }
  if (!valid)
    return false;
  table = p;
  memcpy(member, &table, sizeof table);
  uint32_t count = bytes >> s.shift;
  if (s.count)
    memcpy(__builtin_assume_aligned(reinterpret_cast<char *>(t) + s.count, alignof(uint32_t)), &count, sizeof count);
  return true;
}

// Every check of the whole file, filling *t (all null on entry).
bool parse(const uint8_t *d, size_t size, charset_indexes *t) {
  if (size < kHeader || size > 0x1000000 || reinterpret_cast<uintptr_t>(d) % 512 || be32(d) != kMagic ||
      be32(d + 4) != kVersion || be32(d + 8) != size ||
      be32(d + 12) != adler32(d + kHeader, static_cast<uint32_t>(size) - kHeader))
    return false;
  uint32_t count = be32(d + 16);
  if (count > kMaxTables || kHeader + 12 * count > size)
    return false;
  uint32_t big5_bits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *e = d + kHeader + 12 * i;
    uint32_t id = be32(e), offset = be32(e + 4), bytes = be32(e + 8);
    if (offset % 4 || offset < kHeader + 12 * count || offset > size || bytes > size - offset ||
        !place(t, id, d + offset, bytes))
      return false;
    if (id == 35)
      big5_bits = bytes;
  }
  // Big5's entries and its bit set come together, one bit per entry.
  if ((t->big5 != nullptr) != (t->big5_astral != nullptr) || (t->big5 && big5_bits != (t->big5_count + 7) / 8))
    return false;
  // No plane-2 code point in the rows 0xA1 to 0xF9 but 0xC8, where the Big5
  // decoder does not look at the bit set.
  for (uint32_t p = 5024; t->big5 && p < 18997; ++p)
    if ((p < 11147 || p >= 11304) && (t->big5_astral[p >> 3] >> (p & 7) & 1))
      return false;
  // gb18030's ranges come with its entries; the names that lead to the
  // tables are in every file.
  return (t->gb18030 != nullptr) == (t->gb18030_ranges != nullptr) && t->label_offsets;
}

}  // namespace

int charset_indexes_parse(const void *data, size_t size, charset_indexes *out) {
  memset(out, 0, sizeof *out);
  if (parse(static_cast<const uint8_t *>(data), size, out))
    return 1;
  memset(out, 0, sizeof *out);
  return 0;
}

int32_t charset_indexes_label(const charset_indexes &t, const char *key, size_t n) {
  size_t lo = 0, hi = t.label_count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    uint32_t at = be16(t.label_offsets + 2 * mid), end = be16(t.label_offsets + 2 * mid + 2);
    int c = label_order(t.label_text + at, end - at, key, n);
    if (c == 0)
      return t.label_codes[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return 0;
}

namespace {

struct Found {
  const void *address;
  char path[512];
  bool found;
};

int find_object(struct dl_phdr_info *info, size_t, void *data) {
  Found *f = static_cast<Found *>(data);
  uintptr_t a = reinterpret_cast<uintptr_t>(f->address);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type != PT_LOAD || a < lo || a - lo >= ph.p_memsz)
      continue;
    const char *name = info->dlpi_name;
    size_t n = name ? strlen(name) : 0;
    if (n == 0) {
      // The program itself: its path from the kernel.
      ssize_t r = readlink("/proc/self/exe", f->path, sizeof f->path - 1);
      if (r <= 0)
        return 1;
      n = static_cast<size_t>(r);
    } else if (n < sizeof f->path) {
      memcpy(f->path, name, n);
    } else {
      return 1;
    }
    f->path[n] = '\0';
    f->found = true;
    return 1;
  }
  return 0;
}

// The file's path: the directory of the object holding this code, then
// kRelative. False when it cannot be told or does not fit.
bool table_path(char *path, size_t size) {
  Found f;
  f.address = reinterpret_cast<const void *>(&table_path);
  f.found = false;
  dl_iterate_phdr(find_object, &f);
  if (!f.found)
    return false;
  char *slash = strrchr(f.path, '/');
  size_t dir = slash ? static_cast<size_t>(slash - f.path + 1) : 0;
  if (dir + sizeof kRelative > size)
    return false;
  memcpy(path, f.path, dir);
  memcpy(path + dir, kRelative, sizeof kRelative);
  return true;
}

void map_tables(charset_indexes *out) {
  memset(out, 0, sizeof *out);
  char path[sizeof(Found::path) + sizeof kRelative];
  if (!table_path(path, sizeof path))
    return;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  struct stat st;
  void *map = MAP_FAILED;
  size_t size = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kHeader) &&
      st.st_size <= 0x1000000) {
    size = static_cast<size_t>(st.st_size);
    map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (map == MAP_FAILED)
    return;
  if (!charset_indexes_parse(map, size, out))
    munmap(map, size);
}

charset_indexes g_tables;
// 0: not tried, 1: being mapped by one thread, 2: done.
int g_state;

}  // namespace

const charset_indexes &charset_indexes_get() {
  if (__atomic_load_n(&g_state, __ATOMIC_ACQUIRE) == 2)
    return g_tables;
  int expected = 0;
  if (__atomic_compare_exchange_n(&g_state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    map_tables(&g_tables);
    __atomic_store_n(&g_state, 2, __ATOMIC_RELEASE);
    return g_tables;
  }
  while (__atomic_load_n(&g_state, __ATOMIC_ACQUIRE) != 2)
    sched_yield();
  return g_tables;
}

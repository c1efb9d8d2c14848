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
constexpr uint32_t kVersion = 2;
constexpr uint32_t kHeader = 20;
constexpr uint32_t kMaxTables = 64;
constexpr uint32_t kSingleByteBytes = 128 * 4;

uint32_t be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t be16(const uint8_t *p) { return uint32_t{p[0]} << 8 | p[1]; }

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

// A single-byte row: each word the 2- or 3-byte UTF-8 form of a code point
// from U+0080 (no surrogate), padded with a zero, and its length less one:
// what the converter stores whole and steps over by its length.
bool valid_row(const uint8_t *row) {
  for (int i = 0; i < 128; ++i, row += 4) {
    uint32_t b0 = row[0], b1 = row[1], b2 = row[2], n = row[3];
    if ((b1 & 0xC0) != 0x80)
      return false;
    if (n == 1) {
      if (b0 < 0xC2 || b0 > 0xDF || b2 != 0)
        return false;
    } else if (n == 2) {
      if ((b0 & 0xF0) != 0xE0 || (b2 & 0xC0) != 0x80 || (b0 == 0xE0 && b1 < 0xA0) ||
          (b0 == 0xED && b1 >= 0xA0))
        return false;
    } else {
      return false;
    }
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

// The decoders index without a bound check: each 16-bit table holds an
// entry for every pointer its decoders can form, no more, no less.
bool place16(const uint8_t *p, uint32_t bytes, uint32_t entries, const uint16_t **table, uint32_t *count) {
  if (bytes != 2 * entries || *table || !valid_sixteen(p, bytes))
    return false;
  *table = reinterpret_cast<const uint16_t *>(p);
  *count = bytes / 2;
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
  if (t->label_offsets || bytes < 4)
    return false;
  uint32_t n = be16(p);
  const uint8_t *offsets = p + 2, *codes = offsets + 2 * (n + 1);
  uint32_t head = 2 + 3 * n + 2;
  if (head > bytes || be16(offsets) != 0 || head + be16(offsets + 2 * n) != bytes)
    return false;
  const char *text = reinterpret_cast<const char *>(codes + n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = be16(offsets + 2 * i), end = be16(offsets + 2 * i + 2);
    if (end <= at || end - at > kLongestLabel || codes[i] == 0 || codes[i] >= kCharsetCodes)
      return false;
    for (uint32_t k = at; k < end; ++k) {
      uint8_t c = static_cast<uint8_t>(text[k]);
      if (c <= ' ' || c >= 0x7F || (c >= 'A' && c <= 'Z'))
        return false;
    }
    uint32_t before = i ? be16(offsets + 2 * i - 2) : 0;
    if (i && label_order(text + before, at - before, text + at, end - at) >= 0)
      return false;
  }
  t->label_offsets = offsets;
  t->label_codes = codes;
  t->label_text = text;
  t->label_count = n;
  return true;
}

bool place(charset_indexes *t, uint32_t id, const uint8_t *p, uint32_t bytes) {
  if (id < static_cast<uint32_t>(sb_encoding::count)) {
    // On a 512-byte bound: the converter puts a byte's bits into the row's
    // address.
    if (bytes != kSingleByteBytes || reinterpret_cast<uintptr_t>(p) % 512 || t->single_byte[id] || !valid_row(p))
      return false;
    t->single_byte[id] = reinterpret_cast<const uint32_t *>(p);
    return true;
  }
  switch (id) {
  case 32: return place16(p, bytes, 126 * 190, &t->gb18030, &t->gb18030_count);
  case 33:
    if (t->gb18030_ranges || !valid_ranges(p, bytes))
      return false;
    t->gb18030_ranges = reinterpret_cast<const uint32_t *>(p);
    t->gb18030_ranges_count = bytes / 8;
    return true;
  case 34: return place16(p, bytes, 126 * 157, &t->big5, &t->big5_count);
  case 35:
    if (t->big5_astral || bytes == 0)
      return false;
    // Its length is checked against Big5's once both are known.
    t->big5_astral = p;
    return true;
  case 36: return place16(p, bytes, 60 * 188, &t->jis0208, &t->jis0208_count);
  case 37: return place16(p, bytes, 94 * 94, &t->jis0212, &t->jis0212_count);
  case 38: return place16(p, bytes, 126 * 190, &t->euc_kr, &t->euc_kr_count);
  case 40: return place_labels(t, p, bytes);
  default: return false;
  }
}

}  // namespace

int charset_indexes_parse(const void *data, size_t size, charset_indexes *out) {
  memset(out, 0, sizeof *out);
  const uint8_t *d = static_cast<const uint8_t *>(data);
  if (size < kHeader || size > 0x1000000 || reinterpret_cast<uintptr_t>(d) % 512 ||
      memcmp(d, "MCIX", 4) != 0 || be32(d + 4) != kVersion || be32(d + 8) != size ||
      be32(d + 12) != adler32(d + kHeader, static_cast<uint32_t>(size) - kHeader))
    return 0;
  uint32_t count = be32(d + 16);
  if (count > kMaxTables || kHeader + 12 * count > size)
    return 0;
  charset_indexes t;
  memset(&t, 0, sizeof t);
  uint32_t big5_bits = 0, big5_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *e = d + kHeader + 12 * i;
    uint32_t id = be32(e), offset = be32(e + 4), bytes = be32(e + 8);
    if (offset % 4 || offset < kHeader + 12 * count || offset > size || bytes > size - offset)
      return 0;
    if (!place(&t, id, d + offset, bytes))
      return 0;
    if (id == 34)
      big5_count = bytes / 2;
    if (id == 35)
      big5_bits = bytes;
  }
  // Big5's entries and its bit set come together, one bit per entry.
  if ((t.big5 != nullptr) != (t.big5_astral != nullptr))
    return 0;
  if (t.big5 && big5_bits != (big5_count + 7) / 8)
    return 0;
  // No plane-2 code point in the rows 0xA1 to 0xF9 but 0xC8, where the Big5
  // decoder does not look at the bit set.
  for (uint32_t p = 5024; t.big5 && p < 18997; ++p)
    if ((p < 11147 || p >= 11304) && (t.big5_astral[p >> 3] >> (p & 7) & 1))
      return 0;
  t.big5_count = big5_count;
  if ((t.gb18030 != nullptr) != (t.gb18030_ranges != nullptr))
    return 0;
  // The names that lead to the tables: every file has them.
  if (!t.label_offsets)
    return 0;
  *out = t;
  return 1;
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

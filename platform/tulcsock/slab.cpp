// Debug allocator of the stand-in utility library.
//
// Each block carries a small header (size, the account of its file name,
// line) in front of the caller's bytes. Live blocks are also kept in an open-addressing set keyed by
// the caller's pointer, so that a release can be checked before anything is
// read from the block: a pointer that is not in the set (released twice, never
// given out, or pointing into a block) aborts with the releasing site.
//
// The account of live blocks and bytes is kept in total and per file name. The
// fault plan makes the nth allocation from now fail, once or from then on.

#include "tulcsock.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct FileAccount {
    const char *name;
    long blocks;
    long bytes;
};

// The block carries its account, so that a release finds it without a lookup.
struct alignas(16) BlockHeader {
    size_t size;
    FileAccount *account;
    int line;
    unsigned magic;
};

constexpr unsigned kLiveMagic = 0x5AB1A11Cu;

constexpr int kMaxFiles = 64;

// The accounts of the file-name pointers seen so far: an allocation finds its
// account by the pointer it is given (a literal, the same at every call of a
// site) in a few instructions, and compares names only the first time a
// pointer comes.
struct InternSlot {
    const char *file;
    FileAccount *account;
};

constexpr size_t kInternSlots = 256; // a power of two, over twice kMaxFiles

struct Allocator {
    // Live set: open addressing with linear probing over user pointers; an
    // entry that goes pulls later entries of its run back (no deleted
    // markers), so that probes stay as short as the live entries allow.
    void **slots;
    size_t capacity; // power of two, or 0
    size_t used;     // live entries
    FileAccount files[kMaxFiles];
    int file_count;
    const char *last_file; // the file-name pointer of the last allocation
    FileAccount *last_account;
    InternSlot interned[kInternSlots];
    long live_blocks;
    long live_bytes;
    long peak_bytes;
    long allocations;
    long fail_countdown; // 0: disarmed
    bool fail_persistent;
    bool failing;        // persistent failure reached
    long failures;
};

constinit Allocator g = {};

// A pointer's slot in a table of `cap` entries (a power of two). The
// multiplier is cut to the width of a pointer, so a 32-bit target multiplies
// in one register.
inline size_t slot_of(const void *p, size_t cap) {
    auto v = reinterpret_cast<uintptr_t>(p);
    v ^= v >> 17;
    v *= static_cast<uintptr_t>(0x9E3779B97F4A7C15ull);
    v ^= v >> 29;
    return static_cast<size_t>(v) & (cap - 1);
}

[[noreturn]] void die(const char *what, const void *p, const char *file, int line) {
    fprintf(stderr, "slab: %s %p released at %s:%d\n", what, p, file ? file : "?", line);
    abort();
}

// Moves the live set into a table twice as large (the first one: 1024
// entries). Kept out of line, so that the common path of an allocation saves
// no registers for it.
[[gnu::noinline]] bool set_grow() {
    size_t cap = g.capacity ? g.capacity * 2 : 1024;
    auto **slots = static_cast<void **>(calloc(cap, sizeof(void *)));
    if (!slots)
        return false;
    for (size_t i = 0; i < g.capacity; ++i) {
        void *p = g.slots[i];
        if (!p)
            continue;
        size_t s = slot_of(p, cap);
        while (slots[s])
            s = (s + 1) & (cap - 1);
        slots[s] = p;
    }
    free(g.slots);
    g.slots = slots;
    g.capacity = cap;
    return true;
}

// Makes sure that one more entry fits (the set at most three quarters full);
// false when the growth it takes fails.
inline bool set_reserve() { return (g.used + 1) * 4 <= g.capacity * 3 || set_grow(); }

inline bool set_insert(void *p) {
    if (!set_reserve())
        return false;
    size_t s = slot_of(p, g.capacity);
    while (g.slots[s])
        s = (s + 1) & (g.capacity - 1);
    g.slots[s] = p;
    ++g.used;
    return true;
}

// The slot of p in the live set, or null when it is not there.
inline void **set_find(const void *p) {
    if (!g.capacity)
        return nullptr;
    size_t s = slot_of(p, g.capacity);
    while (g.slots[s]) {
        if (g.slots[s] == p)
            return &g.slots[s];
        s = (s + 1) & (g.capacity - 1);
    }
    return nullptr;
}

// Removes the entry in `slot` (found by set_find) from the live set: each
// later entry of the run whose own slot does not lie after the hole moves
// into it, so that every entry stays reachable from its own slot.
void set_erase(void **slot) {
    const size_t mask = g.capacity - 1;
    size_t hole = static_cast<size_t>(slot - g.slots);
    for (size_t j = (hole + 1) & mask; g.slots[j]; j = (j + 1) & mask) {
        size_t home = slot_of(g.slots[j], g.capacity);
        // The entry may fill the hole when its home is not in (hole, j].
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            g.slots[hole] = g.slots[j];
            hole = j;
        }
    }
    g.slots[hole] = nullptr;
    --g.used;
}

constexpr char kNullName[] = "(null)";

// The account of a file name, by its text: names that are equal share one
// account whatever pointers carry them.
FileAccount *account_named(const char *name) {
    for (int i = 0; i < g.file_count; ++i)
        if (g.files[i].name == name || strcmp(g.files[i].name, name) == 0)
            return &g.files[i];
    if (g.file_count == kMaxFiles)
        return &g.files[kMaxFiles - 1]; // shared overflow slot
    g.files[g.file_count] = FileAccount{name, 0, 0};
    return &g.files[g.file_count++];
}

// The account of a file-name pointer: from the intern table, or looked up by
// name and remembered there. A full table only makes lookups slower.
[[gnu::noinline]] FileAccount *account_interned(const char *name) {
    size_t s = slot_of(name, kInternSlots);
    for (size_t probe = 0; probe < kInternSlots; ++probe, s = (s + 1) & (kInternSlots - 1)) {
        InternSlot &slot = g.interned[s];
        if (slot.file == name)
            return slot.account;
        if (!slot.file) {
            slot = InternSlot{name, account_named(name)};
            return slot.account;
        }
    }
    return account_named(name);
}

// Consecutive allocations mostly come from one unit: the last pointer is
// tried first.
inline FileAccount *account_of(const char *file) {
    const char *name = file ? file : kNullName;
    if (name != g.last_file) {
        g.last_account = account_interned(name);
        g.last_file = name;
    }
    return g.last_account;
}

void account_add(FileAccount *a, size_t size) {
    ++a->blocks;
    a->bytes += static_cast<long>(size);
    ++g.live_blocks;
    g.live_bytes += static_cast<long>(size);
    if (g.live_bytes > g.peak_bytes)
        g.peak_bytes = g.live_bytes;
}

void account_remove(FileAccount *a, size_t size) {
    --a->blocks;
    a->bytes -= static_cast<long>(size);
    --g.live_blocks;
    g.live_bytes -= static_cast<long>(size);
}

// Counts an allocation and decides whether the fault plan makes it fail.
bool injected_failure() {
    ++g.allocations;
    if (g.failing) {
        ++g.failures;
        return true;
    }
    if (g.fail_countdown > 0 && --g.fail_countdown == 0) {
        g.failing = g.fail_persistent;
        ++g.failures;
        return true;
    }
    return false;
}

// The live set is the allocator's only memory of its own: a library unloaded
// (at the latest at exit) with all its blocks released leaves nothing behind.
// With blocks still live the set stays, so that releasing them later works.
__attribute__((destructor)) void release_live_set() {
    if (g.used != 0)
        return;
    free(g.slots);
    g.slots = nullptr;
    g.capacity = 0;
    g.used = 0;
}

BlockHeader *header_of(void *p) { return static_cast<BlockHeader *>(p) - 1; }

void *user_of(BlockHeader *h) { return h + 1; }

// Allocates a fresh block without consulting the fault plan.
void *raw_alloc(size_t size, const char *file, int line, bool zero) {
    if (size > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    size_t total = sizeof(BlockHeader) + size;
    auto *h = static_cast<BlockHeader *>(zero ? calloc(1, total) : malloc(total));
    if (!h)
        return nullptr;
    FileAccount *account = account_of(file);
    *h = BlockHeader{size, account, line, kLiveMagic};
    void *p = user_of(h);
    if (!set_insert(p)) {
        free(h);
        return nullptr;
    }
    account_add(account, size);
    return p;
}

// The live set's slot of p; aborts, naming the releasing site, unless p is a
// live block.
void **check_live(void *p, const char *file, int line) {
    void **slot = set_find(p);
    if (!slot)
        die("block not live (released twice or never allocated)", p, file, line);
    if (header_of(p)->magic != kLiveMagic)
        die("block header overwritten", p, file, line);
    return slot;
}

} // namespace

extern "C" {

void *slab_dmalloc(size_t size, const char *file, int line) {
    if (injected_failure())
        return nullptr;
    return raw_alloc(size, file, line, false);
}

void *slab_dcalloc(size_t count, size_t size, const char *file, int line) {
    if (injected_failure())
        return nullptr;
    if (size && count > SIZE_MAX / size)
        return nullptr;
    return raw_alloc(count * size, file, line, true);
}

void *slab_drealloc(void *block, size_t size, const char *file, int line) {
    if (injected_failure())
        return nullptr;
    if (!block)
        return raw_alloc(size, file, line, false);
    if (size > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    check_live(block, file, line);
    BlockHeader *h = header_of(block);
    BlockHeader old = *h;
    // Make room in the live set before the block leaves it: when growing the
    // set fails, the old block is still live and valid. Removing an entry
    // keeps the count that the room depends on, so after the reserve neither
    // insert below can need a rebuild.
    if (!set_reserve())
        return nullptr;
    set_erase(set_find(block)); // found again: the reserve may have rebuilt the set
    auto *n = static_cast<BlockHeader *>(realloc(h, sizeof(BlockHeader) + size));
    if (!n) {
        set_insert(block); // fits: room was made above
        return nullptr;
    }
    account_remove(old.account, old.size);
    FileAccount *account = account_of(file);
    *n = BlockHeader{size, account, line, kLiveMagic};
    void *p = user_of(n);
    set_insert(p); // room was made above
    account_add(account, size);
    return p;
}

char *slab_dstrdup(const char *text, const char *file, int line) {
    if (injected_failure() || !text)
        return nullptr;
    size_t n = strlen(text);
    auto *p = static_cast<char *>(raw_alloc(n + 1, file, line, false));
    if (p)
        memcpy(p, text, n + 1);
    return p;
}

char *slab_dstrndup(const char *text, size_t n, const char *file, int line) {
    if (injected_failure() || !text)
        return nullptr;
    size_t len = 0;
    while (len < n && text[len])
        ++len;
    auto *p = static_cast<char *>(raw_alloc(len + 1, file, line, false));
    if (p) {
        memcpy(p, text, len);
        p[len] = '\0';
    }
    return p;
}

void slab_cbcontext_free(void *block, const char *file, int line) {
    if (!block)
        return;
    set_erase(check_live(block, file, line));
    BlockHeader *h = header_of(block);
    account_remove(h->account, h->size);
    h->magic = 0;
    free(h);
    // The live set stays when it empties (a program that takes and releases
    // a few blocks per call would otherwise rebuild it every call). It goes
    // at unload.
}

long slab_debug_live_blocks(const char *file) {
    if (!file)
        return g.live_blocks;
    for (int i = 0; i < g.file_count; ++i)
        if (strcmp(g.files[i].name, file) == 0)
            return g.files[i].blocks;
    return 0;
}

long slab_debug_live_bytes(const char *file) {
    if (!file)
        return g.live_bytes;
    for (int i = 0; i < g.file_count; ++i)
        if (strcmp(g.files[i].name, file) == 0)
            return g.files[i].bytes;
    return 0;
}

long slab_debug_peak_bytes(void) { return g.peak_bytes; }

void slab_debug_reset_peak(void) { g.peak_bytes = g.live_bytes; }

void slab_debug_fail_at(long n, int persistent) {
    g.fail_countdown = n > 0 ? n : 0;
    g.fail_persistent = persistent != 0;
    g.failing = false;
    g.failures = 0;
}

long slab_debug_fail_disarm(void) {
    long f = g.failures;
    g.fail_countdown = 0;
    g.fail_persistent = false;
    g.failing = false;
    g.failures = 0;
    return f;
}

long slab_debug_allocations(void) { return g.allocations; }

} // extern "C"

// Word-at-a-time helpers for the scanning loops of the mail library. A word
// is the target's register width (4 bytes on the device's 32-bit MIPS, 8 on
// x86-64), chosen at compile time, so no loop pays for 64-bit arithmetic that
// the target lacks; the byte constants are built from ~0/255. Unaligned
// loads and stores become the target's unaligned instructions (lwl/lwr and
// swl/swr pairs on MIPS32, plain moves on x86-64).
#ifndef MAILLIB_WORD_H
#define MAILLIB_WORD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The width in bits of the word, 32 or 64: the one switch that every
// width-dependent path of the library reads (the word type below, each
// `#if MAILLIB_WORD_BITS` and each `if constexpr` on sizeof(Word)). By
// default the target's register width; a 64-bit host build may set it to 32
// (CMake: -DMAIL_WORD_BITS=32) to run the device's word paths under the
// host's sanitizers.
#ifndef MAILLIB_WORD_BITS
#if UINTPTR_MAX > 0xFFFFFFFFu
#define MAILLIB_WORD_BITS 64
#else
#define MAILLIB_WORD_BITS 32
#endif
#endif
#if MAILLIB_WORD_BITS != 32 && MAILLIB_WORD_BITS != 64
#error "MAILLIB_WORD_BITS must be 32 or 64"
#endif

namespace mailword {

#if MAILLIB_WORD_BITS == 64
using Word = uint64_t;
#else
using Word = uint32_t;
#endif
constexpr size_t kBytes = sizeof(Word);
// The bits of an address (not a choice of path: code that splits an
// address into fields sizes them by it, whatever the word width).
constexpr unsigned kAddressBits = sizeof(uintptr_t) * 8;
constexpr Word kOnes = ~Word{0} / 255;
constexpr Word kLow7 = kOnes * 0x7F;
constexpr Word kHighs = kOnes * 0x80;

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Types for unaligned access: GCC reads and writes them with the target's
// unaligned instructions and, unlike a memcpy through a local, keeps the
// value in a register (a memcpy store on MIPS also left a copy on the stack).
typedef Word __attribute__((aligned(1), may_alias)) UnalignedWord;
typedef uint32_t __attribute__((aligned(1), may_alias)) Unaligned32;

inline Word load(const void *p) { return *static_cast<const UnalignedWord *>(p); }
inline void store(void *p, Word x) { *static_cast<UnalignedWord *>(p) = x; }
inline uint32_t load32(const void *p) { return *static_cast<const Unaligned32 *>(p); }
inline void store32(void *p, uint32_t x) { *static_cast<Unaligned32 *>(p) = x; }

// An aligned word; `p` must be a multiple of kBytes.
typedef Word __attribute__((aligned(sizeof(Word)), may_alias)) AliasWord;
inline Word load_aligned(const void *p) {
    return *static_cast<const AliasWord *>(__builtin_assume_aligned(p, sizeof(Word)));
}

// The high bit of each byte of x that equals c, and no other bit: exact for
// every byte (no borrow runs from one byte into the next), so the first
// marked byte is the first equal one in either byte order.
inline Word bytes_equal(Word x, unsigned char c) {
    Word y = x ^ (kOnes * c);
    return ~(((y & kLow7) + kLow7) | y) & kHighs;
}

// Nonzero when some byte of x is zero.
inline Word has_zero(Word x) { return (x - kOnes) & ~x & kHighs; }

// Index in memory order of the first marked byte of a nonzero mask: a count
// of leading zeros on a big-endian target (clz of a 32-bit word on MIPS32),
// of trailing zeros on a little-endian one.
inline size_t first_marked(Word mask) {
    if constexpr (kBigEndian) {
        if constexpr (sizeof(Word) == sizeof(unsigned long long))
            return static_cast<size_t>(__builtin_clzll(mask)) / 8;
        else
            return static_cast<size_t>(__builtin_clz(mask)) / 8;
    } else {
        if constexpr (sizeof(Word) == sizeof(unsigned long long))
            return static_cast<size_t>(__builtin_ctzll(mask)) / 8;
        else
            return static_cast<size_t>(__builtin_ctz(mask)) / 8;
    }
}

// AddressSanitizer's builds (GCC's and clang's ways of saying so).
#if defined(__SANITIZE_ADDRESS__)
#define MAILWORD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAILWORD_ASAN 1
#endif
#endif
#ifdef MAILWORD_ASAN
#include <sanitizer/asan_interface.h>
#endif

// Whether the aligned word at p reaches past the block that holds the byte
// at p. Only AddressSanitizer can tell, and only it needs to: it reports
// every load of such a word, while on the device an aligned word never
// reaches into another page, and valgrind's memcheck accepts an aligned load
// of which some bytes lie in the block.
inline bool word_leaves_block(const char *p) {
#ifdef MAILWORD_ASAN
    return __asan_address_is_poisoned(p + kBytes - 1) != 0;
#else
    (void)p;
    return false;
#endif
}

// The length of a NUL-terminated text. On 64-bit targets the C library's
// strlen is vectorised and wins; on 32-bit ones (MIPS32: glibc's costs 2.25
// instructions a byte, uClibc-ng's 1.75 on 7-bit text, up to 4 on 8-bit
// text) this scan of aligned words with the cheap test costs 1.25 on 7-bit
// text and 1.45 on German prose. A word is read only when the words before it
// hold no NUL, so every word read holds a byte of the text: nothing past the
// word that holds the NUL is read, and of that word, under AddressSanitizer,
// only what lies in the text's block. (One test for a block of sixteen words
// costs 0.8 on 7-bit text, but reads the rest of the block that holds the
// NUL, up to 60 bytes past the text; a test per word costs a branch and its
// delay slot per word on MIPS.)
inline size_t text_length(const char *text) {
    if constexpr (sizeof(Word) > 4) {
        return strlen(text);
    } else {
        const char *p = text;
        for (; reinterpret_cast<uintptr_t>(p) % kBytes; ++p)
            if (!*p)
                return static_cast<size_t>(p - text);
        for (;; p += kBytes) {
            // The cheap test alone in the hot loop, whose branch it is.
            while (__builtin_expect(!word_leaves_block(p) && !((load_aligned(p) - kOnes) & kHighs), 1))
                p += kBytes;
            if (word_leaves_block(p))
                break;
            // The exact test only where the cheap one fires: at the NUL and at
            // a word with a byte from 0x81 up. Kept out of the hot loop:
            // without this the compiler computes it there for every word.
            __asm__("" : "+r"(p));
            if (has_zero(load_aligned(p)))
                break;
        }
        while (*p)
            ++p;
        return static_cast<size_t>(p - text);
    }
}

} // namespace mailword

#endif

// A compile-time index of a fixed list of names, letter case ignored: the
// header catalogue's field names and the charset names of the device's own
// table. The names are hashed into an open-addressed table of kSlots slots;
// each slot holds the caller's value of its name (1 to 255, 0 for an empty
// slot), one byte of the library's flash. A lookup hashes its text, walks the
// slots from there to an empty one and lets the caller compare the names met
// on the way; a name of the list is met within kProbes slots, which the build
// proves.
//
// The hash reads the length and the first and last four characters, each
// folded by | 0x20, so that names equal with letter case ignored hash alike,
// and multiplies them by a constant that the build searches among
// kMultipliers candidates until every name lies within kProbes slots of its
// hash. A new name that fits nowhere fails the build with a message saying
// what to change.
#ifndef MAILLIB_NAME_INDEX_H
#define MAILLIB_NAME_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "maillib_word.h"

namespace name_index {

// A name of the list and the value that its lookup gives (1 to 255).
struct Name {
    const char *text;
    uint8_t value;
};

// What a lookup reads: each slot's value.
template <size_t kSlots>
struct Index {
    uint8_t value[kSlots]; // the name's value; 0: empty
};

// What the build gives: the index and its multiplier (0: no candidate fits),
// a constant of the lookup's code.
template <size_t kSlots>
struct Built {
    Index<kSlots> index;
    uint32_t multiplier;
};

// The word of the four characters at p, in the target's byte order (the
// build composes it from the bytes, a lookup loads it).
constexpr uint32_t word_at(const char *p) {
    if (!__builtin_is_constant_evaluated())
        return mailword::load32(p);
    uint32_t w = 0;
    for (unsigned i = 0; i < 4; ++i) {
        uint32_t b = static_cast<unsigned char>(p[i]);
        w |= mailword::kBigEndian ? b << (24 - 8 * i) : b << (8 * i);
    }
    return w;
}

// The slot of text[0, len) (len >= 1) under `multiplier`: its first and last
// four characters (the one to three of a shorter text) and its length, the
// characters folded by | 0x20.
template <size_t kSlots>
constexpr size_t slot_of(const char *text, size_t len, uint32_t multiplier) {
    static_assert(kSlots >= 2 && kSlots <= 65536, "kSlots from 2 to 65536");
    constexpr uint32_t kFold = 0x20202020u, kMix = 0x01000193u;
    uint32_t head, tail;
    if (len >= 4) {
        head = word_at(text);
        tail = word_at(text + len - 4) | kFold;
    } else {
        auto at = [text](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
        head = at(0) << 16 | at(len / 2) << 8 | at(len - 1);
        tail = 0;
    }
    uint32_t key = (head | kFold) * kMix + (tail ^ static_cast<uint32_t>(len));
    // The high half of the product with kSlots (one multiply on the device,
    // a shift when kSlots is a power of two).
    return static_cast<size_t>((static_cast<uint64_t>(key * multiplier) * kSlots) >> 32);
}

// The slot after s, the first after the last.
template <size_t kSlots>
constexpr size_t next_slot(size_t s) {
    if constexpr ((kSlots & (kSlots - 1)) == 0)
        return (s + 1) & (kSlots - 1);
    else
        return s + 1 == kSlots ? 0 : s + 1;
}

constexpr size_t length_of(const char *s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

constexpr char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr bool equal_folded(const char *a, const char *b) {
    for (;; ++a, ++b) {
        if (fold(*a) != fold(*b))
            return false;
        if (!*a)
            return true;
    }
}

// The checks of the list that no multiplier mends.
template <size_t kCount>
constexpr bool names_sound(const Name (&names)[kCount]) {
    for (size_t i = 0; i < kCount; ++i) {
        size_t n = length_of(names[i].text);
        if (n == 0 || names[i].value == 0)
            return false;
        for (size_t j = i + 1; j < kCount; ++j)
            if (equal_folded(names[i].text, names[j].text))
                return false;
    }
    return true;
}

// The multipliers tried, in order: odd constants spread over the word.
constexpr uint32_t candidate(uint32_t k) { return (k * 0x9E3779B9u + 0x7F4A7C15u) | 1u; }

// The index under `multiplier`, or multiplier 0 when a name lies more than
// kProbes slots past its hash.
template <size_t kSlots, size_t kProbes, size_t kCount>
constexpr Built<kSlots> try_build(const Name (&names)[kCount], uint32_t multiplier) {
    Built<kSlots> built{};
    for (const Name &name : names) {
        size_t s = slot_of<kSlots>(name.text, length_of(name.text), multiplier);
        for (size_t probe = 1; built.index.value[s]; ++probe, s = next_slot<kSlots>(s))
            if (probe == kProbes)
                return Built<kSlots>{};
        built.index.value[s] = name.value;
    }
    built.multiplier = multiplier;
    return built;
}

template <size_t kSlots, size_t kProbes, size_t kMultipliers, size_t kCount>
constexpr Built<kSlots> build(const Name (&names)[kCount]) {
    static_assert(kCount < kSlots, "more names than slots: raise kSlots");
    for (uint32_t k = 0; k < kMultipliers; ++k) {
        Built<kSlots> built = try_build<kSlots, kProbes>(names, candidate(k));
        if (built.multiplier)
            return built;
    }
    return Built<kSlots>{};
}

// Declares `index_name` (the index of `names`, what a lookup reads) and
// index_name##_multiplier (its hash's multiplier), and fails the build with
// what to change when the list is unsound or no multiplier fits.
#define NAME_INDEX_DEFINE(index_name, names, slots, probes, multipliers)                                      \
    static_assert(::name_index::names_sound(names),                                                           \
                  #names ": every name has a character and a value of 1 to 255, and no two names are "    \
                  "equal with letter case ignored");                                                           \
    constexpr ::name_index::Built<slots> index_name##_built =                                                 \
        ::name_index::build<slots, probes, multipliers>(names);                                               \
    static_assert(index_name##_built.multiplier != 0,                                                         \
                  #names ": no multiplier puts every name within " #probes " slots of its hash; raise the "   \
                  "candidates (" #multipliers "), or kSlots (" #slots "), or the probes (" #probes ")");      \
    constexpr ::name_index::Index<slots> index_name = index_name##_built.index;                               \
    constexpr uint32_t index_name##_multiplier = index_name##_built.multiplier

// The value of text[0, len) (len >= 1): the first one met on its walk for
// which equal(value, text, len) holds (the caller compares the lengths too);
// 0 for none.
template <size_t kSlots, typename Equal>
inline uint32_t find(const Index<kSlots> &index, uint32_t multiplier, const char *text, size_t len, Equal equal) {
    for (size_t s = slot_of<kSlots>(text, len, multiplier); uint32_t v = index.value[s]; s = next_slot<kSlots>(s))
        if (equal(v, text, len))
            return v;
    return 0;
}

} // namespace name_index

#endif

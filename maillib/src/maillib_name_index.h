// A compile-time index of a fixed list of names, letter case ignored: the
// header catalogue's field names and the charset names of the device's own
// table. The names are hashed into an open-addressed table of kSlots slots;
// each slot holds the caller's value of its name (1 to 255, 0 for an empty
// slot), one byte of the library's flash. A lookup hashes its text, walks the
// slots from there to an empty one and lets the caller compare the names met
// on the way; a name of the list is met within kProbes slots, which the build
// proves.
//
// The hash reads the length and four characters, each folded by | 0x20 so
// that names equal with letter case ignored hash alike, and multiplies them
// by a constant that the build searches among kMultipliers candidates until
// every name lies within kProbes slots of its hash. A new name that fits
// nowhere fails the build with a message saying what to change.
#ifndef MAILLIB_NAME_INDEX_H
#define MAILLIB_NAME_INDEX_H

#include <stddef.h>
#include <stdint.h>

namespace name_index {

// A name of the list and the value that its lookup gives (1 to 255).
struct Name {
    const char *text;
    uint8_t value;
};

// What a lookup reads: each slot's value. A walk does not wrap around: a
// name whose hash is one of the last slots lies in the kProbes - 1 slots
// after them, and the one after those stays empty and ends every walk.
template <size_t kSlots, size_t kProbes>
struct Index {
    uint8_t value[kSlots + kProbes]; // the name's value; 0: empty
};

// What the build gives: the index and its multiplier (0: no candidate fits),
// a constant of the lookup's code.
template <size_t kSlots, size_t kProbes>
struct Built {
    Index<kSlots, kProbes> index;
    uint32_t multiplier;
};

// The slot of text[0, len) (len >= 1) under `multiplier`: its length and
// four of its characters, the first, the one a quarter in, the one before the
// last and the last (all four within the text at any length), folded by
// | 0x20. One formula for every length, without a branch.
template <size_t kSlots>
constexpr size_t slot_of(const char *text, size_t len, uint32_t multiplier) {
    static_assert(kSlots >= 2 && kSlots <= 65536, "kSlots from 2 to 65536");
    auto at = [text](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
    size_t last = len - 1;
    uint32_t key = at(0) << 24 | at((len + 2) / 4) << 16 | at(last - (len > 1)) << 8 | at(last);
    key = ((key | 0x20202020u) + static_cast<uint32_t>(len)) * multiplier;
    // The high half of the product with kSlots (one multiply on the device,
    // a shift when kSlots is a power of two).
    return static_cast<size_t>((static_cast<uint64_t>(key) * kSlots) >> 32);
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
constexpr Built<kSlots, kProbes> try_build(const Name (&names)[kCount], uint32_t multiplier) {
    Built<kSlots, kProbes> built{};
    for (const Name &name : names) {
        size_t s = slot_of<kSlots>(name.text, length_of(name.text), multiplier);
        for (size_t probe = 1; built.index.value[s]; ++probe, ++s)
            if (probe == kProbes)
                return Built<kSlots, kProbes>{};
        built.index.value[s] = name.value;
    }
    built.multiplier = multiplier;
    return built;
}

template <size_t kSlots, size_t kProbes, size_t kMultipliers, size_t kCount>
constexpr Built<kSlots, kProbes> build(const Name (&names)[kCount]) {
    static_assert(kCount < kSlots, "more names than slots: raise kSlots");
    for (uint32_t k = 0; k < kMultipliers; ++k) {
        Built<kSlots, kProbes> built = try_build<kSlots, kProbes>(names, candidate(k));
        if (built.multiplier)
            return built;
    }
    return Built<kSlots, kProbes>{};
}

// Declares `index_name` (the index of `names`, what a lookup reads) and
// index_name##_multiplier (its hash's multiplier), and fails the build with
// what to change when the list is unsound or no multiplier fits.
#define NAME_INDEX_DEFINE(index_name, names, slots, probes, multipliers)                                      \
    static_assert(::name_index::names_sound(names),                                                           \
                  #names ": every name has a character and a value of 1 to 255, and no two names are "    \
                  "equal with letter case ignored");                                                           \
    constexpr ::name_index::Built<slots, probes> index_name##_built =                                                \
        ::name_index::build<slots, probes, multipliers>(names);                                               \
    static_assert(index_name##_built.multiplier != 0,                                                         \
                  #names ": no multiplier puts every name within " #probes " slots of its hash; raise the "   \
                  "candidates (" #multipliers "), or kSlots (" #slots "), or the probes (" #probes ")");      \
    constexpr ::name_index::Index<slots, probes> index_name = index_name##_built.index;                            \
    constexpr uint32_t index_name##_multiplier = index_name##_built.multiplier

// The value of text[0, len) (len >= 1): the first one met on its walk for
// which equal(value, text, len) holds (the caller compares the lengths too);
// 0 for none.
template <size_t kSlots, size_t kProbes, typename Equal>
inline uint32_t find(const Index<kSlots, kProbes> &index, uint32_t multiplier, const char *text, size_t len,
                     Equal equal) {
    for (size_t s = slot_of<kSlots>(text, len, multiplier); uint32_t v = index.value[s]; ++s)
        if (equal(v, text, len))
            return v;
    return 0;
}

} // namespace name_index

#endif

// RFC 822 dates to device-epoch seconds (seconds since 2006-01-01 00:00:00 UTC).
//
// The parser accepts "[Wkd,] DD Mon YYYY HH:MM:SS [zone]" for the years 2006
// to 2100, with ten named zones and numeric offsets; every failure gives 0.
// It reads the text strictly forward and never past its terminating NUL, and
// it never writes into it. Sums wrap in 32 bits, as the stored times do.
//
// The usual form, digits where digits belong and one space between the
// fields, has a reader of its own; every other text goes to the general
// rules, which give the same result for the usual form too.
#include <array>
#include <stdint.h>
#include <string_view>

#include "maillib.h"
#include "maillib_date.h"
#include "maillib_text.h"

namespace {

using mailtext::is_digit;
using mailtext::is_space;
using mailtext::skip_spaces;

// Up to four characters packed into one word, first character highest: the
// month and zone names are compared as such words, one compare per name.
constexpr uint32_t pack(std::string_view name) {
    uint32_t key = 0;
    for (char c : name)
        key = key << 8 | static_cast<unsigned char>(c);
    return key;
}

struct Month {
    std::string_view name;
    uint32_t days; // in a common year
};

constexpr std::array<Month, 12> kMonths{{{"Jan", 31}, {"Feb", 28}, {"Mar", 31}, {"Apr", 30},
                                         {"May", 31}, {"Jun", 30}, {"Jul", 31}, {"Aug", 31},
                                         {"Sep", 30}, {"Oct", 31}, {"Nov", 30}, {"Dec", 31}}};

constexpr std::array<uint32_t, 12> kMonthKeys = [] {
    std::array<uint32_t, 12> keys{};
    for (size_t m = 0; m < keys.size(); ++m)
        keys[m] = pack(kMonths[m].name);
    return keys;
}();

// Days of the common year before each month.
constexpr std::array<uint32_t, 12> kDaysBefore = [] {
    std::array<uint32_t, 12> before{};
    for (size_t m = 1; m < before.size(); ++m)
        before[m] = before[m - 1] + kMonths[m - 1].days;
    return before;
}();
static_assert(kDaysBefore[11] + kMonths[11].days == 365);

struct Zone {
    uint32_t key;    // the name, packed
    uint32_t to_utc; // seconds that turn the zone's local time into UTC
};

// Searched in this order; the first equal name wins.
constexpr std::array<Zone, 10> kZones{{{pack("GMT"), 0},
                                       {pack("UT"), 0},
                                       {pack("EST"), 18000},
                                       {pack("EDT"), 14400},
                                       {pack("CST"), 21600},
                                       {pack("CDT"), 18000},
                                       {pack("MST"), 25200},
                                       {pack("MDT"), 21600},
                                       {pack("PST"), 28800},
                                       {pack("PDT"), 25200}}};

constexpr int32_t kFirstYear = 2006;
constexpr int32_t kLastYear = 2100;

constexpr bool is_leap(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Leap years from year 1 up to and including `year` (1 or later).
constexpr uint32_t leaps_through(uint32_t year) { return year / 4 - year / 100 + year / 400; }

// Days from the epoch to 1 January of `year` (2006 to 2100), in closed form.
constexpr uint32_t days_before_year(int32_t year) {
    uint32_t y = static_cast<uint32_t>(year);
    return (y - kFirstYear) * 365u + leaps_through(y - 1) - leaps_through(kFirstYear - 1);
}
static_assert(days_before_year(2007) == 365 && days_before_year(2009) == 3 * 365 + 1);
static_assert(days_before_year(2101) == 95 * 365 + 23); // 2008 to 2096; 2100 is common

// ------------------------------------------------------------ name index
//
// The month and zone names, packed into words, found through one multiply:
// the high bits of key × factor pick one of 32 slots, and no two names of a
// table share one.
constexpr uint32_t kSlotShift = 27;
constexpr size_t kSlots = size_t{1} << (32 - kSlotShift);

constexpr uint32_t slot_of(uint32_t key, uint32_t factor) { return (key * factor) >> kSlotShift; }

template <size_t N>
constexpr bool keeps_apart(const std::array<uint32_t, N> &keys, uint32_t factor) {
    bool used[kSlots] = {};
    for (uint32_t key : keys) {
        if (used[slot_of(key, factor)])
            return false;
        used[slot_of(key, factor)] = true;
    }
    return true;
}

template <size_t N>
constexpr bool all_distinct(const std::array<uint32_t, N> &keys) {
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if (keys[i] == keys[j])
                return false;
    return true;
}

// The first factor that keeps the names apart, tried from the golden ratio's
// odd 2**32 / phi on in odd steps of about a third of 2**32 (a few dozen
// tries for these tables). A table of more names than half the slots needs
// more slots: a smaller kSlotShift.
inline void a_name_is_in_the_table_twice() {} // not constexpr: calling it stops the build

template <size_t N>
consteval uint32_t factor_for(const std::array<uint32_t, N> &keys) {
    static_assert(N <= kSlots / 2, "too many names for the slots of the name index: make kSlotShift smaller");
    if (!all_distinct(keys))
        a_name_is_in_the_table_twice();
    uint32_t factor = 0x9E3779B1u;
    while (!keeps_apart(keys, factor))
        factor += 0x55555554u;
    return factor;
}

// Each slot holds 1 + the index in `keys` of the name that falls on it, or 0.
using Slots = std::array<uint8_t, kSlots>;

template <size_t N>
constexpr Slots slots_for(const std::array<uint32_t, N> &keys, uint32_t factor) {
    Slots slots{};
    for (size_t i = 0; i < N; ++i)
        slots[slot_of(keys[i], factor)] = static_cast<uint8_t>(i + 1);
    return slots;
}

constexpr uint32_t kMonthFactor = factor_for(kMonthKeys);
constexpr Slots kMonthSlots = slots_for(kMonthKeys, kMonthFactor);

// Month keys and days before each month, by slot value: [0] for no month
// (key 0, which no three packed letters give), then January to December.
constexpr std::array<uint32_t, 13> kMonthKeyOf = [] {
    std::array<uint32_t, 13> keys{};
    for (size_t m = 0; m < kMonthKeys.size(); ++m)
        keys[m + 1] = kMonthKeys[m];
    return keys;
}();
constexpr std::array<uint16_t, 13> kDaysBeforeOf = [] {
    std::array<uint16_t, 13> days{};
    for (size_t m = 0; m < kDaysBefore.size(); ++m)
        days[m + 1] = static_cast<uint16_t>(kDaysBefore[m]);
    return days;
}();

// 1 + the month of a key of three packed letters, or 0.
inline uint32_t month_of(uint32_t key) {
    uint32_t m = kMonthSlots[slot_of(key, kMonthFactor)];
    return kMonthKeyOf[m] == key ? m : 0;
}

constexpr std::array<uint32_t, kZones.size()> kZoneKeys = [] {
    std::array<uint32_t, kZones.size()> keys{};
    for (size_t z = 0; z < keys.size(); ++z)
        keys[z] = kZones[z].key;
    return keys;
}();

// The zone names are distinct (factor_for checks it), so the first equal
// name of the table is the only one.
constexpr uint32_t kZoneFactor = factor_for(kZoneKeys);
constexpr Slots kZoneSlots = slots_for(kZoneKeys, kZoneFactor);

// Seconds of the zone of a packed name; 0 for a name not in the table.
inline uint32_t zone_seconds(uint32_t key) {
    uint32_t z = kZoneSlots[slot_of(key, kZoneFactor)];
    return z && kZones[z - 1].key == key ? kZones[z - 1].to_utc : 0;
}

// x × k as one multiply instruction at run time. For a constant k the
// compiler builds the product from shifts and adds instead, which on MIPS32
// (a multiply is one instruction there) takes more instructions and bytes.
constexpr uint32_t times(uint32_t x, uint32_t k) {
    if (!__builtin_is_constant_evaluated())
        __asm__("" : "+r"(k));
    return x * k;
}

// Days from the epoch to 1 January of `year` (2006 to 2100): the leap years
// before it are those of 2008 to 2096 that lie below it.
constexpr uint32_t days_to_year(uint32_t year) { return times(year - kFirstYear, 365) + ((year - 2005u) >> 2); }

// The short forms of date_seconds against the Gregorian rules, every year.
constexpr bool short_forms_are_gregorian() {
    for (int32_t year = kFirstYear; year <= kLastYear; ++year)
        if (days_to_year(static_cast<uint32_t>(year)) != days_before_year(year) ||
            (year % 4 == 0 && year != 2100) != is_leap(year))
            return false;
    return true;
}
static_assert(short_forms_are_gregorian());

// The seconds from the epoch to a date of 2006 to 2100 (month 1 to 12), its
// fields taken as they are: a day, hour, minute or second out of its range
// counts on into the next ones, and the sum wraps in 32 bits.
__attribute__((always_inline)) inline uint32_t date_seconds(uint32_t year, uint32_t month, uint32_t day,
                                                            uint32_t hour, uint32_t minute, uint32_t second) {
    uint32_t days = days_to_year(year) + kDaysBeforeOf[month] + day - 1u;
    if (month >= 3 && year % 4 == 0 && year != 2100) // a leap day of 2008 to 2096 lies before
        ++days;
    return times(times(times(days, 24) + hour, 60) + minute, 60) + second;
}

// ---------------------------------------------------------- general rules
//
// The general rules read every text; the usual form has a quicker reader of
// its own below, and texts that it leaves to these are rare.

// Where the day field starts. Only a comma that comes before the first digit
// marks a weekday name, so a comma in a trailing comment leaves the start alone.
__attribute__((noinline, cold)) const char *date_start(const char *text) {
    for (const char *p = text; *p && !is_digit(*p); ++p)
        if (*p == ',')
            return skip_spaces(p + 1);
    return text;
}

// The length of the word at p when it is 1 to `most` characters long and
// white space follows it; 0 otherwise (empty, longer, or the text ends first).
// Looks at no character after the first white space or NUL.
inline size_t word_length(const char *p, size_t most) {
    for (size_t n = 0; n <= most; ++n) {
        if (!p[n])
            return 0;
        if (is_space(p[n]))
            return n;
    }
    return 0;
}

// The year of the word at p, whose length goes to `n`, or 0 when the word is
// not 2 or 4 characters long followed by white space, or names a year outside
// 2006 to 2100. Two characters name a year of 1950 to 2049, as RFC 5322 reads
// them; four characters below 100 stand for 2000 to 2099.
__attribute__((noinline, cold)) int32_t general_year(const char *p, size_t &n) {
    n = word_length(p, 4);
    int32_t year;
    if (n == 2) {
        year = date_read_number(p, 2);
        year += year < 50 ? 2000 : 1900;
    } else if (n == 4) {
        year = date_read_number(p, 4);
        if (year < 100)
            year += 2000;
        else if (year > kLastYear)
            return 0;
    } else {
        return 0;
    }
    return year < kFirstYear ? 0 : year;
}

struct Clock {
    int32_t hour, minute, second;
};

// Reads "HH:MM:SS" at `t`; false when a colon is missing or fewer than two
// characters are left for the seconds. Each character is looked at only after
// the one before it proved not to be the NUL.
__attribute__((noinline, cold)) bool general_clock(const char *t, Clock &clock) {
    if (!(t[0] && t[1] && t[2] == ':' && t[3] && t[4] && t[5] == ':'))
        return false;
    clock.second = date_read_number(t + 6, 2);
    if (clock.second == kDateNumberFail)
        return false;
    clock.hour = date_read_number(t, 2);
    clock.minute = date_read_number(t + 3, 2);
    return true;
}

// Seconds added to turn the zone at `z` into UTC; 0 for anything unknown.
__attribute__((noinline, cold)) uint32_t zone_offset(const char *z) {
    if (*z == '+' || *z == '-') {
        int32_t hours = date_read_number(z + 1, 2);
        if (hours == kDateNumberFail)
            return 0; // z + 3 may lie past the end: do not read it
        int32_t minutes = date_read_number(z + 3, 2);
        if (minutes == kDateNumberFail)
            return 0;
        uint32_t east = static_cast<uint32_t>(hours) * 3600u + static_cast<uint32_t>(minutes) * 60u;
        return *z == '+' ? 0u - east : east;
    }
    // The rest of the text must equal a name: at most three characters.
    uint32_t key = 0;
    for (size_t n = 0; z[n]; ++n) {
        if (n == 3)
            return 0;
        key = key << 8 | static_cast<unsigned char>(z[n]);
    }
    return zone_seconds(key);
}

// ---------------------------------------------------------------- parser

inline uint32_t digit_at(const unsigned char *p) { return static_cast<uint32_t>(*p) - '0'; }

inline const unsigned char *skip_white(const unsigned char *p) {
    while (is_space(*p))
        ++p;
    return p;
}

// 1 + the month whose name stands at p followed by white space, or 0. p[1]
// and p[2] are looked at only after the character before proved not to be
// the NUL, p[3] only after three letters.
inline uint32_t month_at(const unsigned char *p) {
    uint32_t key = p[0];
    if (!key || !p[1])
        return 0;
    key = (key << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    uint32_t month = month_of(key);
    return month && is_space(p[3]) ? month : 0;
}

// Every text by the general rules.
__attribute__((noinline, cold)) mail_time_t parse_general(const char *text) {
    const char *start = date_start(text);
    int32_t day = date_read_number(start, 2);
    if (day == kDateNumberFail)
        return 0;
    const unsigned char *p = skip_white(reinterpret_cast<const unsigned char *>(start) + 2);
    uint32_t month = month_at(p);
    if (!month)
        return 0;
    p = skip_white(p + 3);
    size_t n;
    int32_t year = general_year(reinterpret_cast<const char *>(p), n);
    if (!year)
        return 0;
    const char *t = reinterpret_cast<const char *>(skip_white(p + n));
    Clock clock;
    if (!general_clock(t, clock))
        return 0;
    return date_seconds(static_cast<uint32_t>(year), month, static_cast<uint32_t>(day),
                        static_cast<uint32_t>(clock.hour), static_cast<uint32_t>(clock.minute),
                        static_cast<uint32_t>(clock.second)) +
           zone_offset(skip_spaces(t + 8));
}

// `sum` plus the zone at `z`, read as zone_offset reads it.
__attribute__((noinline, cold)) mail_time_t add_zone(const char *z, mail_time_t sum) { return sum + zone_offset(z); }

// The usual form, "[Www, ]D[D] Mon YYYY HH:MM:SS zone" with digits where
// digits belong and one space between the fields, in one pass; a text that
// leaves the form goes to parse_general. The calls out are tail calls, so
// the usual form is read without a stack frame.
mail_time_t parse_date(const char *text) {
    // Start: characters from 0x40 up (no digit, comma or NUL) up to a comma
    // are a weekday name, else the day starts the text.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p >= 0x40)
        ++p;
    if (*p != ',')
        p = reinterpret_cast<const unsigned char *>(text);
    else if (*++p == ' ')
        ++p;
    // Day: one digit and then any character but the NUL, or two digits; the
    // two characters are its field either way.
    uint32_t day = digit_at(p), low;
    if (day >= 10)
        return parse_general(text);
    if ((low = digit_at(p + 1)) < 10)
        day = times(day, 10) + low;
    else if (!p[1])
        return 0;
    p += 2;
    p += *p == ' ';
    // Month: three letters that name one, then a space.
    uint32_t key = p[0];
    if (!key || !p[1])
        return parse_general(text);
    key = (key << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    uint32_t month = month_of(key); // 1 to 12
    if (!month || p[3] != ' ')
        return parse_general(text);
    p += 4;
    // Year: four digits or two, then a space.
    uint32_t year = digit_at(p);
    if (year >= 10 || (low = digit_at(p + 1)) >= 10)
        return parse_general(text);
    year = times(year, 10) + low;
    if (p[2] == ' ') {
        if (year < 6 || year >= 50) // 2000 to 2005, 1950 to 1999
            return 0;
        year += 2000;
        p += 3;
    } else {
        if ((low = digit_at(p + 2)) >= 10)
            return parse_general(text);
        year = times(year, 10) + low;
        if ((low = digit_at(p + 3)) >= 10 || p[4] != ' ')
            return parse_general(text);
        year = times(year, 10) + low;
        if (year < 100)
            year += 2000;
        if (year - kFirstYear > static_cast<uint32_t>(kLastYear - kFirstYear))
            return 0;
        p += 5;
    }
    // Time: HH:MM:SS.
    uint32_t hour = digit_at(p), minute, second;
    if (hour >= 10 || (low = digit_at(p + 1)) >= 10 || p[2] != ':')
        return parse_general(text);
    hour = times(hour, 10) + low;
    if ((minute = digit_at(p + 3)) >= 10 || (low = digit_at(p + 4)) >= 10 || p[5] != ':')
        return parse_general(text);
    minute = times(minute, 10) + low;
    if ((second = digit_at(p + 6)) >= 10 || (low = digit_at(p + 7)) >= 10)
        return parse_general(text);
    second = times(second, 10) + low;
    mail_time_t result = date_seconds(year, month, day, hour, minute, second);
    // Zone: the end of the text, or after a space a sign and four digits, a
    // name, or anything else as zone_offset reads it.
    p += 8;
    uint32_t c = *p;
    if (!c)
        return result;
    if (c != ' ')
        return parse_general(text);
    c = *++p;
    if (c == '+' || c == '-') {
        uint32_t h1 = digit_at(p + 1), h2, m1, m2;
        if (h1 < 10 && (h2 = digit_at(p + 2)) < 10 && (m1 = digit_at(p + 3)) < 10 && (m2 = digit_at(p + 4)) < 10) {
            uint32_t east = times(times(times(h1, 10) + h2, 60) + times(m1, 10) + m2, 60);
            return result + (c == '+' ? 0u - east : east);
        }
    } else if (c >= 'A') {
        // At most three characters, a name from the table, or no zone.
        key = c;
        for (size_t n = 1; (c = p[n]) != 0; ++n) {
            if (n == 3)
                return result;
            key = key << 8 | c;
        }
        return result + zone_seconds(key);
    }
    return add_zone(reinterpret_cast<const char *>(skip_white(p)), result);
}

} // namespace

__attribute__((cold)) int32_t date_read_number(const char *text, int n) {
    if (!text)
        return kDateNumberFail;
    for (int i = 0; i < n; ++i)
        if (!text[i])
            return kDateNumberFail;
    int i = 0;
    while (i < n && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < n && is_digit(text[i]); ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

extern "C" mail_time_t date_to_time(const char *text) { return text ? parse_date(text) : 0; }

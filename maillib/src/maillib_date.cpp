// RFC 822 dates to device-epoch seconds (seconds since 2006-01-01 00:00:00 UTC).
//
// The parser accepts "[Wkd,] DD Mon YYYY HH:MM:SS [zone]" for the years 2006
// to 2100, with ten named zones and numeric offsets; every failure gives 0.
// It reads the text strictly forward and never past its terminating NUL, and
// it never writes into it. Sums wrap in 32 bits, as the stored times do.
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

constexpr uint32_t kDaySeconds = 86400;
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

// Where the day field starts. Only a comma that comes before the first digit
// marks a weekday name, so a comma in a trailing comment leaves the start alone.
const char *date_start(const char *text) {
    for (const char *p = text; *p && !is_digit(*p); ++p)
        if (*p == ',')
            return skip_spaces(p + 1);
    return text;
}

inline uint32_t digit_value(char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)) - '0'; }

// The first two characters as date_read_number(p, 2) reads them: a field
// that starts with a digit at once (two digits, or one and any character but
// the NUL), anything else through the general reader. p[1] is looked at only
// when p[0] is a digit, so never past the NUL.
inline int32_t read_two(const char *p) {
    uint32_t high = digit_value(p[0]);
    if (high < 10) {
        uint32_t low = digit_value(p[1]);
        if (low < 10)
            return static_cast<int32_t>(high * 10 + low);
        if (p[1])
            return static_cast<int32_t>(high);
    }
    return date_read_number(p, 2);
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

// The month index of the three letters at p, or -1.
int32_t month_index(const char *p) {
    uint32_t key = pack(std::string_view(p, 3));
    for (size_t m = 0; m < kMonthKeys.size(); ++m)
        if (key == kMonthKeys[m])
            return static_cast<int32_t>(m);
    return -1;
}

// The year of the n-character word at p (n is 2 or 4), or 0 when it is
// outside 2006 to 2100. Two characters name a year of 1950 to 2049, as RFC
// 5322 reads them; four characters below 100 stand for 2000 to 2099.
int32_t year_value(const char *p, size_t n) {
    int32_t year;
    if (n == 2) {
        year = read_two(p);
        year += year < 50 ? 2000 : 1900;
    } else {
        uint32_t d0 = digit_value(p[0]), d1 = digit_value(p[1]), d2 = digit_value(p[2]), d3 = digit_value(p[3]);
        year = d0 < 10 && d1 < 10 && d2 < 10 && d3 < 10
                   ? static_cast<int32_t>(((d0 * 10 + d1) * 10 + d2) * 10 + d3)
                   : date_read_number(p, 4);
        if (year < 100)
            year += 2000;
        else if (year > kLastYear)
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
bool read_clock(const char *t, Clock &clock) {
    if (!(t[0] && t[1] && t[2] == ':' && t[3] && t[4] && t[5] == ':'))
        return false;
    clock.second = read_two(t + 6);
    if (clock.second == kDateNumberFail)
        return false;
    clock.hour = read_two(t);
    clock.minute = read_two(t + 3);
    return true;
}

// Seconds added to turn the zone at `z` into UTC; 0 for anything unknown.
uint32_t zone_offset(const char *z) {
    if (*z == '+' || *z == '-') {
        int32_t hours = read_two(z + 1);
        if (hours == kDateNumberFail)
            return 0; // z + 3 may lie past the end: do not read it
        int32_t minutes = read_two(z + 3);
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
    for (const Zone &zone : kZones)
        if (key == zone.key)
            return zone.to_utc;
    return 0;
}

uint32_t day_of_year(int32_t day, int32_t month, int32_t year) {
    uint32_t days = kDaysBefore[static_cast<size_t>(month)] + static_cast<uint32_t>(day) - 1u;
    if (month >= 2 && is_leap(year))
        ++days;
    return days;
}

mail_time_t parse_date(const char *text) {
    const char *start = date_start(text);
    int32_t day = read_two(start);
    if (day == kDateNumberFail)
        return 0;
    const char *p = skip_spaces(start + 2);
    if (word_length(p, 3) != 3)
        return 0;
    int32_t month = month_index(p);
    if (month < 0)
        return 0;
    p = skip_spaces(p + 3);
    size_t n = word_length(p, 4);
    if (n != 2 && n != 4)
        return 0;
    int32_t year = year_value(p, n);
    if (year == 0)
        return 0;
    const char *t = skip_spaces(p + n);
    Clock clock{};
    if (!read_clock(t, clock))
        return 0;
    uint32_t days = days_before_year(year) + day_of_year(day, month, year);
    uint32_t sum = days * kDaySeconds + static_cast<uint32_t>(clock.hour) * 3600u +
                   static_cast<uint32_t>(clock.minute) * 60u + static_cast<uint32_t>(clock.second);
    return sum + zone_offset(skip_spaces(t + 8));
}

} // namespace

int32_t date_read_number(const char *text, int n) {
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

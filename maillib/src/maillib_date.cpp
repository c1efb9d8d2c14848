// RFC 822 dates to device-epoch seconds (seconds since 2006-01-01 00:00:00 UTC).
//
// The parser accepts "[Wkd,] DD Mon YYYY HH:MM:SS [zone]" for the years 2006
// to 2100, with ten named zones and numeric offsets; every failure gives 0.
// It reads the text strictly forward and never past its terminating NUL, and
// it never writes into it. Sums wrap in 32 bits, as the stored times do.
#include <array>
#include <stdint.h>
#include <string.h>
#include <string_view>

#include "maillib.h"
#include "maillib_date.h"
#include "maillib_text.h"

namespace {

using mailtext::find_space;
using mailtext::is_digit;
using mailtext::is_space;
using mailtext::skip_spaces;

struct Month {
    std::string_view name;
    uint32_t days; // in a common year
};

constexpr std::array<Month, 12> kMonths{{{"Jan", 31}, {"Feb", 28}, {"Mar", 31}, {"Apr", 30},
                                         {"May", 31}, {"Jun", 30}, {"Jul", 31}, {"Aug", 31},
                                         {"Sep", 30}, {"Oct", 31}, {"Nov", 30}, {"Dec", 31}}};

// Days of the common year before each month.
constexpr std::array<uint32_t, 12> kDaysBefore = [] {
    std::array<uint32_t, 12> before{};
    for (size_t m = 1; m < before.size(); ++m)
        before[m] = before[m - 1] + kMonths[m - 1].days;
    return before;
}();
static_assert(kDaysBefore[11] + kMonths[11].days == 365);

struct Zone {
    const char *name;
    uint32_t to_utc; // seconds that turn the zone's local time into UTC
};

// Searched in this order; the first equal name wins.
constexpr std::array<Zone, 10> kZones{{{"GMT", 0},
                                       {"UT", 0},
                                       {"EST", 18000},
                                       {"EDT", 14400},
                                       {"CST", 21600},
                                       {"CDT", 18000},
                                       {"MST", 25200},
                                       {"MDT", 21600},
                                       {"PST", 28800},
                                       {"PDT", 25200}}};

constexpr uint32_t kDaySeconds = 86400;
constexpr uint32_t kCommonYearSeconds = 365 * kDaySeconds;
constexpr uint32_t kLeapYearSeconds = 366 * kDaySeconds;
constexpr int32_t kFirstYear = 2006;
constexpr int32_t kLastYear = 2100;

constexpr bool is_leap(int32_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Where the day field starts. Only a comma that comes before the first digit
// marks a weekday name, so a comma in a trailing comment leaves the start alone.
const char *date_start(const char *text) {
    for (const char *p = text; *p && !is_digit(*p); ++p)
        if (*p == ',')
            return skip_spaces(p + 1);
    return text;
}

// A word from `p` up to the next white space; false when the text ends first
// or the word is empty.
bool take_word(const char *p, std::string_view &word) {
    const char *end = find_space(p);
    if (!end || end == p)
        return false;
    word = std::string_view(p, static_cast<size_t>(end - p));
    return true;
}

// The month index of a word that equals a month name exactly, or -1.
int32_t month_index(std::string_view word) {
    for (size_t m = 0; m < kMonths.size(); ++m)
        if (word == kMonths[m].name)
            return static_cast<int32_t>(m);
    return -1;
}

// The year of a 2- or 4-character word, or 0 when it is outside 2006 to 2100.
int32_t year_value(std::string_view word) {
    if (word.size() != 2 && word.size() != 4)
        return 0;
    int32_t year = date_read_number(word.data(), static_cast<int>(word.size()));
    if (year < 100)
        year += 2000;
    else if (year > kLastYear)
        return 0;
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
    clock.second = date_read_number(t + 6, 2);
    if (clock.second == kDateNumberFail)
        return false;
    clock.hour = date_read_number(t, 2);
    clock.minute = date_read_number(t + 3, 2);
    return true;
}

// Seconds added to turn the zone at `z` into UTC; 0 for anything unknown.
uint32_t zone_offset(const char *z) {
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
    for (const Zone &zone : kZones)
        if (strcmp(z, zone.name) == 0)
            return zone.to_utc;
    return 0;
}

// Seconds from the epoch to 1 January of `year` (2006 to 2100).
uint32_t year_seconds(int32_t year) {
    uint32_t sum = 0;
    for (int32_t y = kFirstYear; y < year; ++y)
        sum += is_leap(y) ? kLeapYearSeconds : kCommonYearSeconds;
    return sum;
}

uint32_t day_of_year(int32_t day, int32_t month, int32_t year) {
    uint32_t days = kDaysBefore[static_cast<size_t>(month)] + static_cast<uint32_t>(day) - 1u;
    if (month >= 2 && is_leap(year))
        ++days;
    return days;
}

mail_time_t parse_date(const char *text) {
    const char *start = date_start(text);
    int32_t day = date_read_number(start, 2);
    if (day == kDateNumberFail)
        return 0;
    std::string_view word;
    if (!take_word(skip_spaces(start + 2), word))
        return 0;
    int32_t month = month_index(word);
    if (month < 0 || !take_word(skip_spaces(word.data() + word.size()), word))
        return 0;
    int32_t year = year_value(word);
    if (year == 0)
        return 0;
    const char *t = skip_spaces(word.data() + word.size());
    Clock clock{};
    if (!read_clock(t, clock))
        return 0;
    uint32_t sum = year_seconds(year) + day_of_year(day, month, year) * kDaySeconds;
    sum += static_cast<uint32_t>(clock.hour) * 3600u + static_cast<uint32_t>(clock.minute) * 60u;
    sum += static_cast<uint32_t>(clock.second);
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

// Tests of the date unit: the RFC 822 date parser, the device epoch and the
// German display texts with their ring of 16 slots.
//
// Expected epoch values come from Python: (calendar.timegm(utc) - 1136073600)
// mod 2**32, with the zone offset applied by hand; weekdays from Python's
// datetime.strftime("%a").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "date_display_cases.h"
#include "maillib.h"
#include "maillib_date.h"
#include "mailtest.hpp"

namespace {

constexpr bool kWideTime = sizeof(time_t) >= 8;

// A heap copy of `text` that holds its characters and the NUL and nothing
// more, so that a read past the NUL shows under AddressSanitizer.
std::unique_ptr<char[]> exact_copy(std::string_view text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Names a parameterised test after its case row.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &row) const {
        return row.param.name;
    }
};
constexpr CaseName case_name;

// Prints a case row by its name in test listings and failures.
template <class Case>
    requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Sets TZ for the test process and restores the old value afterwards.
class TimeZone {
public:
    explicit TimeZone(const char *zone) {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// ------------------------------------------------------------ number reader

struct NumberCase {
    const char *name;
    const char *text;
    int n;
    int32_t expected;
};

constexpr NumberCase kNumberCases[] = {
    {"two_digits", "12", 2, 12},
    {"leading_space", " 7", 2, 7},
    {"leading_tab", "\t7", 2, 7},
    {"plus_sign", "+5", 2, 5},
    {"minus_sign", "-5", 2, -5},
    {"stops_at_letter", "1x", 2, 1},
    {"no_digits_read_as_zero", "xx", 2, 0},
    {"only_spaces", "  ", 2, 0},
    {"sign_alone", "-x", 2, 0},
    {"two_signs", "+-", 2, 0},
    {"four_digits", "2006", 4, 2006},
    {"stops_at_n", "123456", 4, 1234},
    {"space_inside", "12 4", 4, 12},
    {"too_short", "1", 2, kDateNumberFail},
    {"empty", "", 2, kDateNumberFail},
    {"too_short_for_four", "206", 4, kDateNumberFail},
};

class DateReadNumber : public mailtest::MailTestP<NumberCase> {};

TEST_P(DateReadNumber, ReadsAtMostNCharacters) {
    const NumberCase &c = GetParam();
    size_t length = std::strlen(c.text);
    std::unique_ptr<char[]> copy;
    if (length >= static_cast<size_t>(c.n)) {
        // Exactly n characters and no NUL: a look at position n is an over-read.
        copy = std::make_unique<char[]>(static_cast<size_t>(c.n));
        std::memcpy(copy.get(), c.text, static_cast<size_t>(c.n));
    } else {
        copy = exact_copy(c.text);
    }
    EXPECT_EQ(date_read_number(copy.get(), c.n), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateReadNumber, ::testing::ValuesIn(kNumberCases),
                         case_name);

using DateReadNumberNull = mailtest::MailTest;

TEST_F(DateReadNumberNull, NullTextGivesFailureValue) {
    EXPECT_EQ(date_read_number(nullptr, 2), 2147483647);
}

// -------------------------------------------------------------------- parser

struct DateCase {
    const char *name;
    const char *text;
    mail_time_t expected;
};

constexpr DateCase kDateCases[] = {
    // Valid forms
    {"weekday_and_offset", "Tue, 10 Jan 2006 12:00:00 +0100", 817200},
    {"without_weekday", "10 Jan 2006 12:00:00 +0100", 817200},
    {"spaces_after_comma", "Tue,   10 Jan 2006 12:00:00 +0100", 817200},
    {"one_digit_day", "Tue, 3 Mar 2006 08:00:00 GMT", 5299200},
    {"two_digit_year", "Tue, 10 Jan 06 12:00:00 +0100", 817200},
    {"two_digit_year_49", "15 Jun 49 08:00:00 GMT", 1371283200u},
    {"two_digit_year_one_digit_then_letter", "Tue, 10 Jan 6x 12:00:00 +0100", 817200},
    {"four_digit_year_below_100", "15 Jun 0099 08:00:00 GMT", 2949120000u},
    {"four_char_year_with_sign", "15 Jun +099 08:00:00 GMT", 2949120000u},
    {"one_digit_clock_fields", "10 Jan 2006 9 :5 :7  GMT", 810307},
    {"offset_fields_with_space", "10 Jan 2006 12:00:00 +1  3", 817020},
    {"leap_day_counted", "Sat, 1 Mar 2008 00:00:00 GMT", 68256000},
    {"leap_day_itself", "29 Feb 2008 12:00:00 GMT", 68212800},
    {"end_of_2100", "Fri, 31 Dec 2100 23:59:59 GMT", 2997907199u},
    {"ends_after_seconds", "Tue, 10 Jan 2006 12:00:00", 820800},
    {"tabs_between_fields", "10\tJan\t2006\t12:00:00\t+0100", 817200},
    {"epoch_wraps_below_zero", "Sun, 01 Jan 2006 00:00:00 +0100", 4294963696u},
    // Fields are not range-checked
    {"feb_31_lands_in_march", "31 Feb 2006 08:00:00 GMT", 5299200},
    {"day_0_is_last_of_previous_month", "0 Mar 2007 00:00:00 GMT", 36547200},
    {"day_without_digits_reads_0", "Sun, xx Jan 2007 10:00:00 GMT", 31485600},
    {"hour_25_minute_61", "Tue, 10 Jan 2006 25:61:00 GMT", 871260},
    // Zones
    {"zone_gmt", "10 Jan 2006 12:00:00 GMT", 820800},
    {"zone_ut", "10 Jan 2006 12:00:00 UT", 820800},
    {"zone_est", "10 Jan 2006 12:00:00 EST", 838800},
    {"zone_edt", "10 Jan 2006 12:00:00 EDT", 835200},
    {"zone_cst", "10 Jan 2006 12:00:00 CST", 842400},
    {"zone_cdt", "10 Jan 2006 12:00:00 CDT", 838800},
    {"zone_mst", "10 Jan 2006 12:00:00 MST", 846000},
    {"zone_mdt", "10 Jan 2006 12:00:00 MDT", 842400},
    {"zone_pst", "10 Jan 2006 12:00:00 PST", 849600},
    {"zone_pdt", "Sun, 4 Jul 2010 09:30:00 PDT", 142187400},
    {"zone_est_with_comment_counts_utc", "10 Jan 2006 12:00:00 EST (Eastern)", 820800},
    {"zone_est_trailing_space_counts_utc", "10 Jan 2006 12:00:00 EST ", 820800},
    {"zone_lower_case_counts_utc", "10 Jan 2006 12:00:00 est", 820800},
    {"zone_cet_counts_utc", "10 Jan 2006 12:00:00 CET", 820800},
    {"zone_z_counts_utc", "10 Jan 2006 12:00:00 Z", 820800},
    {"offset_plus_0530", "10 Jan 2006 12:00:00 +0530", 801000},
    {"offset_minus_0800", "10 Jan 2006 12:00:00 -0800", 849600},
    {"offset_plus_05_adds_nothing", "10 Jan 2006 12:00:00 +05", 820800},
    {"offset_sign_alone", "10 Jan 2006 12:00:00 +", 820800},
    {"offset_followed_by_comment", "10 Jan 2006 12:00:00 +0100 (CET)", 817200},
    // Only a comma before the first digit marks the weekday
    {"comma_in_trailing_comment", "10 Jan 2006 12:00:00 +0100 (CET, Berlin)", 817200},
    {"weekday_and_comma_in_comment", "Tue, 10 Jan 2006 12:00:00 +0100 (CET, Berlin)", 817200},
    {"weekday_without_comma", "Tue 10 Jan 2006 12:00:00 +0100", 0},
    // Failures
    {"empty", "", 0},
    {"month_lower_case", "10 jan 2006 12:00:00 GMT", 0},
    {"month_upper_case", "10 JAN 2006 12:00:00 GMT", 0},
    {"month_in_full", "10 January 2006 12:00:00 GMT", 0},
    {"month_at_end", "10 Jan", 0},
    {"year_at_end", "10 Jan 2006", 0},
    {"year_three_characters", "10 Jan 206 12:00:00 GMT", 0},
    {"year_five_characters", "10 Jan 02006 12:00:00 GMT", 0},
    {"two_digit_year_05", "Tue, 10 Jan 05 12:00:00 +0100", 0},
    // Two characters 50 to 99 name 1950 to 1999 (RFC 5322 4.3), before the epoch
    {"two_digit_year_50_is_1950", "15 Jun 50 08:00:00 GMT", 0},
    {"two_digit_year_97_is_1997", "Mon, 3 Feb 97 10:20:30 +0100", 0},
    {"two_digit_year_99_is_1999", "15 Jun 99 08:00:00 GMT", 0},
    {"two_digit_year_negative", "15 Jun -7 08:00:00 GMT", 0},
    {"year_2005", "10 Jan 2005 12:00:00 GMT", 0},
    {"year_2101", "1 Jan 2101 00:00:00 GMT", 0},
    {"year_negative", "10 Jan -1 12:00:00 GMT", 0},
    {"four_char_year_cut_by_letter", "10 Jan 2x06 12:00:00 GMT", 0},
    {"time_without_seconds", "Tue, 10 Jan 2006 12:00 +0100", 0},
    {"time_seconds_one_digit", "10 Jan 2006 12:00:0", 0},
    {"time_with_dots", "10 Jan 2006 12.00.00 GMT", 0},
    {"time_missing", "10 Jan 2006 ", 0},
    {"exact_epoch", "1 Jan 2006 00:00:00 GMT", 0},
    // Hostile texts
    {"only_comma", ",", 0},
    {"only_commas", ",,,", 0},
    {"comma_then_space", ", ", 0},
    {"one_digit", "1", 0},
    {"only_digits", "12345678901234567890", 0},
    {"only_spaces", "   \t ", 0},
    {"comma_then_day", "Tue, 1", 0},
};

class DateToTime : public mailtest::MailTestP<DateCase> {};

TEST_P(DateToTime, ParsesExactLengthCopy) {
    const DateCase &c = GetParam();
    auto copy = exact_copy(c.text);
    EXPECT_EQ(date_to_time(copy.get()), c.expected);
    EXPECT_STREQ(copy.get(), c.text) << "the text must stay as it was";
}

INSTANTIATE_TEST_SUITE_P(Cases, DateToTime, ::testing::ValuesIn(kDateCases),
                         case_name);

using DateToTimeNull = mailtest::MailTest;

TEST_F(DateToTimeNull, NullTextFails) { EXPECT_EQ(date_to_time(nullptr), 0u); }

// Every prefix of a valid date, each in a heap block of its exact length: a
// cut before the end of the seconds fails; a longer cut reads the zone so far,
// which gives either UTC or the full text's value.
struct PrefixCase {
    const char *name;
    const char *text;
    const char *clock; // the HH:MM:SS of the text, to find where the seconds end
    mail_time_t utc;
    mail_time_t full;
};

constexpr PrefixCase kPrefixCases[] = {
    {"weekday_offset", "Tue, 10 Jan 2006 12:00:00 +0100", "12:00:00", 820800, 817200},
    {"offset_comment", "10 Jan 2006 12:00:00 -0800 (PST, x)", "12:00:00", 820800, 849600},
    {"named_zone", "Sun, 4 Jul 2010 09:30:00 PDT", "09:30:00", 142162200, 142187400},
    {"two_digit_year", "1 Mar 08 00:00:01 GMT", "00:00:01", 68256001, 68256001},
    {"one_digit_day", "Mon, 2 Jan 2006 15:04:05 +0000", "15:04:05", 140645, 140645},
};

class DatePrefixes : public mailtest::MailTestP<PrefixCase> {};

TEST_P(DatePrefixes, NeverReadPastTheEnd) {
    const PrefixCase &c = GetParam();
    std::string_view text = c.text;
    size_t seconds_end = text.find(c.clock) + 8;
    ASSERT_LT(seconds_end, text.size());
    for (size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(::testing::Message() << "prefix of " << length << " characters");
        auto copy = exact_copy(text.substr(0, length));
        mail_time_t got = date_to_time(copy.get());
        if (length < seconds_end)
            EXPECT_EQ(got, 0u);
        else if (length == text.size())
            EXPECT_EQ(got, c.full);
        else
            EXPECT_TRUE(got == c.utc || got == c.full) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DatePrefixes, ::testing::ValuesIn(kPrefixCases),
                         case_name);

// ------------------------------------------------ the rules, read plainly

// The parser's rules one step at a time, as plainly as they read: a weekday
// name up to the first comma before any digit; the day in two characters;
// after white space a month name of three letters and white space; a year of
// two characters (1950 to 2049) or four (below 100: 2000 to 2099), 2006 to
// 2100, and white space; HH:MM:SS; after white space a sign and two and two
// characters, or a zone name that ends the text. Fields count as read, the
// days of the years before by counting them, and the sum wraps in 32 bits.
bool plain_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char *plain_skip(const char *p) {
    while (plain_space(*p))
        ++p;
    return p;
}

// The length of the word at p if white space follows within `most` + 1
// characters, else 0.
size_t plain_word(const char *p, size_t most) {
    for (size_t n = 0; n <= most && p[n]; ++n)
        if (plain_space(p[n]))
            return n;
    return 0;
}

bool plain_leap(int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

mail_time_t plain_date(const char *text) {
    static const char *const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const char *p = text;
    for (const char *q = text; *q && !(*q >= '0' && *q <= '9'); ++q)
        if (*q == ',') {
            p = plain_skip(q + 1);
            break;
        }
    int32_t day = date_read_number(p, 2);
    if (day == kDateNumberFail)
        return 0;
    p = plain_skip(p + 2);
    if (plain_word(p, 3) != 3)
        return 0;
    int32_t month = 0;
    while (month < 12 && std::string_view(p, 3) != kNames[month])
        ++month;
    if (month == 12)
        return 0;
    p = plain_skip(p + 3);
    size_t n = plain_word(p, 4);
    if (n != 2 && n != 4)
        return 0;
    int32_t year = date_read_number(p, static_cast<int>(n));
    if (n == 2)
        year += year < 50 ? 2000 : 1900;
    else if (year < 100)
        year += 2000;
    if (year < 2006 || year > 2100)
        return 0;
    p = plain_skip(p + n);
    if (!(p[0] && p[1] && p[2] == ':' && p[3] && p[4] && p[5] == ':'))
        return 0;
    int32_t second = date_read_number(p + 6, 2);
    if (second == kDateNumberFail)
        return 0;
    int32_t days = day - 1;
    for (int32_t y = 2006; y < year; ++y)
        days += plain_leap(y) ? 366 : 365;
    for (int32_t m = 0; m < month; ++m)
        days += kDays[m] + (m == 1 && plain_leap(year));
    uint32_t sum = static_cast<uint32_t>(days) * 86400u + static_cast<uint32_t>(date_read_number(p, 2)) * 3600u +
                   static_cast<uint32_t>(date_read_number(p + 3, 2)) * 60u + static_cast<uint32_t>(second);
    const char *z = plain_skip(p + 8);
    if (*z == '+' || *z == '-') {
        int32_t hours = date_read_number(z + 1, 2);
        int32_t minutes = hours == kDateNumberFail ? hours : date_read_number(z + 3, 2);
        if (minutes == kDateNumberFail)
            return sum;
        uint32_t east = static_cast<uint32_t>(hours) * 3600u + static_cast<uint32_t>(minutes) * 60u;
        return *z == '+' ? sum - east : sum + east;
    }
    static const struct {
        const char *name;
        uint32_t seconds;
    } kZoneRows[] = {{"GMT", 0},     {"UT", 0},      {"EST", 18000}, {"EDT", 14400}, {"CST", 21600},
                     {"CDT", 18000}, {"MST", 25200}, {"MDT", 21600}, {"PST", 28800}, {"PDT", 25200}};
    for (const auto &zone : kZoneRows)
        if (std::string_view(z) == zone.name)
            return sum + zone.seconds;
    return sum;
}

// date_to_time reads the usual form of each field quickly and any other by
// the general rules; both must come to what the plain reading gives, on every
// text. The texts: dates of every month, every zone and the forms of the
// table above, each also changed by one character at every place (one of
// kChanges put in or in place of it, the character taken out, or the text
// cut there), which walks each field out of its usual form.
std::vector<std::string> changed_dates() {
    static const char *const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char *const kZoneNames[] = {"GMT", "UT", "EST", "EDT", "CST", "CDT", "MST",
                                             "MDT", "PST", "PDT", "+0130", "-1200", "Z"};
    std::vector<std::string> dates;
    for (const char *month : kMonthNames)
        dates.push_back(std::string("Wed, 29 ") + month + " 2096 23:59:58 +0100");
    for (const char *zone : kZoneNames)
        dates.push_back(std::string("1 Mar 08 10:20:30 ") + zone);
    for (const DateCase &c : kDateCases)
        dates.push_back(c.text);
    static const char kChanges[] = " \t,.+-:0149AGTa()\x80\xff";
    std::vector<std::string> texts;
    for (const std::string &date : dates) {
        texts.push_back(date);
        for (size_t i = 0; i < date.size(); ++i) {
            texts.push_back(date.substr(0, i));
            texts.push_back(date.substr(0, i) + date.substr(i + 1));
            for (const char *c = kChanges; *c; ++c) {
                texts.push_back(date.substr(0, i) + *c + date.substr(i));
                texts.push_back(date.substr(0, i) + *c + date.substr(i + 1));
            }
        }
    }
    return texts;
}

using DatePlainRules = mailtest::MailTest;

TEST_F(DatePlainRules, EveryChangedDateAsThePlainReadingGives) {
    size_t parsed = 0;
    std::vector<std::string> texts = changed_dates();
    for (const std::string &text : texts) {
        auto copy = exact_copy(text);
        mail_time_t got = date_to_time(copy.get());
        ASSERT_EQ(got, plain_date(copy.get())) << "'" << text << "'";
        parsed += got != 0;
    }
    // Many changes leave a date that still parses (a third of them here).
    EXPECT_GT(parsed, texts.size() / 4) << "of " << texts.size();
}

// ---------------------------------------------------------------- epoch

// The rows of date_display_cases.h, shared with the plain-C test.
using EpochCase = date_epoch_case;
constexpr auto &kEpochCases = date_epoch_cases;

class TimeToTimeT : public mailtest::MailTestP<EpochCase> {};

// With a 32-bit time_t the sum wraps in 32 bits: the wide value mod 2**32.
TEST_P(TimeToTimeT, AddsOffsetInWidthOfTimeT) {
    const EpochCase &c = GetParam();
    int64_t expected = c.wide;
    if (!kWideTime)
        expected = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(c.wide)));
    EXPECT_EQ(static_cast<int64_t>(time_to_time_t(c.t)), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeToTimeT, ::testing::ValuesIn(kEpochCases),
                         case_name);

// ---------------------------------------------------------- display texts

using GermanCase = date_german_case;
constexpr auto &kGermanCases = date_german_cases;

class GermanTexts : public mailtest::MailTestP<GermanCase> {};

TEST_P(GermanTexts, FullDateAndDateTime) {
    const GermanCase &c = GetParam();
    TimeZone zone(c.zone);
    std::string full = !kWideTime && c.full32 ? c.full32 : c.full;
    EXPECT_EQ(time_t_to_german_time(time_to_time_t(c.t)), full);
    EXPECT_EQ(time_to_german_date(c.t), full.substr(0, 14));
    EXPECT_EQ(time_to_german_datetime(c.t), full.substr(0, 20));
}

INSTANTIATE_TEST_SUITE_P(Cases, GermanTexts, ::testing::ValuesIn(kGermanCases),
                         case_name);

using GermanDisplay = mailtest::MailTest;

// A 2040 date shows as 2040 where time_t has 64 bits, and as the 32-bit wrap
// (1903-11-25 17:31:44 UTC, from Python) where it has 32.
TEST_F(GermanDisplay, DateAfter2038) {
    TimeZone zone("UTC");
    mail_time_t t = date_to_time("Sun, 01 Jan 2040 00:00:00 GMT");
    ASSERT_EQ(t, 1072915200u);
    EXPECT_STREQ(time_to_german_datetime(t), kWideTime ? "So, 01.01.2040 00:00" : "Mi, 25.11.1903 17:31");
}

TEST_F(GermanDisplay, ZeroIsKeineAngabe) {
    EXPECT_STREQ(time_to_german_date(0), "Keine Angabe");
    EXPECT_STREQ(time_to_german_datetime(0), "Keine Angabe");
}

// Seventeen calls: the seventeenth reuses the first slot; the second to the
// sixteenth texts stay intact.
TEST_F(GermanDisplay, RingOfSixteenSlots) {
    TimeZone zone("UTC");
    const char *texts[17];
    for (int i = 0; i < 17; ++i)
        texts[i] = time_t_to_german_time(1136073600 + i);
    std::set<const char *> distinct(texts, texts + 16);
    EXPECT_EQ(distinct.size(), 16u);
    EXPECT_EQ(texts[16], texts[0]);
    EXPECT_STREQ(texts[0], "So, 01.01.2006 00:00:16");
    for (int i = 1; i < 16; ++i) {
        std::string expected = "So, 01.01.2006 00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        EXPECT_STREQ(texts[i], expected.c_str()) << "call " << i + 1;
    }
}

// "Keine Angabe" takes no slot: with zero times between the calls, the ring
// still comes round after sixteen formatting calls.
TEST_F(GermanDisplay, ZeroLeavesRingUntouched) {
    TimeZone zone("UTC");
    const char *first = time_to_german_date(1);
    for (int i = 1; i < 16; ++i) {
        EXPECT_STREQ(time_to_german_date(0), "Keine Angabe");
        EXPECT_STREQ(time_to_german_datetime(0), "Keine Angabe");
        EXPECT_NE(time_to_german_datetime(1), first) << "call " << i + 1;
    }
    EXPECT_STREQ(first, "So, 01.01.2006");
    EXPECT_EQ(time_t_to_german_time(1136073601), first);
}

// The cut text stays cut until its slot comes round again.
TEST_F(GermanDisplay, CutStaysInSlot) {
    TimeZone zone("UTC");
    const char *date = time_to_german_date(1);
    const char *datetime = time_to_german_datetime(1);
    for (int i = 2; i < 16; ++i)
        time_t_to_german_time(1136073601);
    EXPECT_STREQ(date, "So, 01.01.2006");
    EXPECT_STREQ(datetime, "So, 01.01.2006 00:00");
    EXPECT_EQ(time_t_to_german_time(1136073601), date);
    EXPECT_STREQ(date, "So, 01.01.2006 00:00:01");
}

// Only a 64-bit time_t holds times that localtime cannot break down or whose
// year needs five digits; every 32-bit time breaks down into 23 characters.
TEST_F(GermanDisplay, BeyondTheBreakdown) {
    if constexpr (!kWideTime)
        GTEST_SKIP() << "every 32-bit time_t breaks down into four-digit years";
    TimeZone zone("UTC");
    for (int i = 0; i < 16; ++i) // every slot holds a text now
        time_t_to_german_time(0);
    const char *failed = time_t_to_german_time(static_cast<time_t>(INT64_MAX));
    EXPECT_STREQ(failed, "");
    EXPECT_NE(time_t_to_german_time(0), failed) << "a failed breakdown still moves the cursor";
    // 12000-01-01 is 25 cycles of 400 years (146097 days each) after
    // 2000-01-01 (946684800, a Saturday), so it is a Saturday too. Its text has
    // 24 characters; the slot keeps the first 23.
    time_t year_12000 = static_cast<time_t>(946684800 + int64_t{25} * 146097 * 86400);
    EXPECT_STREQ(time_t_to_german_time(year_12000), "Sa, 01.01.12000 00:00:0");
}

// The text is what snprintf makes of the local time with the display's
// format, cut to the slot's 24 bytes: checked on times spread over the whole
// range of time_t, and with a 64-bit time_t also on years of five to nine
// digits, years before year 1 (a minus sign inside "%04d") and times that
// localtime refuses (an empty text).
TEST_F(GermanDisplay, TextIsThePrintfFormOfTheLocalTime) {
    TimeZone zone(DATE_TZ_GERMAN);
    const char *const names[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    std::vector<int64_t> times = {0, -1, 1136073600, INT32_MAX, INT32_MIN};
    for (int64_t t = INT32_MIN; t <= INT32_MAX - 4294967; t += 4294967) // about a thousand
        times.push_back(t + (t & 0xFFFF) % 86400);
    if constexpr (kWideTime) {
        // Year 0 (-62167219200), year -1, the first second of year 10000, and
        // steps through about -3.2e8 to +3.2e8 years; 1e17 seconds is refused.
        for (int64_t t : {int64_t{-62167219200}, int64_t{-62167219201}, int64_t{253402300800}, int64_t{100000000000000000}})
            times.push_back(t);
        for (int64_t t = -10000000000000000; t <= 10000000000000000; t += 9999999999937)
            times.push_back(t);
    }
    int refused = 0;
    for (int64_t wide : times) {
        time_t t = static_cast<time_t>(wide);
        struct tm local;
        char full[96] = ""; // the whole text, then the slot's cut
        if (localtime_r(&t, &local))
            std::snprintf(full, sizeof full, "%s, %02d.%02d.%04d %02d:%02d:%02d", names[local.tm_wday], local.tm_mday,
                          local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
        else
            ++refused;
        ASSERT_EQ(time_t_to_german_time(t), std::string(full).substr(0, 23)) << "time " << wide;
    }
    if constexpr (kWideTime) {
        EXPECT_GT(refused, 0) << "a time that localtime refuses was among them";
    }
}

// The unit takes no memory: a failing allocator changes nothing.
TEST_F(GermanDisplay, NoAllocation) {
    TimeZone zone("UTC");
    long before = slab_debug_allocations();
    slab_debug_fail_at(1, 1);
    EXPECT_EQ(date_to_time("Tue, 10 Jan 2006 12:00:00 +0100"), 817200u);
    EXPECT_STREQ(time_to_german_datetime(1), "So, 01.01.2006 00:00");
    EXPECT_EQ(slab_debug_fail_disarm(), 0);
    EXPECT_EQ(slab_debug_allocations(), before);
}

} // namespace

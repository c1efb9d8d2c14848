/* Device times with their platform times and German display texts, as case
 * tables for C and C++: the GoogleTest suite of the date unit and the plain-C
 * test of the behaviours that rest on the C library (tests/libc) read the
 * same rows.
 *
 * Local time comes from POSIX TZ strings, as on the device (whose C library
 * reads no zoneinfo): UTC, and German time with its summer-time rule.
 * Expected values come from Python: platform time = device time + 1136073600;
 * texts from datetime in UTC and in Europe/Berlin (the same rule for these
 * years, and no summer time in 1901), weekday as datetime.weekday() in German.
 */
#ifndef DATE_DISPLAY_CASES_H
#define DATE_DISPLAY_CASES_H

#include <stdint.h>

#define DATE_TZ_UTC "UTC0"
#define DATE_TZ_GERMAN "CET-1CEST,M3.5.0,M10.5.0/3"

struct date_epoch_case {
    const char *name;
    uint32_t t;   /* device time */
    int64_t wide; /* the platform time where time_t has 64 bits */
};

/* With a 32-bit time_t the platform time is `wide` mod 2**32, as a signed value. */
static const struct date_epoch_case date_epoch_cases[] = {
    {"zero", 0, INT64_C(1136073600)},
    {"tue_10_jan_2006", 817200, INT64_C(1136890800)},
    {"last_signed_32_bit_second", 1011410047, INT64_C(2147483647)},
    {"first_second_after_2038", 1011410048, INT64_C(2147483648)},
    {"sun_01_jan_2040", 1072915200, INT64_C(2208988800)},
    {"end_of_2100", 2997907199u, INT64_C(4133980799)},
    {"largest_read_unsigned", 0xBFFFFFFFu, INT64_C(4357299071)},
    {"smallest_read_negative", 0xC0000000u, INT64_C(62331776)},
    {"hour_before_epoch", 4294963696u, INT64_C(1136070000)},
    {"second_before_epoch", 0xFFFFFFFFu, INT64_C(1136073599)},
};

struct date_german_case {
    const char *name;
    const char *zone;   /* TZ */
    uint32_t t;         /* device time */
    const char *full;   /* time_t_to_german_time(time_to_time_t(t)) */
    const char *full32; /* the same with a 32-bit time_t, where it wraps; else null */
};

static const struct date_german_case date_german_cases[] = {
    {"utc_one_second", DATE_TZ_UTC, 1, "So, 01.01.2006 00:00:01", 0},
    {"utc_tue_10_jan", DATE_TZ_UTC, 817200, "Di, 10.01.2006 11:00:00", 0},
    {"utc_summer", DATE_TZ_UTC, 16891200, "Sa, 15.07.2006 12:00:00", 0},
    {"utc_end_of_2037", DATE_TZ_UTC, 1009843199, "Do, 31.12.2037 23:59:59", 0},
    {"utc_hour_before_epoch", DATE_TZ_UTC, 4294963696u, "Sa, 31.12.2005 23:00:00", 0},
    {"utc_last_signed_32_bit_second", DATE_TZ_UTC, 1011410047, "Di, 19.01.2038 03:14:07", 0},
    {"utc_first_second_after_2038", DATE_TZ_UTC, 1011410048, "Di, 19.01.2038 03:14:08",
     "Fr, 13.12.1901 20:45:52"},
    {"utc_sun_01_jan_2040", DATE_TZ_UTC, 1072915200, "So, 01.01.2040 00:00:00", "Mi, 25.11.1903 17:31:44"},
    {"german_winter", DATE_TZ_GERMAN, 817200, "Di, 10.01.2006 12:00:00", 0},
    {"german_summer", DATE_TZ_GERMAN, 16891200, "Sa, 15.07.2006 14:00:00", 0},
    {"german_before_spring_switch", DATE_TZ_GERMAN, 7261199, "So, 26.03.2006 01:59:59", 0},
    {"german_after_spring_switch", DATE_TZ_GERMAN, 7261200, "So, 26.03.2006 03:00:00", 0},
    {"german_before_autumn_switch", DATE_TZ_GERMAN, 26009999, "So, 29.10.2006 02:59:59", 0},
    {"german_after_autumn_switch", DATE_TZ_GERMAN, 26010000, "So, 29.10.2006 02:00:00", 0},
    {"german_hour_before_epoch", DATE_TZ_GERMAN, 4294963696u, "So, 01.01.2006 00:00:00", 0},
    {"german_leap_day", DATE_TZ_GERMAN, 68212800, "Fr, 29.02.2008 13:00:00", 0},
    {"german_summer_2037", DATE_TZ_GERMAN, 993926400, "Di, 30.06.2037 20:40:00", 0},
    {"german_last_signed_32_bit_second", DATE_TZ_GERMAN, 1011410047, "Di, 19.01.2038 04:14:07", 0},
    {"german_first_second_after_2038", DATE_TZ_GERMAN, 1011410048, "Di, 19.01.2038 04:14:08",
     "Fr, 13.12.1901 21:45:52"},
};

#endif

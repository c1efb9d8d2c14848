// Device-epoch times to platform time and to German display texts.
//
// The display texts live in a ring of 16 static slots that the formatting
// calls use in turn, so a caller may hold up to 16 results at once without
// owning any memory. The ring and its cursor are process-wide and unlocked.
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "maillib.h"

namespace {

constexpr uint32_t kEpochOffset = MAIL_EPOCH_OFFSET;
static_assert(kEpochOffset == 0x43B71B80u);

// Device times from here up come only from the 32-bit wrap of a time just
// before the epoch (no accepted date reaches them), so they read as negative.
constexpr uint32_t kFirstNegative = 0xC0000000u;

constexpr size_t kSlotSize = 24;
constexpr size_t kDateLength = 14;     // "Di, 10.01.2006"
constexpr size_t kDateTimeLength = 20; // "Di, 10.01.2006 12:00"
static_assert(kDateLength < kDateTimeLength && kDateTimeLength < kSlotSize);

// The names as characters, not pointers: a table of pointers would need a
// relocation per name when the library loads.
constexpr char kWeekdays[7][3] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

constexpr char kNoDate[] = "Keine Angabe";

constexpr unsigned kSlots = 16;
static_assert((kSlots & (kSlots - 1)) == 0);

// Zero-filled, so the ring costs the file nothing and the loader no
// relocation.
constinit char ring[kSlots][kSlotSize] = {};

// The slot used last; the first call writes the slot after it.
constinit unsigned cursor = 0;

// Writes `value` in decimal, at least `width` characters wide with leading
// zeros, as printf's "%0*d" does (a minus sign counts toward the width).
// Returns the end. The buffer must hold 11 characters or `width`. Only a
// 64-bit time_t needs it.
[[maybe_unused]] char *put_decimal(char *w, int32_t value, int width) {
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) {
        *w++ = '-';
        --width;
    }
    for (; width > n; --width)
        *w++ = '0';
    while (n)
        *w++ = digits[--n];
    return w;
}

// Two digits of a number from 0 to 99.
inline char *put_two(char *w, int value) {
    w[0] = static_cast<char>('0' + value / 10);
    w[1] = static_cast<char>('0' + value % 10);
    return w + 2;
}

constexpr bool two_digits(int value) { return value >= 0 && value <= 99; }

// The text "%s, %02d.%02d.%04d %02d:%02d:%02d" of the weekday name and the
// broken-down time, cut to the slot's 23 characters and a NUL as snprintf
// with size 24 cuts it. Every time of a 32-bit time_t takes the first way
// (two-letter name, four-digit year from 1901 to 2038, two digits each), so
// only a 64-bit time_t builds the other.
void format_fields(const char *name, const struct tm &local, char (&text)[kSlotSize]) {
    // The full year in int, wrapping (not overflowing) for the years near
    // INT_MAX that only a 64-bit time_t reaches.
    int year = static_cast<int>(static_cast<unsigned>(local.tm_year) + 1900u);
    int month = local.tm_mon + 1;
    constexpr bool kWideTime = sizeof(time_t) >= sizeof(int64_t);
    if (!kWideTime ||
        (name[0] && name[1] && !name[2] && year >= 0 && year <= 9999 && two_digits(local.tm_mday) &&
         two_digits(month) && two_digits(local.tm_hour) && two_digits(local.tm_min) && two_digits(local.tm_sec))) {
        char *w = text;
        *w++ = name[0];
        *w++ = name[1];
        *w++ = ',';
        *w++ = ' ';
        w = put_two(w, local.tm_mday);
        *w++ = '.';
        w = put_two(w, month);
        *w++ = '.';
        w = put_two(put_two(w, year / 100), year % 100);
        *w++ = ' ';
        w = put_two(w, local.tm_hour);
        *w++ = ':';
        w = put_two(w, local.tm_min);
        *w++ = ':';
        w = put_two(w, local.tm_sec);
        *w = '\0';
        return;
    }
    if constexpr (kWideTime) {
        // Anything else is written in full and cut: a name of at most two
        // letters, two separators and six numbers of at most 11 characters with
        // their five separators.
        char full[80];
        char *w = full;
        while (*name)
            *w++ = *name++;
        *w++ = ',';
        *w++ = ' ';
        w = put_decimal(w, local.tm_mday, 2);
        *w++ = '.';
        w = put_decimal(w, month, 2);
        *w++ = '.';
        w = put_decimal(w, year, 4);
        *w++ = ' ';
        w = put_decimal(w, local.tm_hour, 2);
        *w++ = ':';
        w = put_decimal(w, local.tm_min, 2);
        *w++ = ':';
        w = put_decimal(w, local.tm_sec, 2);
        size_t length = static_cast<size_t>(w - full);
        if (length > kSlotSize - 1)
            length = kSlotSize - 1;
        memcpy(text, full, length);
        text[length] = '\0';
    }
}

// Writes the local time of `t` into the slot; an empty text when the platform
// cannot break it down.
void format_local(time_t t, char (&text)[kSlotSize]) {
    struct tm local;
    tzset(); // pick up a changed TZ, as localtime would
    if (!localtime_r(&t, &local)) {
        text[0] = '\0';
        return;
    }
    unsigned weekday = static_cast<unsigned>(local.tm_wday);
    format_fields(weekday < 7 ? kWeekdays[weekday] : "", local, text);
}

// Moves the cursor to the next slot (also when the breakdown fails) and fills it.
char *next_german_time(time_t t) {
    cursor = (cursor + 1) % kSlots;
    format_local(t, ring[cursor]);
    return ring[cursor];
}

// The display text of a device time cut to `length` characters; the cut stays
// in the slot until the slot is written again. One copy for both lengths.
__attribute__((noinline)) const char *german_cut(mail_time_t t, size_t length) {
    if (t == 0)
        return kNoDate;
    char *text = next_german_time(time_to_time_t(t));
    text[length] = '\0';
    return text;
}

} // namespace

// The offset is added in the width of time_t: with a 64-bit time_t every
// device time shows correctly, with a 32-bit one the sum wraps in 32 bits.
extern "C" time_t time_to_time_t(mail_time_t t) {
    if constexpr (sizeof(time_t) >= sizeof(int64_t)) {
        int64_t seconds = t >= kFirstNegative ? static_cast<int64_t>(t) - (int64_t{1} << 32) : int64_t{t};
        return static_cast<time_t>(seconds + kEpochOffset);
    } else {
        return static_cast<time_t>(static_cast<int32_t>(t + kEpochOffset));
    }
}

extern "C" const char *time_t_to_german_time(time_t t) { return next_german_time(t); }

extern "C" const char *time_to_german_date(mail_time_t t) { return german_cut(t, kDateLength); }

extern "C" const char *time_to_german_datetime(mail_time_t t) { return german_cut(t, kDateTimeLength); }

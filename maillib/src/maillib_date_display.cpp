// Device-epoch times to platform time and to German display texts.
//
// The display texts live in a ring of 16 static slots that the formatting
// calls use in turn, so a caller may hold up to 16 results at once without
// owning any memory. The ring and its cursor are process-wide and unlocked.
#include <array>
#include <stdint.h>
#include <stdio.h>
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

constexpr std::array<const char *, 7> kWeekdays{"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

constexpr char kNoDate[] = "Keine Angabe";

struct Slot {
    Slot *next;
    char text[kSlotSize];
};

constinit Slot ring[16] = {
    {&ring[1], {}},  {&ring[2], {}},  {&ring[3], {}},  {&ring[4], {}},
    {&ring[5], {}},  {&ring[6], {}},  {&ring[7], {}},  {&ring[8], {}},
    {&ring[9], {}},  {&ring[10], {}}, {&ring[11], {}}, {&ring[12], {}},
    {&ring[13], {}}, {&ring[14], {}}, {&ring[15], {}}, {&ring[0], {}},
};

// The slot used last; the first call writes the slot after it.
constinit Slot *cursor = &ring[0];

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
    const char *name = weekday < kWeekdays.size() ? kWeekdays[weekday] : "";
    // A year of five digits or more is cut at the slot's end, as snprintf cuts.
    if (snprintf(text, kSlotSize, "%s, %02d.%02d.%04d %02d:%02d:%02d", name, local.tm_mday,
                      local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec) < 0)
        text[0] = '\0';
}

// Moves the cursor to the next slot (also when the breakdown fails) and fills it.
char *next_german_time(time_t t) {
    cursor = cursor->next;
    format_local(t, cursor->text);
    return cursor->text;
}

// The display text of a device time cut to `length` characters; the cut stays
// in the slot until the slot is written again.
const char *german_cut(mail_time_t t, size_t length) {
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

// The daemon's time base: seconds since 2006-01-01 00:00:00 UTC.
#include "maildparse.h"

namespace {

constexpr uint32_t kEpochOffset = 1136073600u; // 2006-01-01 00:00:00 UTC in the platform's time
constexpr uint32_t kNegativeFrom = 0xC0000000u;  // bit patterns read as times before the epoch

} // namespace

extern "C" time_t maild_time_to_time_t(int32_t t) {
    uint32_t bits = static_cast<uint32_t>(t);
    if constexpr (sizeof(time_t) < 8) {
        // A 32-bit time: the sum wraps as 32-bit arithmetic does.
        return static_cast<time_t>(static_cast<int32_t>(bits + kEpochOffset));
    } else {
        // Read as unsigned up to 0xBFFFFFFF (dates far beyond 2038 stay in
        // the future); from 0xC0000000 up the value is a time before the epoch.
        int64_t value = bits >= kNegativeFrom ? static_cast<int64_t>(t) : static_cast<int64_t>(bits);
        return static_cast<time_t>(value + kEpochOffset);
    }
}

// The daemon's time base.
#include <time.h>

#include "maildparse.h"
#include "mailtest.hpp"

namespace {

struct Case {
    const char *name;
    int32_t t;
    long long wide;   // the result where time_t is 64-bit
    long long narrow; // where it is 32-bit: the 32-bit sum, wrapped
};

// Expected values: t + 1136073600 (2006-01-01 00:00:00 UTC), e.g. Python's
// calendar.timegm((2006, 1, 1, 0, 0, 0)) == 1136073600; the wrapped 32-bit
// sums computed with Python as (x + 2**31) % 2**32 - 2**31.
const Case kCases[] = {
    {"EpochStart", 0, 1136073600LL, 1136073600LL},
    {"OneSecond", 1, 1136073601LL, 1136073601LL},
    {"Last32BitSecond", 1011410047, 2147483647LL, 2147483647LL},
    {"After2038", 1011410048, 2147483648LL, -2147483648LL},
    {"Year2100", static_cast<int32_t>(2997907199u), 4133980799LL, -160986497LL},
    {"Last0xBFFFFFFF", static_cast<int32_t>(0xBFFFFFFFu), 4357299071LL, 62331775LL},
    {"First0xC0000000", static_cast<int32_t>(0xC0000000u), 62331776LL, 62331776LL},
    {"OneHourBefore", -3600, 1136070000LL, 1136070000LL},
};

class TimeBase : public mailtest::MailTestP<Case> {};

TEST_P(TimeBase, AddsTheEpochOffset) {
    const Case &c = GetParam();
    long long got = static_cast<long long>(maild_time_to_time_t(c.t));
    EXPECT_EQ(got, sizeof(time_t) >= 8 ? c.wide : c.narrow);
}

INSTANTIATE_TEST_SUITE_P(Values, TimeBase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &row) { return std::string(row.param.name); });

} // namespace

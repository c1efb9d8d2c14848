// RFC 822 dates: any text gives 0 or a time, the same twice, and the display
// texts of that time stay short.
#include "fuzz_support.hpp"
#include "maillib.h"
#include "replay_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Account account;
    fuzz::Text text(data, size);
    mail_time_t t = date_to_time(text.get());
    FUZZ_CHECK(date_to_time(text.get()) == t);
    const char *datetime = time_to_german_datetime(t);
    FUZZ_CHECK(strlen(datetime) < 32);
    fuzz::dump::number("date_to_time", t);
    fuzz::dump::text("time_to_german_datetime", datetime);
    const char *date = time_to_german_date(t);
    FUZZ_CHECK(strlen(date) < 32);
    fuzz::dump::text("time_to_german_date", date);
    const time_t platform = time_to_time_t(t);
    fuzz::dump::number("time_to_time_t", static_cast<long long>(platform));
    fuzz::dump::text("time_t_to_german_time", time_t_to_german_time(platform));
    return 0;
}

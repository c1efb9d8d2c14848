// RFC 822 dates: any text gives 0 or a time, the same twice, and the display
// texts of that time stay short.
#include "fuzz_support.hpp"
#include "maillib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Account account;
    fuzz::Text text(data, size);
    mail_time_t t = date_to_time(text.get());
    FUZZ_CHECK(date_to_time(text.get()) == t);
    FUZZ_CHECK(strlen(time_to_german_datetime(t)) < 32);
    FUZZ_CHECK(strlen(time_to_german_date(t)) < 32);
    return 0;
}

// Helpers of the daemon client's tests: replies in heap blocks of their exact
// length (so that AddressSanitizer catches a read beyond them), a check that
// a parser left the reply unchanged, and the expected state of a record.
#ifndef MAILDPARSE_TESTING_HPP
#define MAILDPARSE_TESTING_HPP

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "maildparse.h"

namespace maildtest {

using Parser = int (*)(const char *, maild_polled_acc_t *);

// Runs the parser on a heap copy of exactly `reply` and its NUL, and checks
// that not one byte of the copy changed.
inline int parse(Parser parser, std::string_view reply, maild_polled_acc_t &record) {
    std::unique_ptr<char[]> copy(new char[reply.size() + 1]);
    reply.copy(copy.get(), reply.size());
    copy[reply.size()] = '\0';
    int result = parser(copy.get(), &record);
    EXPECT_EQ(std::string_view(copy.get(), reply.size() + 1), std::string(reply) + '\0')
        << "the parser changed the reply";
    return result;
}

// The list as "uid|from|subject|date|state|attach" entries joined by ";".
inline std::string describe(const maild_mail_t *mail) {
    std::string out;
    for (; mail; mail = mail->next) {
        if (!out.empty())
            out += ';';
        out += std::string(mail->uid ? mail->uid : "(null)") + '|' + (mail->from ? mail->from : "(null)") + '|' +
               (mail->subject ? mail->subject : "(null)") + '|' + std::to_string(mail->date) + '|' +
               std::to_string(mail->state) + '|' + std::to_string(mail->attach);
    }
    return out;
}

// Expected contents of a record; null strings stand for null fields. The
// defaults are the cleared record.
struct Fields {
    const char *server = nullptr;
    uint16_t port = MAILD_DEFAULT_PORT;
    const char *user = nullptr;
    int32_t number = 0;
    int32_t number_new = 0;
    int32_t number_marked = 0;
    const char *list = ""; // as describe() gives it
    int32_t error_code = 0;
    const char *body_uid = nullptr;
    const char *text = nullptr;
};

inline std::string shown(const char *text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

inline void expect_record(const maild_polled_acc_t &record, const Fields &want) {
    EXPECT_EQ(shown(record.server), shown(want.server)) << "server";
    EXPECT_EQ(record.port, want.port) << "port";
    EXPECT_EQ(shown(record.user), shown(want.user)) << "user";
    EXPECT_EQ(record.number, want.number) << "number";
    EXPECT_EQ(record.number_new, want.number_new) << "number_new";
    EXPECT_EQ(record.number_marked, want.number_marked) << "number_marked";
    EXPECT_EQ(describe(record.mail_list), want.list) << "mail_list";
    EXPECT_EQ(record.error_code, want.error_code) << "error_code";
    EXPECT_EQ(shown(record.body_uid), shown(want.body_uid)) << "body_uid";
    EXPECT_EQ(shown(record.text), shown(want.text)) << "text";
}

// Names a parameterised test by its case row.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &row) const {
        return row.param.name;
    }
};

// A record full of junk, as a caller's fresh storage may be.
inline maild_polled_acc_t junk_record() {
    maild_polled_acc_t record;
    memset(&record, 0x5A, sizeof record);
    return record;
}

} // namespace maildtest

#endif

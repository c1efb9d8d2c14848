// End to end over the sample mails in examples/: header lines through
// mailhdr_parseline (LF or CRLF, folded lines), mailhdr_compute_date,
// mailhdr_mimedecode, then mime_decode_body, compared with NAME.expected.
//
// The expected texts of the plain samples were made from the rules with the
// decoding cross-checked by Python (quopri, base64, codecs); those of the HTML
// samples were derived by hand from the HTML reduction rules. The dates are
// Python's calendar.timegm of the Received (else Date) time less 1136073600.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "maillib.h"
#include "mailtest.hpp"

namespace {

constexpr const char *kNotShowable = "Diese E-Mail ist nicht anzeigbar.";

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A parsed sample: its header object and its raw body.
struct Sample {
    mail_body_t record{};
    explicit Sample(const std::string &mail) {
        mailhdr_init();
        record.header = mailhdr_alloc();
        size_t pos = 0;
        while (pos < mail.size()) {
            size_t eol = mail.find('\n', pos);
            if (eol == std::string::npos)
                eol = mail.size();
            std::string line = mail.substr(pos, eol - pos);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pos = eol + 1;
            if (line.empty())
                break;
            EXPECT_EQ(mailhdr_parseline(record.header, line.c_str()), 0) << line;
        }
        mailhdr_compute_date(record.header);
        mailhdr_mimedecode(record.header);
        record.text = slab_dstrdup(mail.c_str() + (pos < mail.size() ? pos : mail.size()), "test", __LINE__);
    }
    ~Sample() {
        mime_free_buffer(&record.text);
        mailhdr_free(record.header);
    }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;
};

struct SampleCase {
    const char *name; // examples/NAME.eml and NAME.expected
    mail_time_t date;
    int32_t state;
    bool html;
};

class Samples : public mailtest::MailTestP<SampleCase> {
protected:
    std::string mail() const { return read_file(std::string(EXAMPLES_DIR) + "/" + GetParam().name + ".eml"); }
    std::string expected() const {
        return read_file(std::string(EXAMPLES_DIR) + "/" + GetParam().name + ".expected");
    }
};

TEST_P(Samples, DisplayText) {
    Sample s(mail());
    EXPECT_EQ(s.record.header->date, GetParam().date);
    mime_decode_body(&s.record, 1);
    ASSERT_NE(s.record.text, nullptr);
    EXPECT_EQ(std::string(s.record.text), expected());
    EXPECT_EQ(s.record.attachment_state, GetParam().state);
}

// With allocations failing, a decode ends in the display text, the notice or
// a null text (a plain text whose decoder ran out of memory); an HTML text may
// also lose a tag whose name could not be copied. Nothing leaks, and the
// header stays usable.
TEST_P(Samples, AllocationFailures) {
    const std::string text = mail();
    const std::string want = expected();
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
        Sample s(text);
        fault.arm();
        mime_decode_body(&s.record, 1);
        fault.disarm();
        EXPECT_NE(mailhdr_get_value(s.record.header, MAILHDR_FLD_CONTENT_TYPE), nullptr);
        if (!fault.failed()) {
            ASSERT_NE(s.record.text, nullptr);
            EXPECT_EQ(std::string(s.record.text), want);
            return;
        }
        if (!s.record.text || GetParam().html)
            return;
        std::string got = s.record.text;
        EXPECT_TRUE(got == want || got == kNotShowable) << got;
    });
}

INSTANTIATE_TEST_SUITE_P(Mails, Samples,
                         ::testing::Values(SampleCase{"plain_latin1_qp", 820800, 0, false},
                                           SampleCase{"utf8_base64", 353493000, 0, false},
                                           SampleCase{"html_only", 565393510, 0, true},
                                           SampleCase{"alternative", 446947199, 0, false},
                                           SampleCase{"mixed_pdf", 426154500, 2, false},
                                           SampleCase{"nested", 600073200, 2, true},
                                           SampleCase{"not_showable", 579464400, 2, false}),
                         [](const ::testing::TestParamInfo<SampleCase> &row) { return std::string(row.param.name); });

} // namespace

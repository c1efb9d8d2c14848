// End to end over the sample mails in examples/: header lines through
// mailhdr_parseline (LF or CRLF, folded lines), mailhdr_compute_date,
// mailhdr_mimedecode, then mime_decode_body, compared with NAME.expected.
//
// The expected texts of the plain samples were made from the rules with the
// decoding cross-checked by Python (quopri, base64, codecs; for the Chinese,
// Japanese, Russian and Greek samples the email package's get_content); those of the HTML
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

// The display text of `mail`, decoded with HTML allowed, and the state.
void expect_display(const std::string &mail, const std::string &want, int32_t state) {
    Sample s(mail);
    mime_decode_body(&s.record, 1);
    ASSERT_NE(s.record.text, nullptr);
    EXPECT_EQ(std::string(s.record.text), want);
    EXPECT_EQ(s.record.attachment_state, state);
}

// With allocations failing, a decode ends in the display text, the notice or
// a null text (a plain text whose decoder ran out of memory); an HTML text may
// also lose a tag whose name could not be copied. Nothing leaks, and the
// header stays usable.
void expect_failures_handled(const std::string &text, const std::string &want, bool html) {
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
        if (!s.record.text || html)
            return;
        std::string got = s.record.text;
        EXPECT_TRUE(got == want || got == kNotShowable) << got;
    });
}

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
    expect_display(mail(), expected(), GetParam().state);
}

TEST_P(Samples, AllocationFailures) { expect_failures_handled(mail(), expected(), GetParam().html); }

INSTANTIATE_TEST_SUITE_P(Mails, Samples,
                         ::testing::Values(SampleCase{"plain_latin1_qp", 820800, 0, false},
                                           SampleCase{"utf8_base64", 353493000, 0, false},
                                           SampleCase{"html_only", 565393510, 0, true},
                                           SampleCase{"alternative", 446947199, 0, false},
                                           SampleCase{"mixed_pdf", 426154500, 2, false},
                                           SampleCase{"nested", 600073200, 2, true},
                                           SampleCase{"not_showable", 579464400, 2, false},
                                           SampleCase{"chinese_gb2312", 581934000, 0, false},
                                           SampleCase{"japanese_iso_2022_jp", 581990700, 0, false},
                                           SampleCase{"russian_koi8_r", 582106260, 0, false},
                                           SampleCase{"greek_iso_8859_7", 582226200, 0, false}),
                         [](const ::testing::TestParamInfo<SampleCase> &row) { return std::string(row.param.name); });

// Mails of our own in the shapes that mailers write (tests/mails/NAME.eml),
// one or more per rule of part selection that real mail depends on. In each
// the part shown is the one Python's email package chooses
// (message_from_bytes with policy.default, get_body(preferencelist=('plain',
// 'html'))) and its text is the same up to line ends and the HTML reduction;
// in digest_only both show none.
struct RealMailCase {
    const char *name;
    int32_t state;
    bool html;
};

class RealMails : public mailtest::MailTestP<RealMailCase> {
protected:
    std::string mail() const { return read_file(std::string(MAILS_DIR) + "/" + GetParam().name + ".eml"); }
    std::string expected() const { return read_file(std::string(MAILS_DIR) + "/" + GetParam().name + ".expected"); }
};

TEST_P(RealMails, DisplayText) { expect_display(mail(), expected(), GetParam().state); }

TEST_P(RealMails, AllocationFailures) { expect_failures_handled(mail(), expected(), GetParam().html); }

INSTANTIATE_TEST_SUITE_P(
    Mails, RealMails,
    ::testing::Values(
        // A text part without charset parameter is US-ASCII; the parameter is
        // found anywhere in its field, its name in any letter case.
        RealMailCase{"no_charset_plain", 0, false}, RealMailCase{"no_charset_html", 0, true},
        RealMailCase{"no_charset_alternative", 0, false}, RealMailCase{"charset_behind_parameters", 0, false},
        RealMailCase{"charset_capitalised", 2, false},
        // Letter case of the single part's type and of the field names in parts.
        RealMailCase{"single_type_case", 0, false}, RealMailCase{"field_names_lower_case", 0, false},
        RealMailCase{"field_no_space_after_colon", 0, false},
        // A part's own header only; a part without Content-Type is plain
        // text, or a message inside a digest (which resets the state to 0,
        // as any other type outside a mixed multipart does).
        RealMailCase{"untyped_first_part", 2, false}, RealMailCase{"report_untyped_notification", 0, false},
        RealMailCase{"digest_untyped_intro", 0, false}, RealMailCase{"digest_only", 0, false},
        // The boundary parameter in any letter case, white space around "=",
        // an unquoted value ending at ";".
        RealMailCase{"boundary_upper_case", 0, false}, RealMailCase{"boundary_spaces", 2, false},
        RealMailCase{"boundary_folded_semicolon", 0, false},
        // RFC 2231: a boundary in continuations, a charset as an extended
        // value; a type without a slash is text/plain.
        RealMailCase{"boundary_rfc2231_continuations", 2, false}, RealMailCase{"type_without_slash", 0, false},
        // A part in an unknown transfer encoding shows as its own text.
        RealMailCase{"encoding_7_dash_bit", 2, false}, RealMailCase{"encoding_quoted_printable_space", 0, false}),
    [](const ::testing::TestParamInfo<RealMailCase> &row) { return std::string(row.param.name); });

// Mails in other scripts, in the shapes that their senders' mailers write:
// the charset of the body or part and of the encoded words of Subject and
// From, through the table file's single-byte rows and multi-byte decoders.
// The display texts and the Subject and From lines are what Python's email
// package gives (message_from_bytes with policy.default, get_body of plain
// then HTML, get_content; the decoded Subject and From), up to line ends.
struct ScriptMailCase {
    const char *name;
    const char *subject;
    const char *from;
    int32_t state;
};

class ScriptMails : public mailtest::MailTestP<ScriptMailCase> {
protected:
    std::string mail() const { return read_file(std::string(MAILS_DIR) + "/" + GetParam().name + ".eml"); }
    std::string expected() const { return read_file(std::string(MAILS_DIR) + "/" + GetParam().name + ".expected"); }
};

std::string field_text(mailhdr_t *header, int number) {
    std::string text;
    for (const stringlist_t *line = mailhdr_get_value(header, number); line; line = line->next)
        text += line->text;
    return text;
}

TEST_P(ScriptMails, DisplayTextSubjectAndFrom) {
    expect_display(mail(), expected(), GetParam().state);
    Sample s(mail());
    EXPECT_EQ(field_text(s.record.header, MAILHDR_FLD_SUBJECT), GetParam().subject);
    EXPECT_EQ(field_text(s.record.header, MAILHDR_FLD_FROM), GetParam().from);
}

TEST_P(ScriptMails, AllocationFailures) { expect_failures_handled(mail(), expected(), false); }

INSTANTIATE_TEST_SUITE_P(
    Mails, ScriptMails,
    ::testing::Values(
        // A newsletter in GB2312 (decoded as GBK, as the standard does), base64, plain and HTML.
        ScriptMailCase{"gb2312_newsletter", "\xE6\x9C\xAC\xE5\x91\xA8\xE6\x96\xB0\xE5\x93\x81\xE4\xB8\x8A\xE5\xB8\x82",
                       "\xE5\x95\x86\xE5\x9F\x8E <news@shop.example.cn>", 0},
        // ISO-2022-JP, 7bit, with a Japanese Subject and sender name.
        ScriptMailCase{"iso_2022_jp_subject",
                       "\xE6\x89\x93\xE3\x81\xA1\xE5\x90\x88\xE3\x82\x8F\xE3\x81\x9B\xE3\x81\xAE"
                       "\xE6\x97\xA5\xE7\xA8\x8B\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6",
                       "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E <yamada@example.jp>", 0},
        // windows-1251, quoted-printable, inside multipart/alternative inside multipart/mixed.
        ScriptMailCase{"windows_1251_alternative",
                       "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD0\xB7\xD0\xB0 \xD0\xBC\xD0\xB0\xD0\xB9",
                       "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2 "
                       "<ivan@example.ru>", 2},
        // A KOI8-R digest: its table of contents in KOI8-R, 8bit.
        ScriptMailCase{"koi8_r_digest",
                       "\xD0\x94\xD0\xB0\xD0\xB9\xD0\xB4\xD0\xB6\xD0\xB5\xD1\x81\xD1\x82, "
                       "\xD0\xB2\xD1\x8B\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA 12",
                       "list@lists.example.ru", 0},
        // Greek in ISO-8859-7, quoted-printable.
        ScriptMailCase{"iso_8859_7_greek", "\xCE\x95\xCE\xBA\xCE\xB4\xCF\x81\xCE\xBF\xCE\xBC\xCE\xAE",
                       "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 <eleni@example.gr>", 0},
        // An encoded-word Subject in GBK with a character outside GB2312.
        ScriptMailCase{"gbk_subject",
                       "\xE4\xBB\xA3\xE5\xBC\x80\xE5\x8F\x91\xE7\xA5\xA8\xEF\xBC\x8C\xE6\xAC\xA2"
                       "\xE8\xBF\x8E\xE5\x92\xA8\xE8\xAF\xA2\xEF\xBC\x9A\xE5\x96\x86",
                       "sales@example.cn", 0}),
    [](const ::testing::TestParamInfo<ScriptMailCase> &row) { return std::string(row.param.name); });

} // namespace

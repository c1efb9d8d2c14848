// The body reply: OK and ERROR forms.
#include <string>

#include "maildparse_testing.hpp"
#include "mailtest.hpp"

namespace {

using maildtest::Fields;

// Feeds maild_parse_body whole, damaged and cut replies and compares the result and the record
// with the expected values. Table rows run through one parameterised test; a large body, cuts at
// each length and allocation failures have tests of their own. They all go through
// maildtest::parse and finish by releasing the record, because a result of 0 can still leave
// strings in it.
constexpr char kOk[] = "OK\tbody\tserver:pop.example.org,port:995,user:anna\tinfo:<_mail><_uid>";
constexpr char kEnd[] = "</_uid></_mail>\tbody:";

std::string ok_reply(const std::string &uid, const std::string &body) { return kOk + uid + kEnd + body; }

// Fields keeps the bare pointers, so uid and body must outlive the row; the callers pass string
// literals.
Fields ok_fields(const char *uid, const char *body) {
    return Fields{.server = "pop.example.org", .port = 995, .user = "anna", .body_uid = uid, .text = body};
}

struct Case {
    const char *name;
    std::string reply;
    int result;
    Fields want;
};

// googletest finds this overload by argument-dependent lookup and prints the row's name on a
// failure; without it the struct would be dumped as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Body : public mailtest::MailTestP<Case> {};

TEST_P(Body, FillsTheRecord) {
    const Case &c = GetParam();
    // Starting from junk makes the rows with `{}` meaningful: they pass only if the parser resets
    // the fields even when it rejects the reply.
    maild_polled_acc_t record = maildtest::junk_record();
    EXPECT_EQ(maildtest::parse(maild_parse_body, c.reply, record), c.result);
    maildtest::expect_record(record, c.want);
    maild_free_polled_acc_content(&record);
}

// The server field runs up to the info marker and the uid up to the first end marker after that;
// later markers belong to the body. In EndMarkerBeforeInfo the early end marker is therefore
// swallowed by the user name, none is left after uid 1, and the result is 0 with the names kept.
// Port 70000 is stored modulo 65536, which gives 4464.
const Case kOkCases[] = {
    {"Complete", ok_reply("4711", "Hello\r\nWorld\r\n"), 1, ok_fields("4711", "Hello\r\nWorld\r\n")},
    {"EmptyUid", ok_reply("", "text"), 1, ok_fields("", "text")},
    {"EmptyBody", ok_reply("1", ""), 1, ok_fields("1", "")},
    {"BodyHoldsMarkers", ok_reply("1", "a\tb\tbody:c</_uid></_mail>\tbody:d\tinfo:<_mail><_uid>e"), 1,
     ok_fields("1", "a\tb\tbody:c</_uid></_mail>\tbody:d\tinfo:<_mail><_uid>e")},
    {"UidHoldsTabsAndTags", ok_reply("a\t<_uid>b</_uid>", "x"), 1, ok_fields("a\t<_uid>b</_uid>", "x")},
    {"ServerFieldFourthPiece", "OK\tbody\tserver:h,port:70000,user:u,x\tinfo:<_mail><_uid>1" + std::string(kEnd) + "b",
     1, {.server = "h", .port = 4464, .user = "u", .body_uid = "1", .text = "b"}},
    {"UserHoldsTab", "OK\tbody\tserver:h,port:1,user:u\tv\tinfo:<_mail><_uid>1" + std::string(kEnd) + "b", 1,
     {.server = "h", .port = 1, .user = "u\tv", .body_uid = "1", .text = "b"}},
    {"NotFollowedByServer", "OK\tbody\tServer:h,port:1,user:u\tinfo:<_mail><_uid>1" + std::string(kEnd), 0, {}},
    {"PrefixOnly", "OK\tbody\tserver", 0, {}},
    {"NoInfoMarker", "OK\tbody\tserver:h,port:1,user:u\tinfo:<_uid>1" + std::string(kEnd) + "b", 0, {}},
    {"InvalidServerField", "OK\tbody\tserver:h,user:u,port:1\tinfo:<_mail><_uid>1" + std::string(kEnd) + "b", 0, {}},
    {"ServerFieldTwoPieces", "OK\tbody\tserver:h,port:1\tinfo:<_mail><_uid>1" + std::string(kEnd) + "b", 0, {}},
    {"NoEndMarker", std::string(kOk) + "1</_uid></_mail>\tbody", 0,
     {.server = "pop.example.org", .port = 995, .user = "anna"}},
    {"EndMarkerBeforeInfo", "OK\tbody\tserver:h,port:1,user:u</_uid></_mail>\tbody:\tinfo:<_mail><_uid>1", 0,
     {.server = "h", .port = 1, .user = "u</_uid></_mail>\tbody:"}},
    {"OverviewReply", "OK\toverview\tserver:h,port:1,user:u", 0, {}},
    {"Empty", "", 0, {}},
};
// Tests are named like Ok/Body.FillsTheRecord/Complete. Row names must be unique within a table
// and valid in a test name; PrefixOnly may appear in both tables because the prefixes Ok and Error
// differ.
INSTANTIATE_TEST_SUITE_P(Ok, Body, ::testing::ValuesIn(kOkCases), maildtest::CaseName());

// Code at 11 to 13, the message from 15 to the end.
const Case kErrorCases[] = {
    {"Message", "ERROR\tbody\t404\tNo such mail", 0, {.error_code = 404, .text = "No such mail"}},
    {"MessageWithServerField", "ERROR\tbody\t500\tfailed\tserver:h,port:1,user:u\tx,y", 0,
     {.server = "h", .port = 1, .user = "u\tx", .error_code = 500, .text = "failed\tserver:h,port:1,user:u\tx,y"}},
    {"MalformedServerField", "ERROR\tbody\t500\tfailed\tserver:h,user:u", 0,
     {.error_code = 500, .text = "failed\tserver:h,user:u"}},
    {"ServerFieldRightAfterPrefix", "ERROR\tbody\tserver:h,port:2,user:u", 0,
     {.server = "h", .port = 2, .user = "u", .text = "er:h,port:2,user:u"}},
    {"ShortCode", "ERROR\tbody\t7\tmessage", 0, {.error_code = 7, .text = "ssage"}},
    {"Exactly15Bytes", "ERROR\tbody\t123\t", 0, {.error_code = 123, .text = ""}},
    // Shorter than 15 bytes: no message, text stays null.
    {"Exactly14Bytes", "ERROR\tbody\t123", 0, {.error_code = 123}},
    {"CutInTheCode", "ERROR\tbody\t9", 0, {.error_code = 9}},
    {"PrefixOnly", "ERROR\tbody\t", 0, {}},
    {"NoTabAfterBody", "ERROR\tbody 500\tmsg", 0, {}},
    {"OverviewError", "ERROR\toverview\t500\tmsg\tserver:h,port:1,user:u", 0, {}},
};
// An ERROR reply gives 0 even when code, message and names are all stored. Positions are fixed,
// not searched for: in ShortCode the 7 is at 11 and its tab at 12, so "me" fills 13 and 14 and the
// text starts at 15 with "ssage".
INSTANTIATE_TEST_SUITE_P(Error, Body, ::testing::ValuesIn(kErrorCases), maildtest::CaseName());

class BodyLarge : public mailtest::MailTest {};

TEST_F(BodyLarge, OneMegabyteBody) {
    std::string body(1 << 20, 'x');
    // 77 is odd, so i alternates between even and odd: a tab at 0, a line feed at 77, a tab at
    // 154. Both kinds of separator are thus spread over the whole body.
    for (size_t i = 0; i < body.size(); i += 77)
        body[i] = i % 2 ? '\n' : '\t';
    maild_polled_acc_t record;
    // ASSERT, because the text comparison below needs a non-null pointer.
    ASSERT_EQ(maildtest::parse(maild_parse_body, ok_reply("big", body), record), 1);
    EXPECT_EQ(record.text, body);
    maild_free_polled_acc_content(&record);
}

// Every prefix of a reply, in a block of its exact length: nothing is read
// beyond it, the reply stays unchanged, nothing leaks; an OK reply gives 1
// exactly when its end marker is complete, and then the body is the rest.
TEST_F(BodyLarge, CutAtEveryByte) {
    const std::string replies[] = {
        ok_reply("u1", "body\ttext"),
        "ERROR\tbody\t503\tfailed\tserver:h,port:110,user:u",
    };
    for (const std::string &reply : replies) {
        // The bounds include 0, the empty reply, and reply.size(), the uncut one.
        for (size_t n = 0; n <= reply.size(); ++n) {
            const std::string cut = reply.substr(0, n);
            SCOPED_TRACE(::testing::Message() << "cut at " << n << ": " << cut);
            maild_polled_acc_t record;
            int result = maildtest::parse(maild_parse_body, cut, record);
            size_t end = cut.find(kEnd);
            // The second reply never counts as complete, since it does not start with OK.
            bool complete = cut.starts_with("OK") && end != std::string::npos;
            EXPECT_EQ(result, complete ? 1 : 0);
            if (complete) {
                // sizeof counts the NUL, hence the -1: the marker is 21 bytes long and the body
                // starts 21 bytes after its position.
                EXPECT_EQ(std::string(record.text), cut.substr(end + sizeof kEnd - 1));
            } else if (cut.starts_with("ERROR\tbody\t") && n >= 15) {
                // At n = 15 the message is empty but not null; at 14 it is null, which the last
                // branch checks.
                EXPECT_EQ(std::string(record.text), cut.substr(15));
            } else {
                EXPECT_EQ(record.text, nullptr);
            }
            maild_free_polled_acc_content(&record);
        }
    }
}

// Allocation failures give the rows of the failure table, and everything
// stored is released by maild_free_polled_acc_content.
TEST_F(BodyLarge, AllocationFailuresOk) {
    const std::string reply = ok_reply("4711", "body");
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
        maild_polled_acc_t record;
        // Armed only around the parse, so that building the reply and checking the record stay
        // outside the failing stretch.
        fault.arm();
        int result = maildtest::parse(maild_parse_body, reply, record);
        fault.disarm();
        EXPECT_EQ(result, fault.failed() ? 0 : 1);
        // The port needs no allocation, so it is expected even when a name copy fails.
        EXPECT_EQ(record.port, 995);
        if (fault.failed()) {
            // A name copy failed (the server field counts as invalid), or the
            // uid copy, or the body copy (the uid is then released again).
            EXPECT_EQ(record.body_uid, nullptr);
            EXPECT_EQ(record.text, nullptr);
        }
        maild_free_polled_acc_content(&record);
        // The released record is used again with no fault armed, so a failed run must leave
        // nothing behind that spoils the next one.
        EXPECT_EQ(maildtest::parse(maild_parse_body, reply, record), 1);
        maildtest::expect_record(record, ok_fields("4711", "body"));
        maild_free_polled_acc_content(&record);
    });
}

TEST_F(BodyLarge, AllocationFailuresError) {
    const std::string reply = "ERROR\tbody\t503\tfailed\tserver:h,port:7,user:u";
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
        maild_polled_acc_t record;
        fault.arm();
        EXPECT_EQ(maildtest::parse(maild_parse_body, reply, record), 0);
        fault.disarm();
        EXPECT_EQ(record.error_code, 503);
        EXPECT_EQ(record.port, 7);
        // The message copy may be what failed, so null is accepted, but a text that is present
        // must be complete.
        if (record.text) {
            EXPECT_STREQ(record.text, "failed\tserver:h,port:7,user:u");
        }
        // After a failure any of the strings may be missing, so the whole record is compared only
        // for a run without one.
        if (!fault.failed())
            maildtest::expect_record(record, {.server = "h", .port = 7, .user = "u", .error_code = 503,
                                              .text = "failed\tserver:h,port:7,user:u"});
        maild_free_polled_acc_content(&record);
    });
}

} // namespace

// The overview reply: header part, list part, ERROR form, server field.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "maildparse_internal.h"
#include "maildparse_testing.hpp"
#include "mailtest.hpp"

namespace {

using maildtest::Fields;

// A well-formed header part and entry, to build the cases from.
constexpr char kHead[] = "OK\toverview\tserver:pop.example.org,port:995,user:anna\t"
                         "number:3\tnumber_new:2\tnumber_marked:1";

// Builds one list entry with the tags in the order the parser demands, which differs from the
// parameter order: uid comes first here because it is what the cases vary most. With the defaults,
// mail("u1") reads back through describe() as "u1|Bob|Hi|817200|1|0", where "read" becomes state 1
// and "no" becomes attach 0.
std::string mail(const std::string &uid, const std::string &from = "Bob", const std::string &subject = "Hi",
                 const std::string &date = "817200", const std::string &state = "read",
                 const std::string &attach = "no") {
    return "<_mail><_from>" + from + "</_from><_subject>" + subject + "</_subject><_uid>" + uid +
           "</_uid><_date_sec>" + date + "</_date_sec><_state>" + state + "</_state><_attach>" + attach +
           "</_attach></_mail>";
}

// Nothing may stand between "list:" and the first entry: the list part is recognised by the marker
// together with the opening mail tag. ListMarkerNeedsMailTag puts a space there and gets an empty
// list with a result of 1.
std::string with_list(const std::string &entries) { return std::string(kHead) + "\tlist:" + entries; }

// The header values of kHead; a case adds its list.
Fields head(const char *list = "") {
    // The counts stay 3, 2 and 1 however many entries a case adds, since the parser is not
    // expected to compare them with the list. The list pointer is stored as it is, so pass a
    // literal.
    return Fields{.server = "pop.example.org", .port = 995, .user = "anna", .number = 3, .number_new = 2,
                  .number_marked = 1, .list = list};
}

// One row: the reply, the expected return value and the complete expected record. Fields not named
// in a row are expected to have their cleared values, so a row also states what must not have been
// filled.
struct Case {
    const char *name;
    std::string reply;
    int result;
    Fields want;
};

// Keeps failure output to the row's name instead of a byte dump of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Shared by the three tables below, whose prefixes Header, List and Error keep equal row names
// such as FurtherFieldsIgnored apart.
class Overview : public mailtest::MailTestP<Case> {};

TEST_P(Overview, FillsTheRecord) {
    const Case &c = GetParam();
    maild_polled_acc_t record = maildtest::junk_record();
    // EXPECT rather than ASSERT, so that a wrong result still gets the record compared and
    // released.
    EXPECT_EQ(maildtest::parse(maild_parse_overview, c.reply, record), c.result);
    maildtest::expect_record(record, c.want);
    // Needed after a result of 0 as well: CountMisnamed, for one, fails after the server and user
    // names were stored.
    maild_free_polled_acc_content(&record);
}

// Header part of the OK form, and replies that are neither form.
const Case kHeaderCases[] = {
    {"NoListMarker", kHead, 1, head()},
    {"SeventhFieldIgnored", std::string(kHead) + "\tlist:", 1, head()},
    {"FurtherFieldsIgnored", std::string(kHead) + "\tx\ty", 1, head()},
    {"Empty", "", 0, {}},
    {"OkOnly", "OK", 0, {}},
    {"FirstFieldNotOk", "OKAY\toverview\tserver:h,port:1,user:u\tnumber:1\tnumber_new:1\tnumber_marked:1", 0, {}},
    {"SecondFieldNotOverview", "OK\tbody\tserver:h,port:1,user:u\tnumber:1\tnumber_new:1\tnumber_marked:1", 0, {}},
    {"ServerFieldMissing", "OK\toverview", 0, {}},
    {"ServerPiecesOutOfOrder", "OK\toverview\tport:1,server:h,user:u\tnumber:1\tnumber_new:1\tnumber_marked:1", 0, {}},
    {"CommaInHostName", "OK\toverview\tserver:a,b,port:1,user:u\tnumber:1\tnumber_new:1\tnumber_marked:1", 0, {}},
    {"ServerFieldTwoPieces", "OK\toverview\tserver:h,port:1\tnumber:1\tnumber_new:1\tnumber_marked:1", 0, {}},
    {"ServerFieldFourthPiece", "OK\toverview\tserver:h,port:7,user:u,extra\tnumber:4\tnumber_new:5\tnumber_marked:6",
     1, {.server = "h", .port = 7, .user = "u", .number = 4, .number_new = 5, .number_marked = 6}},
    {"EmptyNames", "OK\toverview\tserver:,port:1,user:\tnumber:0\tnumber_new:0\tnumber_marked:0", 1,
     {.server = "", .port = 1, .user = ""}},
    {"PortModulo65536", "OK\toverview\tserver:h,port:70000,user:u\tnumber:1\tnumber_new:1\tnumber_marked:1", 1,
     {.server = "h", .port = 4464, .user = "u", .number = 1, .number_new = 1, .number_marked = 1}},
    {"PortWithoutDigits", "OK\toverview\tserver:h,port:,user:u\tnumber:1\tnumber_new:1\tnumber_marked:1", 1,
     {.server = "h", .port = 0, .user = "u", .number = 1, .number_new = 1, .number_marked = 1}},
    {"PortNegative", "OK\toverview\tserver:h,port:-1,user:u\tnumber:1\tnumber_new:1\tnumber_marked:1", 1,
     {.server = "h", .port = 65535, .user = "u", .number = 1, .number_new = 1, .number_marked = 1}},
    // Counts are read as atoi reads them.
    {"CountsAsAtoi", "OK\toverview\tserver:h,port:1,user:u\tnumber:\n -12x\tnumber_new:+7\tnumber_marked:", 1,
     {.server = "h", .port = 1, .user = "u", .number = -12, .number_new = 7, .number_marked = 0}},
    {"CountWraps", "OK\toverview\tserver:h,port:1,user:u\tnumber:4294967297\tnumber_new:1\tnumber_marked:1", 1,
     {.server = "h", .port = 1, .user = "u", .number = 1, .number_new = 1, .number_marked = 1}},
    {"CountMisnamed", "OK\toverview\tserver:h,port:1,user:u\tnumber:9\tnumber_neu:8\tnumber_marked:7", 0,
     {.server = "h", .port = 1, .user = "u", .number = 9}},
    {"CountsOutOfOrder", "OK\toverview\tserver:h,port:1,user:u\tnumber_new:8\tnumber:9\tnumber_marked:7", 0,
     {.server = "h", .port = 1, .user = "u"}},
    {"LastCountMissing", "OK\toverview\tserver:h,port:1,user:u\tnumber:9\tnumber_new:8", 0,
     {.server = "h", .port = 1, .user = "u", .number = 9, .number_new = 8}},
    // The list part begins at the first marker, even before the counts; the
    // list is then not read.
    {"ListMarkerBeforeCounts", "OK\toverview\tserver:h,port:1,user:u\tlist:" + mail("1") + "\tnumber:1", 0,
     {.server = "h", .port = 1, .user = "u"}},
};
// The header is filled from left to right, and what was read before the fault stays. CountMisnamed
// keeps number 9, then stops, so number_marked stays 0 although its field is well formed. An
// invalid server field stops earlier still, and the record remains cleared. Numbers wrap to the
// width of their field: port -1 becomes 65535, and the count 4294967297, which is 2^32 + 1,
// becomes 1.
INSTANTIATE_TEST_SUITE_P(Header, Overview, ::testing::ValuesIn(kHeaderCases),
                         maildtest::CaseName());

// Every rule of the list part.
const Case kListCases[] = {
    {"OneMail", with_list(mail("u1")), 1, head("u1|Bob|Hi|817200|1|0")},
    {"ReplyOrder", with_list(mail("c") + mail("a") + mail("b")), 1,
     head("c|Bob|Hi|817200|1|0;a|Bob|Hi|817200|1|0;b|Bob|Hi|817200|1|0")},
    {"SameUidTwice", with_list(mail("x", "A") + mail("x", "B")), 1, head("x|A|Hi|817200|1|0;x|B|Hi|817200|1|0")},
    {"EmptyValues", with_list(mail("", "", "", "", "", "")), 1, head("|||0|0|0")},
    {"MarkerAtTheEnd", with_list("<_mail>"), 0, head()},
    {"TrailingMailTag", with_list(mail("1") + "<_mail>"), 0, head()},
    {"EmptyEntryBetween", with_list(mail("1") + "<_mail>" + mail("2")), 0, head()},
    {"TextAfterAttachIgnored",
     with_list("<_mail><_from>f</_from><_subject>s</_subject><_uid>1</_uid><_date_sec>5</_date_sec>"
               "<_state></_state><_attach></_attach> junk </_mail>\r\n" + mail("2")),
     1, head("1|f|s|5|0|0;2|Bob|Hi|817200|1|0")},
    {"NoClosingMailTag",
     with_list("<_mail><_from>f</_from><_subject>s</_subject><_uid>1</_uid><_date_sec>5</_date_sec>"
               "<_state>read</_state><_attach>yes</_attach>"),
     1, head("1|f|s|5|1|2")},
    {"ListMarkerNeedsMailTag", with_list(" " + mail("1")), 1, head()},
    {"SpaceBetweenTags",
     with_list("<_mail><_from>f</_from> <_subject>s</_subject><_uid>1</_uid><_date_sec>5</_date_sec>"
               "<_state>read</_state><_attach>yes</_attach>"),
     0, head()},
    {"TagsOutOfOrder",
     with_list("<_mail><_subject>s</_subject><_from>f</_from><_uid>1</_uid><_date_sec>5</_date_sec>"
               "<_state>read</_state><_attach>yes</_attach>"),
     0, head()},
    {"TagInOtherCase",
     with_list("<_mail><_From>f</_From><_subject>s</_subject><_uid>1</_uid><_date_sec>5</_date_sec>"
               "<_state>read</_state><_attach>yes</_attach>"),
     0, head()},
    {"AttachNotClosed",
     with_list("<_mail><_from>f</_from><_subject>s</_subject><_uid>1</_uid><_date_sec>5</_date_sec>"
               "<_state>read</_state><_attach>yes"),
     0, head()},
    {"EntryCutShort", with_list("<_mail><_from>f</_from><_subject>s</_subject>"), 0, head()},
    {"ValuesHoldTabsAndLineBreaks", with_list(mail("a\tb", "B\tob <b@x>", "line\r\nnext", "1", "read", "yes")), 1,
     head("a\tb|B\tob <b@x>|line\r\nnext|1|1|2")},
    {"ValuesHoldOtherTags", with_list(mail("u", "<_subject>", "</_from>")), 1, head("u|<_subject>|</_from>|817200|1|0")},
    {"SenderHoldsItsClosingTag", with_list(mail("u", "a</_from>b")), 0, head()},
    {"ValueHoldsMailTag", with_list(mail("u", "a<_mail>b")), 0, head()},
    {"BadEntryEmptiesTheList", with_list(mail("1") + mail("2") + "<_mail><_from>x"), 0, head()},
    {"StateCodes",
     with_list(mail("1", "f", "s", "0", "read") + mail("2", "f", "s", "0", "invisible") +
               mail("3", "f", "s", "0", "Read") + mail("4", "f", "s", "0", "unread") + mail("5", "f", "s", "0", "") +
               mail("6", "f", "s", "0", "read ")),
     1, head("1|f|s|0|1|0;2|f|s|0|2|0;3|f|s|0|0|0;4|f|s|0|0|0;5|f|s|0|0|0;6|f|s|0|0|0")},
    {"AttachCodes",
     with_list(mail("1", "f", "s", "0", "", "yes") + mail("2", "f", "s", "0", "", "mostlikely") +
               mail("3", "f", "s", "0", "", "YES") + mail("4", "f", "s", "0", "", "no") +
               mail("5", "f", "s", "0", "", "")),
     1, head("1|f|s|0|0|2;2|f|s|0|0|1;3|f|s|0|0|0;4|f|s|0|0|0;5|f|s|0|0|0")},
    {"DatesAsAtoi",
     with_list(mail("1", "f", "s", " 42x") + mail("2", "f", "s", "-7") + mail("3", "f", "s", "abc") +
               mail("4", "f", "s", "2147483648")),
     1, head("1|f|s|42|1|0;2|f|s|-7|1|0;3|f|s|0|1|0;4|f|s|-2147483648|1|0")},
};
// A result of 0 here comes with the full header and an empty list: one bad entry discards the good
// ones before it. A value ends at the first closing tag of its own kind, so the sender
// "a</_from>b" ends after "a", and the "b" stands where the subject tag must follow. Other tags
// inside a value are plain text, except the opening mail tag, which starts a new entry. States and
// attach words match exactly, including case and trailing spaces; others give 0.
INSTANTIATE_TEST_SUITE_P(List, Overview, ::testing::ValuesIn(kListCases),
                         maildtest::CaseName());

// The ERROR form. Positions: code at 15 to 17, first message from 19.
const Case kErrorCases[] = {
    {"SecondMessage", "ERROR\toverview\t503\tfirst\tserver:h,port:110,user:u\tsecond", 1,
     {.server = "h", .user = "u", .error_code = 503, .text = "second"}},
    {"FurtherFieldsIgnored", "ERROR\toverview\t503\tfirst\tserver:h,port:1,user:u\tsecond\tthird", 1,
     {.server = "h", .port = 1, .user = "u", .error_code = 503, .text = "second"}},
    {"EmptySecondMessage", "ERROR\toverview\t503\tfirst\tserver:h,port:1,user:u\t", 1,
     {.server = "h", .port = 1, .user = "u", .error_code = 503, .text = ""}},
    {"FirstMessage", "ERROR\toverview\t401\tLogin failed\tserver:h,port:1,user:u", 1,
     {.server = "h", .port = 1, .user = "u", .error_code = 401, .text = "Login failed"}},
    {"FirstMessageEndsAtItsTab", "ERROR\toverview\t401\tmsg\tother\tserver:h,port:1,user:u", 1,
     {.server = "h", .port = 1, .user = "u", .error_code = 401, .text = "msg"}},
    {"NoServerField", "ERROR\toverview\t404\tgone", 0, {.error_code = 404}},
    {"PrefixOnly", "ERROR\toverview", 0, {}},
    {"CutInTheCode", "ERROR\toverview\t5", 0, {.error_code = 5}},
    {"ShortCode", "ERROR\toverview\t42\tmessage\tserver:h,port:1,user:u", 1,
     {.server = "h", .port = 1, .user = "u", .error_code = 42, .text = "essage"}},
    {"OnlyThreeCodeDigitsRead", "ERROR\toverview\t12345\tserver:h,port:1,user:u", 1,
     {.server = "h", .port = 1, .user = "u", .error_code = 123, .text = "5"}},
    {"PrefixNotFollowedByTab", "ERROR\toverviewX500\tmsg\tserver:h,port:1,user:u", 1,
     {.server = "h", .port = 1, .user = "u", .error_code = 500, .text = "msg"}},
    {"InvalidServerField", "ERROR\toverview\t500\tmsg\tserver:h,user:u,port:1", 0, {.error_code = 500, .text = "msg"}},
    {"ServerFieldTooShort", "ERROR\toverview\t500\tmsg\tserver:h,port:70000", 0, {.error_code = 500, .text = "msg"}},
    {"NotErrorOverview", "ERROR\tbody\t500\tmsg\tserver:h,port:1,user:u", 0, {}},
};
// Unlike the body's ERROR form, this one gives 1 once a valid server field is found. A message
// after that field replaces the first one, even when it is empty. In OnlyThreeCodeDigitsRead,
// "123" fills 15 to 17, the 4 takes the separator's place at 18, and the text is the "5" at 19.
// SecondMessage names no port in its expected record, so it relies on MAILD_DEFAULT_PORT being the
// 110 of its reply.
INSTANTIATE_TEST_SUITE_P(Error, Overview, ::testing::ValuesIn(kErrorCases),
                         maildtest::CaseName());

// Fixture for the tests that build their own replies and so take no table row.
class OverviewLarge : public mailtest::MailTest {};

// 10 000 mails keep their order; appending does not walk the list.
TEST_F(OverviewLarge, TenThousandMails) {
    constexpr int kMails = 10000;
    std::string entries;
    for (int i = 0; i < kMails; ++i)
        entries += mail(std::to_string(i), "f", "s", std::to_string(i));
    maild_polled_acc_t record;
    // The list is walked only after a successful parse; the record starts uninitialised and has no
    // usable head before that.
    ASSERT_EQ(maildtest::parse(maild_parse_overview, with_list(entries), record), 1);
    // Declared outside the loop because the final count is checked after it.
    int i = 0;
    for (const maild_mail_t *m = record.mail_list; m; m = m->next, ++i) {
        // ASSERT stops at the first mail out of place; otherwise one shifted entry could report
        // thousands of mismatches.
        ASSERT_EQ(std::string(m->uid), std::to_string(i));
        // The date repeats the index, so each node must carry the uid and date of the same entry.
        ASSERT_EQ(m->date, i);
    }
    // The loop alone would accept a list that ends too early, even an empty one.
    EXPECT_EQ(i, kMails);
    maild_free_polled_acc_content(&record);
    // Releasing also resets the head, so the record holds no pointer to freed mails.
    EXPECT_EQ(record.mail_list, nullptr);
}

// Every prefix of a reply, in a block of its exact length: nothing is read
// beyond it, the reply stays unchanged, nothing leaks, and a list comes only
// with a result of 1.
TEST_F(OverviewLarge, CutAtEveryByte) {
    // One reply of each form. The two entries differ in every value, and the second uses the less
    // common state and attach words.
    const std::string replies[] = {
        with_list(mail("u1", "Bob <b@x>") + mail("u2", "Eve", "Re: x", "9", "invisible", "mostlikely")),
        "ERROR\toverview\t503\tfirst\tserver:h,port:110,user:u\tsecond\tthird",
    };
    for (const std::string &reply : replies) {
        for (size_t n = 0; n <= reply.size(); ++n) {
            // The list reply is long, so only its first 20 characters go into the trace; n
            // identifies the cut.
            SCOPED_TRACE(::testing::Message() << "cut at " << n << " of " << reply.substr(0, 20));
            maild_polled_acc_t record;
            int result = maildtest::parse(maild_parse_overview, std::string_view(reply).substr(0, n), record);
            // The exact result is not pinned down for each cut, because it changes back and forth
            // as the reply grows. The bare header gives 1, a complete opening mail tag turns that
            // into 0, the first entry's closing attach tag makes it 1 again even without its
            // closing mail tag, and the second opening mail tag brings back 0.
            EXPECT_TRUE(result == 0 || result == 1);
            // A rejected reply must not hand out the entries read before the bad one.
            if (record.mail_list) {
                EXPECT_EQ(result, 1);
            }
            // Both uncut replies are well formed, so the last round must succeed.
            if (n == reply.size()) {
                EXPECT_EQ(result, 1);
            }
            maild_free_polled_acc_content(&record);
        }
    }
}

// Allocation failures: each run ends in one of the documented outcomes,
// releases everything through maild_free_polled_acc_content, and the record
// takes the full reply afterwards.
TEST_F(OverviewLarge, AllocationFailures) {
    // One-digit uids in ascending order let the checks below read the surviving mails from a short
    // string such as "13".
    const std::string reply = with_list(mail("1") + mail("2") + mail("3"));
    const std::string full = "1|Bob|Hi|817200|1|0;2|Bob|Hi|817200|1|0;3|Bob|Hi|817200|1|0";
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &fault) {
        maild_polled_acc_t record;
        fault.arm();
        int result = maildtest::parse(maild_parse_overview, reply, record);
        fault.disarm();
        // Taken after disarm(), as describe() allocates too, and before the release, since it
        // reads the list's strings.
        std::string list = maildtest::describe(record.mail_list);
        if (!fault.failed()) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(list, full);
        } else if (result == 1) {
            // Only entry blocks may fail with a result of 1: those mails are
            // missing, the others keep their order.
            EXPECT_EQ(record.number_marked, 1);
            std::string uids;
            for (const maild_mail_t *m = record.mail_list; m; m = m->next)
                uids += m->uid;
            // A failure with a result of 1 must have cost at least one mail; all three may be
            // gone.
            EXPECT_LT(uids.size(), 3u);
            // greater_equal finds a neighbour that is not smaller than its successor, so the uids
            // must rise strictly: "13" passes, while "31" and "11" do not.
            EXPECT_EQ(std::adjacent_find(uids.begin(), uids.end(), std::greater_equal<>()), uids.end()) << uids;
            // Together with the order check this leaves only subsets of the three uids that were
            // sent.
            EXPECT_EQ(uids.find_first_not_of("123"), std::string::npos) << uids;
        } else {
            // A name copy failed (the server field is invalid), or a value
            // copy failed (all header values, an empty list).
            EXPECT_EQ(list, "");
            // Two outcomes are allowed: a name is null because its copy failed, or the header is
            // complete and the failure came later, in the list.
            EXPECT_TRUE(!record.server || !record.user || record.number_marked == 1);
        }
        maild_free_polled_acc_content(&record);
        // The same record is filled again without a fault, which shows that the release left it
        // fit for reuse.
        EXPECT_EQ(maildtest::parse(maild_parse_overview, reply, record), 1);
        EXPECT_EQ(maildtest::describe(record.mail_list), full);
        maild_free_polled_acc_content(&record);
    });
}

// For tests that call the server field reader directly, without a reply around it.
class ServerField : public mailtest::MailTest {};

// The internal reader: an invalid field leaves the record untouched.
TEST_F(ServerField, InvalidLeavesRecordUnchanged) {
    // The fields are empty, too short, in the wrong order or wrong in case. Several start with a
    // valid server piece, so a reader that stored pieces as it went, before checking the rest,
    // would leave "h" in the record.
    for (const char *field : {"", "server:h", "server:h,port:1", "port:1,server:h,user:u", "server:h,user:u,port:1",
                              "Server:h,port:1,user:u"}) {
        SCOPED_TRACE(field);
        maild_polled_acc_t record;
        // The reader is expected to leave the record alone, so the test must put it into a known
        // state itself.
        maildparse::clear_record(&record);
        // A marker value: neither the 1 found in some of the fields nor a reset to the default
        // port could pass unnoticed.
        record.port = 4;
        EXPECT_EQ(maildparse::maild_parse_server(field, &record), 0);
        // All else must still be cleared, which also means no string was stored, so there is
        // nothing to release.
        maildtest::expect_record(record, Fields{.port = 4});
    }
}

} // namespace

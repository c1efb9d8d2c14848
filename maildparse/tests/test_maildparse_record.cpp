// The polled account record and its mail list: search, removal, release.
#include <string>
#include <vector>

#include "maildparse_testing.hpp"
#include "mailtest.hpp"

namespace {

// A record whose list holds mails with these uids, in this order (built by the
// overview parser, so that every block is the library's own).
class Filled {
public:
    // The sender is derived from the uid, so uid "1" comes from "f1" and an empty uid from "f";
    // the tests tell entries apart by this.
    explicit Filled(const std::vector<std::string> &uids) {
        std::string reply = "OK\toverview\tserver:h,port:1,user:u\tnumber:0\tnumber_new:0\tnumber_marked:0";
        // Without uids the reply carries no list item at all, which gives the tests their empty
        // list.
        if (!uids.empty())
            reply += "\tlist:";
        for (const std::string &uid : uids)
            reply += "<_mail><_from>f" + uid + "</_from><_subject>s</_subject><_uid>" + uid +
                     "</_uid><_date_sec>1</_date_sec><_state></_state><_attach></_attach>";
        // A fatal ASSERT cannot be used in a constructor, so a failed parse is reported here and
        // the test goes on.
        EXPECT_EQ(maildtest::parse(maild_parse_overview, reply, record), 1);
    }
    // Also runs after a test has released the record itself, so it relies on a release leaving the
    // record fit for another one.
    ~Filled() { maild_free_polled_acc_content(&record); }
    // A copy would hold the same pointers, and both destructors would release the same blocks.
    Filled(const Filled &) = delete;
    Filled &operator=(const Filled &) = delete;

    // The uids and senders of the list, as "uid/from" joined by ",".
    std::string list() const {
        std::string out;
        for (const maild_mail_t *m = record.mail_list; m; m = m->next)
            out += (out.empty() ? "" : ",") + std::string(m->uid) + "/" + m->from;
        return out;
    }

    maild_polled_acc_t record;
};

struct Case {
    const char *name;
    std::vector<std::string> uids;
    const char *uid;
    const char *found_from; // sender of the entry find returns, null for none
    int removed;            // result of maild_overview_remove
    const char *after;      // the list after the removal
};

// Found by GoogleTest through the argument's namespace; a failing row is then printed by name.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A uid matches only as a whole and in the same letter case: "12" does not find "123", nor "ab"
// find "Ab". An empty uid is an ordinary value and finds the entry whose uid is empty.
const Case kCases[] = {
    {"EmptyList", {}, "1", nullptr, 0, ""},
    {"OnlyEntry", {"1"}, "1", "f1", 1, ""},
    {"First", {"1", "2", "3"}, "1", "f1", 1, "2/f2,3/f3"},
    {"Middle", {"1", "2", "3"}, "2", "f2", 1, "1/f1,3/f3"},
    {"Last", {"1", "2", "3"}, "3", "f3", 1, "1/f1,2/f2"},
    {"NoMatch", {"1", "2"}, "4", nullptr, 0, "1/f1,2/f2"},
    {"OtherLetterCase", {"Ab"}, "ab", nullptr, 0, "Ab/fAb"},
    {"BeginningOfUid", {"123"}, "12", nullptr, 0, "123/f123"},
    {"LongerThanUid", {"12"}, "123", nullptr, 0, "12/f12"},
    {"EmptyUid", {"", "1"}, "", "f", 1, "1/f1"},
};

class MailList : public mailtest::MailTestP<Case> {};

TEST_P(MailList, FindAndRemove) {
    const Case &c = GetParam();
    Filled filled(c.uids);
    // The search has to come before the removal, which takes the same entry out of the list.
    const maild_mail_t *found = maild_overview_find(filled.record.mail_list, c.uid);
    // Either side may be null, and comparing the bare pointers would compare addresses instead of
    // text.
    EXPECT_EQ(maildtest::shown(found ? found->from : nullptr), maildtest::shown(c.found_from));
    // Takes the address of the head, because removing the first entry must move the head itself:
    // in row "First" it goes from "1" to "2".
    EXPECT_EQ(maild_overview_remove(&filled.record.mail_list, c.uid), c.removed);
    EXPECT_EQ(filled.list(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Uids, MailList, ::testing::ValuesIn(kCases), maildtest::CaseName());

class Record : public mailtest::MailTest {};

// The earlier of two equal uids is found and removed first; then the later.
TEST_F(Record, DuplicateUids) {
    Filled filled({"a", "x", "b", "x"});
    maild_mail_t *first = maild_overview_find(filled.record.mail_list, "x");
    ASSERT_NE(first, nullptr);
    // A search may start at any entry. From "b", the one after the first "x", it reaches the
    // second "x".
    EXPECT_EQ(maild_overview_find(first->next, "x"), first->next->next);
    // The entry `first` points to leaves the list here, so the pointer is not used again.
    EXPECT_EQ(maild_overview_remove(&filled.record.mail_list, "x"), 1);
    EXPECT_EQ(filled.list(), "a/fa,b/fb,x/fx");
    EXPECT_EQ(maild_overview_remove(&filled.record.mail_list, "x"), 1);
    EXPECT_EQ(filled.list(), "a/fa,b/fb");
    EXPECT_EQ(maild_overview_remove(&filled.record.mail_list, "x"), 0);
}

TEST_F(Record, RemoveAll) {
    Filled filled({"1", "2", "3"});
    // Counted after the list is built, so the blocks that the record holds besides its mails stay
    // in both counts.
    long blocks = slab_debug_live_blocks("maildparse");
    maild_overview_remove_all(&filled.record.mail_list);
    EXPECT_EQ(filled.record.mail_list, nullptr);
    EXPECT_EQ(slab_debug_live_blocks("maildparse"), blocks - 3 * 4); // three entries of four blocks
    // The head is null by now, so this checks that an already emptied list is accepted.
    maild_overview_remove_all(&filled.record.mail_list);
    EXPECT_EQ(filled.record.mail_list, nullptr);
}

TEST_F(Record, FreeContentReleasesEverything) {
    // Taken before any record exists; each later count must come back to exactly this number.
    long blocks = slab_debug_live_blocks("maildparse");
    {
        // A plain record instead of Filled, so that nothing but the explicit calls below releases
        // it.
        maild_polled_acc_t record;
        ASSERT_EQ(maildtest::parse(maild_parse_body,
                                   "OK\tbody\tserver:h,port:1,user:u\tinfo:<_mail><_uid>7</_uid></_mail>\tbody:b",
                                   record),
                  1);
        EXPECT_EQ(slab_debug_live_blocks("maildparse"), blocks + 4);
        maild_free_polled_acc_content(&record);
        EXPECT_EQ(record.server, nullptr);
        EXPECT_EQ(record.user, nullptr);
        EXPECT_EQ(record.text, nullptr);
        EXPECT_EQ(record.body_uid, nullptr);
        maild_free_polled_acc_content(&record); // a second release frees nothing twice
    }
    Filled filled({"1", "2"});
    maild_free_polled_acc_content(&filled.record);
    EXPECT_EQ(filled.record.mail_list, nullptr);
    EXPECT_EQ(slab_debug_live_blocks("maildparse"), blocks);
    // A cleared record holds nothing to release.
    EXPECT_EQ(maildtest::parse(maild_parse_overview, "", filled.record), 0);
    // A parse that gives 0 must still leave the record in a state that can be released.
    maild_free_polled_acc_content(&filled.record);
    EXPECT_EQ(slab_debug_live_blocks("maildparse"), blocks);
}

TEST_F(Record, NullArguments) {
    maild_mail_t *head = nullptr;
    EXPECT_EQ(maild_overview_find(nullptr, "1"), nullptr);
    // An empty list, with a valid address of a null head, differs from the null address passed
    // further down; both give 0.
    EXPECT_EQ(maild_overview_remove(&head, "1"), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(maild_overview_remove(nullptr, "1"), 0);
    maild_overview_remove_all(nullptr);
    maild_free_polled_acc_content(nullptr);
    EXPECT_EQ(maild_parse_overview("OK", nullptr), 0);
    EXPECT_EQ(maild_parse_body("OK", nullptr), 0);
    // Starting from junk shows that the failed parse itself empties the record; a zeroed one would
    // pass even if left untouched.
    maild_polled_acc_t record = maildtest::junk_record();
    EXPECT_EQ(maild_parse_body(nullptr, &record), 0);
    maildtest::expect_record(record, {});
}

} // namespace

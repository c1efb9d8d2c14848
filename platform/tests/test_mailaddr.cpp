// Address lists: parsing (standard, obsolete and broken forms), matching,
// release, hostile input and the "no memory" paths.
#include <string>
#include <vector>

#include "mailtest.hpp"
#include "tulcsock.h"

namespace {

// One expected mailbox; null stands for an absent part.
struct Box {
    const char *display;
    const char *local;
    const char *domain;
    // The local part, "@" and the domain, or the local part alone when there is no domain. It
    // holds the text after unquoting: "a b"@c gives a b@c.
    const char *addr_spec;
    // Name of the enclosing group, null for a mailbox outside of one.
    const char *group;
};

// Puts quotes around text but not around null, so an empty part and an absent one differ: ""@x has
// an empty local part, while x@ has a null domain.
std::string show(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

std::string show(const Box &b) {
    return "{" + show(b.display) + ", " + show(b.local) + ", " + show(b.domain) + ", " + show(b.addr_spec) +
           ", " + show(b.group) + "}";
}

// Flattens the linked list into strings, so that one comparison covers number, order and all five
// parts, and a mismatch prints readably. A null list gives an empty vector.
std::vector<std::string> shown(const mailaddr_t *l) {
    std::vector<std::string> out;
    for (; l; l = l->next)
        out.push_back(show(Box{l->display, l->local, l->domain, l->addr_spec, l->group}));
    return out;
}

std::vector<std::string> shown(const std::vector<Box> &boxes) {
    std::vector<std::string> out;
    for (const Box &b : boxes)
        out.push_back(show(b));
    return out;
}

// Owns a parsed list for the time of a test.
struct Parsed {
    // The list is null both for text without a mailbox and for a failed allocation; tests that
    // follow the pointer check it first.
    explicit Parsed(const char *text) : list(mailaddr_parse(text)) {}
    // mailaddr_free takes the address of the pointer and sets it to null, so a test may release
    // the list early and this second call finds nothing to do.
    ~Parsed() { mailaddr_free(&list); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    mailaddr_t *list;
};

// Turns the name field of a row into the test's name. Googletest wants these unique within a suite
// and made of letters and digits, which a new row has to respect.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case> &p) {
    return p.param.name;
}

struct ParseCase {
    const char *name;
    const char *text;
    std::vector<Box> boxes; // empty: the parse gives null
};

// The rows fix how the parser recovers as well as what it accepts. Broken input still yields the
// mailboxes that can be found in it, and null comes back only when there are none.
class Parse : public mailtest::MailTestP<ParseCase> {};

// Compares the whole list, so a surplus mailbox fails as surely as a missing one. For "a@b <c@d>"
// the angle starts a second mailbox, because a@b is already complete; for "John j@x" the word
// before a bare address becomes its display name.
TEST_P(Parse, Mailboxes) {
    const ParseCase &c = GetParam();
    Parsed p(c.text);
    EXPECT_EQ(shown(p.list), shown(c.boxes));
    EXPECT_EQ(p.list == nullptr, c.boxes.empty());
}

// Rows marked "RFC 5322 A.x" take their text and mailboxes from the examples
// in Appendix A of RFC 5322.
const ParseCase kParseCases[] = {
    {"AddrSpec", "a@b", {{nullptr, "a", "b", "a@b", nullptr}}},
    {"DisplayAndAngle", "John Doe <jdoe@machine.example>",  // RFC 5322 A.1.1
     {{"John Doe", "jdoe", "machine.example", "jdoe@machine.example", nullptr}}},
    {"QuotedDisplayWithSpecials", "\"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",  // RFC 5322 A.1.2
     {{"Giant; \"Big\" Box", "sysservices", "example.net", "sysservices@example.net", nullptr}}},
    {"ThreeKinds", "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",  // RFC 5322 A.1.2
     {{"Mary Smith", "mary", "x.test", "mary@x.test", nullptr},
      {nullptr, "jdoe", "example.org", "jdoe@example.org", nullptr},
      {"Who?", "one", "y.test", "one@y.test", nullptr}}},
    {"QuotedDisplayWithComma", "\"Doe, John\" <jd@x.org>, b@c",
     {{"Doe, John", "jd", "x.org", "jd@x.org", nullptr}, {nullptr, "b", "c", "b@c", nullptr}}},
    {"Group", "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;, x@y",  // RFC 5322 A.1.3
     {{"Ed Jones", "c", "a.test", "c@a.test", "A Group"},
      {nullptr, "joe", "where.test", "joe@where.test", "A Group"},
      {"John", "jdoe", "one.test", "jdoe@one.test", "A Group"},
      {nullptr, "x", "y", "x@y", nullptr}}},
    {"TwoGroups", "g1: a@b; g2: c@d, e@f;",
     {{nullptr, "a", "b", "a@b", "g1"}, {nullptr, "c", "d", "c@d", "g2"}, {nullptr, "e", "f", "e@f", "g2"}}},
    {"EmptyGroupOnly", "Undisclosed recipients:;", {}},  // RFC 5322 A.1.3
    {"UnclosedGroup", "team: a@b, c@d",
     {{nullptr, "a", "b", "a@b", "team"}, {nullptr, "c", "d", "c@d", "team"}}},
    {"Comments", "Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>",  // RFC 5322 A.5
     {{"Pete", "pete", "silly.test", "pete@silly.test", nullptr}}},
    {"NestedComments", "Jim (a (b (c)) d) <jim@x>", {{"Jim", "jim", "x", "jim@x", nullptr}}},
    {"CommentAfterAddrSpec", "a@b (Comment)", {{nullptr, "a", "b", "a@b", nullptr}}},
    {"ObsoleteDomainSpaces", "John Doe <jdoe@machine(comment).  example>",  // RFC 5322 A.6.3
     {{"John Doe", "jdoe", "machine.example", "jdoe@machine.example", nullptr}}},
    {"ObsoleteRouteAndEmptyMember", "Mary Smith <@node.test:mary@example.net>, , jdoe@test  . example",  // A.6.3
     {{"Mary Smith", "mary", "example.net", "mary@example.net", nullptr},
      {nullptr, "jdoe", "test.example", "jdoe@test.example", nullptr}}},
    {"RouteOfTwo", "<@x,@y:a@b>", {{nullptr, "a", "b", "a@b", nullptr}}},
    {"ObsoleteDisplayWithDot", "John Q. Public <jqp@e>", {{"John Q. Public", "jqp", "e", "jqp@e", nullptr}}},
    {"QuotedLocal", "\"a b\"@c", {{nullptr, "a b", "c", "a b@c", nullptr}}},
    {"EmptyQuotedLocal", "\"\"@x", {{nullptr, "", "x", "@x", nullptr}}},
    {"EmptyQuotedAlone", "\"\"", {}},
    {"EmptyQuotedDisplay", "\"\" <a@b>", {{nullptr, "a", "b", "a@b", nullptr}}},
    {"DomainLiteral", "a@[1.2.3.4]", {{nullptr, "a", "[1.2.3.4]", "a@[1.2.3.4]", nullptr}}},
    {"MissingCommaAddrSpecs", "a@b c@d", {{nullptr, "a", "b", "a@b", nullptr}, {nullptr, "c", "d", "c@d", nullptr}}},
    {"MissingCommaAngles", "Jane <j@x> Jim <k@y>",
     {{"Jane", "j", "x", "j@x", nullptr}, {"Jim", "k", "y", "k@y", nullptr}}},
    {"MissingCommaBeforeAngle", "a@b <c@d>", {{nullptr, "a", "b", "a@b", nullptr}, {nullptr, "c", "d", "c@d", nullptr}}},
    {"NameBeforeBareAddrSpec", "John j@x", {{"John", "j", "x", "j@x", nullptr}}},
    {"BareLocal", "root", {{nullptr, "root", nullptr, "root", nullptr}}},
    {"BareLocalsAndAddress", "root, postmaster@x",
     {{nullptr, "root", nullptr, "root", nullptr}, {nullptr, "postmaster", "x", "postmaster@x", nullptr}}},
    {"AngleWithoutDomain", "Admin <root>", {{"Admin", "root", nullptr, "root", nullptr}}},
    {"AtWithoutDomain", "x@", {{nullptr, "x", nullptr, "x", nullptr}}},
    {"HighBytesKept", "J\xc3\xbcrgen <j@x>", {{"J\xc3\xbcrgen", "j", "x", "j@x", nullptr}}},
    {"UnclosedAngle", "x <a@b", {{"x", "a", "b", "a@b", nullptr}}},
    {"UnclosedAngleBeforeNext", "<a@b <c@d>", {{nullptr, "a", "b", "a@b", nullptr}, {nullptr, "c", "d", "c@d", nullptr}}},
    {"CommaInsideAngle", "<a@b, c@d>", {{nullptr, "a", "b", "a@b", nullptr}, {nullptr, "c", "d", "c@d", nullptr}}},
    {"UnclosedQuoteRunsToEnd", "\"unclosed <a@b>", {{nullptr, "unclosed <a@b>", nullptr, "unclosed <a@b>", nullptr}}},
    {"StrayClosers", ") > ] a@b", {{nullptr, "a", "b", "a@b", nullptr}}},
    {"Empty", "", {}},
    {"Spaces", " \t\r\n ", {}},
    {"OnlyCommas", ", , ,", {}},
    {"NullAddress", "<>", {}},
    {"OnlyAt", "@", {}},
    {"UnclosedComment", "(((", {}},
    {"UnclosedCommentHidesAddress", "(a@b", {}},
    {"RouteWithoutEnd", "<@x,@y>", {}},
};

// Some rules that the rows settle together: comments vanish wherever they stand, a route in front
// of the address is dropped, and an empty quoted display name counts as absent. An unclosed quote
// runs to the end of the text and becomes a local part, whereas an unclosed comment swallows the
// rest and leaves nothing.
INSTANTIATE_TEST_SUITE_P(MailAddr, Parse, ::testing::ValuesIn(kParseCases), case_name<ParseCase>);

class MailAddr : public mailtest::MailTest {};

// Releasing is allowed on a null list and on a null address of a list. The live count of 0 at the
// end shows that both mailboxes of p and their strings are gone before its destructor runs.
TEST_F(MailAddr, NullTextAndFreeOfNothing) {
    EXPECT_EQ(mailaddr_parse(nullptr), nullptr);
    mailaddr_t *l = nullptr;
    mailaddr_free(&l);
    mailaddr_free(nullptr);
    Parsed p("a@b, c@d");
    mailaddr_free(&p.list);
    EXPECT_EQ(p.list, nullptr);
    EXPECT_EQ(slab_debug_live_blocks("mailaddr"), 0);
}

struct MatchCase {
    const char *name;
    const char *address;
    const char *list;
    // 2 when a whole address agrees, 1 when only a local part does, 0 when neither does.
    int expected;
};

class Match : public mailtest::MailTestP<MatchCase> {};

// Both sides go through the parser first, so display names and comments are already set apart when
// the match is made.
TEST_P(Match, Result) {
    const MatchCase &c = GetParam();
    Parsed a(c.address), l(c.list);
    EXPECT_EQ(mailaddr_match(a.list, l.list), c.expected);
}

// The best result in the list counts, not the first: a@b meets a@c with 1, but the search has to
// go on to A@B for 2. Case is ignored in the local part as well as in the domain. An equal domain
// alone is worth nothing, and ab matches neither a nor abc, as local parts are compared in full.
const MatchCase kMatchCases[] = {
    {"SameAddrSpec", "a@b.example", "x@y, a@b.example", 2},
    {"CaseIgnored", "John.Doe@Example.COM", "Someone <john.doe@example.com>", 2},
    {"DisplayNamesIgnored", "Ann <ann@x>", "Bob <ann@x>", 2},
    {"AddrSpecBeatsEarlierLocal", "a@b", "a@c, A@B", 2},
    {"SameLocalOtherDomain", "joe@one.test", "JOE@two.test", 1},
    {"BareLocalAgainstFull", "root", "root@host", 1},
    {"NoMatch", "a@b", "c@d, e@f", 0},
    {"DomainAloneDoesNotMatch", "a@b", "c@b", 0},
    {"PrefixIsNotEqual", "ab@c", "a@c, abc@c", 0},
};

INSTANTIATE_TEST_SUITE_P(MailAddr, Match, ::testing::ValuesIn(kMatchCases), case_name<MatchCase>);

// A null list is a legal argument on either side, which matters since the parser returns null for
// text without mailboxes.
TEST_F(MailAddr, MatchOfNullIsZero) {
    Parsed a("a@b");
    EXPECT_EQ(mailaddr_match(nullptr, a.list), 0);
    EXPECT_EQ(mailaddr_match(a.list, nullptr), 0);
}

TEST_F(MailAddr, GroupNameSharedAndReleasedOnce) {
    // Many mailboxes behind a long group name: one copy of the name, and
    // the release of the whole list leaves nothing (the fixture checks).
    std::string text = std::string(5000, 'g') + ":";
    for (int i = 0; i < 2000; ++i)
        text += "m" + std::to_string(i) + "@x,";
    text += ";last@y";
    // Brings the peak down to what is live now, so the later difference measures this parse alone.
    slab_debug_reset_peak();
    const long before = slab_debug_peak_bytes();
    Parsed p(text.c_str());
    ASSERT_NE(p.list, nullptr);
    size_t count = 0;
    const mailaddr_t *m = p.list;
    // Compares the pointers, not the text: all members must refer to the same copy of the name.
    // The loop stops on the last mailbox without counting it, so count covers the 2000 members and
    // m is left on last@y, which stands behind the semicolon and has no group.
    for (; m->next; m = m->next, ++count)
        ASSERT_EQ(m->group, p.list->group);
    EXPECT_EQ(count, 2000u);
    EXPECT_STREQ(m->addr_spec, "last@y");
    EXPECT_EQ(m->group, nullptr);
    EXPECT_EQ(std::string(p.list->group), std::string(5000, 'g'));
    // A copy for each mailbox would take at least 2000 * 5001 bytes for the names alone, above
    // this bound of 10000000, while one shared copy leaves ample room for the mailboxes
    // themselves.
    EXPECT_LT(slab_debug_peak_bytes() - before, 2000L * 5000) << "the group name was copied per mailbox";
}

struct HostileCase {
    const char *name;
    const char *unit; // repeated 20000 times
    // Total expected from the whole run, not from one unit.
    size_t mailboxes;
};

class Hostile : public mailtest::MailTestP<HostileCase> {};

// Long runs of broken syntax: no crash, no overrun (sanitizer builds), and
// the mailboxes that the run holds.
TEST_P(Hostile, LongRuns) {
    const HostileCase &c = GetParam();
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += c.unit;
    Parsed p(text.c_str());
    size_t n = 0;
    // Walks the list with a loop; it may hold 20000 mailboxes.
    for (const mailaddr_t *m = p.list; m; m = m->next)
        ++n;
    EXPECT_EQ(n, c.mailboxes);
}

// Only units with a complete address count once per repeat: "a@b " does so without commas, and in
// "<a@b<" the next angle ends the open one. The 20000 quotes pair up into empty strings, which
// give no mailbox, while the backslashes run together into a single local part.
const HostileCase kHostileCases[] = {
    {"OpenParens", "(", 0},
    {"OpenAngles", "<", 0},
    {"QuotePairsEmptyLocal", "\"", 0},
    {"BackslashesOneAtom", "\\", 1},
    {"Closers", ")>];", 0},
    {"MissingCommas", "a@b ", 20000},
    {"Routes", "<@a,@b:", 0},
    {"Groups", "g:", 0},
    {"Ats", "@", 0},
    {"AnglesInsideAngles", "<a@b<", 20000},
};

INSTANTIATE_TEST_SUITE_P(MailAddr, Hostile, ::testing::ValuesIn(kHostileCases), case_name<HostileCase>);

// With 200000 levels, a parser that called itself for each would risk running out of stack. The
// address is found only if the depth returns to zero exactly at the last closing parenthesis: one
// level too many would hide a@b inside the comment.
TEST_F(MailAddr, DeepCommentNestingIsCounted) {
    std::string text = std::string(200000, '(') + std::string(200000, ')') + "a@b";
    Parsed p(text.c_str());
    ASSERT_NE(p.list, nullptr);
    EXPECT_STREQ(p.list->addr_spec, "a@b");
}

// The text brings together a shared group name, a quoted display name, a route and mailboxes
// without a domain, so that failures can strike in the different parts of the parse.
TEST_F(MailAddr, NoMemoryGivesNullAndLeaksNothing) {
    const char *text = "Team: \"Doe, J\" <j@x>, k@y; Root <@r:root>, z";
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        f.arm();
        mailaddr_t *l = mailaddr_parse(text);
        f.disarm();
        if (f.failed()) {
            // A list that is short of a mailbox or a part must not pass for a full result, so one
            // failed allocation, even if later ones would succeed, turns the whole parse into
            // null.
            EXPECT_EQ(l, nullptr);
        } else {
            EXPECT_EQ(shown(l), shown(std::vector<Box>{{"Doe, J", "j", "x", "j@x", "Team"},
                                                      {nullptr, "k", "y", "k@y", "Team"},
                                                      {"Root", "root", nullptr, "root", nullptr},
                                                      {nullptr, "z", nullptr, "z", nullptr}}));
        }
        // Serves both outcomes, since releasing a null list does nothing.
        mailaddr_free(&l);
    });
}

} // namespace

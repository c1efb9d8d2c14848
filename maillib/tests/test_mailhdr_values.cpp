// Field values: parsing on demand, matching by pattern and by address, and
// parsed values that follow their lines.
#include <string>

#include "maillib.h"
#include "mailhdr_testing.hpp"

namespace {

using Values = mailhdrtest::HeaderTest;

// The continuation line keeps its leading space, so joining "Hello" and " World" with nothing
// between them gives "Hello World". Patterns ignore case and must cover the whole value: "*hello
// w*" matches, while plain "hello" does not.
TEST_F(Values, TextFieldJoinsLinesAndKeepsItsParse) {
    feed({"Subject: Hello", " World"});
    mailhdr_field_t *r = mailhdr_get(h, 4);
    ASSERT_EQ(mailhdr_parse_fld(r), 0);
    // The pointer is kept because equal text alone would not show whether the second call parsed
    // again.
    const void *first = r->parsed;
    EXPECT_STREQ(static_cast<const char *>(r->parsed), "Hello World");
    ASSERT_EQ(mailhdr_parse_fld(r), 0);
    EXPECT_EQ(r->parsed, first) << "a second parse reuses the value";
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "*hello w*"), 1);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "*hello w*"), 1);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "hello"), 0);
    EXPECT_EQ(mailhdr_fldname_match(h, "SUBJECT", "HELLO?WORLD"), 1);
}

// The first line has no trailing comma, so two separate addresses come out only because the parser
// puts a comma between the lines when joining them.
TEST_F(Values, AddressFieldsParseJoinedWithComma) {
    feed({"To: Ann <ann@example.org>", " bob@example.org"});
    mailhdr_field_t *r = mailhdr_get(h, 6);
    ASSERT_EQ(mailhdr_parse_fld(r), 0);
    auto *a = static_cast<const mailaddr_t *>(r->parsed);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->next, nullptr);
    EXPECT_STREQ(a->addr_spec, "ann@example.org");
    EXPECT_STREQ(a->next->addr_spec, "bob@example.org");
    EXPECT_EQ(a->next->next, nullptr);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 6, "BOB@Example.org"), 1);
    // The pattern is itself parsed as an address and only the addr-spec is compared, so the
    // display name "Someone" need not agree with "Ann".
    EXPECT_EQ(mailhdr_fldnumber_match(h, 6, "Someone <ann@example.org>"), 1);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 6, "carl@example.org"), 0);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 6, ""), 0) << "a pattern holding no address";
}

// A failed parse returns -1 and leaves parsed null, and a match on such a field reports 0 rather
// than an error.
TEST_F(Values, EmptyOrGarbageAddressFieldsDoNotParse) {
    feed({"From:", "Cc: <<<\"unbalanced", "Sender: ()"});
    EXPECT_EQ(mailhdr_parse_fld(mailhdr_get(h, 3)), -1);
    EXPECT_EQ(mailhdr_get(h, 3)->parsed, nullptr);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 3, "a@b"), 0);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 7, "a@b"), 0);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 5, "a@b"), 0);
}

TEST_F(Values, OtherFieldsMatchByName) {
    feed({"X-A: foo", "X-B: bar", "X-A: baz"});
    EXPECT_EQ(mailhdr_fldname_match(h, "x-a", "baz"), 1);
    EXPECT_EQ(mailhdr_fldname_match(h, "X-A", "bar"), 0);
    EXPECT_EQ(mailhdr_fldname_match(h, "X-B", "bar"), 1);
    EXPECT_EQ(mailhdr_fldname_match(h, "X-C", "*"), 0);
    // Even "*" finds nothing under this number, although three X- fields are present.
    EXPECT_EQ(mailhdr_fldnumber_match(h, 53, "*"), 0);
}

// One matching record is enough, wherever it stands: "*by mx" fits only the third Received and
// "b@x" only the second To.
TEST_F(Values, RepeatableFieldsSearchEveryRecord) {
    feed({"Received: from a", "Received: from b", "Received: from c by mx", "To: a@x", "To: b@x"});
    EXPECT_EQ(mailhdr_fldnumber_match(h, 1, "*by mx"), 1);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 1, "from d"), 0);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 6, "b@x"), 1);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 2, "*"), 0) << "an absent field";
}

// Unlike To above, a second From line replaces the first instead of adding a record.
TEST_F(Values, SingleAddressFieldKeepsOnlyItsLastLine) {
    feed({"From: first@x", "From: second@x"});
    EXPECT_EQ(mailhdr_fldnumber_match(h, 3, "first@x"), 0);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 3, "second@x"), 1);
}

TEST_F(Values, PatternsWithBracketsAndBackslashes) {
    feed({"Subject: [SPAM] offer*now"});
    // After C++ unescaping, the first pattern is \[spam\]*, where the backslashes make the
    // brackets literal. In the second, [[] is a set holding only "[". An unclosed set or a lone
    // backslash matches nothing.
    struct Case {
        const char *pattern;
        int match;
    } cases[] = {{"\\[spam\\]*", 1}, {"[[]SPAM]*", 1}, {"*offer\\*now", 1}, {"[", 0}, {"*[", 0}, {"\\", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(mailhdr_fldnumber_match(h, 4, c.pattern), c.match) << c.pattern;
}

// Each match leaves a parsed value behind, so every later change to the lines must drop it, or the
// next match would still see the old text.
TEST_F(Values, ParsedValueFollowsItsLines) {
    feed({"Subject: one"});
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "one"), 1);
    feed({" two"});
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "one two"), 1) << "a continuation line";
    // A repeated Subject adds its line to the existing ones with no space: "one", " two" and
    // "three" join to "one twothree".
    feed({"Subject: three"});
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "one twothree"), 1) << "a repeated field line";
    mailhdr_set_string(h, 4, "four");
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "four"), 1) << "a set operation";
    feed({"From: a@x"});
    EXPECT_EQ(mailhdr_fldnumber_match(h, 3, "a@x"), 1);
    feed({"From: b@x"});
    EXPECT_EQ(mailhdr_fldnumber_match(h, 3, "a@x"), 0) << "the replaced address no longer matches";
    EXPECT_EQ(mailhdr_fldnumber_match(h, 3, "b@x"), 1);
    mailhdr_set_string(h, 4, "=?ISO-8859-1?Q?caf=E9?=");
    // This match parses the still encoded text, so the match after decoding succeeds only if that
    // value is discarded.
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "*caf=E9*"), 1);
    mailhdr_mimedecode(h);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 4, "caf\xc3\xa9"), 1) << "decoded lines";
}

TEST_F(Values, ThousandRecipients) {
    std::string to = "To: ";
    // Each address brings its own separator, so the list needs one more address after the loop to
    // end without a comma.
    for (int i = 0; i < 1000; ++i)
        to += "user" + std::to_string(i) + "@example.org, ";
    to += "last@example.org";
    feed({to.c_str()});
    EXPECT_EQ(mailhdr_fldnumber_match(h, 6, "user999@example.org"), 1);
    EXPECT_EQ(mailhdr_fldnumber_match(h, 6, "last@example.org"), 1);
    // The loop stops at user999, so this address is absent although user100 is a prefix of it.
    EXPECT_EQ(mailhdr_fldnumber_match(h, 6, "user1000@example.org"), 0);
}

TEST_F(Values, ParseAndMatchWithoutMemory) {
    feed({"Subject: a", " b", "To: a@x, b@y", "To: c@z", "X-A: q"});
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        // The copy is made before the fault is armed, so the injected failures hit only parsing
        // and matching.
        mailhdr_t *c = mailhdr_copy(h); // fresh records without parsed values
        ASSERT_NE(c, nullptr);
        f.arm();
        int subject = mailhdr_fldnumber_match(c, 4, "a b");
        int to = mailhdr_fldnumber_match(c, 6, "c@z");
        int other = mailhdr_fldname_match(c, "x-a", "q");
        int parse = mailhdr_parse_fld(mailhdr_get(c, 6));
        f.disarm();
        // With a failed allocation the four results may be anything; without one, the three
        // matches give 1 each, hence the sum of 3.
        if (!f.failed()) {
            EXPECT_EQ(subject + to + other, 3);
            EXPECT_EQ(parse, 0);
        }
        // Whatever failed is retried afresh and now succeeds.
        EXPECT_EQ(mailhdr_fldnumber_match(c, 4, "a b"), 1);
        EXPECT_EQ(mailhdr_fldnumber_match(c, 6, "c@z"), 1);
        EXPECT_EQ(mailhdr_fldname_match(c, "x-a", "q"), 1);
        mailhdr_free(c);
    });
}

} // namespace

// Header catalogue and header object: lookups, line parsing, access, set,
// delete, copy, and their "no memory" paths.
#include <strings.h>

#include <cstdint>
#include <string>
#include <vector>

#include "maillib.h"
#include "mailhdr_testing.hpp"

namespace {

using mailtest::MailTest;
using mailhdrtest::Lines;
using mailhdrtest::lines_of;
using Header = mailhdrtest::HeaderTest;

// Records of one list as (name, lines) pairs.
std::vector<std::pair<std::string, Lines>> records(const mailhdr_t *h, int32_t number) {
    // A record without lines still gives a pair, with empty Lines, so comparisons tell it from a
    // missing record. `number` indexes the array unchecked and must lie within 0 to
    // MAILHDR_FLD_COUNT - 1.
    std::vector<std::pair<std::string, Lines>> out;
    for (const mailhdr_field_t *r = h->fields[number]; r; r = r->next)
        out.emplace_back(r->name, lines_of(r->value));
    return out;
}

// ------------------------------------------------------------- catalogue

TEST(Catalogue, NumbersNamesAndTypes) {
    // These catalogue tests run without the fixture that calls mailhdr_init, so they call it
    // themselves; the last check here shows that a repeated call also returns 0.
    mailhdr_init();
    struct Case {
        const char *name;
        int32_t number;
    } cases[] = {
        {"Subject", 4}, {"sUbJeCt", 4}, {"SUBJECT", 4}, {"Content-Type", 32}, {"x-moxrectime", 35},
        {"Other", 53}, {"Other:", 53}, {"", 53}, {"X-Unknown", 53}, {"Subject ", 53},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mailhdr_getfldnumber(c.name), c.number) << '"' << c.name << '"';
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        const char *name = mailhdr_getfldname(n);
        ASSERT_NE(name, nullptr) << n;
        if (n != MAILHDR_FLD_OTHER) {
            EXPECT_EQ(mailhdr_getfldnumber(name), n) << name;
        }
    }
    EXPECT_STREQ(mailhdr_getfldname(31), "Mime-Version");
    EXPECT_STREQ(mailhdr_getfldname(53), "Other:");
    EXPECT_EQ(mailhdr_getfldname(54), nullptr);
    EXPECT_EQ(mailhdr_getfldname(-1), nullptr);
    // The types are 1 for one record per line, 2 for a single address and 3 for an address list. A
    // number outside the catalogue gives 0, which is also the type that Subject has in the table
    // further down, so a 0 alone does not show that a number is invalid.
    EXPECT_EQ(mailhdr_getfldtype(53), 1);
    EXPECT_EQ(mailhdr_getfldtype(3), 2);
    EXPECT_EQ(mailhdr_getfldtype(6), 3);
    EXPECT_EQ(mailhdr_getfldtype(54), 0);
    EXPECT_EQ(mailhdr_getfldtype(-1), 0);
    EXPECT_EQ(mailhdr_init(), 0);
}

// The name runs up to the first colon, or to the end of the text when there is none. A blank
// before the colon counts as part of the name, so "Content-Type : text/plain" is looked up as
// "Content-Type " and gives 53, and ":Date" has an empty name.
TEST(Catalogue, NameInString) {
    struct Case {
        const char *text;
        int32_t number;
    } cases[] = {
        {"Content-Type: text/plain", 32}, {"Content-Type", 32}, {"Content-Type : text/plain", 53},
        {"Date:", 2}, {":Date", 53}, {"", 53},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mailhdr_getfldnumber_in_string(c.text), c.number) << c.text;
    EXPECT_EQ(mailhdr_getfldnumber_in_string(nullptr), 53);
    // A name is cut at 2046 characters: a long text never reads further.
    std::string longname(100000, 'x');
    EXPECT_EQ(mailhdr_getfldnumber_in_string(longname.c_str()), 53);
}

// The lookup is hashed; the plain walk over the catalogue with strcasecmp is
// what it must agree with, on names generated around the catalogue's own:
// each name in mixed case, cut short, lengthened, with one character
// changed (to a letter, a digit, a punctuation mark, a control character
// that differs from a digit, "-" or ":" only in the bit that folds letter
// case, or a byte from 0x80 up), and random names of catalogue lengths.
int32_t number_by_walk(const char *name) {
    // Numbers are tried in rising order and the first match wins. "Other:" matches the catalogue's
    // entry 53 and an unmatched name falls through to the return below, so both end in the same
    // number.
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n)
        if (strcasecmp(mailhdr_getfldname(n), name) == 0)
            return n;
    return MAILHDR_FLD_OTHER;
}

std::vector<std::string> names_around_catalogue() {
    // The fixed seed gives the same names on every run, so a failure can be repeated. The shift
    // drops the low 8 bits, which repeat after short periods in a generator modulo 2**32: the
    // lowest one merely alternates.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    // Setting bit 0x20 turns \r (0x0D) into "-" (0x2D), 0x14 into "4" (0x34), 0x1A into ":"
    // (0x3A), "@" into "`" and "[" into "{". A lookup that folds case by setting this bit on every
    // byte would confuse these pairs. A hex escape swallows any hex digits after it, so no digit
    // or letter from a to f may directly follow one here.
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.: \x80\xc4\xe4\xff\r\x14\x1a@[`{";
    std::vector<std::string> names;
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        const std::string name = mailhdr_getfldname(n);
        for (int round = 0; round < 40; ++round) {
            std::string mixed = name;
            for (char &c : mixed)
                if (next(2))
                    c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : (c >= 'A' && c <= 'Z') ? c + 32 : c);
            names.push_back(mixed);
            // The length drawn is below the full one: "Subject" is cut to between 0 and 6
            // characters, so the empty name can occur. The catalogue's names must not be empty,
            // since a bound of 0 would divide by zero in next().
            names.push_back(mixed.substr(0, next(static_cast<uint32_t>(mixed.size()))));
            names.push_back(mixed + alphabet[next(static_cast<uint32_t>(alphabet.size()))]);
            std::string changed = mixed;
            // The new character may equal the old one, so some of these names are still in the
            // catalogue; the test therefore takes its expected number from the walk and not from
            // how the name was made. Since C++17 the right side is evaluated first: the character
            // is drawn before its position.
            changed[next(static_cast<uint32_t>(changed.size()))] = alphabet[next(static_cast<uint32_t>(alphabet.size()))];
            names.push_back(changed);
            std::string random(name.size(), ' ');
            for (char &c : random)
                c = alphabet[next(static_cast<uint32_t>(alphabet.size()))];
            names.push_back(random);
        }
    }
    return names;
}

TEST(Catalogue, LookupAgreesWithPlainWalk) {
    mailhdr_init();
    const std::vector<std::string> names = names_around_catalogue();
    int known = 0;
    for (const std::string &name : names) {
        int32_t want = number_by_walk(name.c_str());
        // The 40 mixed-case forms of each name other than entry 53 count as known, because the
        // walk ignores case; cut, lengthened and changed forms land mostly on the other side.
        known += want != MAILHDR_FLD_OTHER;
        ASSERT_EQ(mailhdr_getfldnumber(name.c_str()), want) << '"' << name << '"';
        // The alphabet holds ":", so a generated name may contain one, and the name in the string
        // then ends there. "Subject:" gives 53 when looked up as a whole, but the text "Subject::
        // value" is cut to "Subject" and gives 4.
        ASSERT_EQ(mailhdr_getfldnumber_in_string((name + ": value").c_str()),
                  name.find(':') == std::string::npos ? want : number_by_walk(name.substr(0, name.find(':')).c_str()))
            << '"' << name << '"';
    }
    // The generator reaches both sides: names of the catalogue and names outside it.
    EXPECT_GT(known, 1000);
    EXPECT_GT(static_cast<int>(names.size()) - known, 1000);
}

// --------------------------------------------------------------- parsing

TEST_F(Header, StorageByFieldType) {
    // One line or more for each way of storing. Subject gathers its lines in one record under the
    // catalogue's spelling, From keeps the last line only, and To gets a record per line. Unknown
    // names share list 53 with their spelling kept, among them "Subject " with its blank. Blanks
    // after the colon are dropped, and "Subject:" adds an empty line.
    feed({"SUBJECT: Hello", "X-Test:    abc", "x-test: def", "From: a", "From: b", "To: a", "To: b",
          "Subject: two", "Subject:", "Subject : x"});
    EXPECT_EQ(records(h, 4), (std::vector<std::pair<std::string, Lines>>{{"Subject", {"Hello", "two", ""}}}));
    EXPECT_EQ(records(h, 3), (std::vector<std::pair<std::string, Lines>>{{"From", {"b"}}}));
    EXPECT_EQ(records(h, 6), (std::vector<std::pair<std::string, Lines>>{{"To", {"a"}}, {"To", {"b"}}}));
    EXPECT_EQ(records(h, 53), (std::vector<std::pair<std::string, Lines>>{
                                  {"X-Test", {"abc"}}, {"x-test", {"def"}}, {"Subject ", {"x"}}}));
    // Lookup by name ignores case and returns the first of several matches. By number, field 53
    // gives no value even though it has records, since they belong to different names. Deleting by
    // name removes both spellings and leaves only "Subject ".
    EXPECT_STREQ(mailhdr_nameget(h, "X-TEST")->value->text, "abc");
    EXPECT_EQ(lines_of(mailhdr_nameget_value(h, "subject ")), Lines{"x"});
    EXPECT_EQ(mailhdr_get_value(h, 53), nullptr);
    EXPECT_EQ(mailhdr_namedelete(h, "x-Test"), 0);
    EXPECT_EQ(records(h, 53).size(), 1u);
}

TEST_F(Header, ContinuationLinesKeepTheirWhiteSpace) {
    // A continuation becomes a further entry in the list of the record parsed last; it is not
    // joined to the line before it. Its leading tab or blanks stay, unlike the blanks after a
    // colon.
    feed({"Subject: one", "\ttwo", "To: x@y", "  , z@w"});
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 4)), (Lines{"one", "\ttwo"}));
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 6)), (Lines{"x@y", "  , z@w"}));
}

TEST_F(Header, RejectedLines) {
    struct Case {
        const char *line;
        int code;
        const char *message;
    } cases[] = {
        {" x", -1, "first line is a concatination line"},
        {"\tx", -1, "first line is a concatination line"},
        {"no colon here", -2, "no hdr fld found"},
        {"", -2, "no hdr fld found"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mailhdr_parseline(h, c.line), c.code) << '"' << c.line << '"';
        EXPECT_STREQ(mailhdr_parse_errorstr(), c.message);
    }
    // Success does not reset the message, which is still that of the last row above. Callers must
    // therefore go by the return code and read the message only after a failure.
    feed({"Subject: ok", " more"});
    EXPECT_STREQ(mailhdr_parse_errorstr(), "no hdr fld found") << "success keeps the last message";
}

TEST_F(Header, HostileLines) {
    std::string huge = "Subject: " + std::string(100000, 'a');
    std::string high = "X-\xe4\xf6\xfc: \x80\xff";
    feed({huge.c_str(), high.c_str()});
    EXPECT_EQ(mailhdr_get_value(h, 4)->text, std::string(100000, 'a'));
    EXPECT_EQ(records(h, 53), (std::vector<std::pair<std::string, Lines>>{{"X-\xe4\xf6\xfc", {"\x80\xff"}}}));
    // Numbers on either side of the catalogue must be answered without indexing the array: the
    // getters give null and a delete returns 0.
    EXPECT_EQ(mailhdr_get(h, 54), nullptr);
    EXPECT_EQ(mailhdr_get(h, -1), nullptr);
    EXPECT_EQ(mailhdr_get_value(h, 54), nullptr);
    EXPECT_EQ(mailhdr_delete(h, 99), 0);
}

TEST_F(Header, ManyRecordsAndLinesAppendInOrder) {
    // Appending takes constant time, so 20 000 records and lines stay fast.
    for (int i = 0; i < 20000; ++i) {
        // The X-Other line makes a record of another list the current one, so each new Received
        // record has to find the end of its own list again, and " c" must go to the Received
        // record just made.
        std::string line = "Received: r" + std::to_string(i);
        ASSERT_EQ(mailhdr_parseline(h, line.c_str()), 0);
        ASSERT_EQ(mailhdr_parseline(h, " c"), 0);
        ASSERT_EQ(mailhdr_parseline(h, "X-Other: o"), 0);
    }
    // Each record's text carries its round number, so a lost, doubled or swapped record shows at
    // the first position where it differs.
    int count = 0;
    for (const mailhdr_field_t *r = h->fields[1]; r; r = r->next, ++count)
        ASSERT_EQ(lines_of(r->value), (Lines{"r" + std::to_string(count), " c"}));
    EXPECT_EQ(count, 20000);
}

// Lines from none to several times the header's chunks of storage long, in
// an order in which records take lines when others were made after them: a
// text field that gathers lines, an address field whose line is replaced by
// a longer or shorter one, continuation lines after either; the header and
// its copy must hold what the storage rules say.
TEST_F(Header, LinesOfEveryLengthStayWithTheirRecords) {
    struct Field {
        const char *name;
        int32_t number;
        int32_t type;
    } fields[] = {{"Subject", 4, 0}, {"From", 3, 2}, {"To", 6, 3}, {"Received", 1, 1}, {"X-Other", 53, 1}};
    std::vector<std::pair<std::string, Lines>> model[MAILHDR_FLD_COUNT];
    // This points into a vector of the model, where a push_back may move the elements. It stays
    // valid because it is set anew after each new record, and a continuation adds to the lines of
    // a record, not to the list of records.
    std::pair<std::string, Lines> *current = nullptr;
    mailhdrtest::Lcg next{2027};
    for (int i = 0; i < 800; ++i) {
        // About one line in five has up to 5999 characters and the others up to 99; a length of 0
        // is possible, so empty lines are covered too.
        std::string text(next(5) == 0 ? next(6000) : next(100), static_cast<char>('a' + next(26)));
        if (current && next(3) == 0) {
            ASSERT_EQ(mailhdr_parseline(h, ("\t" + text).c_str()), 0) << i;
            current->second.push_back("\t" + text);
            continue;
        }
        const Field &f = fields[next(5)];
        ASSERT_EQ(mailhdr_parseline(h, (std::string(f.name) + ": " + text).c_str()), 0) << i;
        auto &list = model[f.number];
        // The list types get a record for each line; the other two types reuse their first record.
        // For an address the earlier lines go, continuations included: "From: a", "\tb", "From: c"
        // leaves one record holding only "c".
        if (list.empty() || f.type == MAILHDR_FLDTYPE_TEXTLIST || f.type == MAILHDR_FLDTYPE_ADDRLIST)
            list.push_back({f.name, {}});
        current = f.type == MAILHDR_FLDTYPE_TEXTLIST || f.type == MAILHDR_FLDTYPE_ADDRLIST ? &list.back() : &list[0];
        if (f.type == MAILHDR_FLDTYPE_ADDR)
            current->second.clear();
        current->second.push_back(text);
    }
    // The copy is compared with the model and not only with the header, so an error shared by both
    // would still show. Fields that got no line are compared as well and must be empty in both.
    mailhdr_t *c = mailhdr_copy(h);
    ASSERT_NE(c, nullptr);
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n) {
        EXPECT_EQ(records(h, n), model[n]) << n;
        EXPECT_EQ(records(c, n), model[n]) << n;
    }
    mailhdr_free(c);
}

// Fields deleted and parsed again, and an address replaced by itself, take
// the room they had: the header's memory stays what it was after the first
// round.
TEST_F(Header, FieldsDeletedAndParsedAgainTakeNoMoreMemory) {
    feed({"Subject: s", " t", "X-A: 1", "To: a@b", "From: x@y", "Received: r"});
    long blocks = 0, bytes = 0;
    for (int round = 0; round < 50; ++round) {
        mailhdr_namedelete(h, "X-A");
        mailhdr_delete(h, 4);
        mailhdr_delete(h, 6);
        feed({"X-A: 1", "Subject: s", " t", "To: a@b", "From: longer@example.org", " (a comment)"});
        // The first round may still take room, because From grows from "x@y" to a longer address
        // with a continuation. Later rounds repeat the same lines, so from here on the counts must
        // not change.
        if (round == 0) {
            blocks = slab_debug_live_blocks(nullptr);
            bytes = slab_debug_live_bytes(nullptr);
        }
        ASSERT_EQ(slab_debug_live_blocks(nullptr), blocks) << "round " << round;
        ASSERT_EQ(slab_debug_live_bytes(nullptr), bytes) << "round " << round;
    }
    // After 50 rounds From still has two lines, not 100, though it is never deleted: a new address
    // line drops the old continuation along with the old address.
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 3)), (Lines{"longer@example.org", " (a comment)"}));
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 4)), (Lines{"s", " t"}));
}

// ------------------------------------------------------------ set/delete

TEST_F(Header, SetOperations) {
    feed({"Subject: old", "To: a@b"});
    // Setting null removes the lines but keeps the record. mailhdr_get_value then returns null, as
    // it does for a field without a record; only mailhdr_get tells the two apart.
    EXPECT_EQ(mailhdr_set_value(h, 4, nullptr), 0);
    EXPECT_EQ(mailhdr_get_value(h, 4), nullptr);
    ASSERT_NE(mailhdr_get(h, 4), nullptr) << "the record stays, without lines";
    // On an address list, setting a string adds a record after the existing ones and replaces
    // nothing.
    EXPECT_EQ(mailhdr_set_string(h, 6, "c@d"), 0);
    EXPECT_EQ(records(h, 6), (std::vector<std::pair<std::string, Lines>>{{"To", {"a@b"}}, {"To", {"c@d"}}}));
    stringlist_t *list = nullptr;
    ASSERT_GE(stringlist_append_string(&list, "x"), 0);
    ASSERT_GE(stringlist_append_string(&list, " y"), 0);
    EXPECT_EQ(mailhdr_set_value(h, 4, list), 0);
    // The caller keeps ownership of the list it passes: it is freed here, and the header's lines
    // are read afterwards, so they must be a copy.
    stringlist_free(&list);
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 4)), (Lines{"x", " y"}));
    // Field 53 stands for many names, so a set by number has no name to use and is refused with
    // -1, with or without lines.
    EXPECT_EQ(mailhdr_set_value(h, 53, nullptr), -1);
    EXPECT_EQ(mailhdr_set_string(h, 53, "x"), -1);
    // A line added after a set goes after the set lines.
    feed({"Subject: z"});
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 4)), (Lines{"x", " y", "z"}));
}

// A field set from its own lines, or from the text of its own line, when
// those are set lines (one block, as every field of a copy has): the new
// lines are a copy of the old, which must not be released before they are
// read.
TEST_F(Header, SetFromTheFieldsOwnSetLines) {
    feed({"Subject: first line", " second line", "From: a@b.example"});
    mailhdr_t *c = mailhdr_copy(h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mailhdr_set_value(c, 4, mailhdr_get_value(c, 4)), 0);
    EXPECT_EQ(lines_of(mailhdr_get_value(c, 4)), (Lines{"first line", " second line"}));
    EXPECT_EQ(mailhdr_set_value(c, 4, mailhdr_get_value(c, 4)), 0) << "again, over lines set just now";
    EXPECT_EQ(lines_of(mailhdr_get_value(c, 4)), (Lines{"first line", " second line"}));
    // The argument points at the second line of the very list that the call replaces. The text is
    // stored as given, so its leading blank stays, whereas parsing would drop blanks after the
    // colon.
    EXPECT_EQ(mailhdr_set_string(c, 4, mailhdr_get_value(c, 4)->next->text), 0);
    EXPECT_EQ(lines_of(mailhdr_get_value(c, 4)), Lines{" second line"});
    EXPECT_EQ(mailhdr_set_string(c, 3, mailhdr_get_value(c, 3)->text), 0) << "an address field";
    EXPECT_EQ(lines_of(mailhdr_get_value(c, 3)), Lines{"a@b.example"});
    mailhdr_free(c);
}

TEST_F(Header, ReceiveTime) {
    feed({"X-MOXRecTime: 5"});
    // A time of 0 is refused and leaves the old value. Negative times are accepted and stored as
    // signed decimal text, and each accepted time replaces the line before it.
    EXPECT_EQ(mailhdr_add_rectime(h, 0), -1);
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 35)), Lines{"5"});
    EXPECT_EQ(mailhdr_add_rectime(h, -5), 0);
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 35)), Lines{"-5"});
    EXPECT_EQ(mailhdr_add_rectime(h, 2147483647), 0);
    EXPECT_EQ(lines_of(mailhdr_get_value(h, 35)), Lines{"2147483647"});
    EXPECT_EQ(mailhdr_add_rectime(nullptr, 5), -1);
}

TEST_F(Header, DeleteRemovesEveryRecordAndClearsCurrent) {
    feed({"Received: a", "Received: b", "Received: c"});
    EXPECT_EQ(mailhdr_delete(h, 1), 0);
    EXPECT_EQ(h->fields[1], nullptr);
    EXPECT_EQ(mailhdr_parseline(h, " continuation"), -1) << "the deleted record no longer takes lines";
    // The two records to be deleted are not neighbours: one is the first of the list and the other
    // lies between X-B and X-C, which must stay linked in their order.
    feed({"X-A: 1", "X-B: 2", "x-a: 3", "X-C: 4"});
    mailhdr_namedelete(h, "X-a");
    EXPECT_EQ(records(h, 53), (std::vector<std::pair<std::string, Lines>>{{"X-B", {"2"}}, {"X-C", {"4"}}}));
    feed({"X-D: 5"});
    EXPECT_EQ(records(h, 53).back().first, "X-D") << "appending after a delete keeps the order";
    // X-D is the last record, so deleting it must move the end of the list back to X-C. Otherwise
    // X-E would be attached to a released record and the count of 3 (X-B, X-C, X-E) would not come
    // out.
    mailhdr_namedelete(h, "X-D");
    feed({"X-E: 6"});
    EXPECT_EQ(records(h, 53).size(), 3u);
}

TEST_F(Header, CopyIsDeepAndFresh) {
    feed({"Subject: s", " t", "To: a@b", "X-A: 1", "x-a: 2"});
    // This makes a record without lines for a field that was never parsed, a state that the copy
    // must keep. The date is set to a nonzero value so that the 0 expected in the copy proves that
    // it is not carried over.
    mailhdr_set_value(h, 7, nullptr);
    h->date = 99;
    mailhdr_t *c = mailhdr_copy(h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->date, 0u);
    EXPECT_EQ(c->current, nullptr);
    for (int32_t n = 0; n < MAILHDR_FLD_COUNT; ++n)
        EXPECT_EQ(records(c, n), records(h, n)) << n;
    ASSERT_NE(c->fields[7], nullptr);
    EXPECT_EQ(c->fields[7]->value, nullptr);
    EXPECT_NE(c->fields[4]->value, h->fields[4]->value);
    // The copy has no current record, so it refuses a continuation although it holds fields. The
    // line fed next goes to the original only, and the copy must still have its two records.
    EXPECT_EQ(mailhdr_parseline(c, " x"), -1);
    feed({"X-B: 3"});
    EXPECT_EQ(records(c, 53).size(), 2u);
    mailhdr_free(c);
}

// ------------------------------------------------------------ no memory

TEST_F(Header, ParseLineWithoutMemory) {
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        mailhdr_t *x = mailhdr_alloc();
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(mailhdr_parseline(x, "Subject: keep"), 0);
        f.arm();
        int a = mailhdr_parseline(x, "X-New: v");
        int b = mailhdr_parseline(x, " more");
        int c = mailhdr_parseline(x, "Subject: two");
        f.disarm();
        if (!f.failed()) {
            EXPECT_EQ(a | b | c, 0);
        } else {
            EXPECT_TRUE(a == -3 || b == -3 || c == -3);
            // Success keeps the message, so it belongs to the latest call that failed. With a =
            // -3, b = -1 and c = 0 that is b, and the text is the one for a continuation without a
            // field.
            int last = c ? c : b ? b : a;
            EXPECT_STREQ(mailhdr_parse_errorstr(), last == -3 ? "no memory" : "first line is a concatination line");
        }
        // Subject was the current field before X-New failed. The -1 allowed for " more" means that
        // the failed line also ends Subject's turn, so the continuation of a lost line is not
        // added to the wrong field.
        EXPECT_TRUE(a == 0 || a == -3);
        // Without a record for X-New there is no current field for " more".
        EXPECT_TRUE(b == 0 || b == -3 || (a == -3 && b == -1 && x->fields[53] == nullptr));
        EXPECT_STREQ(mailhdr_get_value(x, 4)->text, "keep");
        // Still usable.
        EXPECT_EQ(mailhdr_parseline(x, "Date: d"), 0);
        EXPECT_STREQ(mailhdr_get_value(x, 2)->text, "d");
        mailhdr_free(x);
    });
}

// The same once the header's storage is full, so that each of the lines
// needs more of it.
TEST_F(Header, ParseLineWithoutMemoryForMoreStorage) {
    const std::string fill = "X-Fill: " + std::string(700, 'f');
    const std::string big = "X-New: " + std::string(3000, 'v');
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        mailhdr_t *x = mailhdr_alloc();
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(mailhdr_parseline(x, fill.c_str()), 0);
        ASSERT_EQ(mailhdr_parseline(x, "Subject: keep"), 0);
        f.arm();
        int a = mailhdr_parseline(x, big.c_str());
        int b = mailhdr_parseline(x, " more");
        int c = mailhdr_parseline(x, "Subject: two");
        f.disarm();
        // Stricter than the test above: a failed allocation must show as -3 in at least one code,
        // and no code may be -3 without one.
        EXPECT_EQ(f.failed(), a == -3 || b == -3 || c == -3);
        EXPECT_TRUE(a == 0 || a == -3);
        EXPECT_TRUE(b == 0 || b == -3 || (a == -3 && b == -1));
        EXPECT_TRUE(c == 0 || c == -3);
        Lines subject{"keep"};
        if (c == 0)
            subject.push_back("two");
        EXPECT_EQ(lines_of(mailhdr_get_value(x, 4)), subject);
        // The expected lines follow from the return codes alone: a line that reported failure must
        // have left nothing behind. The 7 characters cut off are "X-New: ".
        Lines added;
        if (a == 0)
            added.push_back(big.substr(7));
        if (a == 0 && b == 0)
            added.push_back(" more");
        // After a failure, a missing record and a record without lines both count as correct,
        // since each compares as empty Lines.
        const mailhdr_field_t *other = mailhdr_nameget(x, "X-New");
        EXPECT_EQ(other ? lines_of(other->value) : Lines{}, added);
        EXPECT_EQ(mailhdr_parseline(x, "Date: d"), 0);
        EXPECT_STREQ(mailhdr_get_value(x, 2)->text, "d");
        mailhdr_free(x);
    });
}

TEST_F(Header, CopyAndSetWithoutMemory) {
    feed({"Subject: s", " t", "To: a@b", "To: c@d", "X-A: 1"});
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        f.arm();
        mailhdr_t *c = mailhdr_copy(h);
        f.disarm();
        // A copy is complete or null, never partial. The source is only read, so the runs of this
        // sweep can share `h`.
        EXPECT_EQ(c == nullptr, f.failed());
        if (c) {
            EXPECT_EQ(records(c, 6), records(h, 6));
            mailhdr_free(c);
        }
    });
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        stringlist_t *list = nullptr;
        ASSERT_GE(stringlist_append_string(&list, "new"), 0);
        ASSERT_GE(stringlist_append_string(&list, "lines"), 0);
        f.arm();
        int r = mailhdr_set_value(h, 4, list);
        f.disarm();
        stringlist_free(&list);
        EXPECT_EQ(r == -1, f.failed());
        EXPECT_EQ(lines_of(mailhdr_get_value(h, 4)), r == 0 ? (Lines{"new", "lines"}) : (Lines{"s", " t"}));
        // A successful set leaves "new" and "lines" in the field, so it is put back to "s" and "
        // t" before the next run, whose failure check expects exactly these old lines.
        mailhdr_delete(h, 4);
        ASSERT_EQ(mailhdr_parseline(h, "Subject: s"), 0);
        ASSERT_EQ(mailhdr_parseline(h, " t"), 0);
    });
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        f.arm();
        int r = mailhdr_set_string(h, 2, "date");
        int t = mailhdr_add_rectime(h, 42);
        f.disarm();
        // Both calls run while failures are armed, and one may succeed where the other fails; each
        // result is therefore checked by its own code below.
        EXPECT_EQ(r == -1 || t == -1, f.failed());
        if (r == 0) {
            EXPECT_EQ(lines_of(mailhdr_get_value(h, 2)), Lines{"date"});
        }
        if (t == 0) {
            EXPECT_EQ(lines_of(mailhdr_get_value(h, 35)), Lines{"42"});
        }
        // Removing both fields makes the next run create their records anew, so it passes through
        // the same allocations.
        mailhdr_delete(h, 2);
        mailhdr_delete(h, 35);
    });
}

} // namespace

// String lists: append, split, join, copy, line cutting, release, and their
// "no memory" paths.
#include <cstring>
#include <string>
#include <vector>

#include "mailtest.hpp"
#include "platform.hpp"
#include "tulcsock.h"

namespace {

using mailtest::MailTest;
using Lines = std::vector<std::string>;

// A null head is the empty list and gives an empty vector, so this helper alone cannot tell a null
// result from no lines.
Lines lines_of(const stringlist_t *l) {
    Lines out;
    for (; l; l = l->next)
        out.emplace_back(l->text);
    return out;
}

// Builds a list by appending, checking the count each call returns.
stringlist_t *make_list(const Lines &texts) {
    // An empty texts leaves the head null, the form an empty list takes here. The count returned
    // is the length of the whole list after the append, so two texts must give 1, then 2. A
    // mismatch is recorded but the list is still returned, and the caller has to release it.
    stringlist_t *l = nullptr;
    int expected = 0;
    for (const auto &t : texts)
        EXPECT_EQ(stringlist_append_string(&l, t.c_str()), ++expected);
    return l;
}

// Names a parameterised case after its row.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case> &p) {
    // GoogleTest accepts only letters, digits and underscores here and needs the names to be
    // unique, so the name fields of a table must keep to both.
    return p.param.name;
}

class StringList : public MailTest {};

TEST_F(StringList, AppendCountsAndCopies) {
    char text[] = "first";
    platform::StringList l;
    EXPECT_EQ(stringlist_append_string(l.addr(), text), 1);
    text[0] = 'X'; // the list holds its own copy
    EXPECT_EQ(stringlist_append_string(l.addr(), ""), 2);
    EXPECT_EQ(stringlist_append_string(l.addr(), "third"), 3);
    EXPECT_EQ(lines_of(l.get()), (Lines{"first", "", "third"}));
    EXPECT_EQ(stringlist_append_string(l.addr(), nullptr), -1);
    EXPECT_EQ(stringlist_append_string(nullptr, "x"), -1);
    EXPECT_EQ(lines_of(l.get()), (Lines{"first", "", "third"}));
}

TEST_F(StringList, FreeClearsHeadAndAcceptsNull) {
    stringlist_t *l = make_list({"a", "b"});
    stringlist_free(&l);
    EXPECT_EQ(l, nullptr);
    // The first call set the head to null, so this one sees an empty list; the next one gets no
    // head at all. Both must do nothing.
    stringlist_free(&l);
    stringlist_free(nullptr);
    EXPECT_EQ(slab_debug_live_blocks("stringlist"), 0);
}

struct SplitCase {
    const char *name;
    const char *text;
    const char *separator;
    // A text with n separators gives n + 1 pieces, empty ones included: ",a," gives "", "a" and
    // "".
    Lines pieces;
};

class Split : public mailtest::MailTestP<SplitCase> {};

TEST_P(Split, Pieces) {
    const SplitCase &c = GetParam();
    platform::StringList l(stringlist_split(c.text, c.separator));
    ASSERT_NE(l.get(), nullptr);
    EXPECT_EQ(lines_of(l.get()), c.pieces);
}

// Only the first character of the separator cuts: with ";," the text "a,b;c" is cut at ";" and
// keeps its comma. A null or empty separator cuts nowhere and gives the whole text as one piece.
const SplitCase kSplitCases[] = {
    {"Plain", "a,b,c", ",", {"a", "b", "c"}},
    {"EmptyBetween", "a,,b", ",", {"a", "", "b"}},
    {"EmptyText", "", ",", {""}},
    {"OnlySeparator", ",", ",", {"", ""}},
    {"EdgesEmpty", ",a,", ",", {"", "a", ""}},
    {"Tab", "uid\t12\tsubject, with comma", "\t", {"uid", "12", "subject, with comma"}},
    {"OnlyFirstSeparatorCharCounts", "a,b;c", ";,", {"a,b", "c"}},
    {"NoSeparatorInText", "abc", ",", {"abc"}},
    {"EmptySeparatorKeepsWhole", "a,b", "", {"a,b"}},
    {"NullSeparatorKeepsWhole", "a,b", nullptr, {"a,b"}},
    {"HighBytes", "\xe4\xf6,\xfc", ",", {"\xe4\xf6", "\xfc"}},
};

INSTANTIATE_TEST_SUITE_P(StringList, Split, ::testing::ValuesIn(kSplitCases), case_name<SplitCase>);

TEST_F(StringList, SplitOfNullIsNull) { EXPECT_EQ(stringlist_split(nullptr, ","), nullptr); }

struct JoinCase {
    const char *name;
    Lines texts;
    const char *separator;
    const char *joined;
};

class Join : public mailtest::MailTestP<JoinCase> {};

TEST_P(Join, Text) {
    const JoinCase &c = GetParam();
    platform::StringList l(make_list(c.texts));
    char *s = stringlist_join(l.get(), c.separator);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, c.joined);
    slab_cbcontext_free(s, "test", __LINE__);
}

// Unlike split, join uses the whole separator, and puts it between texts only, so n texts take n -
// 1 of them: three empty texts with "," give ",,".
const JoinCase kJoinCases[] = {
    {"Comma", {"a@b", "c@d"}, ",", "a@b,c@d"},
    {"EmptySeparator", {"Sub", "ject"}, "", "Subject"},
    {"NullSeparator", {"Sub", "ject"}, nullptr, "Subject"},
    {"LongSeparator", {"x", "y", "z"}, "--", "x--y--z"},
    {"OneText", {"only"}, ",", "only"},
    {"EmptyTexts", {"", "", ""}, ",", ",,"},
};

INSTANTIATE_TEST_SUITE_P(StringList, Join, ::testing::ValuesIn(kJoinCases), case_name<JoinCase>);

TEST_F(StringList, JoinAndCopyOfEmptyListAreNull) {
    EXPECT_EQ(stringlist_join(nullptr, ","), nullptr);
    EXPECT_EQ(stringlist_copy(nullptr), nullptr);
}

TEST_F(StringList, CopyIsDeep) {
    platform::StringList a(make_list({"one", "", "three"}));
    platform::StringList b(stringlist_copy(a.get()));
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(lines_of(b.get()), lines_of(a.get()));
    // The loop would stop at the shorter list, so the comparison above it is what proves equal
    // lengths. Differing addresses of nodes and texts show that nothing is shared.
    for (stringlist_t *x = a.get(), *y = b.get(); x && y; x = x->next, y = y->next) {
        EXPECT_NE(x, y);
        EXPECT_NE(x->text, y->text);
    }
    a.get()->text[0] = 'O';
    EXPECT_STREQ(b.get()->text, "one");
}

struct FmtCase {
    const char *name;
    const char *text;
    int width;
    Lines lines;
};

class Fmt : public mailtest::MailTestP<FmtCase> {};

TEST_P(Fmt, Lines) {
    const FmtCase &c = GetParam();
    platform::StringList l(stringlist_fmt_keep_spaces(c.text, c.width));
    ASSERT_NE(l.get(), nullptr);
    EXPECT_EQ(lines_of(l.get()), c.lines);
}

// A line ends after the last space or tab among the next width characters, and that blank stays on
// the line. "aa bb cc dd" at 6 has the window "aa bb ", cut after its sixth character; the rest
// "cc dd" fits and stays whole despite its space. With no blank in the window the word is cut
// hard: "a bcdefgh" at 4 gives "a ", then "bcde", then "fgh".
const FmtCase kFmtCases[] = {
    {"Empty", "", 5, {""}},
    {"Fits", "abc de", 6, {"abc de"}},
    {"BreakAfterLastSpace", "aa bb cc dd", 6, {"aa bb ", "cc dd"}},
    {"SpaceAtWindowEnd", "abcde fgh", 6, {"abcde ", "fgh"}},
    {"HardSplitLongWord", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
    {"LongWordAfterShort", "a bcdefgh", 4, {"a ", "bcde", "fgh"}},
    {"SpaceRunsKept", "ab    cd", 3, {"ab ", "   ", "cd"}},
    {"LeadingSpace", " abcdef", 4, {" ", "abcd", "ef"}},
    {"TabIsABreak", "ab\tcd ef", 4, {"ab\t", "cd ", "ef"}},
    {"WidthOne", "a b", 1, {"a", " ", "b"}},
    {"HugeWidth", "one line only", 0x7fffffff, {"one line only"}},
};

INSTANTIATE_TEST_SUITE_P(StringList, Fmt, ::testing::ValuesIn(kFmtCases), case_name<FmtCase>);

TEST_F(StringList, FmtRefusesBadArguments) {
    EXPECT_EQ(stringlist_fmt_keep_spaces(nullptr, 76), nullptr);
    EXPECT_EQ(stringlist_fmt_keep_spaces("abc", 0), nullptr);
    EXPECT_EQ(stringlist_fmt_keep_spaces("abc", -3), nullptr);
}

// Checks one cut against the rule independently of the implementation: the
// lines give the text back, none is longer than the width, only the last one
// takes a rest that fits, and every other line ends at the last space within
// reach or, when there is none, after exactly `width` characters.
void check_cut(const std::string &text, int width) {
    SCOPED_TRACE(::testing::Message() << "width " << width << " text \"" << text << "\"");
    platform::StringList l(stringlist_fmt_keep_spaces(text.c_str(), width));
    ASSERT_NE(l.get(), nullptr);
    const size_t w = static_cast<size_t>(width);
    size_t pos = 0;
    for (const stringlist_t *n = l.get(); n; n = n->next) {
        const std::string line = n->text;
        // compare shortens its range to what is left of the text, so a line that runs past the end
        // differs in length and fails. pos stays within the text because it advances only by lines
        // that matched.
        ASSERT_EQ(text.compare(pos, line.size(), line), 0) << "line \"" << line << "\" at " << pos;
        ASSERT_LE(line.size(), w);
        const std::string window = text.substr(pos, w);
        const size_t last = window.find_last_of(" \t");
        if (!n->next) {
            EXPECT_EQ(pos + line.size(), text.size());
        } else {
            EXPECT_LT(w, text.size() - pos) << "a rest that fits is cut";
            // last is an index, hence the + 1: for "abcde fgh" at width 6 it is 5 and the line
            // takes 6 characters.
            EXPECT_EQ(line.size(), last == std::string::npos ? w : last + 1);
        }
        pos += line.size();
    }
    EXPECT_EQ(pos, text.size());
}

TEST_F(StringList, FmtKeepsEveryCharacterOnManyTexts) {
    // Deterministic pseudo-random texts over a small alphabet heavy in spaces.
    const char alphabet[] = "ab  c\t\xe4";
    unsigned seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Unsigned arithmetic wraps, so the sequence is the same on each run. The low bits of such
        // a generator repeat after short periods, so the upper ones are used; lengths run from 0
        // to 119.
        seed = seed * 1103515245u + 12345u;
        size_t len = (seed >> 16) % 120;
        for (size_t i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        check_cut(text, 1 + round % 13);
        // A fatal check in check_cut returns only to this loop, so the loop itself has to stop at
        // the first text that fails.
        if (HasFailure())
            return;
    }
}

TEST_F(StringList, NoMemoryLeavesNothingAndListsUnchanged) {
    platform::StringList base(make_list({"a", "bb"}));
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        f.arm();
        int n = stringlist_append_string(base.addr(), "ccc");
        f.disarm();
        if (f.failed()) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(lines_of(base.get()), (Lines{"a", "bb"}));
        } else {
            EXPECT_EQ(n, 3);
            EXPECT_EQ(lines_of(base.get()), (Lines{"a", "bb", "ccc"}));
            stringlist_t *third = base.get()->next->next;
            // Takes the third node off the list before it is freed, so base neither points to
            // freed memory nor enters the next run with three texts, where the count would be 4.
            base.get()->next->next = nullptr;
            stringlist_free(&third);
        }
    });
}

TEST_F(StringList, NoMemoryGivesNull) {
    platform::StringList base(make_list({"x", "y", "z"}));
    mailtest::alloc_failure_sweeps([&](mailtest::Fault &f) {
        f.arm();
        stringlist_t *split = stringlist_split("p,q,r", ",");
        stringlist_t *copy = stringlist_copy(base.get());
        stringlist_t *cut = stringlist_fmt_keep_spaces("aa bb cc", 3);
        char *joined = stringlist_join(base.get(), "+");
        f.disarm();
        if (!f.failed()) {
            EXPECT_EQ(lines_of(split), (Lines{"p", "q", "r"}));
            EXPECT_EQ(lines_of(copy), (Lines{"x", "y", "z"}));
            EXPECT_EQ(lines_of(cut), (Lines{"aa ", "bb ", "cc"}));
            EXPECT_STREQ(joined, "x+y+z");
        }
        // Under a failure each result is whole or null, never partial.
        EXPECT_TRUE(!split || lines_of(split).size() == 3u);
        EXPECT_TRUE(!copy || lines_of(copy).size() == 3u);
        EXPECT_TRUE(!cut || lines_of(cut).size() == 3u);
        // A single failure may have struck an earlier call and spared the join. A persistent one
        // still holds at the last call, so the join must stay last for this check to be right.
        if (f.persistent() && f.failed()) {
            EXPECT_EQ(joined, nullptr) << "the join is the last call, its allocation fails";
        }
        stringlist_free(&split);
        stringlist_free(&copy);
        stringlist_free(&cut);
        slab_cbcontext_free(joined, "test", __LINE__);
    });
}

} // namespace

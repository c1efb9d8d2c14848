// Character buffers: formatting, growth, limit, closing, naming and the
// "no memory" paths.
#include <cstdio>
#include <cstring>
#include <string>

#include "mailtest.hpp"
#include "tulcsock.h"

namespace {

// Owns a buffer for the time of a test.
struct Buffer {
    // A limit of -1 means no limit, and a chunk of 0 is accepted too. When the allocation fails b
    // is null, which cbuf_free takes without harm.
    Buffer(long limit, size_t chunk) : b(cbuf_alloc(nullptr, limit, chunk, 0)) {}
    ~Buffer() { cbuf_free(b); }
    // A copy would hold the same pointer, and the two destructors would free it twice.
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    // Takes the length from the buffer instead of searching for the terminator, so a wrong length
    // shows up as wrong text.
    std::string text() const { return std::string(cbuf_data(b), cbuf_length(b)); }
    cbuf_t *b;
};

class Cbuf : public mailtest::MailTest {};

// Each line goes through snprintf as well, which supplies both the expected text and the expected
// return value. The longest line, for 499 * 7919 = 3951581, has 18 characters, so piece never cuts
// it.
TEST_F(Cbuf, PrintfAppendsAndCountsAcrossGrowth) {
    // A one-byte start makes nearly every call grow the block.
    for (size_t chunk : {size_t{1}, size_t{0}, size_t{8192}}) {
        SCOPED_TRACE(::testing::Message() << "chunk " << chunk);
        Buffer buf(-1, chunk);
        ASSERT_NE(buf.b, nullptr);
        EXPECT_STREQ(cbuf_data(buf.b), "");
        std::string expected;
        char piece[64];
        for (int i = 0; i < 500; ++i) {
            int n = std::snprintf(piece, sizeof piece, "%s: %d\r\n", "X-Field", i * 7919);
            expected += piece;
            ASSERT_EQ(cbuf_printf(buf.b, "%s: %d\r\n", "X-Field", i * 7919), n);
        }
        EXPECT_EQ(buf.text(), expected);
        // Equal only if the terminator stands right behind the last counted byte and no null byte
        // lies earlier.
        EXPECT_EQ(std::strlen(cbuf_data(buf.b)), cbuf_length(buf.b)) << "text is terminated";
        // Printing nothing is a success with count 0, distinct from the -1 of a refused print.
        EXPECT_EQ(cbuf_printf(buf.b, "%s", ""), 0);
        EXPECT_EQ(buf.text(), expected);
    }
}

// One call has to take the block from a chunk of 16 to 100002 characters, the 100000 letters plus
// two brackets, so growing by a single chunk would not do.
TEST_F(Cbuf, OneLongPrint) {
    Buffer buf(-1, 16);
    const std::string big(100000, 'q');
    EXPECT_EQ(cbuf_printf(buf.b, "<%s>", big.c_str()), 100002);
    EXPECT_EQ(buf.text(), "<" + big + ">");
}

// One row: a first print that fits, then a second that either fits or must be refused whole.
struct LimitCase {
    const char *name;
    long limit;
    size_t chunk;
    const char *first;  // printed first, must fit
    const char *second; // then this
    bool second_fits;
};

class Limit : public mailtest::MailTestP<LimitCase> {};

TEST_P(Limit, RefusesWithoutChange) {
    const LimitCase &c = GetParam();
    Buffer buf(c.limit, c.chunk);
    ASSERT_NE(buf.b, nullptr);
    ASSERT_EQ(cbuf_printf(buf.b, "%s", c.first), static_cast<int>(std::strlen(c.first)));
    const int n = cbuf_printf(buf.b, "%s", c.second);
    if (c.second_fits) {
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.second)));
        EXPECT_EQ(buf.text(), std::string(c.first) + c.second);
    } else {
        // A refused print is all or nothing. The length stays as it was and the terminator is back
        // at that place, even if formatting had already begun in the spare room of the block.
        EXPECT_EQ(n, -1);
        EXPECT_EQ(buf.text(), c.first);
        EXPECT_EQ(cbuf_data(buf.b)[cbuf_length(buf.b)], '\0');
    }
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case> &p) {
    return p.param.name;
}

// The limit counts text without the terminator: 5 + 5 = 10 fits into 10, while 5 + 6 = 11 does
// not. It holds whatever the block size: 2 + 3 = 5 passes a limit of 4 although the chunk is 8192,
// and 10 + 31 = 41 passes 40 where growth would be needed first.
const LimitCase kLimitCases[] = {
    {"ExactlyToLimit", 10, 0, "12345", "67890", true},
    {"OnePastLimit", 10, 0, "12345", "678901", false},
    {"PastLimitInRoomyBlock", 4, 8192, "ab", "cde", false},
    {"PastLimitNeedingGrowth", 40, 4, "0123456789", "0123456789012345678901234567890", false},
    {"ZeroLimitTakesNothing", 0, 0, "", "x", false},
    {"ZeroLimitTakesEmpty", 0, 0, "", "", true},
    {"NoLimit", -1, 2, "abc", "defghijklmnop", true},
};

INSTANTIATE_TEST_SUITE_P(Cbuf, Limit, ::testing::ValuesIn(kLimitCases), case_name<LimitCase>);

// The three cbuf_alloc calls each break one rule alone: storage handed in by the caller, a last
// argument other than 0, and a limit below -1.
TEST_F(Cbuf, BadArgumentsGiveNull) {
    char storage[16];
    EXPECT_EQ(cbuf_alloc(storage, -1, 0, 0), nullptr);
    EXPECT_EQ(cbuf_alloc(nullptr, -1, 0, 1), nullptr);
    EXPECT_EQ(cbuf_alloc(nullptr, -2, 0, 0), nullptr);
    EXPECT_EQ(cbuf_printf(nullptr, "x"), -1);
    EXPECT_EQ(cbuf_describe(nullptr, "x"), -1);
    EXPECT_EQ(cbuf_close(nullptr), -1);
    EXPECT_STREQ(cbuf_data(nullptr), "");
    EXPECT_EQ(cbuf_length(nullptr), 0u);
    cbuf_free(nullptr);
}

TEST_F(Cbuf, ClosedBufferKeepsTextAndRefusesWrites) {
    Buffer buf(-1, 0);
    EXPECT_EQ(cbuf_printf(buf.b, "%d", 42), 2);
    EXPECT_EQ(cbuf_close(buf.b), 0);
    EXPECT_EQ(cbuf_printf(buf.b, "more"), -1);
    EXPECT_EQ(buf.text(), "42");
}

TEST_F(Cbuf, DescribeCopiesAndReplacesTheName) {
    Buffer buf(-1, 0);
    char name[] = "first name";
    EXPECT_EQ(cbuf_describe(buf.b, name), 0);
    // Counted with one name in place. After the second call the number must be equal, since one
    // name block came and one went; a null name then takes away exactly one block.
    const long with_name = slab_debug_live_blocks("cbuf");
    name[0] = 'X';
    EXPECT_EQ(cbuf_describe(buf.b, "second"), 0);
    EXPECT_EQ(slab_debug_live_blocks("cbuf"), with_name) << "the old name is released";
    EXPECT_EQ(cbuf_describe(buf.b, nullptr), 0);
    EXPECT_EQ(slab_debug_live_blocks("cbuf"), with_name - 1);
}

// The body runs again and again with different planned failures. Each step after a failed
// cbuf_alloc yields -1 instead of returning early, so that every run reaches disarm and the
// checks.
TEST_F(Cbuf, NoMemory) {
    mailtest::alloc_failure_sweeps([](mailtest::Fault &f) {
        f.arm();
        cbuf_t *b = cbuf_alloc(nullptr, -1, 4, 0);
        const int named = b ? cbuf_describe(b, "sweep") : -1;
        const int first = b ? cbuf_printf(b, "%s", "abc") : -1;
        const int grown = b ? cbuf_printf(b, "%s", "0123456789abcdef") : -1;
        f.disarm();
        // Without a failure the two prints add up to 3 + 16 = 19 characters.
        if (!f.failed()) {
            EXPECT_EQ(named, 0);
            EXPECT_EQ(first, 3);
            EXPECT_EQ(grown, 16);
            EXPECT_STREQ(cbuf_data(b), "abc0123456789abcdef");
        }
        if (b) {
            // Whatever failed left the text whole and the buffer usable.
            EXPECT_STREQ(cbuf_data(b), first == 3 ? (grown == 16 ? "abc0123456789abcdef" : "abc") : "");
            // The plan is disarmed by now, so a buffer that survived a failed growth must accept
            // another print.
            EXPECT_EQ(cbuf_printf(b, "!"), 1);
        }
        cbuf_free(b);
    });
}

} // namespace

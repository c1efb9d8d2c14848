// The debug allocator: account, fault plan, and detection of bad releases.
#include <cstdio>
#include <cstring>

#include "mailtest.hpp"
#include "tulcsock.h"

namespace {

using mailtest::MailTest;

class Slab : public MailTest {};

// Compares against the total at the start, as other blocks may be live already. The accounts hold
// the sizes asked for, 10 and 3 * 4 = 12, without any overhead of the allocator.
TEST_F(Slab, AccountsPerFileAndInTotal) {
    long total = slab_debug_live_blocks(nullptr);
    void *a = slab_dmalloc(10, "unit_a", __LINE__);
    void *b = slab_dcalloc(3, 4, "unit_b", __LINE__);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(slab_debug_live_blocks("unit_a"), 1);
    EXPECT_EQ(slab_debug_live_bytes("unit_a"), 10);
    EXPECT_EQ(slab_debug_live_bytes("unit_b"), 12);
    EXPECT_EQ(slab_debug_live_blocks(nullptr), total + 2);
    EXPECT_EQ(std::memcmp(b, "\0\0\0\0\0\0\0\0\0\0\0\0", 12), 0);
    slab_cbcontext_free(a, "unit_a", __LINE__);
    slab_cbcontext_free(b, "unit_b", __LINE__);
    EXPECT_EQ(slab_debug_live_blocks("unit_a"), 0);
    EXPECT_EQ(slab_debug_live_blocks(nullptr), total);
}

// The account belongs to the name, not to the pointer that carries it: a
// name passed from two places (two copies of a literal, or a buffer filled
// at run time) is one account, and a block released under another pointer of
// the same name leaves it.
TEST_F(Slab, EqualNamesShareOneAccountWhateverPointerCarriesThem) {
    // Two arrays are distinct objects even with equal contents, whereas the compiler may merge two
    // equal literals into one address and leave nothing to test.
    static char first[] = "unit_shared";
    static char second[] = "unit_shared";
    ASSERT_NE(static_cast<void *>(first), static_cast<void *>(second));
    void *a = slab_dmalloc(5, first, __LINE__);
    void *b = slab_dmalloc(7, second, __LINE__);
    void *c = slab_dstrdup("x", "unit_shared", __LINE__);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(slab_debug_live_blocks("unit_shared"), 3);
    // 5 + 7 + 2 = 14, because the copy of "x" includes its terminator.
    EXPECT_EQ(slab_debug_live_bytes(second), 14);
    slab_cbcontext_free(a, second, __LINE__);
    slab_cbcontext_free(b, "elsewhere", __LINE__); // the block's own account is left
    // Only c is left: a and b have gone from the account of their allocation, whatever name the
    // release passed.
    EXPECT_EQ(slab_debug_live_blocks(first), 1);
    EXPECT_EQ(slab_debug_live_blocks("elsewhere"), 0);
    slab_cbcontext_free(c, first, __LINE__);
    EXPECT_EQ(slab_debug_live_blocks("unit_shared"), 0);
}

// More names than accounts, and more name pointers than the allocator
// remembers: the names beyond the last account share it, and every block
// still leaves the account it entered.
TEST_F(Slab, ManyNamesKeepTheirAccounts) {
    constexpr int kNames = 600;
    // Static, so the name pointers handed to the allocator stay valid beyond the test. The longest
    // name, many_599, fits easily.
    static char names[kNames][16];
    void *blocks[kNames];
    long total = slab_debug_live_blocks(nullptr);
    for (int i = 0; i < kNames; ++i) {
        snprintf(names[i], sizeof names[i], "many_%d", i);
        blocks[i] = slab_dmalloc(1, names[i], __LINE__);
        ASSERT_NE(blocks[i], nullptr);
    }
    // The first name came early enough to have an account to itself. Later names may share one, so
    // for them only the total is checked.
    EXPECT_EQ(slab_debug_live_blocks("many_0"), 1);
    EXPECT_EQ(slab_debug_live_blocks(nullptr), total + kNames);
    for (int i = 0; i < kNames; ++i)
        slab_cbcontext_free(blocks[i], names[i], __LINE__);
    EXPECT_EQ(slab_debug_live_blocks("many_0"), 0);
    EXPECT_EQ(slab_debug_live_blocks(nullptr), total);
}

// The whole block changes accounts: unit_a drops to 0 and unit_b holds the new size of 4000, not
// the difference.
TEST_F(Slab, ReallocKeepsContentsAndMovesTheAccount) {
    auto *p = static_cast<char *>(slab_dmalloc(4, "unit_a", __LINE__));
    std::memcpy(p, "abc", 4);
    p = static_cast<char *>(slab_drealloc(p, 4000, "unit_b", __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(slab_debug_live_bytes("unit_a"), 0);
    EXPECT_EQ(slab_debug_live_bytes("unit_b"), 4000);
    // Makes the very next allocation fail, once. Disarming returns how many failures took place.
    slab_debug_fail_at(1, 0);
    EXPECT_EQ(slab_drealloc(p, 8000, "unit_b", __LINE__), nullptr);
    EXPECT_EQ(slab_debug_fail_disarm(), 1);
    EXPECT_STREQ(p, "abc") << "a failed realloc keeps the old block";
    slab_cbcontext_free(p, "unit_b", __LINE__);
}

// The bound is a maximum: 3 cuts "hello" to "hel", while 10 stops at the end of "hi". Copying null
// gives null, and releasing null is allowed.
TEST_F(Slab, StringCopies) {
    char *a = slab_dstrdup("hello", "t", __LINE__);
    char *b = slab_dstrndup("hello", 3, "t", __LINE__);
    char *c = slab_dstrndup("hi", 10, "t", __LINE__);
    EXPECT_STREQ(a, "hello");
    EXPECT_STREQ(b, "hel");
    EXPECT_STREQ(c, "hi");
    EXPECT_EQ(slab_dstrdup(nullptr, "t", __LINE__), nullptr);
    slab_cbcontext_free(a, "t", __LINE__);
    slab_cbcontext_free(b, "t", __LINE__);
    slab_cbcontext_free(c, "t", __LINE__);
    slab_cbcontext_free(nullptr, "t", __LINE__);
}

// The first argument counts allocations from the call on, the second says whether failing goes on.
// With (2, 0) only b fails and c succeeds; with (2, 1) e fails and so does f after it, which makes
// 2. Plain, zeroed and string allocations share the one count.
TEST_F(Slab, FaultPlanTransientAndPersistent) {
    slab_debug_fail_at(2, 0);
    void *a = slab_dmalloc(1, "t", __LINE__);
    void *b = slab_dmalloc(1, "t", __LINE__);
    void *c = slab_dmalloc(1, "t", __LINE__);
    EXPECT_EQ(slab_debug_fail_disarm(), 1);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    slab_debug_fail_at(2, 1);
    void *d = slab_dmalloc(1, "t", __LINE__);
    void *e = slab_dstrdup("x", "t", __LINE__);
    void *f = slab_dcalloc(1, 1, "t", __LINE__);
    EXPECT_EQ(slab_debug_fail_disarm(), 2);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(f, nullptr);
    // The others are null, so these three are all there is to release.
    for (void *p : {a, c, d})
        slab_cbcontext_free(p, "t", __LINE__);
}

// The peak starts from the bytes live at the reset and does not fall with a release. As a is gone
// before b arrives, the result is base + 1000 and not base + 1010.
TEST_F(Slab, PeakFollowsLiveBytes) {
    slab_debug_reset_peak();
    long base = slab_debug_peak_bytes();
    void *a = slab_dmalloc(1000, "t", __LINE__);
    slab_cbcontext_free(a, "t", __LINE__);
    void *b = slab_dmalloc(10, "t", __LINE__);
    EXPECT_EQ(slab_debug_peak_bytes(), base + 1000);
    slab_cbcontext_free(b, "t", __LINE__);
}

// The product does not fit into size_t, so the call must give null and not a block of the wrapped
// size.
TEST_F(Slab, CallocOverflowFails) {
    EXPECT_EQ(slab_dcalloc(SIZE_MAX / 2, 4, "t", __LINE__), nullptr);
}

using SlabDeathTest = Slab;

// The statement runs in a child process, so the abort and the block stay out of this process's
// account. The message must name the second release, not the first one.
TEST_F(SlabDeathTest, DoubleReleaseAbortsNamingTheSite) {
    EXPECT_DEATH(
        {
            void *p = slab_dmalloc(8, "t", __LINE__);
            slab_cbcontext_free(p, "first", 1);
            slab_cbcontext_free(p, "second_site", 42);
        },
        "second_site:42");
}

// The pointer lies 16 bytes inside the array, so the bytes just before it belong to the array too
// and can be read while the pointer is checked.
TEST_F(SlabDeathTest, ForeignPointerAborts) {
    static char not_ours[64];
    EXPECT_DEATH(slab_cbcontext_free(not_ours + 16, "foreign_site", 7), "foreign_site:7");
}

} // namespace

// The debug allocator when the host allocator under it fails. This program
// links its own copy of the allocator with the host's calloc and realloc
// wrapped (-Wl,--wrap), so that one chosen host call can be made to fail: the
// calloc that grows the set of live blocks, or the realloc of a block.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "tulcsock.h"

namespace {

// Armed, the next host call of that kind fails once.
bool g_fail_calloc = false;
bool g_fail_realloc = false;

} // namespace

extern "C" {
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *block, size_t size);

void *__wrap_calloc(size_t count, size_t size) {
    if (g_fail_calloc) {
        g_fail_calloc = false;
        return nullptr;
    }
    return __real_calloc(count, size);
}

void *__wrap_realloc(void *block, size_t size) {
    if (g_fail_realloc) {
        g_fail_realloc = false;
        return nullptr;
    }
    return __real_realloc(block, size);
}
}

namespace {

constexpr char kText[] = "contents that must survive";

// A block holding kText, accounted to "t".
char *text_block() {
    auto *p = static_cast<char *>(slab_dmalloc(sizeof kText, "t", __LINE__));
    if (p)
        memcpy(p, kText, sizeof kText);
    return p;
}

// After a failed reallocation the old block is live, unchanged and
// accounted as before: it can be grown afterwards and released once.
void expect_old_block_intact(char *block, long blocks, long bytes) {
    EXPECT_STREQ(block, kText);
    EXPECT_EQ(slab_debug_live_blocks("t"), blocks);
    EXPECT_EQ(slab_debug_live_bytes("t"), bytes);
    auto *grown = static_cast<char *>(slab_drealloc(block, 4096, "t", __LINE__));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, kText);
    slab_cbcontext_free(grown, "t", __LINE__);
    EXPECT_EQ(slab_debug_live_blocks("t"), blocks - 1);
}

TEST(SlabHostFailure, ReallocFailureKeepsTheOldBlock) {
    char *block = text_block();
    ASSERT_NE(block, nullptr);
    long blocks = slab_debug_live_blocks("t");
    long bytes = slab_debug_live_bytes("t");
    g_fail_realloc = true;
    EXPECT_EQ(slab_drealloc(block, 1 << 20, "t", __LINE__), nullptr);
    EXPECT_FALSE(g_fail_realloc) << "the host realloc was not reached";
    g_fail_realloc = false;
    expect_old_block_intact(block, blocks, bytes);
}

// Blocks are added one at a time until a reallocation needs the live set to
// grow; that growth fails.
TEST(SlabHostFailure, LiveSetThatCannotGrowKeepsTheOldBlock) {
    char *block = text_block();
    ASSERT_NE(block, nullptr);
    std::vector<void *> others;
    bool grew = false;
    for (int i = 0; i < 100000 && !grew; ++i) {
        long blocks = slab_debug_live_blocks("t");
        long bytes = slab_debug_live_bytes("t");
        g_fail_calloc = true;
        char *moved = static_cast<char *>(slab_drealloc(block, sizeof kText, "t", __LINE__));
        grew = !g_fail_calloc; // the growth was attempted, and failed
        g_fail_calloc = false;
        if (grew) {
            EXPECT_EQ(moved, nullptr);
            expect_old_block_intact(block, blocks, bytes);
            break;
        }
        ASSERT_NE(moved, nullptr);
        block = moved;
        void *other = slab_dmalloc(1, "other", __LINE__);
        ASSERT_NE(other, nullptr);
        others.push_back(other);
    }
    EXPECT_TRUE(grew) << "no reallocation needed the live set to grow";
    if (!grew)
        slab_cbcontext_free(block, "t", __LINE__);
    for (void *p : others)
        slab_cbcontext_free(p, "other", __LINE__);
    EXPECT_EQ(slab_debug_live_blocks(nullptr), 0);
}

} // namespace

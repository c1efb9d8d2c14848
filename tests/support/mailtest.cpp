/*
 * Snapshots the allocator's live counts at set-up and compares them at tear-down.
 */
#include "mailtest.hpp"

namespace mailtest {

void MailTest::SetUp() {
    slab_debug_fail_disarm();
    blocks_ = slab_debug_live_blocks(nullptr);
    bytes_ = slab_debug_live_bytes(nullptr);
}

void MailTest::TearDown() {
    // A plan the test left armed could otherwise fail later allocations.
    slab_debug_fail_disarm();
    EXPECT_EQ(slab_debug_live_blocks(nullptr), blocks_) << "blocks leaked by this test";
    EXPECT_EQ(slab_debug_live_bytes(nullptr), bytes_) << "bytes leaked by this test";
}

} // namespace mailtest

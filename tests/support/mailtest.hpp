// Test support shared by every unit test.
//
// MailTest: a fixture that checks, after every test, that the allocator's
// account of live blocks and bytes is back where it was before the test, so
// every test is also a leak test.
//
// alloc_failure_sweep: runs an operation with its 1st, 2nd, 3rd ... allocation
// failing until a run completes without any failure, checking after each run
// that nothing leaked (the way SQLite tests its malloc failures).
#ifndef MAILTEST_HPP
#define MAILTEST_HPP

#include <gtest/gtest.h>

#include "tulcsock.h"

namespace mailtest {

class MailTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    long blocks_ = 0;
    long bytes_ = 0;
};

template <class Param>
class MailTestP : public MailTest, public ::testing::WithParamInterface<Param> {};

// One step of a sweep: the nth allocation after arm() fails (and with
// `persistent` every later one). disarm() ends the plan and tells how many
// allocations it made fail; failed() repeats that answer.
class Fault {
public:
    Fault(long nth, bool persistent) : nth_(nth), persistent_(persistent) {}
    void arm() {
        armed_ = true;
        slab_debug_fail_at(nth_, persistent_ ? 1 : 0);
    }
    long disarm() {
        if (armed_) {
            failures_ = slab_debug_fail_disarm();
            armed_ = false;
        }
        return failures_;
    }
    bool failed() const { return failures_ > 0; }
    long nth() const { return nth_; }
    bool persistent() const { return persistent_; }

private:
    long nth_;
    bool persistent_;
    bool armed_ = false;
    long failures_ = 0;
};

// Calls step(fault) for nth = 1, 2, ... The step sets up what it needs, calls
// fault.arm() right before the operation and fault.disarm() right after it,
// checks the result against fault.failed(), and releases everything. The
// sweep stops after the first step in which no allocation failed, and returns
// the number of steps run.
template <class Step>
long alloc_failure_sweep(Step &&step, bool persistent = false, long limit = 1000000) {
    for (long nth = 1; nth <= limit; ++nth) {
        long blocks = slab_debug_live_blocks(nullptr);
        long bytes = slab_debug_live_bytes(nullptr);
        Fault fault(nth, persistent);
        {
            SCOPED_TRACE(::testing::Message() << "allocation " << nth << " failing"
                                              << (persistent ? " and all after it" : ""));
            step(fault);
        }
        fault.disarm();
        EXPECT_EQ(slab_debug_live_blocks(nullptr), blocks) << "leak with allocation " << nth << " failing";
        EXPECT_EQ(slab_debug_live_bytes(nullptr), bytes) << "leak with allocation " << nth << " failing";
        if (!fault.failed() || ::testing::Test::HasFailure())
            return nth;
    }
    ADD_FAILURE() << "sweep did not complete within " << limit << " steps";
    return limit;
}

// Both sweeps: transient (one failure) and persistent (all from nth on).
template <class Step>
void alloc_failure_sweeps(Step &&step) {
    alloc_failure_sweep(step, false);
    alloc_failure_sweep(step, true);
}

} // namespace mailtest

#endif

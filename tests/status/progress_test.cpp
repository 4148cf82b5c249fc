// The progress record: phases, counts, the bar's percentage and the frames
// the GUI thread takes.
#include "status/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressRecord, PercentOfCount) {
    struct Case { int count, total, percent; };
    const Case cases[] = {
        {0, 100, 0},      // a fresh phase of 100 shows nothing
        {0, 1, 1},        // one item not yet done shows 1 %
        {1, 1, 100},
        {50, 100, 50},
        {150, 100, 100},  // a count beyond the total shows 100 %
        {9, 1000, 0},     // (9 x 100 + 1) / 1000
        {10, 1000, 1},
        {2000000000, 3, 100},  // no overflow of count x 100
        {5, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.total));
        EXPECT_EQ(progress_record::percent_of(c.count, c.total), c.percent);
    }
}

TEST(ProgressRecord, NothingMovesBeforeTheFirstStart) {
    progress_record r;
    r.increment(5);
    r.update(7);
    EXPECT_FALSE(r.dirty());
    progress_record::frame f;
    EXPECT_FALSE(r.take(f));
    EXPECT_EQ(r.peek().count, 0);
    EXPECT_TRUE(r.active());
}

TEST(ProgressRecord, AStartedPhaseAdvancesAndIsTakenOnce) {
    progress_record r;
    r.start("Build Matrix", 40);
    r.increment(10);
    r.increment(0);   // nothing
    r.increment(-3);  // nothing
    progress_record::frame f;
    ASSERT_TRUE(r.take(f));
    EXPECT_TRUE(f.new_phase);
    EXPECT_EQ(f.title, "Build Matrix");
    EXPECT_EQ(f.count, 10);
    EXPECT_EQ(f.percent, 25);
    EXPECT_FALSE(r.dirty());
    // Steps that change nothing leave the record clean.
    r.increment(0);
    r.update(10);
    EXPECT_FALSE(r.dirty());
    r.update(30);
    EXPECT_TRUE(r.dirty());
    ASSERT_TRUE(r.take(f));
    EXPECT_FALSE(f.new_phase);  // the title is set once per phase
    EXPECT_EQ(f.count, 30);
    EXPECT_EQ(f.percent, 75);
}

TEST(ProgressRecord, CountSaturatesAtTheLargestInt) {
    progress_record r;
    r.start("Build Matrix", 10);
    r.increment(2000000000);
    r.increment(2000000000);
    EXPECT_EQ(r.peek().count, 2147483647);
    EXPECT_EQ(r.peek().percent, 100);
}

TEST(ProgressRecord, BusyResetAndIdle) {
    progress_record r;
    r.busy("Mesh Generation");
    progress_record::frame f;
    ASSERT_TRUE(r.take(f));
    EXPECT_TRUE(f.busy);
    EXPECT_EQ(f.total, 100);
    // A start ends the busy state.
    r.start("Residual", 10, true);
    ASSERT_TRUE(r.take(f));
    EXPECT_FALSE(f.busy);
    EXPECT_TRUE(f.percent_mode);
    // A reset shows the phase's title again.
    r.reset();
    ASSERT_TRUE(r.take(f));
    EXPECT_TRUE(f.new_phase);
    EXPECT_EQ(f.title, "Residual");
    r.idle();
    EXPECT_FALSE(r.active());
    EXPECT_TRUE(r.dirty());
}

}  // namespace

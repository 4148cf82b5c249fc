// The status plot record: logarithms, fixed limits, the trim to the point
// window, the start operations and the mapping to pixels.
#include "status/plotrecord.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(StatusPlotRecord, LogarithmicPlotStoresLogarithms) {
    status_plot_record r;
    r.restart(1);
    struct Case { float y, stored; };
    const Case cases[] = {{1.0f, 0.0f}, {std::exp(2.0f), 2.0f}, {0.0f, -50.0f}, {-3.0f, -50.0f}};
    for (const auto& c : cases) r.push_xy(0, 1, c.y);
    auto p = r.peek();
    ASSERT_EQ(p.traces.size(), 1u);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_NEAR(p.traces[0].y[i], cases[i].stored, 1e-5);
    EXPECT_FLOAT_EQ(p.ymin, -50);
    EXPECT_NEAR(p.ymax, 2, 1e-5);
}

TEST(StatusPlotRecord, FixedLimitsSurviveClearAndLaterSetups) {
    status_plot_record r;
    r.setup("t", 2, 0.5f, 8.0f, false);
    r.push_xy(0, 1, 100);
    r.push_xy(0, 2, -100);
    r.clear();
    r.setup(nullptr, 2, 0, 0, false);
    r.push_xy(0, 1, 3);
    auto p = r.peek();
    EXPECT_FLOAT_EQ(p.ymin, 0.5f);
    EXPECT_FLOAT_EQ(p.ymax, 8.0f);
    EXPECT_EQ(r.title(), "t");
}

TEST(StatusPlotRecord, SyncTrimsToTheWindowOfTheLongestTrace) {
    status_plot_record r;
    r.reset(3);
    for (int i = 1; i <= 250; ++i) r.push_xy(0, float(i), float(i));
    // Trace 1 straddles the new left edge x = 50 between 40 and 60.
    r.push_xy(1, 40, 0);
    r.push_xy(1, 60, 10);
    r.push_xy(1, 70, 20);
    // Trace 2 lies wholly left of it.
    r.push_xy(2, 10, 7);
    r.push_xy(2, 20, 9);
    r.sync();
    auto p = r.peek();
    EXPECT_FLOAT_EQ(p.xmin, 50);
    ASSERT_EQ(p.traces[0].x.size(), 201u);  // x = 50..250
    EXPECT_FLOAT_EQ(p.traces[0].x.front(), 50);
    ASSERT_EQ(p.traces[1].x.size(), 3u);
    EXPECT_FLOAT_EQ(p.traces[1].x[0], 50);
    EXPECT_FLOAT_EQ(p.traces[1].y[0], 5);  // interpolated onto the edge
    EXPECT_FLOAT_EQ(p.traces[1].x[1], 60);
    ASSERT_EQ(p.traces[2].x.size(), 1u);
    EXPECT_FLOAT_EQ(p.traces[2].x[0], 50);
    EXPECT_FLOAT_EQ(p.traces[2].y[0], 9);  // its last point, moved onto the edge
}

TEST(StatusPlotRecord, SyncTable) {
    // window, points on trace 0, points left after sync, first x left
    struct Case { int window, points; std::size_t left; float first; };
    const Case cases[] = {
        {200, 150, 150, 1},  // fewer points than the window: nothing changes
        {200, 200, 200, 1},
        {200, 201, 201, 1},  // the edge is x of point 1: nothing lies left of it
        {200, 202, 201, 2},  // the edge point and the window's 200 after it
        {10, 100, 11, 90},   // x of point d = 90, and 90..100 stay
        {0, 5, 1, 5},        // window 0 keeps the last point alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.window) + "/" + std::to_string(c.points));
        status_plot_record r;
        r.reset(1);
        r.set_window(c.window);
        for (int i = 1; i <= c.points; ++i) r.push_xy(0, float(i), 1);
        r.sync();
        auto p = r.peek();
        EXPECT_EQ(p.traces[0].x.size(), c.left);
        EXPECT_FLOAT_EQ(p.traces[0].x.front(), c.first);
    }
}

TEST(StatusPlotRecord, ConvergenceStartsAtOneOnTwoTraces) {
    status_plot_record r;
    r.start_convergence(1e-4, 2);
    auto p = r.peek();
    EXPECT_TRUE(p.logarithmic);
    EXPECT_NEAR(p.ymin, std::log(1e-4), 1e-5);
    EXPECT_NEAR(p.ymax, std::log(10.0), 1e-5);
    ASSERT_EQ(p.traces.size(), 2u);
    for (const auto& t : p.traces) {
        ASSERT_EQ(t.x.size(), 1u);
        EXPECT_FLOAT_EQ(t.x[0], 1);
        EXPECT_FLOAT_EQ(t.y[0], 0);
    }
    float x = -1;
    EXPECT_TRUE(r.last_x(0, x));
    EXPECT_FLOAT_EQ(x, 1);
    EXPECT_FALSE(r.last_x(2, x));
    EXPECT_EQ(r.legend().get().shown, 2);
    // The y-axis labels are the decimal exponents -4 .. 1.
    r.push_xy(0, 2, 1e-3f);
    plot_scale s(r.peek(), 10, 10, 110, 110);
    ASSERT_TRUE(s.drawable());
    auto labels = s.labels();
    ASSERT_EQ(labels.size(), 6u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(labels[std::size_t(k)].first, k - 4);
    // 10 is the top of the range, 1e-4 its bottom.
    EXPECT_EQ(labels.back().second, 10);
    EXPECT_NEAR(labels.front().second, 110, 1);  // ln 1e-4 as a float
}

TEST(StatusPlotRecord, ErrorsAndTheirLegend) {
    struct Case { int traces; int pushed; const char* third; };
    const Case cases[] = {
        {2, 2, "--- Maximum time error"},
        {3, 3, "--- RMS Front or Resolve error"},
        {5, 5, "--- Maximum time error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traces);
        status_plot_record r;
        r.legend().set_text(2, "--- Maximum time error");
        r.start_errors(0.002, 1e-5, c.traces);
        auto p = r.peek();
        ASSERT_EQ(int(p.traces.size()), c.traces);
        int with_points = 0;
        for (const auto& t : p.traces) with_points += t.x.empty() ? 0 : 1;
        EXPECT_EQ(with_points, c.pushed);
        EXPECT_TRUE(p.target_shown);
        EXPECT_NEAR(p.target, std::log(0.002), 1e-5);
        auto legend = r.legend().get();
        EXPECT_EQ(legend.texts[2], c.third);
        EXPECT_EQ(legend.shown, c.traces);
        EXPECT_TRUE(legend.target);
    }
}

TEST(StatusPlotRecord, NothingToDrawAtOneX) {
    status_plot_record r;
    r.reset(1);
    EXPECT_FALSE(plot_scale(r.peek(), 0, 0, 100, 100).drawable());
    r.push_xy(0, 3, 1);
    r.push_xy(0, 3, 2);
    EXPECT_FALSE(plot_scale(r.peek(), 0, 0, 100, 100).drawable());
    r.push_xy(0, 4, 2);
    plot_scale s(r.peek(), 0, 0, 100, 100);
    ASSERT_TRUE(s.drawable());
    EXPECT_EQ(s.px(3), 0);
    EXPECT_EQ(s.px(4), 100);
    EXPECT_EQ(s.py(2), 0);    // the top of the range
    EXPECT_EQ(s.py(1), 100);  // its bottom
    // A linear plot labels the decades from the larger of its bottom and a
    // tenth of its top up to its top: only 10^0 lies in 1..2.
    auto labels = s.labels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].first, 0);
    EXPECT_EQ(labels[0].second, 100);
}

TEST(StatusPlotRecord, ALinearPlotBelowZeroHasNoDecades) {
    status_plot_record r;
    r.reset(1);
    r.push_xy(0, 1, -5);
    r.push_xy(0, 2, -1);
    plot_scale s(r.peek(), 0, 0, 100, 100);
    ASSERT_TRUE(s.drawable());
    EXPECT_TRUE(s.labels().empty());
}

TEST(StatusPlotRecord, NotANumberOrInfinityStaysOnTheCanvas) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case { bool logarithmic; float x, y; };
    const Case cases[] = {{false, 3, nan}, {false, 3, inf}, {false, 3, -inf}, {false, inf, 1},
                          {true, 3, nan},  {true, 3, inf},  {true, nan, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        status_plot_record r;
        if (c.logarithmic) r.restart(1);
        else r.reset(1);
        r.push_xy(0, 1, 1);
        r.push_xy(0, 2, 2);
        r.push_xy(0, c.x, c.y);
        r.sync();
        auto p = r.peek();
        plot_scale s(p, 0, 0, 100, 100);
        for (std::size_t i = 0; i < p.traces[0].x.size(); ++i) {
            EXPECT_LE(std::abs(s.px(p.traces[0].x[i])), 32768);
            EXPECT_LE(std::abs(s.py(p.traces[0].y[i])), 32768);
        }
        EXPECT_LE(s.labels().size(), 100u);
    }
}

}  // namespace

// The plots of a time step: each time record is shown when it is due
// (FOR TIME: each listed time once reached, a time passed over shown late
// rather than lost; FOR CYCLE = n: every n steps), each picture counted
// once per showing, the history point added at every accepted step.
#include <gtest/gtest.h>

#include "plots/plotrun.h"
#include "solve/pdedat.h"
#include "solve/runplots.h"

namespace {

// A summary governed by a new time record of the run; returns its plot number.
int summary_for(pdedat& p, timerec*& out) {
    int k = p.plots.records.append_new();
    plotrec& r = p.plots.records[k];
    r.kind = plotkind::summaryplot;
    r.plot_number = std::uint16_t(k);
    r.captions.push_text("s");
    int t = p.plots.times.append_new();
    out = &p.plots.times[t];
    out->plots.append(std::uint16_t(k));
    return k;
}

}  // namespace

TEST(StepPlots, TimeRecordsAreShownWhenDue) {
    pdedat p;
    p.time_dependent = 1;
    timerec* by_time = nullptr;
    timerec* by_cycle = nullptr;
    int a = summary_for(p, by_time);
    by_time->times.append(0.1);
    by_time->times.append(0.3);
    int b = summary_for(p, by_cycle);
    by_cycle->cycle = 2;
    int h = p.plots.records.append_new();
    p.plots.records[h].kind = plotkind::historyplot;
    p.plots.records[h].size_history(1, 1);
    p.plots.histories.append(std::uint16_t(h));
    struct Step {
        double t;
        int cycle;
        int shown_a, shown_b;
    };
    const Step steps[] = {
        {0.05, 1, 0, 0},
        {0.1, 2, 1, 1},   // 0.1 reached; the second cycle
        {0.35, 3, 2, 1},  // 0.3 was stepped over: shown now
        {0.4, 4, 2, 2},   // no more times; the fourth cycle
        {0.5, 5, 2, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        runplots::step_plots(p, s.t, s.cycle, false);
        EXPECT_EQ(p.plots.records[a].draw_count, s.shown_a);
        EXPECT_EQ(p.plots.records[b].draw_count, s.shown_b);
    }
    // One history point per accepted step.
    EXPECT_EQ(runplots::link(p).history_times.count(), 5);
    // Monitors only: the time records of pictures wait.
    runplots::step_plots(p, 0.6, 6, true);
    EXPECT_EQ(p.plots.records[b].draw_count, 2);
}

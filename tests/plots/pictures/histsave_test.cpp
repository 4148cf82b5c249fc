// History save and restore across re-gridded stages: every trace, the VS
// values, the history times and the draw counts come back into the records
// of the rebuilt run (also beyond 255 functions or columns, which a packed
// key would alias), a record with fewer slots grows to hold what was saved,
// the store is emptied except for the draw counts, and a saved history that
// meets a record of another kind is an internal error.
#include <gtest/gtest.h>

#include <string>

#include "base/runtime/rtexception.h"
#include "plots/pictures/histsave.h"
#include "plots/plotkinds.h"

namespace {

// A run's records: the kinds given, histories filled with value(r, f, a, t).
void make_records(plotrecvector& v, std::initializer_list<int> kinds) {
    for (int k : kinds) {
        const int r = v.append_new();
        v[r].kind = k;
    }
}

double value(int r, int f, int a, int t) { return r * 1e6 + f * 1e3 + a + t * 1e-3; }

void fill(plotrec& rec, int r, int functions, int columns, int times) {
    rec.history.Resize(functions, -1);
    for (int f = 1; f <= functions; ++f) {
        rec.history[f].Resize(columns, -1);
        for (int a = 1; a <= columns; ++a) {
            rec.history[f][a].resize(times);
            for (int t = 1; t <= times; ++t) rec.history[f][a][t] = value(r, f, a, t);
        }
    }
}

}  // namespace

TEST(HistorySave, SurvivesARebuiltRun) {
    const struct {
        const char* name;
        int functions, columns;
    } cases[] = {{"one trace", 1, 1}, {"300 functions", 300, 2}, {"300 columns", 2, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        history_store store;
        dvector times(4);
        for (int t = 1; t <= 4; ++t) times[t] = 0.5 * t;
        {
            plotrecvector old;
            make_records(old, {plotkind::contourplot, plotkind::historyplot, plotkind::historyplot});
            fill(old[2], 2, c.functions, c.columns, 4);
            fill(old[3], 3, 1, 1, 4);
            old[3].history_vs = 1;
            old[3].vs_values.resize(4);
            for (int t = 1; t <= 4; ++t) old[3].vs_values[t] = 10.0 * t;
            old[1].draw_count = 7, old[2].draw_count = 3, old[3].draw_count = 300;
            plot::save_histories(old, store, times);
        }  // the old run is gone
        plotrecvector now;
        make_records(now, {plotkind::contourplot, plotkind::historyplot, plotkind::historyplot});
        now[3].history_vs = 1;
        dvector new_times;
        plot::restore_histories(now, store, new_times);
        ASSERT_EQ(new_times.count(), 4);
        EXPECT_DOUBLE_EQ(new_times[4], 2.0);
        EXPECT_EQ(now[1].draw_count, 7);
        EXPECT_EQ(now[2].draw_count, 3);
        EXPECT_EQ(now[3].draw_count, 300);
        ASSERT_EQ(now[2].history.count(), c.functions);
        int wrong = 0;
        for (int f = 1; f <= c.functions; ++f) {
            ASSERT_EQ(now[2].history[f].count(), c.columns);
            for (int a = 1; a <= c.columns; ++a)
                for (int t = 1; t <= 4; ++t) wrong += now[2].history[f][a][t] != value(2, f, a, t);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_DOUBLE_EQ(now[3].history[1][1][2], value(3, 1, 1, 2));
        ASSERT_EQ(now[3].vs_values.count(), 4);
        EXPECT_DOUBLE_EQ(now[3].vs_values[3], 30.0);
        EXPECT_TRUE(store.keys.empty());
        EXPECT_TRUE(store.traces.empty());
        EXPECT_TRUE(store.times.empty());
        EXPECT_EQ(store.draw_counts.size(), 3u);  // kept for the stages after
    }
}

TEST(HistorySave, RestoreIntoARunWithMoreRecordsAndNoneSaved) {
    history_store store;
    dvector times;
    plotrecvector none;
    plot::save_histories(none, store, times);  // nothing to save: nothing happens
    EXPECT_TRUE(store.draw_counts.empty());
    {
        plotrecvector old;
        make_records(old, {plotkind::historyplot});
        fill(old[1], 1, 1, 1, 2);
        old[1].draw_count = 5;
        plot::save_histories(old, store, times);
    }
    plotrecvector now;
    make_records(now, {plotkind::historyplot, plotkind::historyplot});
    now[2].draw_count = 9;
    plot::restore_histories(now, store, times);  // record 2 was not saved: left as it is
    EXPECT_EQ(now[1].draw_count, 5);
    EXPECT_EQ(now[2].draw_count, 9);
    EXPECT_DOUBLE_EQ(now[1].history[1][1][2], value(1, 1, 1, 2));
}

TEST(HistorySave, AHistoryMeetingAnotherKindIsInconsistent) {
    history_store store;
    dvector times;
    {
        plotrecvector old;
        make_records(old, {plotkind::historyplot});
        fill(old[1], 1, 1, 1, 2);
        plot::save_histories(old, store, times);
    }
    for (bool fewer : {false, true}) {
        SCOPED_TRACE(fewer ? "no record" : "another kind");
        history_store s = store;
        plotrecvector now;
        if (!fewer) make_records(now, {plotkind::contourplot});
        try {
            plot::restore_histories(now, s, times);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(e.message.find("Inconsistent History Restore"), std::string::npos) << e.message;
        }
    }
}

TEST(HistorySave, TheNetcdfStateGoesToTheRebuiltRun) {
    // The netCDF export's state (its file and records so far) reaches the same record of the new run.
    plotrecvector old_run, new_run;
    make_records(old_run, {plotkind::contourplot, plotkind::cdfexport});
    make_records(new_run, {plotkind::contourplot, plotkind::cdfexport});
    auto state = std::make_shared<int>(7);
    old_run[2].cdf_writer = state;
    old_run[2].draw_count = 2;
    history_store store;
    dvector times;
    plot::save_histories(old_run, store, times);
    plot::restore_histories(new_run, store, times);
    EXPECT_EQ(new_run[2].cdf_writer, state);
    EXPECT_EQ(new_run[2].draw_count, 2);
    EXPECT_EQ(new_run[1].cdf_writer, nullptr);
}

// Histories: the thinning of the store at its limit keeps each bin's
// extremes, the curve integral is exact where it should be, and a history
// of one stored time draws and writes nothing, and an eigenvalue history
// names its modes in the legend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "drawrecords.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/exprparse.h"
#include "expr/trees/optable.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/pictures/history.h"
#include "plots/plotrun.h"
#include "tests/mesh/meshfixtures.h"

namespace fs = std::filesystem;

namespace {

// A run of one history of two rows and one column whose series hold f(t)
// and -f(t) at the times 0, 1, ..., n - 1.
struct history_run {
    plot_lists lists;
    plot_run run;

    history_run(int n, int limit, double (*f)(double)) {
        int k = lists.records.append_new();
        plotrec& rec = lists.records[k];
        rec.kind = plotkind::historyplot;
        rec.size_history(2, 1);
        lists.histories.append(k);
        run.lists = &lists;
        run.history_limit = limit;
        for (int i = 0; i < n; ++i) {
            run.history_times.append(i);
            rec.history[1][1].append(f(i));
            rec.history[2][1].append(-f(i));
        }
    }
    const dvector& series(int row) { return lists.records[1].history[row][1]; }
};

double wave(double t) { return std::sin(1.3 * t) + 0.1 * t; }

}  // namespace

TEST(HistoryStore, ThinningKeepsEachBinsExtremes) {
    // 13 times 0..12 at limit 12: bins 0..4, 5..9 and 10..12 become two points each.
    history_run h(13, 12, wave);
    doplot::compress_history(h.run);
    const std::vector<double> times = {1, 3, 6, 8, 10.5, 11.5};
    const int bins[3][2] = {{0, 4}, {5, 9}, {10, 12}};
    ASSERT_EQ(h.run.history_times.count(), 6);
    for (int r = 1; r <= 2; ++r) ASSERT_EQ(h.series(r).count(), 6);
    for (int b = 0; b < 3; ++b) {
        double lo = 1e300, hi = -1e300;
        for (int t = bins[b][0]; t <= bins[b][1]; ++t) lo = std::min(lo, wave(t)), hi = std::max(hi, wave(t));
        SCOPED_TRACE(b);
        EXPECT_DOUBLE_EQ(h.run.history_times[2 * b + 1], times[std::size_t(2 * b)]);
        EXPECT_DOUBLE_EQ(h.run.history_times[2 * b + 2], times[std::size_t(2 * b + 1)]);
        EXPECT_DOUBLE_EQ(h.series(1)[2 * b + 1], lo);
        EXPECT_DOUBLE_EQ(h.series(1)[2 * b + 2], hi);
        // The negated series: its own minimum and maximum, not the first row's points.
        EXPECT_DOUBLE_EQ(h.series(2)[2 * b + 1], -hi);
        EXPECT_DOUBLE_EQ(h.series(2)[2 * b + 2], -lo);
    }
}

TEST(HistoryStore, LimitsFromThreeToFiveMakeOneBinAndBelowThreeNothingIsThinned) {
    for (int limit = 1; limit <= 5; ++limit) {
        SCOPED_TRACE(limit);
        history_run h(9, limit, wave);
        doplot::compress_history(h.run);
        if (limit < 3) {
            EXPECT_EQ(h.run.history_times.count(), 9);
            for (int i = 1; i <= 9; ++i) EXPECT_DOUBLE_EQ(h.series(1)[i], wave(i - 1));
            continue;
        }
        ASSERT_EQ(h.run.history_times.count(), 2);
        double lo = 1e300, hi = -1e300;
        for (int t = 0; t < 9; ++t) lo = std::min(lo, wave(t)), hi = std::max(hi, wave(t));
        EXPECT_DOUBLE_EQ(h.run.history_times[1], 2);
        EXPECT_DOUBLE_EQ(h.run.history_times[2], 6);
        EXPECT_DOUBLE_EQ(h.series(1)[1], lo);
        EXPECT_DOUBLE_EQ(h.series(1)[2], hi);
    }
}

TEST(HistoryStore, ThinningStaysWithinTheLimitAsPointsArrive) {
    // Points appended one at a time, thinned whenever the count passes the limit.
    history_run h(0, 30, wave);
    for (int i = 0; i < 500; ++i) {
        h.run.history_times.append(i);
        h.lists.records[1].history[1][1].append(wave(i));
        h.lists.records[1].history[2][1].append(-wave(i));
        if (h.run.history_times.count() > h.run.history_limit) doplot::compress_history(h.run);
        ASSERT_LE(h.run.history_times.count(), h.run.history_limit);
        ASSERT_EQ(h.series(1).count(), h.run.history_times.count());
    }
    // The times stay in order and the extremes of the whole run survive.
    const dvector& T = h.run.history_times;
    for (int i = 2; i <= T.count(); ++i) EXPECT_LT(T[i - 1], T[i]);
    double lo = 1e300, hi = -1e300, slo = 1e300, shi = -1e300;
    for (int t = 0; t < 500; ++t) lo = std::min(lo, wave(t)), hi = std::max(hi, wave(t));
    for (int i = 1; i <= h.series(1).count(); ++i) slo = std::min(slo, h.series(1)[i]), shi = std::max(shi, h.series(1)[i]);
    EXPECT_DOUBLE_EQ(slo, lo);
    EXPECT_DOUBLE_EQ(shi, hi);
}

TEST(HistoryCurves, IntegralsOfKnownCurves) {
    struct Case {
        const char* label;
        std::vector<double> x, y;
        double integral;
    };
    const Case cases[] = {
        // Parabola over 0..2, trapezoid over 2..3.
        {"x^2 on 0,1,2,3", {0, 1, 2, 3}, {0, 1, 4, 9}, 8.0 / 3 + 6.5},
        // Unequal steps: the parabola through three points of x^2 is x^2.
        {"x^2 on 0,0.5,2", {0, 0.5, 2}, {0, 0.25, 4}, 8.0 / 3},
        {"3x + 1 on 0..6", {0, 1, 3, 4, 6}, {1, 4, 10, 13, 19}, 60},
        {"two points", {1, 3}, {2, 4}, 6},
        {"one point", {1}, {5}, 0},
        {"none", {}, {}, 0},
        // A repeated abscissa adds nothing over its zero width.
        {"repeated x", {0, 1, 1, 2}, {1, 1, 1, 1}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dvector x(int(c.x.size())), y(int(c.y.size()));
        for (std::size_t i = 0; i < c.x.size(); ++i) x[int(i) + 1] = c.x[i], y[int(i) + 1] = c.y[i];
        EXPECT_NEAR(doplot::integrate_curve(x, y), c.integral, 1e-12);
    }
}

TEST(HistoryCurves, OneStoredTimeDrawsAndWritesNothing) {
    history_run h(1, 100, wave);
    plotrec& rec = h.lists.records[1];
    rec.print = 1;
    h.run.folder.assign("/nonexistent-folder/");
    h.run.problem_name.assign("h");
    plotrange range;
    doplot::time_plot(rec, h.run, range);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rec.canvas.page->list(k)->load_blocks(), 0);
    EXPECT_EQ(rec.export_name.length, 0);
}

namespace {

// A run over the unit square meshed 2 x 2 with two histories: f = x + 2y at
// two AT points (one outside the mesh) and the global 2t.
struct evaluated_history {
    fs::path dir = fs::temp_directory_path() / ("qv_history_" + std::to_string(::getpid()));
    compmesh mesh{nullptr, meshbasis::tri3, true, false};
    evalcontext ctx;
    fem::element elem;
    fem::localize point;
    plotstyle styles[6];
    plot_lists lists;
    plot_run run;

    evaluated_history() {
        fs::create_directories(dir);
        fixtures::grid(mesh, 2);
        treeval::bind_context(ctx, nullptr, nullptr);
        elem.setup(meshbasis::tri3);
        for (auto& s : styles) s.init(0);
        run.mesh = &mesh, run.ctx = &ctx, run.elem = &elem, run.point = &point;
        run.lists = &lists;
        run.styles = styles;
        run.folder.assign((dir.string() + "/").c_str());
        run.problem_name.assign("h");
        run.time_label.assign("t");
        add("f", "x + 2*y", {"[0.25, 0.5]", "[5, 5]"});
        add("g", "2*t", {});
    }
    ~evaluated_history() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    plotrec& add(const char* label, const char* f, std::vector<const char*> at) {
        int k = lists.records.append_new();
        plotrec& r = lists.records[k];
        r.kind = plotkind::historyplot;
        r.list_index = std::uint16_t(k);
        r.captions.push_text(label);
        r.function_labels.push_text(label);
        r.functions.append(testparse::parse(f));
        for (const char* p : at) {
            tree* t = testparse::parse(p);
            t->op = ops::pointval;  // a point, as the reader makes AT points
            r.at_points.append(t);
        }
        r.size_history(1, std::max(1, int(at.size())));
        lists.histories.append(k);
        return r;
    }
};

}  // namespace

TEST(HistoryStore, PointsTakeTheValuesAtTheirPositionsAndZeroOutside) {
    evaluated_history h;
    for (double t : {0.0, 1.0, 2.0}) doplot::history_point(h.run, t);
    const plotrec& f = h.lists.records[1];
    const plotrec& g = h.lists.records[2];
    ASSERT_EQ(h.run.history_times.count(), 3);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(f.history[1][1][i], 0.25 + 2 * 0.5, 1e-12);
        EXPECT_EQ(f.history[1][2][i], 0);              // outside the mesh
        EXPECT_DOUBLE_EQ(g.history[1][1][i], 2.0 * (i - 1));  // a global value of the time
    }
}

TEST(HistoryCurves, APrintedHistoryListsTimesAndEveryPointsSeries) {
    evaluated_history h;
    for (double t : {0.0, 0.5, 1.0, 1.5}) doplot::history_point(h.run, t);
    plotrec& f = h.lists.records[1];
    f.print = 1;
    f.integrate = 1;
    f.canvas.setstyle(&h.styles[4]);
    plotrange range;
    range.lower = 1e300, range.upper = -1e300;
    doplot::time_plot(f, h.run, range);
    std::ifstream in(h.dir / "h.p01");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.find("\n t  4\n"), std::string::npos) << s;
    EXPECT_NE(s.find("DATA { f : f AT (0.25,0.5) }"), std::string::npos) << s;
    EXPECT_NE(s.find("DATA { f : f AT (5,5) }"), std::string::npos) << s;
    // The integral of the constant 1.25 over 0..1.5.
    EXPECT_NEAR(f.history_integrals[1][1], 1.25 * 1.5, 1e-12);
    EXPECT_NE(s.find("{ Integral=1.8750000000e+00 }"), std::string::npos) << s;
    ASSERT_EQ(f.at_positions.count(), 2);
    EXPECT_EQ(f.at_positions[2].x, 5);
    // Drawn: curves in the grid list, the legend in the label list.
    EXPECT_GT(f.canvas.page->list(1)->load_blocks(), 0);
    EXPECT_GT(f.canvas.page->list(2)->load_blocks(), 0);
}

namespace {

// The window-fraction x of every text drawn in the canvas's grid list (the move before each text).
std::vector<float> text_columns(plotrec& rec) {
    drawlist* l = rec.canvas.page->list(1);
    rec.canvas.page->swap();
    std::vector<float> xs;
    float x = 0;
    l->rewind();
    for (;;) {
        int n = 0;
        int op = l->getheader(n);
        if (op == dl::end) break;
        if (op == dl::move && n == 2) {
            x = drawlist::bitsf(l->getword());
            l->getword();
            continue;
        }
        if (op == dl::text) xs.push_back(x);
        for (int k = 0; k < n; ++k) l->getword();
    }
    return xs;
}

}  // namespace

TEST(Summaries, AHundredItemsTakeTwoColumnsOnlyWhenTheLabelsAreShort) {
    // Style size 40: two columns when three times the longest label is at most 4 * max(50, 40).
    for (int length : {66, 67}) {
        SCOPED_TRACE(length);
        plot_run run;
        plotstyle style;
        style.init(0);
        style.settextsize(40, 45);
        plotrec rec;
        rec.kind = plotkind::summaryplot;
        rec.canvas.setstyle(&style);
        for (int k = 1; k <= 100; ++k) rec.report_labels.push_text(std::string(std::size_t(length), 'a').c_str());
        rec.report_exprs.resize(100, 100);
        doplot::summary_plot(rec, run);
        std::vector<float> xs = text_columns(rec);
        ASSERT_EQ(xs.size(), 100u);
        std::vector<float> distinct;
        for (float x : xs)
            if (std::find(distinct.begin(), distinct.end(), x) == distinct.end()) distinct.push_back(x);
        EXPECT_EQ(distinct.size(), length == 66 ? 2u : 1u);
    }
}

TEST(HistoryCurves, AnEigenvalueHistoryNamesItsModesBelowTheFunctionLabels) {
    // The modes as rows are numbered, as columns lettered; one mode, or a run
    // that is not an eigenvalue run, adds no line.
    struct {
        int mode_select, eigen, modes;
        std::vector<std::string> legend;  // the label list's last texts
    } cases[] = {
        {1, 1, 3, {"HISTORY", "u", "Modes 1-3"}},
        {2, 1, 3, {"HISTORY", "u", "Modes a-c"}},
        {1, 1, 12, {"HISTORY", "u", "Modes 1-12"}},
        {2, 1, 1, {"HISTORY", "u"}},
        {0, 0, 0, {"HISTORY", "u"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode_select * 100 + c.modes);
        evaluated_history h;
        h.lists.histories.create(0);
        h.run.eigen = std::uint8_t(c.eigen);
        h.run.modes = c.modes;
        plotrec& u = h.add("u", "x", {});
        u.mode_select = std::uint8_t(c.mode_select);
        const int rows = c.mode_select == 1 ? c.modes : 1, columns = c.mode_select == 2 ? c.modes : 1;
        u.size_history(rows, columns);
        for (double t : {0.0, 1.0, 2.0}) {
            h.run.history_times.append(t);
            for (int r = 1; r <= rows; ++r)
                for (int k = 1; k <= columns; ++k) u.history[r][k].append(t * r + k);
        }
        u.canvas.setstyle(&h.styles[4]);
        plotrange range;
        range.lower = 1e300, range.upper = -1e300;
        doplot::time_plot(u, h.run, range);
        const std::vector<drawrecords::record> rs = drawrecords::read(u.canvas, 2);
        const std::vector<std::string> texts = drawrecords::texts(rs);
        ASSERT_GE(texts.size(), c.legend.size());
        EXPECT_EQ(std::vector<std::string>(texts.end() - std::ptrdiff_t(c.legend.size()), texts.end()), c.legend);
        // Each legend line lies below the one before it (the height of the move before each text).
        std::vector<float> heights;
        float y = 0;
        for (const auto& r : rs) {
            if (r.op == dl::move && r.words.size() == 2) y = r.f(1);
            if (r.op == dl::text) heights.push_back(y);
        }
        for (std::size_t k = heights.size() - c.legend.size() + 1; k < heights.size(); ++k)
            EXPECT_LT(heights[k], heights[k - 1]) << texts[k];
    }
}

// The status plots a hidden run feeds, read back from the headless host and
// checked against the run log: one node-plot point and one error-plot point
// per grid of a steady or eigenvalue run (the "GRID" lines), and per accepted
// step of a time run one time-step point at the step's time, one error point
// and one node point (the "Step" lines).  Only a time run shows the
// time-step plot.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "solve/idlerun.h"

namespace {

using points = std::vector<std::vector<std::pair<float, float>>>;

// The number after "key=" in a log line (NaN when the line has none).
double field(const std::string& line, const std::string& key) {
    std::size_t at = line.find(key + "=");
    if (at == std::string::npos) return std::nan("");
    return std::stod(line.substr(at + key.size() + 1));
}

// The log lines whose text (after the elapsed-time stamp) starts with the prefix.
std::vector<std::string> lines_of(const std::string& log, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::size_t at = line.find("| ");
        const std::string text = at == std::string::npos ? line : line.substr(at + 2);
        if (text.rfind(prefix, 0) == 0) out.push_back(text);
    }
    return out;
}

// The y values of the last n points of a trace.
std::vector<double> last_ys(const points& p, std::size_t trace, std::size_t n) {
    std::vector<double> out;
    if (trace >= p.size() || p[trace].size() < n) return out;
    for (std::size_t i = p[trace].size() - n; i < p[trace].size(); ++i) out.push_back(p[trace][i].second);
    return out;
}

// Whether a plotted number agrees with the log's, which has four digits.
bool near(double plotted, double logged) { return std::fabs(plotted - logged) <= 6e-4 * std::fabs(logged) + 1e-30; }

const char* steady_script = R"(TITLE 'plots steady'
SELECT order = 1  errlim = 1e-4  ngrid = 4
COORDINATES cartesian2
VARIABLES u
EQUATIONS u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
END
)";

const char* eigen_script = R"(TITLE 'plots modes'
SELECT modes = 2  order = 1  errlim = 1e-3  ngrid = 4
COORDINATES cartesian2
VARIABLES u
EQUATIONS u: div(grad(u)) + lambda*u = 0
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
END
)";

const char* time_script = R"(TITLE 'plots time'
SELECT order = 2  errlim = 1e-3  terrlim = 1e-4  smoothinit = off  ngrid = 4
COORDINATES cartesian2
VARIABLES u
INITIAL VALUES u = sin(pi*x)*sin(pi*y)
EQUATIONS u: div(grad(u)) = dt(u)
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.05
END
)";

}  // namespace

// Per grid: the nodes and cells of its GRID line on the node plot, its
// maximum and RMS errors on the error plot; the node counts rise grid by grid
// and the errors fall; the time-step plot is hidden and empty.
TEST(StatusPlots, AGridRunPlotsEachGridOfItsLog) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {{"steady", steady_script}, {"eigen", eigen_script}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtests::job_folder dir("qv_plots_grid_", c.script);
        runtests::idle_run run(dir.file());
        const std::string log = dir.read("job.log");
        const std::vector<std::string> grids = lines_of(log, "GRID ");
        ASSERT_GE(grids.size(), 2u) << log;  // the script regrids
        const std::size_t n = grids.size();
        const points nodes = run.host.plot_points(PLOT_NODES), errors = run.host.plot_points(PLOT_ERRORS);
        ASSERT_EQ(nodes.size(), 2u);
        ASSERT_EQ(errors.size(), 2u);
        const auto node_ys = last_ys(nodes, 0, n), cell_ys = last_ys(nodes, 1, n);
        const auto max_ys = last_ys(errors, 0, n), rms_ys = last_ys(errors, 1, n);
        ASSERT_EQ(node_ys.size(), n);
        ASSERT_EQ(max_ys.size(), n);
        for (std::size_t k = 0; k < n; ++k) {
            SCOPED_TRACE(grids[k]);
            EXPECT_EQ(node_ys[k], field(grids[k], "Nodes"));
            EXPECT_EQ(cell_ys[k], field(grids[k], "Cells"));
            EXPECT_TRUE(near(max_ys[k], field(grids[k], "MAX ERR"))) << max_ys[k];
            EXPECT_TRUE(near(rms_ys[k], field(grids[k], "RMS ERR"))) << rms_ys[k];
            if (k > 0) {
                EXPECT_GT(node_ys[k], node_ys[k - 1]);
                EXPECT_LT(rms_ys[k], rms_ys[k - 1]);
            }
        }
        // The x of each point is one past the one before.
        for (const auto& trace : nodes)
            for (std::size_t i = 1; i < trace.size(); ++i) EXPECT_EQ(trace[i].first, trace[i - 1].first + 1);
        const status_plot_record* steps = run.host.status_plot(nullptr, PLOT_TIMESTEP);
        EXPECT_FALSE(steps->shown());
        EXPECT_TRUE(run.host.plot_points(PLOT_TIMESTEP).empty());
    }
}

// Per accepted step (its Step line): the step size at the step's time on the
// time-step plot, which the run shows; the spatial and time errors on the
// error plot's four traces; the node and cell counts on the node plot.
TEST(StatusPlots, ATimeRunPlotsEachAcceptedStep) {
    runtests::job_folder dir("qv_plots_time_", time_script);
    runtests::idle_run run(dir.file());
    const std::string log = dir.read("job.log");
    const std::vector<std::string> steps = lines_of(log, "Step ");
    ASSERT_GE(steps.size(), 5u) << log;
    const std::size_t n = steps.size();
    const status_plot_record* plot = run.host.status_plot(nullptr, PLOT_TIMESTEP);
    EXPECT_TRUE(plot->shown());
    const points dts = run.host.plot_points(PLOT_TIMESTEP);
    ASSERT_EQ(dts.size(), 1u);
    ASSERT_EQ(dts[0].size(), n);  // one point per accepted step, nothing for a rejected one
    const points errors = run.host.plot_points(PLOT_ERRORS), nodes = run.host.plot_points(PLOT_NODES);
    ASSERT_EQ(errors.size(), 4u);
    ASSERT_EQ(nodes.size(), 2u);
    const auto max_ys = last_ys(errors, 0, n), rms_ys = last_ys(errors, 1, n), terr_ys = last_ys(errors, 3, n);
    const auto node_ys = last_ys(nodes, 0, n);
    ASSERT_EQ(terr_ys.size(), n);
    ASSERT_EQ(node_ys.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(steps[k]);
        EXPECT_TRUE(near(dts[0][k].first, field(steps[k], "Time"))) << dts[0][k].first;
        EXPECT_TRUE(near(dts[0][k].second, field(steps[k], "Dt"))) << dts[0][k].second;
        EXPECT_TRUE(near(max_ys[k], field(steps[k], "MAX ERR"))) << max_ys[k];
        EXPECT_TRUE(near(rms_ys[k], field(steps[k], "RMS ERR"))) << rms_ys[k];
        EXPECT_TRUE(near(terr_ys[k], field(steps[k], "TIME ERR"))) << terr_ys[k];
        EXPECT_EQ(node_ys[k], field(steps[k], "Nodes"));
    }
    // The steps add up to the time reached.
    double t = 0;
    for (const auto& pt : dts[0]) t += pt.second;
    EXPECT_TRUE(near(t, dts[0].back().first)) << t;
    EXPECT_TRUE(near(dts[0].back().first, 0.05));
}

// STATUS_WINDOW: the plots keep only the latest points (the window's, and
// one on its left edge), the last being the last step's.
TEST(StatusPlots, StatusWindowKeepsTheLatestPoints) {
    std::string script = time_script;
    script.replace(script.find("ngrid = 4"), 9, "ngrid = 4  status_window = 10");
    runtests::job_folder dir("qv_plots_window_", script);
    runtests::idle_run run(dir.file());
    const std::string log = dir.read("job.log");
    const std::vector<std::string> steps = lines_of(log, "Step ");
    ASSERT_GT(steps.size(), 20u) << log;
    for (status_plot_slot s : {PLOT_TIMESTEP, PLOT_ERRORS, PLOT_NODES}) {
        SCOPED_TRACE(int(s));
        const points p = run.host.plot_points(s);
        ASSERT_FALSE(p.empty());
        EXPECT_GE(p[0].size(), 10u);
        EXPECT_LE(p[0].size(), 11u);
    }
    const points dts = run.host.plot_points(PLOT_TIMESTEP);
    EXPECT_TRUE(near(dts[0].back().first, field(steps.back(), "Time")));
    EXPECT_TRUE(near(dts[0].back().second, field(steps.back(), "Dt")));
}

// Plot execution: a PLOTS group is written as one plot-file group of its
// picture records (an independent reader walks it), pictures that cannot
// be evaluated or have no plot mesh become error frames stored like any
// picture, export-only lists write no group, a kind outside the known
// codes stops the showing before anything is written, monitors keep their
// interval unless BUSYMON, and equal RANGE limits are a script error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>
#include <vector>
#include <string>

#include "../mesh/meshfixtures.h"
#include "base/runtime/mutex.h"
#include "base/runtime/rtexception.h"
#include "e2e/plotwalk.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/exprparse.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotexec.h"
#include "plots/plotrun.h"

namespace {

namespace fs = std::filesystem;

// The drawers the tests register for kinds 5, 6 and 7.
doplot::draw_result draws_a_line(plotrec& rec, plot_run&, plotbase&, plotrange&) {
    rec.canvas.setwindowxy(0, 0, 1, 1, false);
    rec.canvas.setcolor(1);
    rec.canvas.linexy(0, 0, 1, 1);
    return doplot::drawn;
}
// Kind 1 here: the nodal values of 1 + 2x - y on the plot mesh, as a contour drawer leaves them.
doplot::draw_result fills_linear_data(plotrec& rec, plot_run&, plotbase& base, plotrange&) {
    const plotmesh& m = *base.pmesh;
    rec.data2d.Create(1);
    rec.data2d[1].create(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) rec.data2d[1][n] = 1 + 2 * m.SPACEPOS[n].x - m.SPACEPOS[n].y;
    return doplot::printed_only;
}
doplot::draw_result cannot_evaluate(plotrec&, plot_run&, plotbase&, plotrange&) {
    return doplot::arithmetic_error;
}
doplot::draw_result has_no_mesh(plotrec&, plot_run&, plotbase&, plotrange&) { return doplot::empty_domain; }

// A run over the unit square with a plot file and records added by the tests.
struct exec_run {
    fs::path dir = fs::temp_directory_path() / ("qv_plotexec_" + std::to_string(::getpid()));
    compmesh mesh{nullptr, meshbasis::tri3, true, false};
    evalcontext ctx;
    fem::element elem;
    fem::localize point;
    plotstyle styles[6];
    plot_lists lists;
    plot_run run;
    bfilio file;

    exec_run() {
        fs::create_directories(dir);
        fixtures::grid(mesh, 2);
        treeval::bind_context(ctx, nullptr, nullptr);
        elem.setup(meshbasis::tri3);
        for (auto& s : styles) s.init(0);
        run.mesh = &mesh;
        run.ctx = &ctx;
        run.elem = &elem;
        run.point = &point;
        run.lists = &lists;
        run.styles = styles;
        run.folder.assign((dir.string() + "/").c_str());
        run.problem_name.assign("p");
        run.title.assign("exec");
        run.grid_number = 1;
        lists.bases.push(nullptr);
        doplot::set_kind_drawer(5, draws_a_line);
        doplot::set_kind_drawer(6, cannot_evaluate);
        doplot::set_kind_drawer(7, has_no_mesh);
    }
    ~exec_run() {
        doplot::set_kind_drawer(5, nullptr);
        doplot::set_kind_drawer(6, nullptr);
        doplot::set_kind_drawer(7, nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Adds a record of the kind to the PLOTS list; returns it.
    plotrec& add(int kind, const char* caption) {
        int k = lists.records.append_new();
        plotrec& r = lists.records[k];
        r.kind = kind;
        r.plot_number = std::uint16_t(k);
        r.list_index = std::uint16_t(k);
        r.file_slot = std::uint16_t(k);
        r.base_index = 1;
        r.captions.push_text(caption);
        lists.plots.append(k);
        return r;
    }
    // Opens the plot file and writes the header the walker expects.
    void open() {
        ASSERT_TRUE(file.openput(4096, (dir / "p.pg6").c_str()));
        file.putstring("Quorvan test");
        file.putstring("p.pde");
        file.putushort(std::uint16_t(lists.records.count));
        for (int k = 0; k < 4; ++k) file.putushort(0);
        run.plotfile = &file;
    }
    plotwalk::file walk() {
        file.closeput();
        run.plotfile = nullptr;
        return plotwalk::walker((dir / "p.pg6").string()).walk();
    }
};

}  // namespace

TEST(PlotExecution, AGroupHoldsEveryPictureWithItsErrorFrames) {
    exec_run t;
    t.add(plotkind::contourplot, "drawn");
    t.add(plotkind::surfaceplot, "bad values");
    t.add(plotkind::vectorplot, "no mesh");
    plotrec& s = t.add(plotkind::summaryplot, "summary");
    s.report_labels.push_text("two");
    s.report_exprs.append(testparse::parse("1 + 1"));
    t.add(plotkind::flowplot, "not drawn here");  // a picture kind without its drawing
    t.add(plotkind::tblexport, "an export");  // no picture, no entry
    t.open();
    doplot::show_plots(t.run, t.lists.plots);
    plotwalk::file f = t.walk();
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.groups.size(), 1u);
    const auto& e = f.groups[0].entries;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(f.groups[0].cells, 8u);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(e[std::size_t(k)].slot, k + 1);
        EXPECT_EQ(e[std::size_t(k)].count, 1);
        for (int l = 0; l < 3; ++l) EXPECT_EQ(e[std::size_t(k)].list_ids[l], 4 * (k + 1) + l);
    }
    // Pictures carry the title; the error frames are the message alone.
    EXPECT_TRUE(plotwalk::has_text(e[0], "exec"));
    EXPECT_TRUE(plotwalk::has_text(e[3], "exec"));
    EXPECT_FALSE(plotwalk::has_text(e[1], "exec"));
    EXPECT_EQ(e[0].caption, "drawn");
    EXPECT_FALSE(plotwalk::has_text(e[0], "ARITHMETIC ERROR"));
    EXPECT_TRUE(plotwalk::has_text(e[1], "ARITHMETIC ERROR"));
    EXPECT_TRUE(plotwalk::has_text(e[2], "EMPTY PLOT DOMAIN"));
    EXPECT_TRUE(plotwalk::has_text(e[3], "two=  2.000000"));
    EXPECT_TRUE(plotwalk::has_text(e[4], "UNIMPLEMENTED PLOT FORM"));
    EXPECT_EQ(t.run.debug_drawing, 2);
    // A second showing is a second group; the counts go on.
    t.open();
    doplot::show_plots(t.run, t.lists.plots);
    plotwalk::file g = t.walk();
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0].entries[0].count, 2);
}

TEST(PlotExecution, ExportListsWriteNoGroupAndUnknownKindsStopFirst) {
    exec_run t;
    plotrec& a = t.add(plotkind::vtkexport, "vtk");
    t.open();
    doplot::show_plots(t.run, t.lists.plots);
    EXPECT_EQ(a.draw_count, 1);  // performed
    plotwalk::file f = t.walk();
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.groups.size(), 0u);

    t.add(plotkind::contourplot, "c");
    t.add(99, "unknown");
    t.open();
    fixtures::StreamCapture quiet;
    EXPECT_THROW(doplot::show_plots(t.run, t.lists.plots), rt_exception);
    EXPECT_EQ(t.lists.records[2].draw_count, 0);  // nothing drawn
    plotwalk::file g = t.walk();
    EXPECT_EQ(g.groups.size(), 0u);
}

TEST(PlotExecution, MonitorsKeepTheirIntervalUnlessBusy) {
    for (int busy : {0, 1}) {
        SCOPED_TRACE(busy);
        exec_run t;
        plotrec& m = t.add(plotkind::contourplot, "monitor");
        t.lists.plots.release();
        t.lists.monitors.append(1);
        t.run.busymon = std::uint8_t(busy);
        doplot::show_monitors(t.run, t.lists.monitors, 60000);
        doplot::show_monitors(t.run, t.lists.monitors, 60000);
        EXPECT_EQ(m.canvas.page->list(1)->display_blocks() > 0, true);
        // Monitors are not counted and not stored without HARDMONITOR; the drawing is what shows.
        EXPECT_EQ(m.draw_count, 0);
        EXPECT_EQ(t.run.monitors_shown, 1);
    }
}

TEST(PlotExecution, EqualRangeLimitsAreAScriptError) {
    exec_run t;
    plotrec& r = t.add(plotkind::contourplot, "range");
    r.range_low = testparse::parse("2");
    r.range_high = testparse::parse("1 + 1");
    t.open();
    fixtures::StreamCapture quiet;
    try {
        doplot::show_plots(t.run, t.lists.plots);
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(e.message.find("Zero Range Specified!"), std::string::npos);
    }
    t.walk();
}

TEST(PlotExecution, GraphicExportsAreNamedByTheRecordAndCount) {
    exec_run t;
    plotrec& r = t.add(plotkind::contourplot, "exported");
    r.export_size[imageformat::eps] = 800;
    t.run.time_dependent = 1;
    doplot::show_plots(t.run, t.lists.plots);
    doplot::show_plots(t.run, t.lists.plots);
    EXPECT_TRUE(fs::exists(t.dir / "p_01_1.eps"));
    EXPECT_TRUE(fs::exists(t.dir / "p_01_2.eps"));
}

TEST(PlotExecution, PrintedContourDataIsTheFieldOnTheGrid) {
    exec_run t;
    doplot::set_kind_drawer(5, fills_linear_data);
    plotrec& r = t.add(plotkind::contourplot, "printed");
    r.print = 1;
    r.print_only = 1;
    r.print_points[0] = 5;
    r.print_points[1] = 3;
    t.lists.bases[1].init(1, 4, 1, textloc{});
    doplot::show_plots(t.run, t.lists.plots);
    std::ifstream in(t.dir / "p.p01");
    ASSERT_TRUE(bool(in));
    std::string word;
    while (in >> word && word != "}") {
    }
    int nx = 0, ny = 0;
    std::vector<double> xs(5), ys(3), v(15);
    in >> word >> nx;
    for (double& x : xs) in >> x;
    in >> word >> ny;
    for (double& y : ys) in >> y;
    in >> word;
    EXPECT_EQ(word, "DATA");
    for (double& x : v) in >> x;
    ASSERT_TRUE(bool(in));
    EXPECT_EQ(nx, 5);
    EXPECT_EQ(ny, 3);
    EXPECT_NEAR(xs[4], 1, 1e-9);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(v[std::size_t(5 * j + i)], 1 + 2 * xs[std::size_t(i)] - ys[std::size_t(j)], 1e-9);
    // PRINTONLY stores the (empty) picture all the same: the group count stays right.
    EXPECT_EQ(r.draw_count, 1);
}

TEST(PlotExecution, AnEigenGroupHoldsTheListAndEveryModesPictures) {
    exec_run t;
    evalproblem modes;
    modes.eigenvalues.create(3);
    for (int m = 1; m <= 3; ++m) modes.eigenvalues[m] = 10.0 * m * m;
    t.run.problem = &modes;
    t.run.eigen = 1;
    t.run.modes = 3;
    // Two plots, each copied once per mode (the copies are records of their own), slots after the list's.
    for (int m = 1; m <= 3; ++m)
        for (const char* c : {"first", "second"}) {
            plotrec& r = t.add(plotkind::contourplot, c);
            r.mode = std::uint16_t(m);
            r.file_slot = std::uint16_t(r.file_slot + 1);
        }
    t.open();
    doplot::show_eig_plots(t.run);
    plotwalk::file f = t.walk();
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.groups.size(), 1u);
    const auto& e = f.groups[0].entries;
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0].caption, "Eigenvalues:");
    EXPECT_EQ(e[0].slot, 1);
    EXPECT_TRUE(plotwalk::has_text(e[0], "Eigenvalues:"));
    EXPECT_TRUE(plotwalk::has_text(e[0], "Mode   2:  40.00000"));
    const char* captions[6] = {"first #1", "second #1", "first #2", "second #2", "first #3", "second #3"};
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(e[std::size_t(k)].caption, captions[k - 1]);
        EXPECT_EQ(e[std::size_t(k)].mode, (k + 1) / 2);
    }
    EXPECT_EQ(modes.mode, 3);
}

TEST(PlotExecution, APenWidthHoldsForItsOwnPictureOnly) {
    exec_run t;
    plotrec& wide = t.add(plotkind::contourplot, "wide");
    wide.pen_width = 4;
    t.add(plotkind::contourplot, "plain");
    t.lists.bases[1].init(1, 4, 1, textloc{});
    doplot::show_plots(t.run, t.lists.plots);
    EXPECT_EQ(default_line_width, 1);
    // The widths of the colour records of each picture's grid list.
    auto widths = [](plotrec& r) {
        std::vector<int> w;
        drawlist* l = r.canvas.page->list(1);
        l->rewind();
        for (;;) {
            int n = 0;
            int op = l->getheader(n);
            if (op == dl::end) break;
            for (int k = 0; k < n; ++k) {
                std::uint32_t word = l->getword();
                if (op == dl::color && k == 0) w.push_back(int(word >> 24));
            }
        }
        return w;
    };
    std::vector<int> a = widths(t.lists.records[1]), b = widths(t.lists.records[2]);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    for (int w : a) EXPECT_EQ(w, 4);
    for (int w : b) EXPECT_LE(w, 1);
}

TEST(PlotExecution, AShowingWaitsForThePlotLockAndSaysSo) {
    struct watched_run : plot_run {
        std::mutex m;
        std::vector<std::string> phases;
        void progress_start(const char* label, int) override {
            std::lock_guard<std::mutex> g(m);
            phases.push_back(label);
        }
    };
    exec_run t;
    watched_run run;
    run.lists = &t.lists;
    run.styles = t.styles;
    run.mesh = &t.mesh;
    run.ctx = &t.ctx;
    run.elem = &t.elem;
    run.point = &t.point;
    Mutex lock;
    run.plot_lock = &lock;
    plotrec& s = t.add(plotkind::summaryplot, "waiting");
    ASSERT_TRUE(lock.tryLock("the GUI"));
    std::thread shower([&] { doplot::show_plots(run, t.lists.plots); });
    // The showing has tried the lock and says that it waits; nothing is drawn meanwhile.
    for (int k = 0; k < 500; ++k) {
        {
            std::lock_guard<std::mutex> g(run.m);
            if (!run.phases.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        std::lock_guard<std::mutex> g(run.m);
        ASSERT_EQ(run.phases.size(), 1u);
        EXPECT_EQ(run.phases[0], "Wait for Plot Action");
    }
    EXPECT_EQ(s.draw_count, 0);
    lock.unlock();
    shower.join();
    EXPECT_EQ(s.draw_count, 1);
    ASSERT_EQ(run.phases.size(), 2u);
    EXPECT_EQ(run.phases[1], "Plots");
    EXPECT_EQ(lock.holder_name(), nullptr);  // released by the showing
}

// A turned view redraws a surface (the rotate window's turn, on the GUI
// thread) from the values its last drawing kept on its plot mesh, without
// evaluating (the solver may be changing the mesh meanwhile) and keeping the
// texts around the picture; a surface never drawn, and any other kind, is
// no rotation request.  (The redraw used to run the kind's drawer, which
// evaluates on the computational mesh.)
int turn_evaluations = 0;
doplot::draw_result counts_evaluations(plotrec&, plot_run&, plotbase&, plotrange&) {
    ++turn_evaluations;
    return doplot::drawn;
}

TEST(PlotExecution, OnlySurfacesAreRedrawnForANewViewFromWhatTheyKept) {
    struct warned_run : plot_run {
        std::vector<std::string> warnings;
        void warning_box(const char*, const char* text) override { warnings.push_back(text); }
    };
    exec_run t;
    warned_run run;
    run.lists = &t.lists;
    run.styles = t.styles;
    run.mesh = &t.mesh;
    run.ctx = &t.ctx;
    run.elem = &t.elem;
    run.point = &t.point;
    turn_evaluations = 0;
    doplot::set_kind_drawer(6, counts_evaluations);
    plotrec& surface = t.add(plotkind::surfaceplot, "surface");
    plotrec& contour = t.add(plotkind::contourplot, "contour");
    doplot::redo_plot(run, surface, nullptr);
    ASSERT_EQ(run.warnings.size(), 1u) << "nothing kept yet";
    // What a drawing kept: the plot mesh and the values on it, and the texts of list 0.
    plotbase& b = t.lists.bases[surface.base_index];
    ASSERT_TRUE(b.validate_plot_mesh(t.mesh, run.context()));
    surface.data2d.Resize(1);
    surface.data2d[1].resize(b.pmesh->NODES);
    for (int n = 1; n <= b.pmesh->NODES; ++n) surface.data2d[1][n] = b.pmesh->POS[n].x + b.pmesh->POS[n].y;
    surface.limits.data_min = 0, surface.limits.data_max = 2;
    surface.canvas.setstyle(&t.styles[0]);
    surface.canvas.setlist(0);
    surface.canvas.setwindowxy(0, 0, 1, 1, false);
    surface.canvas.textxy(0.1, 0.1, "kept");
    publish_page(surface.canvas.page);
    const int texts = surface.canvas.page->list(0)->display_blocks();
    ASSERT_GT(texts, 0);
    surface.view.setangles(3, 30, 60);
    doplot::redo_plot(run, surface, nullptr);
    EXPECT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(turn_evaluations, 0);
    EXPECT_GT(surface.canvas.page->list(1)->display_blocks(), 0);
    EXPECT_EQ(surface.canvas.page->list(0)->display_blocks(), texts);
    doplot::redo_plot(run, contour, nullptr);
    ASSERT_EQ(run.warnings.size(), 2u);
    EXPECT_EQ(run.warnings[1], "illegal rotation request");
}

// A drawn surface is offered to its pane for turning, once, and withdrawn
// when its record goes; the offered picture turns the record's view.
TEST(PlotExecution, ADrawnSurfaceIsOfferedToItsPaneForTurningUntilItGoes) {
    std::vector<turnable_picture*> offers;
    struct turning_run : plot_run {
        std::vector<turnable_picture*>* offers = nullptr;
        std::vector<int> panes;
        std::function<void(turnable_picture*)> pane_turner(int pane) override {
            panes.push_back(pane);
            auto* o = offers;
            return [o](turnable_picture* p) { o->push_back(p); };
        }
    };
    turning_run run;
    {
        exec_run t;
        run.lists = &t.lists;
        run.styles = t.styles;
        run.mesh = &t.mesh;
        run.ctx = &t.ctx;
        run.elem = &t.elem;
        run.point = &t.point;
        run.offers = &offers;
        doplot::set_kind_drawer(6, counts_evaluations);
        plotrec& surface = t.add(plotkind::surfaceplot, "surface");
        surface.pane = 3;
        plotrec& contour = t.add(plotkind::contourplot, "contour");
        contour.pane = 4;
        doplot::do_plot(run, surface, false, false);
        doplot::do_plot(run, contour, false, false);
        doplot::do_plot(run, surface, false, false);
        ASSERT_EQ(offers.size(), 1u);
        EXPECT_EQ(run.panes, std::vector<int>({3}));
        ASSERT_NE(offers[0], nullptr);
        viewspec v;
        v.setangles(3, 10, 20);
        offers[0]->turn(v);
        EXPECT_EQ(surface.view.polar, v.polar);
        EXPECT_EQ(offers[0]->current_view().azimuth, v.azimuth);
    }
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1], nullptr);
}

// The run settings after the preset and the size stage, the status report
// columns, the plot-group header and the drawing styles.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bfilio.h"
#include "base/text/bstringvector.h"
#include "reader/rdpde.h"
#include "solve/control.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"

namespace fs = std::filesystem;

namespace {

// Presets the record, reads the script text into it and completes the settings.
void read_and_size(pdedat& p, const std::string& text) {
    // The order matters: preset fills in the defaults, the read lets the script's selectors
    // replace them, and sizes then works out what depends on both. A script that fails to read
    // never reaches sizes.
    control::preset(p);
    thread_context* c = current_context();
    FILE* log = c->log_stream;
    FILE* msg = c->message_stream;
    // The streams belong to the thread's context, which outlives this call, so they are silenced
    // only for the read and put back on both ways out; otherwise a failed parse would leave later
    // tests without output.
    c->log_stream = c->message_stream = nullptr;
    parse_pde r(&p);
    bstringvector lines;
    lines.push_text(text.c_str());
    try {
        r.read("settings.pde", nullptr, &lines);
    } catch (...) {
        c->log_stream = log;
        c->message_stream = msg;
        throw;
    }
    c->log_stream = log;
    c->message_stream = msg;
    control::sizes(p);
}

// Sets no selector and no time range, so what a test finds after reading it are the defaults for
// two dimensions.
const char* steady2d = "COORDINATES cartesian2 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END";

}  // namespace

TEST(RunSettings, DefaultsOfASteadyPlaneRun) {
    pdedat p;
    read_and_size(p, steady2d);
    const runcontrol& c = p.run;
    EXPECT_EQ(c.order, 2);
    EXPECT_EQ(c.ngrid, 15);
    EXPECT_EQ(c.aspect, 2);
    EXPECT_EQ(c.gridarc, 30);
    EXPECT_EQ(c.curvature, 30);
    EXPECT_EQ(c.mergerr, 0.01);
    EXPECT_EQ(c.overshoot, 0.0005);
    EXPECT_EQ(c.degradecg, 0.0005);
    EXPECT_EQ(c.changelim, 0.5);
    EXPECT_EQ(c.grofac, 0.3);
    EXPECT_EQ(c.status_window, 200);
    EXPECT_EQ(p.preset_errlim, 0.002);
    EXPECT_EQ(p.mesh_basis, 5);    // tri6
    EXPECT_EQ(p.linear_basis, 4);  // tri3
    EXPECT_EQ(p.regrid_limit, 10);
    EXPECT_FALSE(p.squeeze);
}

TEST(RunSettings, CompletedFromTheScript) {
    struct Case {
        const char* text;
        int nvectors;
        double grofac, changelim, overshoot;
        int ngrid, order;
    };
    // Each row moves few settings off the defaults. MODES 5 and 20 give 10 and 28 vectors, which
    // fits the smaller of 2n and n + 8 (10 against 13, 28 against 40). Three dimensions lower
    // grofac to 0.25 unless GROW3 sets it, ngrid goes 100, 15, 10 with the dimension, and the
    // time-dependent row has changelim 0.1.
    const Case cases[] = {
        {"SELECT MODES = 5 COORDINATES cartesian2 VARIABLES u EQUATIONS u: div(grad(u)) + lambda*u = 0 END", 10, 0.3,
         0.5, 1e-6, 15, 2},
        {"SELECT MODES = 20 COORDINATES cartesian2 VARIABLES u EQUATIONS u: div(grad(u)) + lambda*u = 0 END", 28, 0.3,
         0.5, 1e-6, 15, 2},
        {"SELECT GROW3 = 0.4 COORDINATES cartesian3 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END", 0, 0.4, 0.5,
         0.0005, 10, 2},
        {"COORDINATES cartesian3 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END", 0, 0.25, 0.5, 0.0005, 10, 2},
        {"SELECT CUBIC COORDINATES cartesian1 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END", 0, 0.3, 0.5, 0.0005, 100,
         3},
        {"SELECT CHANGELIM = 0.2 OVERSHOOT = 1e-3 COORDINATES cartesian2 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END",
         0, 0.3, 0.2, 1e-3, 15, 2},
        {"COORDINATES cartesian2 VARIABLES u(threshold = 1) EQUATIONS u: div(grad(u)) = dt(u) TIME 0 TO 1 END", 0, 0.3, 0.1, 0.0005,
         15, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pdedat p;
        read_and_size(p, c.text);
        EXPECT_EQ(p.nvectors, c.nvectors);
        EXPECT_DOUBLE_EQ(p.run.grofac, c.grofac);
        EXPECT_DOUBLE_EQ(p.run.changelim, c.changelim);
        EXPECT_DOUBLE_EQ(p.run.overshoot, c.overshoot);
        // There is no column for degradecg because it equals overshoot in every row, both for the
        // eigenvalue rows' 1e-6 and for the script's own 1e-3.
        EXPECT_DOUBLE_EQ(p.run.degradecg, c.overshoot);
        EXPECT_EQ(p.run.ngrid, c.ngrid);
        EXPECT_EQ(p.run.order, c.order);
    }
}

// The second record is read after the first has changed ngrid and order, so a setting kept
// anywhere outside the record would show up here as 40 or 1.
TEST(RunSettings, EveryParseStartsFromTheDefaults) {
    pdedat p;
    read_and_size(p, "SELECT NGRID = 40 ORDER = 1 COORDINATES cartesian2 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END");
    EXPECT_EQ(p.run.ngrid, 40);
    pdedat q;
    read_and_size(q, steady2d);
    EXPECT_EQ(q.run.ngrid, 15);
    EXPECT_EQ(q.run.order, 2);
}

TEST(StatusReports, Columns) {
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("qv_status_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "status.pde").string();
    FILE* null = std::fopen("/dev/null", "w");
    headless_run_host host(null);
    {
        // The inner block ends the record and then the thread before the stream is closed and the
        // folder removed.
        PDEThread t(file.c_str(), &host, run_options());
        pdedat p(&t, t.name, t.folder, 2, false);
        p.run.nodelimit = 0;  // every mesh is at the limit
        p.grid_number = 3;
        p.ss_status();
        auto lines = host.lines();
        std::string labels;
        for (auto& l : lines) labels += l.label + "|";
        // The double bar at the end is a last line with an empty label; it reads "Final set" once
        // pde_set is -1.
        EXPECT_EQ(labels, "Elapsed Time|Grid|Nodes>Limit|Cells|Unknowns|Mem(K)|RMS Error|Max Error||");
        EXPECT_EQ(lines[1].value, "3");
        p.stages = 2;
        p.pde_set = -1;
        p.ss_status();
        // lines is a copy, so it has to be fetched again after each report.
        lines = host.lines();
        EXPECT_EQ(lines[1].label, "Stage");
        EXPECT_EQ(lines[1].value, "2");
        EXPECT_EQ(lines.back().label, "Final set");
        p.tr_status();
        labels.clear();
        for (auto& l : host.lines()) labels += l.label + "|";
        // The time-dependent report puts Cycle, Time and Dt where the steady one has its stage or
        // grid, and splits the errors into X and T. pde_set is still -1, hence the last label.
        EXPECT_EQ(labels,
                  "Elapsed Time|Cycle|Time|Dt|Nodes>Limit|Cells|Unknowns|Mem(K)|RMS XError|Max XError|RMS TError|Max "
                  "TError|Final set|");
        size_t before = host.lines().size();
        p.do_status(0);
        p.do_status(4);
        EXPECT_EQ(host.lines().size(), before);
        // The elapsed line changes at most once a second.
        std::string v = host.lines()[0].value;
        for (int k = 0; k < 1000; ++k) p.tick();
        // Only the length is compared, since a second may pass during the loop and change the
        // digits.
        EXPECT_EQ(host.lines()[0].value.size(), v.size());
    }
    std::fclose(null);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(StatusReports, MeshCountsAndProgress) {
    // The mesh's run writes its counts into the Nodes and Cells lines once
    // the panel shows them; the progress and the domain-only flag reach it.
    fs::path dir = fs::temp_directory_path() / ("qv_meshstatus_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "status.pde").string();
    FILE* null = std::fopen("/dev/null", "w");
    headless_run_host host(null);
    {
        PDEThread t(file.c_str(), &host, run_options());
        pdedat p(&t, t.name, t.folder, 2, false);
        p.mesh_host.report_counts(5, 6);  // no lines yet: nothing
        EXPECT_TRUE(host.lines().empty());
        // A limit above the node count keeps the label plain "Nodes"; with a limit of 0 it would
        // read "Nodes>Limit".
        p.run.nodelimit = 1000;
        p.ss_status();
        p.mesh_host.report_counts(120, 210);
        p.mesh_host.progress_start("Mesh Generation", 100);
        p.mesh_host.progress_update(40);
        // Progress may step backwards and may reach its total of 100; these calls only have to
        // return, as no result is checked.
        p.mesh_host.progress_update(30);
        p.mesh_host.progress_increment(10);
        p.mesh_host.progress_update(100);
        auto lines = host.lines();
        // Line numbers count from 1 and the vector from 0. A 0 must stop the test here, because
        // size_t(0) - 1 wraps to a huge index.
        ASSERT_GT(p.nodes_line, 0);
        ASSERT_GT(p.cells_line, 0);
        EXPECT_EQ(lines[size_t(p.nodes_line) - 1].label, "Nodes");
        EXPECT_EQ(lines[size_t(p.nodes_line) - 1].value, "120");
        EXPECT_EQ(lines[size_t(p.cells_line) - 1].value, "210");
        EXPECT_FALSE(p.mesh_host.domain_only());
        p.domain_only = 1;
        EXPECT_TRUE(p.mesh_host.domain_only());
    }
    std::fclose(null);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(PlotGroups, HeaderAndStyles) {
    fs::path dir = fs::temp_directory_path() / ("qv_group_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "g.pg6").string();
    struct Case {
        int stages, stage, grid;
        int stage_written;
    };
    // Without stages the header holds 0 even though the record's stage is 1; with two stages it
    // holds the stage itself.
    const Case cases[] = {{0, 1, 1, 0}, {2, 2, 4, 2}};
    for (const auto& c : cases) {
        pdedat p;
        bfilio out;
        out.openput(4096, file.c_str());
        p.plotfile = &out;
        p.stages = c.stages;
        p.stage = c.stage;
        p.grid_number = c.grid;
        p.rms_xerror = 0.125;
        p.time = 2.5;
        p.cycle = 7;
        p.put_group(3);
        // The file must be closed before it is opened again for reading, so that buffered bytes
        // are on disk.
        out.closeput();
        bfilio in;
        ASSERT_TRUE(in.openget(4096, file.c_str()));
        // Four 4-byte integers, two 8-byte doubles and four 2-byte shorts: 16 + 16 + 8 = 40.
        EXPECT_EQ(in.filesize(), 40);
        EXPECT_EQ(in.getint(), 0u);  // nodes
        EXPECT_EQ(in.getint(), 0u);  // cells
        EXPECT_EQ(in.getdouble(), 0.125);
        EXPECT_EQ(in.getdouble(), 2.5);
        EXPECT_EQ(in.getint(), 7u);
        // Read only to move on to the next field; its value depends on the clock.
        in.getint();  // elapsed
        EXPECT_EQ(in.getushort(), c.stage_written);
        EXPECT_EQ(in.getushort(), c.grid);
        EXPECT_EQ(in.getushort(), 3);
        EXPECT_EQ(in.getushort(), 0);
        in.closeget();
    }
    pdedat p;
    EXPECT_EQ(p.styles[0].textsize[0], 35);
    EXPECT_EQ(p.styles[5].textsize[1], 42);
    EXPECT_EQ(p.styles[1].frame_mode, 5);
    EXPECT_EQ(p.styles[2].frame_mode, 3);
    p.set_textsize(0, 7);
    // The size 0 is not stored as it stands, the style reads 40, while 7 is taken as given.
    EXPECT_EQ(p.styles[3].textsize[0], 40);
    EXPECT_EQ(p.styles[3].textsize[1], 7);
    p.allfonts("courier");
    EXPECT_EQ(p.styles[4].font, 2);
    p.allfonts("Helvetica");
    p.allfonts(3);
    // After the name "Helvetica" and the number 3 the font is still the 2 that "courier" gave; 0
    // is accepted.
    EXPECT_EQ(p.styles[4].font, 2);
    p.allfonts(0);
    EXPECT_EQ(p.styles[0].font, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(PdeSets, NonlinearFromTheSwitchOrTheAnalysedVariables) {
    pdedat p;
    read_and_size(p, "COORDINATES cartesian2 VARIABLES u v EQUATIONS u: div(grad(u)) = 0 v: div(grad(v)) = 0 END");
    nvector none, both;
    both.append(1);
    both.append(2);
    EXPECT_EQ(p.set_nonlinear(none), 0);
    // The call also makes the given list the current set, so its count follows the argument, from
    // 0 to 2.
    EXPECT_EQ(p.current_set.count(), 0);
    EXPECT_EQ(p.set_nonlinear(both), 0);
    EXPECT_EQ(p.current_set.count(), 2);
    // One nonlinear variable in the list is enough to make the whole set nonlinear.
    p.variables[2].nonlinear = 1;
    EXPECT_EQ(p.set_nonlinear(both), 1);
    p.run.nonlinear = 1;
    // The empty list leaves out variable 2, so this 1 can only come from the run's switch.
    EXPECT_EQ(p.set_nonlinear(none), 1);
}

// The solver thread's state machine with a recording host: which states a
// run passes and how it ends after a script error, a halt, a close request,
// the parse-only switch, a staged run, an unknown error code, a command out
// of order and a BATCH list that ends early.  The parse is the real one (on
// scripts written to a temporary folder); the grid, analysis, solve and
// plot stages are stand-ins that return their next state, so the table
// shows the thread's own transitions.  A file the parse reads is first
// offered to the host, whose editor pages save it when it is modified.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/runtime/rtexception.h"
#include "solve/control.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "expr/analysis/formulas.h"
#include "base/time_limit.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder, removed at the end.
struct temp_folder {
    fs::path dir;
    temp_folder() {
        dir = fs::temp_directory_path() / ("qv_pdethread_" + std::to_string(::getpid()) + "_" +
                                           std::to_string(counter()++));
        fs::create_directories(dir);
    }
    ~temp_folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// What the stand-in stages do; set by each case.
std::atomic<int> grid_action{0};  // 0 next state, 1 halt request, 2 close request, 3 unknown code, 4 int
std::atomic<int> grid_calls{0};
std::atomic<int> paused_ms{0};

int fake_grid(pdedat& p) {
    ++grid_calls;
    switch (grid_action.load()) {
        case 1:
            p.thread->request(4);
            p.tick();
            break;
        case 2:
            p.thread->request(3);
            p.tick();
            break;
        case 3: throw rt_exception("strange failure", 77);
        case 4: throw 5;
        case 5: {
            // A long loop that polls: a pause holds it until the word is cleared.
            auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < 50; ++k) {
                p.tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            paused_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
            break;
        }
        case 6: p.thread->note_shortfall("the grid limit came before the error limit"); break;
        case 7: p.thread->note_unwritten("heat.vtk: no space left on the device"); break;
        case 8:
            p.thread->note_unwritten("heat.vtk: no space left on the device");
            p.thread->note_shortfall("the grid limit came before the error limit");
            break;
        case 9: p.pause_quit("Region 1 Boundary is broken at (0.5,0,0)"); break;
        case 10: p.pause_quit("Can't write Export FILE heat.vtk", true); break;
        default: break;
    }
    return RUN_ANALYZE;
}
int fake_analyze(pdedat&) { return RUN_SOLVE; }
int fake_solve(pdedat&) { return RUN_FINALPLOTS; }
int fake_finalplots(pdedat&) { return RUN_NEXTSTAGE; }

// The host that records the edit modes the thread sets.
class recording_host : public headless_run_host {
public:
    recording_host() : headless_run_host(null_stream()) {}
    static FILE* null_stream() {
        static FILE* f = std::fopen("/dev/null", "w");
        return f;
    }
};

// Runs the script once and waits until the thread ends or idles; returns the outcome.
struct run_result {
    int outcome = 0;
    int final_state = 0;
    std::string log;
    int grid_calls = 0;
};

run_result run_script(const temp_folder& tmp, const std::string& file, const run_options& opts, int action = 0) {
    grid_action = action;
    grid_calls = 0;
    recording_host host;
    run_result r;
    {
        PDEThread t(file.c_str(), &host, opts);
        t.stages.grid = fake_grid;
        t.stages.analyze = fake_analyze;
        t.stages.solve = fake_solve;
        t.stages.finalplots = fake_finalplots;
        t.run();
        // The thread either ends (closes) or goes back to idle; wait for either.
        for (int k = 0; k < 2000; ++k) {
            int s = t.state();
            if (s == RUN_EXIT || (s == RUN_IDLE && t.outcome() != outcome_none)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.final_state = t.state();
        r.outcome = t.outcome();
    }
    r.grid_calls = grid_calls;
    fs::path p(file);
    r.log = tmp.read(p.stem().string() + ".log");
    return r;
}

const char* plain_script = "TITLE 'plain' COORDINATES cartesian2 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END\n";

}  // namespace

TEST(SolverThread, StateTransitions) {
    struct Case {
        const char* label;
        const char* script;
        bool parse_only, close_when_done, headless;
        int action;
        int outcome, final_state;
        const char* log_has;      // a line the run log holds
        const char* log_lacks;    // a line it does not hold
    };
    const Case cases[] = {
        {"completed", plain_script, false, true, true, 0, outcome_completed, RUN_EXIT, "--DONE--", "*****"},
        {"script error closes a headless job", "TITLE 'x' VARIABLES u EQUATIONS u: = 0 END\n", false, true, true, 0,
         outcome_script, RUN_EXIT, "***** Line 1 Col", "State GRID"},
        {"script error returns an interactive page to the editor", "TITLE 'x' VARIABLES u EQUATIONS u: = 0 END\n",
         false, false, false, 0, outcome_script, RUN_IDLE, "***** Line 1 Col", "State GRID"},
        {"halt", plain_script, false, true, true, 1, outcome_halted, RUN_EXIT, " User Interrupt", "--DONE--"},
        {"close request", plain_script, false, true, true, 2, outcome_halted, RUN_EXIT, "State CLOSE", "--DONE--"},
        {"parse only", plain_script, true, true, true, 0, outcome_completed, RUN_EXIT, "START ", "State GRID"},
        {"unknown error code", plain_script, false, true, true, 3, outcome_error, RUN_EXIT,
         "Error code 77: strange failure", "State ANALYZE"},
        {"an int thrown", plain_script, false, true, true, 4, outcome_error, RUN_EXIT, "State DONE", "State ANALYZE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        temp_folder tmp;
        std::string file = tmp.write("job.pde", c.script);
        run_options opts;
        opts.parse_only = c.parse_only;
        opts.close_when_done = c.close_when_done;
        opts.headless = c.headless;
        opts.silent = c.headless;
        run_result r = run_script(tmp, file, opts, c.action);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.final_state, c.final_state);
        EXPECT_NE(r.log.find(c.log_has), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find(c.log_lacks), std::string::npos) << r.log;
        // A failing stage is never run again.
        EXPECT_LE(r.grid_calls, 1);
    }
}

TEST(SolverThread, StagesRunInTurnAndEndWithTheLastOne) {
    temp_folder tmp;
    std::string file = tmp.write(
        "staged.pde", "TITLE 'staged' SELECT STAGES = 3 COORDINATES cartesian2 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END\n");
    run_options opts;
    opts.close_when_done = opts.headless = opts.silent = true;
    run_result r = run_script(tmp, file, opts);
    EXPECT_EQ(r.outcome, outcome_completed);
    EXPECT_EQ(r.grid_calls, 1);  // the mesh is kept between stages
    for (int s = 1; s <= 3; ++s) EXPECT_NE(r.log.find("END STAGE " + std::to_string(s)), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("END STAGE 4"), std::string::npos);
    // --DONE-- comes after the last stage, and once.
    size_t done = r.log.find("--DONE--");
    ASSERT_NE(done, std::string::npos);
    EXPECT_GT(done, r.log.find("END STAGE 3"));
    EXPECT_EQ(r.log.find("--DONE--", done + 1), std::string::npos);
}

TEST(SolverThread, CommandsOutOfOrderAndThreadCounts) {
    temp_folder tmp;
    std::string file = tmp.write("idle.pde", plain_script);
    recording_host host;
    {
        // RUN_DONE before any parse: no record to touch; the thread idles again.
        run_options opts;
        opts.threads = 16;
        PDEThread t(file.c_str(), &host, opts);
        EXPECT_EQ(t.threads, 8);
        t.set_state(RUN_DONE);
        t.command.release();
        for (int k = 0; k < 400 && t.state() != RUN_IDLE; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(t.state(), RUN_IDLE);
        EXPECT_EQ(t.record(), nullptr);
        // Run while a run is going is ignored: the state the thread is in stays.
        t.set_state(RUN_DONE);
        t.run();
        EXPECT_EQ(t.state(), RUN_DONE);
        t.set_state(RUN_IDLE);
        // A close request wakes the idle thread.
        t.close();
        t.join();
        EXPECT_EQ(t.state(), RUN_EXIT);
    }
    for (int n : {0, -3, 1, 8, 9}) {
        run_options opts;
        opts.threads = n;
        PDEThread t(file.c_str(), &host, opts);
        EXPECT_EQ(t.threads, n < 1 ? 1 : n > 8 ? 8 : n) << n;
    }
    EXPECT_EQ(control::clamp_threads(100), 8);
}

TEST(SolverThread, StopCodeResetKeepsANewerRequest) {
    temp_folder tmp;
    std::string file = tmp.write("stop.pde", plain_script);
    recording_host host;
    PDEThread t(file.c_str(), &host, run_options());
    t.set_stop_code(103);
    t.reset_stop_code(102);  // a reset for an older value keeps the newer request
    EXPECT_EQ(t.stop_code(), 103);
    t.reset_stop_code(103);
    EXPECT_EQ(t.stop_code(), 0);
}

TEST(SolverThread, BatchEndsEarlyWhenASlaveIsHalted) {
    temp_folder tmp;
    tmp.write("one.pde", plain_script);
    tmp.write("two.pde", plain_script);
    tmp.write("three.pde", plain_script);
    std::string file = tmp.write("list.pde", "BATCH 'one' 'two' 'three' END\n");
    run_options opts;
    opts.close_when_done = opts.headless = opts.silent = true;
    opts.parse_only = false;
    // Every slave's grid stage halts: the first halted slave ends the batch
    // (the no-dialog answer to "terminate BATCH run" is Yes).
    run_result r = run_script(tmp, file, opts, 1);
    EXPECT_EQ(r.outcome, outcome_halted) << r.log;
    EXPECT_EQ(r.grid_calls, 1) << r.log;
    EXPECT_NE(r.log.find("one.pde"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("two.pde"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(" User Interrupt"), std::string::npos) << r.log;
}

TEST(SolverThread, BatchRunsEverySlaveInTurn) {
    temp_folder tmp;
    tmp.write("one.pde", plain_script);
    tmp.write("two.pde", plain_script);
    std::string file = tmp.write("list.pde", "BATCH 'one' 'two' END\n");
    run_options opts;
    opts.close_when_done = opts.headless = opts.silent = true;
    opts.parse_only = true;  // no delay between slaves
    run_result r = run_script(tmp, file, opts);
    EXPECT_EQ(r.outcome, outcome_completed) << r.log;
    size_t one = r.log.find("one.pde"), two = r.log.find("two.pde");
    ASSERT_NE(one, std::string::npos) << r.log;
    ASSERT_NE(two, std::string::npos) << r.log;
    EXPECT_LT(one, two);
}

TEST(SolverThread, APlaneRunIsParsedMeshedAndAnalysedOnOneRecord) {
    temp_folder tmp;
    std::string file = tmp.write(
        "plate.pde",
        "TITLE 'plate'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS k = 2\nEQUATIONS\n  u: div(k*grad(u)) + 4 = 0\n"
        "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n");
    recording_host host;
    run_options opts;  // an interactive page: the record stays after the run
    PDEThread t(file.c_str(), &host, opts);
    t.run();
    for (int k = 0; k < int(time_limit::seconds(2000)) && !(t.state() == RUN_IDLE && t.outcome() != outcome_none); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(t.state(), RUN_IDLE);
    EXPECT_EQ(t.outcome(), outcome_completed) << t.last_error;
    EXPECT_EQ(t.last_error, "");
    pdedat* p = t.record();
    ASSERT_NE(p, nullptr);
    EXPECT_GT(p->live_cells(), 10);
    ASSERT_NE(p->forms, nullptr);
    ASSERT_EQ(p->forms->equations.count, 1);
    EXPECT_NE(p->forms->equations[1].volume_jacobian[1][1], nullptr);
    std::string log = tmp.read("plate.log");
    for (const char* line : {"State GRID", "Grid 1: ", "State ANALYZE", "Progress: Analyze Parameters (1)",
                             "Progress: Analyze Equations (1)", "Analysis: 1 field", "State SOLVE"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The analysis reports its phases on the progress box, in order.
    auto phases = host.progress_phases();
    auto at = [&](const char* name) { return std::find(phases.begin(), phases.end(), name) - phases.begin(); };
    EXPECT_LT(at("Analyze Parameters"), at("Analyze Equations"));
    EXPECT_LT(at("Analyze Equations"), at("Analyze Plots"));
    EXPECT_LT(at("Analyze Plots"), std::ptrdiff_t(phases.size()));
    // The status column of the steady run.
    auto lines = host.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].label, "Grid");
    EXPECT_EQ(lines[1].value, "1");
    t.close();
    t.join();
    EXPECT_EQ(t.record(), nullptr);
}

TEST(SolverThread, APauseHoldsTheRunUntilAnswered) {
    temp_folder tmp;
    std::string file = tmp.write("pause.pde", plain_script);
    recording_host host;
    run_options opts;
    opts.close_when_done = opts.headless = opts.silent = true;
    grid_action = 5;
    grid_calls = 0;
    PDEThread t(file.c_str(), &host, opts);
    t.stages.grid = fake_grid;
    t.stages.analyze = fake_analyze;
    t.stages.solve = fake_solve;
    t.stages.finalplots = fake_finalplots;
    t.run();
    t.request(1);  // the grid stage polls for at least 100 ms: it sees the pause
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_NE(t.state(), RUN_EXIT);
    t.request(0);  // "Continue"
    t.join();
    EXPECT_EQ(t.outcome(), outcome_completed);
    EXPECT_EQ(grid_calls.load(), 1);
}

TEST(SolverThread, NoToTheNextStageEndsTheRun) {
    temp_folder tmp;
    std::string file = tmp.write(
        "ask.pde", "TITLE 'ask' SELECT STAGES = 3 AUTOSTAGE = OFF COORDINATES cartesian2 VARIABLES u EQUATIONS u: div(grad(u)) = 0 END\n");
    run_options opts;
    opts.close_when_done = opts.headless = true;  // not silent: the question is asked (and answered No)
    run_result r = run_script(tmp, file, opts);
    EXPECT_EQ(r.outcome, outcome_completed);
    EXPECT_NE(r.log.find("Start Next Stage?"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("END STAGE 1"), std::string::npos);
    EXPECT_EQ(r.log.find("END STAGE 2"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("--DONE--"), std::string::npos);
}

// A run without a window that meets a warning it would ask about stops there
// without its answer (code 5, the warning in its log); a problem the run may
// pass over is logged and the run goes on.
TEST(SolverThread, AWarningStopsARunWithoutAWindowWithoutItsAnswer) {
    struct Case { int action; bool silent; int outcome; int grid_stages_after; };
    const Case cases[] = {
        {9, true, outcome_unanswered, 0},    // -S: the record cannot ask
        {9, false, outcome_unanswered, 0},   // no window: the headless host cannot ask
        {10, true, outcome_completed, 1},    // a problem to pass over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + (c.silent ? " silent" : " headless"));
        temp_folder tmp;
        std::string file = tmp.write("warn.pde", plain_script);
        run_options opts;
        opts.close_when_done = opts.headless = true;
        opts.silent = c.silent;
        run_result r = run_script(tmp, file, opts, c.action);
        EXPECT_EQ(r.outcome, c.outcome) << r.log;
        const bool stopped = c.outcome == outcome_unanswered;
        EXPECT_EQ(r.log.find("No answer: the run stopped at a warning") != std::string::npos, stopped) << r.log;
        EXPECT_NE(r.log.find(c.action == 9 ? "Region 1 Boundary is broken at (0.5,0,0)" : "heat.vtk"),
                  std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("State ANALYZE") != std::string::npos, c.grid_stages_after == 1) << r.log;
        EXPECT_EQ(r.log.find("User Interrupt"), std::string::npos) << r.log;
    }
}

// A run that ends without its answer, or without some of its outputs, still
// runs to its end; it says why in its log and ends with its own exit code,
// the missing answer before the missing output.
TEST(SolverThread, ShortfallsAndUnwrittenOutputsHaveTheirOwnOutcomes) {
    struct Case { int action; int outcome; int exit_code; const char* logged; };
    const Case cases[] = {
        {0, outcome_completed, 0, nullptr},
        {6, outcome_unanswered, 5, "No answer: the grid limit came before the error limit"},
        {7, outcome_unwritten, 6, "Output not written: heat.vtk: no space left on the device"},
        {8, outcome_unanswered, 5, "No answer: the grid limit came before the error limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        temp_folder tmp;
        std::string file = tmp.write("short.pde", plain_script);
        run_options opts;
        opts.close_when_done = opts.headless = opts.silent = true;
        run_result r = run_script(tmp, file, opts, c.action);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(outcome_exit_code(r.outcome), c.exit_code);
        EXPECT_NE(r.log.find("--DONE--"), std::string::npos) << r.log;
        if (c.logged) {
            EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        }
    }
}

namespace {

// A host standing in for a window whose editor pages hold some files with
// unsaved changes: asked before a file is read, it writes the page's text to
// the file, as the page's save does, and keeps every path it was asked about.
class editing_host : public recording_host {
public:
    // An editor page holding the file with this unsaved text.
    void edit(const std::string& path, const std::string& text) { pages_.push_back({path, text, true}); }
    void save_if_modified(PDEThread*, const char* path) override {
        asked.push_back(path);
        const fs::path asked_for = fs::absolute(path).lexically_normal();
        for (page& p : pages_)
            if (p.modified && fs::absolute(p.path).lexically_normal() == asked_for) {
                std::ofstream(p.path) << p.text;
                p.modified = false;
            }
    }
    // Whether the host was asked about the file (under any of its names).
    bool was_asked(const std::string& path) const {
        return std::any_of(asked.begin(), asked.end(), [&](const std::string& a) {
            return fs::absolute(a).lexically_normal() == fs::absolute(path).lexically_normal();
        });
    }
    std::vector<std::string> asked;

private:
    struct page {
        std::string path, text;
        bool modified;
    };
    std::vector<page> pages_;
};

}  // namespace

// The files on disk are broken and the editor pages hold their mended text:
// a file read before its page is saved fails the parse.  A syntax check reads
// no table or transfer file, so it asks about none.
TEST(SolverThread, AFileHeldInAnEditorIsSavedBeforeTheParseReadsIt) {
    const char* transfer_text =
        "Quorvan v600 Transfer File\n\n 2 DIMENSIONS\nX\nY\n 4 BASIS\n 3 DOF\n 2 VARIABLES\nf\nc = 2\n 3 NODES\n"
        " 0 0 0 : 1 1 1 0\n 1 0 1 : 2 1 2 0\n 0 1 2 : 3 1 3 0\n 1 CELLS\n 4 1 2 3 : 1 1 1 0 0 0\n 0 NODES\n";
    struct Case { const char* name; bool syntax_only; bool include_on_disk; };
    const Case cases[] = {
        {"parse", false, true},
        {"syntax check", true, true},
        // A page whose file is gone from the disk: the save writes it again before the reader looks.
        {"include only in the editor", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder tmp;
        std::string file = tmp.write("edited.pde",
                                     "TITLE 'edited'\nCOORDINATES cartesian2\nDEFINITIONS\n  #INCLUDE 'defs.inc'\n"
                                     "  tv = TABLE('t.tbl')\n  TRANSFER('x.dat', f, c)\nBOUNDARIES\n  REGION 1\n"
                                     "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n");
        const std::string defs = (tmp.dir / "defs.inc").string(), table = (tmp.dir / "t.tbl").string(),
                          transfer = (tmp.dir / "x.dat").string();
        if (c.include_on_disk) tmp.write("defs.inc", "k = = 1\n");
        tmp.write("t.tbl", "x 2\n0 1\nbroken\n");
        tmp.write("x.dat", "not a transfer file\n");
        editing_host host;
        host.edit(defs, "k = 7\n");
        host.edit(table, "x 2\n0 1\ndata\n3 3\n");
        host.edit(transfer, transfer_text);
        run_options opts;
        opts.close_when_done = opts.headless = opts.silent = opts.parse_only = true;
        opts.syntax_only = c.syntax_only;
        {
            PDEThread t(file.c_str(), &host, opts);
            t.run();
            for (int k = 0; k < 2000 && t.state() != RUN_EXIT; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(t.outcome(), outcome_completed) << t.last_error;
        }
        EXPECT_EQ(tmp.read("defs.inc"), "k = 7\n");
        EXPECT_TRUE(host.was_asked(defs));
        EXPECT_EQ(host.was_asked(table), !c.syntax_only);
        EXPECT_EQ(host.was_asked(transfer), !c.syntax_only);
    }
}

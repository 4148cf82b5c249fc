// The command line: every switch letter, values glued to B, T and U, the
// order in which switches apply, file names and plot-file names, and
// invalid letters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "program/ccontrol.h"
#include "program/qvanmain.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"
#include "status/dialog.h"

namespace {

// The switches of an argument list (the program name first is added).
run_switches parse(std::vector<const char*> args, std::string* name = nullptr, std::vector<std::string>* bad = nullptr) {
    // The vector is taken by value, so adding the program name does not change the caller's table
    // of cases.
    args.insert(args.begin(), "quorvan");
    run_switches sw;
    std::string n;
    ccontrol::get_params(sw, n, int(args.size()), args.data(), bad);
    if (name) *name = n;
    // This flag is global and not part of run_switches. It is cleared so that nothing set by one
    // argument list carries over into later cases.
    no_dialogs.store(false);
    return sw;
}

// The switch fields as a compact text: the letters of the set flags, then the numbers.
std::string show(const run_switches& s) {
    std::ostringstream o;
    // Letters come out in this fixed order whatever the order of the arguments, so -S with a file
    // reads "facms 0 0 0". The space before the numbers is there even when no flag is set, which
    // gives " 0 0 0".
    o << (s.view_file ? "v" : "") << (s.file_named ? "f" : "") << (s.auto_run ? "a" : "") << (s.dxf_import ? "d" : "")
      << (s.close_when_done ? "c" : "") << (s.minimised ? "m" : "") << (s.batch_silent ? "s" : "")
      << (s.parse_only ? "p" : "") << (s.syntax_only ? "u" : "") << " " << s.tab_width << " " << s.fault_level << " "
      << s.threads;
    return o.str();
}

}  // namespace

TEST(CommandLine, SwitchTable) {
    struct Case {
        std::vector<const char*> args;
        const char* fields;
        const char* name;
    };
    // Switches apply from left to right, so -E after -R takes auto_run back but -E before it does
    // not. -E also undoes what -S or -Q set, yet keeps a flag given earlier by its own switch: -M
    // -Q -E leaves m, and -X -S -e leaves c. A bare -U and -U0 both give fault level 4, while -U2
    // gives 2. Of several file names the last one wins, and a plot-file extension turns on viewing
    // without -V.
    const std::vector<Case> cases = {
        {{}, " 0 0 0", ""},
        {{"-B7"}, " 0 7 0", ""},
        {{"-d"}, "d 0 0 0", ""},
        {{"-R", "-E", "model"}, "f 0 0 0", "model"},
        {{"-E", "-R", "model"}, "fa 0 0 0", "model"},
        {{"-S", "-E", "model"}, "f 0 0 0", "model"},
        {{"-M", "-Q", "-E"}, "m 0 0 0", ""},
        {{"-X", "-S", "-e"}, "c 0 0 0", ""},
        {{"-H", "-Y", "-z"}, " 0 0 0", ""},
        {{"-M"}, "m 0 0 0", ""},
        {{"-P"}, "p 0 0 0", ""},
        {{"-p"}, "p 0 0 0", ""},
        {{"-Px"}, " 0 0 0", ""},
        {{"-Q"}, "acm 0 0 0", ""},
        {{"-S", "a.pde"}, "facms 0 0 0", "a.pde"},
        {{"-t8", "model"}, "f 0 0 8", "model"},
        {{"-T"}, " 0 0 0", ""},
        {{"-U"}, "u 4 0 0", ""},
        {{"-U0"}, "u 4 0 0", ""},
        {{"-U2"}, "u 2 0 0", ""},
        {{"-V"}, "v 0 0 0", ""},
        {{"-X"}, "c 0 0 0", ""},
        {{"-"}, " 0 0 0", ""},
        {{"a.pde", "b.pde"}, "f 0 0 0", "b.pde"},
        {{"plot.PG5"}, "vf 0 0 0", "plot.PG5"},
        {{"x.pgx"}, "vf 0 0 0", "x.pgx"},
    };
    for (const auto& c : cases) {
        std::string all;
        for (const char* a : c.args) all += std::string(a) + " ";
        SCOPED_TRACE(all);
        std::string name;
        run_switches sw = parse(c.args, &name);
        EXPECT_EQ(show(sw), c.fields);
        EXPECT_EQ(name, c.name);
    }
}

TEST(CommandLine, InvalidSwitchIsReportedAndSkipped) {
    std::vector<std::string> bad;
    std::string name;
    run_switches sw = parse({"-S", "-K", "-X", "job"}, &name, &bad);
    // Must stop the test on failure, since bad[0] is read next.
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0], "-K");
    EXPECT_TRUE(sw.close_when_done);
    // The name stands after -K, so its arrival shows that parsing went on past the invalid switch.
    EXPECT_EQ(name, "job");
}

TEST(CommandLine, ExtensionCompletion) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* out;
    };
    // The switches choose the extension that is added: .pg6 under -V, .dxf under -D and .pde
    // otherwise. A name that already has one keeps it, in its own case.
    const std::vector<Case> cases = {
        {"heat", {"heat"}, "heat.pde"},
        {"HEAT.PDE", {"HEAT.PDE"}, "HEAT.PDE"},
        {"plot", {"-V", "plot"}, "plot.pg6"},
        {"plot.pg4", {"-V", "plot.pg4"}, "plot.pg4"},
        {"draw", {"-D", "draw"}, "draw.dxf"},
        {"a", {"a"}, "a.pde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(complete_extension(c.name, parse(c.args)), c.out);
    }
}

// -B and -U reach the run: the switches give the run options, and the
// record a run parses under them carries the fault level and the
// tables-not-read flag (and the run ends after its parse).
TEST(CommandLine, FaultLevelAndSyntaxOnlyReachTheRun) {
    namespace fs = std::filesystem;
    // The process number keeps test processes running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("qv_switchrun_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "plain.pde").string();
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the run opens it.
    std::ofstream(file) << "TITLE 'plain'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\nEND\n";
    config prefs;
    run_options opts = run_options_for(parse({"-R", "-B7", "-U2", file.c_str()}), prefs);
    // -U2 alone would give level 2, but the 7 from -B7 stays.
    EXPECT_EQ(opts.fault_level, 7);
    EXPECT_TRUE(opts.syntax_only);
    // The switch table shows -U setting only its own flag; parse_only is added when the switches
    // are turned into run options.
    EXPECT_TRUE(opts.parse_only);
    EXPECT_TRUE(opts.headless && opts.close_when_done);
    run_options plain = run_options_for(parse({"-R", file.c_str()}), prefs);
    EXPECT_EQ(plain.fault_level, 0);
    EXPECT_FALSE(plain.syntax_only || plain.parse_only);

    opts.close_when_done = false;  // keep the record to look at
    FILE* quiet = std::fopen("/dev/null", "w");
    {
        // The inner block sets the order of teardown: the thread goes before the host it points
        // to, and both go before the stream is closed.
        headless_run_host host(quiet);
        PDEThread t(file.c_str(), &host, opts);
        t.run();
        // Waits at most 2000 * 5 ms = 10 s. Being idle is not enough, because a thread that has
        // not started work could be idle too; an outcome must also be set.
        for (int k = 0; k < 2000 && !(t.state() == RUN_IDLE && t.outcome() != outcome_none); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(t.outcome(), outcome_completed) << t.last_error;
        // Stops here on a null record, which the next lines would dereference.
        ASSERT_NE(t.record(), nullptr);
        EXPECT_EQ(t.record()->syntax_only, 1);
        EXPECT_EQ(t.record()->fault_level, 7);
        EXPECT_EQ(t.record()->grid_number, 0);  // parse only: no grid
        // The record is examined before this call, and the join makes sure that the thread has
        // ended before the host is destroyed.
        t.close();
        t.join();
    }
    if (quiet) std::fclose(quiet);
    std::error_code ec;
    // With an error code passed in, a failed clean-up does not throw and so cannot fail the test.
    fs::remove_all(dir, ec);
}

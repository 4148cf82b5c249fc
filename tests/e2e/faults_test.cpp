// Hidden runs under faults of the file system and of the process: outputs
// that cannot be written (a missing folder, a folder that is a file, a name
// too long, a file at the size limit) are reported on standard error and end
// the run with code 6; a plot file at the size limit names itself and its
// reason on the console and ends the run with code 6 too; stop signals end the run as the user's stop; a run
// lock keeps two runs of a script apart; a run killed at any point leaves
// its outputs whole or absent.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

// Poisson's equation on the unit square, with the plots of a case.
std::string square_script(const std::string& plots) {
    return "TITLE 'Fault cases'\n"
           "VARIABLES u\n"
           "EQUATIONS\n"
           "    u: div(grad(u)) + 4 = 0\n"
           "BOUNDARIES\n"
           "    REGION 'square'\n"
           "        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n    " +
           plots + "\nEND\n";
}

// Starts the script hidden as sandbox::run does, with every file the run
// writes limited to size_limit bytes (0: no limit); the run ends by an
// alarm's signal after the given seconds (of a Release build, stretched by
// time_limit::seconds).
pid_t start_run(const e2e::sandbox& box, const std::string& script, long size_limit, int seconds = 60) {
    return box.start(script, seconds, size_limit);  // a run that hangs ends by the alarm's signal
}

// Waits for the run and collects what it left; signal is the one that ended it (0: none).
e2e::outcome finish_run(const e2e::sandbox& box, const std::string& script, pid_t pid, int* signal = nullptr) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    e2e::outcome o;
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    o.output = box.read("run_output.txt");
    o.log = box.read(script.substr(0, script.rfind('.')) + ".log");
    return o;
}

e2e::outcome run_limited(const e2e::sandbox& box, const std::string& script, long size_limit, int seconds = 60) {
    return finish_run(box, script, start_run(box, script, size_limit, seconds));
}

// The names of the folder's files that hold the text.
std::vector<std::string> names_with(const e2e::sandbox& box, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& e : e2e::fs::directory_iterator(box.dir()))
        if (e.path().filename().string().find(text) != std::string::npos) found.push_back(e.path().filename().string());
    return found;
}

// The run mark of a plot file (the first extra value of its header: 1 the
// run did not finish, 2 it finished); -1 when the header holds none.
int plot_mark(const e2e::sandbox& box, const std::string& name) {
    const std::string b = box.read(name);
    auto u16 = [&b](std::size_t at) {
        return at + 2 <= b.size() ? int(std::uint8_t(b[at])) | int(std::uint8_t(b[at + 1])) << 8 : -1;
    };
    std::size_t at = 0;
    for (int k = 0; k < 2; ++k) {
        const int n = u16(at);
        if (n < 0) return -1;
        at += 2 + std::size_t(n);
    }
    at += 8;
    return u16(at) >= 1 ? u16(at + 2) : -1;
}

// A time run that goes on until it is stopped, writing a table at every step.
const char* endless_script =
    "TITLE 'Endless'\n"
    "SELECT regrid = off\n"
    "VARIABLES u (threshold = 1e-3)\n"
    "INITIAL VALUES\n    u = 0\n"
    "EQUATIONS\n    u: div(grad(u)) + 1 = dt(u)\n"
    "BOUNDARIES\n"
    "    REGION 'square'\n"
    "        START(0, 0) VALUE(u) = sin(t) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "TIME 0 TO 1e5 BY 0.01\n"
    "PLOTS\n    FOR cycle = 1 CONTOUR(u) EXPORT(150) PRINTONLY\n"
    "END\n";

// Waits (at most 0.2 s) until the process has taken a signal sent to it.
void wait_delivered(pid_t pid, int sig) {
    const unsigned long long bit = 1ull << (sig - 1);
    for (int k = 0; k < 2000; ++k) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        while (std::getline(in, line))
            if (line.rfind("ShdPnd:", 0) == 0) pending = (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        if (!pending) return;
        ::usleep(100);
    }
}

// Waits (at most 20 s of a release build) until the run has written some tables.
bool wait_for_tables(const e2e::sandbox& box, std::size_t count) {
    for (int k = 0; k < 200 * time_limit::slowdown; ++k) {
        if (names_with(box, ".p01").size() >= count) return true;
        ::usleep(100000);
    }
    return false;
}


// A time run that writes a plot file, EPS pictures, tables, VTK meshes and
// transfer files at five plot times.
const char* outputs_script =
    "TITLE 'Killed'\n"
    "SELECT regrid = off\n"
    "VARIABLES u (threshold = 1e-3)\n"
    "INITIAL VALUES\n    u = 0\n"
    "EQUATIONS\n    u: div(grad(u)) + 1 = dt(u)\n"
    "BOUNDARIES\n"
    "    REGION 'square'\n"
    "        START(0, 0) VALUE(u) = sin(t) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "TIME 0 TO 2 BY 0.01\n"
    "PLOTS\n"
    "    FOR cycle = 5\n"
    "        CONTOUR(u) EPS\n"
    "        CONTOUR(u) EXPORT(40) PRINTONLY FILE 'kills.tbl'\n"
    "        VTK(u) FILE 'kills.vtk'\n"
    "        TRANSFER(u) FILE 'kills.dat'\n"
    "END\n";

// The outputs a run left in the folder, each with its text made free of
// the run's clock and folder: the run's own files (script, log, debug
// file, console) are left out.
std::map<std::string, std::string> outputs_of(const e2e::sandbox& box) {
    static const std::regex clock("[0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9][0-9]/[0-9][0-9]/[0-9][0-9]");
    std::map<std::string, std::string> found;
    for (const auto& e : e2e::fs::directory_iterator(box.dir())) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name == "kills.pde" || name == "kills.log" || name == "kills.dbg" ||
            name == "run_output.txt")
            continue;
        std::string text = std::regex_replace(box.read(name), clock, "<clock>");
        const std::string folder = box.dir().string();
        for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
            text.replace(at, folder.size(), "<folder>");
        found[name] = text;
    }
    return found;
}

// Whether an output is the same as the complete run's: the same text, or
// for the plot file (whose groups carry the run's clock in binary) the
// same length.
bool same_output(const std::string& name, const std::string& text, const std::string& complete) {
    return name == "kills.pg6" ? text.size() == complete.size() : text == complete;
}

}  // namespace

TEST(RunFaults, UnwrittenOutputsAreReportedAndEndWithCode6) {
    const std::string long_name(300, 'a');
    struct Case {
        const char* what;
        std::string plots;
        long size_limit;
        const char* reason;
    };
    const Case cases[] = {
        {"missing folder", "CONTOUR(u) EXPORT PRINTONLY FILE 'nowhere/u.tbl'", 0, "No such file or directory"},
        {"folder is a file", "CONTOUR(u) EXPORT PRINTONLY FILE 'blocker/u.tbl'", 0, "Not a directory"},
        {"name too long", "CONTOUR(u) EXPORT PRINTONLY FILE '" + long_name + ".tbl'", 0, "File name too long"},
        {"size limit", "CONTOUR(u) EXPORT(60) PRINTONLY FILE 'u.tbl'", 8192, "File too large"},
        {"VTK, folder is a file", "VTK(u) FILE 'blocker/u.vtk'", 0, "Not a directory"},
        {"EPS, folder is a file", "CONTOUR(u) EPS FILE 'blocker/u'", 0, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::sandbox box;
        box.write("blocker", "a file where a folder is named\n");
        box.write("faults.pde", square_script(c.plots));
        e2e::outcome o = run_limited(box, "faults.pde", c.size_limit);
        EXPECT_EQ(o.exit_code, 6) << o.output << o.log;
        EXPECT_NE(o.output.find("Output not written: "), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(c.reason), std::string::npos) << o.output;
        EXPECT_NE(o.log.find(c.reason), std::string::npos) << o.log;
    }
}

// The plot file at the size limit: outputs are lost (code 6, not a program
// error), and the console names the file and the reason.
TEST(RunFaults, PlotFileAtTheSizeLimitIsNamedOnTheConsole) {
    e2e::sandbox box;
    box.write("faults.pde", square_script("CONTOUR(u) PAINTED\n    SURFACE(u)"));
    e2e::outcome o = run_limited(box, "faults.pde", 8192);
    EXPECT_EQ(o.exit_code, 6) << o.output;
    EXPECT_EQ(o.output.find("Catch System Error"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("faults.pg6"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("File too large"), std::string::npos) << o.output;
}

// A link planted in the output folder at the name a temporary used to get
// is not followed: the file it points to keeps its text, and the outputs
// are written and leave no temporary behind.
TEST(RunFaults, PlantedLinksAtTemporaryNamesAreNotFollowed) {
    QV_E2E_NEEDS_PAINTING();
    e2e::sandbox box;
    box.write("victim", "keep\n");
    box.write("faults.pde", square_script("CONTOUR(u) EPS\n    CONTOUR(u) EXPORT PRINTONLY"));
    for (const char* planted : {"faults_01.eps.part~", "faults_01.eps.tmp", "faults.p02.tmp"})
        e2e::fs::create_symlink(box.dir() / "victim", box.dir() / planted);
    e2e::outcome o = run_limited(box, "faults.pde", 0);
    EXPECT_EQ(o.exit_code, 0) << o.output << o.log;
    EXPECT_EQ(box.read("victim"), "keep\n");
    EXPECT_NE(box.read("faults_01.eps").find("%!PS"), std::string::npos);
    EXPECT_TRUE(box.exists("faults.p02"));
    // The eigenvalue file of an eigenvalue run likewise.
    box.copy_example("membrane.pde");
    e2e::fs::create_symlink(box.dir() / "victim", box.dir() / "membrane.eig.tmp");
    e2e::outcome eig = run_limited(box, "membrane.pde", 0);
    EXPECT_EQ(eig.exit_code, 0) << eig.output << eig.log;
    EXPECT_EQ(box.read("victim"), "keep\n");
    EXPECT_NE(box.read("membrane.eig").find("EIGENVALUES"), std::string::npos);
    for (const auto& e : e2e::fs::directory_iterator(box.dir())) {
        if (e.is_symlink()) continue;
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// SIGINT and SIGTERM are the user's stop: the run ends at its next poll with
// "User Interrupt" in the log and exit code 3, and leaves neither temporaries
// nor its lock; a second signal ends it at once.
TEST(RunFaults, StopSignalsEndTheRunAsTheUsersStop) {
    struct Case { const char* what; int sig; int count; };
    const Case cases[] = {{"SIGTERM", SIGTERM, 1}, {"SIGINT", SIGINT, 1}, {"two SIGTERMs", SIGTERM, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::sandbox box;
        box.write("endless.pde", endless_script);
        pid_t pid = start_run(box, "endless.pde", 0, 60);
        ASSERT_TRUE(wait_for_tables(box, 5));
        for (int k = 0; k < c.count; ++k) {
            if (k > 0) wait_delivered(pid, c.sig);  // two signals pending at once arrive as one
            ::kill(pid, c.sig);
        }
        int sig = 0;
        e2e::outcome o = finish_run(box, "endless.pde", pid, &sig);
        if (c.count == 1) {
            EXPECT_EQ(sig, 0);
            EXPECT_EQ(o.exit_code, 3) << o.output << o.log;
            EXPECT_NE(o.log.find("User Interrupt"), std::string::npos) << o.log;
            EXPECT_TRUE(names_with(box, ".tmp").empty()) << names_with(box, ".tmp")[0];
            EXPECT_FALSE(box.exists("endless.pde.lock"));
            EXPECT_NE(o.log.find("Run not finished"), std::string::npos) << o.log;
            EXPECT_EQ(plot_mark(box, "endless.pg6"), 1);
        } else {
            EXPECT_EQ(sig, c.sig) << o.output;
        }
    }
}

// A stop reaches a long band factorisation: a nonsymmetric DIRECT system of
// 63,527 unknowns factors for minutes, and SIGTERM sent while it does ends
// the run within seconds as the user's stop.
TEST(RunFaults, AStopEndsALongDirectFactorisation) {
    e2e::sandbox box;
    box.write("direct.pde", R"(TITLE 'Direct'
SELECT direct ngrid = 90 order = 3 regrid = off
VARIABLES u
EQUATIONS div(grad(u)) + 3*dx(u) + 1 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'
END
)");
    pid_t pid = start_run(box, "direct.pde", 0, 300);
    bool banding = false;
    for (int k = 0; k < 600 * time_limit::slowdown && !banding; ++k) {
        ::usleep(100000);
        banding = box.read("direct.log").find("Banding Matrix") != std::string::npos;
    }
    ASSERT_TRUE(banding) << box.read("direct.log");
    ::sleep(3);  // well inside the factorisation
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    e2e::outcome o = finish_run(box, "direct.pde", pid);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(o.exit_code, 3) << o.output << o.log;
    EXPECT_LT(waited, time_limit::seconds(20.0));
    EXPECT_NE(o.log.find("User Interrupt"), std::string::npos) << o.log;
}

// A run of a script whose lock a live process holds refuses, leaving the
// other run's log alone; a lock and temporaries that a dead run left are
// cleared by the next run.
TEST(RunFaults, ARunLockKeepsTwoRunsOfAScriptApart) {
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    struct Case { const char* what; long owner; int code; };
    const Case cases[] = {{"live owner", long(::getpid()), 1}, {"dead owner", long(dead), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::sandbox box;
        box.write("faults.pde", square_script("CONTOUR(u) EXPORT PRINTONLY"));
        box.write("faults.log", "the other run's log\n");
        box.write("faults.pde.lock", std::to_string(c.owner) + "\n");
        box.write("faults.p01.tmpAb12Cd", "half a table");
        box.write("faults_3.p01.tmpAb12Cd", "half a table");
        box.write("other.p01.tmpAb12Cd", "another script's");
        e2e::outcome o = run_limited(box, "faults.pde", 0);
        EXPECT_EQ(o.exit_code, c.code) << o.output << o.log;
        if (c.code == 1) {
            EXPECT_NE(o.output.find("Another run of"), std::string::npos) << o.output;
            EXPECT_EQ(o.log, "the other run's log\n");
            EXPECT_TRUE(box.exists("faults.pde.lock"));
            EXPECT_TRUE(box.exists("faults.p01.tmpAb12Cd"));
        } else {
            EXPECT_NE(o.log.find("START"), std::string::npos);
            EXPECT_FALSE(box.exists("faults.pde.lock"));
            EXPECT_FALSE(box.exists("faults.p01.tmpAb12Cd"));
            EXPECT_FALSE(box.exists("faults_3.p01.tmpAb12Cd"));
            EXPECT_EQ(plot_mark(box, "faults.pg6"), 2);
            EXPECT_EQ(o.log.find("Run not finished"), std::string::npos) << o.log;
        }
        EXPECT_TRUE(box.exists("other.p01.tmpAb12Cd"));
    }
}

// A script whose lock name is longer than a file name may be runs without a
// lock, and says so on standard error and in its log.
TEST(RunFaults, ARunWithoutALockSaysSo) {
    e2e::sandbox box;
    const std::string base(247, 'n');  // base + ".pde.lock" is one character too long
    box.write(base + ".pde", square_script("SUMMARY REPORT(INTEGRAL(u))"));
    e2e::outcome o = run_limited(box, base + ".pde", 0);
    EXPECT_EQ(o.exit_code, 0) << o.output;
    const std::string told = ".pde.lock cannot be made (File name too long)";
    EXPECT_NE(o.output.find(told), std::string::npos) << o.output;
    EXPECT_NE(o.log.find(told), std::string::npos) << o.log;
}

// SIGKILL at points spread over a run (a fixed seed): every output the
// killed run left is whole (the same as the complete run's), its plot file
// reads as a run that did not finish unless it is the complete one, and the
// script's next run completes, clears the temporaries and writes every
// output whole.
TEST(RunFaults, ARunKilledAnywhereLeavesItsOutputsWholeOrAbsent) {
    std::map<std::string, std::string> complete;
    double length = 0;
    {
        e2e::sandbox box;
        box.write("kills.pde", outputs_script);
        const auto start = std::chrono::steady_clock::now();
        e2e::outcome o = run_limited(box, "kills.pde", 0);
        length = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        complete = outputs_of(box);
        ASSERT_EQ(plot_mark(box, "kills.pg6"), 2);
        for (const char* name : {"kills_5.tbl", "kills_5.vtk", "kills_5.dat", "kills_01_5.eps"})
            ASSERT_TRUE(complete.count(name)) << name;
    }
    // The kills spread over the complete run's length; a loaded machine may stretch it.
    ASSERT_LT(length, time_limit::seconds(30.0));
    std::mt19937 random(4711);
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    const int kills = 12;
    for (int k = 0; k < kills; ++k) {
        const double at = length * (k + jitter(random)) / kills;
        SCOPED_TRACE("killed after " + std::to_string(at) + " s of " + std::to_string(length));
        e2e::sandbox box;
        box.write("kills.pde", outputs_script);
        pid_t pid = start_run(box, "kills.pde", 0, 60);
        ::usleep(useconds_t(at * 1e6));
        ::kill(pid, SIGKILL);
        finish_run(box, "kills.pde", pid);
        const auto left = outputs_of(box);
        const int mark = plot_mark(box, "kills.pg6");
        for (const auto& [name, text] : left) {
            if (name == "kills.pg6" || name == "kills.pde.lock" || name.find(".tmp") != std::string::npos) continue;
            ASSERT_TRUE(complete.count(name)) << name;
            EXPECT_TRUE(same_output(name, text, complete[name])) << name;
        }
        if (mark == 2) {
            // Marked finished: the plot file and every output are the complete run's.
            EXPECT_TRUE(same_output("kills.pg6", left.at("kills.pg6"), complete["kills.pg6"]));
            for (const auto& [name, text] : complete) EXPECT_TRUE(left.count(name)) << name;
        } else if (box.exists("kills.pg6")) {
            EXPECT_TRUE(mark == 1 || mark == -1) << mark;
        }
        e2e::outcome next = run_limited(box, "kills.pde", 0);
        EXPECT_EQ(next.exit_code, 0) << next.output << next.log;
        EXPECT_TRUE(names_with(box, ".tmp").empty()) << names_with(box, ".tmp")[0];
        EXPECT_FALSE(box.exists("kills.pde.lock"));
        EXPECT_EQ(plot_mark(box, "kills.pg6"), 2);
        const auto again = outputs_of(box);
        EXPECT_EQ(again.size(), complete.size());
        for (const auto& [name, text] : complete) {
            ASSERT_TRUE(again.count(name)) << name;
            EXPECT_TRUE(same_output(name, again.at(name), text)) << name;
        }
    }
}

// The fault injector of -B<n>: at 256 every cell pass of assembly and every
// time step faults, and the run ends as a fault in the program ends it,
// with code 1, the fault's text and its traceback; at 0 the same runs
// complete.
TEST(RunFaults, TheFaultInjectorEndsARunAsAFaultDoes) {
    const std::string heat =
        "TITLE 'Injected faults'\n"
        "VARIABLES u (THRESHOLD = 0.01)\n"
        "INITIAL VALUES u = 0\n"
        "EQUATIONS\n"
        "    u: div(grad(u)) + 4 = dt(u)\n"
        "BOUNDARIES\n"
        "    REGION 'square'\n"
        "        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 0.1\n"
        "PLOTS\n    FOR TIME = 0.1 SUMMARY REPORT(EVAL(u, 0.5, 0.5)) AS 'centre'\nEND\n";
    const struct {
        const char* name;
        std::string script;
    } cases[] = {{"steady", square_script("SUMMARY REPORT(EVAL(u, 0.5, 0.5)) AS 'centre'")}, {"time", heat}};
    for (const auto& c : cases) {
        for (const char* workers : {"-T1", "-T4"}) {
            SCOPED_TRACE(std::string(c.name) + " " + workers);
            e2e::sandbox box;
            box.write("f.pde", c.script);
            const e2e::outcome faulted = box.run("f.pde", 120, std::string("-B256 ") + workers);
            EXPECT_EQ(faulted.exit_code, 1) << faulted.output;
            EXPECT_TRUE(faulted.output.find("Memory Protection Fault") != std::string::npos ||
                        faulted.output.find("Floating-Point Error") != std::string::npos)
                << faulted.output;
            // The fault's traceback names the functions it came through.
            EXPECT_NE(faulted.output.find("-----Called from assembly::"), std::string::npos) << faulted.output;
            const e2e::outcome plain = box.run("f.pde", 120, std::string("-B0 ") + workers);
            EXPECT_EQ(plain.exit_code, 0) << plain.output;
            EXPECT_TRUE(e2e::reported(plain.output, "centre").has_value()) << plain.output;
        }
    }
}

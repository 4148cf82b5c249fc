// Scripts whose requests are beyond any run, and damaged data files, as a
// user's batch run meets them: long chains of definitions analyse in a
// moment and a stop ends their analysis; endless plot schedules, sample
// grids and REPEAT nests beyond the bounds, plot requests no run could draw
// and damaged table and transfer files end with a positioned script error
// (exit 2) before the domain is meshed, never after the solve or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

const char* square =
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";

// A plane Poisson script with the given definitions and plot section.
std::string plane(const std::string& definitions, const std::string& plots) {
    return "TITLE 'bounds'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n" + definitions +
           "EQUATIONS\n  u: div(grad(u)) + 1 = 0\n" + square + "PLOTS\n" + plots + "END\n";
}

// The same on the unit square extruded to a cube.
std::string cube(const std::string& plots) {
    return std::string("TITLE 'bounds'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n"
                       "EXTRUSION z = 0, 1\nBOUNDARIES\n  SURFACE 1 VALUE(u) = 0\n  REGION 1\n"
                       "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n") +
           plots + "END\n";
}

// Definitions d0 = first, d1 .. dn each made of the one before by `link`
// ("{p}" stands for the previous name).
std::string chain(int n, const std::string& first, const std::string& link) {
    std::string out = "  d0 = " + first + "\n";
    for (int k = 1; k <= n; ++k) {
        std::string step = link;
        const std::string prev = "d" + std::to_string(k - 1);
        for (std::size_t at; (at = step.find("{p}")) != std::string::npos;) step.replace(at, 3, prev);
        out += "  d" + std::to_string(k) + " = " + step + "\n";
    }
    return out;
}

// Each definition is analysed once: a chain and a diamond of 60 links (whose
// naive expansion doubles per link) analyse at once, and give their values.
TEST(ScriptBounds, DefinitionChainsAnalyseOnce) {
    struct Case {
        const char* name;
        std::string link;
        double last;  // the value of d60
    };
    const Case cases[] = {
        {"chain", "{p} + 1", 61},
        {"diamond", "{p} + {p}", 1152921504606846976.0},  // 2^60
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("chain.pde", plane(chain(60, "1", c.link), "  SUMMARY\n    REPORT(d60) AS 'last'\n"));
        const auto start = std::chrono::steady_clock::now();
        e2e::outcome o = box.run("chain.pde", 60);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(o.exit_code, 0) << o.output << o.log;
        // The whole run, mesh and solve included, takes a fraction of this.
        EXPECT_LT(seconds, time_limit::seconds(10.0));
        auto last = e2e::reported(o.output + o.log, "last");
        ASSERT_TRUE(last) << o.output;
        EXPECT_NEAR(*last, c.last, 1e-6 * c.last);
    }
}

// A stop during a long analysis ends the run at the next definition with
// "User Interrupt" and exit code 3, not when the analysis ends.
TEST(ScriptBounds, AStopEndsTheAnalysis) {
    e2e::sandbox box;
    // 5000 definitions whose expansions grow by a term each: seconds of analysis.
    box.write("long.pde", plane(chain(5000, "x", "{p} + sin(x)"), "  SUMMARY\n    REPORT(d5000)\n"));
    pid_t pid = box.start("long.pde", 120);  // a run that ignores the stop ends by the alarm
    ASSERT_GT(pid, 0);
    bool analysing = false;
    for (int k = 0; k < 600 && !analysing; ++k) {
        analysing = box.read("long.log").find("Analyze Parameters") != std::string::npos;
        if (!analysing) ::usleep(50000);
    }
    if (!analysing) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the analysis did not start\n" << box.read("long.log");
    }
    ::usleep(300000);
    const auto stop = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
    const std::string log = box.read("long.log");
    // A run that ignored the stop was ended by its alarm.
    ASSERT_TRUE(WIFEXITED(status)) << box.read("run_output.txt") << log;
    EXPECT_EQ(WEXITSTATUS(status), 3) << log;
    EXPECT_NE(log.find("User Interrupt"), std::string::npos) << log;
    // The analysis did not go on to the equations.
    EXPECT_EQ(log.find("Analyze Equations"), std::string::npos) << log;
    EXPECT_LT(seconds, time_limit::seconds(5.0));
}

struct refused {
    const char* name;
    std::string script;
    const char* message;   // the message the user reads
    const char* position;  // its line and column
};

// Requests beyond any run and plots no run could draw are script errors at
// their clause, found as the script is read: the run never meshes.
TEST(ScriptBounds, RequestsBeyondTheMachineAreRefusedWhenRead) {
    const std::string time_script =
        "TITLE 'bounds'\nCOORDINATES cartesian2\nVARIABLES u (threshold = 0.01)\nINITIAL VALUES\n  u = 0\n"
        "EQUATIONS\n  u: div(grad(u)) + 1 = dt(u)\n" + std::string(square) + "TIME 0 TO 0.02\nPLOTS\n";
    const refused cases[] = {
        {"plot times that fall", time_script + "  FOR TIME = 0.01 BY -0.01 TO 0 CONTOUR(u)\nEND\n",
         "The BY step must be positive: plot times run forward", "Line 13 Col 27"},
        {"plot times that move away", time_script + "  FOR TIME = 0.01 BY 0.01 TO 0 CONTOUR(u)\nEND\n",
         "The BY step moves the times away from the TO time", "Line 13 Col 26"},
        {"a zero plot step", time_script + "  FOR TIME = 0 BY 0 TO 0.02 CONTOUR(u)\nEND\n", "ZERO time interval",
         "Line 13 Col 20"},
        {"plot times beyond the limit",
         time_script + "  FOR TIME = 0 BY 1e-6 TO 0.5 BY 1e-6 TO 1 CONTOUR(u)\nEND\n",
         "BY ... TO gives too many plot times (more than 1000000)", "Line 13 Col 43"},
        {"a plot step too small to move the time",
         time_script + "  FOR TIME = 1e20 BY 1 TO 1.0000000000000066e20 CONTOUR(u)\nEND\n",
         "BY ... TO gives too many plot times (more than 1000000)", "Line 13 Col 48"},
        {"a table grid of three counts", cube("  TABLE(u) POINTS = (100000, 100000, 100000)\n"),
         "The plot would sample 1000000000000000 points (100000 x 100000 x 100000): more than the 100000000 one "
         "plot may sample",
         "Line 12 Col 18"},
        {"a table grid of one count in 3D", cube("  TABLE(u) POINTS = 1000\n"),
         "The plot would sample 1000000000 points (1000 x 1000 x 1000): more than the 100000000 one plot may sample",
         "Line 12 Col 18"},
        {"printed counts", plane("", "  CONTOUR(u) PRINT(65535, 65535)\n"),
         "The plot would sample 4294836225 points (65535 x 65535): more than the 100000000 one plot may sample",
         "Line 11 Col 25"},
        {"REPEATs whose product is too many",
         plane("", "  REPEAT i = 1 TO 1000\n    REPEAT j = 1 TO 1000\n      REPEAT k = 1 TO 1000\n"
                   "        ELEVATION(u) FROM (0,0) TO (1,1)\n      ENDREPEAT\n    ENDREPEAT\n  ENDREPEAT\n"),
         "Too many REPEAT passes: the nested loops would read their body 1000000000 times (more than 1000000)",
         "Line 13 Col 13"},
        {"a cut plane without a normal", cube("  CONTOUR(u) ON 0*x = 0.5\n"),
         "The cut plane has no normal: its x, y and z coefficients are all zero", "Line 12 Col 26"},
        {"an elevation of zero length", plane("", "  ELEVATION(u) FROM (0.5,0.5) TO (0.5,0.5)\n"),
         "ZERO Length Plot Axis", "Line 11 Col 13"},
        {"an empty export name", plane("", "  TABLE(u) FILE = ''\n"), "The export FILE name is empty",
         "Line 11 Col 10"},
        {"an export name of a folder", plane("", "  TABLE(u) FILE = '.'\n"),
         "The export FILE name '.' names a folder, not a file", "Line 11 Col 10"},
        {"a history to an empty name", time_script + "  FOR TIME = 0.01 CONTOUR(u)\nHISTORIES\n  HISTORY(u) AT (0.5,0.5) PRINT FILE = ''\nEND\n",
         "The export FILE name is empty", "Line 15 Col 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::sandbox box;
        box.write("bounds.pde", c.script);
        e2e::outcome o = box.run("bounds.pde", 60);
        EXPECT_EQ(o.exit_code, 2) << o.output << o.log;
        EXPECT_NE(o.output.find(std::string(c.position) + ":\n" + c.message), std::string::npos) << o.output;
        // Found as the script was read: no mesh was made.
        EXPECT_EQ(o.log.find("State GRID"), std::string::npos) << o.log;
    }
}

// Damaged data files are script errors that name the file and the line of
// it where the damage lies, whichever statement reads them.
TEST(ScriptBounds, DamagedDataFilesAreNamed) {
    e2e::sandbox box;
    // A transfer file written by a run, then damaged in three ways.
    box.write("source.pde", plane("", "  TRANSFER(u) FILE = 'good.dat'\n"));
    ASSERT_EQ(box.run("source.pde", 60).exit_code, 0);
    std::vector<std::string> lines;
    {
        std::istringstream in(box.read("good.dat"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    std::size_t cells = 0;
    while (cells < lines.size() && lines[cells].find(" CELLS") == std::string::npos) ++cells;
    ASSERT_LT(cells + 2, lines.size());
    auto joined = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& l : v) s += l + "\n";
        return s;
    };
    // The first cell row replaced by a copy of the second.
    std::vector<std::string> doubled = lines;
    doubled[cells + 1] = doubled[cells + 2];
    box.write("doubled.dat", joined(doubled));
    // A NUL byte in the second cell row.
    std::vector<std::string> nul = lines;
    nul[cells + 2].insert(3, 1, '\0');
    box.write("nul.dat", joined(nul));
    box.write("nul.tbl", std::string("x 2 0 1\ndata 1 \0 2\n", 19));
    const std::string row = "Line " + std::to_string(cells + 3);
    const std::string doubled_text = "Invalid Transfer File 'doubled.dat'\ncell 2 has the same nodes as cell 1";
    struct Case {
        const char* name;
        std::string definition;
        std::string message;
        std::string position;
    };
    const Case cases[] = {
        {"a doubled cell by TRANSFERMESH", "  TRANSFERMESH('doubled.dat', w)\n", doubled_text, row},
        {"a doubled cell by TRANSFER", "  TRANSFER('doubled.dat', w)\n", doubled_text, row},
        {"a NUL byte in a transfer file", "  TRANSFER('nul.dat', w)\n", "Illegal Character\nin Transfer File 'nul.dat'",
         row + " Col 4"},
        {"a NUL byte in a table file", "  w = TABLE('nul.tbl')\n", "Illegal Character\nin Table File 'nul.tbl'",
         "Line 2 Col 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box.write("reads.pde", plane(c.definition, "  SUMMARY\n    REPORT(INTEGRAL(w))\n"));
        e2e::outcome o = box.run("reads.pde", 60);
        EXPECT_EQ(o.exit_code, 2) << o.output << o.log;
        const std::size_t at = o.output.find(c.position);
        ASSERT_NE(at, std::string::npos) << o.output;
        EXPECT_NE(o.output.find(c.message, at), std::string::npos) << o.output;
        EXPECT_EQ(o.log.find("State GRID"), std::string::npos) << o.log;
    }
}

}  // namespace

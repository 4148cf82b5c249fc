// Hidden runs under faults of the file system and of the process: outputs
// that cannot be written (a missing folder, a folder that is a file, a name
// too long, a file at the size limit) are reported on standard error and end
// the run with code 6; a plot file at the size limit names itself and its
// reason on the console.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

// Runs the script hidden as sandbox::run does, with every file the run
// writes limited to size_limit bytes (0: no limit).
e2e::outcome run_limited(const e2e::sandbox& box, const std::string& script, long size_limit, int seconds = 60) {
    const std::string out = (box.dir() / "run_output.txt").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(box.dir().c_str()) != 0) ::_exit(120);
        ::setenv("HOME", (box.dir() / "home").c_str(), 1);
        ::setenv("DISPLAY", "", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!std::freopen(out.c_str(), "w", stdout) || ::dup2(::fileno(stdout), 2) < 0) ::_exit(121);
        if (size_limit > 0) {
            rlimit r{rlim_t(size_limit), rlim_t(size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        ::alarm(unsigned(seconds));  // a run that hangs ends by the alarm's signal
        ::execl(QUORVAN_EXE, QUORVAN_EXE, "-S", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(122);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    e2e::outcome o;
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.output = box.read("run_output.txt");
    o.log = box.read(script.substr(0, script.rfind('.')) + ".log");
    return o;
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

// The plot file at the size limit: the run fails, and the console names the file and the reason.
TEST(RunFaults, PlotFileAtTheSizeLimitIsNamedOnTheConsole) {
    e2e::sandbox box;
    box.write("faults.pde", square_script("CONTOUR(u) PAINTED\n    SURFACE(u)"));
    e2e::outcome o = run_limited(box, "faults.pde", 8192);
    EXPECT_EQ(o.exit_code, 1) << o.output;
    EXPECT_NE(o.output.find("faults.pg6"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("File too large"), std::string::npos) << o.output;
}

// A link planted in the output folder at the name a temporary used to get
// is not followed: the file it points to keeps its text, and the outputs
// are written and leave no temporary behind.
TEST(RunFaults, PlantedLinksAtTemporaryNamesAreNotFollowed) {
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
    for (const auto& e : e2e::fs::directory_iterator(box.dir())) {
        if (e.is_symlink()) continue;
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

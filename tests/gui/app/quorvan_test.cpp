// The quorvan program run as a user runs it, with its own HOME and a
// temporary folder: a missing script, a script with a syntax error, a run
// that reaches the part of the solver not built yet, a parse-only run, the
// thread switch written to the preference file, and a corrupt preference
// file.  The test reads what a user reads: the exit code, the run log
// beside the script and the preference file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct sandbox {
    fs::path dir = fs::temp_directory_path() / ("qv_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(n()++));
    sandbox() { fs::create_directories(dir / "home"); }
    ~sandbox() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static int& n() {
        static int k = 0;
        return k;
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs quorvan with the arguments in the folder; returns its exit code.
    int run(const std::string& args) const {
        std::string cmd = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() + "' DISPLAY= '" +
                          QUORVAN_EXE + "' " + args + " > out.txt 2>&1";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// An eigenvalue problem: its driver is the part not built yet.
const char* block =
    "TITLE 'block'\nCOORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nEXTRUSION z = 0, 1\n"
    "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";

const char* heat =
    "TITLE 'heat'\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n"
    "  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";

}  // namespace

TEST(Program, MissingScriptExits99) {
    sandbox box;
    EXPECT_EQ(box.run("-S missing.pde"), 99);
    EXPECT_NE(box.read("out.txt").find("File 'missing.pde' Does not exist!"), std::string::npos);
    // The preference file is still written.
    EXPECT_TRUE(fs::exists(box.dir / "home" / "quorvan6user" / "quorvan6.ini"));
}

TEST(Program, SyntaxErrorExitsNonZeroAndTheLogNamesLineAndColumn) {
    sandbox box;
    box.write("bad.pde", "TITLE 'bad'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + = 0\nEND\n");
    int code = box.run("-S bad");
    EXPECT_EQ(code, 2);
    std::string log = box.read("bad.log");
    EXPECT_NE(log.find("***** Line 4 Col"), std::string::npos) << log;
}

TEST(Program, RunReachesTheUnbuiltPartAndSaysSo) {
    sandbox box;
    box.write("block.pde", block);
    EXPECT_EQ(box.run("-S block.pde"), 4) << box.read("out.txt");
    std::string log = box.read("block.log");
    for (const char* line : {"START ", "State PARSE", "State GRID", "three-dimensional grid stage is not built yet",
                             "State CLOSE", "END "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // A steady script solves: the run log reports the grid, the Newton steps and the error.
    box.write("heat.pde", heat);
    EXPECT_EQ(box.run("-S heat.pde"), 0) << box.read("out.txt");
    log = box.read("heat.log");
    for (const char* line : {"State SOLVE", "GRID 1 Nodes=", "RMS ERR=", "--DONE--"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Parse only, hidden: the script is read and the run completes.
    std::filesystem::remove(box.dir / "heat.log");
    EXPECT_EQ(box.run("-S -P heat.pde"), 0) << box.read("out.txt");
    log = box.read("heat.log");
    EXPECT_NE(log.find("START "), std::string::npos);
    EXPECT_EQ(log.find("State GRID"), std::string::npos) << log;
    // Without -S the script opens in the window, which needs a display: with
    // none the program says so and ends with exit code 1, running nothing.
    for (const char* args : {"-P heat.pde", "heat.pde", "-R heat.pde"}) {
        SCOPED_TRACE(args);
        std::filesystem::remove(box.dir / "heat.log");
        EXPECT_EQ(box.run(args), 1) << box.read("out.txt");
        EXPECT_NE(box.read("out.txt").find("the window cannot be shown (no display: DISPLAY is not set); quorvan -S"),
                  std::string::npos)
            << box.read("out.txt");
        EXPECT_FALSE(fs::exists(box.dir / "heat.log"));
    }
}

TEST(Program, ThreadSwitchAndCorruptPreferences) {
    sandbox box;
    box.write("heat.pde", heat);
    fs::path ini = box.dir / "home" / "quorvan6user" / "quorvan6.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[THREADS] = 3";
    EXPECT_EQ(box.run("-S -T4 heat.pde"), 0) << box.read("out.txt");
    std::ifstream in(ini);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("[THREADS] 4\n"), std::string::npos) << s.str();
    EXPECT_NE(box.read("out.txt").find("is Corrupt (err=3d)"), std::string::npos) << box.read("out.txt");
    EXPECT_NE(box.read("heat.log").find("Using 4 Thread(s)"), std::string::npos) << box.read("heat.log");
}

// The usage text: asked for, it is the whole output (exit 0); without a
// script the version line comes first; an unknown switch is named on
// standard error with the usage and passed over, as the command line reads.
TEST(Program, UsageTextListsTheSwitchesAndExitCodes) {
    struct Case { const char* args; int code; const char* also; };
    const Case cases[] = {
        {"--help", 0, nullptr},
        {"-h", 0, nullptr},
        {"-?", 0, nullptr},
        // No script and no display: the window cannot open; the usage says what runs without one.
        {"", 1, "the window cannot be shown"},
        {"-k -S missing.pde", 99, "Invalid Switch: -k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        sandbox box;
        EXPECT_EQ(box.run(c.args), c.code);
        const std::string out = box.read("out.txt");
        for (const char* text : {"Usage: quorvan [switches] script[.pde]", "-S ", "-T<n>", "Exit codes: 0 completed",
                                 "5 ended without the answer", "99 no such script", "script.log"})
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        if (c.also) {
            EXPECT_NE(out.find(c.also), std::string::npos) << out;
        }
    }
}

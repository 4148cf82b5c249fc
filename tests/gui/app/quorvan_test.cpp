// The quorvan program run as a user runs it, with its own HOME and a
// temporary folder: a missing script, a script with a syntax error, a run
// that reaches the part of the solver not built yet, a parse-only run, the
// thread switch written to the preference file, and a corrupt preference
// file; and the program with its window on the virtual display, closed as
// a window manager closes it.  The test reads what a user reads: the exit
// code, the run log beside the script and the preference file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gui/xdisplay.h"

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

TEST(Program, ABlockInThreeDimensionsRunsToTheEnd) {
    sandbox box;
    box.write("block.pde", block);
    EXPECT_EQ(box.run("-S block.pde"), 0) << box.read("out.txt");
    std::string log = box.read("block.log");
    for (const char* line : {"START ", "State PARSE", "State GRID", "Layered domain: 2 surfaces", "State SOLVE",
                             "GRID 1 Nodes=", "--DONE--", "State CLOSE", "END "})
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
    // A later -E cancels -S.
    for (const char* args : {"-P heat.pde", "heat.pde", "-R heat.pde", "-S -E heat.pde"}) {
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

// The preference PRESETS is script text read before every script, as if it
// stood at the script's start: a name it defines is known to the script.
TEST(Program, ThePresetsStandBeforeEveryScript) {
    sandbox box;
    box.write("p.pde",
              "TITLE 'presets'\nVARIABLES u\nEQUATIONS u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n"
              "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "PLOTS\n  SUMMARY\n    REPORT(k0) AS 'preset'\nEND\n");
    fs::path ini = box.dir / "home" / "quorvan6user" / "quorvan6.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[PRESETS] \"DEFINITIONS k0 = 7\"\n";
    EXPECT_EQ(box.run("-S p.pde"), 0) << box.read("out.txt");
    EXPECT_NE(box.read("p.log").find("preset=  7.000000"), std::string::npos) << box.read("p.log");
    // Without the preference the name is unknown.
    std::ofstream(ini) << "";
    EXPECT_NE(box.run("-S p.pde"), 0) << box.read("out.txt");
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

// ---- The program with its window, on the test's virtual display ----

namespace {

// The X connection of the test, to find the program's window and close it
// as a window manager's close button does (WM_DELETE_WINDOW).
class xlink {
public:
    xlink() { c_ = xcb_connect(std::getenv("DISPLAY"), nullptr); }
    ~xlink() { xcb_disconnect(c_); }
    bool ok() const { return c_ && !xcb_connection_has_error(c_); }

    // The shown top-level window whose title starts with `title` (0: none).
    // The first shown top-level window whose title begins with title (exact: is title).
    xcb_window_t find(const std::string& title, bool exact = false) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
        if (!tree) return 0;
        xcb_window_t found = 0;
        xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int k = 0; k < xcb_query_tree_children_length(tree) && !found; ++k) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[k]), nullptr);
            bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (!shown) continue;
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, kids[k], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            if (p) {
                std::string name(static_cast<const char*>(xcb_get_property_value(p)),
                                 size_t(xcb_get_property_value_length(p)));
                if (exact ? name == title : name.rfind(title, 0) == 0) found = kids[k];
            }
            std::free(p);
        }
        std::free(tree);
        return found;
    }
    // Whether the window asks to start iconic (its WM_HINTS initial state).
    bool starts_iconic(xcb_window_t w) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
        bool iconic = false;
        if (p && xcb_get_property_value_length(p) >= 8) {
            const auto* hints = static_cast<const std::uint32_t*>(xcb_get_property_value(p));
            iconic = (hints[0] & 2u) != 0 && hints[2] == 3u;  // StateHint, IconicState
        }
        std::free(p);
        return iconic;
    }
    // Asks the window to close.
    void close(xcb_window_t w) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom("WM_PROTOCOLS");
        e.data.data32[0] = atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* c_;
};

// The program started in the sandbox on the virtual display; its pid.
pid_t start_program(const sandbox& box, const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(box.dir.c_str()) != 0) ::_exit(127);
        ::setenv("HOME", (box.dir / "home").c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        int out = ::open((box.dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        std::vector<char*> argv{const_cast<char*>(QUORVAN_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QUORVAN_EXE, argv.data());
        ::_exit(127);
    }
    return pid;
}

// The program's exit code, waiting at most `seconds` (then it is killed: -1).
int finish(pid_t pid, int seconds) {
    int status = 0;
    for (int k = 0; k < seconds * 100; ++k) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(ProgramWindow, StartsOnTheDisplayAndEndsWhenClosed) {
    QV_NEED_WINDOW();
    xlink x;
    ASSERT_TRUE(x.ok());
    struct Case { const char* what; std::vector<std::string> args; bool by_signal; };
    const Case cases[] = {
        {"no file: the About box as splash; the window closed", {}, false},
        {"a script: opened as a job; the window closed", {"heat.pde"}, false},
        {"a script without its extension; stopped from the terminal", {"heat"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox box;
        box.write("heat.pde", heat);
        pid_t pid = start_program(box, c.args);
        ASSERT_GT(pid, 0);
        xcb_window_t w = 0;
        for (int k = 0; k < 500 && !w; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            w = x.find("Quorvan ");
        }
        EXPECT_NE(w, 0u) << "no window shown\n" << box.read("out.txt");
        if (c.by_signal) ::kill(pid, SIGTERM);
        else if (w) x.close(w);
        EXPECT_EQ(finish(pid, 10), 0) << box.read("out.txt");
        // The window's geometry went into the preference file; no run was made.
        std::string ini = box.read("home/quorvan6user/quorvan6.ini");
        EXPECT_NE(ini.find("[WINDOW] 3 5 "), std::string::npos) << ini;
        EXPECT_FALSE(fs::exists(box.dir / "heat.log"));
    }
}

// A stop signal ends the program while a box of the viewer is open: the
// box is answered as closed and the window goes (the viewer's thread waits
// on the box, so a close that waited for it hung).
TEST(ProgramWindow, AStopSignalEndsItWithTheViewersBoxOpen) {
    QV_NEED_WINDOW();
    xlink x;
    ASSERT_TRUE(x.ok());
    sandbox box;
    box.write("cooling.pde",
              "TITLE 'cooling'\nVARIABLES u(threshold = 0.01)\nINITIAL VALUES u = 1\n"
              "EQUATIONS dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
              "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
              "TIME 0 TO 0.05\nPLOTS\n  FOR CYCLE = 1 CONTOUR(u)\nEND\n");
    ASSERT_EQ(box.run("-S cooling.pde"), 0) << box.read("out.txt");
    // The plot file cut in its middle: the viewer says so in a box.
    const fs::path pg = box.dir / "cooling.pg6";
    ASSERT_GT(fs::file_size(pg), 2000u);
    fs::resize_file(pg, fs::file_size(pg) / 2);
    pid_t pid = start_program(box, {"-V", "cooling.pg6"});
    ASSERT_GT(pid, 0);
    xcb_window_t shown = 0;
    for (int k = 0; k < 500 && !shown; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shown = x.find("Quorvan", true);
    }
    EXPECT_NE(shown, 0u) << "no box shown\n" << box.read("out.txt");
    ::kill(pid, SIGTERM);
    EXPECT_GE(finish(pid, 15), 0) << box.read("out.txt");
}

// The window closed by its own close event writes the fonts in use into
// the preferences: the status font and the editor font, each with a size,
// a weight and a family; fonts the file named are kept as they were.
TEST(ProgramWindow, ThePreferencesKeepTheFontsInUse) {
    QV_NEED_WINDOW();
    xlink x;
    ASSERT_TRUE(x.ok());
    struct Case { const char* what; const char* ini; const char* status; const char* edit; };
    const Case cases[] = {
        {"no preference file", nullptr, nullptr, nullptr},
        {"fonts named by the file",
         "[STATUSFONT] 13 75 1 \"DejaVu Sans\"\n[EDITFONT] 11 50 0 \"DejaVu Sans Mono\"\n",
         "[STATUSFONT] 13 75 1 \"DejaVu Sans\"", "[EDITFONT] 11 50 0 \"DejaVu Sans Mono\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox box;
        if (c.ini) {
            fs::create_directories(box.dir / "home/quorvan6user");
            box.write("home/quorvan6user/quorvan6.ini", c.ini);
        }
        pid_t pid = start_program(box, {});
        ASSERT_GT(pid, 0);
        xcb_window_t w = 0;
        for (int k = 0; k < 500 && !w; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            w = x.find("Quorvan ");
        }
        ASSERT_NE(w, 0u) << "no window shown\n" << box.read("out.txt");
        x.close(w);
        EXPECT_EQ(finish(pid, 10), 0) << box.read("out.txt");
        const std::string ini = box.read("home/quorvan6user/quorvan6.ini");
        for (const char* chapter : {"[STATUSFONT] ", "[EDITFONT] "}) {
            SCOPED_TRACE(chapter);
            const std::size_t at = ini.find(chapter);
            ASSERT_NE(at, std::string::npos) << ini;
            std::istringstream in(ini.substr(at + std::strlen(chapter)));
            int size = 0, weight = 0, italic = -1;
            std::string family;
            in >> size >> weight >> italic >> std::ws;
            std::getline(in, family);
            EXPECT_GE(size, 6) << ini;
            EXPECT_GE(weight, 25) << ini;
            EXPECT_LE(weight, 99) << ini;
            EXPECT_TRUE(italic == 0 || italic == 1) << ini;
            EXPECT_GT(family.size(), 2u) << ini;  // a quoted name, not ""
        }
        if (c.status) {
            EXPECT_NE(ini.find(c.status), std::string::npos) << ini;
        }
        if (c.edit) {
            EXPECT_NE(ini.find(c.edit), std::string::npos) << ini;
        }
    }
}

// A stored plot file opens as a view job; closing the window closes the
// job, whose viewer thread ends, and the program ends with 0.
TEST(ProgramWindow, AViewJobClosesWithTheWindow) {
    QV_NEED_WINDOW();
    xlink x;
    ASSERT_TRUE(x.ok());
    sandbox box;
    box.write("heat.pde", heat);
    ASSERT_EQ(box.run("-S heat.pde"), 0) << box.read("out.txt");
    ASSERT_TRUE(fs::exists(box.dir / "heat.pg6"));
    pid_t pid = start_program(box, {"heat.pg6"});
    ASSERT_GT(pid, 0);
    xcb_window_t w = 0;
    for (int k = 0; k < 500 && !w; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w = x.find("Quorvan ");
    }
    ASSERT_NE(w, 0u) << "no window shown\n" << box.read("out.txt");
    // The viewer shows its frame, then the window is closed.
    for (int k = 0; k < 250 && !fs::exists(box.dir / "heat_view.dbg"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.close(w);
    EXPECT_EQ(finish(pid, 10), 0) << box.read("out.txt");
}

// A job run from the command line with the window: its exit code is the
// program's, as in a hidden run.  With -Q the job closes when its run is
// done and the program ends with it; a script error's box, closed without
// an answer, lets the run end, and closing the window then ends the program
// with the script error's code.
TEST(ProgramWindow, ARunInTheWindowEndsWithItsExitCode) {
    QV_NEED_WINDOW();
    xlink x;
    ASSERT_TRUE(x.ok());
    struct Case { const char* script; std::vector<std::string> close; int code; const char* log; };
    const Case cases[] = {
        {"heat.pde", {}, 0, "--DONE--"},
        {"block.pde", {}, 0, "--DONE--"},
        {"bad.pde", {"Error", "Quorvan "}, 2, "***** Line 4 Col"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        sandbox box;
        box.write("heat.pde", heat);
        box.write("block.pde", block);
        box.write("bad.pde", "TITLE 'bad'\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) + = 0\nEND\n");
        pid_t pid = start_program(box, {"-Q", c.script});
        ASSERT_GT(pid, 0);
        for (const std::string& title : c.close) {
            xcb_window_t w = 0;
            for (int k = 0; k < 500 && !w; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                w = x.find(title);
            }
            EXPECT_NE(w, 0u) << "no window " << title << "\n" << box.read("out.txt");
            if (w) x.close(w);
        }
        EXPECT_EQ(finish(pid, 30), c.code) << box.read("out.txt");
        std::string log = box.read(std::string(c.script).replace(std::string(c.script).size() - 3, 3, "log"));
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
}

}  // namespace

namespace {

// The switches choose how the program opens its first file: -R runs it and
// -X closes its job when the run is done, so the program ends by itself;
// -E after -R opens it in its editor only (no run, the window stays); -D
// converts a drawing (its extension completed) into a script beside it; -M
// shows the window minimised.
TEST(ProgramWindow, TheSwitchesChooseHowTheFirstFileOpens) {
    QV_NEED_WINDOW();
    xlink x;
    ASSERT_TRUE(x.ok());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool ends_itself;
        const char* file;
        const char* holds;
        bool iconic;
    };
    const Case cases[] = {
        {"-R -X: run, then closed", {"-R", "-X", "heat.pde"}, true, "heat.log", "--DONE--", false},
        {"-E -R -X: the later -R runs", {"-E", "-R", "-X", "heat"}, true, "heat.log", "--DONE--", false},
        {"-R -E -X: opened, not run", {"-R", "-E", "-X", "heat.pde"}, false, nullptr, nullptr, false},
        {"-D: the drawing converted", {"-D", "plate"}, false, "plate.pde", "line to (2,2)", false},
        {"-M: shown minimised, not run", {"-M", "heat.pde"}, false, nullptr, nullptr, true},
    };
    std::string drawing = "  0\nSECTION\n  2\nENTITIES\n";
    const char* lines[] = {"0\n 20\n0\n 30\n0\n 11\n2\n 21\n0", "2\n 20\n0\n 30\n0\n 11\n2\n 21\n2",
                           "2\n 20\n2\n 30\n0\n 11\n0\n 21\n2", "0\n 20\n2\n 30\n0\n 11\n0\n 21\n0"};
    for (const char* l : lines) drawing += std::string("  0\nLINE\n  8\nplate\n 10\n") + l + "\n 31\n0\n";
    drawing += "  0\nENDSEC\n  0\nEOF\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox box;
        box.write("heat.pde", heat);
        box.write("plate.dxf", drawing);
        pid_t pid = start_program(box, c.args);
        ASSERT_GT(pid, 0);
        if (c.ends_itself) {
            EXPECT_EQ(finish(pid, 30), 0) << box.read("out.txt");
        } else {
            xcb_window_t w = 0;
            for (int k = 0; k < 500 && !w; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                w = x.find("Quorvan ");
            }
            ASSERT_NE(w, 0u) << "no window shown\n" << box.read("out.txt");
            EXPECT_EQ(x.starts_iconic(w), c.iconic);
            // Time for a run that should not start, or for the conversion, before the window is closed.
            for (int k = 0; k < 100 && !(c.file && fs::exists(box.dir / c.file)); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            x.close(w);
            EXPECT_EQ(finish(pid, 10), 0) << box.read("out.txt");
        }
        if (c.file) {
            EXPECT_NE(box.read(c.file).find(c.holds), std::string::npos) << box.read(c.file);
        }
        if (!c.file) {
            EXPECT_FALSE(fs::exists(box.dir / "heat.log"));
        }
    }
}

}  // namespace

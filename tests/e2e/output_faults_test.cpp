// Hidden runs whose outputs meet what their names name: a device, a FIFO,
// a read-only file, a hard link, a planted link at the run log, a full disk
// (the file size limit), a temporary a killed run left, a name of nearly the
// longest length a folder takes.  Every output is written whole or not at
// all, nothing but a regular file is ever replaced, and every run that does
// not end with 0 says why on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace {

namespace fs = std::filesystem;

// Poisson's equation on the unit square, with the plots given.
std::string square_script(const std::string& plots, const std::string& select = "") {
    return "TITLE 'Output faults'\n" + select +
           "VARIABLES u\n"
           "EQUATIONS\n"
           "    u: div(grad(u)) + 4 = 0\n"
           "BOUNDARIES\n"
           "    REGION 'square'\n"
           "        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n" +
           plots + "END\n";
}

// How a run is started.
struct setup {
    std::string folder;        // the script's folder inside the sandbox ("" the sandbox itself)
    long size_limit = 0;       // bytes any file may grow to (0: no limit)
    long memory_limit = 0;     // bytes of address space (0: no limit)
    bool other_user = false;   // run by an ordinary user even when the test runs as the administrator
};

// What a run left, its standard output and standard error apart.
struct result {
    int exit_code = -1;
    std::string output, error, log;
};

result run_apart(const e2e::sandbox& box, const std::string& script, const setup& s = {}) {
    const fs::path where = box.dir() / s.folder;
    const std::string out = (box.dir() / "out.txt").string(), err = (box.dir() / "err.txt").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(where.c_str()) != 0) ::_exit(120);
        ::setenv("HOME", (box.dir() / "home").c_str(), 1);
        ::setenv("DISPLAY", "", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(121);
        if (s.size_limit > 0) {
            rlimit r{rlim_t(s.size_limit), rlim_t(s.size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        if (s.memory_limit > 0) {
            rlimit r{rlim_t(s.memory_limit), rlim_t(s.memory_limit)};
            ::setrlimit(RLIMIT_AS, &r);
        }
        if (s.other_user && ::geteuid() == 0) {
            // The administrator may write anywhere: the run is that of nobody.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(123);
        }
        ::alarm(unsigned(time_limit::seconds(120)));  // a run that hangs ends by the alarm's signal
        ::execl(QUORVAN_EXE, QUORVAN_EXE, "-S", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(122);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = box.read("out.txt");
    r.error = box.read("err.txt");
    r.log = box.read((fs::path(s.folder) / (script.substr(0, script.rfind('.')) + ".log")).string());
    return r;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names in a folder that are temporaries (".tmp" and six characters at the end).
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 10 && n.compare(n.size() - 10, 4, ".tmp") == 0) found.push_back(n);
    }
    return found;
}

// Reads a FIFO until its writer closes it, in a child of its own; the text goes to a file.
pid_t start_fifo_reader(const fs::path& fifo, const fs::path& into) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(unsigned(time_limit::seconds(150)));
        int in = ::open(fifo.c_str(), O_RDONLY);
        int out = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) ::_exit(1);
        char buffer[4096];
        for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;)
            if (::write(out, buffer, size_t(n)) != n) ::_exit(2);
        ::_exit(0);
    }
    return pid;
}

// Whether a PNG file is whole: it ends with its end chunk.
bool whole_png(const std::string& bytes) {
    static const std::string end("IEND\xae\x42\x60\x82", 8);
    return bytes.size() > 8 && bytes.compare(0, 4, "\x89PNG") == 0 && bytes.compare(bytes.size() - 8, 8, end) == 0;
}

}  // namespace

// Every writer (table, VTK, transfer, PostScript, bitmap, the plot file)
// writes a character device or a FIFO in place, leaves a read-only file as
// it was and says so, and writes a hard-linked file so that both names see
// the new text.
TEST(OutputFaults, WhatANameNamesDecidesHowItIsWritten) {
    e2e::sandbox box;
    const fs::path d = box.dir();
    std::string plots =
        "    CONTOUR(u) EXPORT PRINTONLY FILE 'null.tbl'\n"
        "    CONTOUR(u) EXPORT PRINTONLY FILE 'pipe.tbl'\n"
        "    CONTOUR(u) EXPORT PRINTONLY FILE 'full.tbl'\n"
        "    CONTOUR(u) EXPORT PRINTONLY FILE 'ro.tbl'\n"
        "    CONTOUR(u) EXPORT PRINTONLY FILE 'hard.tbl'\n"
        "    VTK(u) FILE 'ro.vtk'\n"
        "    VTK(u) FILE 'hard.vtk'\n"
        "    TRANSFER(u) FILE 'null.dat'\n"
        "    TRANSFER(u) FILE 'ro.dat'\n"
        "    CONTOUR(u) EPS FILE 'ro'\n"
        "    CONTOUR(u) EPS FILE 'hard'\n";
    if (QV_WINDOW_BUILD) plots += "    CONTOUR(u) PNG FILE 'ro'\n    CONTOUR(u) PNG FILE 'hard'\n";
    box.write("names.pde", square_script(plots));
    fs::create_symlink("/dev/null", d / "null.tbl");
    fs::create_symlink("/dev/null", d / "null.dat");
    fs::create_symlink("/dev/full", d / "full.tbl");
    ASSERT_EQ(::mkfifo((d / "pipe.tbl").c_str(), 0644), 0);
    std::vector<std::string> kinds{"tbl", "vtk", "dat", "eps"};
    if (QV_WINDOW_BUILD) kinds.push_back("png");
    for (const std::string& k : kinds) {
        box.write("ro." + k, "kept\n");
        fs::permissions(d / ("ro." + k), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (k == "dat") continue;
        box.write("other." + k, "old\n");
        fs::create_hard_link(d / ("other." + k), d / ("hard." + k));
    }
    // The plot file too: a read-only one is kept and the run says so.
    box.write("names.pg6", "kept\n");
    fs::permissions(d / "names.pg6", fs::perms::owner_read);
    pid_t reader = start_fifo_reader(d / "pipe.tbl", d / "piped.txt");

    result r = run_apart(box, "names.pde");
    // A reader still waiting (the FIFO never opened, or replaced) is let go.
    if (int w = ::open((d / "pipe.tbl").c_str(), O_WRONLY | O_NONBLOCK); w >= 0) ::close(w);
    if (!fs::is_fifo(d / "pipe.tbl")) ::kill(reader, SIGKILL);
    int status = 0;
    ::waitpid(reader, &status, 0);

    EXPECT_EQ(r.exit_code, 6) << r.output << r.error;
    for (const char* link : {"null.tbl", "null.dat", "full.tbl"}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(fs::is_symlink(d / link));
        EXPECT_TRUE(fs::is_character_file(d / link));
    }
    EXPECT_TRUE(fs::is_fifo(d / "pipe.tbl"));
    EXPECT_EQ(box.read("piped.txt").rfind("{", 0), 0u) << "the FIFO's reader got no table";
    EXPECT_TRUE(has(r.error, "full.tbl: No space left on device")) << r.error;
    for (const std::string& k : kinds) {
        SCOPED_TRACE(k);
        EXPECT_EQ(box.read("ro." + k), "kept\n");
        EXPECT_TRUE(has(r.error, "ro." + k + ": the file is read-only")) << r.error;
        if (k == "dat") continue;
        const std::string text = box.read("other." + k);
        EXPECT_NE(text, "old\n");
        EXPECT_TRUE(text == box.read("hard." + k)) << "the two names of hard." << k << " differ";
        EXPECT_EQ(fs::hard_link_count(d / ("hard." + k)), 2u);
    }
    if (QV_WINDOW_BUILD) {
        EXPECT_TRUE(whole_png(box.read("hard.png")));
    }
    EXPECT_EQ(box.read("names.pg6"), "kept\n");
    EXPECT_TRUE(has(r.error, "names.pg6: the file is read-only")) << r.error;
    EXPECT_TRUE(temporaries(d).empty());
}

// A full disk, as the file size limit gives it: what did not fit is told
// on standard error, the run ends with 6, and no file that lost its end is
// published under its name (the old one stays).
TEST(OutputFaults, AFullDiskLosesOutputsNotTheirWholeness) {
    QV_E2E_NEEDS_PAINTING();
    const std::string script = square_script("    CONTOUR(u) PNG FILE 'pic'\n    CONTOUR(u) EXPORT PRINTONLY FILE 'u.tbl'\n");
    // The sizes the run's files have without a limit.
    std::uintmax_t picture = 0, largest_other = 0;
    {
        e2e::sandbox box;
        box.write("full.pde", script);
        result r = run_apart(box, "full.pde");
        ASSERT_EQ(r.exit_code, 0) << r.output << r.error;
        for (const auto& e : fs::directory_iterator(box.dir())) {
            if (!e.is_regular_file()) continue;
            const std::uintmax_t n = e.file_size();
            if (e.path().filename() == "pic.png") picture = n;
            else largest_other = std::max(largest_other, n);
        }
        ASSERT_GT(picture, largest_other + 2000) << "the picture must be the largest file";
    }
    e2e::sandbox box;
    box.write("full.pde", script);
    box.write("pic.png", "the earlier picture\n");
    result r = run_apart(box, "full.pde", setup{.folder = "", .size_limit = long(picture) - 1000});
    EXPECT_EQ(r.exit_code, 6) << r.output << r.error;
    EXPECT_TRUE(has(r.error, "Output not written: ")) << r.error;
    EXPECT_TRUE(has(r.error, "pic.png")) << r.error;
    EXPECT_TRUE(has(r.error, "File too large")) << r.error;
    EXPECT_EQ(box.read("pic.png"), "the earlier picture\n");
    EXPECT_FALSE(box.read("u.tbl").empty());
    EXPECT_TRUE(temporaries(box.dir()).empty());
}

// The run log, the debug file and the program's own debug log in the user
// folder replace a link planted at their names: the files the links point
// to keep their text.
TEST(OutputFaults, PlantedLinksAtTheLogAndDebugFileAreNotFollowed) {
    e2e::sandbox box;
    fs::create_directories(box.dir() / "outside");
    fs::create_directories(box.dir() / "run");
    box.write("outside/victim.log", "keep the log victim\n");
    box.write("outside/victim.dbg", "keep the debug victim\n");
    fs::create_symlink("../outside/victim.log", box.dir() / "run" / "links.log");
    fs::create_symlink("../outside/victim.dbg", box.dir() / "run" / "links.dbg");
    box.write("outside/victim.user", "keep the user folder's victim\n");
    fs::create_directories(box.dir() / "home" / "quorvan6user");
    fs::create_symlink("../../outside/victim.user", box.dir() / "home" / "quorvan6user" / "quorvan6.dbg");
    box.write("run/links.pde", square_script("    SUMMARY\n        REPORT(val(u, 0.5, 0.5)) AS 'center'\n"));
    result r = run_apart(box, "links.pde", setup{.folder = "run"});
    EXPECT_EQ(r.exit_code, 0) << r.output << r.error;
    EXPECT_EQ(box.read("outside/victim.log"), "keep the log victim\n");
    EXPECT_EQ(box.read("outside/victim.dbg"), "keep the debug victim\n");
    EXPECT_EQ(box.read("outside/victim.user"), "keep the user folder's victim\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.dir() / "home" / "quorvan6user" / "quorvan6.dbg")));
    EXPECT_FALSE(fs::is_symlink(box.dir() / "run" / "links.log"));
    EXPECT_TRUE(has(r.log, "State PARSE")) << r.log;
    EXPECT_TRUE(fs::is_regular_file(box.dir() / "run" / "links.dbg"));
}

// The temporaries a killed run left beside a FILE-named export are removed
// by the next run that writes it; a user's file of a like name, a link and
// a temporary of another output stay.
TEST(OutputFaults, TemporariesOfFileNamedExportsAreRemovedByTheNextRun) {
    e2e::sandbox box;
    const fs::path out = box.dir() / "tables";
    fs::create_directories(out);
    box.write("victim", "keep\n");
    box.write("tables/u.tbl.tmpAb12Cd", "a killed run's half table\n");
    box.write("tables/u.tbl.tmp-notes", "the user's notes\n");
    box.write("tables/v.tbl.tmpXy34Zw", "another output's temporary\n");
    fs::create_symlink(box.dir() / "victim", out / "u.tbl.tmpQq77Rr");
    // Left an hour ago.
    const std::time_t before = std::time(nullptr) - 3600;
    const utimbuf times{before, before};
    for (const char* n : {"tables/u.tbl.tmpAb12Cd", "tables/u.tbl.tmp-notes", "tables/v.tbl.tmpXy34Zw"})
        ::utime((box.dir() / n).c_str(), &times);
    box.write("stale.pde", square_script("    CONTOUR(u) EXPORT PRINTONLY FILE 'tables/u.tbl'\n"));
    result r = run_apart(box, "stale.pde");
    EXPECT_EQ(r.exit_code, 0) << r.output << r.error;
    EXPECT_TRUE(fs::is_regular_file(out / "u.tbl"));
    EXPECT_FALSE(fs::exists(out / "u.tbl.tmpAb12Cd"));
    EXPECT_TRUE(fs::exists(out / "u.tbl.tmp-notes"));
    EXPECT_TRUE(fs::exists(out / "v.tbl.tmpXy34Zw"));
    EXPECT_TRUE(fs::is_symlink(out / "u.tbl.tmpQq77Rr"));
    EXPECT_EQ(box.read("victim"), "keep\n");
}

// A FILE name the file system takes is written, up to its longest (255 bytes).
TEST(OutputFaults, NamesUpToTheLongestAreWritten) {
    for (std::size_t length : {240u, 246u, 250u, 255u}) {
        SCOPED_TRACE(length);
        e2e::sandbox box;
        const std::string name = std::string(length - 4, 'n') + ".tbl";
        box.write("long.pde", square_script("    CONTOUR(u) EXPORT PRINTONLY FILE '" + name + "'\n    VTK(u) FILE '" +
                                            std::string(length - 4, 'v') + ".vtk'\n"));
        result r = run_apart(box, "long.pde");
        EXPECT_EQ(r.exit_code, 0) << r.output << r.error;
        EXPECT_EQ(box.read(name).rfind("{", 0), 0u);
        EXPECT_TRUE(box.exists(std::string(length - 4, 'v') + ".vtk"));
        EXPECT_TRUE(temporaries(box.dir()).empty());
    }
}

// Every run that ends with a code other than 0 says why on standard error.
TEST(OutputFaults, EveryFailedRunSaysWhyOnStandardError) {
    struct Case {
        const char* what;
        std::string script;  // written beside the run ("" none: the script is missing)
        setup how;
        int exit_code;
        const char* why;     // on standard error
        const char* not_said = "";  // never on standard error
    };
    const std::string plain = square_script("    SUMMARY\n        REPORT(val(u, 0.5, 0.5)) AS 'center'\n");
    const Case cases[] = {
        {"missing script", "", {}, 99, "Does not exist"},
        {"script error", square_script("    CONTOUR(u*)\n"), {}, 2, "Line"},
        {"read-only folder", plain, setup{.folder = "readonly", .other_user = true}, 1,
         "Run the script from a writable folder", "Use Save_As"},
        {"out of memory", square_script("    CONTOUR(u)\n", "SELECT ngrid = 2000 regrid = off\n"),
         setup{.folder = "", .memory_limit = 1500L * 1024 * 1024}, 1, "Out of memory"},
        {"full disk at the plot file", square_script("    CONTOUR(u) PAINTED\n    SURFACE(u)\n"), setup{.folder = "", .size_limit = 8192}, 6,
         "File too large", "Catch System Error"},
        {"unwritten export", square_script("    CONTOUR(u) EXPORT PRINTONLY FILE 'nowhere/u.tbl'\n"), {}, 6,
         "Output not written: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers reserve more address space than the limit allows.
        if (c.how.memory_limit > 0) continue;
#endif
        e2e::sandbox box;
        fs::path folder = box.dir() / c.how.folder;
        if (!c.how.folder.empty()) fs::create_directories(folder);
        if (!c.script.empty()) std::ofstream(folder / "failed.pde") << c.script;
        if (c.how.other_user) {
            // The ordinary user may use its home and the sandbox, but not the script's folder.
            fs::permissions(box.dir(), fs::perms::all);
            fs::permissions(box.dir() / "home", fs::perms::all);
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        }
        result r = run_apart(box, "failed.pde", c.how);
        if (c.how.other_user) fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output << r.error;
        EXPECT_TRUE(has(r.error, c.why)) << r.error;
        if (c.not_said[0]) {
            EXPECT_FALSE(has(r.error, c.not_said)) << r.error;
        }
    }
}

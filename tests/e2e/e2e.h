// What the end-to-end tests share: a sandbox folder with its own HOME in
// which the built quorvan runs a script hidden (-S), as a user's batch run
// does, and readers of what the run leaves (standard output and error, the
// run log, the files beside the script) and of the values its SUMMARY
// reports print ("label = value").
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/time_limit.h"

namespace e2e {

namespace fs = std::filesystem;

// The source tree's examples folder.
inline fs::path examples_dir() { return fs::path(QV_SOURCE_DIR) / "examples"; }

// What one run left.
struct outcome {
    int exit_code = -1;      // the program's exit code (-1: it did not exit by itself)
    std::string output;      // standard output and standard error
    std::string log;         // the run log beside the script
};

// A temporary folder with its own HOME, removed at the end.
class sandbox {
public:
    sandbox() {
        static int serial = 0;
        dir_ = fs::temp_directory_path() / ("qv_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        // A folder an earlier process of the same id left (killed before its
        // clean-up) would lend this test its files.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::create_directories(dir_ / "home");
    }
    ~sandbox() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    sandbox(const sandbox&) = delete;
    sandbox& operator=(const sandbox&) = delete;

    const fs::path& dir() const { return dir_; }
    // Writes a file into the folder.
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
    // Copies an example script into the folder (its outputs then stay here).
    void copy_example(const std::string& name) const {
        fs::copy_file(examples_dir() / name, dir_ / name, fs::copy_options::overwrite_existing);
    }
    // The text of a file of the folder ("" when it is missing).
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

    // Runs quorvan -S on the script with a time limit (seconds of a release
    // build, stretched to this build's speed by time_limit::seconds); a run
    // that outlives it is killed and reported with exit code -1.  shell is run
    // first in the same shell (a limit such as "ulimit -v 800000"; "" none).
    outcome run(const std::string& script, int seconds = 120, const std::string& switches = "",
                const std::string& shell = "") const {
        std::string cmd = "cd '" + dir_.string() + "' && " + (shell.empty() ? "" : shell + " && ") + "HOME='" +
                          (dir_ / "home").string() + "' DISPLAY= QT_QPA_PLATFORM=offscreen timeout -s KILL " +
                          std::to_string(int(time_limit::seconds(seconds))) + " '" + QUORVAN_EXE + "' -S " + switches + " '" + script +
                          "' > run_output.txt 2>&1";
        int status = std::system(cmd.c_str());
        outcome o;
        o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (o.exit_code == 137) o.exit_code = -1;  // killed by the time limit
        o.output = read("run_output.txt");
        fs::path base = fs::path(script).stem();
        o.log = read(base.string() + ".log");
        return o;
    }

    // Starts quorvan -S on the script in the background, its output to
    // run_output.txt, and returns its process id: a run that outlives the
    // seconds ends by the alarm's signal; size_limit > 0 caps the size of
    // each file it writes (bytes).
    pid_t start(const std::string& script, int seconds = 60, long size_limit = 0) const {
        const std::string out = (dir_ / "run_output.txt").string();
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(120);
            ::setenv("HOME", (dir_ / "home").c_str(), 1);
            ::setenv("DISPLAY", "", 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            if (!std::freopen(out.c_str(), "w", stdout) || ::dup2(::fileno(stdout), 2) < 0) ::_exit(121);
            if (size_limit > 0) {
                rlimit r{rlim_t(size_limit), rlim_t(size_limit)};
                ::setrlimit(RLIMIT_FSIZE, &r);
            }
            ::alarm(unsigned(time_limit::seconds(seconds)));
            ::execl(QUORVAN_EXE, QUORVAN_EXE, "-S", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(122);
        }
        return pid;
    }

private:
    fs::path dir_;
};

// How a run ended with its standard output and standard error apart.
struct separate_outcome {
    int exit_code = -1;  // the program's exit code (-1: killed by the time limit)
    std::string output;  // standard output
    std::string error;   // standard error
};

// Runs quorvan with the arguments in the sandbox (no display, a limit of
// two minutes), keeping its standard output and standard error apart.
inline separate_outcome run_separately(const sandbox& box, const std::string& args) {
    std::string cmd = "cd '" + box.dir().string() + "' && HOME='" + (box.dir() / "home").string() +
                      "' DISPLAY= QT_QPA_PLATFORM=offscreen timeout -s KILL " +
                      std::to_string(int(time_limit::seconds(120))) + " '" + QUORVAN_EXE + "' " + args +
                      " > out.txt 2> err.txt";
    int status = std::system(cmd.c_str());
    separate_outcome e;
    e.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.output = box.read("out.txt");
    e.error = box.read("err.txt");
    return e;
}

// The number printed after "label =" (or "label:") in the text, the last
// such line winning (a staged or regridded run prints its final values
// last); nothing when the label is not followed by a number.
inline std::optional<double> reported(const std::string& text, const std::string& label) {
    std::optional<double> found;
    std::size_t at = 0;
    while ((at = text.find(label, at)) != std::string::npos) {
        std::size_t k = at + label.size();
        at = k;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        if (k >= text.size() || (text[k] != '=' && text[k] != ':')) continue;
        ++k;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        const char* start = text.c_str() + k;
        char* end = nullptr;
        double v = std::strtod(start, &end);
        if (end != start && std::isfinite(v)) found = v;
    }
    return found;
}

// Skips the calling test in a build without the window and its painting
// library (QV_WINDOW OFF): its script asks for bitmap exports, which such a
// build refuses, ending the run with exit code 6.
#define QV_E2E_NEEDS_PAINTING()                                                                     \
    if (!QV_WINDOW_BUILD)                                                                           \
    GTEST_SKIP() << "this build has no painting library: the script's bitmap exports are refused"

// Whether the program painted bitmaps: a build without Qt 6 says in the run
// log that bitmap export is not available; then this prints that the bitmap
// checks are skipped and answers false.
inline bool paints_bitmaps(const outcome& o) {
    if (o.log.find("Bitmap export is not available") == std::string::npos) return true;
    std::printf("This quorvan has no painting layer (Qt 6 missing): the bitmap checks are skipped\n");
    return false;
}

// The node rows of a transfer file's mesh (position, values, then the
// node's record after ':'), in file order.
inline std::vector<std::string> transfer_node_rows(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(" NODES");
        if (at != std::string::npos && line.find_first_not_of(" 0123456789") == at + 1) {
            count = std::stoi(line);
            break;
        }
    }
    std::vector<std::string> rows;
    for (int k = 0; k < count && std::getline(in, line); ++k) rows.push_back(line);
    return rows;
}

// The node positions of a transfer file's mesh, in file order.
inline std::vector<std::array<double, 3>> transfer_nodes(const std::string& text) {
    std::vector<std::array<double, 3>> nodes;
    for (const std::string& line : transfer_node_rows(text)) {
        std::istringstream row(line);
        double a = 0, b = 0, c = 0;
        if (row >> a >> b >> c) nodes.push_back({a, b, c});
    }
    return nodes;
}

// The distance from (x, y, z) to the nearest node of a transfer file's mesh.
inline double nearest_node(const std::string& text, double x, double y, double z) {
    double best = 1e300;
    for (const auto& n : transfer_nodes(text))
        best = std::min(best, std::sqrt((n[0] - x) * (n[0] - x) + (n[1] - y) * (n[1] - y) + (n[2] - z) * (n[2] - z)));
    return best;
}

}  // namespace e2e

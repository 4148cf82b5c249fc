// What the tables of SELECT options and DEBUG switches share: a script with
// a place for the option is run hidden with the option and without it (or
// with a second setting to compare against), everything the runs leave is
// kept with the dates, times, folders and addresses that differ from run to
// run masked, and a row's check compares the two.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e.h"

namespace optionruns {

// What one run left: its exit code and its files by name ("out" is its
// standard output and error), masked.
struct result {
    int exit_code = -1;
    std::map<std::string, std::string> files;

    const std::string& file(const std::string& name) const {
        static const std::string none;
        auto f = files.find(name);
        return f == files.end() ? none : f->second;
    }
    bool has(const std::string& name) const { return files.count(name) != 0; }
};

// Whether the text at k is "dd:dd:dd", the digits and colons of a clock.
inline bool clock_at(const std::string& t, std::size_t k) {
    if (k + 8 > t.size()) return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (i % 3 == 2 ? t[k + i] != ':' : !std::isdigit(static_cast<unsigned char>(t[k + i]))) return false;
    return true;
}

// The text without what changes from run to run of one script: clock times
// and dates, the run's folder, addresses, memory sizes and timings, and the
// listing of the script itself (which holds the option).
inline std::string masked(const std::string& text, const std::string& folder) {
    std::string out;
    out.reserve(text.size());
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t bar = line.find("| ");
        if (bar != std::string::npos && bar > 0 && line.find_first_not_of(" 0123456789") == bar) continue;
        for (std::size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
        std::string kept;
        for (std::size_t k = 0; k < line.size();) {
            if (line[k] == '+' && clock_at(line, k + 1)) {
                ++k;
                continue;
            }
            if (clock_at(line, k)) {
                k += 8;
                if (k + 9 <= line.size() && line[k] == ' ' && line[k + 3] == '/' && line[k + 6] == '/') k += 9;
                if (k < line.size() && line[k] == '|') ++k;
                continue;
            }
            auto skip_digits = [&](std::size_t from, const char* digits) {
                while (from < line.size() && std::strchr(digits, line[from]) && line[from] != 0) ++from;
                return from;
            };
            if (line.compare(k, 2, "0x") == 0) {
                k = skip_digits(k + 2, "0123456789abcdef");
                continue;
            }
            if (line.compare(k, 4, "MEM=") == 0) {
                k = skip_digits(k + 4, "0123456789");
                continue;
            }
            if (line.compare(k, 5, "TIME ") == 0 && k + 5 < line.size() &&
                std::isdigit(static_cast<unsigned char>(line[k + 5]))) {
                const std::size_t end = skip_digits(k + 5, "0123456789");
                if (line.compare(end, 3, " MS") == 0) {
                    k = end + 3;
                    continue;
                }
            }
            kept += line[k++];
        }
        out += kept;
        out += '\n';
    }
    return out;
}

// Runs the script with `option` in the place of "@OPTION@" and keeps what it left.
inline result run(const std::string& script, const std::string& option) {
    e2e::sandbox box;
    std::string text = script;
    text.replace(text.find("@OPTION@"), 8, option);
    box.write("opt.pde", text);
    const e2e::outcome o = box.run("opt.pde", 60);
    result r;
    r.exit_code = o.exit_code;
    const std::string folder = box.dir().string();
    for (const auto& entry : std::filesystem::directory_iterator(box.dir())) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "opt.pde" || name == "run_output.txt" || name == "opt.pg6") continue;
        r.files[name] = masked(box.read(name), folder);
    }
    r.files["out"] = masked(o.output, folder);
    return r;
}

// A run of a script with a setting, made once per test program.
inline const result& cached(const std::string& script, const std::string& option) {
    static std::map<std::string, result> runs;
    const std::string key = script + '\x01' + option;
    auto f = runs.find(key);
    if (f == runs.end()) f = runs.emplace(key, run(script, option)).first;
    return f->second;
}

using check = std::function<testing::AssertionResult(const result& on, const result& off)>;

// One option: the setting, the script it is given to, what it changes, and
// the setting it is compared with ("" the script's own).
struct row {
    std::string option;
    const std::string* script;
    check changes;
    std::string against = "";
};

// Runs every row and reports each that does not change what it should.
inline void run_table(const std::vector<row>& rows) {
    for (const row& r : rows) {
        SCOPED_TRACE("SELECT " + r.option + (r.against.empty() ? "" : " against " + r.against));
        const result on = run(*r.script, r.option);
        const result& off = cached(*r.script, r.against);
        EXPECT_TRUE(r.changes(on, off)) << "with it:\n" << on.file("out") << "\nwithout it:\n" << off.file("out");
    }
}

// The lines of the text that start, after their indentation, with the prefix.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t k = line.find_first_not_of(' ');
        if (k != std::string::npos && line.compare(k, prefix.size(), prefix) == 0) found.push_back(line.substr(k));
    }
    return found;
}

// The node count of grid n ("Grid n: N nodes" of the run log); -1 when the log has none.
inline int grid_nodes(const result& r, int n = 1) {
    const std::string key = "Grid " + std::to_string(n) + ": ";
    const std::size_t at = r.file("opt.log").find(key);
    return at == std::string::npos ? -1 : std::atoi(r.file("opt.log").c_str() + at + key.size());
}

// The node count of the last grid solved ("GRID n Nodes=N" of the run log; "Nodes=" of a time step).
inline int final_nodes(const result& r) {
    const std::string& log = r.file("opt.log");
    const std::size_t at = log.rfind("Nodes=");
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 6);
}

// ---- the scripts both tables use ----

// A nonlinear steady problem on a square with an inner region, every kind of
// picture as EPS, a contour export and a TABLE.
inline const std::string steady = R"(TITLE 'opt'
SELECT
    ngrid = 3
    @OPTION@
VARIABLES u
DEFINITIONS k = 1 + u^2
EQUATIONS div(k*grad(u)) + 4 = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
    REGION 2 START(0.3, 0.3) LINE TO (0.6, 0.3) TO (0.6, 0.6) TO CLOSE
PLOTS
    CONTOUR(u) EPS
    SURFACE(u) EPS
    VECTOR(grad(u)) EPS
    GRID(x, y) EPS
    ELEVATION(u) FROM (0,0.5) TO (1,0.5) EPS
    CONTOUR(u) EXPORT FORMAT '#x #y #1' FILE 'c.txt'
    TABLE(u) FILE 'u.tbl'
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid' REPORT(INTEGRAL(u)) AS 'int'
END
)";

// A box extruded over a square with a curved middle surface and a disc
// region, on its first mesh.
inline const std::string layered = R"(TITLE 'opt'
COORDINATES cartesian3
SELECT
    ngrid = 2
    regrid = off
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + 6 = 0
EXTRUSION z = 0, 0.4 + 0.2*x*y, 1
BOUNDARIES
    SURFACE 1 VALUE(u) = 0
    SURFACE 3 VALUE(u) = 0
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
    REGION 2 START(0.4, 0.4) ARC(CENTER = 0.5, 0.5) ANGLE = 360
PLOTS
    CONTOUR(u) ON x = 0.5 EXPORT FORMAT '#x #y #z #1' FILE 'c.txt'
    SUMMARY REPORT(VAL(u, 0.5, 0.5, 0.5)) AS 'mid'
END
)";

// Heat on a square: a time run with a history.
inline const std::string heat = R"(TITLE 'opt'
SELECT
    ngrid = 3
    @OPTION@
VARIABLES u(threshold = 0.01)
INITIAL VALUES u = x + 2*y
EQUATIONS dt(u) = div(grad(u)) + 1
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.05
PLOTS
    FOR T = ENDTIME HISTORY(VAL(u, 0.5, 0.5)) EPS
    SUMMARY REPORT(VAL(u, 0.5, 0.5)) AS 'mid'
END
)";

// The Laplacian's eigenvalues on the unit square (2 pi^2, 5 pi^2, ...).
inline const std::string modes = R"(TITLE 'opt'
SELECT
    ngrid = 3
    modes = 2
    @OPTION@
VARIABLES u
EQUATIONS div(grad(u)) + lambda*u = 0
BOUNDARIES
    REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
    CONTOUR(u) EPS
    SUMMARY REPORT(lambda) AS 'lam'
END
)";

// ---- the checks ----

// The file of the run with the option holds the text and the other's does not.
inline check adds(const std::string& file, const std::string& text) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        if (on.file(file).find(text) == std::string::npos)
            return testing::AssertionFailure() << file << " lacks \"" << text << '"';
        if (off.file(file).find(text) != std::string::npos)
            return testing::AssertionFailure() << file << " holds \"" << text << "\" without the option too";
        return testing::AssertionSuccess();
    };
}

// The other run's file holds the text and that of the run with the option does not.
inline check drops(const std::string& file, const std::string& text) {
    return [=](const result& on, const result& off) { return adds(file, text)(off, on); };
}

// The lines of the file that start with the prefix differ (and the run with the option has some).
inline check lines_change(const std::string& file, const std::string& prefix) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        const auto a = lines_with(on.file(file), prefix), b = lines_with(off.file(file), prefix);
        if (a.empty()) return testing::AssertionFailure() << file << " has no line \"" << prefix << "...\"";
        if (a == b)
            return testing::AssertionFailure() << "the \"" << prefix << "\" lines of " << file << " are the same";
        return testing::AssertionSuccess();
    };
}

// The file differs (both runs wrote it).
inline check file_changes(const std::string& file) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        if (!on.has(file) || !off.has(file)) return testing::AssertionFailure() << file << " missing";
        if (on.file(file) == off.file(file)) return testing::AssertionFailure() << file << " is the same";
        return testing::AssertionSuccess();
    };
}

// The file of the run with the option is at most the fraction of the other's size.
inline check file_shrinks(const std::string& file, double fraction) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        const double a = double(on.file(file).size()), b = double(off.file(file).size());
        if (a == 0 || a > fraction * b)
            return testing::AssertionFailure() << file << ": " << a << " bytes against " << b;
        return testing::AssertionSuccess();
    };
}

// The SUMMARY value moves by more than the tolerance (relative to its size).
inline check value_moves(const std::string& label, double tolerance = 1e-6) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        const auto a = e2e::reported(on.file("out"), label), b = e2e::reported(off.file("out"), label);
        if (!a || !b) return testing::AssertionFailure() << "no value " << label;
        if (std::fabs(*a - *b) <= tolerance * std::max(1.0, std::fabs(*b)))
            return testing::AssertionFailure() << label << " stays " << *a;
        return testing::AssertionSuccess();
    };
}

// The SUMMARY value is the number within the tolerance.
inline check value_is(const std::string& label, double value, double tolerance) {
    return [=](const result& on, const result&) -> testing::AssertionResult {
        const auto a = e2e::reported(on.file("out"), label);
        if (!a || std::fabs(*a - value) > tolerance)
            return testing::AssertionFailure() << label << " = " << a.value_or(NAN);
        return testing::AssertionSuccess();
    };
}

// The node count compares with the other's as `order` says: -1 fewer, 1 more, 0 different.
inline check nodes(
    int order, int (*count)(const result&) = [](const result& r) { return grid_nodes(r); }) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        const int a = count(on), b = count(off);
        const bool ok = a > 0 && b > 0 && (order < 0 ? a < b : order > 0 ? a > b : a != b);
        if (!ok) return testing::AssertionFailure() << "nodes " << a << " against " << b;
        return testing::AssertionSuccess();
    };
}

// The run ends with the exit code and its output holds the text.
inline check ends(int code, const std::string& text) {
    return [=](const result& on, const result&) -> testing::AssertionResult {
        if (on.exit_code != code) return testing::AssertionFailure() << "exit code " << on.exit_code;
        if (on.file("out").find(text) == std::string::npos)
            return testing::AssertionFailure() << "no \"" << text << '"';
        return testing::AssertionSuccess();
    };
}

// The run is the same as the other in everything it leaves, its exit code
// too: the option is accepted and changes nothing.
inline check accepted() {
    return [](const result& on, const result& off) -> testing::AssertionResult {
        if (on.exit_code != off.exit_code) return testing::AssertionFailure() << "exit code " << on.exit_code;
        for (const auto& [name, text] : off.files)
            if (on.file(name) != text) return testing::AssertionFailure() << name << " differs";
        return testing::AssertionSuccess();
    };
}

// Both checks hold.
inline check both(check a, check b) {
    return [=](const result& on, const result& off) -> testing::AssertionResult {
        testing::AssertionResult first = a(on, off);
        return first ? b(on, off) : first;
    };
}

}  // namespace optionruns

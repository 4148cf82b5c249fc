// What the whole-program benchmarks share: running a program as a child
// process with its wall time and peak resident memory, reading what it
// printed, and finding the built quorvan beside the benchmark.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace childrun {

// What a child run cost.
struct cost {
    double seconds = 0;  // wall time
    double mb = 0;       // peak resident memory
};

// Runs the command line through the shell in the folder, its output (both
// streams) into the log; true when it exited with 0.
inline bool run(const std::string& dir, const std::string& command, const std::string& log, cost& c) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::string line = "exec " + command + " > '" + log + "' 2>&1";
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) return false;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.mb = double(use.ru_maxrss) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The number after the key in the text (its last occurrence); NaN when missing.
inline double number_after(const std::string& text, const std::string& key) {
    std::size_t at = text.rfind(key);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Whether the shell command succeeds (a probe for an installed peer).
inline bool have(const std::string& probe) { return std::system((probe + " > /dev/null 2>&1").c_str()) == 0; }

// The built quorvan: build/quorvan beside build/bench/.
inline std::string quorvan_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self = n > 0 ? std::string(buf, std::size_t(n)) : std::string();
    std::size_t slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    return dir + "/../quorvan";
}

}  // namespace childrun

// qvrunfuzz --program QUORVAN [--runs N] [--seed K] [--limit S] [--only I] [--show] [--keep] SCRIPT...:
// a mutation fuzzer for whole runs.
//
// Each run mutates one of the scripts as qvfuzz does (tools/fuzz/mutate.h)
// and runs the result hidden, `QUORVAN -S run.pde`, in a scratch folder of
// its own that is also its HOME, killed when it runs past the limit.  The
// run's exit code and what it printed sort it into one class:
//   script error   exit 2 with a positioned message ("***** Line")
//   completed      exit 0, or another honest outcome (3, 4, 5, 6)
//   time-out       still running at the limit (killed; not a fault)
//   fault          exit 1 with "An internal processing error", a crash
//                  signal, exit 2 without a position, any other exit code
// The driver prints one summary line per class and, for each fault, the
// seed and run that reproduce it; its exit code is 1 when there was a fault.
// --only I runs run I of the seed alone and prints what it printed, --show
// prints that input, --keep leaves the scratch folder of --only behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/fuzz/mutate.h"

namespace {

namespace fs = std::filesystem;

struct run_result {
    bool timed_out = false;
    int status = 0;         // as waitpid gives it
    std::string output;     // standard output and error together
};

// Runs PROGRAM -S run.pde in FOLDER with HOME set to it, at most LIMIT seconds.
run_result run_once(const std::string& program, const fs::path& folder, double limit) {
    run_result r;
    fs::path out = folder / "output.txt";
    std::string home = "HOME=" + folder.string();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("qvrunfuzz: fork");
        std::exit(2);
    }
    if (pid == 0) {
        setpgid(0, 0);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || chdir(folder.c_str()) != 0) _exit(127);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        putenv(home.data());
        execl(program.c_str(), program.c_str(), "-S", "run.pde", static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        pid_t w = waitpid(pid, &r.status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &r.status, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.output = read_file(out.c_str());
    return r;
}

enum run_class { script_error, completed, timed_out, fault, classes };
const char* const class_names[classes] = {"script errors", "completed or other outcomes", "time-outs", "faults"};

run_class classify(const run_result& r, std::string& why) {
    if (r.timed_out) return timed_out;
    if (WIFSIGNALED(r.status)) {
        why = std::string("killed by signal ") + std::to_string(WTERMSIG(r.status)) + " (" +
              strsignal(WTERMSIG(r.status)) + ")";
        return fault;
    }
    int code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    if (code == 2 && r.output.find("***** Line") != std::string::npos) return script_error;
    if (code == 0 || (code >= 3 && code <= 6)) return completed;
    why = "exit " + std::to_string(code);
    if (code == 1 && r.output.find("An internal processing error") != std::string::npos)
        why += ", an internal processing error";
    else if (code == 2)
        why += ", a script error without a position";
    std::size_t eol = r.output.find('\n');
    if (!r.output.empty()) why += ": " + r.output.substr(0, std::min<std::size_t>(eol, 200));
    return fault;
}

}  // namespace

int main(int argc, char** argv) {
    std::string program;
    long runs = 20, only = -1;
    double limit = 10;
    unsigned long long seed = 1;
    bool show = false, keep = false;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qvrunfuzz: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--program") program = value();
        else if (a == "--runs") runs = std::atol(value());
        else if (a == "--seed") seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--limit") limit = std::atof(value());
        else if (a == "--only") only = std::atol(value());
        else if (a == "--show") show = true;
        else if (a == "--keep") keep = true;
        else seeds.push_back(read_file(a.c_str()));
    }
    if (seeds.empty() || program.empty()) {
        std::fprintf(stderr, "usage: qvrunfuzz --program QUORVAN [--runs N] [--seed K] [--limit S] [--only I] "
                             "[--show] [--keep] SCRIPT...\n");
        return 2;
    }
    program = fs::absolute(program).string();
    std::string pattern = (fs::temp_directory_path() / "qvrunfuzz.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("qvrunfuzz: mkdtemp");
        return 2;
    }
    fs::path scratch = pattern;
    std::mt19937_64 rng(seed);
    long count[classes] = {};
    long n = 0;
    for (; only >= 0 ? n <= only : n < runs; ++n) {
        std::string input = mutate(rng, seeds);
        if (only >= 0 && n != only) continue;
        if (show) {
            std::fwrite(input.data(), 1, input.size(), stdout);
            std::fflush(stdout);
        }
        // Each run starts in an empty folder: nothing left by the one before.
        fs::path folder = scratch / std::to_string(n);
        fs::create_directories(folder);
        {
            std::ofstream script(folder / "run.pde", std::ios::binary);
            script.write(input.data(), std::streamsize(input.size()));
        }
        run_result r = run_once(program, folder, limit);
        std::string why;
        run_class c = classify(r, why);
        ++count[c];
        if (only >= 0) {
            std::fwrite(r.output.data(), 1, r.output.size(), stdout);
            std::printf("qvrunfuzz: run %ld: %s\n", n, class_names[c]);
        }
        if (c == fault)
            std::printf("qvrunfuzz: fault at run %ld of seed %llu (qvrunfuzz --seed %llu --only %ld --show): %s\n",
                        n, seed, seed, n, why.c_str());
        if (c == timed_out)
            std::printf("qvrunfuzz: time-out at run %ld of seed %llu (over %g s)\n", n, seed, limit);
        if (!(keep && only >= 0)) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }
    if (keep && only >= 0)
        std::printf("qvrunfuzz: the run's folder is %s\n", (scratch / std::to_string(only)).c_str());
    else {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    long ran = only >= 0 ? 1 : runs;
    for (int c = 0; c < classes; ++c) std::printf("qvrunfuzz: %ld %s\n", count[c], class_names[c]);
    std::printf("qvrunfuzz: %ld runs, seed %llu, %s\n", ran, seed, count[fault] ? "fault" : "no fault");
    return count[fault] ? 1 : 0;
}

// What the run tests share: a host that logs nowhere, a folder holding one
// script, the wait for a run's end, and a solver thread that runs a script
// until it idles, so that a test can look at its record.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/time_limit.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace runtests {

// The headless host with its log going nowhere.
class quiet_host : public headless_run_host {
public:
    quiet_host() : headless_run_host(null_stream()) {}
    static FILE* null_stream() {
        static FILE* f = std::fopen("/dev/null", "w");
        return f;
    }
};

// A temporary folder holding one script (job.pde unless named), removed at the end.
class job_folder {
public:
    job_folder(const std::string& prefix, const std::string& text, const std::string& name = "job.pde")
        : name_(name) {
        static int serial = 0;
        dir_ = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / name_) << text;
    }
    ~job_folder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    job_folder(const job_folder&) = delete;
    job_folder& operator=(const job_folder&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // The script's path.
    std::string file() const { return (dir_ / name_).string(); }
    // The text of a file of the folder ("" when it is missing).
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string name_;
    std::filesystem::path dir_;
};

// The options of a batch run: no editor, no boxes, closing when done.
inline run_options batch_options() {
    run_options opts;
    opts.headless = opts.silent = opts.close_when_done = true;
    return opts;
}

// Whether the run has ended: its thread has left, or idles with an outcome.
inline bool run_ended(const PDEThread& t) {
    const int s = t.state();
    return s == RUN_EXIT || (s == RUN_IDLE && t.outcome() != outcome_none);
}

// Waits for the run to end, up to the given seconds of a release build
// (stretched to this build's speed by time_limit::seconds).
inline void wait_for_end(const PDEThread& t, int seconds) {
    const double steps = time_limit::seconds(seconds) * 200;
    for (int k = 0; k < steps && !run_ended(t); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Runs the script until the thread idles (up to two minutes of a release
// build); the caller looks at the record.
struct idle_run {
    quiet_host host;
    run_options opts;
    std::unique_ptr<PDEThread> t;
    explicit idle_run(const std::string& file) {
        t = std::make_unique<PDEThread>(file.c_str(), &host, opts);
        t->run();
        wait_for_end(*t, 120);
    }
    ~idle_run() {
        t->close();
        t->join();
    }
};

}  // namespace runtests

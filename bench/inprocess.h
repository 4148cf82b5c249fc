// A script run inside the benchmark's own process, hidden, with the final
// plot stage replaced by the benchmark's own: there it has the run's mesh and
// values in hand (for its own error integration) and no plot is drawn.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace inprocess {

// The final stage of the current run (one run at a time).
inline std::function<void(pdedat&)> final_stage;

inline int call_final_stage(pdedat& p) {
    if (final_stage) final_stage(p);
    return RUN_NEXTSTAGE;
}

// Runs the script text with the given worker count; at its final plots calls
// at_end with the run's data.  `adjust` may change the thread's stages before
// the run starts.  Returns the run's last error (empty when there was none).
inline std::string run(const std::string& text, int threads, std::function<void(pdedat&)> at_end,
                       const std::function<void(PDEThread&)>& adjust = {}) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("qv_inprocess_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "run.pde").string();
    std::ofstream(file) << text;
    static FILE* sink = std::fopen("/dev/null", "w");
    headless_run_host host(sink);
    run_options opts;
    opts.headless = opts.silent = opts.close_when_done = true;
    opts.threads = threads;
    final_stage = std::move(at_end);
    std::string error;
    {
        PDEThread t(file.c_str(), &host, opts);
        t.stages.finalplots = call_final_stage;
        if (adjust) adjust(t);
        t.run();
        for (long k = 0; k < 18000000; ++k) {  // at most an hour
            const int s = t.state();
            if (s == RUN_EXIT || (s == RUN_IDLE && t.outcome() != outcome_none)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        error = t.last_error;
    }
    final_stage = nullptr;
    std::error_code ec;
    fs::remove_all(dir, ec);
    return error;
}

}  // namespace inprocess

// What the run tests share: a host that logs nowhere, and a solver thread
// that runs a script until it idles, so that a test can look at its record.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

// Runs the script until the thread idles (up to two minutes: a sanitizer
// build runs many times slower); the caller looks at the record.
struct idle_run {
    quiet_host host;
    run_options opts;
    std::unique_ptr<PDEThread> t;
    explicit idle_run(const std::string& file) {
        t = std::make_unique<PDEThread>(file.c_str(), &host, opts);
        t->run();
        for (int k = 0; k < 24000 && !(t->state() == RUN_IDLE && t->outcome() != outcome_none); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~idle_run() {
        t->close();
        t->join();
    }
};

}  // namespace runtests

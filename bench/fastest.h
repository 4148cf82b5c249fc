// Shared by the benchmarks that print a ratio table after their run: default
// repetitions with random interleaving (so a busy machine spreads its noise
// over every case), and a console reporter that keeps each case's fastest run.
#pragma once

#include <benchmark/benchmark.h>

#include "bench/benchmain.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

// The console report, keeping the fastest real time of every case in seconds.
class fastest_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                double t = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
                auto [it, fresh] = seconds_.emplace(r.benchmark_name(), t);
                if (!fresh) it->second = std::min(it->second, t);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // The fastest time of a case, NaN when it did not run.
    double seconds(const std::string& name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? NAN : it->second;
    }

private:
    std::map<std::string, double> seconds_;
};

// The command line with the default repetitions in front (later flags win);
// runs the start-up, initialises the library and returns false on an unknown flag.
class benchmark_args {
public:
    benchmark_args(int argc, char** argv, int repetitions)
        : reps_("--benchmark_repetitions=" + std::to_string(repetitions)),
          mix_("--benchmark_enable_random_interleaving=true"), args_(argv, argv + argc) {
        args_.insert(args_.begin() + 1, {reps_.data(), mix_.data()});
    }
    bool initialise() {
        start_benchmark();
        int argc = int(args_.size());
        char** argv = args_.data();
        benchmark::Initialize(&argc, argv);
        return !benchmark::ReportUnrecognizedArguments(argc, argv);
    }

private:
    std::string reps_, mix_;
    std::vector<char*> args_;
};

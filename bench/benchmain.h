// The start of every benchmark program: the programs' own start-up (without
// a user folder), then the benchmark library.
#pragma once

#include <benchmark/benchmark.h>

#include "fem/startup.h"

// Runs the start-up every program runs before its first worker.
inline void start_benchmark() { startup::initialise(__TIME__, __DATE__, startup::user_folder::none); }

// The main of a benchmark without a summary of its own: start-up, then the library's run.
#define QV_BENCHMARK_MAIN()                                                   \
    int main(int argc, char** argv) {                                          \
        start_benchmark();                                                     \
        benchmark::Initialize(&argc, argv);                                    \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;      \
        benchmark::RunSpecifiedBenchmarks();                                   \
        benchmark::Shutdown();                                                 \
        return 0;                                                              \
    }                                                                          \
    int main(int, char**)

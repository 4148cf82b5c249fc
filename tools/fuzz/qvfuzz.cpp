// qvfuzz [--seconds S] [--runs N] [--seed K] [--only I] [--show] [--as-is] [--keep]
//        [--table | --transfer | --dxf | --plotfile] FILE...:
// a mutation fuzzer for the script reader.  With --table or --transfer the
// files are table or transfer files, and each mutated one is read through a
// small script that names it; with --dxf they are drawings, converted and
// their scripts read; with --plotfile plot files, read and replayed as a
// view job reads them (fuzz_read_file).
//
// Each run takes one of the scripts, applies one to four random mutations
// (a byte changed, a fragment of the language inserted, a range deleted or
// doubled, a piece of another script spliced in) and reads the result with
// a fresh reader (tools/fuzz/fuzzone.h).  A fault (an internal error, an
// exception that is no script error, trees left behind; under the
// sanitizers also what they report) stops the driver with exit code 1 and
// the numbers that reproduce the input: the seed and the run.  --only I
// reads run I of the seed alone, --show prints that input.  The stream of
// inputs depends only on the seed and the scripts, so a run is repeatable.
// --as-is reads each file once unmutated and prints the outcome.  --keep
// leaves the scratch folder (the last file written and the last replay's
// EPS page) behind and prints its name.  The driver first runs the
// programs' start-up, as a real run does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "fem/startup.h"
#include "tools/fuzz/fuzzone.h"
#include "tools/fuzz/mutate.h"

int main(int argc, char** argv) {
    QV_TRACE("qvfuzz::main");
    // A developer tool: the programs' start-up, without a user folder.
    startup::initialise(__TIME__, __DATE__, startup::user_folder::none);
    double seconds = 3;
    long runs = -1, only = -1;
    unsigned long long seed = 1;
    bool show = false, as_is = false, keep = false;
    std::vector<std::string> names;
    fuzz_kind kind = fuzz_kind::script;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qvfuzz: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seconds") seconds = std::atof(value());
        else if (a == "--runs") runs = std::atol(value());
        else if (a == "--seed") seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--only") only = std::atol(value());
        else if (a == "--show") show = true;
        else if (a == "--as-is") as_is = true;
        else if (a == "--keep") keep = true;
        else if (a == "--table") kind = fuzz_kind::table;
        else if (a == "--transfer") kind = fuzz_kind::transfer;
        else if (a == "--dxf") kind = fuzz_kind::dxf;
        else if (a == "--plotfile") kind = fuzz_kind::plotfile;
        else {
            seeds.push_back(read_file(a.c_str()));
            names.push_back(a);
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "usage: qvfuzz [--seconds S] [--runs N] [--seed K] [--only I] [--show] [--as-is] [--keep] "
                             "[--table | --transfer | --dxf | --plotfile] FILE...\n");
        return 2;
    }
    if (keep) std::printf("qvfuzz: the scratch folder is %s\n", fuzz_keep_scratch().c_str());
    if (as_is) {
        // Each file unmutated, to show that the driver's reading takes it whole.
        bool fault = false;
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            fuzz_outcome o = fuzz_read_file(kind, seeds[i].data(), seeds[i].size());
            std::printf("qvfuzz: %s: %s\n", names[i].c_str(), o.what.c_str());
            fault = fault || o.fault;
        }
        return fault ? 1 : 0;
    }
    std::mt19937_64 rng(seed);
    auto start = std::chrono::steady_clock::now();
    long n = 0, errors = 0;
    for (;; ++n) {
        if (only >= 0 ? n > only : runs >= 0 ? n >= runs
                                              : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            break;
        std::string input = mutate(rng, seeds, kind == fuzz_kind::dxf        ? fragment_set::dxf
                                               : kind == fuzz_kind::plotfile ? fragment_set::binary
                                                                             : fragment_set::script);
        if (only >= 0 && n != only) continue;
        if (show) {
            std::fwrite(input.data(), 1, input.size(), stdout);
            std::fflush(stdout);
        }
        fuzz_outcome o = fuzz_read_file(kind, input.data(), input.size());
        if (o.what != "ok") ++errors;
        if (only >= 0) std::printf("qvfuzz: run %ld: %s\n", n, o.what.c_str());
        if (o.fault) {
            std::printf("qvfuzz: fault at run %ld of seed %llu: %s\n", n, seed, o.what.c_str());
            return 1;
        }
    }
    std::printf("qvfuzz: %ld inputs read (%ld script errors), seed %llu, no fault\n", n, errors, seed);
    return 0;
}

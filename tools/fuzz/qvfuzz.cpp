// qvfuzz [--seconds S] [--runs N] [--seed K] [--only I] [--show] SCRIPT...:
// a mutation fuzzer for the script reader.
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tools/fuzz/fuzzone.h"

namespace {

// Fragments of the language that reach the reader's limits and corners.
const char* const fragments[] = {
    "(", ")", "[", "]", ",", ":", "=", "+", "-", "*", "/", "^", "'", "\"", "{", "}", "!", "\n", "#", "$",
    "0", "1", "2.5", "1e308", "1e-308", "0/0", "1e300*1e300", "-1", "65536", "1000000", "999999999",
    " x ", " y ", " t ", " u ", " a ", " i ", " pi ",
    "TITLE 't' ", "COORDINATES cartesian2 ", "COORDINATES cartesian3 ", "SELECT ngrid = 3 ", "VARIABLES u ",
    "VARIABLES c = ARRAY[2] ", "DEFINITIONS ", "EQUATIONS ", "u: div(grad(u)) = 0 ", "BOUNDARIES ",
    "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) CLOSE ", "TIME 0 TO 1 ", "PLOTS ", "CONTOUR(u) ", "END ",
    "REPEAT i = 1 TO 3 ", "REPEAT i = 1 BY 1e-20 TO 2 ", "ENDREPEAT ", "SUM(i, 1, 3, i) ", "EVAL(x, (1,0)) ",
    "f(a) = a ", "f(a, b) = a*b ", "k = c[1] ", "ARRAY[3] ", "ARRAY(0 BY 0.1 TO 1) ", "ARRAY VERSUS x(1, 2) : x ",
    "MATRIX[2, 2] ", "MATRIX((1, 2), (3, 4)) ", "STAGED(1, 2) ", "CONST(2) ", "SIZEOF(a) ", "IF x > 0 THEN 1 ELSE 2 ",
    "INTEGRAL(u) ", "VAL(u, 0, 0) ", "$(1) ", "'a' + $[3](2) ", "#include 'missing.inc' ", "VECTOR(1, 2) ",
    "COMPLEX(1, 2) ", "MOVE(x) ", "INITIAL VALUES u = 1 ", "CONSTRAINTS integral(u) = 1 ", "GLOBAL VARIABLES g ",
};

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One input of the stream: a seed script mutated 1 to 4 times.
std::string mutate(std::mt19937_64& rng, const std::vector<std::string>& seeds) {
    auto pick = [&](std::size_t n) { return n ? std::size_t(rng() % n) : 0; };
    std::string s = seeds[pick(seeds.size())];
    int steps = 1 + int(rng() % 4);
    for (int k = 0; k < steps; ++k) {
        std::size_t at = pick(s.size() + 1);
        switch (rng() % 6) {
        case 0:
            if (!s.empty()) s[pick(s.size())] = char(rng() % 256);
            break;
        case 1:
        case 2: s.insert(at, fragments[pick(std::size(fragments))]); break;
        case 3: s.erase(at, pick(64) + 1); break;
        case 4: {
            std::size_t n = pick(std::min<std::size_t>(s.size() - std::min(at, s.size()), 200) + 1);
            std::string piece = s.substr(at, n);
            int times = 1 + int(rng() % 3);
            for (int t = 0; t < times; ++t) s.insert(at, piece);
            break;
        }
        default: {
            const std::string& other = seeds[pick(seeds.size())];
            std::size_t from = pick(other.size() + 1);
            s.insert(at, other.substr(from, pick(300) + 1));
            break;
        }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    long runs = -1, only = -1;
    unsigned long long seed = 1;
    bool show = false;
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
        else seeds.push_back(read_file(a.c_str()));
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "usage: qvfuzz [--seconds S] [--runs N] [--seed K] [--only I] [--show] SCRIPT...\n");
        return 2;
    }
    std::mt19937_64 rng(seed);
    auto start = std::chrono::steady_clock::now();
    long n = 0, errors = 0;
    for (;; ++n) {
        if (only >= 0 ? n > only : runs >= 0 ? n >= runs
                                              : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            break;
        std::string input = mutate(rng, seeds);
        if (only >= 0 && n != only) continue;
        if (show) {
            std::fwrite(input.data(), 1, input.size(), stdout);
            std::fflush(stdout);
        }
        fuzz_outcome o = fuzz_read(input.data(), input.size());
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

// The script mutations of the fuzz drivers (see mutate.h).
#include "tools/fuzz/mutate.h"

#include <algorithm>
#include <fstream>
#include <iterator>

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

}  // namespace

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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


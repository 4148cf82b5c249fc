// The script mutations of the fuzz drivers (see mutate.h).
#include "tools/fuzz/mutate.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

// Fragments of the language that reach the reader's limits and corners.
const std::vector<std::string> script_fragments = {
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

// Groups of a drawing: entities, coordinates without their partners,
// bulges, counts beyond 16 and 32 bits, numbers at the edge, line ends.
const std::vector<std::string> dxf_fragments = {
    "  0\nLINE\n", "  0\nARC\n", "  0\nCIRCLE\n", "  0\nELLIPSE\n", "  0\nLWPOLYLINE\n", "  0\nPOLYLINE\n",
    "  0\nVERTEX\n", "  0\nSEQEND\n", "  0\nTEXT\n", "  0\nMTEXT\n", "  0\nSECTION\n  2\nENTITIES\n",
    "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n", "  0\nLAYER\n  2\nL1\n", "  0\nENDTAB\n",
    "  0\nENDSEC\n", "  0\nEOF\n", "  8\nL1\n", "  8\n0_x\n", " 10\n", " 20\n", " 30\n", " 11\n1\n 21\n1\n",
    " 10\n1\n 20\n1\n", " 42\n1\n", " 42\n-1\n", " 42\n1e300\n", " 40\n0\n", " 40\n-1\n", " 40\n1e-300\n",
    " 41\n0\n 42\n1e6\n", " 50\n1e308\n", " 51\n-1e308\n", " 70\n1\n", " 70\n65\n", " 90\n2147483648\n",
    " 90\n70000\n", " 90\n-1\n", "  1\nVALUE(u)=0\n", "  1\nPOINT VALUE(u)=1\n", "  1\nA\\PB\\P\\\n",
    // A NUL byte inside a group's value (a literal "\0" alone would be an empty fragment).
    "  3\nchunk\n", "nan", "inf", "1e308", "-0", "\r\n", "\r", "\n", std::string(1, '\0'), "  0\n", "9999\n", "-5\n",
};

// Bytes of binary counts and lengths, both byte orders.
const std::vector<std::string> binary_fragments = {
    std::string("\0\0", 2), std::string("\xff\xff", 2), std::string("\x00\x01", 2), std::string("\x01\x00", 2),
    std::string("\x0f\x27", 2), std::string("\x27\x0f", 2), std::string("\xff\xff\xff\x7f", 4),
    std::string("\x00\x00\x00\x80", 4), std::string("\x01\x00\x00\x00", 4), std::string("\x00\x00\x00\x01", 4),
    std::string("\x00\x00\x00\x00\x00\x00\xf0\x7f", 8), std::string("\x00\x00\x00\x00\x00\x00\xf8\x7f", 8),
    "Quorvan 6.32", "Quorvan 2", "Quorvan 99",
};

// Hands back a reference to one of the three constant tables, so nothing is copied per input. Any
// set other than dxf or binary falls through to the script fragments.
const std::vector<std::string>& fragments_of(fragment_set set) {
    return set == fragment_set::dxf ? dxf_fragments : set == fragment_set::binary ? binary_fragments : script_fragments;
}

}  // namespace

std::string read_file(const char* path) {
    // Binary mode keeps carriage returns and NUL bytes as they are. If the open fails, the
    // iterators meet the end at once and the result is empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string mutate(std::mt19937_64& rng, const std::vector<std::string>& seeds, fragment_set set) {
    const std::vector<std::string>& fragments = fragments_of(set);
    // Gives an index from 0 to n - 1; for n = 0 it gives 0 without drawing.
    auto pick = [&](std::size_t n) { return n ? std::size_t(rng() % n) : 0; };
    std::string s = seeds[pick(seeds.size())];
    int steps = 1 + int(rng() % 4);
    for (int k = 0; k < steps; ++k) {
        // The size itself is a possible position, so insertions can also append. It is drawn even
        // when case 0 ignores it.
        std::size_t at = pick(s.size() + 1);
        switch (rng() % 6) {
        case 0:
            // Since C++17 the right side is evaluated first: the byte value is drawn before its
            // position.
            if (!s.empty()) s[pick(s.size())] = char(rng() % 256);
            break;
        case 1:
        // Two of the six cases lead here, so about a third of the mutations insert a fragment.
        case 2: s.insert(at, fragments[pick(fragments.size())]); break;
        // Removes 1 to 64 bytes, fewer near the end and none when at is the size.
        case 3: s.erase(at, pick(64) + 1); break;
        case 4: {
            // The length is at most 200 and never passes the end: with 1000 bytes and at = 900, n
            // is 0 to 100.
            std::size_t n = pick(std::min<std::size_t>(s.size() - std::min(at, s.size()), 200) + 1);
            std::string piece = s.substr(at, n);
            int times = 1 + int(rng() % 3);
            // The original stays in place, so "ab" with times = 2 becomes "ababab".
            for (int t = 0; t < times; ++t) s.insert(at, piece);
            break;
        }
        default: {
            // May be the same seed again, and is read unmutated.
            const std::string& other = seeds[pick(seeds.size())];
            std::size_t from = pick(other.size() + 1);
            s.insert(at, other.substr(from, pick(300) + 1));
            break;
        }
        }
    }
    // Can be empty or equal to its seed. One step adds at most 600 bytes (200 three times), so
    // four add at most 2400.
    return s;
}


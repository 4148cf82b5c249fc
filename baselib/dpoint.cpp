// Double-precision points and their vectors; see dpoint.h.
#include "baselib/dpoint.h"

#include <string>

#include "baselib/bstring.h"

namespace {
// The number as format_double writes it with the digits.
std::string number_text(double v, int digits) { return bstring::double_text(v, digits); }

// Writes "label(" c[0] "," c[1] ... ") " and the suffix.
void print_coords(FILE* f, const char* label, const double* c, int n, const char* suffix, int digits) {
    std::string s = std::string(label ? label : "") + "(";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += number_text(c[i], digits);
    }
    s += ") ";
    if (suffix) s += suffix;
    std::fputs(s.c_str(), f);
}
}  // namespace

void print_point(const dpoint& p, FILE* f, const char* label, const char* suffix, int digits) {
    const double c[2] = {p.x, p.y};
    print_coords(f, label, c, 2, suffix, digits);
}

void print_point(const dpoint3& p, FILE* f, const char* label, const char* suffix, int digits) {
    const double c[3] = {p.x, p.y, p.z};
    print_coords(f, label, c, 3, suffix, digits);
}

void print_point(const dpoint4& p, FILE* f, const char* label, const char* suffix, int digits) {
    const double c[3] = {p.x, p.y, p.z};
    print_coords(f, label, c, 3, suffix, digits);
}

// Matrices of points; see dpointmatrix.h.
#include "numeric/geometry/dpointmatrix.h"

#include "base/text/bstring.h"

// Appends the n coordinates to what s already holds, with a comma before every one but the first.
void pointmatrix_detail::format_coords(std::string& s, const double* c, int n) {
    s += '(';
    for (int k = 0; k < n; ++k) {
        if (k) s += ',';
        s += bstring::double_text(c[k], 12);
    }
    s += ") \n";
}

// Three-index arrays: creation, slice copies, identity and print.
#include "numeric/dense/dtensor.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"

// Sizes the one backing matrix and records how it is cut into slices. With create(3, 2, 4, 5), m
// gets 6 rows and 4 columns with room for 10 rows, and rc is 8.
void dtensor::create(int slices, int rows, int cols, int reserve) {
    QV_TRACE("dtensor::create");
    m.Create(slices * rows, cols, rows * reserve);
    s = slices;
    rc = rows * cols;
    r = rows;
}

void dtensor::resize(int slices, int rows, int cols, int reserve) {
    QV_TRACE("dtensor::resize");
    // Only the stacked shape is compared, so going from 2 slices of 3 rows to 3 of 2 keeps the
    // storage and its old values, now cut differently. The slice fields are therefore set on both
    // paths.
    if (!(m.rows() == slices * rows && m.cols() == cols && m.row_capacity() >= rows * reserve))
        m.Resize(slices * rows, cols, rows * reserve);
    s = slices;
    rc = rows * cols;
    r = rows;
}

void dtensor::set(int k, const dmatrix& A) {
    // Only the slice shape is checked here; k must lie in 1..s.
    if (A.rows() != r || A.cols() != m.cols()) TRAP("Size Mismatch in dtensor::set");
    for (int i = 1; i <= r; ++i)
        for (int j = 1; j <= A.cols(); ++j) at(k, i, j) = A(i, j);
}

void dtensor::get(dmatrix& A, int k) const {
    if (A.rows() != r || A.cols() != m.cols()) TRAP("Size Mismatch in dtensor::get");
    for (int i = 1; i <= r; ++i)
        for (int j = 1; j <= A.cols(); ++j) A(i, j) = at(k, i, j);
}

void dtensor::identity() {
    QV_TRACE("dtensor::identity");
    if (r != m.cols()) UNCLE("MATRIX DIMENSION ERROR");
    for (int k = 1; k <= s; ++k)
        for (int i = 1; i <= r; ++i)
            for (int j = 1; j <= r; ++j) at(k, i, j) = i == j ? 1.0 : 0.0;
}

void dtensor::print(FILE* f, const char* title, int digits, int columns) const {
    if (!f) return;
    std::fprintf(f, "%s\n", title ? title : "");
    if (columns < 1) columns = 1;
    const int c = m.cols();
    for (int j0 = 1; j0 <= c; j0 += columns) {
        // The last block may be narrower: 5 columns in blocks of 2 print as 1-2, 3-4 and 5.
        const int j1 = j0 + columns - 1 < c ? j0 + columns - 1 : c;
        std::fputs("    ", f);
        for (int j = j0; j <= j1; ++j) std::fprintf(f, "%*d", digits + 2, j);
        std::fputs("\n", f);
        for (int k = 1; k <= s; ++k) {
            std::fprintf(f, "--- %d ------------------------------\n", k);
            for (int i = 1; i <= r; ++i) {
                std::fprintf(f, "%6d", i);
                for (int j = j0; j <= j1; ++j) std::fprintf(f, " %s", bstring::double_text(at(k, i, j), digits).c_str());
                std::fputs("\n", f);
            }
        }
    }
}

// Matrices of points: `dpointmatrix`, `dpoint3matrix` and `dpoint4matrix`,
// 1-based row-major arrays of plane, space and homogeneous points with the
// storage rules of the container family's matrix (vecmatrix.h): zeroed and
// counted allocations, a row capacity that only grows, views that may not
// be released, resized, reshaped or moved.  The NURBS surfaces return their
// derivative tables in them.
#pragma once

#include <cstdio>
#include <string>

#include "base/containers/vecmatrix.h"
#include "numeric/geometry/dpoint.h"

// A matrix of points of one type; Traits names the element and its printer.
template <class Traits>
class point_matrix : public basic_matrix<Traits> {
public:
    using point = typename Traits::value_type;
    using basic_matrix<Traits>::basic_matrix;
    point_matrix() = default;

    // Square only (else UNCLE "MATRIX DIMENSION ERROR"): every element off,
    // then every diagonal element diag.
    void set_diag(const point& off, const point& diag) { this->set_diagonal(off, diag); }
    // Title, then blocks of k columns: a header of column numbers in width
    // w + 1, and per row "%6d|" followed by each point on a line of its own.
    void print(FILE* f, const char* title, int w, int k) const {
        std::string s = std::string(title ? title : "") + "\n";
        if (k < 1) k = 1;
        for (int first = 1; first <= this->cols(); first += k) {
            int last = std::min(this->cols(), first + k - 1);
            s += "    ";
            for (int j = first; j <= last; ++j) vecdetail::appendf(s, "%*d", w + 1, j);
            s += '\n';
            for (int i = 1; i <= this->rows(); ++i) {
                vecdetail::appendf(s, "%6d|", i);
                for (int j = first; j <= last; ++j) Traits::format_point(s, (*this)(i, j));
                s += '\n';
            }
        }
        vecdetail::put(f, s);
    }
    // Title, then for each row every point on a line of its own and one more newline.
    void print_all(FILE* f, const char* title) const {
        std::string s = std::string(title ? title : "") + "\n";
        for (int i = 1; i <= this->rows(); ++i) {
            for (int j = 1; j <= this->cols(); ++j) Traits::format_point(s, (*this)(i, j));
            s += '\n';
        }
        vecdetail::put(f, s);
    }
    // print_all under its other name.
    void print_rows(FILE* f, const char* title) const { print_all(f, title); }
};

namespace pointmatrix_detail {
// "(c1,c2,...) \n" with 12 significant digits.
void format_coords(std::string& s, const double* c, int n);

// The point printer of a point matrix's traits: x and y, and z for a point
// that has one.
template <class P>
struct point_format {
    static void format_point(std::string& s, const P& p) {
        if constexpr (requires { p.z; }) {
            const double c[3] = {p.x, p.y, p.z};
            format_coords(s, c, 3);
        } else {
            const double c[2] = {p.x, p.y};
            format_coords(s, c, 2);
        }
    }
};
}  // namespace pointmatrix_detail

// Traits of the plane point matrix.
struct dpointmatrix_traits : pointmatrix_detail::point_format<dpoint> {
    using value_type = dpoint;
    static constexpr const char* name = "dpointmatrix";
};
// Traits of the space point matrix.
struct dpoint3matrix_traits : pointmatrix_detail::point_format<dpoint3> {
    using value_type = dpoint3;
    static constexpr const char* name = "dpoint3matrix";
};
// The homogeneous points print x, y and z only.
struct dpoint4matrix_traits : pointmatrix_detail::point_format<dpoint4> {
    using value_type = dpoint4;
    static constexpr const char* name = "dpoint4matrix";
};

// The matrix of plane points.
using dpointmatrix = point_matrix<dpointmatrix_traits>;
// The matrix of space points.
using dpoint3matrix = point_matrix<dpoint3matrix_traits>;
// The matrix of homogeneous points.
using dpoint4matrix = point_matrix<dpoint4matrix_traits>;

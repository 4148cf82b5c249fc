// The dense matrix: element operations, element-wise arithmetic, products
// and printers; see dmatrix.h.
#include "numeric/dense/dmatrix.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"

namespace {
[[noreturn]] void dimension_error() { UNCLE("MATRIX DIMENSION ERROR"); }

void require_square(const dmatrix& a) {
    if (a.rows() != a.cols()) dimension_error();
}

// Gives y the count n (count and capacity n) when its count differs.
void take_length(dvector& y, int n) {
    if (y.count() != n) y.resize(n, n);
}

// The element of m at (i, j), 0 outside its shape.
inline double at_or_zero(const dmatrix& m, int i, int j) {
    return (i <= m.rows() && j <= m.cols()) ? m(i, j) : 0.0;
}

// r = a op b over the extended shape; op(x, y) combines two elements.
template <class Op>
void combine_extended(dmatrix& r, const dmatrix& a, const dmatrix& b, Op op) {
    // The result spans the larger of the two row counts and the larger of the two column counts,
    // so 2 x 3 with 3 x 2 gives 3 x 3, and its element (3, 3) is op(0, 0) because neither operand
    // reaches it.
    int nr = std::max(a.rows(), b.rows()), nc = std::max(a.cols(), b.cols());
    // r is reshaped before a and b are read, so r must be a different object from both; the
    // callers pass a fresh temporary.
    r.Resize(nr, nc, 0);
    for (int i = 1; i <= nr; ++i)
        for (int j = 1; j <= nc; ++j) r(i, j) = op(at_or_zero(a, i, j), at_or_zero(b, i, j));
}

// this op= b in place: directly when the shapes agree, else through a
// temporary of the extended shape copied back.
template <class Op>
void combine_in_place(dmatrix& a, const dmatrix& b, Op op) {
    // With equal shapes b may be a itself: both values of an element are read before that element
    // is written, and no other element depends on it.
    if (a.rows() == b.rows() && a.cols() == b.cols()) {
        for (int i = 1; i <= a.rows(); ++i) {
            double* ra = a.row(i);
            const double* rb = b.row(i);
            for (int j = 0; j < a.cols(); ++j) ra[j] = op(ra[j], rb[j]);
        }
        return;
    }
    // Reshaping a first would disturb values that op still has to read, so the extended result is
    // built apart and a changes only once it is complete.
    dmatrix t;
    combine_extended(t, a, b, op);
    a.copy(t);
}

// target = a op b, resizing the target to the extended shape; the target
// may be a or b.
template <class Op>
void combine_into(dmatrix& target, const dmatrix& a, const dmatrix& b, Op op) {
    // Writing over an operand is harmful only if the target must also be reshaped. When the shape
    // already fits, element (i, j) of the result needs nothing but element (i, j) of a and b, so
    // the loop at the end can run in place.
    bool aliased = &target == &a || &target == &b;
    int nr = std::max(a.rows(), b.rows()), nc = std::max(a.cols(), b.cols());
    if (aliased && (target.rows() != nr || target.cols() != nc)) {
        dmatrix t;
        combine_extended(t, a, b, op);
        target.copy(t);
        return;
    }
    // Here the target is either no operand or already has the right shape, so this Resize cannot
    // touch a value still to be read.
    if (target.rows() != nr || target.cols() != nc) target.Resize(nr, nc, 0);
    for (int i = 1; i <= nr; ++i)
        for (int j = 1; j <= nc; ++j) target(i, j) = op(at_or_zero(a, i, j), at_or_zero(b, i, j));
}

// y (+)= A x for the three mv forms: sign 0 stores, +1 adds, -1 subtracts.
void mv_into(const dmatrix& A, dvector& y, const dvector& x, int sign) {
    // x supplies one factor for each column of A, so the lengths must agree before the raw pointer
    // loop below runs over m elements.
    if (x.count() != A.cols()) dimension_error();
    int n = A.rows(), m = A.cols();
    dvector tmp;
    // Each row sum needs the whole of x. If y is x, storing the first sum would spoil the factors
    // of the second row, so the sums go to tmp and are copied to y at the end.
    dvector& out = (&y == &x) ? tmp : y;
    if (&y == &x) {
        tmp.resize(n, n);
        if (sign != 0)
            for (int i = 1; i <= std::min(n, y.count()); ++i) tmp[i] = y[i];
    } else if (sign == 0) {
        // The storing form may change the length of y because its old values are not used. The
        // adding and subtracting forms combine with those values, so there a wrong length is an
        // error.
        take_length(out, n);
    } else if (out.count() != n) {
        dimension_error();
    }
    const double* xv = x.elements();
    for (int i = 1; i <= n; ++i) {
        const double* r = A.row(i);
        double s = 0;
        for (int j = 0; j < m; ++j) s += r[j] * xv[j];
        out[i] = sign == 0 ? s : (sign > 0 ? out[i] + s : out[i] - s);
    }
    // The copy back waits until the last row sum is done, since until then y still serves as x.
    if (&y == &x) {
        take_length(y, n);
        for (int i = 1; i <= n; ++i) y[i] = tmp[i];
    }
}

// y (+)= A^T x for the three mtv forms.
void mtv_into(const dmatrix& A, dvector& y, const dvector& x, int sign) {
    if (x.count() != A.rows()) dimension_error();
    int n = A.rows(), m = A.cols();
    // The sums are gathered apart from y, which lets y be x. A is walked by rows, each adding x[i]
    // times itself to acc, so memory is read in order: for rows (1, 2) and (3, 4) and x = (1, 1),
    // acc is (1, 2) after the first row and (4, 6) after the second.
    dvector acc(m, m);
    double* s = acc.elements();
    for (int i = 1; i <= n; ++i) {
        const double* r = A.row(i);
        double xi = x[i];
        for (int j = 0; j < m; ++j) s[j] += r[j] * xi;
    }
    if (sign == 0) {
        // x is no longer needed at this point, so y may take its new length even when it is the
        // same vector.
        take_length(y, m);
        for (int j = 1; j <= m; ++j) y[j] = acc[j];
    } else {
        if (y.count() != m) dimension_error();
        for (int j = 1; j <= m; ++j) y[j] = sign > 0 ? y[j] + acc[j] : y[j] - acc[j];
    }
}
}  // namespace

// ---- element operations ----

void dmatrix::fill(double v) { basic_matrix::fill(v); }

void dmatrix::scale(double v) {
    double* p = elements();
    for (int k = 0; k < size(); ++k) p[k] *= v;
}

void dmatrix::negate() {
    double* p = elements();
    for (int k = 0; k < size(); ++k) p[k] = -p[k];
}

void dmatrix::set_diag(double a, double d) { set_diagonal(a, d); }

void dmatrix::symmetrize() {
    require_square(*this);
    for (int i = 1; i <= rows(); ++i)
        for (int j = i + 1; j <= cols(); ++j) {
            // Starting j at i + 1 treats each pair once and leaves the diagonal alone; 2 and 4
            // both become 3.
            double m = ((*this)(i, j) + (*this)(j, i)) * 0.5;
            (*this)(i, j) = m;
            (*this)(j, i) = m;
        }
}

void dmatrix::transpose_square() {
    require_square(*this);
    // The inner loop stays above the diagonal because a pass over the full square would swap each
    // pair twice and restore the original matrix.
    for (int i = 1; i <= rows(); ++i)
        for (int j = i + 1; j <= cols(); ++j) std::swap((*this)(i, j), (*this)(j, i));
}

double dmatrix::diag_product(double c) const {
    // The row count bounds the loop, so the matrix needs at least as many columns as rows. With no
    // rows the result is c unchanged.
    for (int i = 1; i <= rows(); ++i) c *= (*this)(i, i);
    return c;
}

void dmatrix::scale_columns(const dvector& v) {
    // The factors are read through a raw pointer without a length check, so v must hold at least
    // cols() elements.
    const double* s = v.elements();
    for (int i = 1; i <= rows(); ++i) {
        double* r = row(i);
        for (int j = 0; j < cols(); ++j) r[j] *= s[j];
    }
}

void dmatrix::scale_rows(const dvector& v) {
    // One factor of v applies to a whole row, so v must hold at least rows() elements.
    for (int i = 1; i <= rows(); ++i) {
        double* r = row(i);
        double s = v[i];
        for (int j = 0; j < cols(); ++j) r[j] *= s;
    }
}

// ---- element-wise arithmetic ----

void dmatrix::add(const dmatrix& b) {
    QV_TRACE("dmatrix::add");
    combine_in_place(*this, b, [](double x, double y) { return x + y; });
}

void dmatrix::sub(const dmatrix& b) {
    QV_TRACE("dmatrix::sub");
    combine_in_place(*this, b, [](double x, double y) { return x - y; });
}

void dmatrix::addw(double s, const dmatrix& b) {
    QV_TRACE("dmatrix::addw");
    combine_in_place(*this, b, [s](double x, double y) { return x + s * y; });
}

void dmatrix::emul(const dmatrix& b) {
    QV_TRACE("dmatrix::emul");
    // An element that one operand lacks counts as 0 and makes the product 0: a 2 x 2 matrix times
    // a 3 x 3 one becomes 3 x 3 with a zero third row and column.
    combine_in_place(*this, b, [](double x, double y) { return x * y; });
}

void dmatrix::sum(const dmatrix& a, const dmatrix& b) {
    QV_TRACE("dmatrix::sum");
    combine_into(*this, a, b, [](double x, double y) { return x + y; });
}

void dmatrix::sumw(const dmatrix& a, double s, const dmatrix& b) {
    QV_TRACE("dmatrix::sumw");
    combine_into(*this, a, b, [s](double x, double y) { return x + s * y; });
}

void dmatrix::emul3(const dmatrix& a, const dmatrix& b) {
    QV_TRACE("dmatrix::emul3");
    // Unlike emul, this form does not extend a smaller operand. Both checks come before the
    // Resize, so a refused call leaves the target as it was.
    if (a.rows() != b.rows() || a.cols() != b.cols()) dimension_error();
    if (this == &a || this == &b) UNCLE("MATRIX OVERWRITE");
    if (rows() != a.rows() || cols() != a.cols()) Resize(a.rows(), a.cols(), 0);
    for (int i = 1; i <= a.rows(); ++i) {
        double* r = row(i);
        const double* ra = a.row(i);
        const double* rb = b.row(i);
        for (int j = 0; j < a.cols(); ++j) r[j] = ra[j] * rb[j];
    }
}

// ---- products ----

void dmatrix::mv(dvector& y, const dvector& x) const {
    QV_TRACE("dmatrix::mv");
    mv_into(*this, y, x, 0);
}

void dmatrix::mv_add(dvector& y, const dvector& x) const {
    QV_TRACE("dmatrix::mv_add");
    mv_into(*this, y, x, 1);
}

void dmatrix::mv_sub(dvector& y, const dvector& x) const {
    QV_TRACE("dmatrix::mv_sub");
    mv_into(*this, y, x, -1);
}

void dmatrix::mtv(dvector& y, const dvector& x) const {
    QV_TRACE("dmatrix::mtv");
    mtv_into(*this, y, x, 0);
}

void dmatrix::mtv_add(dvector& y, const dvector& x) const {
    QV_TRACE("dmatrix::mtv_add");
    mtv_into(*this, y, x, 1);
}

void dmatrix::mtv_sub(dvector& y, const dvector& x) const {
    QV_TRACE("dmatrix::mtv_sub");
    mtv_into(*this, y, x, -1);
}

void dmatrix::mv2(dvector2& Y, const dvector2& X) const {
    QV_TRACE("dmatrix::mv2");
    if (X.count() != cols()) dimension_error();
    // The first vector sets the common length m, and a matrix without columns gives m = 0. The
    // loop after it compares the other vectors with m before Y is touched.
    int m = cols() > 0 ? X[1].count() : 0;
    for (int j = 1; j <= cols(); ++j)
        if (X[j].count() != m) dimension_error();
    Y.ResizeAll(rows(), m);
    for (int i = 1; i <= rows(); ++i) {
        // Y[i] collects a(i, j) times the whole vector X[j]. Y is resized and cleared while X is
        // still to be read, so the two must be different objects.
        double* y = Y[i].elements();
        std::fill(y, y + m, 0.0);
        const double* r = row(i);
        for (int j = 1; j <= cols(); ++j) {
            const double* x = X[j].elements();
            double a = r[j - 1];
            for (int k = 0; k < m; ++k) y[k] += a * x[k];
        }
    }
}

void dmatrix::mtv2(dvector2& Y, const dvector2& X) const {
    QV_TRACE("dmatrix::mtv2");
    if (X.count() != rows()) dimension_error();
    int m = rows() > 0 ? X[1].count() : 0;
    for (int i = 1; i <= rows(); ++i)
        if (X[i].count() != m) dimension_error();
    Y.ResizeAll(cols(), m);
    // Row i of the matrix contributes to every Y[j], so all targets are cleared before the first
    // row is taken, not one by one as in mv2.
    for (int j = 1; j <= cols(); ++j) std::fill(Y[j].elements(), Y[j].elements() + m, 0.0);
    for (int i = 1; i <= rows(); ++i) {
        const double* x = X[i].elements();
        const double* r = row(i);
        for (int j = 1; j <= cols(); ++j) {
            double* y = Y[j].elements();
            double a = r[j - 1];
            for (int k = 0; k < m; ++k) y[k] += a * x[k];
        }
    }
}

void dmatrix::mul(dmatrix& c, const dmatrix& a, const dmatrix& b) {
    QV_TRACE("dmatrix::mul");
    if (a.cols() != b.rows()) dimension_error();
    if (&c == &a || &c == &b) UNCLE("MATRIX OVERWRITE");
    int n = a.rows(), m = b.cols(), l = a.cols();
    c.Resize(n, m, 0);
    for (int i = 1; i <= n; ++i) {
        double* ci = c.row(i);
        // The row is built by adding multiples of rows of b, so it has to start from zero. For a =
        // (1, 2) and b with rows (3) and (4), it goes 0, 3, 11. The order i, k, j keeps the inner
        // loop on contiguous rows.
        std::fill(ci, ci + m, 0.0);
        const double* ai = a.row(i);
        for (int k = 1; k <= l; ++k) {
            double f = ai[k - 1];
            const double* bk = b.row(k);
            for (int j = 0; j < m; ++j) ci[j] += f * bk[j];
        }
    }
}

void dmatrix::mul_tn(dmatrix& c, const dmatrix& a, const dmatrix& b) {
    QV_TRACE("dmatrix::mul_tn");
    if (a.rows() != b.rows()) dimension_error();
    if (&c == &a || &c == &b) UNCLE("MATRIX OVERWRITE");
    int n = a.cols(), m = b.cols();
    c.Resize(n, m, 0);
    for (int i = 1; i <= n; ++i) std::fill(c.row(i), c.row(i) + m, 0.0);
    // Row k of a and row k of b together add one term to each element of c, which is why c is
    // cleared as a whole first and why the columns of a are not walked directly.
    for (int k = 1; k <= a.rows(); ++k) {
        const double* ak = a.row(k);
        const double* bk = b.row(k);
        for (int i = 1; i <= n; ++i) {
            double f = ak[i - 1];
            double* ci = c.row(i);
            for (int j = 0; j < m; ++j) ci[j] += f * bk[j];
        }
    }
}

void dmatrix::mul_nt(dmatrix& c, const dmatrix& a, const dmatrix& b) {
    QV_TRACE("dmatrix::mul_nt");
    if (a.cols() != b.cols()) dimension_error();
    if (&c == &a || &c == &b) UNCLE("MATRIX OVERWRITE");
    int n = a.rows(), m = b.rows(), l = a.cols();
    c.Resize(n, m, 0);
    for (int i = 1; i <= n; ++i) {
        const double* ai = a.row(i);
        double* ci = c.row(i);
        for (int j = 1; j <= m; ++j) {
            const double* bj = b.row(j);
            // An element is the dot product of two rows and is assigned once, so c needs no
            // clearing beforehand.
            double s = 0;
            for (int k = 0; k < l; ++k) s += ai[k] * bj[k];
            ci[j - 1] = s;
        }
    }
}

void dmatrix::transpose(dmatrix& a, const dmatrix& b) {
    QV_TRACE("dmatrix::transpose");
    // In place, writing a(j, i) would destroy an element of b not yet read. The inner call has
    // distinct arguments, so the recursion goes one level deep.
    if (&a == &b) {
        dmatrix t;
        transpose(t, b);
        a.copy(t);
        return;
    }
    a.Resize(b.cols(), b.rows(), 0);
    for (int i = 1; i <= b.rows(); ++i)
        for (int j = 1; j <= b.cols(); ++j) a(j, i) = b(i, j);
}

// ---- printers ----

void dmatrix::print(FILE* f, const char* title, int p, int w) const {
    QV_TRACE("dmatrix::print");
    print_blocks(f, title, p, w);
}

void dmatrix::print_all(FILE* f, const char* title, int p) const {
    QV_TRACE("dmatrix::print_all");
    // The qualified name is needed because the four-argument print of dmatrix hides the base
    // class's print.
    basic_matrix::print(f, title, p);
}

void print_array4(FILE* f, const double (*data)[4], int n, const char* title) {
    std::string s = std::string(title ? title : "") + "\n";
    // n is the last index, not a count: n = 2 prints 3 rows of 3 values, n = 5 prints 6 rows of 4,
    // and a negative n leaves just the title line.
    for (int i = 0; i <= n && n >= 0; ++i) {
        for (int j = 0; j <= n && j < 4; ++j) vecdetail::appendf(s, " %g", data[i][j]);
        s += "\n";
    }
    vecdetail::put(f, s);
}

void print_values(const unsigned char* record, FILE* f, const double* data, const char* title) {
    int n = record[1];
    std::string s = title ? title : "";
    // At least one value is printed even for a count of 0, so data must hold one element. The
    // values follow the title on the same line.
    for (int k = 0; k < std::max(n, 1); ++k) vecdetail::appendf(s, " %g", data[k]);
    s += "\n";
    vecdetail::put(f, s);
}

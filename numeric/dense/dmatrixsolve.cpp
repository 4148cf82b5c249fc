// Dense factorisations and small solves: LU with implicit scaling and
// partial pivoting, Gauss-Jordan inversion with full pivoting, the power
// iteration for the dominant eigenvalue, and 2 x 2 / 3 x 3 Cramer solves.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/numbers/random.h"
#include "base/runtime/rtexception.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/matrixpool.h"

namespace {
// Swaps rows p and q (all n columns).
void swap_rows(dmatrix& A, int p, int q, int n) {
    double* a = A.row(p);
    double* b = A.row(q);
    for (int j = 0; j < n; ++j) std::swap(a[j], b[j]);
}
// r[k] -= f[0] u[0][k], then f[1] u[1][k], ... for k = lo .. hi - 1: the
// steps of one panel applied to one row, each entry kept in a register
// while its W products are subtracted in step order.
template <int W>
void panel_update(double* r, const double* const* u, const double* f, int lo, int hi) {
    for (int k = lo; k < hi; ++k) {
        double x = r[k];
        for (int t = 0; t < W; ++t) x -= f[t] * u[t][k];
        r[k] = x;
    }
}

// The inner loops of the factorisations sit in functions of their own with
// no trace guard or other cleanup, kept out of line: under
// -fnon-call-exceptions every load of a function with cleanups may throw
// to them, and the compiler then leaves its loops scalar.

// A pivot at most this fraction of its row's largest entry is zero but for
// the rounding of the elimination (a few units in the last place).
constexpr double negligible_pivot = 8 * std::numeric_limits<double>::epsilon();

// The LU factor of the scaled n x n matrix A in place (A, scale and pivots
// already checked and sized); returns the sign of the row permutation.
[[gnu::noinline]] int lu_factor(dmatrix& A, dvector& scale, lvector& pivots, bool* zero_pivot, int n) {
    // Crout's order of operations, arranged by rows and in panels of
    // lu_panel columns: every entry still has the products of steps 1..j-1
    // subtracted one at a time in step order, exactly as in Crout's
    // column sums, so the factor is the same.  Within a panel the steps
    // update only the panel's columns; the pivot rows' and the other rows'
    // remaining columns then receive the panel's steps in order, with
    // contiguous inner loops that stream the trailing rows once per panel.
    constexpr int lu_panel = 8;
    int d = 1;
    for (int j0 = 1; j0 <= n; j0 += lu_panel) {
        int j1 = std::min(n, j0 + lu_panel - 1);  // the panel's last column
        for (int j = j0; j <= j1; ++j) {
            double big = 0;
            int p = j;
            for (int i = j; i <= n; ++i) {
                double t = scale[i] * std::fabs(A(i, j));
                if (t > big) {
                    big = t;
                    p = i;
                }
            }
            const double row_scale = scale[p];  // 1 / the largest entry of the pivot row as given
            if (p != j) {
                swap_rows(A, p, j, n);
                d = -d;
                scale[p] = scale[j];
            }
            pivots[j] = p;
            if (A(j, j) == 0) {
                A(j, j) = 1e-20;
                if (zero_pivot) *zero_pivot = true;
            } else if (zero_pivot && std::fabs(A(j, j)) * row_scale <= negligible_pivot) {
                *zero_pivot = true;  // zero but for rounding: the matrix is singular to working precision
            }
            if (j < n) {
                double inv = 1 / A(j, j);
                const double* rj = A.row(j);
                for (int i = j + 1; i <= n; ++i) {
                    double* ri = A.row(i);
                    double f = ri[j - 1] *= inv;
                    if (f == 0) continue;
                    for (int k = j; k < j1; ++k) ri[k] -= f * rj[k];
                }
            }
        }
        if (j1 == n) break;
        // The panel's pivot rows beyond the panel, in step order.
        for (int r = j0 + 1; r <= j1; ++r) {
            double* rr = A.row(r);
            for (int j = j0; j < r; ++j) {
                double f = rr[j - 1];
                if (f == 0) continue;
                const double* rj = A.row(j);
                for (int k = j1; k < n; ++k) rr[k] -= f * rj[k];
            }
        }
        // Every row below the panel, beyond the panel, in step order.
        const int w = j1 - j0 + 1;
        const double* u[lu_panel];
        for (int t = 0; t < w; ++t) u[t] = A.row(j0 + t);
        for (int i = j1 + 1; i <= n; ++i) {
            double* ri = A.row(i);
            double f[lu_panel];
            for (int t = 0; t < w; ++t) f[t] = ri[j0 - 1 + t];
            if (w == lu_panel)
                panel_update<lu_panel>(ri, u, f, j1, n);
            else
                for (int t = 0; t < w; ++t)
                    for (int k = j1; k < n; ++k) ri[k] -= f[t] * u[t][k];
        }
    }
    return d;
}

// One Gauss-Jordan step on pivot (icol, icol), whose entry is already set
// to 1: the pivot row is scaled by inv (1 / the pivot) and its multiples
// taken off every other row.
[[gnu::noinline]] void gaussj_eliminate(dmatrix& A, int icol, double inv, int n) {
    double* pr = A.row(icol);
    for (int k = 0; k < n; ++k) pr[k] *= inv;
    for (int r = 1; r <= n; ++r) {
        if (r == icol) continue;
        double* rr = A.row(r);
        double f = rr[icol - 1];
        rr[icol - 1] = 0;
        for (int k = 0; k < n; ++k) rr[k] -= f * pr[k];
    }
}
}  // namespace

int dmatrix::lu_decompose(dmatrix& A, dvector& scale, lvector& pivots, bool* zero_pivot) {
    QV_TRACE("dmatrix::lu_decompose");
    int n = A.rows();
    if (zero_pivot) *zero_pivot = false;
    if (n == 0) return 0;
    if (A.cols() != n) UNCLE("MATRIX DIMENSION ERROR");
    if (pivots.count() != n) pivots.resize(n, n);
    if (scale.count() != n) scale.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        const double* r = A.row(i);
        double big = 0;
        for (int j = 0; j < n; ++j)
            if (std::fabs(r[j]) > big) big = std::fabs(r[j]);
        if (big == 0) return 0;
        scale[i] = 1 / big;
    }
    return lu_factor(A, scale, pivots, zero_pivot, n);
}

dvector& dmatrix::lu_backsub(const dmatrix& LU, dvector& x, dvector& b, const lvector& pivots) {
    QV_TRACE("dmatrix::lu_backsub");
    int n = LU.rows();
    if (x.count() != n) x.resize(n, n);
    if (n == 0) return x;
    if (b.count() != n) UNCLE("MATRIX DIMENSION ERROR");
    double* xv = x.elements();
    for (int i = 1; i <= n; ++i) {
        int p = pivots[i];
        double s = b[p];
        b[p] = b[i];
        const double* r = LU.row(i);
        for (int k = 0; k < i - 1; ++k) s -= r[k] * xv[k];
        xv[i - 1] = s;
    }
    xv[n - 1] /= LU(n, n);
    for (int i = n - 1; i >= 1; --i) {
        const double* r = LU.row(i);
        double s = xv[i - 1];
        for (int k = i; k < n; ++k) s -= r[k] * xv[k];
        xv[i - 1] = s / r[i - 1];
    }
    return x;
}

dvector& dmatrix::lu_solve(dmatrix& A, dvector& x, dvector& b, lvector& pivots) {
    QV_TRACE("dmatrix::lu_solve");
    bool zero_pivot = false;
    int d = lu_decompose(A, x, pivots, &zero_pivot);
    // An exact zero pivot means an exactly singular matrix: the 1e-20 that
    // stands in for it would give huge values that look like a solution.
    if (d == 0 || zero_pivot) throw rt_exception("Singular Matrix", rt_program);
    return lu_backsub(A, x, b, pivots);
}

int dmatrix::gaussj_invert(dmatrix& A, dmatrixwork& work) {
    QV_TRACE("dmatrix::gaussj_invert");
    int n = A.rows();
    if (n == 0) return 1;
    if (A.cols() != n) UNCLE("MATRIX DIMENSION ERROR");
    lvector& ipiv = work.index[0];
    lvector& prow = work.index[1];
    lvector& pcol = work.index[2];
    if (ipiv.count() != n) ipiv.resize(n, -1);
    if (prow.count() != n) prow.resize(n, -1);
    if (pcol.count() != n) pcol.resize(n, -1);
    ipiv.fill(0);
    for (int i = 1; i <= n; ++i) {
        double big = 0;
        int irow = 0, icol = 0;
        for (int j = 1; j <= n; ++j) {
            if (ipiv[j] == 1) continue;
            const double* r = A.row(j);
            for (int k = 1; k <= n; ++k) {
                if (ipiv[k] == 0) {
                    if (std::fabs(r[k - 1]) >= big) {
                        big = std::fabs(r[k - 1]);
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    return 0;
                }
            }
        }
        // Every candidate was NaN: nothing to pivot on.
        if (icol == 0) return 0;
        ipiv[icol] += 1;
        if (irow != icol) swap_rows(A, irow, icol, n);
        prow[i] = irow;
        pcol[i] = icol;
        if (A(icol, icol) == 0) return 0;
        double inv = 1 / A(icol, icol);
        A(icol, icol) = 1;
        gaussj_eliminate(A, icol, inv, n);
    }
    for (int l = n; l >= 1; --l) {
        if (prow[l] == pcol[l]) continue;
        int a = prow[l] - 1, b = pcol[l] - 1;
        for (int k = 1; k <= n; ++k) std::swap(A.row(k)[a], A.row(k)[b]);
    }
    return 1;
}

double dmatrix::power_eigen(const dmatrix& A, double scale, double offset, double tol) {
    QV_TRACE("dmatrix::power_eigen");
    int n = A.rows();
    dvector x(n, n), y(n, n);
    for (int i = 1; i <= n; ++i) {
        if (scale == 0)
            x[i] = (i % 2 == 1) ? offset : -offset;
        else
            x[i] = ranf_global() * scale + offset;
    }
    double prev = 1;
    for (int it = 1; it <= 101; ++it) {
        double xx = x.dot_serial(x);
        if (xx < 1e-300) return 0;
        A.mv(y, x);
        double xy = x.dot_serial(y);
        if (std::fabs(xy) < 1e-300) return 0;
        double lambda = xy / xx;
        double r = 1 / std::sqrt(xx);
        for (int i = 1; i <= n; ++i) x[i] = y[i] * r;
        if (std::fabs(lambda - prev) <= std::fabs(lambda) * tol || it == 101) return lambda;
        prev = lambda;
    }
    return 0;
}

double det3(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
            double a33) {
    return a11 * (a22 * a33 - a23 * a32) - a12 * (a21 * a33 - a23 * a31) + a13 * (a21 * a32 - a22 * a31);
}

double det3_rows(const double r1[3], const double r2[3], const double r3[3]) {
    return r1[0] * (r2[1] * r3[2] - r2[2] * r3[1]) + r1[1] * (r2[2] * r3[0] - r2[0] * r3[2]) +
           r1[2] * (r2[0] * r3[1] - r2[1] * r3[0]);
}

int dmatrix::cramer2(double& x, double& y, double a11, double a12, double a21, double a22, double b1, double b2) {
    double d = det2(a11, a12, a21, a22);
    if (d == 0) return 0;
    x = det2(b1, a12, b2, a22) / d;
    y = det2(a11, b1, a21, b2) / d;
    return 1;
}

int dmatrix::cramer3(double& x, double& y, double& z, double a11, double a12, double a13, double a21, double a22,
                     double a23, double a31, double a32, double a33, double b1, double b2, double b3) {
    double d = det3(a11, a12, a13, a21, a22, a23, a31, a32, a33);
    if (d == 0) return 0;
    x = det3(b1, a12, a13, b2, a22, a23, b3, a32, a33) / d;
    y = det3(a11, b1, a13, a21, b2, a23, a31, b3, a33) / d;
    z = det3(a11, a12, b1, a21, a22, b2, a31, a32, b3) / d;
    return 1;
}

int solve3_rows(double out[3], const double r1[3], const double r2[3], const double r3[3], const double b[3]) {
    return dmatrix::cramer3(out[0], out[1], out[2], r1[0], r1[1], r1[2], r2[0], r2[1], r2[2], r3[0], r3[1], r3[2],
                            b[0], b[1], b[2]);
}

int dmatrix::solve2(const dmatrix& A, double& x, double& y, double b1, double b2) {
    return cramer2(x, y, A(1, 1), A(1, 2), A(2, 1), A(2, 2), b1, b2);
}

int dmatrix::solve3(const dmatrix& A, double& x, double& y, double& z, double b1, double b2, double b3) {
    return cramer3(x, y, z, A(1, 1), A(1, 2), A(1, 3), A(2, 1), A(2, 2), A(2, 3), A(3, 1), A(3, 2), A(3, 3), b1,
                   b2, b3);
}

int dmatrix::solve3_vector(const dmatrix& A, dvector& x, const dvector& b) {
    return solve3(A, x[1], x[2], x[3], b[1], b[2], b[3]);
}

double dmatrix::row_col_dot(const dmatrix& A, int i, int j, int m) {
    double s = 0;
    for (int k = 1; k <= m; ++k) s += A(i, k) * A(k, j);
    return s;
}

double dmatrix::row_dot(const dmatrix& A, int i, int c, const dvector& v, int s, int m) {
    double t = 0;
    for (int k = 1; k <= m; ++k) t += A(i, c + k) * v[s + k];
    return t;
}

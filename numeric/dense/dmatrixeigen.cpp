// Symmetric and generalized eigenproblems on dmatrix: cyclic Jacobi
// rotations and the inverse matrix root built on them, and A x = lambda B x
// for symmetric A and definite B by a Cholesky factor of B, reduction to a
// standard problem, Householder tridiagonalisation and QL with implicit
// shifts; plus the sorts by increasing magnitude.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/runtime/rtexception.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/matrixpool.h"

namespace {
// Resizes m to n x n when its shape differs.
void square_shape(dmatrix& m, int n) {
    if (m.rows() != n || m.cols() != n) m.Resize(n, n, 0);
}

// Gives v the count n when it differs or its capacity is below n.
void length_n(dvector& v, int n) {
    if (v.count() != n || v.capacity() < n) v.resize(n, n);
}

// The rotation of the pair (g, h) by s and tau.
inline void rotate(double& g, double& h, double s, double tau) {
    // Both old values are saved because the second formula needs g as it was. With tau = s / (1 +
    // c), the two lines equal c g - s h and s g + c h, since 1 - s tau = c; written this way, each
    // is the old value plus a small correction.
    double a = g, b = h;
    g = a - s * (b + a * tau);
    h = b + s * (a - b * tau);
}

// Swaps columns i and j of Z.
void swap_columns(dmatrix& Z, int i, int j) {
    for (int k = 1; k <= Z.rows(); ++k) std::swap(Z(k, i), Z(k, j));
}
}  // namespace

// Each rotation zeroes one element above the diagonal, and sweeps repeat until the sum of those
// elements is exactly zero. Only the diagonal and the upper triangle of A are read. d holds the
// running eigenvalues, b their values at the start of the sweep and z the changes since then. b
// and z live in work.vec[0] and work.vec[1], so d must be neither of them.
int dmatrix::jacobi_eigen(dmatrix& A, dvector& d, dmatrix& V, dmatrixwork& work) {
    QV_TRACE("dmatrix::jacobi_eigen");
    int n = A.rows();
    if (n == 0) return 0;
    dvector& b = work.vec[0];
    dvector& z = work.vec[1];
    length_n(b, n);
    length_n(z, n);
    length_n(d, n);
    square_shape(V, n);
    // V starts as the identity and takes part in every rotation, so that its columns end as the
    // eigenvectors.
    V.set_diag(0, 1);
    for (int i = 1; i <= n; ++i) {
        b[i] = d[i] = A(i, i);
        z[i] = 0;
    }
    int rotations = 0;
    for (int sweep = 1; sweep <= 50; ++sweep) {
        double sm = 0;
        for (int p = 1; p < n; ++p)
            for (int q = p + 1; q <= n; ++q) sm += std::fabs(A(p, q));
        if (sm == 0) return rotations;
        // The first three sweeps pass over elements below a fraction of the mean size, to spend
        // rotations on the large ones: n = 3 and sm = 9 give 0.2. Later sweeps rotate whatever is
        // not zero.
        double tresh = sweep < 4 ? 0.2 * sm / (double(n) * n) : 0.0;
        for (int p = 1; p < n; ++p) {
            for (int q = p + 1; q <= n; ++q) {
                // g is a hundredfold of the element. If adding it to both diagonal values changes
                // neither, the element is below their rounding, and after sweep 4 it is set to
                // zero without a rotation.
                double g = 100 * std::fabs(A(p, q));
                if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
                    A(p, q) = 0;
                } else if (std::fabs(A(p, q)) > tresh) {
                    double h = d[q] - d[p];
                    double t;
                    if (std::fabs(h) + g == std::fabs(h)) {
                        // h dwarfs the element here, so theta would be huge and its square might
                        // overflow; the element over h is the limit of the general formula, 1 / (2
                        // theta).
                        t = A(p, q) / h;
                    } else {
                        // t is the smaller root of t^2 + 2 theta t - 1 = 0, which keeps the angle
                        // within 45 degrees. For the rows (2, 1) and (1, 2), h = 0 gives theta = 0
                        // and t = 1, so the diagonal becomes 1 and 3.
                        double theta = 0.5 * h / A(p, q);
                        t = 1 / (std::fabs(theta) + std::sqrt(1 + theta * theta));
                        if (theta < 0) t = -t;
                    }
                    double c = 1 / std::sqrt(1 + t * t), s = t * c, tau = s / (1 + c);
                    h = t * A(p, q);
                    z[p] -= h;
                    z[q] += h;
                    d[p] -= h;
                    d[q] += h;
                    A(p, q) = 0;
                    // The three loops cover j below p, between p and q, and above q. They differ
                    // in index order so that each access stays in the upper triangle, the lower
                    // one being neither updated nor read.
                    for (int j = 1; j < p; ++j) rotate(A(j, p), A(j, q), s, tau);
                    for (int j = p + 1; j < q; ++j) rotate(A(p, j), A(j, q), s, tau);
                    for (int j = q + 1; j <= n; ++j) rotate(A(p, j), A(q, j), s, tau);
                    for (int j = 1; j <= n; ++j) rotate(V(j, p), V(j, q), s, tau);
                    ++rotations;
                }
            }
        }
        for (int p = 1; p <= n; ++p) {
            // The diagonal is rebuilt from its value at the start of the sweep plus the summed
            // changes, which keeps the rounding of many small updates from piling up in d.
            b[p] += z[p];
            d[p] = b[p];
            z[p] = 0;
        }
    }
    UNCLE("Convergence Failure.");
}

void dmatrix::inverse_root(dmatrix& R, const dmatrix& A, int k, dmatrixwork& work) {
    QV_TRACE("dmatrix::inverse_root");
    int n = A.rows();
    if (n == 0) return;
    if (A.cols() != n) UNCLE("MATRIX DIMENSION ERROR");
    if (n == 1) {
        double a = A(1, 1);
        square_shape(R, 1);
        R(1, 1) = a == 0 ? 1.0 : 1 / std::sqrt(std::fabs(a));
        return;
    }
    // jacobi_eigen uses work.vec[0] and work.vec[1] itself, so the eigenvalues go into a different
    // vector of the record.
    dvector& lambda = work.vec[2];
    dmatrix& V = work.mat[1];
    dmatrix& C = work.mat[2];
    length_n(lambda, n);
    square_shape(V, n);
    // The Jacobi sweeps destroy their input, so they work on a copy. R is not touched until A has
    // been copied, which is what lets R be A.
    C.copy(A);
    jacobi_eigen(C, lambda, V, work);
    square_shape(R, n);
    R.set_diag(0, 1);
    for (int i = 1; i <= n; ++i) {
        double x = std::fabs(lambda[i]);
        // k square roots give the power 1/2^k: with k = 2, an eigenvalue of 16 goes to 4, then 2,
        // and the diagonal gets 0.5.
        for (int r = 0; r < k; ++r) x = std::sqrt(x);
        R(i, i) = 1 / x;
    }
    // R is diagonal here, so C = R V^T and then R = V C form V R V^T. C is needed in between
    // because the products refuse a target that is also an operand.
    mul_nt(C, R, V);
    mul(R, V, C);
}

// Rows are built top down from the lower triangle of B, negated on request. Diagonal entries are
// stored as reciprocals, so later steps multiply instead of dividing. For B with rows (4, 2) and
// (2, 5): L(1,1) = 1/2, L(2,1) = 2 x 1/2 = 1, the second pivot is 5 - 1 = 4 and L(2,2) = 1/2.
int dmatrix::cholesky(dmatrix& L, const dmatrix& B, bool negate) {
    QV_TRACE("dmatrix::cholesky");
    int n = B.rows();
    square_shape(L, n);
    if (n < 1) return 1;
    double s = negate ? -1 : 1;
    int result = 1;
    for (int i = 1; i <= n; ++i) {
        const double* li = L.row(i);
        for (int j = 1; j <= i; ++j) {
            const double* lj = L.row(j);
            double v = s * B(i, j);
            for (int k = 0; k < j - 1; ++k) v -= li[k] * lj[k];
            if (j < i) {
                L(i, j) = v * L(j, j);
            } else if (!(v > 0)) {
                // The condition is written as not greater than zero so that a NaN pivot lands here
                // too. The factor is still completed, with the pivot's magnitude, and the return
                // value of 0 tells the caller that B was not definite.
                L(i, i) = 1 / std::sqrt(std::fabs(v));
                result = 0;
            } else {
                L(i, i) = 1 / std::sqrt(v);
            }
        }
    }
    // The mirrored copy lets back_recip read L^T along contiguous rows.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j < i; ++j) L(j, i) = L(i, j);
    return result;
}

void dmatrix::forward_recip(const dmatrix& L, double* y, const double* b) {
    int n = L.rows();
    // Unknowns are found from the first down, and the stored diagonal is a reciprocal, hence the
    // multiplication. With L(1,1) = L(2,2) = 1/2, L(2,1) = 1 and b = (2, 5), y is 1, then (5 - 1)
    // x 1/2 = 2. b[i - 1] is read before y[i - 1] is written, so y may be b.
    for (int i = 1; i <= n; ++i) {
        const double* r = L.row(i);
        double s = b[i - 1];
        for (int k = 0; k < i - 1; ++k) s -= r[k] * y[k];
        y[i - 1] = s * r[i - 1];
    }
}

void dmatrix::back_recip(const dmatrix& L, double* x, const double* b) {
    int n = L.rows();
    // Unknowns are found from the last up, since row i of the upper triangle needs the ones after
    // it.
    for (int i = n; i >= 1; --i) {
        const double* r = L.row(i);
        double s = b[i - 1];
        for (int k = i; k < n; ++k) s -= r[k] * x[k];
        x[i - 1] = s * r[i - 1];
    }
}

// The first loop removes row i left of the subdiagonal by a reflection, from the last row up,
// using the lower triangle. It leaves the reflection's vector u in row i, u / h in column i, and h
// in d[i]. The second loop multiplies the reflections together in Z and puts the real diagonal
// into d. e[i] couples i - 1 and i, and e[1] is 0.
void dmatrix::tridiagonalize(dmatrix& Z, dvector& d, dvector& e) {
    QV_TRACE("dmatrix::tridiagonalize");
    int n = Z.rows();
    length_n(d, n);
    length_n(e, n);
    if (n == 0) return;
    if (n == 1) {
        d[1] = Z(1, 1);
        Z(1, 1) = 1;
        e[1] = 0;
        return;
    }
    for (int i = n; i >= 2; --i) {
        int l = i - 1;
        double h = 0;
        if (l > 1) {
            double scale = 0;
            // Dividing the row by the sum of its magnitudes keeps the squares in h from
            // overflowing or underflowing. A zero sum means the row needs no reflection, and h
            // stays 0.
            for (int k = 1; k <= l; ++k) scale += std::fabs(Z(i, k));
            if (scale == 0) {
                e[i] = Z(i, l);
            } else {
                for (int k = 1; k <= l; ++k) {
                    Z(i, k) /= scale;
                    h += Z(i, k) * Z(i, k);
                }
                double f = Z(i, l);
                // g takes the sign opposite to f so that f - g adds magnitudes and loses no
                // digits. For the row (3, 4), scale is 7, f = 4/7, g = -5/7 and e[i] = -5, the
                // row's length with the sign turned.
                double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = scale * g;
                // h is now half the squared length of u, the divisor in the reflection I - u u^T /
                // h.
                h -= f * g;
                Z(i, l) = f - g;
                f = 0;
                // e[j] = (sum over k <= j of z(j,k) z(i,k), then over k > j of
                // z(k,j) z(i,k)) / h, each sum in k order; the second sums are
                // gathered row by row so that the inner loops are contiguous.
                const double* zi = Z.row(i);
                for (int j = 1; j <= l; ++j) {
                    // Column i above the diagonal is free at this stage, so u / h is kept there
                    // for the second loop.
                    Z(j, i) = zi[j - 1] / h;
                    const double* zj = Z.row(j);
                    g = 0;
                    for (int k = 0; k < j; ++k) g += zj[k] * zi[k];
                    e[j] = g;
                }
                double* ev = e.elements();
                for (int k = 2; k <= l; ++k) {
                    const double* zk = Z.row(k);
                    double zik = zi[k - 1];
                    for (int j = 0; j < k - 1; ++j) ev[j] += zk[j] * zik;
                }
                for (int j = 1; j <= l; ++j) {
                    e[j] /= h;
                    f += e[j] * zi[j - 1];
                }
                // Taking hh times u from e turns the two-sided reflection into one symmetric
                // update. The update below reaches e[k] for k up to j, and those entries have
                // already been corrected, so e[j] must be stored before the inner loop runs.
                double hh = f / (h + h);
                for (int j = 1; j <= l; ++j) {
                    f = Z(i, j);
                    g = e[j] - hh * f;
                    e[j] = g;
                    for (int k = 1; k <= j; ++k) Z(j, k) -= f * e[k] + g * Z(i, k);
                }
            }
        } else {
            e[i] = Z(i, l);
        }
        // A nonzero value marks a row with a reflection for the second loop; the diagonal itself
        // is fetched from Z there.
        d[i] = h;
    }
    d[1] = 0;
    e[1] = 0;
    // g[j] = sum over k of z(i,k) z(k,j), then z(k,j) -= g[j] z(k,i): the
    // columns j are independent, so both run row by row.
    dvector gv(n, n);
    double* g = gv.elements();
    for (int i = 1; i <= n; ++i) {
        int l = i - 1;
        if (d[i] != 0) {
            std::fill(g, g + l, 0.0);
            const double* zi = Z.row(i);
            for (int k = 1; k <= l; ++k) {
                const double* zk = Z.row(k);
                double zik = zi[k - 1];
                for (int j = 0; j < l; ++j) g[j] += zik * zk[j];
            }
            for (int k = 1; k <= l; ++k) {
                double* zk = Z.row(k);
                // zik above is an entry of u and zki one of u / h, so the division by h is already
                // contained in this product.
                double zki = zk[i - 1];
                for (int j = 0; j < l; ++j) zk[j] -= g[j] * zki;
            }
        }
        // d[i] could be overwritten only after its use as a mark. Clearing row and column i to
        // those of the identity prepares Z for the next, larger block.
        d[i] = Z(i, i);
        Z(i, i) = 1;
        for (int j = 1; j <= l; ++j) Z(j, i) = Z(i, j) = 0;
    }
}

int dmatrix::tql(dmatrix& Z, dvector& d, dvector& e) {
    QV_TRACE("dmatrix::tql");
    int n = d.count();
    // tridiagonalize stores the coupling of i - 1 and i in e[i]; the loops below expect that of i
    // and i + 1 there, so the values move down by one. e is consumed in the process.
    for (int i = 2; i <= n; ++i) e[i - 1] = e[i];
    if (n >= 1) e[n] = 0;
    if (n <= 1) return 1;
    // A square Z is rotated in its transpose, where the two columns of a
    // rotation are contiguous rows; the arithmetic is the same.
    const bool rows_are_columns = Z.rows() == n && Z.cols() == n;
    if (rows_are_columns) Z.transpose_square();
    // The destructor turns Z back on every way out, the failing return included.
    struct restore {
        dmatrix& z;
        bool on;
        ~restore() {
            if (on) z.transpose_square();
        }
    } back{Z, rows_are_columns};
    for (int l = 1; l <= n; ++l) {
        int iter = 0;
        for (;;) {
            // m is the first index from l on whose coupling to the next is lost in rounding
            // against the two diagonal values, or n if there is none. Rows l to m form a block of
            // their own; m == l means that d[l] has converged.
            int m = l;
            for (; m <= n - 1; ++m) {
                double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) + dd == dd) break;
            }
            if (m == l) break;
            if (iter == 30) return 0;
            ++iter;
            // The shift is the eigenvalue of the leading 2 x 2 block nearer to d[l]. Giving r the
            // sign of g avoids cancellation in the divisor, and e[l] is not zero here because m
            // differs from l.
            double g = (d[l + 1] - d[l]) / (2 * e[l]);
            double r = std::sqrt(g * g + 1);
            g = d[m] - d[l] + e[l] / (g + (g >= 0 ? r : -r));
            double s = 1, c = 1, p = 0;
            for (int i = m - 1; i >= l; --i) {
                double f = s * e[i], b = c * e[i];
                if (std::fabs(f) >= std::fabs(g)) {
                    c = g / f;
                    r = std::sqrt(c * c + 1);
                    e[i + 1] = f * r;
                    s = 1 / r;
                    c *= s;
                } else {
                    s = f / g;
                    r = std::sqrt(s * s + 1);
                    e[i + 1] = g * r;
                    c = 1 / r;
                    s *= c;
                }
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                if (rows_are_columns) {
                    // Columns i and i + 1 of Z are rows here: contiguous.
                    double* zi = Z.row(i);
                    double* zj = Z.row(i + 1);
                    for (int k = 0; k < Z.cols(); ++k) {
                        // The old value is saved because both new entries are formed from both old
                        // ones.
                        double fk = zj[k];
                        zj[k] = s * zi[k] + c * fk;
                        zi[k] = c * zi[k] - s * fk;
                    }
                } else {
                    for (int k = 1; k <= Z.rows(); ++k) {
                        double* zk = Z.row(k);
                        double fk = zk[i];
                        zk[i] = s * zk[i - 1] + c * fk;
                        zk[i - 1] = c * zk[i - 1] - s * fk;
                    }
                }
            }
            d[l] -= p;
            e[l] = g;
            e[m] = 0;
        }
    }
    return 1;
}

void dmatrix::sort_eigen_real(dmatrix& Z, dvector& d) {
    QV_TRACE("dmatrix::sort_eigen_real");
    int n = Z.rows();
    // The order goes by magnitude, so -3 comes after 2. The second function moves an eigenvalue
    // and its column together, which keeps the pairs matched.
    vecdetail::exchange_sort(
        n, [&](int i, int j) { return std::fabs(d[i]) > std::fabs(d[j]); },
        [&](int i, int j) {
            std::swap(d[i], d[j]);
            swap_columns(Z, i, j);
        });
}

void dmatrix::sort_eigen(dmatrix& Z, dvector& re, dvector& im) {
    QV_TRACE("dmatrix::sort_eigen");
    int n = Z.rows();
    // The moduli are computed once, 3 + 4i giving 5, and must be swapped along with re and im
    // because the comparison reads them.
    dvector mod(n, n);
    for (int i = 1; i <= n; ++i) mod[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    vecdetail::exchange_sort(
        n, [&](int i, int j) { return mod[i] > mod[j]; },
        [&](int i, int j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
            std::swap(mod[i], mod[j]);
            swap_columns(Z, i, j);
        });
}

namespace {
// Whether the n x n matrix B is exactly the identity.
bool is_identity(const dmatrix& B, int n) {
    // The comparison is exact: a matrix that differs from the identity by rounding alone takes the
    // general path.
    if (B.cols() != n) return false;
    for (int i = 1; i <= n; ++i) {
        const double* r = B.row(i);
        for (int j = 0; j < n; ++j)
            if (r[j] != (j == i - 1 ? 1.0 : 0.0)) return false;
    }
    return true;
}
}  // namespace

int dmatrix::sym_eigen(dmatrix& Z, dvector& lambda, const dmatrix& A) {
    QV_TRACE("dmatrix::sym_eigen");
    int n = A.rows();
    // Z is shaped and filled while A is still being read, so Z must not be A. The input itself
    // stays unchanged.
    square_shape(Z, n);
    length_n(lambda, n);
    if (n == 0) return 1;
    // The general path's L^-1 A L^-T with L = I leaves the transpose of A;
    // taking it here keeps both paths to the same matrix.
    for (int i = 1; i <= n; ++i) {
        double* z = Z.row(i);
        for (int j = 1; j <= n; ++j) z[j - 1] = A(j, i);
    }
    dvector e(n, n);
    tridiagonalize(Z, lambda, e);
    if (tql(Z, lambda, e) == 0) return 0;
    sort_eigen_real(Z, lambda);
    // Unit columns, as the general path leaves them after its back substitution.
    dvector len(n, n);
    len.fill(0.0);
    for (int i = 1; i <= n; ++i) {
        const double* z = Z.row(i);
        // The squared column lengths are gathered row by row, so memory is read in order.
        for (int j = 1; j <= n; ++j) len[j] += z[j - 1] * z[j - 1];
    }
    for (int j = 1; j <= n; ++j) len[j] = std::sqrt(len[j]);
    for (int i = 1; i <= n; ++i) {
        double* z = Z.row(i);
        for (int j = 1; j <= n; ++j) z[j - 1] /= len[j];
    }
    return 1;
}

// With B = L L^T, the problem becomes an ordinary symmetric one for L^-1 A L^-T, whose
// eigenvectors y give x = L^-T y. A negative definite B is factored as -B and the sign is put back
// at the end: A = (2) and B = (-4) give 2 x 1/2 x 1/2 = 0.5, then -0.5.
int dmatrix::gen_sym_eigen(dmatrix& Z, dvector& lambda, const dmatrix& A, const dmatrix& B) {
    QV_TRACE("dmatrix::gen_sym_eigen");
    int n = A.rows();
    if (B.rows() != n) UNCLE("Dimension Error");
    if (is_identity(B, n)) return sym_eigen(Z, lambda, A);
    square_shape(Z, n);
    length_n(lambda, n);
    if (n == 0) return 1;
    dvector e(n, n), col(n, n), x(n, n);
    dmatrix L;
    // The diagonal of a definite matrix has a single sign, so its first element tells which of B
    // and -B to factor. If B is indefinite, cholesky reports it. n is at least 1 here.
    bool negate = B(1, 1) < 0;
    if (cholesky(L, B, negate) == 0) return 0;
    // Z = L^-1 A L^-T, one column at a time.
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) col[i] = A(i, j);
        forward_recip(L, x.elements(), col.elements());
        for (int i = 1; i <= n; ++i) Z(i, j) = x[i];
    }
    // Z holds L^-1 A, and for symmetric A its transpose is A L^-T, so a second pass of the same
    // forward solve completes L^-1 A L^-T.
    Z.transpose_square();
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) col[i] = Z(i, j);
        forward_recip(L, x.elements(), col.elements());
        for (int i = 1; i <= n; ++i) Z(i, j) = x[i];
    }
    tridiagonalize(Z, lambda, e);
    if (tql(Z, lambda, e) == 0) return 0;
    sort_eigen_real(Z, lambda);
    for (int j = 1; j <= n; ++j) {
        // Turning the sign after the sort is harmless, since the order depends on magnitudes.
        if (negate) lambda[j] = -lambda[j];
        for (int i = 1; i <= n; ++i) col[i] = Z(i, j);
        back_recip(L, x.elements(), col.elements());
        // The back substitution changes the lengths of the vectors, so each is scaled again to
        // unit length in the ordinary sense, not in the one defined by B.
        double len = std::sqrt(x.dot_serial(x));
        for (int i = 1; i <= n; ++i) Z(i, j) = x[i] / len;
    }
    return 1;
}

// The dense matrix of doubles: element matrices and Jacobian blocks of
// assembly, block preconditioners, the eigenvalue solver, the NURBS fits
// and the matrix values of the expression language.  Storage is one
// contiguous row-major block; element (i, j), 1 <= i <= rows, 1 <= j <= cols,
// is stored at (i - 1) x cols + (j - 1) from the start of the block.  The row
// capacity may exceed the rows in use: spare rows keep what they last held.
// A view borrows storage owned elsewhere and may not be released, resized,
// reshaped or moved.  Every allocation is counted in the calling thread's
// allocated bytes.
//
// Shape errors raise UNCLE "MATRIX DIMENSION ERROR" (and "MATRIX OVERWRITE"
// when a product's target is one of its operands).  The factorisations and
// eigen solvers that work on dmatrix are declared here too and live in
// dmatrixsolve.cpp and dmatrixeigen.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/containers/dvector.h"
#include "base/containers/vecmatrix.h"

struct dmatrixwork;
struct dvectorwork;

// The element traits of dmatrix.
struct dmatrix_traits {
    using value_type = double;
    static constexpr const char* name = "dmatrix";
    // The text of bstring's number format with the given digit count.
    static void format(std::string& out, double v, int digits) { dvector_traits::format(out, v, digits); }
};

// The dense matrix of doubles.
class dmatrix : public basic_matrix<dmatrix_traits> {
public:
    using basic_matrix::basic_matrix;
    dmatrix() = default;

    // ---- element operations ----

    // Every allocated element (spare rows included) = v.
    void fill(double v);
    // Every allocated element *= v.
    void scale(double v);
    // Every allocated element negated.
    void negate();
    // Square only: off-diagonal = a, diagonal = d ((0, 1) is the identity).
    void set_diag(double a, double d);
    // Square only: a(i,j) and a(j,i) both become their mean.
    void symmetrize();
    // Square only: transposes in place.
    void transpose_square();
    // c times the product of the diagonal (the determinant after lu_decompose with c its parity).
    double diag_product(double c) const;
    // a(i,j) *= v[j].
    void scale_columns(const dvector& v);
    // a(i,j) *= v[i].
    void scale_rows(const dvector& v);

    // ---- element-wise arithmetic; a shape mismatch extends with zeros ----

    // this += b.
    void add(const dmatrix& b);
    // this -= b.
    void sub(const dmatrix& b);
    // this += s b.
    void addw(double s, const dmatrix& b);
    // this(i,j) *= b(i,j) (0 outside either).
    void emul(const dmatrix& b);
    // this = a + b.
    void sum(const dmatrix& a, const dmatrix& b);
    // this = a + s b.
    void sumw(const dmatrix& a, double s, const dmatrix& b);
    // this = a .* b for a and b of one shape; this may not be a or b.
    void emul3(const dmatrix& a, const dmatrix& b);

    // ---- products ----

    // y = A x.
    void mv(dvector& y, const dvector& x) const;
    // y += A x.
    void mv_add(dvector& y, const dvector& x) const;
    // y -= A x.
    void mv_sub(dvector& y, const dvector& x) const;
    // y = A^T x.
    void mtv(dvector& y, const dvector& x) const;
    // y += A^T x.
    void mtv_add(dvector& y, const dvector& x) const;
    // y -= A^T x.
    void mtv_sub(dvector& y, const dvector& x) const;
    // Y = A X for the cols vectors of X (of one length m).
    void mv2(dvector2& Y, const dvector2& X) const;
    // Y = A^T X for the rows vectors of X (of one length m).
    void mtv2(dvector2& Y, const dvector2& X) const;
    // c = a b.
    static void mul(dmatrix& c, const dmatrix& a, const dmatrix& b);
    // c = a^T b.
    static void mul_tn(dmatrix& c, const dmatrix& a, const dmatrix& b);
    // c = a b^T (a and b of the same column count).
    static void mul_nt(dmatrix& c, const dmatrix& a, const dmatrix& b);
    // a = b^T.
    static void transpose(dmatrix& a, const dmatrix& b);

    // ---- printers ----

    // Title, then column blocks of w columns, p significant digits.
    void print(FILE* f, const char* title, int p, int w) const;
    // Title, then every row on one line, p significant digits.
    void print_all(FILE* f, const char* title, int p) const;

    // ---- factorisations and small solves (dmatrixsolve.cpp) ----

    // LU with implicit row scaling and partial pivoting, in place: the parity
    // of the row swaps, 0 when A is empty or has an all-zero row.  An exact
    // zero pivot becomes 1e-20; it, and a pivot that is zero but for rounding
    // (at most a few units in the last place of its row's largest entry),
    // are reported through zero_pivot.
    static int lu_decompose(dmatrix& A, dvector& scale, lvector& pivots, bool* zero_pivot = nullptr);
    // Solves with the factor of lu_decompose; b is permuted in place.
    static dvector& lu_backsub(const dmatrix& LU, dvector& x, dvector& b, const lvector& pivots);
    // Factors A in place and solves A x = b; raises "Singular Matrix" when A
    // is empty, has a zero row or meets a zero pivot (exactly, or but for rounding).
    static dvector& lu_solve(dmatrix& A, dvector& x, dvector& b, lvector& pivots);
    // In-place inverse by Gauss-Jordan elimination with full pivoting: 1, or 0 when singular.
    static int gaussj_invert(dmatrix& A, dmatrixwork& work);
    // The eigenvalue of largest magnitude by power iteration, 0 when the iterate vanishes.
    static double power_eigen(const dmatrix& A, double scale, double offset, double tol);
    // Cramer's rule for a 2 x 2 system: 1 and x, y set, 0 for a zero determinant.
    static int cramer2(double& x, double& y, double a11, double a12, double a21, double a22, double b1, double b2);
    // Cramer's rule for a 3 x 3 system: 1 and x, y, z set, 0 for a zero determinant.
    static int cramer3(double& x, double& y, double& z, double a11, double a12, double a13, double a21,
                       double a22, double a23, double a31, double a32, double a33, double b1, double b2, double b3);
    // Cramer on the top-left 2 x 2 block.
    static int solve2(const dmatrix& A, double& x, double& y, double b1, double b2);
    // Cramer on the top-left 3 x 3 block.
    static int solve3(const dmatrix& A, double& x, double& y, double& z, double b1, double b2, double b3);
    // solve3 of b[1..3] into x[1..3] (no resize).
    static int solve3_vector(const dmatrix& A, dvector& x, const dvector& b);
    // Sum over k = 1..m of a(i,k) a(k,j).
    static double row_col_dot(const dmatrix& A, int i, int j, int m);
    // Sum over k = 1..m of a(i, c + k) v[s + k].
    static double row_dot(const dmatrix& A, int i, int c, const dvector& v, int s, int m);

    // ---- eigenproblems (dmatrixeigen.cpp) ----

    // Cyclic Jacobi for symmetric A (its strict upper triangle is destroyed):
    // eigenvalues in d, eigenvectors in the columns of V, unsorted; returns
    // the number of rotations.
    static int jacobi_eigen(dmatrix& A, dvector& d, dmatrix& V, dmatrixwork& work);
    // R = |A|^(-1/2^k) through the Jacobi eigen decomposition; R may be A.
    static void inverse_root(dmatrix& R, const dmatrix& A, int k, dmatrixwork& work);
    // Cholesky factor of B (or -B): reciprocal diagonal, the factor mirrored
    // into the upper triangle; 1 when every pivot was positive, else 0.
    static int cholesky(dmatrix& L, const dmatrix& B, bool negate);
    // y = L^-1 b with the lower triangle of a cholesky factor.
    static void forward_recip(const dmatrix& L, double* y, const double* b);
    // x = L^-T b with the upper triangle of a cholesky factor.
    static void back_recip(const dmatrix& L, double* x, const double* b);
    // Householder reduction of symmetric Z to tridiagonal d, e; Z becomes the transformation.
    static void tridiagonalize(dmatrix& Z, dvector& d, dvector& e);
    // QL with implicit shifts on d, e, accumulating into Z: 1, or 0 after 30 iterations on one value.
    static int tql(dmatrix& Z, dvector& d, dvector& e);
    // Orders d by increasing magnitude, permuting Z's columns alike.
    static void sort_eigen_real(dmatrix& Z, dvector& d);
    // Orders re + i im by increasing modulus, permuting Z's columns alike.
    static void sort_eigen(dmatrix& Z, dvector& re, dvector& im);
    // A x = lambda x for symmetric A by Householder and QL: eigenvalues by
    // increasing magnitude, unit eigenvectors in Z's columns; 0 when the
    // iteration fails.  The answer of gen_sym_eigen with B = I, without its
    // Cholesky factor and two triangular transforms.
    static int sym_eigen(dmatrix& Z, dvector& lambda, const dmatrix& A);
    // A x = lambda B x for symmetric A and definite B: eigenvalues by increasing
    // magnitude, unit eigenvectors in Z's columns; 0 when B is not definite
    // or the iteration fails.  B exactly the identity takes sym_eigen.
    static int gen_sym_eigen(dmatrix& Z, dvector& lambda, const dmatrix& A, const dmatrix& B);

    // ---- per-thread work records (matrixpool.cpp) ----

    // The calling thread's dense work record, created on first use.
    static dmatrixwork& workspace();
    // Frees the calling thread's dense work record.
    static void free_workspace();
    // The context's curve work record, created on first use.
    static dvectorwork& vector_workspace(thread_context* context);
    // Frees the calling thread's curve work record.
    static void free_vector_workspace();
};

// a d - c b for the row-major 2 x 2 matrix (a, b; c, d).
inline double det2(double a, double b, double c, double d) { return a * d - c * b; }
// The 3 x 3 determinant of row-major a, expanded along the first row.
double det3(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
            double a33);
// r1 . (r2 x r3).
double det3_rows(const double r1[3], const double r2[3], const double r3[3]);
// Solves the 3 x 3 system of rows r1, r2, r3 and right side b into out: 1 / 0.
int solve3_rows(double out[3], const double r1[3], const double r2[3], const double r3[3], const double b[3]);
// Writes rows 0..n of a four-column double array, columns 0..n, " %g" each.
void print_array4(FILE* f, const double (*data)[4], int n, const char* title);
// Writes the title and " %g" for data[0 .. n-1] (at least data[0]), n being
// the byte at position 1 of the record.
void print_values(const unsigned char* record, FILE* f, const double* data, const char* title);

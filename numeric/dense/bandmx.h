// Band matrices and the plain two-dimensional array.
//
// `dbandmx` stores a square band matrix of order n with kl sub-diagonals
// and ku super-diagonals, one row of width kl + ku + 1 per matrix row (band
// column c of row i holds A(i, i - kl - 1 + c), so the diagonal is band
// column kl + 1).  It factors in place by LU with partial pivoting (the
// band-LU preconditioner and the Krylov iterations apply its two halves) or
// by Crout's method without pivoting (the NURBS curve fit's tridiagonal
// system).  `darray2` is a row-major array of doubles with the layout of a
// dense matrix but without views, accounting or zeroing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "numeric/dense/dmatrix.h"

// A square band matrix with its LU factors.
struct dbandmx {
    dmatrix band;           // n rows x width columns
    int kl = 0;     // sub-diagonals
    int ku = 0;     // super-diagonals
    int width = 0;  // kl + ku + 1
    dmatrix multipliers;    // n x kl: entry (k, m) eliminated row k + m at step k
    lvector pivots;         // the row swapped with row k at step k

    // The order n.
    int order() const { return band.rows(); }
    // The stored entry A(i, j) (j within the band of row i).
    double& at(int i, int j) { return band(i, j - i + kl + 1); }
    double at(int i, int j) const { return band(i, j - i + kl + 1); }

    // A zeroed band of order n (ku < 0 means ku = kl); earlier storage is
    // released.  A negative kl, or widths whose band cannot be stored, raise.
    void size(int n, int kl, int ku = -1);
    // Sets the widths and gives the band n rows of the new width (content
    // kept when the width is unchanged).
    void resize(int n, int kl, int ku = -1);
    // Zeroes the widths and releases the band.
    void release();
    // Zeroes the widths and releases the band, the multipliers and the pivots.
    void release_lu();
    // The identity of the band's order.
    void identity();
    // Transposes in place (kl must equal ku).
    void transpose();
    // y = A x.
    void mv(dvector& y, const dvector& x) const;
    // Band LU with partial pivoting in place; returns the parity of the swaps.
    // A long factorisation calls poll (when given) every hundred million or
    // so multiply-adds, so that a stop request is seen; what poll throws
    // leaves the factor unfinished.
    int lu_factor(const std::function<void()>& poll = nullptr);
    // The forward half of the LU solve: x = L^-1 P b (x may be b).
    void forward(dvector& x, const dvector& b) const;
    // The backward half of the LU solve: x = U^-1 b (x may be b).
    void backward(dvector& x, const dvector& b) const;
    // x = A^-1 b with the LU factor; b is unchanged unless it is x.
    void solve(dvector& x, const dvector& b) const;
    // Crout factorisation without pivoting, in place: L and unit upper U.
    void crout_factor();
    // x = A^-1 b with the Crout factor.
    void crout_solve(dvector& x, const dvector& b) const;
};

// A row-major array of doubles without views, accounting or zeroing.
class darray2 {
public:
    darray2() = default;
    darray2(const darray2&) = delete;
    darray2& operator=(const darray2&) = delete;
    ~darray2() { release(); }

    // Row and column counts.
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Element (i, j), 1-based.
    double& operator()(int i, int j) { return data_[std::size_t(i - 1) * cols_ + (j - 1)]; }
    double operator()(int i, int j) const { return data_[std::size_t(i - 1) * cols_ + (j - 1)]; }

    // Storage for cols x max(rows, maxrows) doubles, not initialised.
    void create(int rows, int cols, int maxrows = 0);
    // Frees the storage; every field 0.
    void release();
    // Grows the storage (same columns: flat contents kept; other columns:
    // the common block kept); new elements are not initialised.
    void resize(int rows, int cols, int maxrows = 0);
    // A copy of b's rows x cols elements.
    void copy(const darray2& b);
    // Every allocated element = v.
    void fill(double v);
    // Every row on one line, p significant digits.
    void print_all(FILE* f, const char* title, int p) const;
    // Column blocks of w columns, p significant digits, rows "%6d".
    void print(FILE* f, const char* title, int p, int w) const;

private:
    int rows_ = 0;
    int cols_ = 0;
    int capacity_ = 0;  // row capacity + 1
    int size_ = 0;      // doubles allocated
    double* data_ = nullptr;
};

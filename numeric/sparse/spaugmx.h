// The bordered sparse matrix.
//
// A SpaugMx is a SparseMx A of n rows bordered by m dense rows and columns,
// for systems that add a few global unknowns or constraints to a sparse
// system.  As one (n + m) x (n + m) matrix it is S = [A C; R D], with the
// column border C (n x m), the row border R (m x n) and the corner D (m x m).
// Vectors of length n see only A; vectors of length n + m see all of S.
#pragma once

#include <cstdio>

#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"

// The sparse part A with its borders C, R and D.
class SpaugMx : public SparseMx {
public:
    SpaugMx() = default;
    // An nrows-row sparse part with nborder border rows and columns, all zero.
    SpaugMx(int nrows, int nborder) { construct(nrows, nborder); }

    // The sparse part with n rows; the blocks shaped and cleared when m >= 1.
    void construct(int n, int m);
    // Resizes the sparse part and reshapes the blocks (kept, not cleared); m < 1 releases them.
    void resize(int n, int m);
    // Releases the sparse part and the blocks.
    void release();

    // Stores v at (i, j) of S; beyond n + m in either index nothing happens.
    void store(int i, int j, double v);
    // Element (i, j) of S; 0 beyond n + m.
    double get(int i, int j) const;
    // y = S x (x of length n + m) or y = A x (length n).
    void mv(dvector& y, const dvector& x) const;
    // y = S^T x (length n + m) or y = A^T x (length n).
    void mtv(dvector& y, const dvector& x) const;
    // Rows scaled by s (length n: A and C only).
    void rowscale(const dvector& s);
    // Columns scaled by s (length n: A and R only).
    void columnscale(const dvector& s);
    // This matrix becomes S^T.
    void transpose(const SpaugMx& S);
    // The sparse part and the three blocks.
    void print(FILE* f, const char* title) const;

    Mutex lock2;     // a second lock (no operation takes it)
    int m = 0;       // border rows and columns
    int n = 0;       // size of the sparse part
    int nm = 0;      // n + m
    dmatrix R;       // m x n, "Row Augment"
    dmatrix C;       // n x m, "Column Augment"
    dmatrix D;       // m x m, "Diag Augment"
};

// The bordered sparse matrix: shape, elements, products, scalings, transpose.
#include "numeric/sparse/spaugmx.h"

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

// An already fitting block is not resized, so it keeps its elements unless clear is set.
void shape_block(dmatrix& M, int r, int c, bool clear) {
    if (M.rows() != r || M.cols() != c) M.Resize(r, c, 0);
    if (clear) M.fill(0.0);
}

}  // namespace

void SpaugMx::construct(int nn, int mm) {
    QV_TRACE("spaugmx::construct");
    SparseMx::construct(nn, nn);
    n = nn;
    m = mm;
    nm = nn + mm;
    if (mm >= 1) {
        shape_block(R, mm, nn, true);
        shape_block(C, nn, mm, true);
        shape_block(D, mm, mm, true);
    }
}

void SpaugMx::resize(int nn, int mm) {
    QV_TRACE("SpaugMx::resize");
    n = nn;
    m = mm;
    nm = nn + mm;
    SparseMx::resize(nn, -1);
    if (mm < 1) {
        R.Release();
        C.Release();
        D.Release();
        return;
    }
    shape_block(R, mm, nn, false);
    shape_block(C, nn, mm, false);
    shape_block(D, mm, mm, false);
}

void SpaugMx::release() {
    SparseMx::release();
    R.Release();
    C.Release();
    D.Release();
    n = m = nm = 0;
}

void SpaugMx::store(int i, int j, double v) {
    if (i < 1 || j < 1 || i > nm || j > nm) return;
    // Indices count from 1, and the block is chosen by which side of n each index lies on. With n
    // = 100 and m = 2, (101, 3) goes to R(1, 3) and (102, 101) to D(2, 1).
    if (i <= n && j <= n)
        SparseMx::store(i, j, v);
    else if (i <= n)
        C(i, j - n) = v;
    else if (j <= n)
        R(i - n, j) = v;
    else
        D(i - n, j - n) = v;
}

double SpaugMx::get(int i, int j) const {
    if (i < 1 || j < 1 || i > nm || j > nm) return 0.0;
    if (i <= n && j <= n) return SparseMx::get(i, j);
    if (i <= n) return C(i, j - n);
    if (j <= n) return R(i - n, j);
    return D(i - n, j - n);
}

namespace {

// The first n and the last m elements of a vector of length n + m, as views.
struct split {
    // Both views share the vector's storage, so writing through them changes the vector itself. It
    // must not be resized while a split of it is in use.
    dvector_view a, b;
    split(const dvector& v, int n, int m)
        : a(const_cast<double*>(v.elements()), n), b(const_cast<double*>(v.elements()) + n, m) {}
};

}  // namespace

void SpaugMx::mv(dvector& y, const dvector& x) const {
    QV_TRACE("SpaugMx::mv");
    // This comes before the views are made, since they keep pointers into y's storage.
    if (y.count() != x.count()) y.resize(x.count(), -1);
    if (x.count() == n) {
        SparseMx::mv(y, x);
        return;
    }
    // With no border nm equals n, and the branch above has already answered. Other lengths leave y
    // without a product.
    if (x.count() != nm || m < 1) return;
    split xs(x, n, m), ys(y, n, m);
    // The plain products set their half of y and the _add ones add to it, so the order within each
    // half matters. x and y must be different vectors: ys.a is written before R reads xs.a.
    SparseMx::mv(ys.a, xs.a);
    C.mv_add(ys.a, xs.b);
    R.mv(ys.b, xs.a);
    D.mv_add(ys.b, xs.b);
}

void SpaugMx::mtv(dvector& y, const dvector& x) const {
    QV_TRACE("SpaugMx::mtv");
    if (y.count() != x.count()) y.resize(x.count(), -1);
    if (x.count() == n) {
        SparseMx::mtv(y, x);
        return;
    }
    if (x.count() != nm || m < 1) return;
    split xs(x, n, m), ys(y, n, m);
    SparseMx::mtv(ys.a, xs.a);
    // In S^T = [A^T R^T; C^T D^T] the borders swap roles, so R feeds the first n elements and C
    // the last m.
    R.mtv_add(ys.a, xs.b);
    C.mtv(ys.b, xs.a);
    D.mtv_add(ys.b, xs.b);
}

void SpaugMx::rowscale(const dvector& s) {
    QV_TRACE("SpaugMx::rowscale");
    if (s.count() == n) {
        SparseMx::rowscale(s, 1, 0);
        // The first n rows of S run through A and C, so C is scaled along with A.
        if (m >= 1) C.scale_rows(s);
        return;
    }
    if (s.count() != nm || m < 1) return;
    split ss(s, n, m);
    SparseMx::rowscale(ss.a, 1, 0);
    C.scale_rows(ss.a);
    R.scale_rows(ss.b);
    D.scale_rows(ss.b);
}

void SpaugMx::columnscale(const dvector& s) {
    QV_TRACE("SpaugMx::columnscale");
    if (s.count() == n) {
        SparseMx::columnscale(s, 1, 0);
        // The first n columns of S run through A and R, so here R goes along with A.
        if (m >= 1) R.scale_columns(s);
        return;
    }
    if (s.count() != nm || m < 1) return;
    split ss(s, n, m);
    SparseMx::columnscale(ss.a, 1, 0);
    R.scale_columns(ss.a);
    C.scale_columns(ss.b);
    D.scale_columns(ss.b);
}

void SpaugMx::transpose(const SpaugMx& S) {
    QV_TRACE("SpaugMx::transpose");
    SparseMx::transpose(*this, S);
    n = S.n;
    m = S.m;
    nm = S.nm;
    if (m >= 1) {
        // The new row border is C^T and the new column border R^T. S must be another object,
        // because R is overwritten before S.R is read.
        dmatrix::transpose(R, S.C);
        dmatrix::transpose(C, S.R);
        dmatrix::transpose(D, S.D);
    } else {
        R.Release();
        C.Release();
        D.Release();
    }
}

void SpaugMx::print(FILE* f, const char* title) const {
    SparseMx::print(f, title);
    if (m < 1) return;
    R.print(f, "Row Augment", 10, 10);
    C.print(f, "Column Augment", 10, 10);
    D.print(f, "Diag Augment", 10, 10);
}

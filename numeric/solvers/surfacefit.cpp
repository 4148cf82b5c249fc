// The fits of NURBS surfaces to values on a rectangular grid (see
// surfacefit.h).  The bicubic fit's system has one row per control node:
// E-E, E-I, I-E and I-I nodes interpolate the data through the tensor
// basis, D nodes set the second derivative across the border to zero.  The
// system is unsymmetric and solved by the sparse iterative solvers into the
// net's own storage.
#include "numeric/solvers/surfacefit.h"

#include "base/containers/dvectorpool.h"
#include "base/runtime/rtexception.h"
#include "numeric/solvers/sparsecg.h"

namespace {
// The node kinds of one direction: E at both ends, D next to them, I inside.
enum node_kind { node_end, node_derivative, node_interior };

// The one-direction condition of node i (1 .. n + 2) of a basis over the
// coordinates w(1 .. n): up to three (node, coefficient) pairs.
struct condition {
    node_kind kind = node_end;
    int count = 0;
    int node[3] = {};
    double coef[3] = {};
};

condition node_condition(const dnurbcurve& b, const dvector& w, int n, int i) {
    condition c;
    double t[4];
    if (i == 1 || i == n + 2) {
        c.kind = node_end;
        c.count = 1;
        c.node[0] = i;
        c.coef[0] = 1;
    } else if (i == 2) {
        c.kind = node_derivative;
        b.get_ddbasis(t, w[1], 1);
        c.count = 3;
        for (int k = 0; k < 3; ++k) {
            c.node[k] = 1 + k;
            c.coef[k] = t[k];
        }
    } else if (i == n + 1) {
        c.kind = node_derivative;
        b.get_ddbasis(t, w[n], n - 1);
        c.count = 3;
        for (int k = 0; k < 3; ++k) {
            c.node[k] = n + k;
            c.coef[k] = t[k + 1];
        }
    } else {
        c.kind = node_interior;
        b.get_basis(t, w[i - 1], i - 1);
        c.count = 3;
        for (int k = 0; k < 3; ++k) {
            c.node[k] = i - 1 + k;
            c.coef[k] = t[k];
        }
    }
    return c;
}

// The data index of node i: 1, i - 1 inside, n at the far end.
int data_index(int i, int n) { return i == 1 ? 1 : (i == n + 2 ? n : i - 1); }
bool is_derivative_node(int i, int n) { return i == 2 || i == n + 1; }

void require_grid(const dvector& u, const dvector& v, const dvector2& Y) {
    if (u.count() < 2 || v.count() < 2) UNCLE("Spline surface needs at least two coordinates in each direction");
    for (const dvector* w : {&u, &v})
        for (int k = 2; k <= w->count(); ++k)
            if (!((*w)[k] > (*w)[k - 1])) UNCLE("Spline parameters must increase strictly");
    if (Y.count() != u.count()) UNCLE("MATRIX DIMENSION ERROR");
    for (int a = 1; a <= u.count(); ++a)
        if (Y[a].count() != v.count()) UNCLE("MATRIX DIMENSION ERROR");
}
}  // namespace

void surfit(dnurbsurf& surf, const dvector& u, const dvector& v, const dvector2& Y, int degree, int mode) {
    QV_TRACE("dnurbsurf::surfit");
    if (degree == 3) {
        surfit3(surf, u, v, Y, mode);
        return;
    }
    if (degree != 1) TRAP("Unimplemented Nurb Degree");
    require_grid(u, v, Y);
    surf.ub.build_param(u, 1, mode);
    surf.vb.build_param(v, 1, mode);
    int nu = u.count(), nv = v.count();
    surf.net.resize(nu, nv, 1, 0);
    for (int a = 1; a <= nu; ++a)
        for (int b = 1; b <= nv; ++b) surf.net.at(a, b, 1) = Y[a][b];
}

void surfit_matrix(dnurbsurf& surf, SparseMx& matrix, const dvector& u, const dvector& v, int degree, int mode) {
    QV_TRACE("dnurbsurf::surfit_matrix");
    surf.ub.build_fit_param(u, degree, mode);
    surf.vb.build_fit_param(v, degree, mode);
    int nu = u.count(), nv = v.count();
    int Mv = nv + 2, N = (nu + 2) * Mv;
    matrix.resize(N, N);
    auto node = [Mv](int i, int j) { return (i - 1) * Mv + j; };
    for (int i = 1; i <= nu + 2; ++i) {
        condition ci = node_condition(surf.ub, u, nu, i);
        for (int j = 1; j <= Mv; ++j) {
            condition cj = node_condition(surf.vb, v, nv, j);
            int k = node(i, j);
            bool di = ci.kind == node_derivative, dj = cj.kind == node_derivative;
            if (!di && !dj) {
                for (int r = 0; r < ci.count; ++r)
                    for (int s = 0; s < cj.count; ++s)
                        matrix.store(k, node(ci.node[r], cj.node[s]), ci.coef[r] * cj.coef[s]);
            } else if (dj && !di) {
                for (int s = 0; s < cj.count; ++s) matrix.store(k, node(i, cj.node[s]), cj.coef[s]);
            } else if (di && !dj) {
                for (int r = 0; r < ci.count; ++r) matrix.store(k, node(ci.node[r], j), ci.coef[r]);
            } else {
                for (int r = 0; r < ci.count; ++r) matrix.store(k, node(ci.node[r], j), ci.coef[r]);
                for (int s = 0; s < cj.count; ++s) {
                    if (cj.node[s] == j)
                        matrix.add(k, node(i, j), cj.coef[s]);
                    else
                        matrix.store(k, node(i, cj.node[s]), cj.coef[s]);
                }
            }
        }
    }
}

void surfit3(dnurbsurf& surf, const dvector& u, const dvector& v, const dvector2& Y, int mode) {
    QV_TRACE("dnurbsurf::surfit3");
    require_grid(u, v, Y);
    int nu = u.count(), nv = v.count();
    int Mv = nv + 2, N = (nu + 2) * Mv;
    dvectorpool vpool;
    SparseMx matrix;  // the system's rows live only as long as the fit
    surfit_matrix(surf, matrix, u, v, 3, mode);
    surf.net.resize(nu + 2, Mv, 1, 0);
    dvector b(N);
    for (int i = 1; i <= nu + 2; ++i)
        for (int j = 1; j <= Mv; ++j)
            if (!is_derivative_node(i, nu) && !is_derivative_node(j, nv))
                b[(i - 1) * Mv + j] = Y[data_index(i, nu)][data_index(j, nv)];
    double bb = b.dot_serial(b);
    // The unknowns are the net's own storage, node (i, j) at (i - 1) Mv + j.
    dvector_view x(surf.net.m.elements(), N);
    dvector r;
    // Lanczos without preconditioning first.  It can break down on this
    // unsymmetric system (square grids do it), so a net that does not solve
    // the system is never kept: LSQR, slower but safe, gets a second try.
    for (int method : {cg_lanczos, cg_lsqr}) {
        sparsecg_control rec;
        sparsecg::init(rec);
        rec.method = method;
        rec.preconditioner = pc_none;
        rec.vpool = &vpool;
        // A relative tolerance lets the solve stop once it has converged;
        // with none it runs on into round-off, where it can blow up.
        rec.t1 = 1e-12;
        surf.net.m.fill(0);
        sparsecg::cg(rec, matrix, x, b);
        matrix.mv(r, x);
        double rr = 0;
        for (int k = 1; k <= N; ++k) rr += (r[k] - b[k]) * (r[k] - b[k]);
        if (rr <= 1e-16 * bb) return;
    }
    UNCLE("Spline surface fit failed to converge");
}

// What the assembly tests share: a problem whose conditions lie beside
// region 1 and the leaf of its variable, and what they check an assembled
// system with: random vectors, the Jacobian against differences of the
// residual, and one Newton step solved by dense LU.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/text/bstring.h"
#include "expr/analysis/analysis.h"
#include "expr/trees/trees.h"
#include "fem/assembly/assembly.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"

namespace asmcheck {

// A problem whose conditions lie beside region 1.
class one_region_problem : public analysis_problem {
public:
    void bc_compartments(int, int, lvector& out) override {
        out.create(1);
        out[1] = 1;
    }
};

// The leaf of variable 1, shown under the name.
inline tree* u_leaf(const bstring* name) {
    tree* t = trees::make_node(ops::varble, 1);
    t->name = name;
    return t;
}

// n values drawn evenly from [lo, hi] by a generator seeded with seed.
inline dvector random_vector(int n, unsigned seed, double lo = -1, double hi = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    dvector v(n);
    for (int i = 1; i <= n; ++i) v[i] = d(rng);
    return v;
}

// How far J v lies from the difference quotient of the residual along v.
struct mismatch {
    double worst = 0;  // largest |(F(u + eps v) - F(u)) / eps - J v|
    double scale = 0;  // largest |J v|
    // worst relative to scale (1 when J v is zero).
    double relative() const { return scale > 0 ? worst / scale : 1.0; }
};

// J assembled at u (into *J when given) against forward differences of the
// residual along v with step eps.
inline mismatch fd_check(fem::assembly& A, const dvector& u, const dvector& v, SparseMx* J = nullptr,
                         double eps = 1e-6) {
    const int n = A.equations().nunknowns;
    SparseMx own;
    SparseMx& K = J ? *J : own;
    A.jacobian(K, u, nullptr);
    dvector Jv, F0, F1, up(n);
    K.mv(Jv, v);
    for (int i = 1; i <= n; ++i) up[i] = u[i] + eps * v[i];
    A.residual(F0, u, nullptr);
    A.residual(F1, up, nullptr);
    mismatch r;
    for (int i = 1; i <= n; ++i) r.scale = std::max(r.scale, std::fabs(Jv[i]));
    for (int i = 1; i <= n; ++i) r.worst = std::max(r.worst, std::fabs((F1[i] - F0[i]) / eps - Jv[i]));
    return r;
}

// One Newton step of F(u) = S from u0, the Jacobian solved by dense LU
// (the assembly on the pool when one is given); returns the new values.
inline dvector newton_step(fem::assembly& A, const dvector& u0, ServiceThreadVector* pool = nullptr) {
    const int n = A.equations().nunknowns;
    dvector F, S;
    SparseMx J;
    A.residual(F, u0, pool);
    A.source(S, u0, pool);
    A.jacobian(J, u0, pool);
    dmatrix M;
    J.to_dense(M, 0);
    dvector b(n), x(n);
    for (int i = 1; i <= n; ++i) b[i] = S[i] - F[i];
    lvector piv;
    dmatrix::lu_solve(M, x, b, piv);
    for (int i = 1; i <= n; ++i) x[i] += u0[i];
    return x;
}

}  // namespace asmcheck

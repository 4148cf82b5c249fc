// The six Krylov methods of the iterative solver.
//
// Each method is one routine of five phases: 0 takes its work vectors from
// the run's vector pool, 1 forms the initial residual and direction, 2 does
// one iteration, 3 maps the iterate back to the unknowns of the given system
// after the run, 4 gives the work vectors back.  A method keeps its state in
// the solver record and sets rr, the residual sum of squares that the driver
// reads.  A method that meets a division it cannot make (a zero pivot of its
// recurrences) or an exactly zero residual sets the record's breakdown flag
// and leaves the iterate as it is; the driver then decides from the true
// residual whether the run has converged.
#include <cmath>
#include <string>

#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "numeric/dense/bandmx.h"
#include "numeric/dense/dtensor.h"
#include "numeric/solvers/amg.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"
#include "numeric/sparse/sparsepack.h"

namespace sparsecg {

namespace {

using V = dvector;

inline double dot(sparsecg_control& c, const V& a, const V& b) { return a.dot(b, 0, c.pool); }
// y += a x.
inline void axpy(sparsecg_control& c, V& y, double a, const V& x) { y.zaxpy(a, x, y, c.pool); }
// p = r + beta p.
inline void xpby(sparsecg_control& c, V& p, const V& r, double beta) { p.zaxpby(1.0, r, beta, p, c.pool); }
inline void copy(sparsecg_control& c, V& z, const V& y) { z.copy(y, c.pool); }
// z = d .* y.
inline void scale(sparsecg_control& c, V& z, const V& y) { z.prod(*c.d, y, c.pool); }
inline void Amul(sparsecg_control& c, V& y, const V& x) {
    if (c.packA)
        c.packA->mv(y, x, c.pool);
    else if (c.amg_products)
        c.amg->finest_product(y, x, c.pool);
    else
        c.A->mvthread(y, x, c.pool);
}
// The two sweeps of the incomplete Cholesky factor.
inline void ic_forward(sparsecg_control& c, V& z, const V& r) {
    if (c.packP)
        c.packP->ic_forward(z, r, c.pool);
    else
        c.P->ic_forward(z, r);
}
inline void ic_backward(sparsecg_control& c, V& z, const V& y) {
    if (c.packP)
        c.packP->ic_backward(z, y, c.pool);
    else
        c.P->ic_backward(z, y);
}
inline void ic_solve(sparsecg_control& c, V& z, const V& r) {
    ic_forward(c, z, r);
    ic_backward(c, z, z);
}
inline void Atmul(sparsecg_control& c, V& y, const V& x) { c.A->mtvthread(y, x, c.pool, c.vpool); }

[[noreturn]] void unsupported(const sparsecg_control& c) {
    std::string m = std::string("The solver method ") + method_names[c.method] + " does not support the " +
                    (c.preconditioner >= 0 && c.preconditioner <= 8 ? precond_names[c.preconditioner] : "unknown") +
                    " preconditioner";
    UNCLE(m);
}

// Whether the method of the record applies the incomplete Cholesky form of code 4.
inline bool symmetric_method(const sparsecg_control& c) {
    return c.method == cg_orthomin || c.method == cg_pcg || c.method == cg_vandenberg;
}

// Whether code 4's factor is applied in its incomplete Cholesky form: by the
// symmetric methods, and by every method when the factor was made without a
// pivot vector and a numbering of its own (a symmetric system's factor, which
// has no other form).
inline bool cholesky_form(const sparsecg_control& c) { return !c.ilu_order && (symmetric_method(c) || !c.d); }

// z = M^-1 y with an incomplete factor made in its own numbering: y taken
// into the factor's order, solved there, and the answer put back.
template <class Solve>
void in_factor_order(sparsecg_control& c, V& z, const V& y, Solve solve) {
    const std::vector<int>& o = *c.ilu_order;
    const int n = y.count();
    V t(n), u(n);
    for (int p = 1; p <= n; ++p) t[p] = y[o[std::size_t(p)]];
    solve(u, t);
    if (z.count() != n) z.resize(n, -1);
    for (int p = 1; p <= n; ++p) z[o[std::size_t(p)]] = u[p];
}

// z = M^-1 y by the nonsymmetric incomplete factor.
void ilu_apply(sparsecg_control& c, V& z, const V& y) {
    auto solve = [&c](V& to, const V& from) {
        if (c.packP) c.packP->lu_solve(to, *c.d, from, c.pool);
        else c.P->lu_solve(to, *c.d, from);
    };
    if (c.ilu_order) in_factor_order(c, z, y, solve);
    else solve(z, y);
}

// z = M^-T y by the nonsymmetric incomplete factor.
void ilu_apply_t(sparsecg_control& c, V& z, const V& y) {
    auto solve = [&c](V& to, const V& from) { c.P->lu_solvet(to, *c.d, from); };
    if (c.ilu_order) in_factor_order(c, z, y, solve);
    else solve(z, y);
}

// z = M^-1 y by the record's preconditioner.
void precond(sparsecg_control& c, V& z, const V& y) {
    switch (c.preconditioner) {
    case pc_none: copy(c, z, y); return;
    case pc_dinv:
    case pc_ata: scale(c, z, y); return;
    case pc_binv: c.P->mvthread(z, y, c.pool); return;
    case pc_ilu:
        if (cholesky_form(c))
            ic_solve(c, z, y);
        else
            ilu_apply(c, z, y);
        return;
    case pc_blu: c.band->solve(z, y); return;
    case pc_sgs: c.A->sgs_solve(z, y); return;
    case pc_bsgs: c.A->bsgs_solve(z, *c.T, y); return;
    case pc_amg: c.amg->apply(z, y, c.pool); return;
    default: unsupported(c);
    }
}

// z = M^-T y.
void precond_t(sparsecg_control& c, V& z, const V& y) {
    switch (c.preconditioner) {
    case pc_none: copy(c, z, y); return;
    case pc_dinv:
    case pc_ata: scale(c, z, y); return;
    case pc_binv: c.P->mtvthread(z, y, c.pool, c.vpool); return;
    case pc_ilu:
        if (cholesky_form(c))
            ic_solve(c, z, y);
        else
            ilu_apply_t(c, z, y);
        return;
    case pc_sgs: c.A->sgs_solvet(z, y); return;
    case pc_bsgs: c.A->bsgs_solvet(z, *c.T, y); return;
    default: unsupported(c);
    }
}

// Refuses the combinations that leave a vector unformed.
void check_supported(const sparsecg_control& c, int highest, bool sgs, bool bsgs, bool band) {
    const int k = c.preconditioner;
    if (k == pc_amg) {  // the cycle is symmetric: conjugate gradients only
        if (c.method == cg_pcg && c.amg && c.amg->ready()) return;
        unsupported(c);
    }
    if (k < 0 || k > 7) unsupported(c);
    if (k <= highest && (k != pc_blu || band)) return;
    if (k == pc_blu && band) return;
    if (k == pc_sgs && sgs) return;
    if (k == pc_bsgs && bsgs) return;
    unsupported(c);
}

V* take(sparsecg_control& c, int n) { return &c.vpool->get_work(n, n); }
void give(sparsecg_control& c, V*& v) {
    if (v) c.vpool->free_work(*v);
    v = nullptr;
}

// The work slots a method takes in phase 0 and gives back in phase 4.
using C = sparsecg_control;
using slot = dvector* C::*;
template <std::size_t N>
void take_slots(sparsecg_control& c, int n, const slot (&s)[N]) {
    for (slot m : s) c.*m = take(c, n);
}
template <std::size_t N>
void give_slots(sparsecg_control& c, const slot (&s)[N]) {
    for (slot m : s) give(c, c.*m);
}

// Splits r == 0 from a true breakdown for the driver.
inline void flag_if_zero(sparsecg_control& c) {
    if (c.rr == 0.0) c.breakdown = 1;
}

}  // namespace

// --- Orthomin: CG on M1^-1 A M2^-1 --------------------------------------------

// M1^-1 applied to v into y.
static void left_split(sparsecg_control& c, V& y, const V& v) {
    switch (c.preconditioner) {
    case pc_none: copy(c, y, v); return;
    case pc_dinv:
    case pc_ata: scale(c, y, v); return;
    case pc_binv: c.P->mvthread(y, v, c.pool); return;
    case pc_ilu: ic_forward(c, y, v); return;
    case pc_blu: c.band->forward(y, v); return;
    default: unsupported(c);
    }
}

// M2^-1 applied to v into y (y may be v for codes 0, 1, 2, 4 and 5).
static void right_split(sparsecg_control& c, V& y, const V& v) {
    switch (c.preconditioner) {
    case pc_none: copy(c, y, v); return;
    case pc_dinv:
    case pc_ata: scale(c, y, v); return;
    case pc_binv: c.P->mvthread(y, v, c.pool); return;
    case pc_ilu: ic_backward(c, y, v); return;
    case pc_blu: c.band->backward(y, v); return;
    default: unsupported(c);
    }
}

bool AvO(sparsecg_control& c, V& y, V& v) {
    if (c.preconditioner > pc_blu) return false;
    if (c.preconditioner == pc_none) {
        Amul(c, y, v);
        return true;
    }
    right_split(c, y, v);
    Amul(c, *c.z, y);
    left_split(c, y, *c.z);
    return true;
}

namespace {

// x += alpha p and r -= alpha q, with the sums of squares of the new r and x.
struct orthomin_update {
    double* x;
    double* r;
    const double* p;
    const double* q;
    double alpha;
    double rr[ServiceThreadVector::max_workers + 1];
    double xx[ServiceThreadVector::max_workers + 1];

    void rows(int lo, int hi, double& rr_sum, double& xx_sum) const {
        double a = 0.0, b = 0.0;
        const double minus = -alpha;
        for (int i = lo; i <= hi; ++i) {
            const double xi = x[i] + alpha * p[i];
            const double ri = r[i] + minus * q[i];
            x[i] = xi;
            r[i] = ri;
            a += ri * ri;
            b += xi * xi;
        }
        rr_sum = a;
        xx_sum = b;
    }
    static void job(void* arg, int lo, int hi, int worker) {
        auto* u = static_cast<orthomin_update*>(arg);
        u->rows(lo, hi, u->rr[worker], u->xx[worker]);
    }
};

// One Orthomin iteration with the packed incomplete Cholesky factor in three
// passes: the backward sweep (taking p = r + beta p of the previous
// iteration first), the product with A fused into the forward sweep (with
// p . q), and the update of x and r (with r . r and x . x).  The same
// arithmetic as the separate kernels, but for the order of the sums.
void orthomin_fused_step(sparsecg_control& c) {
    const int n = c.b->count();
    c.pq_old = c.pq;
    c.packP->ic_backward_update(*c.z, *c.p, *c.r, c.p_stale != 0, c.beta, c.pool);
    c.p_stale = 0;
    c.pq = c.packP->ic_forward_product(*c.q, *c.packA, *c.z, *c.p, c.pool);
    if (c.pq == 0.0) {  // K p = 0: nothing to step along
        c.breakdown = 1;
        return;
    }
    c.alpha = c.rr / c.pq;
    orthomin_update u{base1(*c.x), base1(*c.r), base1(*c.p), base1(*c.q), c.alpha, {}, {}};
    double rr = 0.0, xx = 0.0;
    const int T = pool_threads_for(c.pool, n);
    if (T < 2) {
        u.rows(1, n, rr, xx);
    } else {
        c.pool->run(&orthomin_update::job, &u, n, "sparsecg::orthomin");
        rr = u.rr[1];
        xx = u.xx[1];
        for (int w = 2; w <= T; ++w) {
            rr += u.rr[w];
            xx += u.xx[w];
        }
    }
    c.xx = xx;
    c.rr_old = c.rr == 0.0 ? 1.0 : c.rr;
    c.rr = rr;
    c.beta = c.rr / c.rr_old;
    c.p_stale = 1;
    flag_if_zero(c);
}

// Whether Orthomin runs the fused iteration: the packed factor and matrix are there.
inline bool orthomin_fused(const sparsecg_control& c) {
    return c.preconditioner == pc_ilu && c.packP && c.packA && c.packP->rows() == c.packA->rows();
}

}  // namespace

constexpr slot orthomin_slots[] = {&C::r, &C::p, &C::z, &C::q};
void do_orthomin(sparsecg_control& c, int phase) {
    const int n = c.b->count();
    switch (phase) {
    case 0:
        check_supported(c, pc_blu, false, false, true);
        take_slots(c, n, orthomin_slots);
        break;
    case 1:
        c.pq = 0;
        c.p_stale = 0;
        left_split(c, *c.r, *c.b);
        copy(c, *c.p, *c.r);
        c.rr = dot(c, *c.r, *c.r);
        break;
    case 2: {
        if (orthomin_fused(c)) {
            orthomin_fused_step(c);
            break;
        }
        c.pq_old = c.pq;
        AvO(c, *c.q, *c.p);
        c.pq = dot(c, *c.p, *c.q);
        if (c.pq == 0.0) {  // K p = 0: nothing to step along
            c.breakdown = 1;
            return;
        }
        c.alpha = c.rr / c.pq;
        axpy(c, *c.x, c.alpha, *c.p);
        axpy(c, *c.r, -c.alpha, *c.q);
        c.rr_old = c.rr == 0.0 ? 1.0 : c.rr;
        c.rr = dot(c, *c.r, *c.r);
        c.beta = c.rr / c.rr_old;
        xpby(c, *c.p, *c.r, c.beta);
        flag_if_zero(c);
        break;
    }
    case 3:
        if (c.preconditioner == pc_binv) {
            copy(c, *c.z, *c.x);
            c.P->mvthread(*c.x, *c.z, c.pool);
        } else if (c.preconditioner != pc_none) {
            right_split(c, *c.x, *c.x);
        }
        break;
    case 4:
        give_slots(c, orthomin_slots);
        break;
    }
}

// --- BiCGSTAB, right-preconditioned --------------------------------------------

// Keeps r = b - A x: the directions p are formed unpreconditioned and
// preconditioned into p-tilde before each product, s = r - alpha v into z
// and preconditioned into s-hat.  With code 0 it is the textbook method.
constexpr slot bicgstab_slots[] = {&C::r, &C::p, &C::z, &C::q, &C::rhat, &C::shat, &C::t, &C::ptil};
void do_bicgstab(sparsecg_control& c, int phase) {
    const int n = c.b->count();
    switch (phase) {
    case 0:
        check_supported(c, pc_ilu, true, true, false);
        take_slots(c, n, bicgstab_slots);
        break;
    case 1:
        copy(c, *c.r, *c.b);
        copy(c, *c.rhat, *c.r);
        c.rho = dot(c, *c.rhat, *c.r);
        c.rr = c.rho;
        copy(c, *c.p, *c.r);
        c.omega = 1.0;
        break;
    case 2: {
        V& v = *c.q;
        precond(c, *c.ptil, *c.p);
        Amul(c, v, *c.ptil);
        c.pq_old = c.pq;
        c.pq = dot(c, *c.rhat, v);
        if (c.pq == 0.0 || c.rho == 0.0) {
            c.breakdown = 1;
            return;
        }
        c.alpha = c.rho / c.pq;
        c.z->zaxpy(-c.alpha, v, *c.r, c.pool);  // s = r - alpha v
        precond(c, *c.shat, *c.z);
        Amul(c, *c.t, *c.shat);
        c.tt = dot(c, *c.t, *c.t);
        c.ts = dot(c, *c.t, *c.z);
        axpy(c, *c.x, c.alpha, *c.ptil);
        if (c.tt == 0.0) {  // A s-hat = 0: s is the residual; stop with it
            copy(c, *c.r, *c.z);
            c.rr = dot(c, *c.r, *c.r);
            c.breakdown = 1;
            return;
        }
        c.omega = c.ts / c.tt;
        axpy(c, *c.x, c.omega, *c.shat);
        c.r->zaxpy(-c.omega, *c.t, *c.z, c.pool);  // r = s - omega t
        c.rho_old = c.rho == 0.0 ? 1.0 : c.rho;
        c.rho = dot(c, *c.rhat, *c.r);
        c.rr = dot(c, *c.r, *c.r);
        if (c.omega == 0.0) {
            c.breakdown = 1;
            return;
        }
        c.beta = (c.alpha / c.omega) * (c.rho / c.rho_old);
        axpy(c, *c.p, -c.omega, v);     // p = p - omega v
        xpby(c, *c.p, *c.r, c.beta);    // p = r + beta p
        flag_if_zero(c);
        break;
    }
    case 4:
        give_slots(c, bicgstab_slots);
        break;
    }
}

// --- Lanczos: left-preconditioned biconjugate gradients ----------------------

constexpr slot lanczos_slots[] = {&C::r, &C::p, &C::z, &C::q, &C::rhat, &C::ptil, &C::qtil};
void do_lanczos(sparsecg_control& c, int phase) {
    const int n = c.b->count();
    switch (phase) {
    case 0:
        check_supported(c, pc_ilu, true, true, false);
        take_slots(c, n, lanczos_slots);
        break;
    case 1:
        precond(c, *c.r, *c.b);
        copy(c, *c.p, *c.r);
        copy(c, *c.rhat, *c.r);
        copy(c, *c.ptil, *c.rhat);
        c.rho = dot(c, *c.rhat, *c.r);
        c.rr = c.rho;
        break;
    case 2: {
        c.pq_old = c.pq;
        if (c.preconditioner == pc_none) {
            Atmul(c, *c.qtil, *c.ptil);
            Amul(c, *c.q, *c.p);
        } else {
            precond_t(c, *c.q, *c.ptil);
            Atmul(c, *c.qtil, *c.q);
            Amul(c, *c.z, *c.p);
            precond(c, *c.q, *c.z);
        }
        c.pq = dot(c, *c.ptil, *c.q);
        if (c.pq != 0.0)
            c.alpha = c.rho / c.pq;
        else
            c.pq = 1.0;  // continue with the previous step
        if (c.alpha == 0.0) c.alpha = 0.01;
        axpy(c, *c.x, c.alpha, *c.p);
        axpy(c, *c.r, -c.alpha, *c.q);
        axpy(c, *c.rhat, -c.alpha, *c.qtil);
        c.rho_old = c.rho == 0.0 ? 1.0 : c.rho;
        c.rho = dot(c, *c.rhat, *c.r);
        c.rr = dot(c, *c.r, *c.r);
        c.beta = c.rho / c.rho_old;
        if (c.beta == 0.0) c.beta = 1.0;
        xpby(c, *c.p, *c.r, c.beta);
        xpby(c, *c.ptil, *c.rhat, c.beta);
        flag_if_zero(c);
        break;
    }
    case 4:
        give_slots(c, lanczos_slots);
        break;
    }
}

// --- Vandenberg: CG on the normal equations of A C ----------------------------

// The conjugate gradient step along p with q = A p and the curvature pq:
// x += alpha p, r -= alpha q with alpha = rho / pq; false (a breakdown) when
// pq is exactly 0.
static bool cg_step(sparsecg_control& c, double pq) {
    c.pq = pq;
    if (pq == 0.0) {
        c.breakdown = 1;
        return false;
    }
    c.alpha = c.rho / pq;
    axpy(c, *c.x, c.alpha, *c.p);
    axpy(c, *c.r, -c.alpha, *c.q);
    c.rr = dot(c, *c.r, *c.r);
    c.rho_old = c.rho == 0.0 ? 1.0 : c.rho;
    return true;
}

// Forms q <- C C^T q (C = identity, D, P or the symmetric incomplete
// Cholesky solve) and returns the squared norm of C^T q.
static double normal_precond(sparsecg_control& c, V& q) {
    switch (c.preconditioner) {
    case pc_none: return dot(c, q, q);
    case pc_dinv:
    case pc_ata:
        scale(c, *c.z, q);
        scale(c, q, *c.z);
        return dot(c, *c.z, *c.z);
    case pc_binv:
        c.P->mtvthread(*c.z, q, c.pool, c.vpool);
        c.P->mvthread(q, *c.z, c.pool);
        return dot(c, *c.z, *c.z);
    case pc_ilu:
        if (c.ilu_order) {  // the nonsymmetric factor: C = M^-1
            ilu_apply_t(c, *c.z, q);
            ilu_apply(c, q, *c.z);
        } else {
            ic_solve(c, *c.z, q);
            ic_solve(c, q, *c.z);
        }
        return dot(c, *c.z, *c.z);
    default: unsupported(c);
    }
}

constexpr slot vandenberg_slots[] = {&C::r, &C::p, &C::z, &C::q};
void do_vandenberg(sparsecg_control& c, int phase) {
    const int n = c.b->count();
    switch (phase) {
    case 0:
        check_supported(c, pc_ilu, false, false, false);
        take_slots(c, n, vandenberg_slots);
        break;
    case 1:
        c.rho = 1.0;
        c.pq = 0;
        copy(c, *c.r, *c.b);
        Atmul(c, *c.q, *c.r);
        c.rho = normal_precond(c, *c.q);
        copy(c, *c.p, *c.q);
        c.rr = dot(c, *c.r, *c.r);
        break;
    case 2: {
        c.pq_old = c.pq;
        Amul(c, *c.q, *c.p);
        if (!cg_step(c, dot(c, *c.q, *c.q))) return;
        Atmul(c, *c.q, *c.r);
        c.rho = normal_precond(c, *c.q);
        c.beta = c.rho / c.rho_old;
        xpby(c, *c.p, *c.q, c.beta);
        flag_if_zero(c);
        break;
    }
    case 4:
        give_slots(c, vandenberg_slots);
        break;
    }
}

// --- PCG ---------------------------------------------------------------------------

constexpr slot pcg_slots[] = {&C::r, &C::p, &C::z, &C::q};
void do_pcg(sparsecg_control& c, int phase) {
    const int n = c.b->count();
    switch (phase) {
    case 0:
        check_supported(c, pc_sgs, false, false, true);
        take_slots(c, n, pcg_slots);
        if (c.sweeps > 0) c.extra = take(c, n);
        break;
    case 1:
        c.pq = 0;
        copy(c, *c.r, *c.b);
        precond(c, *c.z, *c.r);
        copy(c, *c.p, *c.z);
        c.rho = dot(c, *c.r, *c.z);
        c.rr = dot(c, *c.r, *c.r);
        break;
    case 2: {
        c.pq_old = c.pq;
        Amul(c, *c.q, *c.p);
        if (!cg_step(c, dot(c, *c.p, *c.q))) return;
        precond(c, *c.z, *c.r);
        c.rho = dot(c, *c.r, *c.z);
        c.beta = c.rho / c.rho_old;
        xpby(c, *c.p, *c.z, c.beta);
        flag_if_zero(c);
        break;
    }
    case 4:
        give_slots(c, pcg_slots);
        give(c, c.extra);
        break;
    }
}

// --- LSQR ----------------------------------------------------------------------------

// y = C v.
static void lsqr_C(sparsecg_control& c, V& y, const V& v) {
    switch (c.preconditioner) {
    case pc_dinv:
    case pc_ata: scale(c, y, v); return;
    case pc_binv: c.P->mvthread(y, v, c.pool); return;
    case pc_ilu:
        if (cholesky_form(c)) ic_solve(c, y, v);
        else ilu_apply(c, y, v);
        return;
    default: copy(c, y, v); return;
    }
}

// y = C^T v.
static void lsqr_Ct(sparsecg_control& c, V& y, const V& v) {
    switch (c.preconditioner) {
    case pc_dinv:
    case pc_ata: scale(c, y, v); return;
    case pc_binv: c.P->mtvthread(y, v, c.pool, c.vpool); return;
    case pc_ilu:
        if (cholesky_form(c)) ic_solve(c, y, v);
        else ilu_apply_t(c, y, v);
        return;
    default: copy(c, y, v); return;
    }
}

// z = C^T A^T u.
static void lsqr_back(sparsecg_control& c, V& z, const V& u) {
    if (c.preconditioner == pc_none) {
        Atmul(c, z, u);
        return;
    }
    Atmul(c, *c.q, u);
    lsqr_Ct(c, z, *c.q);
}

constexpr slot lsqr_slots[] = {&C::u, &C::v, &C::z, &C::p, &C::q};
void do_lsqr(sparsecg_control& c, int phase) {
    const int n = c.b->count();
    switch (phase) {
    case 0:
        check_supported(c, pc_ilu, false, false, false);
        take_slots(c, n, lsqr_slots);
        break;
    case 1: {
        copy(c, *c.u, *c.b);
        c.beta = std::sqrt(dot(c, *c.u, *c.u));
        if (c.beta == 0.0) {  // b = 0: nothing to solve
            c.rr = 0;
            c.breakdown = 1;
            return;
        }
        c.u->mulc(1.0 / c.beta);
        lsqr_back(c, *c.v, *c.u);
        c.alpha = std::sqrt(dot(c, *c.v, *c.v));
        if (c.alpha == 0.0) {  // A^T b = 0: x = 0 is the least-squares answer
            c.rr = 0;
            c.breakdown = 1;
            return;
        }
        c.v->mulc(1.0 / c.alpha);
        copy(c, *c.p, *c.v);
        c.lsqr_phibar = c.beta;
        c.lsqr_rhobar = c.alpha;
        c.rr = dot(c, *c.p, *c.p);
        break;
    }
    case 2: {
        V& w = *c.p;
        if (c.preconditioner == pc_none) {
            Amul(c, *c.z, *c.v);
        } else {
            lsqr_C(c, *c.q, *c.v);
            Amul(c, *c.z, *c.q);
        }
        c.u->zaxpy(-c.alpha, *c.u, *c.z, c.pool);  // u = z - alpha u
        c.beta = std::sqrt(dot(c, *c.u, *c.u));
        if (c.beta != 0.0) c.u->mulc(1.0 / c.beta);
        lsqr_back(c, *c.z, *c.u);
        c.v->zaxpy(-c.beta, *c.v, *c.z, c.pool);  // v = z - beta v
        c.alpha = std::sqrt(dot(c, *c.v, *c.v));
        if (c.alpha != 0.0) c.v->mulc(1.0 / c.alpha);
        c.lsqr_rho = std::sqrt(c.lsqr_rhobar * c.lsqr_rhobar + c.beta * c.beta);
        if (c.lsqr_rho == 0.0) {
            c.breakdown = 1;
            return;
        }
        c.lsqr_c = c.lsqr_rhobar / c.lsqr_rho;
        c.lsqr_s = c.beta / c.lsqr_rho;
        c.lsqr_theta = c.lsqr_s * c.alpha;
        c.lsqr_rhobar = -c.lsqr_c * c.alpha;
        c.lsqr_phi = c.lsqr_c * c.lsqr_phibar;
        c.lsqr_phibar = c.lsqr_phibar * c.lsqr_s;
        axpy(c, *c.x, c.lsqr_phi / c.lsqr_rho, w);
        w.zaxpy(-c.lsqr_theta / c.lsqr_rho, w, *c.v, c.pool);  // w = v - (theta / rho) w
        c.rr = dot(c, w, w);
        // beta = 0: the residual of A C y = b vanished; alpha = 0: A^T r = 0,
        // the least-squares answer.  Either way the bidiagonalisation ends.
        if (c.beta == 0.0 || c.alpha == 0.0) c.breakdown = 1;
        break;
    }
    case 3:
        // The iterate is y of A C y = b; the answer is x = C y.
        if (c.preconditioner != pc_none) {
            copy(c, *c.q, *c.x);
            lsqr_C(c, *c.x, *c.q);
        }
        break;
    case 4:
        give_slots(c, lsqr_slots);
        break;
    }
}

// --- Mapping back ----------------------------------------------------------------------

void current_solution(sparsecg_control& c, V& out) {
    if (c.method == cg_orthomin && c.preconditioner != pc_none) {
        if (c.preconditioner == pc_binv)
            c.P->mvthread(out, *c.x, c.pool);
        else
            right_split(c, out, *c.x);
        return;
    }
    if (c.method == cg_lsqr && c.preconditioner != pc_none) {
        lsqr_C(c, out, *c.x);
        return;
    }
    copy(c, out, *c.x);
}

}  // namespace sparsecg

// The iterative solver driver: the iteration loop around the Krylov methods.
//
// Convergence is judged on the solution: the run has converged when the RMS
// of the last 12 changes of the solution's RMS value falls to t1 times its
// mean plus t2 (t2x where set), and the true residual |b - A x| is at most t1 |b| + t2 sqrt(n)
// (the same tolerances on the residual's RMS value).  Once the window test
// has passed, the method's own residual gates the costlier true check.
// Conjugate gradients with the multigrid cycle take the energy norm of the
// error in place of the window: r . M^-1 r at most t1^2 times its start
// value b . M^-1 b (or the residual's RMS value at most t2), then the same
// residual checks.
#include "numeric/solvers/sparsecg.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "numeric/solvers/amg.h"
#include "numeric/sparse/sparsemx.h"
#include "numeric/sparse/sparsepack.h"

namespace sparsecg {

const char* const method_names[6] = {"Orthomin", "Bicgstab", "Lanczos", "Vandenberg", "PCG", "LSQR"};
const char* const precond_names[9] = {"No", "DInv", "AtA", "BInv", "ILU", "BLU", "SGS", "BSGS", "AMG"};

void init(sparsecg_control& c) {
    c.method = 0;
    c.preconditioner = 0;
    c.iterations = 0;
    c.sweeps = 0;
    c.rho_old = c.rho = c.pq_old = c.pq = c.rr_old = c.rr = c.XNORM = 0;
    c.xx = -1;
    c.p_stale = 0;
    c.alpha = c.beta = c.omega = c.tt = c.ts = 0;
    c.lsqr_rho = c.lsqr_rhobar = c.lsqr_phi = c.lsqr_phibar = c.lsqr_theta = 0;
    c.lsqr_c = c.lsqr_s = 0;
    c.ok = 0;
    c.verbose = 0;
    c.breakdown = 0;
    c.status = cg_status::none;
    c.t1 = c.t2 = 0;
    c.true_residual = 0;
    c.x = c.b = c.d = nullptr;
    c.p = c.z = c.r = c.q = c.extra = c.rhat = c.ptil = c.qtil = c.shat = c.t = c.u = c.v = nullptr;
    c.pool = nullptr;
    c.limit = 1000;
    c.stall_limit = 0;
}

void dispatch(sparsecg_control& c, int phase) {
    switch (c.method) {
    case cg_orthomin: do_orthomin(c, phase); break;
    case cg_bicgstab: do_bicgstab(c, phase); break;
    case cg_lanczos: do_lanczos(c, phase); break;
    case cg_vandenberg: do_vandenberg(c, phase); break;
    case cg_pcg: do_pcg(c, phase); break;
    case cg_lsqr: do_lsqr(c, phase); break;
    default: break;
    }
}

double history_update(sparsecg_history& h, int k, double X, double R) {
    constexpr int W = sparsecg_history::W;
    double s = 0, sx = 0, sr = 0;
    for (int j = W; j >= 2; --j) {
        const double dx = h.Xh[j] - h.Xh[j - 1];
        s += dx * dx;
        h.Xh[j] = h.Xh[j - 1];
        h.Rh[j] = h.Rh[j - 1];
        sx += h.Xh[j];
        sr += h.Rh[j];
    }
    s += (X - h.Xh[1]) * (X - h.Xh[1]);
    h.Xh[1] = X;
    h.Rh[1] = R;
    h.meanX = sx / W;
    h.meanR = sr / W;
    if (k < W) {
        h.meanR = double(1e37f);
        return X;
    }
    return std::sqrt(s / W);
}

void jacobi_sweeps(sparsecg_control& c, dvector& x, const dvector& b) {
    QV_TRACE("sparsecg::jacobi_sweeps");
    dvector* y = &c.vpool->get_work(b.count(), b.count());
    struct give_back {
        dvectorpool* p;
        dvector* v;
        ~give_back() { p->free_work(*v); }
    } guard{c.vpool, y};
    for (int s = 0; s < c.sweeps; ++s) {
        c.A->offdiag_mv(*y, x, 1, 0);
        x.diff(b, *y, c.pool);
        x.mul(*c.d, c.pool);
    }
}

namespace {

// Returns the vectors of phase 0 also when a phase raises.
struct phase_guard {
    sparsecg_control& c;
    bool armed = true;
    ~phase_guard() {
        if (!armed) return;
        try {
            dispatch(c, 4);
        } catch (...) {
        }
    }
};

// A cheap estimate of |b - A x| from the method's own recurrences, or -1
// when the method has none (then the true residual is formed).
double residual_estimate(sparsecg_control& c, dvector& tmp) {
    switch (c.method) {
    case cg_bicgstab:
    case cg_pcg:
    case cg_vandenberg: return std::sqrt(c.rr);
    case cg_lanczos: return c.preconditioner == pc_none ? std::sqrt(c.rr) : -1.0;
    case cg_lsqr: return std::fabs(c.lsqr_phibar);
    case cg_orthomin:
        // Orthomin's r is M1^-1 (b - A x).
        switch (c.preconditioner) {
        case pc_none: return std::sqrt(c.rr);
        case pc_dinv:
        case pc_ata:
            tmp.quot(*c.r, *c.d, c.pool);
            return std::sqrt(tmp.dot(tmp, 0, c.pool));
        case pc_ilu:
            if (!c.packP) return -1.0;
            c.packP->ic_lower_mul(tmp, *c.r);
            return std::sqrt(tmp.dot(tmp, 0, c.pool));
        default: return -1.0;
        }
    default: return -1.0;
    }
}

// Clears the record's pointers to the run's packed matrices on every way out.
struct pack_guard {
    sparsecg_control& c;
    ~pack_guard() {
        c.packA = nullptr;
        c.packP = nullptr;
        c.amg_products = false;
    }
};

// |b - A x| with x in the given unknowns.
double true_residual(sparsecg_control& c, dvector& xs, dvector& res) {
    current_solution(c, xs);
    if (c.packA)
        c.packA->mv(res, xs, c.pool);
    else if (c.amg_products)
        c.amg->finest_product(res, xs, c.pool);
    else
        c.A->mvthread(res, xs, c.pool);
    res.zaxpy(-1.0, res, *c.b, c.pool);
    return std::sqrt(res.dot(res, 0, c.pool));
}

}  // namespace

void release_packs(sparsecg_control& c) {
    c.packA = nullptr;
    c.packP = nullptr;
    c.amg_products = false;
    c.packed_A = sparse_pack();
    c.packed_P = sparse_pack();
}

bool cg(sparsecg_control& c, SparseMx& A, dvector& x, const dvector& b) {
    QV_TRACE("sparsecg::cg");
    sparsecg_history h;
    constexpr int W = sparsecg_history::W;
    c.ok = 1;
    c.breakdown = 0;
    c.status = cg_status::none;
    c.A = &A;
    c.x = &x;
    c.b = const_cast<dvector*>(&b);
    if (c.equations == 0) c.equations = A.rows;
    const int n = b.count();
    if (A.rows != n) vector_length_error("sparsecg::cg", A.rows, n);
    if (!c.vpool) UNCLE("sparsecg::cg: the solver record has no vector pool");

    const std::string label = std::string(c.method >= 0 && c.method <= 5 ? method_names[c.method] : "?") + "/" +
                              (c.preconditioner >= 0 && c.preconditioner <= 8 ? precond_names[c.preconditioner] : "?");
    const int handle = A.progress_start(label.c_str(), c.limit);
    A.plot_residual(1.0);
    if (x.count() != n) x.resize(n, -1);
    x.fill(0.0);

    dvector* xs = &c.vpool->get_work(n, n);
    dvector* res = &c.vpool->get_work(n, n);
    struct give_back {
        dvectorpool* p;
        dvector* a;
        dvector* b;
        ~give_back() {
            p->free_work(*a);
            p->free_work(*b);
        }
    } scratch{c.vpool, xs, res};

    // Packed copies of A (and of an incomplete Cholesky or LU factor) for the products and sweeps.
    pack_guard packs{c};
    if (c.preconditioner == pc_amg && c.method == cg_pcg && c.amg && c.amg->holds(A, c.pool)) {
        // The multigrid's finest operator is A: its rows give the products (a
        // third copy of a large matrix would set the solve's peak memory).
        c.amg_products = true;
    } else {
        c.packed_A.pack(A);
        c.packA = &c.packed_A;
    }
    if (c.preconditioner == pc_ilu && c.P) {
        c.packed_P.pack(*c.P, true);
        c.packP = &c.packed_P;
    }

    phase_guard phases{c};
    dispatch(c, 0);
    dispatch(c, 1);

    double t1 = c.t1, t2 = c.t2, t2x = c.t2x >= 0 ? c.t2x : c.t2;
    h.meanX = 1.0;
    double best = 1e300;
    h.meanR = 1e300;
    const double f = std::exp(std::log(100.0) / (c.limit > 0 ? c.limit : 1));
    const double bnorm = std::sqrt(b.dot(b, 0, c.pool));
    const double rootn = std::sqrt(double(n > 0 ? n : 1));
    double conv = 1.0;
    bool run_phase3 = true;
    const bool energy = c.preconditioner == pc_amg && c.method == cg_pcg;
    const double rho0 = c.rho;  // b . M^-1 b (the start is x = 0)

    auto residual_ok = [&](double rn) { return rn <= t1 * bnorm + t2 * rootn; };

    if (c.rr == 0.0) {
        // A zero start residual: x = 0 is the answer when b is (near) zero.
        c.true_residual = bnorm;
        if (residual_ok(bnorm)) {
            c.status = cg_status::converged;
        } else {
            c.status = cg_status::breakdown;
            c.ok = 0;
        }
        run_phase3 = false;
    } else {
        int iteration = 0;
        const std::uint32_t t0 = cpu_msec(0);
        int work = 0, last = 0;
        conv = 1.0;
        for (;;) {
            ++iteration;
            if (iteration > c.limit) {
                t1 *= f;
                t2 *= f;
                t2x *= f;
            }
            work += A.rows;
            if (work > 20000 || iteration - last > 9) {
                if (h.meanX > 0) {
                    A.progress_step(handle, iteration);
                    A.plot_residual(conv / h.meanX);
                }
                last = iteration;
                work = 0;
            }
            c.breakdown = 0;
            c.xx = -1;
            dispatch(c, 2);
            c.iterations = iteration;
            const double xx = c.xx >= 0 ? c.xx : x.dot(x, 0, c.pool);
            c.XNORM = std::sqrt(xx / (n > 0 ? n : 1));
            const double RNORM = std::sqrt(c.rr / (n > 0 ? n : 1));
            conv = history_update(h, iteration, c.XNORM, RNORM);
            if (!std::isfinite(RNORM) || !std::isfinite(c.XNORM)) {
                if (FILE* lf = current_context()->log_stream)
                    std::fprintf(lf, "SPARSECG Aborts: residual not finite at iteration %d\n", iteration);
                c.status = cg_status::not_finite;
                c.ok = 0;
                run_phase3 = false;
                break;
            }
            best = std::min(best, h.meanR);
            const double limit = best * 1e12;
            if (h.meanR > limit) {
                if (FILE* lf = current_context()->log_stream)
                    std::fprintf(lf, "SPARSECG Aborts (%g > %g * %g (%g)\n", h.meanR, 1e12, best, limit);
                c.status = cg_status::diverged;
                c.ok = 0;
                run_phase3 = false;
                break;
            }
            if (work == 0) A.poll();
            if (c.breakdown || c.XNORM == 0.0) {
                // The method cannot go on (or its residual is exactly zero):
                // the true residual decides.
                c.true_residual = true_residual(c, *xs, *res);
                if (residual_ok(c.true_residual)) {
                    c.status = cg_status::converged;
                } else {
                    c.status = cg_status::breakdown;
                    c.ok = 0;
                }
                break;
            }
            // The multigrid cycle's conjugate gradients are judged on the energy
            // norm of the error, which r . M^-1 r measures (to a factor of the
            // cycle's condition, near 1): its window of solution changes would
            // hold a run that has converged for a dozen iterations more.
            const bool settled = energy ? c.rho <= t1 * t1 * rho0 || (t2 > 0 && std::sqrt(c.rr) <= t2 * rootn)
                                        : iteration > W && conv <= t1 * h.meanX + t2x;
            if (settled) {
                const double estimate = residual_estimate(c, *res);
                const bool gate = estimate < 0 || residual_ok(estimate);
                if (gate) {
                    c.true_residual = true_residual(c, *xs, *res);
                    if (residual_ok(c.true_residual)) {
                        c.status = cg_status::converged;
                        break;
                    }
                }
            }
            if (iteration >= 4 * c.limit) {
                c.true_residual = true_residual(c, *xs, *res);
                c.status = cg_status::iteration_limit;
                c.ok = 0;
                break;
            }
            if (c.stall_limit > 0 && c.preconditioner == pc_amg && iteration >= c.stall_limit) {
                // The cycle converges in a few dozen iterations where it works at all.
                c.true_residual = true_residual(c, *xs, *res);
                c.status = cg_status::stalled;
                c.ok = 0;
                break;
            }
            if (A.stop_requested()) {
                c.status = cg_status::stopped;
                break;
            }
        }
        if (c.verbose && run_phase3) {
            if (FILE* lf = current_context()->log_stream) {
                const std::uint32_t elapsed = cpu_msec(t0);
                const double RNORM = std::sqrt(c.rr / (n > 0 ? n : 1));
                std::fprintf(lf, "%s ITERATION %d, RNORM=%g, XNORM=%g, %d MS/IT %g uS/NODE\n", label.c_str(),
                             iteration, RNORM, c.XNORM, int(elapsed / std::uint32_t(iteration)),
                             double(elapsed) * 1000.0 / (double(n) * iteration));
            }
        }
    }
    if (run_phase3) dispatch(c, 3);
    phases.armed = false;
    dispatch(c, 4);
    A.progress_begin(handle);
    if (h.meanX > 0) A.plot_residual(conv / h.meanX);
    return c.ok != 0;
}

}  // namespace sparsecg

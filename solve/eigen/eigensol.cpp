// The eigenvalue driver (see eigensol.h).
#include "solve/eigen/eigensol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/numbers/random.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "expr/eval/treeval.h"
#include "fem/assembly.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/qz.h"
#include "solve/estimate/measures.h"
#include "solve/evalspace.h"
#include "solve/fits/fitrecords.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"
#include "solve/runplots.h"
#include "solve/steady/cgsolve.h"

namespace {

// The run's passes of subspace iteration on one mesh: at most this many and one more.
constexpr int pass_limit = 20;

std::string number(double x) {
    bstring s;
    s.assign_double(x);
    return s.c_str();
}

void log_line(pdedat& p, const std::string& text) { p.log_message(text.c_str()); }

int modes_of(const pdedat& p) { return std::max(1, std::min(p.modes, p.nvectors)); }

// Sizes every subspace vector to the mesh's nodes (keeping values) and has
// the mesh carry them through its refinements.
void size_subspace(pdedat& p) {
    compmesh& m = *p.mesh;
    const int n = std::max(m.NODES, 0), cap = std::max(m.node_cap, n);
    const int q = p.nvectors;
    if (int(p.subspace_vectors.size()) != q) {
        for (int k = 1; k <= m.ULIST.count(); ++k)
            for (dvector2& vec : p.subspace_vectors)
                for (int v = 1; v <= vec.count(); ++v)
                    if (m.ULIST[k] == &vec[v]) m.ULIST[k] = nullptr;
        p.subspace_vectors.clear();
        p.subspace_vectors.resize(std::size_t(q));
    }
    p.eigenvectors.assign(std::size_t(q), nullptr);
    for (int j = 0; j < q; ++j) {
        dvector2& vec = p.subspace_vectors[std::size_t(j)];
        if (vec.count() != p.field_count) vec.Create(p.field_count);
        for (int v = 1; v <= p.field_count; ++v) {
            dvector& x = vec[v];
            if (x.capacity() < cap || x.count() != n) x.resize(n, cap);
            bool registered = false;
            for (int k = 1; k <= m.ULIST.count() && !registered; ++k) registered = m.ULIST[k] == &x;
            if (!registered) m.ULIST.append(&x);
        }
        p.eigenvectors[std::size_t(j)] = &vec;
    }
    if (p.eigenvalues.count() != q) p.eigenvalues.resize(q);
}

// The number of independent directions of the subspace: the rank of its
// source matrix B (vectors that live only on fixed-value rows have no
// source and count for nothing).  A mesh with fewer free unknowns than the
// modes asked for gives fewer, and the Ritz values of the rest are not
// eigenvalues of the problem.
int independent_modes(const dmatrix& B) {
    const int q = B.rows();
    dmatrix S(q, q), Z(q, q);
    dvector mu(q);
    for (int i = 1; i <= q; ++i)
        for (int k = 1; k <= q; ++k) S(i, k) = 0.5 * (B(i, k) + B(k, i));
    if (!dmatrix::sym_eigen(Z, mu, S)) return q;
    double big = 0;
    for (int i = 1; i <= q; ++i) big = std::max(big, std::fabs(mu[i]));
    int rank = 0;
    for (int i = 1; i <= q; ++i)
        if (std::fabs(mu[i]) > 1e-10 * big) ++rank;
    return rank;
}

// The value rows of the unknown vector in the variables' own units (rows without an unknown 0).
void gather(pdedat& p, const dvector2& vec, dvector& u) { p.assembler->pack(vec, u); }

// The system matrix's product in the variables' own units: y = J x with J = L^-1 Js R^-1.
void unscaled_product(pdedat& p, const dvector& x, dvector& w, dvector& y) {
    const int n = x.count();
    if (w.count() != n) w.create(n);
    for (int k = 1; k <= n; ++k) w[k] = p.rscale[k] != 0 ? x[k] / p.rscale[k] : 0.0;
    p.matrix4.mv(y, w);
    for (int k = 1; k <= n; ++k) y[k] = p.lscale[k] != 0 ? y[k] / p.lscale[k] : 0.0;
}

// The largest relative eigenvalue change of the first modes (an eigenvalue of 0 is measured against 1).
double change(const dvector& fresh, const dvector& old, int modes) {
    double s = 0;
    for (int i = 1; i <= modes; ++i) {
        double d = std::fabs(fresh[i]) > 0 ? fresh[i] : 1.0;
        double r = (fresh[i] - (i <= old.count() ? old[i] : 0.0)) / d;
        s += r * r;
    }
    return std::sqrt(s / modes);
}

// The start of one vector's solve.  A vector x_j near an eigenvector with
// eigenvalue lambda_j nearly solves J x = B x_j with x0 = x_j / lambda_j;
// the solve then finds only the remainder d of J d = r - J x0, to the
// tolerance that bounds |r - J (x0 + d)| by the same tol |r| as a solve
// from zero, and takes the fewer iterations the better the vector has
// settled.  The guess is taken only when it at least halves the residual
// (the start vectors, before a first pass has made them eigenvector
// estimates, are solved from zero), not after a pass whose B was singular,
// and not with DIRECT (whose cost does not
// depend on the start).
struct solve_start {
    dvector x0;          // the guess in the scaled unknowns (empty: solve from zero)
    double rnorm = 0;    // |r - J x0|
    double bnorm = 0;    // |r|
};

void choose_start(pdedat& p, int j, const dvector& u, solve_start& s) {
    s.x0.create(0);
    const double lambda = j <= p.eigenvalues.count() ? p.eigenvalues[j] : 0.0;
    if (p.run.direct || !(std::fabs(lambda) > 0) || !std::isfinite(lambda)) return;
    const int n = p.rhs.count();
    dvector x0(n), r(n);
    for (int k = 1; k <= n; ++k) x0[k] = p.rscale[k] != 0 ? u[k] / (lambda * p.rscale[k]) : 0.0;
    p.matrix4.mv(r, x0);
    double rr = 0, bb = 0;
    for (int k = 1; k <= n; ++k) {
        r[k] = p.rhs[k] - r[k];
        rr += r[k] * r[k];
        bb += p.rhs[k] * p.rhs[k];
    }
    if (!std::isfinite(rr) || !(rr < 0.25 * bb)) return;
    s.rnorm = std::sqrt(rr);
    s.bnorm = std::sqrt(bb);
    p.rhs.copy(r);
    s.x0.copy(x0);
}

// Solves J x = r from the chosen start, to the relative tolerance tol of a
// solve from zero; the answer is in the run's correction either way.
bool solve_from(pdedat& p, const solve_start& s, double tol) {
    const int n = s.x0.count();
    if (n == 0) return cgsolve::solve(p, tol, 0, 1);
    bool ok = true;
    if (s.rnorm > 0) {
        // Never looser than a hundredth of the remainder.
        ok = cgsolve::solve(p, std::min(0.01, tol * s.bnorm / s.rnorm), 0, 1);
    } else {
        p.linear_stopped = 0;
        p.correction.create(n);
        p.correction.fill(0);
    }
    for (int k = 1; k <= n; ++k) p.correction[k] += s.x0[k];
    return ok;
}

}  // namespace

namespace init {

void init_eigen(pdedat& p, double t0) {
    QV_TRACE("init::init_eigen");
    p.time = t0;
    size_subspace(p);
    compmesh& m = *p.mesh;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const double x[3] = {m.POS[n].x, m.POS[n].y, m.POS[n].z};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], x[a]), hi[a] = std::max(hi[a], x[a]);
    }
    const double half_pi = 2 * std::atan(1.0);
    double f[3] = {};
    for (int a = 0; a < p.dimension && a < 3; ++a) f[a] = hi[a] > lo[a] ? half_pi / (hi[a] - lo[a]) : 0.0;
    evalcontext* ctx = p.workspace ? &p.workspace->contexts[0] : nullptr;
    for (int k = 1; k <= p.nvectors; ++k) {
        double lambda = 1.0;
        if (p.lambda_initial && ctx) {
            p.mode = k;
            lambda = treeval::eval_scalar(*ctx, p.lambda_initial);
        }
        p.eigenvalues[k] = lambda;
    }
    p.mode = 0;
    for (int v = 1; v <= p.field_count; ++v)
        for (int k = 1; k <= p.nvectors; ++k) {
            dvector& x = p.subspace_vectors[std::size_t(k - 1)][v];
            for (int n = 1; n <= m.NODES && n <= x.count(); ++n) {
                if (p.run.triginit) {
                    double s = std::sin((m.POS[n].x - lo[0]) * k * f[0]);
                    if (p.dimension >= 2) s *= std::sin((m.POS[n].y - lo[1]) * k * f[1]);
                    if (p.dimension >= 3) s *= std::sin((m.POS[n].z - lo[2]) * k * f[2]);
                    x[n] = s;
                } else {
                    x[n] = ranf(p.rng);
                }
            }
        }
}

}  // namespace init

namespace eigensol {

int eigen_stage(pdedat& p) {
    QV_TRACE("eigensol::eigen_stage");
    if (p.workspace) treeval::eval_errlims(p.workspace->contexts[0]);
    if (p.errlim <= 0) p.errlim = p.preset_errlim;
    if (p.xerrlim <= 0) p.xerrlim = p.errlim;
    if (p.nvectors < 1) p.nvectors = std::max(1, std::min(2 * p.modes, p.modes + 8));
    p.mapped = 0;
    p.size_values();
    if (p.stage < 2 || p.run.stagegrid || p.run.reinitialize || int(p.subspace_vectors.size()) != p.nvectors)
        init::init_eigen(p, p.start_time);
    return do_eigen(p);
}

void e_solve(pdedat& p, bool warm) {
    QV_TRACE("eigensol::e_solve");
    const int n = p.equations().nunknowns;
    dvector& u = p.vecpool1.get_work(0);
    dvector& x = p.vecpool1.get_work(1);
    solve_start start;
    FILE* dbg = p.thread && p.run.debug[dbg::modes] > 1 ? p.thread->debug_stream() : nullptr;
    for (int j = 1; j <= p.nvectors; ++j) {
        if (p.stop_code() > 104) break;
        p.mode = j;
        dvector2& vec = p.subspace_vectors[std::size_t(j - 1)];
        fitting::invalidate_fits(p, 3);
        fitting::refresh_equation_fits(p, 0.0, &vec);
        gather(p, vec, u);
        // On this thread: a product is a few milliseconds of cell work, less than
        // the pool's hand-offs cost, and the colouring gives the same sums either way.
        p.assembler->source(p.source, u, nullptr);
        if (p.rhs.count() != n) p.rhs.create(n);
        for (int k = 1; k <= n; ++k) p.rhs[k] = p.source[k] * p.lscale[k];
        p.rhs_scaled = 1;
        if (warm) choose_start(p, j, u, start);
        if (!solve_from(p, start, p.run.overshoot * p.xerrlim) && !p.linear_stopped)
            Thrower::internal_error(
                "Solver Failed.\nYour system appears to have no unique solution.\nIt may be overdetermined or "
                "underdetermined.\n(One common cause is all natural boundary conditions)");
        p.elapsed_time(p.elapsed_line);
        if (x.count() != n) x.create(n);
        for (int k = 1; k <= n; ++k) x[k] = p.correction[k] * p.rscale[k];
        p.assembler->unpack(x, vec);
        if (dbg) {
            std::fprintf(dbg, "SOLVED UVAR[%d]\n", j);
            for (int v = 1; v <= vec.count(); ++v) vec[v].print(dbg, "", 10, 12);
        }
    }
    p.vecpool1.free_work(x);
    p.vecpool1.free_work(u);
}

void subspace(pdedat& p, dmatrix& A, dmatrix& B) {
    QV_TRACE("eigensol::subspace");
    const int q = p.nvectors, n = p.equations().nunknowns;
    const std::size_t qs = static_cast<std::size_t>(q);
    std::vector<dvector> X(qs), S(qs), JX(qs);
    dvector w;
    for (int i = 1; i <= q; ++i) {
        p.mode = i;
        dvector& xi = X[std::size_t(i - 1)];
        xi.create(n);
        gather(p, p.subspace_vectors[std::size_t(i - 1)], xi);
        S[std::size_t(i - 1)].create(n);
        p.assembler->source(S[std::size_t(i - 1)], xi, nullptr);
        JX[std::size_t(i - 1)].create(n);
        unscaled_product(p, xi, w, JX[std::size_t(i - 1)]);
    }
    for (int i = 1; i <= q; ++i)
        for (int k = 1; k <= q; ++k) {
            const dvector& xk = X[std::size_t(k - 1)];
            double a = 0, b = 0;
            for (int r = 1; r <= n; ++r) {
                a += xk[r] * JX[std::size_t(i - 1)][r];
                b += xk[r] * S[std::size_t(i - 1)][r];
            }
            A(k, i) = a;
            B(k, i) = b;
        }
}

bool reduce(dvector& lambda, dmatrix& Phi, dmatrix& A, dmatrix& B, bool eispack, const char*& why) {
    QV_TRACE("eigensol::reduce");
    const int q = A.rows();
    if (eispack) {
        dvector alfr(q), alfi(q), beta(q);
        int ierr = 0;
        rgg(A, B, alfr, alfi, beta, 1, Phi, ierr);
        if (ierr != 0) {
            why = "RGG failure";
            return false;
        }
        for (int i = 1; i <= q; ++i) lambda[i] = beta[i] != 0 ? alfr[i] / beta[i] : 1e300;
    } else {
        A.symmetrize();
        B.symmetrize();
        if (!dmatrix::gen_sym_eigen(Phi, lambda, A, B)) {
            why = "Choleski Factorization Failed";
            return false;
        }
    }
    for (int i = 1; i < q; ++i)
        for (int j = i + 1; j <= q; ++j)
            if (std::fabs(lambda[i]) > std::fabs(lambda[j])) {
                std::swap(lambda[i], lambda[j]);
                for (int r = 1; r <= q; ++r) std::swap(Phi(r, i), Phi(r, j));
            }
    return true;
}

void eig_expand(pdedat& p, const dmatrix& Phi) {
    QV_TRACE("eigensol::eig_expand");
    const int q = p.nvectors;
    compmesh& m = *p.mesh;
    const std::size_t qs = static_cast<std::size_t>(q);
    std::vector<double> old(qs), sums(qs, 0.0);
    for (int v = 1; v <= p.field_count; ++v)
        for (int n = 1; n <= m.NODES; ++n) {
            for (int k = 1; k <= q; ++k) old[std::size_t(k - 1)] = p.subspace_vectors[std::size_t(k - 1)][v][n];
            for (int k = 1; k <= q; ++k) {
                double s = 0;
                for (int mm = 1; mm <= q; ++mm) s += old[std::size_t(mm - 1)] * Phi(mm, k);
                p.subspace_vectors[std::size_t(k - 1)][v][n] = s;
                sums[std::size_t(k - 1)] += s * s;
            }
        }
    const double count = double(std::max(1, m.NODES)) * std::max(1, p.field_count);
    for (int k = 1; k <= q; ++k) {
        const double rms = std::sqrt(sums[std::size_t(k - 1)] / count);
        if (!(rms > 0)) continue;
        for (int v = 1; v <= p.field_count; ++v) {
            dvector& x = p.subspace_vectors[std::size_t(k - 1)][v];
            for (int n = 1; n <= m.NODES && n <= x.count(); ++n) x[n] /= rms;
        }
    }
}

int do_eigen(pdedat& p) {
    QV_TRACE("eigensol::do_eigen");
    const int q = p.nvectors, modes = modes_of(p);
    dmatrix A(q, q), B(q, q), Phi(q, q);
    dvector lambda(q);
    const double tol = 0.1 * p.xerrlim;
    p.grid_number = 0;
    p.regrid_limit = p.run.gridlimit;
    p.start_error_plot(2);
    bool stopped = false;
    bool wanted = false;    // the last grid asked the regrid test
    int split = 0;          // and its answer
    std::string unsettled;  // why the last grid's eigenvalues did not settle ("" they did)
    int independent = q;    // independent directions of the last subspace
    for (;;) {
        ++p.grid_number;
        p.eig_status();
        p.plot_grid();
        // Each mesh's subspace passes start the convergence plot afresh.
        if (p.thread) p.thread->host()->start_convergence(p.thread, 2);
        // The first PDE set is the current set; J and its preconditioner once per mesh.
        nvector all;
        for (int v = 1; v <= p.field_count; ++v) all.append(v);
        p.nonlinear = p.set_nonlinear(all);
        p.mode = 0;
        size_subspace(p);
        // J is the matrix at the first vector (the equations are linear in the unknowns).
        p.size_values();
        for (int v = 1; v <= p.field_count; ++v) p.values[v].copy(p.subspace_vectors[0][v]);
        // The source the set-up assembles reads the eigenfunction of a mode: the first vector's.
        p.mode = 1;
        cgsolve::build_system(p);
        p.mode = 0;
        p.eigen_passes = 0;
        for (int pass = 1;; ++pass) {
            p.eig_status();
            // A subspace whose B is singular has directions whose Ritz values are
            // rounding: their vectors are solved from zero, as they always were.
            e_solve(p, (pass > 1 || p.grid_number > 1) && independent == q);
            if (p.stop_code() > 104) {
                stopped = true;
                break;
            }
            subspace(p, A, B);
            independent = independent_modes(B);
            const char* why = nullptr;
            if (!reduce(lambda, Phi, A, B, p.run.eispack != 0, why)) Thrower::internal_error(why);
            eig_expand(p, Phi);
            const double err = change(lambda, p.eigenvalues, modes);
            p.eigen_change = err;
            p.eigen_passes = pass;
            cgsolve::plot_convergence(p, err);
            p.elapsed_time(p.elapsed_line);
            log_line(p, " Pass " + std::to_string(pass) + " Lambda Err=" + number(err) + "\n");
            for (int i = 1; i <= q; ++i) p.eigenvalues[i] = lambda[i];
            if (p.stop_code() > 103) {
                stopped = true;
                break;
            }
            if (!(err >= tol) || pass > pass_limit) break;
        }
        unsettled.clear();
        if (p.eigen_change >= tol && !stopped) {
            log_line(p, "Eigenvalues not settled in " + std::to_string(p.eigen_passes) +
                            " passes: change " + number(p.eigen_change) + " above " + number(tol) + "\n");
            char why[200];
            std::snprintf(why, sizeof why,
                          "the eigenvalues did not settle on the last grid (grid %d: change %g above %g after %d passes)",
                          p.grid_number, p.eigen_change, tol, p.eigen_passes);
            unsettled = why;
        }
        if (independent < modes && !stopped) {
            char why[240];
            std::snprintf(why, sizeof why,
                          "MODES = %d asks for more eigenvalues than grid %d holds: it has only %d independent "
                          "mode%s (refine the mesh or ask for fewer modes)",
                          modes, p.grid_number, independent, independent == 1 ? "" : "s");
            log_line(p, std::string(why) + "\n");
            unsettled = why;
        }
        // The spatial errors of the modes, combined.
        double e = 0;
        for (int k = 1; k <= modes; ++k) {
            p.mode = k;
            fitting::invalidate_fits(p, 3);
            for (int v = 1; v <= p.field_count; ++v) p.values[v].copy(p.subspace_vectors[std::size_t(k - 1)][v]);
            e = measures::measure_ss(p, p.eigenvalues[k], k > 1);
        }
        const double root = std::sqrt(double(modes));
        p.rms_xerror = e / root;
        compmesh& m = *p.mesh;
        for (int c = 1; c <= m.NCELLS && c <= m.MEASURE.count(); ++c)
            if (m.cell_live(c)) m.MEASURE[c] /= root;
        p.max_xerror = measures::max_measure(p);
        if (p.resolve_fits.count() > 0) p.resolve_error = measures::resolve(p, 0.0);
        p.mode = 0;
        p.eig_status();
        cgsolve::log_linstep(p);
        p.plot_next(PLOT_ERRORS, {p.max_xerror, p.rms_xerror});
        runplots::error_plots(p);  // ERROR reads the modes' combined cell errors; its plots are redrawn
        if (p.pass_report) p.pass_report(p);
        if (stopped) {
            log_line(p, "Eigenvalue iteration stopped by the user after " + std::to_string(p.eigen_passes) +
                            " passes: the last eigenvalues stand\n");
            break;
        }
        split = 0;
        wanted = p.run.regrid && p.stop_code() < 103;
        if (wanted) split = cgsolve::split_check(p);
        if (!(split > 0 && p.grid_number < p.regrid_limit && p.stop_code() < 103)) break;
    }
    for (int k = 1; k <= modes; ++k)
        log_line(p, "Mode " + std::to_string(k) + " Lambda= " + number(p.eigenvalues[k]) + "\n");
    // The current values hold mode 1, for what reads the solution outside a mode.
    for (int v = 1; v <= p.field_count; ++v) p.values[v].copy(p.subspace_vectors[0][v]);
    p.mode = 0;
    p.eig_status();
    cgsolve::report_outcome(p, unsettled, wanted, split);
    return RUN_FINALPLOTS;
}

}  // namespace eigensol

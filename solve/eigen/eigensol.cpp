// The eigenvalue driver (see eigensol.h).
#include "solve/eigen/eigensol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/numbers/random.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "base/text/bstring.h"
#include "expr/eval/treeval.h"
#include "fem/assembly/assembly.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/qz.h"
#include "numeric/solvers/amg.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"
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

// The largest relative eigenvalue change of the first modes (an eigenvalue of
// 0 is measured against 1).  With a shift the changes are measured against
// the shifted eigenvalues, which the iteration converges (a zero mode too).
double change(const dvector& fresh, const dvector& old, int modes, double shift = 0) {
    double s = 0;
    for (int i = 1; i <= modes; ++i) {
        double d = shift != 0 ? std::fabs(fresh[i] + shift) : std::fabs(fresh[i]) > 0 ? fresh[i] : 1.0;
        if (!(d > 0)) d = 1.0;
        double r = (fresh[i] - (i <= old.count() ? old[i] : 0.0)) / d;
        s += r * r;
    }
    return std::sqrt(s / modes);
}

// ---- the shift of a singular stiffness ----
// With natural conditions on every side, J of div(grad(u)) + lambda u = 0
// holds the constants in its null space and J x = B x_j has no solution.
// The solves then take J + shift B, whose eigenvectors are those of the
// problem with eigenvalues lambda + shift; the projected problem subtracts
// the shift again, so the zero mode comes out as the eigenvalue 0.

// Per row: 1 for the rows of value conditions (identity rows of the system,
// their columns eliminated).
std::vector<std::uint8_t> fixed_rows(const pdedat& p) {
    const fem::equation_map& q = p.equations();
    std::vector<std::uint8_t> fixed(std::size_t(q.nunknowns + 1), 0);
    for (int v = 1; v <= q.vbc_nodes.count() && v <= q.rows.count(); ++v)
        for (int k = 1; k <= q.vbc_nodes[v].count(); ++k) {
            const int n = q.vbc_nodes[v][k];
            const int r = n >= 1 && n <= q.rows[v].count() ? q.rows[v][n] : 0;
            if (r >= 1 && r <= q.nunknowns) fixed[std::size_t(r)] = 1;
        }
    return fixed;
}

// Whether the system matrix takes a constant of some variable's free rows to
// zero (against the sizes of the products that form it): J is singular.
bool constant_in_null_space(pdedat& p, const std::vector<std::uint8_t>& fixed) {
    const fem::equation_map& q = p.equations();
    const fem::cmatrix& J = p.matrix4;
    const int n = q.nunknowns;
    dvector c(n), y(n);
    for (int v = 1; v <= p.field_count; ++v) {
        bool any = false;
        for (int r = 1; r <= n; ++r) {
            const bool on = r <= q.nnodal && q.row_variable[r] == v && !fixed[std::size_t(r)] && p.rscale[r] != 0;
            c[r] = on ? 1 / p.rscale[r] : 0.0;  // the scaled unknowns of the value 1
            any = any || on;
        }
        if (!any) continue;
        double yy = 0, ref = 0;
        for (int r = 1; r <= n; ++r) {
            const ldvector& row = J.row(r);
            double sum = 0, size = 0;
            for (int e = 1; e <= row.count(); ++e) {
                const double a = row.value(e) * c[row.key(e)];
                sum += a;
                size += std::fabs(a);
            }
            yy += sum * sum;
            ref += size * size;
        }
        if (ref > 0 && yy <= 1e-16 * ref) return true;
    }
    return false;
}

// B u for the unknown vector u: the source assembly with u as the
// eigenfunction of mode 1 (which the source reads), the fits the equations
// read taken at u first (as the solves' right-hand sides are).
void source_of(pdedat& p, const dvector& u, dvector& S, dvector2& vec) {
    p.assembler->unpack(u, vec);
    const int mode = p.mode;
    dvector2* first = p.eigenvectors[0];
    p.mode = 1;
    p.eigenvectors[0] = &vec;
    try {
        fitting::invalidate_fits(p, 3);
        fitting::refresh_equation_fits(p, 0.0, &vec);
        p.assembler->source(S, u, nullptr);
    } catch (...) {
        p.eigenvectors[0] = first, p.mode = mode;
        throw;
    }
    p.eigenvectors[0] = first, p.mode = mode;
    fitting::invalidate_fits(p, 3);
}

// The shift: the Rayleigh quotient of a smooth field that is not constant (a
// linear function of the coordinates on every variable's free rows), about
// the size of the lowest modes that are not constant; 1 when it gives none.
double rayleigh_shift(pdedat& p, const std::vector<std::uint8_t>& fixed) {
    const fem::equation_map& q = p.equations();
    const compmesh& m = *p.mesh;
    const int n = q.nunknowns;
    dvector u(n), w, y, S(n);
    u.fill(0);
    for (int v = 1; v <= p.field_count && v <= q.rows.count(); ++v) {
        double sum = 0;
        int count = 0;
        for (int i = 1; i <= q.rows[v].count() && i <= m.NODES; ++i) {
            const int r = q.rows[v][i];
            if (r < 1 || fixed[std::size_t(r)]) continue;
            u[r] = m.POS[i].x + 0.7 * m.POS[i].y + 0.3 * m.POS[i].z;
            sum += u[r], ++count;
        }
        for (int i = 1; i <= q.rows[v].count() && i <= m.NODES && count > 0; ++i) {
            const int r = q.rows[v][i];
            if (r >= 1 && !fixed[std::size_t(r)]) u[r] -= sum / count;
        }
    }
    dvector2 vec;
    unscaled_product(p, u, w, y);
    source_of(p, u, S, vec);
    double a = 0, b = 0;
    for (int r = 1; r <= n; ++r) a += u[r] * y[r], b += u[r] * S[r];
    const double sigma = b != 0 ? a / b : 0.0;
    return std::isfinite(sigma) && sigma != 0 ? sigma : 1.0;
}

// Adds shift L B R to the scaled system matrix L J R.  B is never stored: its
// columns come from the source assembly, probing with the sums of columns
// that share no row of the matrix (a colouring of its pattern), so that each
// entry of a probe's product belongs to one column.  The columns of value
// rows stay eliminated and their rows stay identities.
void add_shifted_source(pdedat& p, double shift, const std::vector<std::uint8_t>& fixed) {
    fem::cmatrix& J = p.matrix4;
    const int n = J.size();
    std::vector<int> colour(std::size_t(n + 1), 0), seen;
    int colours = 0;
    for (int j = 1; j <= n; ++j) {
        if (fixed[std::size_t(j)]) continue;
        // The colours of the columns that share a row with column j (the pattern is symmetric).
        const ldvector& rj = J.row(j);
        for (int e = 1; e <= rj.count(); ++e) {
            const ldvector& ri = J.row(rj.key(e));
            for (int f = 1; f <= ri.count(); ++f)
                if (int c = colour[std::size_t(ri.key(f))]) seen[std::size_t(c)] = j;
        }
        int c = 1;
        while (c <= colours && seen[std::size_t(c)] == j) ++c;
        if (c > colours) colours = c, seen.resize(std::size_t(colours + 1), 0);
        colour[std::size_t(j)] = c;
    }
    dvector u(n), S(n);
    dvector2 vec;
    for (int c = 1; c <= colours; ++c) {
        for (int k = 1; k <= n; ++k) u[k] = colour[std::size_t(k)] == c ? p.rscale[k] : 0.0;
        source_of(p, u, S, vec);
        for (int i = 1; i <= n; ++i) {
            if (fixed[std::size_t(i)] || S[i] == 0) continue;
            ldvector& row = J.row(i);
            double* vals = row.values();
            for (int e = 1; e <= row.count(); ++e)
                if (colour[std::size_t(row.key(e))] == c) vals[e] += shift * p.lscale[i] * S[i];
        }
    }
}

// The preconditioner (or the direct factor) of the system matrix afresh, as the steady driver builds it.
void rebuild_precon(pdedat& p) {
    fem::cmatrix& J = p.matrix4;
    const fem::equation_map& q = p.equations();
    const fem::precon_settings ps = cgsolve::precon_settings(p);
    int per_node = 0;
    for (int i = 1; i <= p.mesh->NODES && std::size_t(i) < q.node_count.size(); ++i) {
        const int c = q.node_count[std::size_t(i)];
        if (c == 0) continue;
        if (per_node == 0) per_node = c;
        else if (per_node != c) {
            per_node = -1;
            break;
        }
    }
    if (p.run.direct) {
        fem::direct_factor(p.linsetup, J);
    } else {
        p.cgcontrol.pool = p.worker_pool();
        fem::build_precon(p.linsetup, J, p.cgcontrol, ps, p.field_count, q.nnodal, std::max(per_node, 0));
    }
}

// The shift the mesh's system needs (0: none) and, when it needs one, the
// system matrix and its preconditioner shifted.
double shift_if_singular(pdedat& p) {
    const std::vector<std::uint8_t> fixed = fixed_rows(p);
    if (!constant_in_null_space(p, fixed)) return 0;
    const double shift = rayleigh_shift(p, fixed);
    add_shifted_source(p, shift, fixed);
    rebuild_precon(p);
    log_line(p, "The stiffness is singular (a constant is one of its modes): the modes are solved with a shift of " +
                    number(shift) + "\n");
    return shift;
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
    dvector x0;        // the guess in the scaled unknowns (empty: solve from zero)
    double rnorm = 0;  // |r - J x0|
    double bnorm = 0;  // |r|
};

void choose_start(pdedat& p, int j, const dvector& u, solve_start& s, double shift) {
    s.x0.create(0);
    // The system matrix is J + shift B: the guess divides by the shifted eigenvalue.
    const double lambda = (j <= p.eigenvalues.count() ? p.eigenvalues[j] : 0.0) + shift;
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

// One vector's solve in a pass.
struct vector_solve {
    dvector rhs;          // r, or r - J x0 after a warm start
    solve_start start;
    dvector x;            // the answer (of the remainder after a warm start)
    bool solved = false;  // converged side by side
};

// The system matrix for the solves on the pool's workers: its entries
// without the run's progress hooks (which belong to the solver thread); it
// sees the user's stop.
class worker_matrix : public SparseMx {
public:
    explicit worker_matrix(const pdedat& p) : p_(p) {}
    bool stop_requested() override { return p_.stop_code() > 104; }

private:
    const pdedat& p_;
};

// The memory the solves side by side may hold at once.
constexpr double side_by_side_bytes = 512.0 * 1024 * 1024;

// Whether the vectors' solves can run side by side: an iterative method
// whose preconditioner only reads its data (the cycle's work vectors are
// copied per worker), and no failed system in the run.
bool side_by_side(const pdedat& p) {
    const sparsecg_control& c = p.cgcontrol;
    if (p.run.direct || p.linear_failed) return false;
    switch (c.preconditioner) {
    case pc_none:
    case pc_dinv: return true;
    // The symmetric methods apply the factor through their own packed copy;
    // the others' triangular solves keep scratch in the shared factor.
    case pc_ilu: {
        const int m = p.linsetup.method;
        return m == cg_orthomin || m == cg_pcg || m == cg_vandenberg;
    }
    case pc_amg: return c.amg != nullptr && c.amg->ready();
    default: return false;
    }
}

struct batch {
    pdedat* p;
    SparseMx* A;
    std::vector<vector_solve>* solves;
    std::vector<amg_precond>* cycles;  // one per worker with the multigrid cycle
    sparsecg_control* records;         // one per worker: its packed copies' storage serves its solves
    double tol;
    int first = 0;          // the solves of this run of the pool start after this many
    bool by_place = false;  // the cycle of a solve is that of its place in the run, not of its worker

    // Solves lo..hi serially on worker w: each solve the same bits on any worker.
    static void job(void* arg, int lo, int hi, int w) {
        batch& b = *static_cast<batch*>(arg);
        pdedat& p = *b.p;
        for (int i = lo; i <= hi; ++i) {
            vector_solve& s = (*b.solves)[std::size_t(b.first + i - 1)];
            if (p.stop_code() > 104) return;
            const int n = s.rhs.count();
            double t1 = b.tol;
            if (s.start.x0.count() > 0) {
                if (!(s.start.rnorm > 0)) {
                    s.x.create(n);
                    s.x.fill(0);
                    s.solved = true;
                    continue;
                }
                t1 = std::min(0.01, b.tol * s.start.bnorm / s.start.rnorm);
            }
            // The run's record with its preconditioner, but this solve's own state.
            const sparsecg_control& run = p.cgcontrol;
            const std::size_t slot = std::size_t(b.by_place ? i - 1 : w - 1);
            sparsecg_control& c = b.records[slot];
            sparsecg::init(c);
            c.preconditioner = run.preconditioner;
            c.sweeps = run.sweeps;
            c.d = run.d;
            c.P = run.P;
            c.T = run.T;
            c.band = run.band;
            c.amg = run.amg;
            c.pool = nullptr;
            c.t1 = t1;
            c.t2 = 0;
            c.verbose = p.run.debug[dbg::sparsecg] ? 1 : 0;
            c.equations = n;
            c.iterations = 0;
            c.limit = std::max(1, p.run.iterate);
            c.vpool = &p.vecpool1;
            c.method = p.linsetup.method;
            c.stall_limit = c.preconditioner == pc_amg ? cgsolve::amg_stall_iterations : 0;
            if (c.preconditioner == pc_amg) c.amg = &(*b.cycles)[slot];
            s.x.create(n);
            s.x.fill(0);
            sparsecg::cg(c, *b.A, s.x, s.rhs);
            double bb = 0;
            bool finite = true;
            for (int k = 1; k <= n; ++k) {
                bb += s.rhs[k] * s.rhs[k];
                finite = finite && std::isfinite(s.x[k]);
            }
            // As the run's own solve: an answer past the iteration limit that does not halve the residual is none.
            const bool progress = finite && std::isfinite(c.true_residual) && c.true_residual <= 0.5 * std::sqrt(bb);
            s.solved = c.status == cg_status::converged && (c.iterations <= c.limit || progress);
        }
    }
};

// Solves the vectors' systems, each serially, spread over the run's workers;
// a vector left unsolved (not converged, or the user's stop) is solved again
// by the run's own solve.
void solve_batch(pdedat& p, std::vector<vector_solve>& solves, double tol) {
    const int q = int(solves.size());
    if (q == 0) return;
    worker_matrix A(p);
    A.copyrows(p.matrix4, 1, 0);
    ServiceThreadVector* pool = p.worker_pool();
    // Each solve in progress holds packed copies of J and of the factor and a
    // cycle's work: as many side by side as fit in side_by_side_bytes.
    double entries = 0;
    for (int i = 1; i <= A.size(); ++i) entries += A.row(i).count();
    double per_solve = 2 * 12 * entries + 8 * 16 * double(A.size());
    const bool cycle = p.cgcontrol.preconditioner == pc_amg;
    if (cycle) per_solve += 12 * entries * std::max(1.0, p.cgcontrol.amg->operator_complexity());
    const int fit = int(std::max(1.0, std::min(64.0, side_by_side_bytes / per_solve)));
    const int workers = pool && pool->count() > 1 ? std::min({pool->count(), q, fit}) : 1;
    // A copy of the cycle and a solver record per solve in progress: by
    // worker when every worker takes solves, by place in the round when fewer do.
    std::vector<amg_precond> cycles;
    if (cycle) cycles.assign(std::size_t(workers), *p.cgcontrol.amg);
    std::unique_ptr<sparsecg_control[]> records(new sparsecg_control[std::size_t(workers)]);
    batch b{&p, &A, &solves, &cycles, records.get(), tol};
    if (workers == (pool ? pool->count() : 1) && workers > 1) {
        pool->run(&batch::job, &b, q, "eigensol::solves");
    } else {
        // Fewer at a time than the pool has workers: rounds of at most that many.
        for (int lo = 1; lo <= q; lo += workers) {
            const int hi = std::min(q, lo + workers - 1);
            if (workers > 1) {
                batch part = b;
                part.first = lo - 1;
                part.by_place = true;
                pool->run(&batch::job, &part, hi - lo + 1, "eigensol::solves");
            } else {
                batch::job(&b, lo, hi, 1);
            }
        }
    }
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

void e_solve(pdedat& p, bool warm, double shift) {
    QV_TRACE("eigensol::e_solve");
    const int n = p.equations().nunknowns;
    const double tol = std::max(p.run.overshoot * p.xerrlim, fem::linear_tolerance_floor);
    dvector& u = p.vecpool1.get_work(0);
    dvector& x = p.vecpool1.get_work(1);
    FILE* dbg = p.thread && p.run.debug[dbg::modes] > 1 ? p.thread->debug_stream() : nullptr;
    // The right-hand sides and starts of every vector first (the source of
    // vector j reads vector j alone), then the solves, side by side where
    // the solver allows.
    std::vector<vector_solve> solves;
    solves.reserve(std::size_t(std::max(p.nvectors, 0)));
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
        solves.emplace_back();
        vector_solve& s = solves.back();
        if (warm) choose_start(p, j, u, s.start, shift);
        s.rhs.copy(p.rhs);
    }
    // The limit the run's solve sets on its first call.
    if (p.run.iterate <= 0) p.run.iterate = cgsolve::iteration_limit(n, p.linsetup.method);
    // One worker: the run's own solve, whose record keeps its storage between passes.
    if (pool_thread_count(p.worker_pool()) > 1 && side_by_side(p)) solve_batch(p, solves, tol);
    for (std::size_t i = 0; i < solves.size(); ++i) {
        const int j = int(i) + 1;
        vector_solve& s = solves[i];
        dvector2& vec = p.subspace_vectors[i];
        // The user's stop: the vectors not solved yet keep their values.
        if (!s.solved && p.stop_code() > 104) break;
        if (s.solved) {
            p.correction.copy(s.x);
            for (int k = 1; k <= s.start.x0.count(); ++k) p.correction[k] += s.start.x0[k];
        } else {
            // Not solved side by side (or not there to the end): the run's own solve, with its fallbacks.
            p.rhs.copy(s.rhs);
            p.rhs_scaled = 1;
            if (!solve_from(p, s.start, tol) && !p.linear_stopped)
                Thrower::internal_error(
                    "Solver Failed.\nYour system appears to have no unique solution.\nIt may be overdetermined or "
                    "underdetermined.\n(One common cause is all natural boundary conditions)");
        }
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
        const double shift = shift_if_singular(p);
        p.mode = 0;
        p.eigen_passes = 0;
        for (int pass = 1;; ++pass) {
            p.eig_status();
            // A subspace whose B is singular has directions whose Ritz values are
            // rounding: their vectors are solved from zero, as they always were.
            e_solve(p, (pass > 1 || p.grid_number > 1) && independent == q, shift);
            if (p.stop_code() > 104) {
                stopped = true;
                break;
            }
            subspace(p, A, B);
            // The projection of J + shift B: the shift comes off again.
            if (shift != 0)
                for (int i = 1; i <= q; ++i)
                    for (int k = 1; k <= q; ++k) A(i, k) -= shift * B(i, k);
            independent = independent_modes(B);
            const char* why = nullptr;
            if (!reduce(lambda, Phi, A, B, p.run.eispack != 0, why)) Thrower::internal_error(why);
            eig_expand(p, Phi);
            const double err = change(lambda, p.eigenvalues, modes, shift);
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

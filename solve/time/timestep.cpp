// The time stepper: backward-difference weights, the time error and the
// step proposal, one implicit step with its Newton passes, the step with
// retries, the start-up by step doubling and the evolution loop; the node
// positions of a moving mesh and its cells' size change.
#include "solve/time/timestep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/evalcontext.h"
#include "fem/assembly/assembly.h"
#include "fem/elements/basis.h"
#include "mesh/model/coremesh.h"

namespace timsolve {

bdf_weights time_weights(int k, double t1, double t2, double t3, double t) {
    return step_weights(k, t2 - t1, t3 - t2, t - t3);
}

bdf_weights step_weights(int k, double h1, double h2, double h3) {
    if (h2 == 0) h2 = h1;
    if (h3 == 0) h3 = h2;
    bdf_weights b;
    switch (k) {
    case 1:
        b.w = 1 / h3;
        b.w3 = -1 / h3;
        break;
    case 2:
        b.w = 1 / h3 + 1 / (h2 + h3);
        b.w3 = -(h2 + h3) / (h2 * h3);
        b.w2 = h3 / (h2 * (h2 + h3));
        break;
    case 3: {
        double s = h1 + h2 + h3;
        b.w = 1 / h3 + 1 / (h2 + h3) + 1 / s;
        b.w3 = -s * (h2 + h3) / ((h1 + h2) * h2 * h3);
        b.w2 = h3 * s / (h1 * h2 * (h2 + h3));
        b.w1 = -(h2 + h3) * h3 / (h1 * (h1 + h2) * s);
        break;
    }
    default: Thrower::internal_error("Illegal Order in time_weights");
    }
    return b;
}

void error_coefficients(double t1, double t2, double t3, double t, double out[4]) {
    const double h = t - t3;
    out[0] = -h * h / ((t2 - t1) * (t3 - t1));
    out[1] = h * h * (t - t1) / ((t2 - t1) * (t3 - t2) * (t - t2));
    out[2] = -h * (t - t1) / ((t3 - t1) * (t3 - t2));
    out[3] = h / (t - t2);
}

double proposal(double dt, double E, double terrlim, int tpower) {
    if (E <= 0) return 1.3 * dt;
    double q = terrlim / E;
    if (tpower == 2) return dt * std::sqrt(q);
    if (tpower == 3) return dt * std::cbrt(q);
    return dt * std::sqrt(std::sqrt(q));
}

void move_nodes(const coremesh& m, std::vector<dpoint3>& P, const dvector2& V, const int movers[4]) {
    const int nn = m.NODES;
    P.resize(std::size_t(nn + 1));
    for (int i = 1; i <= nn; ++i) P[std::size_t(i)] = m.POS[i];
    for (int k = 1; k <= 3 && k <= m.cell_dim; ++k) {
        const int v = movers[k];
        if (v < 1 || v > V.count()) continue;
        const dvector& x = V[v];
        for (int i = 1; i <= nn && i <= x.count(); ++i) {
            dpoint3& q = P[std::size_t(i)];
            (k == 1 ? q.x : k == 2 ? q.y : q.z) = x[i];
        }
    }
}

void move_nodes(coremesh& m, const dvector2& V, const int movers[4]) {
    for (int k = 1; k <= 3 && k <= m.cell_dim; ++k) {
        const int v = movers[k];
        if (v < 1 || v > V.count()) continue;
        const dvector& x = V[v];
        for (int i = 1; i <= m.NODES && i <= x.count(); ++i) {
            dpoint3& q = m.POS[i];
            (k == 1 ? q.x : k == 2 ? q.y : q.z) = x[i];
        }
    }
}

namespace {

// The signed size of a linear cell of dimension d from its d + 1 corners.
double signed_size(int d, const dpoint3* c) {
    if (d == 1) return c[1].x - c[0].x;
    const double ax = c[1].x - c[0].x, ay = c[1].y - c[0].y, az = c[1].z - c[0].z;
    const double bx = c[2].x - c[0].x, by = c[2].y - c[0].y, bz = c[2].z - c[0].z;
    if (d == 2) return 0.5 * (ax * by - ay * bx);
    const double cx = c[3].x - c[0].x, cy = c[3].y - c[0].y, cz = c[3].z - c[0].z;
    return (ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)) / 6;
}

}  // namespace

double volume_change(const coremesh& m, const std::vector<dpoint3>& before, const std::vector<dpoint3>& after, int& cell) {
    cell = 0;
    double largest = 0;
    const fem::basis_selector b = fem::basis_selector(m.basis);
    const std::uint8_t* sub = b < fem::basis_count ? fem::basis_subcells[b] : nullptr;
    if (!sub) return 0;
    const int d = fem::basis_dimension[b], subs = fem::basis_subcell_count[b];
    const int k = m.nodes_per_cell;
    if (d < 1 || d > 3) return 0;
    const double tet_inverted = std::cbrt(4.0) - 1;
    dpoint3 P[11], Q[11], cp[4], cq[4];
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        bool ok = true;
        for (int a = 1; a <= k && a <= 10; ++a) {
            const int n = m.NODIX(c, a);
            if (n < 1 || std::size_t(n) >= before.size() || std::size_t(n) >= after.size()) {
                ok = false;
                break;
            }
            P[a] = before[std::size_t(n)], Q[a] = after[std::size_t(n)];
        }
        if (!ok) continue;
        if (b == fem::tri9) {
            // The centre node of the cubic triangle's split.
            auto centre = [](const dpoint3* X) {
                dpoint3 v = X[1] + X[2] + X[3], e = X[4] + X[5] + X[6] + X[7] + X[8] + X[9];
                return (-1.0 / 6) * v + 0.25 * e;
            };
            P[10] = centre(P), Q[10] = centre(Q);
        }
        double change = 0;
        for (int s = 0; s < subs; ++s) {
            for (int a = 0; a <= d; ++a) {
                const int node = sub[1 + s * (d + 1) + a];  // the lists start with an unused entry
                cp[a] = P[node], cq[a] = Q[node];
            }
            const double s0 = signed_size(d, cp);
            if (s0 == 0) continue;
            const double r = signed_size(d, cq) / s0;
            double x;
            if (d == 1) x = r < 0 ? 3.0 : std::fabs(1 - r);
            else if (d == 2) x = r < 0 ? 1.0 : std::fabs(1 - std::sqrt(r));
            else x = r < 0 ? tet_inverted : std::fabs(1 - std::cbrt(r));
            change = std::max(change, x);
        }
        if (change >= largest && change > 0) largest = change, cell = c;
    }
    return largest;
}

namespace {

// The p-norm accumulator: the mean of |x|^p, then its p-th root.
struct pnorm {
    double p = 2, sum = 0;
    long n = 0;
    void add(double x) {
        sum += p == 2 ? x * x : std::pow(std::fabs(x), p);
        ++n;
    }
    double mean() const { return n ? sum / double(n) : 0.0; }
    double norm() const { return n ? root(mean()) : 0.0; }
    double root(double m) const { return p == 2 ? std::sqrt(m) : std::pow(m, 1 / p); }
};

std::string format(const char* f, double a, double b = 0, double c = 0) {
    char buf[200];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

}  // namespace

stepper::stepper(fem::assembly& a, evalproblem* run, const time_settings& s, time_host* host, ServiceThreadVector* pool)
    : a_(&a), run_(run), s_(s), host_(host ? host : &default_host_), pool_(pool) {
    const fem::equation_map& q = a_->equations();
    nfields_ = q.rows.count();
    nscalars_ = q.scalar_rows.empty() ? 0 : int(q.scalar_rows.size()) - 1;
    nvars_ = nfields_ + nscalars_ + (q.constraint_rows.empty() ? 0 : int(q.constraint_rows.size()) - 1);
    ranges_.create(nvars_);
    time_dep_.assign(std::size_t(nvars_ + 1), 1);
    for (int v = 1; v <= nvars_; ++v) ranges_[v] = 1;
    if (s_.torder < 1) s_.torder = 1;
    if (s_.torder > 3) s_.torder = 3;
    if (s_.iterate <= 0) s_.iterate = 500;
    ranf_seed(rng_, 1);
    sparsecg::init(cg_);
    fixed_operator_ = a_->operator_is_fixed();
    fixed_jacobian_ = a_->jacobian_is_fixed();
}

stepper::~stepper() = default;

void stepper::rebind(fem::assembly& a) {
    a_ = &a;
    have_j_ = false;
    c_valid_ = false;
    parts_valid_ = false;
    residual_ready_ = false;
    fixed_operator_ = a_->operator_is_fixed();
    fixed_jacobian_ = a_->jacobian_is_fixed();
    amg_valid_ = false;
    amg_declined_w_ = 0;
    sym_passes_ = 0;
    source_kept_ = false;
    row_slot_.clear();
    setup_.symmetric = true;  // the new system is tested afresh
    for (dvector2* v : {&values, &rates, &L0, &L1, &L2, &L3}) shape(*v);
    if (moves()) {
        // New nodes go where their (interpolated) mover values put them.
        place_nodes(values);
        keep_accepted_positions();
    }
}

void stepper::keep_accepted_positions() {
    if (!moves()) return;
    move_nodes(*mesh_, P3_, L3, s_.movers);
    if (!alternate_) return;
    dpoint3vector& A = *alternate_;
    const int nn = mesh_->NODES;
    if (A.capacity() < nn) A.resize(std::min(A.count(), nn), nn);
    if (A.count() != nn) A.set_count(nn);
    for (int i = 1; i <= nn; ++i) A[i] = P3_[std::size_t(i)];
}

bool stepper::is_mover(int slot) const {
    if (!s_.moving) return false;
    for (int k = 1; k <= 3; ++k)
        if (s_.movers[k] == slot) return true;
    return false;
}

void stepper::place_nodes(const dvector2& V) {
    if (!moves()) return;
    move_nodes(*mesh_, V, s_.movers);
    mesh_->compute_bounds();
    host_->mesh_moved();
}

double stepper::moved_volume(const std::vector<dpoint3>& from) {
    std::vector<dpoint3> now;
    move_nodes(*mesh_, now, values, s_.movers);
    int cell = 0;
    const double vc = volume_change(*mesh_, from, now, cell);
    dpoint3 c = cell > 0 ? mesh_->cell_center(cell, meshbasis::selector(mesh_->basis)) : dpoint3{};
    char line[200];
    std::snprintf(line, sizeof line, "Volume Change=%g (%g,%g,%g)\n", vc, c.x, c.y, c.z);
    host_->log(line);
    return vc;
}

void stepper::set_variables(const dvector& ranges, const std::vector<std::uint8_t>& time_dep) {
    for (int v = 1; v <= nvars_; ++v) {
        ranges_[v] = v <= ranges.count() && ranges[v] > 0 ? ranges[v] : 1.0;
        time_dep_[std::size_t(v)] = std::size_t(v) < time_dep.size() ? time_dep[std::size_t(v)] : 1;
    }
}

void stepper::refresh_ranges() {
    dvector r;
    if (!host_->value_ranges(L3, r)) return;
    for (int v = 1; v <= nvars_ && v <= r.count(); ++v)
        if (r[v] > 0) ranges_[v] = r[v];
}

void stepper::set_time(double at, double step) {
    if (run_) {
        run_->time = at;
        run_->timestep = step;
    }
    host_->set_time(at, step);
}

void stepper::shape(dvector2& v) const {
    const int nn = a_->equations().rows.count() ? a_->equations().rows[1].count() : 0;
    if (v.count() != nvars_) v.Create(nvars_, nvars_);
    for (int j = 1; j <= nvars_; ++j) {
        const int want = j <= nfields_ ? nn : 1;
        if (v[j].count() != want) v[j].create(want);
    }
}

int stepper::row_of(int v, int i) const {
    const fem::equation_map& q = a_->equations();
    if (v <= nfields_) return q.rows[v][i];
    if (i != 1) return 0;
    if (v <= nfields_ + nscalars_) return q.scalar_rows[std::size_t(v - nfields_)];
    return q.constraint_rows[std::size_t(v - nfields_ - nscalars_)];
}

void stepper::copy(dvector2& to, const dvector2& from) const {
    shape(to);
    for (int j = 1; j <= nvars_; ++j)
        for (int i = 1; i <= to[j].count(); ++i) to[j][i] = j <= from.count() && i <= from[j].count() ? from[j][i] : 0.0;
}

void stepper::set_udot(int k) {
    shape(rates);
    for (int j = 1; j <= nvars_; ++j) {
        dvector& d = rates[j];
        const dvector &u = values[j], &l3 = L3[j], &l2 = L2[j], &l1 = L1[j];
        for (int i = 1; i <= d.count(); ++i) {
            if (k <= 0) {
                d[i] = 0;
                continue;
            }
            double r = weights.w * u[i] + weights.w3 * l3[i];
            if (k >= 2) r += weights.w2 * l2[i];
            if (k >= 3) r += weights.w1 * l1[i];
            d[i] = r;
        }
    }
}

void stepper::guess_u(dvector2& U, double at, int k) const {
    shape(U);
    for (int j = 1; j <= nvars_; ++j) {
        dvector& u = U[j];
        const dvector &l3 = L3[j], &l2 = L2[j], &l1 = L1[j];
        const bool steady = !time_dep_[std::size_t(j)];
        for (int i = 1; i <= u.count(); ++i) {
            if (steady && !s_.check_ss) {
                u[i] = l3[i];
            } else if (s_.stagger && k >= 2 && t3 != t1) {
                u[i] = ((at - t1) / (t3 - t1)) * l3[i] - ((at - t3) / (t3 - t1)) * l1[i];
            } else if (k <= 0 || t3 == t2) {
                u[i] = l3[i];
            } else if (k == 1 || t2 == t1) {
                u[i] = ((at - t3) / (t2 - t3)) * l2[i] + ((at - t2) / (t3 - t2)) * l3[i];
            } else {
                u[i] = ((at - t2) * (at - t3) / ((t2 - t1) * (t3 - t1))) * l1[i] -
                       ((at - t3) * (at - t1) / ((t2 - t1) * (t3 - t2))) * l2[i] +
                       ((at - t2) * (at - t1) / ((t3 - t2) * (t3 - t1))) * l3[i];
            }
        }
    }
}

void stepper::build_jacobian(const dvector2& at, double when) {
    QV_TRACE("timsolve::build_jacobian");
    set_time(when, t - t3);
    host_->prepare(const_cast<dvector2&>(at), rates, when);
    a_->pack(at, u_);
    a_->pack(rates, ud_);
    // The moving-mesh terms of the space Jacobian read the rates too.
    a_->time_jacobian(M_, u_, ud_, pool_);
    a_->jacobian(J_, u_, ud_, pool_);
    have_j_ = true;
    c_valid_ = false;
    parts_valid_ = false;
    residual_ready_ = false;
    amg_valid_ = false;
    sym_passes_ = 0;
    ++jacobian_builds;
}

void stepper::residual() {
    host_->prepare(values, rates, t);
    a_->pack(values, u_);
    a_->pack(rates, ud_);
    // A fixed linear operator: F = F0 + J u and T = T0 + M udot from the
    // matrices of this mesh, F0 and T0 taken from its first assembled residual.
    const bool stored = fixed_operator_ && s_.stored_residual && !s_.nonlinear && have_j_ && current_set_ == 0 && !moves();
    if (stored && residual_ready_) {
        J_.mvthread(F_, u_, pool_);
        M_.mvthread(T_, ud_, pool_);
        const int n = F_.count();
        for (int i = 1; i <= n; ++i) F_[i] += F0_[i], T_[i] += T0_[i];
    } else {
        a_->time_residual(T_, u_, ud_, pool_);
        a_->residual(F_, u_, ud_, pool_);  // velocity rows and moving-mesh terms read the rates
        ++residual_assemblies;
        if (stored) {
            J_.mvthread(F0_, u_, pool_);
            M_.mvthread(T0_, ud_, pool_);
            const int n = F_.count();
            for (int i = 1; i <= n; ++i) F0_[i] = F_[i] - F0_[i], T0_[i] = T_[i] - T0_[i];
            residual_ready_ = true;
        }
    }
    const int n = F_.count();
    r_.create(n);
    for (int i = 1; i <= n; ++i) r_[i] = S_[i] - F_[i] - T_[i];
}

bool stepper::tsolve(double w, double tol) {
    QV_TRACE("timsolve::tsolve");
    const fem::equation_map& q = a_->equations();
    const int n = q.nunknowns;
    // C = w M + J with the rows signed so that a diffusion is positive and the
    // columns of value rows (identity rows of C) eliminated; kept while w and J
    // are unchanged.
    // The slot of each row (the PDE set's rows are solved, the others held).
    if (int(row_slot_.size()) != n + 1) {
        row_slot_.assign(std::size_t(n + 1), 0);
        for (int v = 1; v <= nvars_; ++v) {
            const int count = v <= nfields_ ? q.rows[v].count() : 1;
            for (int i = 1; i <= count; ++i)
                if (int r = row_of(v, i)) row_slot_[std::size_t(r)] = v;
        }
    }
    auto held = [&](int r) { return current_set_ != 0 && !set_mask_[std::size_t(row_slot_[std::size_t(r)])]; };
    if (!c_valid_ || c_w_ != w || c_set_ != current_set_ || !s_.reuse_step_matrix) {
        if (parts_valid_ && parts_set_ == current_set_ && s_.reuse_step_matrix && s_.recombine_parts && !s_.direct) {
            recombine(w);
        } else {
            combine(w, held);
        }
        // The method and preconditioner of the run's switches; a step matrix that
        // fails the symmetry test takes a general method instead of Orthomin.
        setup_.symmetric = true;
        setup_.method = s_.method;
        setup_.precon = s_.precon;
        // Two passes of the symmetry test at distinct w with the same M and J
        // show both symmetric, and with them every w M + J: the later steps of
        // that Jacobian skip the test.
        if (sym_set_ != current_set_) sym_passes_ = 0, sym_set_ = current_set_;
        if (sym_passes_ < 2) {
            ++symmetry_tests;
            if (fem::symmetry_check(setup_, C_, vpool_, rng_, s_.precon_switches, nvars_, pool_)) {
                if (sym_passes_ == 0 || w != sym_w_) ++sym_passes_, sym_w_ = w;
            } else {
                sym_passes_ = 0;
            }
        }
        cg_.pool = pool_;  // the multigrid build runs its products on the pool
        if (s_.direct) {
            fem::direct_factor(setup_, C_);
        } else if (multigrid_fits(n)) {
            // The hierarchy is kept while J is unchanged and w has not drifted
            // far from the w it was built for: a fixed symmetric preconditioner
            // of a nearby matrix still serves the conjugate gradients.
            const bool drifted =
                amg_w_ <= 0 || w > amg_drift * amg_w_ || w * amg_drift < amg_w_ || amg_set_ != current_set_;
            if (amg_valid_ && !drifted) {
                setup_.method = cg_pcg;
                setup_.precon = pc_amg;
            } else if (amg_declined_w_ > 0 && w * amg_drift > amg_declined_w_) {
                // Refused at a w not far from this one (a matrix dominated by
                // its time term, whose diagonal serves well): not tried again
                // until w has fallen by the drift factor.
                fem::build_precon(setup_, C_, cg_, s_.precon_switches, nvars_, n, 0);
            } else {
                setup_.amg_fallback_method = setup_.method;
                setup_.precon = pc_amg;
                fem::build_precon(setup_, C_, cg_, s_.precon_switches, nvars_, n, 0);
                amg_valid_ = setup_.precon == pc_amg && setup_.amg.ready();
                amg_w_ = w;
                amg_set_ = current_set_;
                ++multigrid_builds;
                if (!amg_valid_) {
                    // Refused: the preconditioner of the switches for now.
                    setup_.amg_refused = false;
                    amg_declined_w_ = w;
                    setup_.method = setup_.amg_fallback_method;
                    setup_.precon = s_.precon;
                    fem::build_precon(setup_, C_, cg_, s_.precon_switches, nvars_, n, 0);
                }
            }
        } else {
            fem::build_precon(setup_, C_, cg_, s_.precon_switches, nvars_, n, 0);
        }
        c_valid_ = true;
        c_w_ = w;
        c_set_ = current_set_;
        ++matrix_combines;
    }
    for (int r = 1; r <= n && current_set_ != 0; ++r)
        if (held(r)) r_[r] = 0;
    // The right-hand side: the fixed rows' corrections move to the others' sides.
    for (const auto& e : eliminated_) r_[e.row] -= e.value * r_[e.col];
    for (int r = 1; r <= n; ++r) r_[r] *= row_sign_[r];
    x_.create(n);
    if (s_.direct) {
        bool ok = !setup_.direct_singular;
        if (ok) fem::direct_solve(setup_, x_, r_);
        for (int i = 1; i <= n && ok; ++i) ok = std::isfinite(x_[i]);
        ++linear_solves;
        if (!ok) host_->log("***** Solver Failed to Converge!\n");
        return ok;
    }
    // The solve corrects the values the step starts from (its prediction):
    // it is judged as a solve of the new values from that start would be,
    // to tol of the values' size rather than of the correction's, which on
    // small steps or from a close prediction is a tiny part of them: the
    // residual may be tol times the RMS of C times those values, the window
    // of solution changes tol times their RMS (both scaled down to the
    // values' ranges where those are smaller).
    double allow_r = 0, allow_x = 0;
    // A moving mesh's node positions keep the correction's tolerance.
    if (s_.value_tolerance && !moves()) value_allowance(tol, n, held, allow_r, allow_x);
    bool ok = false;
    for (;;) {
        cg_.method = setup_.method;
        cg_.preconditioner = setup_.precon;
        if (setup_.precon == pc_amg) cg_.amg = &setup_.amg, cg_.P = nullptr, cg_.d = nullptr;
        cg_.t1 = tol;
        // Only the multigrid's solves take them: the diagonal's iteration
        // counts are what hands the later steps to the multigrid.
        cg_.t2 = setup_.precon == pc_amg ? allow_r : 0.0;
        cg_.t2x = setup_.precon == pc_amg ? allow_x : -1.0;
        cg_.limit = s_.iterate;
        cg_.iterations = 0;
        cg_.equations = n;
        cg_.vpool = &vpool_;
        cg_.pool = pool_;
        // A multigrid cycle that has not converged by then has lost its footing.
        cg_.stall_limit = setup_.precon == pc_amg ? amg_stall : 0;
        x_.fill(0);
        ok = sparsecg::cg(cg_, C_, x_, r_);
        linear_iterations += cg_.iterations;
        ++linear_solves;
        if (setup_.precon != pc_amg) plain_iterations_ = cg_.iterations;
        if (ok || setup_.precon != pc_amg || cg_.status == cg_status::stopped) break;
        // The multigrid cycle did not carry the solve: the preconditioner of
        // the switches on the same matrix, for the rest of the run.
        host_->log("Linear solver PCG/AMG failed on the step matrix: the preconditioner of the switches from here on\n");
        setup_.amg.clear();
        setup_.amg_refused = true;
        amg_valid_ = false;
        setup_.method = setup_.amg_fallback_method;
        setup_.precon = s_.precon;
        fem::build_precon(setup_, C_, cg_, s_.precon_switches, nvars_, n, 0);
    }
    if (!ok) host_->log("***** Solver Failed to Converge!\n");
    return ok;
}

void stepper::value_allowance(double tol, int n, const std::function<bool(int)>& held, double& residual,
                              double& change) {
    // u_ holds the packed values of the last residual (the step's start).
    residual = change = 0;
    if (u_.count() != n) return;
    dvector& y = vpool_.get_work(n, n);
    dvector& v = vpool_.get_work(n, n);
    for (int r = 1; r <= n; ++r) v[r] = held(r) ? 0.0 : u_[r];
    C_.mvthread(y, v, pool_);
    const double vv = v.dot(v, 0, pool_), yy = y.dot(y, 0, pool_);
    vpool_.free_work(y);
    vpool_.free_work(v);
    // Values far from zero beside their range (an offset) are judged by
    // their range, which scales the time errors: the allowances shrink by it.
    double ss = 0;
    for (int r = 1; r <= n; ++r) {
        const int slot = row_slot_[std::size_t(r)];
        const double g = held(r) || slot < 1 || slot > nvars_ ? 0.0 : ranges_[slot];
        ss += g * g;
    }
    if (!std::isfinite(vv) || !std::isfinite(yy) || !(vv > 0)) return;
    const double scale = ss < vv ? std::sqrt(ss / vv) : 1.0;
    const double rows = double(n > 0 ? n : 1);
    residual = tol * scale * std::sqrt(yy / rows);
    change = tol * scale * std::sqrt(vv / rows);
}

void stepper::combine(double w, const std::function<bool(int)>& held) {
    const fem::equation_map& q = a_->equations();
    const int n = q.nunknowns;
    C_.copywthread(M_, w, pool_);
    C_.addwthread(J_, 1.0, pool_);
    ++matrix_merges;
    // The parts of every entry of C in M and in J, in C's order: C = w M + J
    // again for another w without a merge (the held, fixed and signed rows
    // treated below as C's own entries are).
    part_start_.assign(std::size_t(n + 2), 0);
    for (int r = 1; r <= n; ++r) part_start_[std::size_t(r + 1)] = part_start_[std::size_t(r)] + C_.row(r).count();
    part_m_.assign(std::size_t(part_start_[std::size_t(n + 1)]), 0.0);
    part_j_.assign(part_m_.size(), 0.0);
    for (int r = 1; r <= n; ++r) {
        const ldvector& row = C_.row(r);
        const std::size_t at = std::size_t(part_start_[std::size_t(r)]);
        auto spread = [&](const ldvector& from, std::vector<double>& to) {
            int e = 1;
            for (int p = 1; p <= from.count(); ++p) {
                while (row.key(e) < from.key(p)) ++e;  // C's row holds every column of M's and J's
                to[at + std::size_t(e - 1)] = from.value(p);
            }
        };
        if (r <= M_.rows) spread(M_.row(r), part_m_);
        if (r <= J_.rows) spread(J_.row(r), part_j_);
    }
    if (current_set_ != 0)
        for (int r = 1; r <= n; ++r) {
            // Rows of other sets become u = held; columns of other sets drop out of the set's rows.
            ldvector& row = C_.row(r);
            double* vals = row.values();
            const bool keep = !held(r);
            const std::size_t at = std::size_t(part_start_[std::size_t(r)]);
            for (int e = 1; e <= row.count(); ++e) {
                double& m = part_m_[at + std::size_t(e - 1)];
                double& j = part_j_[at + std::size_t(e - 1)];
                if (!keep) vals[e] = j = row.key(e) == r ? 1.0 : 0.0, m = 0;
                else if (held(row.key(e))) vals[e] = 0, m = j = 0;
            }
        }
    row_sign_.create(n);
    fixed_.assign(std::size_t(n + 1), 0);
    for (int r = 1; r <= n; ++r) {
        const ldvector& row = C_.row(r);
        bool identity = true;
        for (int p = 1; p <= row.count() && identity; ++p)
            identity = row.value(p) == (row.key(p) == r ? 1.0 : 0.0);
        fixed_[std::size_t(r)] = identity ? 1 : 0;
        const int var = r <= q.nnodal ? q.row_variable[r] : 0;
        double sg = var > 0 && std::size_t(var) < q.eqn_signs.size() ? q.eqn_signs[std::size_t(var)] : 0;
        row_sign_[r] = identity || sg == 0 ? 1.0 : -sg;
    }
    // An identity row whose mass part is not zero is one only at this w: the
    // parts serve this combination alone.
    bool lasting = true;
    eliminated_.clear();
    eliminated_parts_.clear();
    for (int r = 1; r <= n; ++r) {
        ldvector& row = C_.row(r);
        double* vals = row.values();
        const std::size_t at = std::size_t(part_start_[std::size_t(r)]);
        const double sg = row_sign_[r];
        for (int p = 1; p <= row.count(); ++p) {
            int c = row.key(p);
            double& m = part_m_[at + std::size_t(p - 1)];
            double& j = part_j_[at + std::size_t(p - 1)];
            if (fixed_[std::size_t(r)] && m != 0) lasting = false;
            if (c != r && fixed_[std::size_t(c)]) {
                if (vals[p] != 0) eliminated_.push_back({r, c, vals[p]});
                if (m != 0 || j != 0) eliminated_parts_.push_back({r, c, m, j});
                vals[p] = 0;
                m = j = 0;
            }
            vals[p] *= sg;
            m *= sg;
            j *= sg;
        }
    }
    parts_valid_ = lasting;
    parts_set_ = current_set_;
}

void stepper::recombine(double w) {
    const int n = a_->equations().nunknowns;
    // (w m + j) s is w (m s) + (j s) to the bit for a sign s of 1 or -1.
    for (int r = 1; r <= n; ++r) {
        ldvector& row = C_.row(r);
        double* vals = row.values();
        const double* m = part_m_.data() + part_start_[std::size_t(r)] - 1;
        const double* j = part_j_.data() + part_start_[std::size_t(r)] - 1;
        for (int p = 1; p <= row.count(); ++p) vals[p] = w * m[p] + j[p];
    }
    eliminated_.clear();
    for (const auto& e : eliminated_parts_)
        if (double v = w * e.m + e.j; v != 0) eliminated_.push_back({e.row, e.col, v});
}

bool stepper::multigrid_fits(int n) const {
    const fem::precon_settings& p = s_.precon_switches;
    const bool defaults = p.precondition == fem::switch_unset && p.diprecon == fem::switch_unset &&
                          p.ataprecon == fem::switch_unset && p.biprecon == fem::switch_unset &&
                          p.iccg == fem::switch_unset && p.iluprecon == fem::switch_unset;
    return s_.multigrid && defaults && setup_.symmetric && !setup_.amg_refused && n >= fem::amg_min_rows &&
           (setup_.method == cg_orthomin || setup_.method == cg_pcg) && s_.precon == pc_dinv &&
           (amg_valid_ || plain_iterations_ >= amg_worthwhile);
}

namespace {
// "Var NORMS: " and the norms, eight to a line, continuation lines under the first.
std::string norm_list(const dvector& norms) {
    std::string s = "Var NORMS: ";
    char one[32];
    for (int i = 1; i <= norms.count(); ++i) {
        if (i > 1 && (i - 1) % 8 == 0) s += "\n           ";
        std::snprintf(one, sizeof one, "%12.5g", norms[i]);
        s += one;
    }
    return s + "\n";
}
}  // namespace

double stepper::singlestep(int k, double tol, bool rebuild, bool predict) {
    QV_TRACE("timsolve::singlestep");
    const double p = std::ldexp(1.0, s_.enorm);
    weights = step_weights(k, h12_, h23_, dt);
    a_->set_step_weight(weights.w);
    const fem::velocity_levels levels{k, weights.w, weights.w1, weights.w2, weights.w3, &L1, &L2, &L3};
    int n_t = 0;
    for (int v = 1; v <= nvars_; ++v) n_t += time_dep_[std::size_t(v)] ? 1 : 0;
    shape(values);
    shape(rates);
    // The PDE sets, solved in turn (one set of every slot when the run has none).
    std::vector<std::vector<int>> sets;
    for (const auto& g : s_.sets) {
        std::vector<int> one;
        for (int v : g)
            if (v >= 1 && v <= nvars_) one.push_back(v);
        if (!one.empty()) sets.push_back(one);
    }
    const bool staggered = sets.size() >= 2;
    if (sets.size() < 2) {
        sets.assign(1, {});
        for (int v = 1; v <= nvars_; ++v) sets[0].push_back(v);
    }
    std::vector<std::uint8_t> predicted(std::size_t(nvars_ + 1), 0);
    double time_total = 0;
    pnorm acc{p};
    // DEBUG(TIMEDEP): processor milliseconds since the step began, per stage.
    const std::clock_t began = std::clock();
    auto timing = [&](const char* what) {
        if (!s_.timing) return;
        char line[80];
        std::snprintf(line, sizeof line, "%s %d ms\n", what, int((std::clock() - began) * 1000.0 / CLOCKS_PER_SEC));
        host_->log(line);
    };
    for (std::size_t j = 0; j < sets.size(); ++j) {
        const std::vector<int>& set = sets[j];
        set_mask_.assign(std::size_t(nvars_ + 1), staggered ? 0 : 1);
        for (int v : set) set_mask_[std::size_t(v)] = 1;
        current_set_ = staggered ? int(j) + 1 : 0;
        if (predict && t3 != t1)
            for (int v : set) {
                if (predicted[std::size_t(v)]) continue;
                predicted[std::size_t(v)] = 1;
                if (!time_dep_[std::size_t(v)]) continue;
                const double a3 = (t - t1) / (t3 - t1), a1 = -(t - t3) / (t3 - t1);
                for (int i = 1; i <= values[v].count(); ++i) values[v][i] = a3 * L3[v][i] + a1 * L1[v][i];
            }
        if (rebuild || staggered || !have_j_ || !fixed_jacobian_) {
            // A linear Jacobian that reads the time is the one of the step's own time.
            if (s_.forward_matrix || (!fixed_jacobian_ && !s_.nonlinear)) build_jacobian(values, t);
            else build_jacobian(L3, t3);
            timing("Build Matrix");
        }
        set_time(t, t - t3);
        host_->prepare(values, rates, t);
        timing("Validate");
        // A source of constants and coordinates alone is the same at every step: assembled once per mesh.
        if (!source_kept_ || moves() || S_.count() != a_->equations().nunknowns) {
            a_->pack(values, u_);
            a_->source(S_, u_, pool_);
            ++source_builds;
            source_kept_ = !moves() && a_->source_is_steady();
        }
        // Value conditions at t (velocities through the formula), then udot.
        a_->set_bvals(values, levels);
        set_udot(k);
        timing("Source/Bvals/Udot");
        int passes = s_.newton > 0 ? s_.newton : s_.newton == 0 ? 1 : 0;
        if (!s_.nonlinear) passes = 1;
        double c = 0;
        for (int pass = 1; pass <= passes; ++pass) {
            host_->poll();
            if (moves()) move_nodes(*mesh_, values, s_.movers);  // the cells at the trial positions
            if (pass > 1 && (s_.rematrix || c > 0.1)) {
                build_jacobian(values, t);
                set_time(t, t - t3);
                timing("Build Matrix");
            }
            if (moves() && pass > 1) {
                // The source integrals over the moved cells.
                host_->prepare(values, rates, t);
                a_->pack(values, u_);
                a_->source(S_, u_, pool_);
            }
            residual();
            if (!tsolve(weights.w, tol)) return 100;
            double set_sum = 0, time_sum = 0;
            dvector norms;
            if (s_.timing) norms.create(int(set.size()));
            for (std::size_t n = 0; n < set.size(); ++n) {
                const int v = set[n];
                acc.sum = 0, acc.n = 0;
                dvector &u = values[v], &d = rates[v];
                for (int i = 1; i <= u.count(); ++i) {
                    int r = row_of(v, i);
                    if (!r) continue;
                    double x = x_[r];
                    u[i] += x;
                    d[i] += weights.w * x;
                    acc.add(x / ranges_[v]);
                }
                set_sum += acc.mean();
                if (time_dep_[std::size_t(v)]) time_sum += acc.mean();
                if (s_.timing) norms[int(n) + 1] = acc.norm();
            }
            time_total += time_sum;
            c = acc.root(set_sum / double(set.size()));
            if (s_.timing) {
                char line[96];
                std::snprintf(line, sizeof line, "EQSET %d PASS %d DNORM=%g  ", int(j) + 1, pass, c);
                host_->log(line);
                host_->log(norm_list(norms).c_str());
            }
            if (c < 0.01 * s_.terrlim) break;
        }
    }
    current_set_ = 0;
    double E = n_t ? acc.root(time_total / n_t) : 0.0;
    if (E > 100) return E;
    place_nodes(values);
    return E;
}

void stepper::extrapolate(dvector2& U, int k) const {
    double c[4];
    const int m = extrapolation(k, c);
    if (m < 4) return;
    for (int v = 1; v <= nvars_; ++v) {
        if (!time_dep_[std::size_t(v)]) continue;
        dvector& u = U[v];
        const dvector &l3 = L3[v], &l2 = L2[v], &l1 = L1[v], &l0 = L0[v];
        for (int i = 1; i <= u.count(); ++i) u[i] = c[0] * l3[i] + c[1] * l2[i] + c[2] * l1[i] + c[3] * l0[i];
    }
}

int stepper::extrapolation(int k, double c[4]) const {
    // The levels L3, L2, L1, L0 at t3, t2, t1, t0, as long as their times are distinct.
    const double x[4] = {t3, t2, t1, t0};
    int m = 1;
    while (m < 4 && m < k + 1 && x[m] != x[m - 1]) ++m;
    for (int j = 0; j < 4; ++j) c[j] = 0;
    if (m < 3) return 0;
    for (int j = 0; j < m; ++j) {
        double w = 1;
        for (int i = 0; i < m; ++i)
            if (i != j) w *= (t - x[i]) / (x[j] - x[i]);
        c[j] = w;
    }
    return m;
}

void error_weights(int k, const double x[5], double out[5]) {
    for (int j = 0; j < 5; ++j) out[j] = 0;
    if (k < 1 || k > 3) return;
    // The divided difference of the k + 2 values, then the factor of the
    // formula's defect: prod (x0 - xi) over the k levels it uses, divided by
    // its weight w = sum 1 / (x0 - xi).
    double f = 1, w = 0;
    for (int i = 1; i <= k; ++i) f *= x[0] - x[i], w += 1 / (x[0] - x[i]);
    for (int j = 0; j <= k + 1; ++j) {
        double d = 1;
        for (int i = 0; i <= k + 1; ++i)
            if (i != j) d *= x[j] - x[i];
        out[j] = f / (w * d);
    }
}

int stepper::error_order(int k) const {
    // Distinct times among t, t3, t2, t1, t0 in that order (the start repeats the start time).
    const double x[5] = {t, t3, t2, t1, t0};
    int distinct = 1;
    while (distinct < 5 && x[distinct] != x[distinct - 1]) ++distinct;
    return std::min(k, distinct - 2);
}

double stepper::check_dt(int k, double e) {
    QV_TRACE("timsolve::check_dt");
    pnorm acc{std::ldexp(1.0, s_.enorm)};
    k = error_order(k);
    const double x[5] = {t, t3, t2, t1, t0};
    double a[5];
    error_weights(k, x, a);
    const dvector2* level[5] = {&values, &L3, &L2, &L1, &L0};
    max_terror = 0;
    var_terrors.create(nvars_);
    double largest = 0;
    for (int v = 1; v <= nvars_; ++v) {
        const double w = 1 / ranges_[v];
        acc.sum = 0, acc.n = 0;
        const bool steady = !time_dep_[std::size_t(v)] && !s_.check_ss && !is_mover(v);
        if (steady && !s_.ss_timecheck) continue;
        const dvector &u = values[v], &l3 = L3[v];
        for (int i = 1; i <= u.count(); ++i) {
            if (!row_of(v, i)) continue;
            double err;
            if (steady) err = w * s_.terrlim / s_.changelim * (u[i] - l3[i]);
            else if (k < 1) err = w * (u[i] - l3[i]);
            else {
                double sum = 0;
                for (int j = 0; j <= k + 1; ++j) sum += a[j] * (*level[j])[v][i];
                err = w * sum;
            }
            acc.add(err);
            if (std::fabs(err) > max_terror) max_terror = std::fabs(err), max_terror_var = v, max_terror_node = i;
        }
        var_terrors[v] = acc.norm();
        largest = std::max(largest, var_terrors[v]);
    }
    double e_est = std::max(max_terror / 10, largest);
    if (moves()) {
        last_vc_ = moved_volume(P3_);
        e_est = std::max(e_est, last_vc_ * s_.terrlim / s_.sizechange);
    }
    double E = std::max(e * s_.terrlim, e_est);
    rms_terror = e_est;
    return proposal(dt, E, s_.terrlim, s_.tpower);
}

void time_host::step_halt(const char* text, double, double) { Thrower::halt(text); }

void stepper::halt_test() {
    if (s_.halt_threshold > 0) {
        if (dt < s_.halt_threshold) host_->step_halt("Timestep has fallen below halt threshold!", t3, dt);
    } else if (dt < s_.halt_ratio * first_dt) {
        host_->step_halt(
            "Timestep has fallen below halt threshold!\nYou may have a temporal discontinuity in parameters\n"
            "(see docs/language.md: give a sudden change as a RAMP over a short time)\n"
            "or you may simply need a smaller BY clause\nin the TIME section.",
            t3, dt);
    }
}

double stepper::gearstep(double d0, bool rebuild) {
    QV_TRACE("timsolve::gearstep");
    dt = d0;
    const double tol = std::max(s_.terrlim * s_.overshoot, fem::linear_tolerance_floor);
    int retries = 0;
    refresh_ranges();  // the errors are judged against the ranges of the last accepted values
    for (;;) {
        t = retries == 0 && landing_ > 0 ? landing_at_ : t3 + dt;
        double next = dt;
        if (retries > 0) {
            place_nodes(L3);  // the nodes go back to the last accepted positions
            host_->log(format("STEP FAILED. RETRY at Dt=%g\n", dt).c_str());
        }
        halt_test();
        if (s_.forward_sequence) {
            guess_u(values, t, std::min(completed, s_.torder));
            // A linear system's answer does not depend on where its solve
            // starts: the cubic through the last four levels starts it nearer.
            if (s_.extrapolate_linear && !s_.nonlinear && s_.sets.size() < 2 && !moves() &&
                std::min(completed, s_.torder) >= 3)
                extrapolate(values, 3);
        }
        // A controlled step takes an order whose error the levels can measure
        // (k + 2 distinct times); fixed steps need only the k levels of the formula.
        const int order = std::max(1, std::min(s_.fixdt ? completed + 1 : completed, s_.torder));
        const double e = singlestep(order, tol, rebuild, !s_.forward_sequence);
        if (host_->stop_code() > 102) {
            abandoned_ = true;  // not counted: the state goes back to the last accepted level
            return d0;
        }
        if (s_.fixdt) {
            check_dt(order, e);
            if (e > 1.0) host_->log("Step error is very large.\nContinuing may produce\nInaccurate results.\n");
            accept(order, retries);
            return next;
        }
        const double d = check_dt(order, e);
        history.push_back(d);
        if (history.size() > 5) history.erase(history.begin());
        if (d >= 0.7 * dt) {
            if (retries == 0 && (d < 0.95 * d0 || d > 1.25 * d0)) next = d;
            if (s_.largest_step > 0 && s_.largest_step <= next) next = s_.largest_step;
            accept(order, retries);
            return next;
        }
        dt = std::max(d, 0.1 * dt);
        ++retries;
    }
}

void stepper::settle_levels() {
    // A moving mesh's nodes carry positions of their own at every level.
    if (moves() || completed < 1) return;
    const double tol = std::max(s_.terrlim * s_.overshoot, fem::linear_tolerance_floor);
    dvector2 carried;
    copy(carried, values);
    double e = 0;
    try {
        e = singlestep(std::max(1, last_order), tol, true, false);
    } catch (...) {
        copy(values, carried);  // a halt or an error ends the run on the accepted values
        throw;
    }
    if (host_->stop_code() > 102 || !(e < 100)) {
        // A stop or a failed solve: the interpolated levels stay as they were.
        copy(values, carried);
        return;
    }
    for (dvector2* level : {&L0, &L1, &L2, &L3})
        for (int v = 1; v <= nvars_; ++v)
            for (int i = 1; i <= values[v].count() && i <= (*level)[v].count(); ++i)
                (*level)[v][i] += values[v][i] - carried[v][i];
}

void stepper::accept(int order, int retries) {
    ++completed;
    last_step_ = dt;
    last_order = order;
    last_retries = retries;
}

void stepper::startup() {
    QV_TRACE("timsolve::startup");
    const double tol = std::max(s_.terrlim * s_.overshoot, fem::linear_tolerance_floor);
    copy(L1, values);
    copy(L2, values);
    copy(L3, values);
    refresh_ranges();
    t2 = t3;
    h12_ = h23_ = 0;
    bool failed = false;
    for (;;) {
        ++startup_attempts;
        const double d = dt;
        previous_dt = next_dt = d;
        t3 = t2;
        cycle = 1;
        t = t3 + d;
        h12_ = h23_ = 0;
        if (failed) {
            copy(values, L2);
            copy(L3, L2);
            place_nodes(L2);  // back to the start positions
            host_->log(format("STEP FAILED. RETRY at Dt=%g\n", d).c_str());
        }
        halt_test();
        // One step of 2 d.
        dt = 2 * d;
        t = t3 + 2 * d;
        singlestep(1, tol, true, false);
        if (host_->stop_code() > 102) return;
        place_nodes(L3);  // the small steps start from the start positions
        copy(L0, values);
        // Two steps of d.
        t3 = t2;
        dt = d;
        t = t3 + d;
        for (int v = 1; v <= nvars_; ++v)
            for (int i = 1; i <= values[v].count(); ++i) {
                values[v][i] = 0.5 * (L3[v][i] + L0[v][i]);
                rates[v][i] = 0;
            }
        singlestep(1, tol, false, false);
        if (host_->stop_code() > 102) return;
        copy(L3, values);
        t3 = t;
        t = t + d;
        h23_ = d;
        copy(values, L0);
        singlestep(1, tol, s_.nonlinear, true);
        if (host_->stop_code() > 102) return;
        // The start's error: the double step against the two small steps.
        double sum = 0, biggest = 0;
        int nt = 0;
        for (int v = 1; v <= nvars_; ++v) {
            if (!time_dep_[std::size_t(v)]) continue;
            double s = 0;
            int n = 0;
            for (int i = 1; i <= values[v].count(); ++i) {
                if (!row_of(v, i)) continue;
                double e = (L0[v][i] - values[v][i]) / ranges_[v];
                s += e * e, ++n;
                biggest = std::max(biggest, std::fabs(e));
            }
            sum += n ? s / n : 0.0;
            ++nt;
        }
        double R = nt ? std::sqrt(sum / nt) : 0.0;
        if (moves()) {
            last_vc_ = moved_volume(P0_);
            R = std::max(R, 4 * last_vc_ * s_.terrlim / s_.sizechange);
        }
        rms_terror = R;
        max_terror = biggest;
        if (R > 0) {
            const double prop = std::min(1e300, std::sqrt(s_.terrlim / R) * d);
            if (prop < 0.5 * d) {
                dt = prop >= 0.1 * d ? 0.5 * d : 0.1 * d;
                failed = true;
                continue;
            }
        }
        cycle = 2;
        completed = 2;
        keep_accepted_positions();  // L3 holds the first small step
        dt = d;
        h12_ = 0;  // L1 = L2 at the start time; L3 one step d later
        h23_ = d;
        last_step_ = d;
        last_order = 1;
        in_step_ = false;  // accepted: what follows (plots, regrid) works on the accepted state
        // Both steps are reported once the start is accepted (a rejected start reported nothing).
        host_->step_done(step_record{1, t3, d, 1, rms_terror, max_terror, startup_attempts - 1, weights.w, false}, L3, rates);
        host_->step_done(step_record{2, t, d, 1, rms_terror, max_terror, startup_attempts - 1, weights.w, false}, values, rates);
        host_->regrid(*this, false);
        return;
    }
}

double stepper::next_plot_time(double after) const {
    double best = s_.end;
    for (double p : plots_)
        if (p > after) {
            best = std::min(best, p);
            break;
        }
    return best;
}

time_end stepper::evolve(const dvector2& start_values) {
    in_step_ = false;
    try {
        return evolve_steps(start_values);
    } catch (...) {
        // An interrupt (a halt, a close) or an error inside a step: the mesh's
        // nodes go back to the last accepted positions, where the run's values are.
        if (in_step_ && moves()) {
            if (completed < 2) {
                for (int i = 1; i <= mesh_->NODES && std::size_t(i) < P0_.size(); ++i) mesh_->POS[i] = P0_[std::size_t(i)];
                mesh_->compute_bounds();
                host_->mesh_moved();
            } else {
                place_nodes(L3);
            }
        }
        in_step_ = false;
        a_->set_step_weight(0);
        throw;
    }
}

time_end stepper::evolve_steps(const dvector2& start_values) {
    QV_TRACE("timsolve::evolve");
    cycle = completed = 0;
    dt = s_.deltat > 0 ? s_.deltat : (s_.end - s_.start) * 0.0001;
    if (dt == 0) dt = 0.0001;
    next_dt = first_dt = dt;
    t0 = t1 = t2 = t3 = t = s_.start;
    h12_ = h23_ = last_step_ = 0;
    copy(values, start_values);
    shape(rates);
    for (int v = 1; v <= nvars_; ++v)
        for (int i = 1; i <= rates[v].count(); ++i) rates[v][i] = 0;
    copy(L0, values);
    copy(L1, values);
    copy(L2, values);
    copy(L3, values);
    if (moves()) {
        keep_accepted_positions();
        P0_ = P3_;
    }
    critical_ = s_.critical_times;
    std::sort(critical_.begin(), critical_.end());
    plots_ = s_.plot_times;
    std::sort(plots_.begin(), plots_.end());
    set_time(t, dt);
    // The start state, with the first step as the step ahead: plots due at
    // the start time are drawn here, before any step.
    host_->step_done(step_record{0, t, 0, 0, 0, 0, 0, 0, false, dt}, values, rates);
    if (!s_.fixdt) {
        in_step_ = true;
        startup();
        in_step_ = false;
        dt = std::min(dt, 0.5 * (next_plot_time(t3) - t3));
    }
    next_dt = dt;
    if (host_->stop_code() >= 103) {
        // Stopped during the start: back to the start values (L1 holds them until the start is accepted).
        if (completed < 2) {
            copy(values, L1);
            copy(L3, L1);
            t = t3 = s_.start;
        }
        place_nodes(values);
        keep_accepted_positions();
        a_->set_step_weight(0);
        return time_end::stopped;
    }
    bool rebuild = true;
    for (;;) {
        ++cycle;
        // Rotate the levels (storage only), then start from the last accepted values.
        std::swap(L0, L1);
        std::swap(L1, L2);
        std::swap(L2, L3);
        std::swap(L3, values);
        copy(values, L3);
        keep_accepted_positions();  // the positions at the last accepted level (moving meshes)
        t0 = t1, t1 = t2, t2 = t3, t3 = t;
        h12_ = h23_, h23_ = last_step_;
        previous_dt = dt;
        set_time(t3, dt);
        if (host_->halt_condition(t3, values)) {
            host_->log("Halt on User Condition\n");
            t = t3;
            a_->set_step_weight(0);
            return time_end::halt_condition;
        }
        dt = next_dt;
        const double p = next_plot_time(t3);
        double gap = p - t3;
        bool fitted = false;
        landing_ = 0;
        if (gap < 1.25 * dt) dt = gap, fitted = true, landing_ = 1, landing_at_ = p;
        // A critical time leaves the list once a step has reached it: a step
        // aimed at it that is retried shorter leaves it for a later step.
        while (!critical_.empty() && critical_.front() <= t3) critical_.erase(critical_.begin());
        if (!critical_.empty() && critical_.front() - t3 < 1.25 * dt) {
            landing_at_ = critical_.front();
            dt = landing_at_ - t3;
            fitted = true;
            landing_ = 1;
            gap = dt;
        }
        t = fitted ? landing_at_ : t3 + dt;
        host_->cycle_start(cycle, t3, t, dt);
        abandoned_ = false;
        in_step_ = true;
        const double d = gearstep(dt, rebuild);
        in_step_ = false;
        landing_ = 0;
        if (abandoned_) {
            // A stop during the step: the trial values are dropped and the state is the last accepted one.
            copy(values, L3);
            place_nodes(L3);
            t = t3;
            dt = previous_dt;
            a_->set_step_weight(0);
            return time_end::stopped;
        }
        if (!s_.fixdt) {
            if (fitted) {
                if (d < gap) next_dt = d;
            } else {
                next_dt = std::min(d, s_.tgrowth * next_dt);
            }
        }
        set_time(t, dt);
        host_->step_done(
            step_record{cycle, t, dt, last_order, rms_terror, max_terror, last_retries, weights.w, fitted, next_dt}, values,
            rates);
        rebuild = s_.nonlinear;
        if (host_->stop_code() <= 102 && host_->regrid(*this, fitted)) rebuild = true;
        host_->poll();
        if (!(t + 0.0001 * dt <= s_.end) || host_->stop_code() >= 103) break;
    }
    a_->set_step_weight(0);
    return host_->stop_code() > 0 ? time_end::stopped : time_end::end_time;
}

}  // namespace timsolve

// Symmetry check, method choice, preconditioners with their fallbacks, and
// the row and column scaling of the system.
#include "fem/assembly/linearsetup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/runtime/rtcontext.h"

#include "base/runtime/rtexception.h"

namespace fem {

namespace {

// Whether the band factor has a pivot of at most floor in size (the
// factorisation puts 1e-20 in the place of an exactly zero one).
bool band_singular(const dbandmx& B, double floor = 1e-20) {
    for (int k = 1; k <= B.order(); ++k)
        if (std::fabs(B.band(k, 1)) <= floor) return true;
    return false;
}

}  // namespace

int nonsymmetric_precon(const precon_settings& s, int nvars) {
    if (s.precondition == switch_off) return pc_none;
    if (s.diprecon == switch_on) return pc_dinv;
    if (s.ataprecon == switch_on) return pc_ata;
    if (s.biprecon == switch_on) return pc_binv;
    if (s.iccg == switch_on || s.iluprecon == switch_on) return pc_ilu;
    if (s.biprecon == switch_off || nvars < 2) return pc_dinv;
    // A steady coupled system (a stabilised flow's velocity and pressure) has
    // node blocks too weak to carry the couplings between nodes.
    return s.time_dependent ? pc_binv : pc_ilu;
}

bool symmetry_check(linear_setup& setup, SparseMx& A, dvectorpool& vpool, ranfstate& rng,
                    const precon_settings& s, int nvars, ServiceThreadVector* pool) {
    QV_TRACE("fem::symmetry_check");
    if (setup.symmetric) {
        if (A.symmetry_test(&vpool, 1e-6, 1, nullptr, nullptr, nullptr, pool, &rng)) return true;
        setup.symmetric = false;
    }
    if (setup.precon == pc_amg) {  // the multigrid holds only for symmetric systems
        setup.amg.clear();
        setup.method = setup.amg_fallback_method;
        setup.precon = pc_ilu;
    }
    if (setup.method == cg_orthomin) {
        setup.method = cg_lanczos;
        setup.precon = nonsymmetric_precon(s, nvars);
    }
    return false;
}

void build_precon(linear_setup& setup, SparseMx& A, sparsecg_control& c, const precon_settings& s, int nvars,
                  int nodal_rows, int node_unknowns) {
    QV_TRACE("fem::build_precon");
    c.method = setup.method;
    c.ilu_order = nullptr;
    for (int round = 0; round < 6; ++round) {
        switch (setup.precon) {
        case pc_none:
            setup.precon_diag.create(0);
            c.preconditioner = pc_none, c.d = nullptr, c.P = nullptr;
            return;
        case pc_dinv:
            A.row_scales(setup.precon_diag, setup.method == cg_orthomin);
            c.preconditioner = pc_dinv, c.d = &setup.precon_diag, c.P = nullptr;
            return;
        case pc_ata:
            A.column_scales(setup.precon_diag, 1);
            c.preconditioner = pc_ata, c.d = &setup.precon_diag, c.P = nullptr;
            return;
        case pc_binv:
            if (node_unknowns < 1) {  // node blocks of differing sizes: the diagonal stands in
                setup.precon = pc_dinv;
                continue;
            }
            setup.factor.release();
            if (!A.try_block_inverse(setup.factor, node_unknowns, setup.method == cg_orthomin)) {
                // A node block without an inverse (a zero block where the coupling
                // lies between nodes): the diagonal scales, for the rest of the run.
                setup.factor.release();
                setup.precon = pc_dinv;
                continue;
            }
            c.preconditioner = pc_binv, c.P = &setup.factor, c.d = nullptr;
            return;
        case pc_ilu:
            setup.factor.release();
            if (setup.symmetric && !setup.amg_refused && A.size() >= amg_min_rows && s.iccg == switch_unset &&
                s.iccg_value <= 1 && (setup.method == cg_orthomin || setup.method == cg_pcg)) {
                setup.amg_fallback_method = setup.method;
                setup.precon = pc_amg;
                continue;
            }
            if (!setup.symmetric) {
                // Factored in the band order of A's pattern: in the node numbering
                // (an ORDER 2 mesh numbers its side nodes after every vertex) the
                // fill of a level reaches few of a row's true neighbours, and the
                // factor of a coupled flow system is too poor to converge.
                band_ordering(A, setup.ilu_order);
                group_by_nodes(A, setup.ilu_order, nodal_rows, node_unknowns);
                SparseMx ordered;
                permuted_copy(A, setup.ilu_order, ordered);
                // A steady coupled system without a fill level of its own takes
                // two: the couplings of a node's pressure pass through its
                // neighbours' velocities, so level 1 drops the larger part of them.
                const bool coupled = nvars > 1 && !s.time_dependent && s.iluprecon == switch_unset;
                if (s.fill_lu == switch_on) setup.factor.fill_in(ordered);
                else setup.factor.fill_in_level(ordered, coupled ? std::max(s.ilu_level, 2) : s.ilu_level);
                setup.factor.factor_diag(setup.precon_diag);
                c.preconditioner = pc_ilu, c.P = &setup.factor, c.d = &setup.precon_diag;
                c.ilu_order = &setup.ilu_order.order;
                return;
            }
            if (s.iccg_value <= 1) setup.factor.copyrows(A, 1, 0);
            else if (s.iccg_value == 2) setup.factor.copy_structure(A, true);
            else setup.factor.fill_in_level(A, 1);
            if (setup.factor.factor(nodal_rows)) {
                c.preconditioner = pc_ilu, c.P = &setup.factor, c.d = nullptr;
                return;
            }
            // A bad pivot: the inverse column norms (one variable) or the node blocks.
            setup.factor.release();
            setup.precon = s.biprecon == switch_off || nvars < 2 ? pc_ata : pc_binv;
            continue;
        case pc_blu: {
            // The part of A within half the band width of the diagonal, factored; a
            // vanishing pivot falls back to the node blocks (several variables) or the diagonal.
            // Only the conjugate-gradient methods apply a band factor: the others
            // take the fallback at once.
            setup.band.release_lu();
            if (setup.method == cg_orthomin || setup.method == cg_pcg) {
                A.band(setup.band, s.bandlu > 0 ? s.bandlu : 10);
                if (FILE* f = current_context()->log_stream) std::fputs("BANDLU PRECON\n", f);
                setup.band.lu_factor();
                if (!band_singular(setup.band)) {
                    c.preconditioner = pc_blu, c.band = &setup.band, c.P = nullptr, c.d = nullptr;
                    return;
                }
                setup.band.release_lu();
            }
            setup.precon = s.biprecon != switch_off && nvars > 1 ? pc_binv : pc_dinv;
            continue;
        }
        case pc_amg:
            // The multigrid cycle with conjugate gradients; a refusal takes the incomplete factor.
            setup.factor.release();
            {
                const char* why = !setup.symmetric ? "nonsymmetric" : setup.amg_refused ? "a solve failed" : nullptr;
                if (!why) {
                    // The same matrix, or the same rescaled (the driver's new ranges), keeps its hierarchy.
                    if (setup.amg.rescale(A) || setup.amg.build(A, {}, c.pool)) {
                        setup.method = cg_pcg;
                        c.method = cg_pcg;
                        c.preconditioner = pc_amg, c.amg = &setup.amg, c.P = nullptr, c.d = nullptr;
                        return;
                    }
                    why = setup.amg.refusal_text();
                }
                if (FILE* f = current_context()->log_stream) std::fprintf(f, "AMG PRECON REFUSED (%s)\n", why);
            }
            setup.amg.clear();
            setup.amg_refused = true;
            setup.method = setup.amg_fallback_method;
            c.method = setup.method;
            setup.precon = pc_ilu;
            continue;
        default:
            return;
        }
    }
}

bool direct_factor(linear_setup& setup, SparseMx& A) {
    QV_TRACE("fem::direct_factor");
    A.squeeze();
    // The band factor costs n h^2: the rows are numbered for the narrowest band
    // (a nonsymmetric or time-dependent system keeps the node numbering, whose
    // band can be as wide as the matrix).
    int h = 0;
    narrow_band_ordering(A, setup.direct_order, h);
    const std::vector<int>& order = setup.direct_order.order;
    // A pivot counts as vanishing against the entries of its row and column:
    // the scaled system's rows differ in size by the ranges of their
    // variables, and rounding leaves a singular matrix's last pivot near
    // n eps times its entries rather than at zero.
    const int n = A.size();
    std::vector<double> row_max(std::size_t(n + 1), 0.0), col_max(std::size_t(n + 1), 0.0);
    for (int r = 1; r <= n; ++r) {
        const ldvector& row = A.row(r);
        for (int k = 1; k <= row.count(); ++k) {
            const double a = std::fabs(row.value(k));
            const int c = row.key(k);
            row_max[std::size_t(r)] = std::max(row_max[std::size_t(r)], a);
            if (c >= 1 && c <= n) col_max[std::size_t(c)] = std::max(col_max[std::size_t(c)], a);
        }
    }
    setup.band.release_lu();
    band_copy(A, setup.direct_order, h, setup.band);
    // A wide band takes minutes: the run's stop requests are seen inside it.
    setup.band.lu_factor([&A] { A.poll(); });
    const double relative = std::numeric_limits<double>::epsilon() * n;
    setup.direct_singular = false;
    for (int k = 1; k <= setup.band.order() && k <= n; ++k) {
        const std::size_t r = std::size_t(order[std::size_t(k)]);
        const double size = std::sqrt(row_max[r] * col_max[r]);
        const double pivot = std::fabs(setup.band.band(k, 1));
        // 1e-20 exactly is the factorisation's mark of an exactly zero pivot.
        if (size == 0 || pivot == 1e-20 || pivot <= relative * size) {
            setup.direct_singular = true;
            break;
        }
    }
    return !setup.direct_singular;
}

void direct_solve(const linear_setup& setup, dvector& x, const dvector& b) {
    const std::vector<int>& order = setup.direct_order.order;
    const int n = b.count();
    // A factor of another order: the band solve raises the size mismatch.
    if (setup.direct_order.size() != n) return setup.band.solve(x, b);
    dvector y(n);
    for (int p = 1; p <= n; ++p) y[p] = b[order[std::size_t(p)]];
    setup.band.solve(y, y);
    if (x.count() != n) x.create(n);
    for (int p = 1; p <= n; ++p) x[order[std::size_t(p)]] = y[p];
}

namespace {

void reciprocals(const dvector& f, dvector& out) {
    out.create(f.count());
    for (int i = 1; i <= f.count(); ++i) out[i] = f[i] == 0.0 ? 1e300 : 1.0 / f[i];
}

}  // namespace

void scale_factors(system_scales& sc, const SparseMx& A, scaling_settings& s, bool symmetric,
                   const lvector& row_variable, const dvector& ranges, const dvector& row_signs,
                   const dvector& var_scales, int first_constraint) {
    const int n = A.size();
    if (!s.on) s.mode = 0;
    else if (s.mode == 0) s.mode = 11;
    int l = s.mode / 10, c = s.mode % 10;
    if (symmetric) l = c;
    sc.lscale.create(n);
    sc.rscale.create(n);
    if (l == 6) A.column_scales(sc.lscale, symmetric ? 2 : 1);
    for (int r = 1; r <= n; ++r) {
        const int v = r <= row_variable.count() ? row_variable[r] : 0;
        const double w = v >= 1 && v <= ranges.count() ? ranges[v] : 1.0;
        double g = v >= 1 && v <= row_signs.count() ? row_signs[v] : 1.0;
        if (g == 0) g = 1;
        const double d = v >= 1 && v <= var_scales.count() ? var_scales[v] : 1.0;
        const double R = c == 1 ? std::sqrt(w) : c == 2 ? w : c == 3 ? 1 / std::sqrt(std::fabs(d)) : 1.0;
        double L;
        switch (l) {
        case 1: L = std::sqrt(w) * g; break;
        case 2: L = w * g; break;
        case 3: L = 1 / std::sqrt(std::fabs(d)); break;
        case 4: L = 1 / (d * std::sqrt(w)); break;
        case 5: L = 1 / (w * d); break;
        default: L = g; break;
        }
        sc.rscale[r] = R;
        if (l == 6) sc.lscale[r] *= g;
        else sc.lscale[r] = L;
    }
    if (symmetric)
        for (int r = 1; r <= n; ++r) sc.rscale[r] = std::fabs(sc.lscale[r]);
    if (first_constraint < 1 || first_constraint > n) return;
    // Constraint rows: of the typical magnitude of the variables' scaled diagonals.
    double Q = s.on ? 0.0 : 1.0;
    int count = s.on ? 0 : 1, slots = 0;
    for (int r = 1; r < first_constraint && r <= row_variable.count(); ++r) slots = std::max(slots, row_variable[r]);
    for (int v = 1; v <= slots; ++v) {
        const double w = v <= ranges.count() ? ranges[v] : 1.0;
        const double d = v <= var_scales.count() ? var_scales[v] : 1.0;
        const double R = c == 1 ? std::sqrt(w) : c == 2 ? w : c == 3 ? 1 / std::sqrt(std::fabs(d)) : 1.0;
        Q += (R * d) * (R * d);
    }
    count += slots;
    const double m = std::sqrt(Q / std::max(count, 1));
    for (int r = first_constraint; r <= n; ++r) {
        const ldvector& row = A.row(r);
        double sum = 0;
        for (int p = 1; p <= row.count(); ++p)
            if (row.key(p) < r) sum += row.value(p) * row.value(p);
        const double t = row.count() > 0 ? std::sqrt(sum / row.count()) : 0.0;
        sc.lscale[r] = t == 0 ? -1.0 : -std::sqrt(m / t);
        sc.rscale[r] = t == 0 ? 1.0 : std::sqrt(m / t);
    }
}

void scale_matrix(const system_scales& sc, SparseMx& A) {
    A.rowscale(sc.lscale, 1, A.size());
    A.columnscale(sc.rscale, 1, A.size());
}

void unscale_matrix(const system_scales& sc, SparseMx& A) {
    dvector inv;
    reciprocals(sc.lscale, inv);
    A.rowscale(inv, 1, A.size());
    reciprocals(sc.rscale, inv);
    A.columnscale(inv, 1, A.size());
}

void rescale_matrix(system_scales& sc, SparseMx& A, dvector& rhs, scaling_settings& s, bool symmetric,
                    const lvector& row_variable, const dvector& ranges, const dvector& row_signs,
                    const dvector& var_scales) {
    unscale_matrix(sc, A);
    for (int i = 1; i <= rhs.count() && i <= sc.lscale.count(); ++i)
        rhs[i] = sc.lscale[i] == 0.0 ? rhs[i] * 1e300 : rhs[i] / sc.lscale[i];
    scale_factors(sc, A, s, symmetric, row_variable, ranges, row_signs, var_scales);
    scale_matrix(sc, A);
    for (int i = 1; i <= rhs.count() && i <= sc.lscale.count(); ++i) rhs[i] *= sc.lscale[i];
}

}  // namespace fem

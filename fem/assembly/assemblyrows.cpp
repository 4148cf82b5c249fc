// The condition rows of assembly: value, frozen-node and velocity
// conditions (and the boundary values they set), periodic image rows, and
// the interpolation rows of the edge nodes of simplex variables.

#include "base/runtime/rtcontext.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "fem/elements/shapefun.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

// ---- value-type conditions: values, frozen nodes, velocities ----
//
// A value condition's row is u - g = 0.  A velocity condition prescribes
// the time derivative of its variable: in a time step, udot = w u + (the
// levels' part) = g, so its row is (udot - g) / w = 0, whose derivative by u
// is 1 (the row of a plain value); in a steady run (no step, w = 0) the
// value stays as it is.  A frozen node keeps its value at the last accepted
// level exactly (set_bvals writes it; its row then has nothing to change).
// A coupled condition is the analysis' equation of its variable (dt(x) - g
// for a velocity), divided by w for a velocity in the same way.

namespace {

bool velocity_like(int kind) { return kind == bc_fix || kind == bc_velocity || kind == bc_velpoint; }

}  // namespace

tree* assembly::place_value_node(workspace& w, int j, int t) {
    coremesh& m = *in_.mesh;
    const equation_map& q = map_;
    int n = q.vbc_nodes[j][t], b = q.vbc_bcs[j][t], c = q.vbc_cells[j][t];
    int slot = q.vbc_slots[j][t];
    bcrec& rec = in_.problem->bcs[b];
    int pos = in_.problem->bcs.lookup_region_bc(b, m.CELLREG[c]);
    m.load_cell(w.rec, c);
    load_cell(w.e, w.rec);
    treeval::load_cell(w.ctx, w.e, basis_);
    w.point.set_element(&w.e);
    const double* nat = basis_node_coords[basis_][slot];
    double bnat[4] = {nat[0], nat[1], nat[2], nat[3]};
    w.point.set_natural(bnat);
    w.point.x = m.POS[n].x, w.point.y = m.POS[n].y, w.point.z = m.POS[n].z;
    w.point.side = std::uint8_t(q.vbc_sides[j][t]);
    w.point.boundary = 1;
    w.point.eval_values();
    w.ctx.point = &w.point;
    if (rec.kind == bc_fix) return nullptr;  // a frozen node: velocity 0
    return pos <= rec.regterms.count ? rec.regterms[pos] : nullptr;
}

void assembly::value_rows(dvector* F, SparseMx* J) {
    coremesh& m = *in_.mesh;
    const equation_map& q = map_;
    workspace& w = *spaces_[0];
    w.ctx.solution = &values_;
    w.ctx.derivative = dvalues_.count() ? &dvalues_ : nullptr;
    const double sw = step_weight_;
    for (int j = 1; j <= in_.nvars; ++j) {
        const bool rated = j <= dvalues_.count() && dvalues_[j].count() == values_[j].count();
        for (int t = 1; t <= q.vbc_nodes[j].count(); ++t) {
            int n = q.vbc_nodes[j][t], r = q.rows[j][n], b = q.vbc_bcs[j][t], c = q.vbc_cells[j][t];
            bcrec& rec = in_.problem->bcs[b];
            const bool velocity = velocity_like(rec.kind);
            // Without a step (or its rates) a velocity keeps its value, and a frozen node always does (set_bvals
            // wrote it): an identity row with nothing to change.
            const bool still = rec.kind == bc_fix || (velocity && (sw <= 0 || !rated));
            int pos = in_.problem->bcs.lookup_region_bc(b, m.CELLREG[c]);
            tree* term = place_value_node(w, j, t);
            if (F) {
                if (still) {
                    (*F)[r] = 0;
                } else {
                    double g = term ? node_value(w.ctx, term, n) : 0.0;
                    if (rec.coupled) (*F)[r] = velocity ? g / sw : g;
                    else if (velocity) (*F)[r] = (dvalues_[j][n] - g) / sw;
                    else (*F)[r] = values_[j][n] - g;
                }
            }
            if (J) {
                ldvector& row = J->row(r);
                double* vals = row.values();
                for (int p = 1; p <= row.count(); ++p) vals[p] = 0;
                if (!rec.coupled || still) {
                    J->store(r, r, 1.0);
                    continue;
                }
                if (pos > rec.regjac1.count) continue;
                const int k = nodes_per_cell_;
                const double scale = velocity ? 1 / sw : 1.0;
                auto add_row = [&](treevector& jr, double factor) {
                    for (int v = 1; v <= in_.nvars && v <= jr.count; ++v) {
                        if (is_zero(jr[v])) continue;
                        treeval::eval_basis_root(w.ctx, w.v, jr[v], nullptr);
                        for (int a = 1; a <= k; ++a) {
                            double x = w.v.count() == k ? w.v[a] : w.v.count() == 1 ? w.v[1] * w.point.values[a] : 0.0;
                            int col = q.rows[v][m.NODIX(c, a)];
                            if (x != 0 && col) J->add(r, col, factor * x);
                        }
                    }
                };
                add_row(rec.regjac1[pos], scale);
                // The time-derivative part of a coupled velocity: d(udot)/du = w, divided by w.
                if (velocity && pos <= rec.regjac2.count) add_row(rec.regjac2[pos], 1.0);
            }
        }
    }
    w.ctx.point = nullptr;
}

void assembly::set_bvals(dvector2& U, const velocity_levels& lv) {
    QV_TRACE("assembly::set_bvals");
    const equation_map& q = map_;
    workspace& w = *spaces_[0];
    refresh_integrals();
    w.ctx.solution = &U;
    w.ctx.derivative = dvalues_.count() ? &dvalues_ : nullptr;
    for (int j = 1; j <= in_.nvars && j <= U.count(); ++j) {
        for (int t = 1; t <= q.vbc_nodes[j].count(); ++t) {
            const int n = q.vbc_nodes[j][t], b = q.vbc_bcs[j][t];
            const bcrec& rec = in_.problem->bcs[b];
            if (rec.coupled || n > U[j].count()) continue;  // the row's own equation
            const bool velocity = velocity_like(rec.kind);
            if (velocity && (lv.order < 1 || lv.order > 3 || lv.w == 0)) continue;  // no step: unchanged
            auto level = [&](const dvector2* L) { return L && j <= L->count() && n <= (*L)[j].count() ? (*L)[j][n] : 0.0; };
            if (rec.kind == bc_fix) {
                if (lv.L3) U[j][n] = level(lv.L3);  // where it was at the last accepted level
                continue;
            }
            tree* term = place_value_node(w, j, t);
            double v = term ? node_value(w.ctx, term, n) : 0.0;
            if (velocity) {
                v -= lv.w3 * level(lv.L3);
                if (lv.order >= 2) v -= lv.w2 * level(lv.L2);
                if (lv.order >= 3) v -= lv.w1 * level(lv.L1);
                v /= lv.w;
            }
            U[j][n] = v;
        }
    }
    w.ctx.point = nullptr;
    w.ctx.solution = &values_;
}

void assembly::image_rows(int kind, dvector* F, SparseMx* J) {
    const equation_map& q = map_;
    for (const image_link& l : q.images) {
        const int a = l.node, b = l.partner;
        const double f = l.sign;
        for (int j = 1; j <= in_.nvars; ++j) {
            int ra = q.rows[j][a], rb = q.rows[j][b];
            if (!ra || q.row_fixed[std::size_t(ra)]) continue;
            if (kind == pass_jacobian) {
                ldvector& row = J->row(ra);
                int hint = 0;
                if (rb)
                    for (int p = 1; p <= row.count(); ++p) hint = J->add(rb, row.key(p), f * row.value(p), hint);
                double* vals = row.values();
                for (int p = 1; p <= row.count(); ++p) vals[p] = 0;
                J->store(ra, ra, 1.0);
                if (rb) J->store(ra, rb, -f);
            } else {
                if (rb) (*F)[rb] += f * (*F)[ra];
                (*F)[ra] = kind == pass_source ? 0.0 : values_[j][a] - (rb ? f * values_[j][b] : 0.0);
            }
        }
    }
    // An image held by a value condition holds its partner: the partner's row
    // (which no other row takes in) becomes the tie to the image.
    for (std::size_t i = 0; i < q.images.size(); ++i) {
        if (!q.image_held[i]) continue;
        const int a = q.images[i].node, b = q.images[i].partner;
        const double f = q.images[i].sign;
        for (int j = 1; j <= in_.nvars; ++j) {
            int ra = q.rows[j][a], rb = q.rows[j][b];
            if (!ra || !rb || !q.row_fixed[std::size_t(ra)] || q.row_fixed[std::size_t(rb)]) continue;
            if (kind == pass_jacobian) {
                ldvector& row = J->row(rb);
                double* vals = row.values();
                for (int p = 1; p <= row.count(); ++p) vals[p] = 0;
                J->store(rb, rb, 1.0);
                J->store(rb, ra, -f);
            } else {
                (*F)[rb] = kind == pass_source ? 0.0 : values_[j][b] - f * values_[j][a];
            }
        }
    }
}

void assembly::simplex_rows(int kind, dvector* F, SparseMx* J) {
    const coremesh& m = *in_.mesh;
    const equation_map& q = map_;
    const std::uint8_t(*rows)[5] = nullptr;
    int count = 0, inner = 0;
    if (basis_ == tri6) rows = edges_tri6, count = 3, inner = 1;
    else if (basis_ == tri9) rows = edges_tri9, count = 3, inner = 2;
    else if (basis_ == tet10) rows = edges_tet10, count = 6, inner = 1;
    else if (basis_ == tet20) rows = edges_tet20, count = 6, inner = 2;
    if (!count) return;
    // The interpolation weights of the edge nodes next to vertex a and vertex b.
    const double near = inner == 1 ? 0.5 : 0.666666667, far = inner == 1 ? 0.5 : 0.333333333;
    for (int j = 1; j <= in_.nvars; ++j) {
        if (std::size_t(j) >= in_.simplex.size() || !in_.simplex[std::size_t(j)]) continue;
        double sigma = q.eqn_signs[std::size_t(j)] != 0 ? q.eqn_signs[std::size_t(j)] : 1.0;
        const lvector& rj = q.rows[j];
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || !in_.run->is_active(j, m.CELLREG[c])) continue;
            for (int e = 0; e < count; ++e) {
                int a = m.NODIX(c, rows[e][0]), b = m.NODIX(c, rows[e][inner + 1]);
                for (int t = 1; t <= inner; ++t) {
                    int node = m.NODIX(c, rows[e][t]);
                    int va = t == 1 ? a : b, vb = t == 1 ? b : a;  // the nearer vertex first
                    int r = rj[node], ra = rj[va], rb = rj[vb];
                    if (!r) continue;
                    if (kind == pass_source) {
                        (*F)[r] = 0;
                    } else if (kind == pass_residual) {
                        (*F)[r] = sigma * values_[j][node] - near * sigma * values_[j][va] - far * sigma * values_[j][vb];
                    } else {
                        ldvector& row = J->row(r);
                        double* vals = row.values();
                        for (int p = 1; p <= row.count(); ++p) vals[p] = 0;
                        J->store(r, r, sigma);
                        if (ra) J->add(r, ra, -near * sigma);
                        if (rb) J->add(r, rb, -far * sigma);
                    }
                }
            }
        }
    }
}

}  // namespace fem

// The side terms of assembly: the natural conditions' boundary integrals
// over a cell's sides (each half on an inner boundary), and the contact
// (jump) conditions, whose integrals read the far side's values through the
// linked side points of the partner cell, with the continuity rows of the
// variables that do not jump at a split node.

#include <cmath>
#include <cstdint>
#include <vector>

#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

namespace {

// Links the points of a side to those of the partner's facing side: point t to
// point n + 1 - t (the two cells run along a shared side in opposite senses),
// or, where that point lies elsewhere, to the point at the same place.
void link_sides(std::vector<::localize>& near, std::vector<::localize>& far, int n) {
    for (int t = 0; t < n; ++t) {
        ::localize& a = near[std::size_t(t)];
        ::localize* b = &far[std::size_t(n - 1 - t)];
        auto dist = [&](const ::localize& p) { return std::fabs(p.x - a.x) + std::fabs(p.y - a.y) + std::fabs(p.z - a.z); };
        double d = dist(*b), size = std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z) + 1;
        if (d > 1e-9 * size)
            for (int u = 0; u < n; ++u)
                if (dist(far[std::size_t(u)]) < d) d = dist(far[std::size_t(u)]), b = &far[std::size_t(u)];
        a.neighbour = b;
        b->neighbour = &a;
    }
}

void unlink_sides(std::vector<::localize>& near, std::vector<::localize>& far, int n) {
    for (int t = 0; t < n; ++t) near[std::size_t(t)].neighbour = far[std::size_t(t)].neighbour = nullptr;
}

// Clears the links of a side when it goes out of scope.
struct side_links {
    std::vector<::localize>* near = nullptr;
    std::vector<::localize>* far = nullptr;
    int n = 0;
    ~side_links() {
        if (near) unlink_sides(*near, *far, n);
    }
};

}  // namespace

// The natural sides of cell c in the rows of variable i: each condition's
// boundary integral (residual) or its derivatives (Jacobian).
void assembly::side_terms(int kind, int c, int i, std::uint8_t sides, workspace& w, dvector* F, SparseMx* J) {
    coremesh& m = *in_.mesh;
    const equation_map& q = map_;
    const int k = nodes_per_cell_, nv = in_.nvars;
    const int g = m.CELLREG[c];
    const int* nodix = &m.NODIX(c, 1);
    const int* sc = q.scatter.data() + q.scatter_start[std::size_t(c)];
    const lvector& rows = q.rows[i];
    // Natural sides: the condition's boundary integral; an inner boundary between two
    // cells where the variable lives gives each half.
    for (int s = 1; s <= dim_ + 1; ++s) {
        if (!(sides & (1u << s))) continue;
        int b = in_.boundary_bc(m.BDID(c, s), i);
        if (b <= 0 || in_.problem->bcs[b].kind != bc_natural) continue;
        bcrec& rec = in_.problem->bcs[b];
        int pos = in_.problem->bcs.lookup_region_bc(b, g);
        int nb = m.NABOR(c, s);
        double half = nb > 0 && in_.run->is_active(i, m.CELLREG[nb]) ? 0.5 : 1.0;
        // A side facing a jump partner in a cell with jump sides: the partner's side
        // points are linked, so the condition can read values across the jump.
        side_links links;
        if (nb < 0 && q.jump_sides[std::size_t(c)]) {
            const int p = -nb, fs = m.nabor_index(p, -c);
            if (p > m.NCELLS || fs < 1) UNCLE("assembly: a jump partner does not face its cell");
            m.load_cell(w.rec2, p);
            load_cell(w.e2, w.rec2);
            straighten(w.e2);
            treeval::load_cell(w.ctx2, w.e2, basis_);
            treeval::load_cell_sides(w.ctx2, w.e2);
            links.near = &w.ctx.side_points[s], links.far = &w.ctx2.side_points[fs], links.n = w.ctx.side_count;
            link_sides(*links.near, *links.far, links.n);
        }
        if (kind == pass_residual) {
            tree* t = pos <= rec.regterms.count ? rec.regterms[pos] : nullptr;
            if (is_zero(t)) continue;
            treeval::side_galerkin(w.ctx, w.v, t, s);
            if (w.v.count() == k)
                for (int a = 1; a <= k; ++a) (*F)[rows[nodix[a - 1]]] += half * w.v[a];
        } else {
            if (pos > rec.regjac1.count) continue;
            treevector& jr = rec.regjac1[pos];
            for (int j = 1; j <= nv && j <= jr.count; ++j) {
                if (!in_.run->is_active(j, g) || is_zero(jr[j])) continue;
                treeval::side_matrix(w.ctx, w.M, jr[j], s);
                if (w.M.rows() != k || w.M.cols() != k) continue;
                for (int a = 1; a <= k; ++a) {
                    double* vals = J->row(rows[nodix[a - 1]]).values();
                    for (int bb = 1; bb <= k; ++bb) {
                        int nbn = nodix[bb - 1];
                        vals[q.column_at(sc[(a - 1) * k + (bb - 1)], i, j, nbn)] += half * w.M(a, bb);
                    }
                }
            }
            // The condition's dependence on the scalars: their columns in the node rows.
            for (int sk = 1; sk <= in_.nscalars && nv + sk <= jr.count; ++sk) {
                if (is_zero(jr[nv + sk])) continue;
                treeval::side_matrix(w.ctx, w.M, jr[nv + sk], s);
                if (w.M.rows() != k) continue;
                for (int a = 1; a <= k; ++a) {
                    ldvector& row = J->row(rows[nodix[a - 1]]);
                    row.values()[row.count() - (q.nunknowns - q.nnodal) + sk] += half * w.M(a, 1);
                }
            }
        }
    }
}

void assembly::jump_rows(int kind, dvector* F, SparseMx* J) {
    const equation_map& q = map_;
    if (q.jump_cells.empty()) return;
    coremesh& m = *in_.mesh;
    workspace& w = *spaces_[0];
    w.ctx.solution = &values_;
    w.ctx2.solution = &values_;
    const int k = nodes_per_cell_, nv = in_.nvars;
    // Jump side terms, subtracted from the near cell's rows.
    for (int c : q.jump_cells) {
        if (kind == pass_source) break;
        m.load_cell(w.rec, c);
        load_cell(w.e, w.rec);
        straighten(w.e);
        treeval::load_cell(w.ctx, w.e, basis_);
        treeval::load_cell_sides(w.ctx, w.e);
        const int g = m.CELLREG[c];
        const int* nodix = &m.NODIX(c, 1);
        for (int s = 1; s <= dim_ + 1; ++s) {
            if (!(q.jump_sides[std::size_t(c)] & (1u << s))) continue;
            const int p = -m.NABOR(c, s), id = m.BDID(c, s);
            const int fs = m.nabor_index(p, -c);
            if (p < 1 || p > m.NCELLS || fs < 1) UNCLE("assembly: a jump partner does not face its cell");
            m.load_cell(w.rec2, p);
            load_cell(w.e2, w.rec2);
            straighten(w.e2);
            treeval::load_cell(w.ctx2, w.e2, basis_);
            treeval::load_cell_sides(w.ctx2, w.e2);
            const int n = w.ctx.side_count;
            link_sides(w.ctx.side_points[s], w.ctx2.side_points[fs], n);
            const int* pnodix = &m.NODIX(p, 1);
            for (int i = 1; i <= nv; ++i) {
                if (!in_.run->is_active(i, g)) continue;
                int b = in_.boundary_bc(id, i);
                if (b <= 0 || b > in_.problem->bcs.count || in_.problem->bcs[b].kind != bc_jump) continue;
                bcrec& rec = in_.problem->bcs[b];
                int pos = in_.problem->bcs.lookup_region_bc(b, g);
                const lvector& rows = q.rows[i];
                if (kind == pass_residual) {
                    tree* t = pos <= rec.regterms.count ? rec.regterms[pos] : nullptr;
                    if (is_zero(t)) continue;
                    treeval::side_galerkin(w.ctx, w.v, t, s);
                    if (w.v.count() == k)
                        for (int a = 1; a <= k; ++a)
                            if (int r = rows[nodix[a - 1]]) (*F)[r] -= w.v[a];
                    continue;
                }
                if (pos > rec.regjac1.count) continue;
                treevector& jr = rec.regjac1[pos];
                for (int j = 1; j <= nv && j <= jr.count; ++j) {
                    if (!in_.run->is_active(j, g) || is_zero(jr[j])) continue;
                    const lvector& cols = q.rows[j];
                    // The near cell's own unknowns.
                    treeval::side_matrix(w.ctx, w.M, jr[j], s);
                    if (w.M.rows() == k && w.M.cols() == k)
                        for (int a = 1; a <= k; ++a) {
                            int r = rows[nodix[a - 1]];
                            if (!r) continue;
                            for (int bb = 1; bb <= k; ++bb)
                                if (int col = cols[nodix[bb - 1]]; col && w.M(a, bb) != 0) J->add(r, col, -w.M(a, bb));
                        }
                    // The far cell's unknowns, into the rows of the near twins of its nodes.
                    treeval::side_matrix(w.ctx2, w.M, jr[j], fs);
                    if (w.M.rows() == k && w.M.cols() == k)
                        for (int a = 1; a <= k; ++a) {
                            int twin = in_.twins[std::size_t(pnodix[a - 1])];
                            int r = twin > 0 ? rows[twin] : 0;
                            if (!r) continue;
                            for (int bb = 1; bb <= k; ++bb)
                                if (int col = cols[pnodix[bb - 1]]; col && w.M(a, bb) != 0) J->add(r, col, w.M(a, bb));
                        }
                }
            }
            unlink_sides(w.ctx.side_points[s], w.ctx2.side_points[fs], n);
        }
    }
    // Continuity rows of variables without a jump at a split node: the node's
    // equation joins its twin's, and its row becomes u(node) - u(twin).
    for (int j = 1; j <= nv; ++j) {
        const lvector& list = q.jump_twins[j];
        for (int t = 1; t <= list.count(); ++t) {
            const int a = list[t], b = in_.twins[std::size_t(a)];
            const int ra = q.rows[j][a], rb = q.rows[j][b];
            if (kind == pass_jacobian) {
                ldvector& row = J->row(ra);
                int hint = 0;
                for (int e = 1; e <= row.count(); ++e) hint = J->add(rb, row.key(e), row.value(e), hint);
                double* vals = row.values();
                for (int e = 1; e <= row.count(); ++e) vals[e] = 0;
                J->store(ra, ra, 1.0);
                J->store(ra, rb, -1.0);
            } else {
                (*F)[rb] += (*F)[ra];
                (*F)[ra] = kind == pass_source ? 0.0 : values_[j][a] - values_[j][b];
            }
        }
    }
}

}  // namespace fem

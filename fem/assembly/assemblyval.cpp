// The columns of VAL derivatives in the Jacobian.
//
// VAL(u, point) reads the nodal values of the one cell that holds the point,
// so an equation term that reads it depends, in every cell where it is
// integrated, on that cell's unknowns: its Jacobian has a column block at
// the VAL cell's nodes in every row the term reaches.  The map adds those
// columns to every node's graph row (after the narrow-band numbering, which
// they would spoil) and gives the VAL cell's own rows every column, so that
// the pattern stays symmetric (the solvers' transposed products and the
// factors shape their work by it); the Jacobian pass fills them: in a cell other than
// the VAL cell, the term's coefficient of the VAL derivative, as a Galerkin
// vector (treeval::val_galerkin), times the VAL cell's basis values at the
// point (the record's derivative arrays).  In the VAL cell itself the term's
// own basis arrays carry it already.  A point that has moved to another cell
// since the map keeps only that in-cell part until the next map.
#include <algorithm>
#include <vector>

#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/trees/trees.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

void assembly::map_val_terms() {
    val_terms_.clear();
    val_cells_.clear();
    if (!in_.val_cell || !in_.problem) return;
    eqnvector& E = in_.problem->equations;
    const int nv = in_.nvars;
    std::vector<tree*> stack;
    for (int i = 1; i <= nv && i <= E.count; ++i) {
        treevector2& jac = E[i].volume_jacobian;
        for (int g = 1; g <= jac.count; ++g)
            for (int j = 1; j <= nv && j <= jac[g].count; ++j) {
                // Each record whose derivative by j the term reads (own stack: terms can be long sums).
                stack.assign(1, jac[g][j]);
                while (!stack.empty()) {
                    tree* t = stack.back();
                    stack.pop_back();
                    if (!t) continue;
                    if (t->op == ops::valop && t->flag(4) == j && t->index >= 1) {
                        const val_term v{i, g, j, t->index};
                        if (std::none_of(val_terms_.begin(), val_terms_.end(), [&](const val_term& o) {
                                return o.i == v.i && o.g == v.g && o.j == v.j && o.k == v.k;
                            }))
                            val_terms_.push_back(v);
                    }
                    for (int c = 1; c <= t->arity; ++c) stack.push_back(t->operand(c));
                }
            }
    }
    for (const val_term& v : val_terms_) {
        if (std::size_t(v.k) >= val_cells_.size()) val_cells_.resize(std::size_t(v.k) + 1, 0);
        if (!val_cells_[std::size_t(v.k)]) val_cells_[std::size_t(v.k)] = in_.val_cell(v.k);
    }
    const coremesh& m = *in_.mesh;
    for (int& c : val_cells_)
        if (!m.cell_live(c)) c = 0;
    val_terms_.erase(std::remove_if(val_terms_.begin(), val_terms_.end(),
                                    [&](const val_term& v) { return val_cells_[std::size_t(v.k)] == 0; }),
                     val_terms_.end());
}

void assembly::add_val_columns(std::vector<int>& adj, std::vector<std::int64_t>& gstart,
                               const std::vector<int>& position) const {
    if (val_terms_.empty()) return;
    const coremesh& m = *in_.mesh;
    const int nn = m.NODES, k = nodes_per_cell_;
    std::vector<int> extra;
    for (int c : val_cells_)
        if (c)
            for (int a = 1; a <= k; ++a) extra.push_back(m.NODIX(c, a));
    std::sort(extra.begin(), extra.end());

    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    auto before = [&](int x, int y) { return position[std::size_t(x)] < position[std::size_t(y)]; };
    std::vector<int> out;
    out.reserve(adj.size() + std::size_t(nn) * extra.size());
    std::vector<std::int64_t> start(gstart.size(), 0);
    for (int n = 1; n <= nn; ++n) {
        start[std::size_t(n)] = std::int64_t(out.size());
        const std::size_t b = out.size();
        out.insert(out.end(), adj.begin() + gstart[std::size_t(n)], adj.begin() + gstart[std::size_t(n + 1)]);
        const std::size_t own = out.size();
        // The rows of the VAL cells' nodes take every column: the pattern stays
        // symmetric, as the solvers' transposed products and factors expect.
        if (std::binary_search(extra.begin(), extra.end(), n)) {
            out.resize(b);
            for (int x = 1; x <= nn; ++x) out.push_back(x);
        } else {
            for (int x : extra)
                if (std::find(out.begin() + std::int64_t(b), out.begin() + std::int64_t(own), x) ==
                    out.begin() + std::int64_t(own))
                    out.push_back(x);
        }
        std::sort(out.begin() + std::int64_t(b), out.end(), before);
    }
    start[std::size_t(nn + 1)] = std::int64_t(out.size());
    adj = std::move(out);
    gstart = std::move(start);
}

void assembly::val_columns(int c, int i, int g, workspace& w, SparseMx* J) {
    const equation_map& q = map_;
    const coremesh& m = *in_.mesh;
    const int k = nodes_per_cell_;
    const int* nodix = &m.NODIX(c, 1);
    for (const val_term& v : val_terms_) {
        if (v.i != i || v.g != g) continue;
        const int cell = val_cells_[std::size_t(v.k)];
        if (cell == c || !in_.run->is_active(v.j, m.CELLREG[cell])) continue;
        fitview f = in_.run->fit(v.k, w.ctx);
        if (!f.layers || f.current_cell != cell || v.j > f.layers->count()) continue;
        const dvector& h = (*f.layers)[v.j];
        if (h.count() != k) continue;
        treeval::val_galerkin(w.ctx, w.v, equation_term(pass_jacobian, i, g, v.j), v.k, v.j);
        if (w.v.count() != k) continue;
        for (int a = 1; a <= k; ++a) {
            const int r = q.rows[i][nodix[a - 1]];
            if (r < 1 || w.v[a] == 0) continue;
            ldvector& row = J->row(r);
            const int* keys = row.keys();
            double* vals = row.values();
            for (int b = 1; b <= k; ++b) {
                const int col = q.rows[v.j][m.NODIX(cell, b)];
                if (col < 1) continue;
                const int* at = std::lower_bound(keys + 1, keys + row.count() + 1, col);
                if (at != keys + row.count() + 1 && *at == col) vals[at - keys] += w.v[a] * h[b];
            }
        }
    }
}

}  // namespace fem

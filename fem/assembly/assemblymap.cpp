// The equation map of assembly: the numbering of the unknowns, the node
// graph and the Jacobian's pattern, the scatter map of the cells' blocks, the
// value-condition rows, the colouring of the cell groups, the equations'
// signs, and the packing of nodal values.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/servicethread.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "fem/elements/evalshape.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

int side_slots(basis_selector b, int s, int* out) {
    int d = basis_dimension[b], nv = d + 1, n = 0;
    if (s < 1 || s > nv) return 0;
    if (d == 1) {
        out[n++] = s == 1 ? 2 : 1;
        return n;
    }
    for (int v = 1; v <= nv; ++v)
        if (v != s) out[n++] = v;
    const std::uint8_t(*rows)[5] = nullptr;
    int count = 0, inner = 0;
    if (b == tri6) rows = edges_tri6, count = 3, inner = 1;
    else if (b == tri9 || b == tri10) rows = edges_tri9, count = 3, inner = 2;
    else if (b == tet10) rows = edges_tet10, count = 6, inner = 1;
    else if (b == tet20) rows = edges_tet20, count = 6, inner = 2;
    for (int e = 0; e < count; ++e) {
        int a = rows[e][0], z = rows[e][inner + 1];
        if (a == s || z == s) continue;
        for (int k = 1; k <= inner; ++k) out[n++] = rows[e][k];
    }
    // A cubic tetrahedron's face has its centre node too (slot 16 + s).
    if (b == tet20) out[n++] = 16 + s;
    return n;
}

namespace {

// Entry i of a table the map indexes by int: its node, cell, row and variable
// tables run from 1, slot 0 unused.
template <class V>
inline decltype(auto) at(V& v, std::int64_t i) {
    return v[std::size_t(i)];
}

// Where the flag of variable i's integrand of space (s = 0) or time (s = 1)
// terms in region g lies in a table of `regions` regions per variable.
inline std::size_t pointwise_slot(int regions, int i, int g, int s) {
    return (std::size_t(i) * std::size_t(regions + 1) + std::size_t(g)) * 2 + std::size_t(s);
}

// Whether an integrand reads the cell's geometry only through each point's
// position, measure and first derivatives of the map: no second derivatives
// (of a field, a test function or anything else), no cell size, no normals,
// no evaluation elsewhere.  Conservative: an operator it does not know says no.
bool pointwise_geometry(const tree* root) {
    if (!root) return true;
    std::vector<const tree*> stack{root};
    std::unordered_set<const tree*> seen;
    while (!stack.empty()) {
        const tree* t = stack.back();
        stack.pop_back();
        if (!t || !seen.insert(t).second) continue;
        switch (t->op) {
        case ops::cellsize: case ops::unormx: case ops::unormy: case ops::unormz: case ops::unormop:
        case ops::jump: case ops::jump1: case ops::bintegral: case ops::evalop: case ops::deriv:
        case ops::vdiv: case ops::grad: case ops::vcurl: case ops::del2: case ops::upfactor:
        case ops::kkkrhs: case ops::kkktime: case ops::kkkord: case ops::kkkxyz: case ops::cubicf:
        case ops::cubicg: case ops::lastop: case ops::undef:
            return false;
        default: break;
        }
        if (t->op == ops::subref) {
            stack.push_back(t->target());
            continue;
        }
        if ((t->group == leafop || t->op == ops::integral) && t->flag(2) != 0) return false;
        if (t->group == leafop || !trees::owns_operands(t)) continue;
        for (int k = 1; k <= t->arity && k <= 3; ++k) stack.push_back(t->operand(k));
    }
    return true;
}

// Runs f(lo, hi, worker) over the indices 1..n: by ranges on the pool when it
// has several workers and n is large, else once over all of them (worker 1).
// f computes each index alone, so the result does not depend on the pool.
template <class F>
void by_workers(ServiceThreadVector* pool, int n, F& f) {
    if (pool && pool->count() > 1 && n >= ServiceThreadVector::min_pass_size)
        pool->run([](void* a, int lo, int hi, int w) { (*static_cast<F*>(a))(lo, hi, w); }, &f, n, "assembly::map");
    else if (n >= 1)
        f(1, n, 1);
}

// The same for an f(lo, hi) that needs no worker number.
template <class F>
void by_ranges(ServiceThreadVector* pool, int n, F& f) {
    auto ranges = [&f](int lo, int hi, int) { f(lo, hi); };
    by_workers(pool, n, ranges);
}

}  // namespace

// What the stages of map hand on to each other: the mesh's sizes, the
// variables of each node, the live cells of each node, the node pairs the
// graph joins beyond the shared cells, and the node graph while it is built.
struct assembly::map_build {
    coremesh& m;
    int nv, nn, nc, k;                       // variables, nodes, cells, nodes per cell
    std::vector<std::uint8_t> present;       // per node and variable (node_var): the variable lives there
    std::vector<std::int64_t> cell_first;    // node n's live cells: node_cells[cell_first[n] .. cell_first[n + 1])
    std::vector<int> node_cells;
    std::vector<int> partner;                // per node: its periodic partner, 0 none
    std::vector<int> depth;                  // per image node: the length of its partner chain
    std::vector<std::pair<int, int>> extra;  // node pairs the graph joins beyond the shared cells
    std::vector<std::int64_t> gstart;        // node graph: node n's neighbours at adj[gstart[n] .. gstart[n + 1])
    std::vector<int> adj;
    std::vector<int> position;               // per node: its place in the unknowns' order

    map_build(coremesh& mesh, int nvars, int cell_nodes)
        : m(mesh), nv(nvars), nn(mesh.NODES), nc(mesh.NCELLS), k(cell_nodes) {}
    // The index of variable j of node n in a table per node and variable
    // (j = 0: the node's own slot); node_var(nn + 1, 0) is the table's size.
    std::size_t node_var(int n, int j) const { return std::size_t(n) * std::size_t(nv + 1) + std::size_t(j); }
};

bool assembly::pointwise(int kind, int i, int g) const {
    if (g < 1 || g > pointwise_regions_ || i < 1) return false;
    const std::size_t slot = pointwise_slot(pointwise_regions_, i, g, kind == pass_time_jacobian ? 1 : 0);
    return slot < pointwise_.size() && pointwise_[slot] != 0;
}

void assembly::map(ServiceThreadVector* pool) {
    QV_TRACE("assembly::map");
    coremesh& m = *in_.mesh;
    basis_ = m.basis;
    nodes_per_cell_ = basis_nodes[basis_];
    dim_ = basis_dimension[basis_];
    patterned_.clear();  // a new map fits no matrix shaped for the last
    map_passes();
    make_workspaces();
    map_pointwise();
    map_build b(m, in_.nvars, nodes_per_cell_);
    map_node_variables(b);
    number_unknowns(b, nullptr);
    map_node_cells(b);
    periodic_pairs(b);
    jump_pairs(b);
    fold_order(b);
    graph_rows(pool, b);
    band_renumbering(pool, b);
    map_val_couplings(b);
    map_globals();
    coupling_groups();
    column_offsets(pool, b);
    map_points();
    condition_nodes();
    colour_groups();
    equation_signs(dvector(map_.nunknowns));
}

// Moving meshes: passes and movers.
void assembly::map_passes() {
    QV_TRACE("assembly::map_passes");
    const int nv = in_.nvars;
    pass_of_.assign(nv + 1, 0);
    two_pass_ = false;
    for (int j = 1; j <= nv && in_.npasses >= 1; ++j)
        if (j < std::ssize(in_.pass) && at(in_.pass, j) == 1) at(pass_of_, j) = 1, two_pass_ = true;
    mover_of_.assign(nv + 1, 0);
    for (int k = 1; k <= 3; ++k)
        if (in_.movers[k] >= 1 && in_.movers[k] <= nv) at(mover_of_, in_.movers[k]) = std::uint8_t(k);
}

// Workspaces: one per possible worker and one for the solver thread's own scans.
void assembly::make_workspaces() {
    QV_TRACE("assembly::make_workspaces");
    const int nv = in_.nvars;
    spaces_.clear();
    for (int w = 0; w <= ServiceThreadVector::max_workers; ++w) {
        auto s = std::make_unique<workspace>();
        treeval::bind_context(s->ctx, in_.run, in_.params);
        s->e.setup(basis_);
        eval_rules(s->ctx.volume_rule, s->ctx.side_rule, dim_, std::max(1, int(basis_order[basis_])));
        s->point.set_element(&s->e);
        treeval::bind_context(s->ctx2, in_.run, in_.params);
        s->e2.setup(basis_);
        eval_rules(s->ctx2.volume_rule, s->ctx2.side_rule, dim_, std::max(1, int(basis_order[basis_])));
        s->motion_vars.reserve(nv + 1);
        s->motion_plus.resize(nv + 1);
        s->motion_points_plus.resize(nv + 1);
        spaces_.push_back(std::move(s));
    }
}

// Which integrands the mesh-motion columns may take point by point.
void assembly::map_pointwise() {
    QV_TRACE("assembly::map_pointwise");
    const int nv = in_.nvars;
    pointwise_.clear();
    pointwise_regions_ = 0;
    if (!in_.moving || !in_.problem) return;
    eqnvector& E = in_.problem->equations;
    for (int i = 1; i <= nv && i <= E.count; ++i)
        pointwise_regions_ = std::max({pointwise_regions_, E[i].galerkin.count, E[i].time.count});
    pointwise_.assign(pointwise_slot(pointwise_regions_, nv + 1, 0, 0), 0);  // the slots of variables 0..nv
    for (int i = 1; i <= nv && i <= E.count; ++i)
        for (int g = 1; g <= pointwise_regions_; ++g)
            for (int s = 0; s < 2; ++s) {
                tree* t = equation_term(s == 0 ? pass_residual : pass_time, i, g, 0);
                pointwise_[pointwise_slot(pointwise_regions_, i, g, s)] = pointwise_geometry(t) ? 1 : 0;
            }
}

// Which variables live at which node: active in the region of a live cell of the node.
void assembly::map_node_variables(map_build& b) {
    QV_TRACE("assembly::map_node_variables");
    coremesh& m = b.m;
    b.present.assign(b.node_var(b.nn + 1, 0), 0);
    for (int c = 1; c <= b.nc; ++c) {
        if (!m.cell_live(c)) continue;
        int g = m.CELLREG[c];
        for (int j = 1; j <= b.nv; ++j) {
            if (!in_.run->is_active(j, g)) continue;
            for (int a = 1; a <= b.k; ++a) b.present[b.node_var(m.NODIX(c, a), j)] = 1;
        }
    }
}

// Unknowns node by node, the variables at a node ascending.
void assembly::number_unknowns(const map_build& b, const lvector* order) {
    QV_TRACE("assembly::number_unknowns");
    equation_map& q = map_;
    const int nv = b.nv, nn = b.nn;
    q.rows.Create(nv, nv);
    for (int j = 1; j <= nv; ++j) q.rows[j].create(nn);
    q.node_first.assign(nn + 1, 0);
    q.node_count.assign(nn + 1, 0);
    q.row_variable.create(0, nn * std::max(nv, 1));
    q.row_node.create(0, nn * std::max(nv, 1));
    int r = 0;
    for (int p = 1; p <= nn; ++p) {
        const int n = order ? (*order)[p] : p;
        for (int j = 1; j <= nv; ++j)
            if (b.present[b.node_var(n, j)]) {
                q.rows[j][n] = ++r;
                if (!at(q.node_first, n)) at(q.node_first, n) = r;
                at(q.node_count, n)++;
                q.row_variable.append(j);
                q.row_node.append(n);
            }
    }
    if (order) return;  // a renumbering keeps the count and the rows' flags
    q.nunknowns = r;
    q.row_fixed.assign(r + 1, 0);
}

// Node graph: the nodes sharing a live cell with each node, ascending.
// The live cells of each node first (cell_first[n] .. cell_first[n + 1] - 1 in node_cells).
void assembly::map_node_cells(map_build& b) {
    QV_TRACE("assembly::map_node_cells");
    coremesh& m = b.m;
    const int nn = b.nn, nc = b.nc, k = b.k;
    std::vector<std::int64_t>& first = b.cell_first;
    first.assign(nn + 2, 0);
    for (int c = 1; c <= nc; ++c)
        if (m.cell_live(c))
            for (int a = 1; a <= k; ++a) at(first, m.NODIX(c, a) + 1)++;
    for (int n = 1; n <= nn; ++n) at(first, n + 1) += at(first, n);
    b.node_cells.assign(at(first, nn + 1), 0);
    std::vector<std::int64_t> next(first.begin(), first.end());
    for (int c = 1; c <= nc; ++c)
        if (m.cell_live(c))
            for (int a = 1; a <= k; ++a) at(b.node_cells, at(next, m.NODIX(c, a))++) = c;
}

// Periodic links: an image's equation joins its partner's row (and the partner's
// partner's, along a chain), so those rows take the image's neighbourhood; the
// image row couples the image to its partner.
void assembly::periodic_pairs(map_build& b) {
    QV_TRACE("assembly::periodic_pairs");
    coremesh& m = b.m;
    const int nn = b.nn, k = b.k;
    b.partner.assign(nn + 1, 0);
    for (const image_link& l : in_.images) {
        if (l.node < 1 || l.node > nn || l.partner < 1 || l.partner > nn || l.node == l.partner)
            UNCLE("assembly: bad periodic image table");
        at(b.partner, l.node) = l.partner;
    }
    b.depth.assign(nn + 1, 0);
    for (const image_link& l : in_.images) {
        std::vector<int> chain;
        for (int t = l.partner, steps = 0; t; t = at(b.partner, t)) {
            if (++steps > 64) UNCLE("assembly: periodic images form a loop");
            chain.push_back(t);
        }
        at(b.depth, l.node) = int(chain.size());
        const lvector& cells = m.NODECELLS[l.node];
        for (int t : chain) {
            b.extra.emplace_back(l.node, t), b.extra.emplace_back(t, l.node);
            for (int i = 1; i <= cells.count(); ++i) {
                int c = cells[i];
                if (!m.cell_live(c)) continue;
                for (int a = 1; a <= k; ++a) {
                    int x = m.NODIX(c, a);
                    b.extra.emplace_back(t, x), b.extra.emplace_back(x, t);
                    for (int y = at(b.partner, x), steps = 0; y && steps < 64; y = at(b.partner, y), ++steps)
                        b.extra.emplace_back(t, y), b.extra.emplace_back(y, t);
                }
            }
        }
    }
}

// Jump sides: a side with a boundary id facing a partner cell (negative
// neighbour entry) whose condition is a jump for some variable.  A node on
// one has a twin; each of the two rows takes the other's neighbourhood, since
// the far side's terms and the continuity rows join them.
void assembly::jump_pairs(map_build& b) {
    QV_TRACE("assembly::jump_pairs");
    coremesh& m = b.m;
    equation_map& q = map_;
    const int nv = b.nv, nn = b.nn, nc = b.nc, k = b.k;
    q.jump_sides.assign(nc + 1, 0);
    q.jump_cells.clear();
    q.jump_twins.Create(nv, nv);
    std::vector<std::uint8_t> jumpvar;  // per node and variable (slot 0: any variable) a jump there
    int jslots[16];
    for (int c = 1; c <= nc && in_.boundary_bc; ++c) {
        if (!m.cell_live(c)) continue;
        for (int s = 1; s <= dim_ + 1; ++s) {
            int id = m.BDID(c, s);
            if (id <= 0 || m.NABOR(c, s) >= 0) continue;
            for (int j = 1; j <= nv; ++j) {
                int bc = in_.boundary_bc(id, j);
                if (bc <= 0 || bc > in_.problem->bcs.count || in_.problem->bcs[bc].kind != bc_jump) continue;
                if (jumpvar.empty()) jumpvar.assign(b.node_var(nn + 1, 0), 0);
                at(q.jump_sides, c) |= std::uint8_t(1u << s);
                int cnt = side_slots(basis_, s, jslots);
                for (int t = 0; t < cnt; ++t) {
                    const int n = m.NODIX(c, jslots[t]);
                    jumpvar[b.node_var(n, 0)] = jumpvar[b.node_var(n, j)] = 1;
                }
            }
        }
        if (at(q.jump_sides, c)) q.jump_cells.push_back(c);
    }
    if (q.jump_cells.empty()) return;
    if (std::ssize(in_.twins) < nn + 1) UNCLE("assembly: a contact boundary without a twin table");
    std::vector<std::vector<int>> twins_of(nv + 1);
    for (int n = 1; n <= nn; ++n) {
        if (!jumpvar[b.node_var(n, 0)]) continue;
        int t = at(in_.twins, n);
        if (t < 1 || t > nn || at(in_.twins, t) != n) UNCLE("assembly: contact twins not mutual");
        for (int pass = 0; pass < 2; ++pass) {
            int from = pass ? t : n, to = pass ? n : t;
            const lvector& cells = m.NODECELLS[from];
            for (int i = 1; i <= cells.count(); ++i)
                if (m.cell_live(cells[i]))
                    for (int a = 1; a <= k; ++a) b.extra.emplace_back(to, m.NODIX(cells[i], a));
        }
        for (int j = 1; j <= nv; ++j) {
            bool jumps = jumpvar[b.node_var(n, j)] || jumpvar[b.node_var(t, j)];
            if (!jumps && t > n && q.rows[j][n] && q.rows[j][t]) at(twins_of, j).push_back(n);
        }
    }
    for (int j = 1; j <= nv; ++j) {
        const std::vector<int>& l = at(twins_of, j);
        q.jump_twins[j].create(int(l.size()));
        for (int t = 1; t <= int(l.size()); ++t) q.jump_twins[j][t] = at(l, t - 1);
    }
}

// The order the image links fold in: the images deepest in a chain first.
void assembly::fold_order(const map_build& b) {
    QV_TRACE("assembly::fold_order");
    equation_map& q = map_;
    q.images = in_.images;
    std::stable_sort(q.images.begin(), q.images.end(),
                     [&](const image_link& x, const image_link& y) { return at(b.depth, x.node) > at(b.depth, y.node); });
    for (image_link& l : q.images) l.sign = l.sign < 0 ? -1 : 1;
    q.image_held.assign(q.images.size(), 0);
    for (std::size_t i = 0; i < q.images.size(); ++i) q.image_held[i] = at(b.depth, q.images[i].partner) == 0;
}

// Each node's row: the distinct nodes of its cells and its extra pairs, found
// by marking them (a mark per worker holds the node whose row last took the
// entry: -n while counting, n while filling), then sorted.  Two passes over
// the nodes, on the pool for a large mesh: the counts, then the rows in place.
void assembly::graph_rows(ServiceThreadVector* pool, map_build& b) {
    QV_TRACE("assembly::graph_rows");
    coremesh& m = b.m;
    const int nn = b.nn, k = b.k;
    // The extra pairs by their first node (extra_first[n] .. extra_first[n + 1] - 1 in extra_to).
    std::vector<std::int64_t> extra_first(nn + 2, 0);
    for (const auto& e : b.extra) at(extra_first, e.first + 1)++;
    for (int n = 1; n <= nn; ++n) at(extra_first, n + 1) += at(extra_first, n);
    std::vector<int> extra_to(b.extra.size());
    {
        std::vector<std::int64_t> next(extra_first.begin(), extra_first.end());
        for (const auto& e : b.extra) at(extra_to, at(next, e.first)++) = e.second;
    }
    const int marks = pool && pool->count() > 1 ? pool->count() : 1;
    std::vector<std::vector<int>> mark(marks + 1);
    std::vector<std::int64_t>& gstart = b.gstart;
    std::vector<int>& adj = b.adj;
    gstart.assign(nn + 2, 0);
    const std::vector<std::int64_t>& cell_first = b.cell_first;
    const std::vector<int>& node_cells = b.node_cells;
    auto walk = [&](int n, std::vector<int>& taken, int tag, auto&& take) {
        for (std::int64_t t = at(cell_first, n); t < at(cell_first, n + 1); ++t) {
            const int c = at(node_cells, t);
            for (int a = 1; a <= k; ++a) {
                const int x = m.NODIX(c, a);
                if (at(taken, x) != tag) at(taken, x) = tag, take(x);
            }
        }
        for (std::int64_t t = at(extra_first, n); t < at(extra_first, n + 1); ++t) {
            const int x = at(extra_to, t);
            if (at(taken, x) != tag) at(taken, x) = tag, take(x);
        }
    };
    auto count_rows = [&](int lo, int hi, int w) {
        std::vector<int>& taken = at(mark, w);
        if (taken.empty()) taken.assign(nn + 1, 0);
        for (int n = lo; n <= hi; ++n) {
            int distinct = 0;
            walk(n, taken, -n, [&](int) { ++distinct; });
            at(gstart, n + 1) = distinct;
        }
    };
    by_workers(pool, nn, count_rows);
    for (int n = 1; n <= nn; ++n) at(gstart, n + 1) += at(gstart, n);
    adj.resize(at(gstart, nn + 1));
    auto fill_rows = [&](int lo, int hi, int w) {
        std::vector<int>& taken = at(mark, w);
        if (taken.empty()) taken.assign(nn + 1, 0);
        for (int n = lo; n <= hi; ++n) {
            int* out = adj.data() + at(gstart, n);
            walk(n, taken, n, [&](int x) { *out++ = x; });
            std::sort(adj.data() + at(gstart, n), out);
        }
    };
    by_workers(pool, nn, fill_rows);
    mark.clear();
    b.node_cells.clear();
    b.node_cells.shrink_to_fit();
}

// Renumbering: the node graph ordered for a narrow band, the unknowns numbered
// in that order, and each node's graph row sorted by position (its columns ascend).
void assembly::band_renumbering(ServiceThreadVector* pool, map_build& b) {
    QV_TRACE("assembly::band_renumbering");
    equation_map& q = map_;
    const int nn = b.nn;
    std::vector<int>& position = b.position;
    std::vector<int>& adj = b.adj;
    const std::vector<std::int64_t>& gstart = b.gstart;
    position.resize(nn + 1);
    for (int n = 0; n <= nn; ++n) at(position, n) = n;
    q.node_order.create(0);
    q.node_position.create(0);
    if (!in_.renumber || nn <= 1) return;
    SparseMx G;
    G.construct(nn, nn);
    for (int n = 1; n <= nn; ++n) {
        const std::int64_t first = at(gstart, n), end = at(gstart, n + 1);
        ldvector& row = G.row(n);
        row.create(int(end - first) + 1);
        int p = 0;
        bool self = false;
        for (std::int64_t t = first; t < end; ++t) self = self || at(adj, t) == n;
        for (std::int64_t t = first; t < end; ++t) {
            if (!self && at(adj, t) > n) row.key(++p) = n, self = true;  // a node outside every cell links itself
            row.key(++p) = at(adj, t);
        }
        if (!self) row.key(++p) = n;
        row.resize(p, p);
    }
    G.renumber(q.node_position, q.node_order, in_.renumber_weighted);
    for (int n = 1; n <= nn; ++n) at(position, n) = q.node_position[n];
    number_unknowns(b, &q.node_order);
    auto order = [&](int lo, int hi) {
        for (int n = lo; n <= hi; ++n)
            std::sort(adj.begin() + at(gstart, n), adj.begin() + at(gstart, n + 1),
                      [&](int x, int y) { return at(position, x) < at(position, y); });
    };
    by_ranges(pool, nn, order);
}

// VAL couplings: their cells' columns in every row.
void assembly::map_val_couplings(map_build& b) {
    QV_TRACE("assembly::map_val_couplings");
    map_val_terms();
    add_val_columns(b.adj, b.gstart, b.position);
}

std::vector<std::vector<int>> coupling_groups(const formulas& problem, int nvars, bool conditions) {
    std::vector<int> parent(std::size_t(std::max(nvars, 0) + 1));
    for (int j = 0; j <= nvars; ++j) at(parent, j) = j;
    auto root = [&](int j) {
        while (at(parent, j) != j) j = at(parent, j) = at(parent, at(parent, j));
        return j;
    };
    auto join = [&](int i, int j) {
        if (i < 1 || i > nvars || j < 1 || j > nvars) return;
        const int a = root(i), c = root(j);
        if (a != c) at(parent, std::max(a, c)) = std::min(a, c);
    };
    auto join_row = [&](int i, const treevector2& jac) {
        for (int g = 1; g <= jac.count; ++g)
            for (int j = 1; j <= jac[g].count && j <= nvars; ++j)
                if (!is_zero(jac[g][j])) join(i, j);
    };
    const eqnvector& E = problem.equations;
    for (int i = 1; i <= nvars && i <= E.count; ++i) {
        join_row(i, E[i].volume_jacobian);
        join_row(i, E[i].time_jacobian);
    }
    if (conditions) {
        const ::bcs& B = problem.bcs;
        for (int b = 1; b <= B.count; ++b) {
            join_row(B[b].varno, B[b].regjac1);
            join_row(B[b].varno, B[b].regjac2);
        }
    }
    // A group is listed at its first variable, its root (joins keep the smaller root).
    std::vector<std::vector<int>> by_root(std::size_t(std::max(nvars, 0) + 1));
    for (int j = 1; j <= nvars; ++j) at(by_root, root(j)).push_back(j);
    std::vector<std::vector<int>> groups;
    for (int j = 1; j <= nvars; ++j)
        if (!at(by_root, j).empty()) groups.push_back(std::move(at(by_root, j)));
    return groups;
}

// Coupling groups: variables i and j join when a Jacobian term of i's
// equation or conditions reads j (in any region, space or time) or the other
// way round.  When there are two groups or more, each row takes only its
// group's columns, so that the matrix grows with the couplings the equations
// have, not with the square of the variable count.
// A moving mesh, VAL couplings, periodic images, jumps, point equations and
// nodes without every variable keep the full node blocks.
void assembly::coupling_groups() {
    QV_TRACE("assembly::coupling_groups");
    equation_map& q = map_;
    const int nv = in_.nvars;
    q.grouped = false;
    q.column_group.clear();
    q.column_rank.clear();
    if (nv < 2 || in_.moving || !val_terms_.empty() || !in_.images.empty() || !q.jump_cells.empty()) return;
    for (int j = 1; j <= nv; ++j)
        if (point_equation(j)) return;
    for (int n = 1; n < std::ssize(q.node_count); ++n)
        if (at(q.node_count, n) != 0 && at(q.node_count, n) != nv) return;
    const std::vector<std::vector<int>> groups = fem::coupling_groups(*in_.problem, nv, true);
    if (groups.size() < 2) return;
    q.grouped = true;
    q.column_group.assign(nv + 1, {});
    q.column_rank.assign(nv + 1, 0);
    for (const std::vector<int>& g : groups)
        for (std::size_t r = 0; r < g.size(); ++r) {
            at(q.column_group, g[r]) = g;
            at(q.column_rank, g[r]) = int(r);
        }
}

// Column offsets: position of node b's first column in the rows of node a (1-based).
// The scatter map holds it per cell and local pair; rows of one node share a pattern.
// The node graph is the assembler's afterwards.
void assembly::column_offsets(ServiceThreadVector* pool, map_build& b) {
    QV_TRACE("assembly::column_offsets");
    coremesh& m = b.m;
    equation_map& q = map_;
    const int nn = b.nn, nc = b.nc, k = b.k;
    const std::vector<int>& position = b.position;
    const std::vector<int>& adj = b.adj;
    const std::vector<std::int64_t>& gstart = b.gstart;
    q.scatter_start.assign(nc + 2, 0);
    std::int64_t total = 0;
    for (int c = 1; c <= nc; ++c) {
        at(q.scatter_start, c) = total;
        if (m.cell_live(c)) total += std::int64_t(k) * k;
    }
    at(q.scatter_start, nc + 1) = total;
    q.scatter.assign(total, 0);
    // Prefix of unknown counts along each node's graph row.
    std::vector<int> colpos(at(gstart, nn + 1));
    auto prefix = [&](int lo, int hi) {
        for (int n = lo; n <= hi; ++n) {
            int p = q.grouped ? 0 : 1;
            for (std::int64_t t = at(gstart, n); t < at(gstart, n + 1); ++t) {
                at(colpos, t) = p;
                p += q.grouped ? 1 : at(q.node_count, at(adj, t));
            }
        }
    };
    by_ranges(pool, nn, prefix);
    // The searches read the rows' positions side by side (the entries themselves
    // when the nodes keep their numbers).
    std::vector<int> row_keys;
    if (q.node_order.count() > 0) {
        row_keys.resize(adj.size());
        auto keys_of = [&](int lo, int hi) {
            for (std::int64_t t = at(gstart, lo); t < at(gstart, hi + 1); ++t) at(row_keys, t) = at(position, at(adj, t));
        };
        by_ranges(pool, nn, keys_of);
    }
    const int* keys = row_keys.empty() ? adj.data() : row_keys.data();
    auto scatter_cells = [&](int lo, int hi) {
        std::vector<int> at_cell(k);  // the positions of the cell's nodes
        for (int c = lo; c <= hi; ++c) {
            if (!m.cell_live(c)) continue;
            int* s = q.scatter.data() + at(q.scatter_start, c);
            for (int l = 1; l <= k; ++l) at(at_cell, l - 1) = at(position, m.NODIX(c, l));
            for (int a = 1; a <= k; ++a) {
                int na = m.NODIX(c, a);
                const int* b0 = keys + at(gstart, na);
                const int* b1 = keys + at(gstart, na + 1);
                for (int l = 1; l <= k; ++l)
                    s[(a - 1) * k + (l - 1)] = at(colpos, std::lower_bound(b0, b1, at(at_cell, l - 1)) - keys);
            }
        }
    };
    by_ranges(pool, nc, scatter_cells);
    graph_start_ = std::move(b.gstart);
    graph_ = std::move(b.adj);
}

// Natural sides and value-condition nodes (the first cell and side in cell order names a node's condition).
void assembly::condition_nodes() {
    QV_TRACE("assembly::condition_nodes");
    coremesh& m = *in_.mesh;
    equation_map& q = map_;
    const int nv = in_.nvars, nn = m.NODES, nc = m.NCELLS;
    q.natural_sides.assign(nc + 1, 0);
    q.vbc_nodes.Create(nv, nv);
    q.vbc_bcs.Create(nv, nv);
    q.vbc_cells.Create(nv, nv);
    q.vbc_slots.Create(nv, nv);
    q.vbc_sides.Create(nv, nv);
    std::vector<int> taken(nn + 1, 0);
    const int ns = dim_ + 1;
    int slots[16];
    for (int j = 1; j <= nv; ++j) {
        std::fill(taken.begin(), taken.end(), 0);
        std::vector<int> found;  // nodes in order of discovery
        std::vector<int> fbc, fcell, fslot, fside;
        for (int c = 1; c <= nc && in_.boundary_bc; ++c) {
            if (!m.cell_live(c) || !in_.run->is_active(j, m.CELLREG[c])) continue;
            for (int s = 1; s <= ns; ++s) {
                int id = m.BDID(c, s);
                if (id <= 0) continue;
                int b = in_.boundary_bc(id, j);
                if (b <= 0 || b > in_.problem->bcs.count) continue;
                int kind = in_.problem->bcs[b].kind;
                if (kind == bc_natural) {
                    at(q.natural_sides, c) |= std::uint8_t(1u << s);
                } else if (kind == bc_value || kind == bc_fix || kind == bc_velocity) {
                    int cnt = side_slots(basis_, s, slots);
                    for (int t = 0; t < cnt; ++t) {
                        int n = m.NODIX(c, slots[t]);
                        if (at(taken, n) || !q.rows[j][n]) continue;
                        at(taken, n) = 1;
                        found.push_back(n), fbc.push_back(b), fcell.push_back(c), fslot.push_back(slots[t]),
                            fside.push_back(s);
                    }
                }
            }
        }
        // Point values: the node's own condition, evaluated in its cell of highest region.
        for (int n = 1; n <= nn && in_.point_bc; ++n) {
            if (at(taken, n) || !q.rows[j][n] || !at(q.node_cell, n)) continue;
            int b = in_.point_bc(n, j);
            if (b <= 0 || b > in_.problem->bcs.count) continue;
            const int kind = in_.problem->bcs[b].kind;
            if (kind != bc_vpoint && kind != bc_velpoint && kind != bc_fix) continue;
            at(taken, n) = 1;
            found.push_back(n), fbc.push_back(b), fcell.push_back(at(q.node_cell, n)),
                fslot.push_back(at(q.node_slot, n)), fside.push_back(0);
        }
        std::vector<int> order(found.size());
        for (std::size_t t = 0; t < order.size(); ++t) order[t] = int(t);
        std::sort(order.begin(), order.end(), [&](int x, int y) { return at(found, x) < at(found, y); });
        int cnt = int(order.size());
        q.vbc_nodes[j].create(cnt), q.vbc_bcs[j].create(cnt), q.vbc_cells[j].create(cnt);
        q.vbc_slots[j].create(cnt), q.vbc_sides[j].create(cnt);
        for (int t = 1; t <= cnt; ++t) {
            const int o = at(order, t - 1);
            q.vbc_nodes[j][t] = at(found, o), q.vbc_bcs[j][t] = at(fbc, o), q.vbc_cells[j][t] = at(fcell, o);
            q.vbc_slots[j][t] = at(fslot, o), q.vbc_sides[j][t] = at(fside, o);
            at(q.row_fixed, q.rows[j][at(found, o)]) = 1;
        }
    }
}

// Colouring of blocks of consecutive live cells (cache-friendly passes): the
// lowest colour that no block sharing a node holds yet.  A block that finds
// all 64 colours taken is split into single cells, and a cell that finds
// them taken goes to the last group, which one worker runs alone.
void assembly::colour_groups() {
    QV_TRACE("assembly::colour_groups");
    coremesh& m = *in_.mesh;
    equation_map& q = map_;
    const int nn = m.NODES, nc = m.NCELLS, k = nodes_per_cell_;
    std::vector<std::uint64_t> used(nn + 1, 0);
    std::vector<std::vector<int>> cells_of(65);   // per colour: its cells, group by group
    std::vector<std::vector<int>> starts_of(65);  // per colour: where each group starts in cells_of
    std::vector<int> block;
    auto colour_of = [&](const std::vector<int>& cells) {
        std::uint64_t busy = 0;
        for (int c : cells)
            for (int a = 1; a <= k; ++a) busy |= at(used, m.NODIX(c, a));
        return busy == ~std::uint64_t(0) ? 64 : __builtin_ctzll(~busy);
    };
    auto place = [&](const std::vector<int>& cells, int col) {
        if (col < 64)
            for (int c : cells)
                for (int a = 1; a <= k; ++a) at(used, m.NODIX(c, a)) |= std::uint64_t(1) << col;
        if (col < 64 || starts_of[64].empty()) at(starts_of, col).push_back(int(at(cells_of, col).size()));
        for (int c : cells) at(cells_of, col).push_back(c);
    };
    // Blocks grow with the mesh, so that a pass over a large mesh runs through
    // each row's entries in few colours while it finds them in cache, and each
    // colour still has some hundreds of blocks to spread over the workers.  The
    // size depends on the mesh only, never on the pool, so the colours (and the
    // order of the sums) are the same for any worker count.
    int live_cells = 0;
    for (int c = 1; c <= nc; ++c) live_cells += m.cell_live(c) ? 1 : 0;
    const int block_cells = std::clamp(live_cells / 1024, 32, 1024);
    for (int c = 1; c <= nc;) {
        block.clear();
        for (; c <= nc && int(block.size()) < block_cells; ++c)
            if (m.cell_live(c)) block.push_back(c);
        if (block.empty()) continue;
        int col = colour_of(block);
        if (col < 64) {
            place(block, col);
            continue;
        }
        for (int one : block) {
            std::vector<int> single{one};
            place(single, colour_of(single));
        }
    }
    q.colour_start.clear();
    q.group_start.clear();
    q.colour_cells.clear();
    for (int col = 0; col <= 64; ++col) {
        if (at(cells_of, col).empty()) continue;
        q.colour_start.push_back(int(q.group_start.size()));
        for (int g : at(starts_of, col)) q.group_start.push_back(int(q.colour_cells.size()) + g);
        for (int c : at(cells_of, col)) q.colour_cells.push_back(c);
        q.serial_last = col == 64;
    }
    q.colour_start.push_back(int(q.group_start.size()));
    q.group_start.push_back(int(q.colour_cells.size()));
    group_predecessors();
}

// For each group, in colour order, the groups of earlier colours that last
// held one of its nodes: each node's groups form a chain in colour order, so
// a group that starts only once its predecessors are done adds into every
// entry in the order of the colour-by-colour pass.
void assembly::group_predecessors() {
    coremesh& m = *in_.mesh;
    equation_map& q = map_;
    const int k = nodes_per_cell_;
    const int groups = int(q.group_start.size()) - 1;
    std::vector<int> last(std::size_t(m.NODES) + 1, -1);  // per node: the latest group holding it
    q.group_deps_start.assign(std::size_t(groups) + 1, 0);
    q.group_deps.clear();
    for (int g = 0; g < groups; ++g) {
        const std::size_t first = q.group_deps.size();
        const int from = q.group_start[std::size_t(g)], to = q.group_start[std::size_t(g + 1)];
        for (int i = from; i < to; ++i) {
            const int c = q.colour_cells[std::size_t(i)];
            for (int a = 1; a <= k; ++a) {
                const int d = at(last, m.NODIX(c, a));
                if (d < 0 || d == g) continue;
                if (std::find(q.group_deps.begin() + std::ptrdiff_t(first), q.group_deps.end(), d) == q.group_deps.end())
                    q.group_deps.push_back(d);
            }
        }
        for (int i = from; i < to; ++i) {
            const int c = q.colour_cells[std::size_t(i)];
            for (int a = 1; a <= k; ++a) at(last, m.NODIX(c, a)) = g;
        }
        q.group_deps_start[std::size_t(g) + 1] = int(q.group_deps.size());
    }
}

void assembly::equation_signs(const dvector& u) {
    coremesh& m = *in_.mesh;
    unpack(u, values_);
    workspace& w = *spaces_[0];
    w.ctx.solution = &values_;
    map_.eqn_signs.assign(in_.nvars + 1, 0.0);
    for (int j = 1; j <= in_.nvars; ++j)
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || !in_.run->is_active(j, m.CELLREG[c])) continue;
            tree* t = equation_term(pass_jacobian, j, m.CELLREG[c], j);
            if (is_zero(t)) break;
            m.load_cell(w.rec, c);
            load_cell(w.e, w.rec);
            treeval::load_cell(w.ctx, w.e, basis_);
            treeval::voljac_matrix(w.ctx, w.M, t);
            double trace = 0;
            for (int a = 1; a <= std::min(w.M.rows(), w.M.cols()); ++a) trace += w.M(a, a);
            at(map_.eqn_signs, j) = trace < 0 ? 1.0 : trace > 0 ? -1.0 : 0.0;
            break;
        }
    // Scalar and constraint rows take the sign -1.
    map_.eqn_signs.resize(in_.nvars + in_.nscalars + in_.nconstraints + 1, -1.0);
}

bool assembly::has_pattern(const SparseMx& J) const {
    if (J.size() != map_.nunknowns) return false;
    for (const patterned_matrix& r : patterned_)
        if (r.matrix == &J) return r.stamp == J.pattern_stamp() && r.entries == J.entry_count();
    return false;
}

void assembly::give_pattern(SparseMx& J, ServiceThreadVector* pool) {
    if (has_pattern(J)) {
        // Zeroing a large matrix is a pass over all its values, which the pool
        // shares out by rows (each worker its own rows).
        struct zeroing {
            SparseMx* J;
            static void job(void* arg, int lo, int hi, int) {
                SparseMx& M = *static_cast<zeroing*>(arg)->J;
                for (int i = lo; i <= hi; ++i) M.zero_row(i);
            }
        } z{&J};
        if (pool && pool->count() > 1 && J.size() >= ServiceThreadVector::min_pass_size)
            pool->run(&zeroing::job, &z, J.size(), "assemblythread");
        else
            J.zero();
        return;
    }
    build_pattern(J, pool);
    const patterned_matrix now{&J, J.pattern_stamp(), J.entry_count()};
    for (patterned_matrix& r : patterned_)
        if (r.matrix == &J) {
            r = now;
            return;
        }
    patterned_.push_back(now);
}

void assembly::pattern(SparseMx& J) const { build_pattern(J, nullptr); }

void assembly::build_pattern(SparseMx& J, ServiceThreadVector* pool) const {
    const equation_map& q = map_;
    const coremesh& m = *in_.mesh;
    J.release();
    J.construct(q.nunknowns, q.nunknowns);
    // The columns of the scalars and constraints follow the nodal ones.
    const int extra = q.nunknowns - q.nnodal;
    // Every row's width first, so that all rows take their storage from one
    // block; then each node's rows take their columns.  Both go node by node,
    // each node writing only its own rows, so the pool shares them out.
    std::vector<int> widths(q.nunknowns + 1, 0);
    struct by_nodes {
        const assembly* a;
        SparseMx* J;
        std::vector<int>* widths;
        int extra;
        static void width_job(void* arg, int lo, int hi, int) {
            auto& p = *static_cast<by_nodes*>(arg);
            const equation_map& q = p.a->map_;
            for (int n = lo; n <= hi; ++n) {
                int first = at(q.node_first, n);
                if (!first) continue;
                const std::int64_t degree = at(p.a->graph_start_, n + 1) - at(p.a->graph_start_, n);
                int width = 0;
                if (!q.grouped)
                    for (std::int64_t t = at(p.a->graph_start_, n); t < at(p.a->graph_start_, n + 1); ++t)
                        width += at(q.node_count, at(p.a->graph_, t));
                for (int r = first; r < first + at(q.node_count, n); ++r) {
                    if (q.grouped) width = int(degree) * int(at(q.column_group, q.row_variable[r]).size());
                    at(*p.widths, r) = width + p.extra;
                }
            }
        }
        static void key_job(void* arg, int lo, int hi, int) {
            auto& p = *static_cast<by_nodes*>(arg);
            const equation_map& q = p.a->map_;
            for (int n = lo; n <= hi; ++n) {
                int first = at(q.node_first, n);
                if (!first) continue;
                for (int r = first; r < first + at(q.node_count, n); ++r) {
                    ldvector& row = p.J->row(r);
                    int k = 0;
                    const std::vector<int>* group = q.grouped ? &at(q.column_group, q.row_variable[r]) : nullptr;
                    for (std::int64_t t = at(p.a->graph_start_, n); t < at(p.a->graph_start_, n + 1); ++t) {
                        int b = at(p.a->graph_, t);
                        if (group)
                            for (int j : *group) row.key(++k) = q.rows[j][b];
                        else
                            for (int u = 0; u < at(q.node_count, b); ++u) row.key(++k) = at(q.node_first, b) + u;
                    }
                    for (int e = 1; e <= p.extra; ++e) row.key(++k) = q.nnodal + e;
                }
            }
        }
    } p{this, &J, &widths, extra};
    const bool pooled = pool && pool->count() > 1 && m.NODES >= ServiceThreadVector::min_pass_size;
    if (pooled) pool->run(&by_nodes::width_job, &p, m.NODES, "assemblythread");
    else by_nodes::width_job(&p, 1, m.NODES, 1);
    J.shape_rows(widths, pooled ? pool : nullptr);
    if (pooled) pool->run(&by_nodes::key_job, &p, m.NODES, "assemblythread");
    else by_nodes::key_job(&p, 1, m.NODES, 1);
    global_pattern(J);
}

void assembly::unpack(const dvector& u, dvector2& values) const {
    const int nv = in_.nvars, nn = in_.mesh->NODES, ns = in_.nscalars, nc = in_.nconstraints;
    if (values.count() != nv + ns + nc) values.Create(nv + ns + nc, nv + ns + nc);
    for (int j = 1; j <= nv; ++j) {
        if (values[j].count() != nn) values[j].create(nn);
        const lvector& rows = map_.rows[j];
        for (int n = 1; n <= nn; ++n) values[j][n] = rows[n] ? u[rows[n]] : 0.0;
    }
    // Scalar k in slot nvars + k, the multiplier of constraint q in slot nvars + nscalars + q.
    for (int k = 1; k <= ns + nc; ++k) {
        if (values[nv + k].count() != 1) values[nv + k].create(1);
        values[nv + k][1] = u[k <= ns ? at(map_.scalar_rows, k) : at(map_.constraint_rows, k - ns)];
    }
}

void assembly::pack(const dvector2& values, dvector& u) const {
    u.create(map_.nunknowns);
    for (int r = 1; r <= map_.nnodal; ++r) u[r] = values[map_.row_variable[r]][map_.row_node[r]];
    // Scalars and multipliers from their one-value slots (0 where the slot is absent).
    const int ns = in_.nscalars;
    for (int k = 1; k <= ns + in_.nconstraints; ++k) {
        const int v = in_.nvars + k;
        const int r = k <= ns ? at(map_.scalar_rows, k) : at(map_.constraint_rows, k - ns);
        u[r] = v <= values.count() && values[v].count() >= 1 ? values[v][1] : 0.0;
    }
}

tree* assembly::equation_term(int kind, int variable, int region, int j) const {
    eqnvector& E = in_.problem->equations;
    if (variable > E.count) return nullptr;
    eqn& e = E[variable];
    if (kind == pass_residual) return region <= e.galerkin.count ? e.galerkin[region] : nullptr;
    if (kind == pass_source) return region <= e.source.count ? e.source[region] : nullptr;
    if (kind == pass_time) return region <= e.time.count ? e.time[region] : nullptr;
    treevector2& jac = kind == pass_time_jacobian ? e.time_jacobian : e.volume_jacobian;
    if (region > jac.count) return nullptr;
    treevector& row = jac[region];
    return j <= row.count ? row[j] : nullptr;
}

void assembly::print_map(FILE* f) const {
    if (!f) return;
    std::fputs("\nREORDER MAP\n", f);
    auto list = [&](const char* what, int slot, const int* rows, int count) {
        std::fprintf(f, "%s %d\n", what, slot);
        for (int e = 1; e <= count; ++e) {
            std::fprintf(f, "%10d", rows[e]);
            if (e % 7 == 0 || e == count) std::fputc('\n', f);
        }
    };
    for (int j = 1; j <= in_.nvars; ++j)
        if (map_.rows[j].count() > 0) list("VARIABLE", j, map_.rows[j].elements() - 1, map_.rows[j].count());
    for (int k = 1; k <= in_.nscalars; ++k) list("SCALAR", in_.nvars + k, map_.scalar_rows.data() + k - 1, 1);
    if (in_.nconstraints) list("CONSTRAINTS", in_.nvars + in_.nscalars + 1, map_.constraint_rows.data(), in_.nconstraints);
}

}  // namespace fem

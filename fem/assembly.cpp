// Equation map, pattern, colouring and the threaded cell passes of assembly.
#include "fem/assembly.h"
#include "fem/assemblyspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/element.h"
#include "fem/evalshape.h"
#include "fem/localize.h"
#include "fem/meshpoint.h"
#include "fem/shapefun.h"
#include "mesh/model/coremesh.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

namespace {

// Edge rows (vertex a, edge nodes..., vertex b) of the higher-order bases; 0 ends a row.
const std::uint8_t edges_tri6[3][5] = {{2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
const std::uint8_t edges_tri9[3][5] = {{2, 4, 7, 3}, {3, 5, 8, 1}, {1, 6, 9, 2}};
const std::uint8_t edges_tet10[6][5] = {{2, 5, 3}, {3, 6, 1}, {1, 7, 2}, {4, 8, 1}, {4, 9, 2}, {4, 10, 3}};
const std::uint8_t edges_tet20[6][5] = {{2, 5, 11, 3}, {3, 6, 12, 1}, {1, 7, 13, 2},
                                        {4, 8, 14, 1}, {4, 9, 15, 2}, {4, 10, 16, 3}};

bool is_zero(const tree* t) { return !t || t->op == ops::realzero; }

// A quadratic cell whose edge nodes lie at their edges' midpoints is straight:
// its geometry is the affine map of its vertices, whose Jacobian is computed
// once per cell instead of at every point.
void straighten(element& e) {
    const std::uint8_t(*rows)[5] = e.xbasis == tri6 ? edges_tri6 : e.xbasis == tet10 ? edges_tet10 : nullptr;
    if (!rows) return;
    int count = e.xbasis == tri6 ? 3 : 6;
    double size = 0;
    for (int e1 = 0; e1 < count; ++e1) {
        const dpoint3 &a = e.coords[rows[e1][0]], &b = e.coords[rows[e1][2]];
        size = std::max(size, std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z));
    }
    const double tol = 1e-13 * size;
    for (int e1 = 0; e1 < count; ++e1) {
        const dpoint3 &a = e.coords[rows[e1][0]], &m = e.coords[rows[e1][1]], &b = e.coords[rows[e1][2]];
        if (std::fabs(m.x - 0.5 * (a.x + b.x)) > tol || std::fabs(m.y - 0.5 * (a.y + b.y)) > tol ||
            std::fabs(m.z - 0.5 * (a.z + b.z)) > tol)
            return;
    }
    e.set_geometry(vertex_basis[e.xbasis]);
}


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
    return n;
}


// The argument of one pool pass over the cell groups of one colour.
struct assembly_pass {
    assembly* a;
    int kind;
    int first;  // index into group_start of the colour's first group - 1
    dvector* F;
    SparseMx* J;

    static void job(void* arg, int lo, int hi, int worker) {
        auto& p = *static_cast<assembly_pass*>(arg);
        assembly::workspace& w = p.a->space(worker);
        if (w.failed_cell) return;
        const equation_map& q = p.a->map_;
        int from = q.group_start[std::size_t(p.first + lo)], to = q.group_start[std::size_t(p.first + hi + 1)];
        for (int i = from; i < to; ++i) {
            int c = q.colour_cells[std::size_t(i)];
            try {
                p.a->cell_terms(p.kind, c, w, p.F, p.J);
            } catch (rt_exception& e) {
                if (e.code != rt_interrupt && e.code != rt_halt) {
                    w.failed_cell = c;
                    w.failure = e;
                    w.failed_tree = w.ctx.current;
                    w.ctx.current = nullptr;
                    return;
                }
                throw;
            }
        }
    }
};

assembly::assembly(const assembly_input& in) : in_(in) {}

assembly::~assembly() = default;

assembly::workspace& assembly::space(int worker) {
    return *spaces_[std::size_t(worker)];
}

namespace {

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

}  // namespace

bool assembly::pointwise(int kind, int i, int g) const {
    if (g < 1 || g > pointwise_regions_ || i < 1) return false;
    const std::size_t at = (std::size_t(i) * std::size_t(pointwise_regions_ + 1) + std::size_t(g)) * 2 +
                           (kind == pass_time_jacobian ? 1 : 0);
    return at < pointwise_.size() && pointwise_[at] != 0;
}

void assembly::map() {
    QV_TRACE("assembly::map");
    coremesh& m = *in_.mesh;
    basis_ = m.basis;
    nodes_per_cell_ = basis_nodes[basis_];
    dim_ = basis_dimension[basis_];
    const int nv = in_.nvars, nn = m.NODES, nc = m.NCELLS, k = nodes_per_cell_;
    equation_map& q = map_;

    // Moving meshes: passes and movers.
    pass_of_.assign(std::size_t(nv + 1), 0);
    two_pass_ = false;
    for (int j = 1; j <= nv && in_.npasses >= 1; ++j)
        if (std::size_t(j) < in_.pass.size() && in_.pass[std::size_t(j)] == 1) pass_of_[std::size_t(j)] = 1, two_pass_ = true;
    mover_of_.assign(std::size_t(nv + 1), 0);
    for (int k = 1; k <= 3; ++k)
        if (in_.movers[k] >= 1 && in_.movers[k] <= nv) mover_of_[std::size_t(in_.movers[k])] = std::uint8_t(k);
    // Workspaces: one per possible worker and one for the solver thread's own scans.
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
        s->motion_vars.reserve(std::size_t(nv + 1));
        s->motion_plus.resize(std::size_t(nv + 1));
        s->motion_points_plus.resize(std::size_t(nv + 1));
        spaces_.push_back(std::move(s));
    }
    // Which integrands the mesh-motion columns may take point by point.
    pointwise_.clear();
    pointwise_regions_ = 0;
    if (in_.moving && in_.problem) {
        eqnvector& E = in_.problem->equations;
        for (int i = 1; i <= nv && i <= E.count; ++i)
            pointwise_regions_ = std::max({pointwise_regions_, E[i].galerkin.count, E[i].time.count});
        pointwise_.assign(std::size_t(nv + 1) * std::size_t(pointwise_regions_ + 1) * 2, 0);
        for (int i = 1; i <= nv && i <= E.count; ++i)
            for (int g = 1; g <= pointwise_regions_; ++g)
                for (int s = 0; s < 2; ++s) {
                    tree* t = equation_term(s == 0 ? pass_residual : pass_time, i, g, 0);
                    pointwise_[(std::size_t(i) * std::size_t(pointwise_regions_ + 1) + std::size_t(g)) * 2 + std::size_t(s)] =
                        pointwise_geometry(t) ? 1 : 0;
                }
    }

    // Which variables live at which node: active in the region of a live cell of the node.
    std::vector<std::uint8_t> present(std::size_t(nn + 1) * std::size_t(nv + 1), 0);
    for (int c = 1; c <= nc; ++c) {
        if (!m.cell_live(c)) continue;
        int g = m.CELLREG[c];
        for (int j = 1; j <= nv; ++j) {
            if (!in_.run->is_active(j, g)) continue;
            for (int a = 1; a <= k; ++a) present[std::size_t(m.NODIX(c, a)) * std::size_t(nv + 1) + std::size_t(j)] = 1;
        }
    }
    // Unknowns node by node, the variables at a node ascending.
    q.rows.Create(nv, nv);
    for (int j = 1; j <= nv; ++j) q.rows[j].create(nn);
    q.node_first.assign(std::size_t(nn + 1), 0);
    q.node_count.assign(std::size_t(nn + 1), 0);
    q.row_variable.create(0, nn * std::max(nv, 1));
    q.row_node.create(0, nn * std::max(nv, 1));
    int r = 0;
    for (int n = 1; n <= nn; ++n)
        for (int j = 1; j <= nv; ++j)
            if (present[std::size_t(n) * std::size_t(nv + 1) + std::size_t(j)]) {
                q.rows[j][n] = ++r;
                if (!q.node_first[std::size_t(n)]) q.node_first[std::size_t(n)] = r;
                q.node_count[std::size_t(n)]++;
                q.row_variable.append(j);
                q.row_node.append(n);
            }
    q.nunknowns = r;
    q.row_fixed.assign(std::size_t(r + 1), 0);

    // Node graph: the nodes sharing a live cell with each node, ascending.
    std::vector<int> deg(std::size_t(nn + 2), 0);
    for (int c = 1; c <= nc; ++c)
        if (m.cell_live(c))
            for (int a = 1; a <= k; ++a) deg[std::size_t(m.NODIX(c, a))] += k;
    // Periodic links: an image's equation joins its partner's row (and the partner's
    // partner's, along a chain), so those rows take the image's neighbourhood; the
    // image row couples the image to its partner.
    std::vector<int> partner(std::size_t(nn + 1), 0), psign(std::size_t(nn + 1), 1);
    for (const image_link& l : in_.images) {
        if (l.node < 1 || l.node > nn || l.partner < 1 || l.partner > nn || l.node == l.partner)
            UNCLE("assembly: bad periodic image table");
        partner[std::size_t(l.node)] = l.partner, psign[std::size_t(l.node)] = l.sign < 0 ? -1 : 1;
    }
    std::vector<std::pair<int, int>> extra;
    std::vector<int> depth(std::size_t(nn + 1), 0);
    for (const image_link& l : in_.images) {
        std::vector<int> chain;
        for (int t = l.partner, steps = 0; t; t = partner[std::size_t(t)]) {
            if (++steps > 64) UNCLE("assembly: periodic images form a loop");
            chain.push_back(t);
        }
        depth[std::size_t(l.node)] = int(chain.size());
        const lvector& cells = m.NODECELLS[l.node];
        for (int t : chain) {
            extra.emplace_back(l.node, t), extra.emplace_back(t, l.node);
            for (int i = 1; i <= cells.count(); ++i) {
                int c = cells[i];
                if (!m.cell_live(c)) continue;
                for (int a = 1; a <= k; ++a) {
                    int x = m.NODIX(c, a);
                    extra.emplace_back(t, x), extra.emplace_back(x, t);
                    for (int y = partner[std::size_t(x)], steps = 0; y && steps < 64; y = partner[std::size_t(y)], ++steps)
                        extra.emplace_back(t, y), extra.emplace_back(y, t);
                }
            }
        }
    }
    // Jump sides: a side with a boundary id facing a partner cell (negative
    // neighbour entry) whose condition is a jump for some variable.  A node on
    // one has a twin; each of the two rows takes the other's neighbourhood, since
    // the far side's terms and the continuity rows join them.
    q.jump_sides.assign(std::size_t(nc + 1), 0);
    q.jump_cells.clear();
    q.jump_twins.Create(nv, nv);
    std::vector<std::uint8_t> jumpvar;  // per node and variable (slot 0: any variable) a jump there
    {
        int jslots[16];
        for (int c = 1; c <= nc && in_.boundary_bc; ++c) {
            if (!m.cell_live(c)) continue;
            for (int s = 1; s <= dim_ + 1; ++s) {
                int id = m.BDID(c, s);
                if (id <= 0 || m.NABOR(c, s) >= 0) continue;
                for (int j = 1; j <= nv; ++j) {
                    int b = in_.boundary_bc(id, j);
                    if (b <= 0 || b > in_.problem->bcs.count || in_.problem->bcs[b].kind != bc_jump) continue;
                    if (jumpvar.empty()) jumpvar.assign(std::size_t(nn + 1) * std::size_t(nv + 1), 0);
                    q.jump_sides[std::size_t(c)] |= std::uint8_t(1u << s);
                    int cnt = side_slots(basis_, s, jslots);
                    for (int t = 0; t < cnt; ++t) {
                        std::size_t at = std::size_t(m.NODIX(c, jslots[t])) * std::size_t(nv + 1);
                        jumpvar[at] = jumpvar[at + std::size_t(j)] = 1;
                    }
                }
            }
            if (q.jump_sides[std::size_t(c)]) q.jump_cells.push_back(c);
        }
    }
    if (!q.jump_cells.empty()) {
        if (int(in_.twins.size()) < nn + 1) UNCLE("assembly: a contact boundary without a twin table");
        std::vector<std::vector<int>> twins_of(std::size_t(nv + 1));
        for (int n = 1; n <= nn; ++n) {
            if (!jumpvar[std::size_t(n) * std::size_t(nv + 1)]) continue;
            int t = in_.twins[std::size_t(n)];
            if (t < 1 || t > nn || in_.twins[std::size_t(t)] != n) UNCLE("assembly: contact twins not mutual");
            for (int pass = 0; pass < 2; ++pass) {
                int from = pass ? t : n, to = pass ? n : t;
                const lvector& cells = m.NODECELLS[from];
                for (int i = 1; i <= cells.count(); ++i)
                    if (m.cell_live(cells[i]))
                        for (int a = 1; a <= k; ++a) extra.emplace_back(to, m.NODIX(cells[i], a));
            }
            for (int j = 1; j <= nv; ++j) {
                bool jumps = jumpvar[std::size_t(n) * std::size_t(nv + 1) + std::size_t(j)] ||
                             jumpvar[std::size_t(t) * std::size_t(nv + 1) + std::size_t(j)];
                if (!jumps && t > n && q.rows[j][n] && q.rows[j][t]) twins_of[std::size_t(j)].push_back(n);
            }
        }
        for (int j = 1; j <= nv; ++j) {
            const std::vector<int>& l = twins_of[std::size_t(j)];
            q.jump_twins[j].create(int(l.size()));
            for (std::size_t t = 0; t < l.size(); ++t) q.jump_twins[j][int(t) + 1] = l[t];
        }
    }
    for (const auto& e : extra) deg[std::size_t(e.first)]++;
    q.images = in_.images;
    std::stable_sort(q.images.begin(), q.images.end(), [&](const image_link& x, const image_link& y) {
        return depth[std::size_t(x.node)] > depth[std::size_t(y.node)];
    });
    for (image_link& l : q.images) l.sign = l.sign < 0 ? -1 : 1;
    std::vector<std::int64_t> start(std::size_t(nn + 2), 0);
    for (int n = 1; n <= nn; ++n) start[std::size_t(n + 1)] = start[std::size_t(n)] + deg[std::size_t(n)];
    std::vector<int> adj(static_cast<std::size_t>(start[std::size_t(nn + 1)]));  // not std::size_t(...): that declares a function
    std::vector<std::int64_t> fill(start.begin(), start.end());
    for (int c = 1; c <= nc; ++c)
        if (m.cell_live(c))
            for (int a = 1; a <= k; ++a) {
                int na = m.NODIX(c, a);
                for (int b = 1; b <= k; ++b) adj[std::size_t(fill[std::size_t(na)]++)] = m.NODIX(c, b);
            }
    for (const auto& e : extra) adj[std::size_t(fill[std::size_t(e.first)]++)] = e.second;
    std::vector<std::int64_t> gstart(std::size_t(nn + 2), 0);
    {
        std::int64_t out = 0;
        for (int n = 1; n <= nn; ++n) {
            auto b = adj.begin() + start[std::size_t(n)], e = adj.begin() + start[std::size_t(n + 1)];
            std::sort(b, e);
            auto u = std::unique(b, e);
            gstart[std::size_t(n)] = out;
            for (auto it = b; it != u; ++it) adj[std::size_t(out++)] = *it;  // out never passes it: rows only shrink
        }
        gstart[std::size_t(nn + 1)] = out;
    }
    // Renumbering: the node graph ordered for a narrow band, the unknowns numbered
    // in that order, and each node's graph row sorted by position (its columns ascend).
    std::vector<int> position(std::size_t(nn + 1));
    for (int n = 0; n <= nn; ++n) position[std::size_t(n)] = n;
    q.node_order.create(0);
    q.node_position.create(0);
    if (in_.renumber && nn > 1) {
        SparseMx G;
        G.construct(nn, nn);
        for (int n = 1; n <= nn; ++n) {
            const std::int64_t b = gstart[std::size_t(n)], e = gstart[std::size_t(n + 1)];
            ldvector& row = G.row(n);
            row.create(int(e - b) + 1);
            int p = 0;
            bool self = false;
            for (std::int64_t t = b; t < e; ++t) self = self || adj[std::size_t(t)] == n;
            for (std::int64_t t = b; t < e; ++t) {
                if (!self && adj[std::size_t(t)] > n) row.key(++p) = n, self = true;  // a node outside every cell links itself
                row.key(++p) = adj[std::size_t(t)];
            }
            if (!self) row.key(++p) = n;
            row.resize(p, p);
        }
        G.renumber(q.node_position, q.node_order, in_.renumber_weighted);
        for (int n = 1; n <= nn; ++n) position[std::size_t(n)] = q.node_position[n];
        q.rows.Create(nv, nv);
        for (int j = 1; j <= nv; ++j) q.rows[j].create(nn);
        q.node_first.assign(std::size_t(nn + 1), 0);
        q.node_count.assign(std::size_t(nn + 1), 0);
        q.row_variable.create(0, nn * std::max(nv, 1));
        q.row_node.create(0, nn * std::max(nv, 1));
        r = 0;
        for (int p = 1; p <= nn; ++p) {
            const int n = q.node_order[p];
            for (int j = 1; j <= nv; ++j)
                if (present[std::size_t(n) * std::size_t(nv + 1) + std::size_t(j)]) {
                    q.rows[j][n] = ++r;
                    if (!q.node_first[std::size_t(n)]) q.node_first[std::size_t(n)] = r;
                    q.node_count[std::size_t(n)]++;
                    q.row_variable.append(j);
                    q.row_node.append(n);
                }
        }
        for (int n = 1; n <= nn; ++n)
            std::sort(adj.begin() + gstart[std::size_t(n)], adj.begin() + gstart[std::size_t(n + 1)],
                      [&](int x, int y) { return position[std::size_t(x)] < position[std::size_t(y)]; });
    }
    map_globals();
    // Column offsets: position of node b's first column in the rows of node a (1-based).
    // The scatter map holds it per cell and local pair; rows of one node share a pattern.
    q.scatter_start.assign(std::size_t(nc + 2), 0);
    std::int64_t total = 0;
    for (int c = 1; c <= nc; ++c) {
        q.scatter_start[std::size_t(c)] = total;
        if (m.cell_live(c)) total += std::int64_t(k) * k;
    }
    q.scatter_start[std::size_t(nc + 1)] = total;
    q.scatter.assign(std::size_t(total), 0);
    // Prefix of unknown counts along each node's graph row.
    std::vector<int> colpos(static_cast<std::size_t>(gstart[std::size_t(nn + 1)]));
    for (int n = 1; n <= nn; ++n) {
        int p = 1;
        for (std::int64_t t = gstart[std::size_t(n)]; t < gstart[std::size_t(n + 1)]; ++t) {
            colpos[std::size_t(t)] = p;
            p += q.node_count[std::size_t(adj[std::size_t(t)])];
        }
    }
    for (int c = 1; c <= nc; ++c) {
        if (!m.cell_live(c)) continue;
        int* s = q.scatter.data() + q.scatter_start[std::size_t(c)];
        for (int a = 1; a <= k; ++a) {
            int na = m.NODIX(c, a);
            const int* b0 = adj.data() + gstart[std::size_t(na)];
            const int* b1 = adj.data() + gstart[std::size_t(na + 1)];
            for (int b = 1; b <= k; ++b) {
                const int* at = std::lower_bound(b0, b1, m.NODIX(c, b), [&](int x, int y) {
                    return position[std::size_t(x)] < position[std::size_t(y)];
                });
                s[(a - 1) * k + (b - 1)] = colpos[std::size_t(at - adj.data())];
            }
        }
    }
    graph_start_ = std::move(gstart);
    graph_ = std::move(adj);
    graph_ .resize(std::size_t(graph_start_[std::size_t(nn + 1)]));

    map_points();
    // Natural sides and value-condition nodes (the first cell and side in cell order names a node's condition).
    q.natural_sides.assign(std::size_t(nc + 1), 0);
    q.vbc_nodes.Create(nv, nv);
    q.vbc_bcs.Create(nv, nv);
    q.vbc_cells.Create(nv, nv);
    q.vbc_slots.Create(nv, nv);
    q.vbc_sides.Create(nv, nv);
    std::vector<int> taken(std::size_t(nn + 1), 0);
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
                    q.natural_sides[std::size_t(c)] |= std::uint8_t(1u << s);
                } else if (kind == bc_value || kind == bc_fix || kind == bc_velocity) {
                    int cnt = side_slots(basis_, s, slots);
                    for (int t = 0; t < cnt; ++t) {
                        int n = m.NODIX(c, slots[t]);
                        if (taken[std::size_t(n)] || !q.rows[j][n]) continue;
                        taken[std::size_t(n)] = 1;
                        found.push_back(n), fbc.push_back(b), fcell.push_back(c), fslot.push_back(slots[t]),
                            fside.push_back(s);
                    }
                }
            }
        }
        // Point values: the node's own condition, evaluated in its cell of highest region.
        for (int n = 1; n <= nn && in_.point_bc; ++n) {
            if (taken[std::size_t(n)] || !q.rows[j][n] || !q.node_cell[std::size_t(n)]) continue;
            int b = in_.point_bc(n, j);
            if (b <= 0 || b > in_.problem->bcs.count) continue;
            const int kind = in_.problem->bcs[b].kind;
            if (kind != bc_vpoint && kind != bc_velpoint && kind != bc_fix) continue;
            taken[std::size_t(n)] = 1;
            found.push_back(n), fbc.push_back(b), fcell.push_back(q.node_cell[std::size_t(n)]),
                fslot.push_back(q.node_slot[std::size_t(n)]), fside.push_back(0);
        }
        std::vector<int> order(found.size());
        for (std::size_t t = 0; t < order.size(); ++t) order[t] = int(t);
        std::sort(order.begin(), order.end(), [&](int x, int y) { return found[std::size_t(x)] < found[std::size_t(y)]; });
        int cnt = int(order.size());
        q.vbc_nodes[j].create(cnt), q.vbc_bcs[j].create(cnt), q.vbc_cells[j].create(cnt);
        q.vbc_slots[j].create(cnt), q.vbc_sides[j].create(cnt);
        for (int t = 1; t <= cnt; ++t) {
            std::size_t o = std::size_t(order[std::size_t(t - 1)]);
            q.vbc_nodes[j][t] = found[o], q.vbc_bcs[j][t] = fbc[o], q.vbc_cells[j][t] = fcell[o];
            q.vbc_slots[j][t] = fslot[o], q.vbc_sides[j][t] = fside[o];
            q.row_fixed[std::size_t(q.rows[j][found[o]])] = 1;
        }
    }

    // Colouring of blocks of consecutive live cells (cache-friendly passes): the
    // lowest colour that no block sharing a node holds yet.  A block that finds
    // all 64 colours taken is split into single cells, and a cell that finds
    // them taken goes to the last group, which one worker runs alone.
    std::vector<std::uint64_t> used(std::size_t(nn + 1), 0);
    std::vector<std::vector<int>> groups_of(65);  // per colour: its groups, as (first cell index) into cells_of
    std::vector<std::vector<int>> cells_of(65);   // per colour: its cells, group by group
    std::vector<std::vector<int>> starts_of(65);  // per colour: where each group starts in cells_of
    std::vector<int> block;
    auto colour_of = [&](const std::vector<int>& cells) {
        std::uint64_t busy = 0;
        for (int c : cells)
            for (int a = 1; a <= k; ++a) busy |= used[std::size_t(m.NODIX(c, a))];
        return busy == ~std::uint64_t(0) ? 64 : __builtin_ctzll(~busy);
    };
    auto place = [&](const std::vector<int>& cells, int col) {
        if (col < 64)
            for (int c : cells)
                for (int a = 1; a <= k; ++a) used[std::size_t(m.NODIX(c, a))] |= std::uint64_t(1) << col;
        if (col < 64 || starts_of[64].empty()) starts_of[std::size_t(col)].push_back(int(cells_of[std::size_t(col)].size()));
        for (int c : cells) cells_of[std::size_t(col)].push_back(c);
    };
    const int block_cells = 32;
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
        if (cells_of[std::size_t(col)].empty()) continue;
        q.colour_start.push_back(int(q.group_start.size()));
        for (int g : starts_of[std::size_t(col)]) q.group_start.push_back(int(q.colour_cells.size()) + g);
        for (int c : cells_of[std::size_t(col)]) q.colour_cells.push_back(c);
        q.serial_last = col == 64;
    }
    q.colour_start.push_back(int(q.group_start.size()));
    q.group_start.push_back(int(q.colour_cells.size()));

    equation_signs(dvector(q.nunknowns));
}

void assembly::equation_signs(const dvector& u) {
    coremesh& m = *in_.mesh;
    unpack(u, values_);
    workspace& w = *spaces_[0];
    w.ctx.solution = &values_;
    map_.eqn_signs.assign(std::size_t(in_.nvars + 1), 0.0);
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
            map_.eqn_signs[std::size_t(j)] = trace < 0 ? 1.0 : trace > 0 ? -1.0 : 0.0;
            break;
        }
    // Scalar and constraint rows take the sign -1.
    map_.eqn_signs.resize(std::size_t(in_.nvars + in_.nscalars + in_.nconstraints + 1), -1.0);
}

void assembly::pattern(SparseMx& J) const {
    const equation_map& q = map_;
    const coremesh& m = *in_.mesh;
    J.release();
    J.construct(q.nunknowns, q.nunknowns);
    // The columns of the scalars and constraints follow the nodal ones.
    const int extra = q.nunknowns - q.nnodal;
    // Every row's width first, so that all rows take their storage from one block.
    std::vector<int> widths(std::size_t(q.nunknowns) + 1, 0);
    for (int n = 1; n <= m.NODES; ++n) {
        int first = q.node_first[std::size_t(n)];
        if (!first) continue;
        int width = 0;
        for (std::int64_t t = graph_start_[std::size_t(n)]; t < graph_start_[std::size_t(n + 1)]; ++t)
            width += q.node_count[std::size_t(graph_[std::size_t(t)])];
        for (int r = first; r < first + q.node_count[std::size_t(n)]; ++r) widths[std::size_t(r)] = width + extra;
    }
    J.shape_rows(widths);
    for (int n = 1; n <= m.NODES; ++n) {
        int first = q.node_first[std::size_t(n)];
        if (!first) continue;
        for (int r = first; r < first + q.node_count[std::size_t(n)]; ++r) {
            ldvector& row = J.row(r);
            int p = 0;
            for (std::int64_t t = graph_start_[std::size_t(n)]; t < graph_start_[std::size_t(n + 1)]; ++t) {
                int b = graph_[std::size_t(t)];
                for (int u = 0; u < q.node_count[std::size_t(b)]; ++u) row.key(++p) = q.node_first[std::size_t(b)] + u;
            }
            for (int e = 1; e <= extra; ++e) row.key(++p) = q.nnodal + e;
        }
    }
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
        values[nv + k][1] = u[k <= ns ? map_.scalar_rows[std::size_t(k)] : map_.constraint_rows[std::size_t(k - ns)]];
    }
}

void assembly::pack(const dvector2& values, dvector& u) const {
    u.create(map_.nunknowns);
    for (int r = 1; r <= map_.nnodal; ++r) u[r] = values[map_.row_variable[r]][map_.row_node[r]];
    // Scalars and multipliers from their one-value slots (0 where the slot is absent).
    const int ns = in_.nscalars;
    for (int k = 1; k <= ns + in_.nconstraints; ++k) {
        const int v = in_.nvars + k;
        const int r = k <= ns ? map_.scalar_rows[std::size_t(k)] : map_.constraint_rows[std::size_t(k - ns)];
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

void assembly::load_for_pass(int c, int p, workspace& w, bool sides) {
    coremesh& m = *in_.mesh;
    m.load_cell(w.rec, c);
    // Pass 1 takes the cell's own geometry basis on the alternate positions.
    if (p == 1) m.load_element(w.rec, c, w.rec.basis, *alternate_);
    load_cell(w.e, w.rec);
    straighten(w.e);
    treeval::load_cell(w.ctx, w.e, basis_);
    if (sides) treeval::load_cell_sides(w.ctx, w.e);
}

void assembly::cell_terms(int kind, int c, workspace& w, dvector* F, SparseMx* J) {
    coremesh& m = *in_.mesh;
    const equation_map& q = map_;
    const int k = nodes_per_cell_, nv = in_.nvars;
    std::uint8_t sides = q.natural_sides[std::size_t(c)];
    const int g = m.CELLREG[c];
    const int* nodix = &m.NODIX(c, 1);
    const int* sc = q.scatter.data() + q.scatter_start[std::size_t(c)];
    // Mesh-motion columns: in the Jacobian (MOVEJAC), in the time Jacobian with TMOVEJ too.
    const bool motion = ((kind == pass_jacobian && in_.movejac) || (kind == pass_time_jacobian && in_.tmovej)) &&
                        in_.moving && motion_terms();
    // Pass 1 (the variables on the alternate positions) first, so that the cell
    // ends loaded on its own positions for the global terms.
    for (int p = two_pass_ ? 1 : 0; p >= 0; --p) {
        if (p == 1) {
            bool any = false;
            for (int i = 1; i <= nv && !any; ++i) any = pass_of_[std::size_t(i)] == 1 && in_.run->is_active(i, g);
            if (!any) continue;
        }
        load_for_pass(c, p, w, sides != 0);
        w.motion_vars.clear();
        for (int i = 1; i <= nv; ++i) {
            if (!in_.run->is_active(i, g) || q.point_vars[std::size_t(i)]) continue;
            if (pass_of_[std::size_t(i)] != p) continue;
            if (q.upwind_vars[std::size_t(i)] || w.ctx.upwinding) set_upwinding(w, i, g);
            // The equation of a variable that does not itself move the mesh, on the
            // positions the movers set, depends on the movers through its cells.
            if (motion && p == 0 && !mover_of_[std::size_t(i)]) w.motion_vars.push_back(i);
            const lvector& rows = q.rows[i];
            if (kind != pass_jacobian && kind != pass_time_jacobian) {
                tree* t = equation_term(kind, i, g, 0);
                if (!is_zero(t)) {
                    treeval::cell_galerkin(w.ctx, w.v, t);
                    if (w.v.count() == k)
                        for (int a = 1; a <= k; ++a) (*F)[rows[nodix[a - 1]]] += w.v[a];
                }
            } else {
                for (int j = 1; j <= nv; ++j) {
                    if (!in_.run->is_active(j, g)) continue;
                    tree* t = equation_term(kind, i, g, j);
                    if (is_zero(t)) continue;
                    treeval::voljac_matrix(w.ctx, w.M, t);
                    if (w.M.rows() != k || w.M.cols() != k) continue;
                    if (want_sums_ && i == j) {
                        const double lambda = dmatrix::power_eigen(w.M, 0, 1, 1e-3);
                        block_sums_[std::size_t(c - 1) * std::size_t(nv) + std::size_t(i - 1)] += lambda * lambda;
                    }
                    for (int a = 1; a <= k; ++a) {
                        int na = nodix[a - 1];
                        double* vals = J->row(rows[na]).values();
                        for (int b = 1; b <= k; ++b) {
                            int nb = nodix[b - 1];
                            // Node b's columns start at its first row: variable j's is offset by the rows before it.
                            int off = q.rows[j][nb] - q.node_first[std::size_t(nb)];
                            vals[sc[(a - 1) * k + (b - 1)] + off] += w.M(a, b);
                        }
                    }
                }
            }
            if (!sides || kind == pass_source || kind >= pass_time) continue;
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
                                int off = q.rows[j][nbn] - q.node_first[std::size_t(nbn)];
                                vals[sc[(a - 1) * k + (bb - 1)] + off] += half * w.M(a, bb);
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
        if (!w.motion_vars.empty()) motion_columns(kind, c, w, J);
    }
    if (w.ctx.upwinding) treeval::upwind_weights(w.ctx, nullptr, nullptr, 0);
    if (in_.nscalars + in_.nconstraints > 0) cell_globals(kind, c, w, F, J);
}

// The derivatives of the cell's Galerkin vectors in the positions of its
// nodes: with the positions following the movers, d G_i(a) / d x_k(node b) is
// the column of mover k at node b in row a of variable i.  The derivative is
// that of the whole integrand (the measure, the gradients and everything the
// geometry changes), taken by central differences of the cell's geometry; the
// movers' values that the terms read as variables are the ordinary columns.
// The space terms include the cell's natural sides (a side facing a contact
// partner, whose far cell moves too, is left out).  A straightened cell takes
// its full geometry basis for the steps (the same map while its edge nodes
// stay at their midpoints).
void assembly::motion_columns(int kind, int c, workspace& w, SparseMx* J) {
    const equation_map& q = map_;
    coremesh& m = *in_.mesh;
    const int k = nodes_per_cell_, g = m.CELLREG[c];
    const int* nodix = &m.NODIX(c, 1);
    const int* sc = q.scatter.data() + q.scatter_start[std::size_t(c)];
    element& e = w.e;
    const basis_selector straight = e.xbasis, geometry = w.rec.basis;
    const int gn = std::min(std::min(int(basis_nodes[geometry]), e.coords.count()), k);
    if (w.motion_saved.count() < gn) w.motion_saved.resize(gn);
    double size = 0, far = 0;
    for (int b = 1; b <= gn; ++b) {
        w.motion_saved[b] = e.coords[b];
        const dpoint3 d = e.coords[b] - e.coords[1], &p = e.coords[b];
        size = std::max(size, std::max(std::fabs(d.x), std::max(std::fabs(d.y), std::fabs(d.z))));
        far = std::max(far, std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z))));
    }
    if (!(size > 0)) return;
    // The step balances the differences' truncation (h^2) against the rounding
    // of coordinates as far from the origin as the cell's (eps |x| / h).
    const double h = size * std::cbrt(std::numeric_limits<double>::epsilon() * std::max(1.0, far / size));
    const bool space = kind != pass_time_jacobian;
    const std::uint8_t sides = space ? q.natural_sides[std::size_t(c)] : 0;
    // The cell's contribution to the rows of variable i on the loaded geometry.
    auto contribution = [&](int i, dvector& out) {
        tree* t = space ? equation_term(pass_residual, i, g, 0) : equation_term(pass_time, i, g, 0);
        // The test functions of the residual pass (a reloaded cell starts without upwinding).
        if (q.upwind_vars[std::size_t(i)] || w.ctx.upwinding) set_upwinding(w, i, g);
        if (!is_zero(t)) {
            treeval::cell_galerkin(w.ctx, out, t);
        } else {
            if (out.count() != k) out.create(k);
            out.fill(0);
        }
        if (!sides || out.count() != k) return;
        for (int s = 1; s <= dim_ + 1; ++s) {
            if (!(sides & (1u << s))) continue;
            const int nb = m.NABOR(c, s);
            int b = in_.boundary_bc(m.BDID(c, s), i);
            if (nb < 0 || b <= 0 || in_.problem->bcs[b].kind != bc_natural) continue;
            bcrec& rec = in_.problem->bcs[b];
            int pos = in_.problem->bcs.lookup_region_bc(b, g);
            tree* bt = pos <= rec.regterms.count ? rec.regterms[pos] : nullptr;
            if (is_zero(bt)) continue;
            const double half = nb > 0 && in_.run->is_active(i, m.CELLREG[nb]) ? 0.5 : 1.0;
            treeval::side_galerkin(w.ctx, w.v, bt, s);
            if (w.v.count() == k)
                for (int a = 1; a <= k; ++a) out[a] += half * w.v[a];
        }
    };
    // A geometry of more nodes than a simplex's: from the cell's translations and shears point by point.
    if (!sides && gn == k && gn > dim_ + 1 && int(geometry) == int(e.basis) && int(basis_) == int(geometry) &&
        !w.ctx.upwinding) {
        bool by_points = true;
        for (int i : w.motion_vars) by_points = by_points && !q.upwind_vars[std::size_t(i)] && pointwise(kind, i, g);
        if (by_points) {
            motion_columns_by_points(kind, c, w, J, h, size);
            return;
        }
    }
    e.set_geometry(geometry);
    for (int kk = 1; kk <= dim_ && kk <= 3; ++kk) {
        const int mover = in_.movers[kk];
        if (mover < 1 || mover > in_.nvars || !in_.run->is_active(mover, g)) continue;
        const lvector& cols = q.rows[mover];
        for (int b = 1; b <= gn; ++b) {
            const int nb = nodix[b - 1];
            if (nb <= 0 || !cols[nb]) continue;
            const int off = cols[nb] - q.node_first[std::size_t(nb)];
            double& x = kk == 1 ? e.coords[b].x : kk == 2 ? e.coords[b].y : e.coords[b].z;
            const double x0 = x, span = (x0 + h) - (x0 - h);  // the steps as the coordinates hold them
            for (int step = 0; step < 2; ++step) {
                x = step == 0 ? x0 + h : x0 - h;
                treeval::load_cell(w.ctx, e, basis_);
                if (sides) treeval::load_cell_sides(w.ctx, e);
                for (int i : w.motion_vars) {
                    dvector& plus = w.motion_plus[std::size_t(i)];
                    if (step == 0) {
                        contribution(i, plus);
                        continue;
                    }
                    dvector& minus = w.motion_minus;
                    contribution(i, minus);
                    if (minus.count() != k || plus.count() != k) continue;
                    const lvector& rows = q.rows[i];
                    for (int a = 1; a <= k; ++a) {
                        const double d = (plus[a] - minus[a]) / span;
                        if (d != 0) J->row(rows[nodix[a - 1]]).values()[sc[(a - 1) * k + (b - 1)] + off] += d;
                    }
                }
            }
            x = x0;
        }
    }
    for (int b = 1; b <= gn; ++b) e.coords[b] = w.motion_saved[b];
    e.set_geometry(straight);
    treeval::load_cell(w.ctx, e, basis_);
    if (map_.natural_sides[std::size_t(c)]) treeval::load_cell_sides(w.ctx, e);
}

// The cell's contribution at a quadrature point depends on the geometry only
// through the point's position x and the map's derivatives there (the
// integrand is pointwise), so its first change under any motion dx of the
// nodes is R_k dx_k + S_km d(dx_k)/dx_m at the point.  R and S come from
// central differences of the whole cell translated along k and sheared
// (dx_k = x_m - x_m of node 1), point by point; node b's motion along k is
// dx = N_b e_k, whose derivatives are N_b's physical gradient.  That takes
// dim (1 + dim) directions in place of one per geometry node and coordinate.
// The caller saved the node positions in motion_saved.
void assembly::motion_columns_by_points(int kind, int c, workspace& w, SparseMx* J, double h, double size) {
    const equation_map& q = map_;
    coremesh& m = *in_.mesh;
    const int k = nodes_per_cell_, g = m.CELLREG[c], dim = dim_;
    const int* nodix = &m.NODIX(c, 1);
    const int* sc = q.scatter.data() + q.scatter_start[std::size_t(c)];
    element& e = w.e;
    const basis_selector straight = e.xbasis, geometry = w.rec.basis;
    const bool space = kind != pass_time_jacobian;
    const dpoint3 ref = w.motion_saved[1];
    auto component = [](const dpoint3& p, int axis) { return axis == 1 ? p.x : axis == 2 ? p.y : p.z; };
    // The unmoved cell on its full geometry: each point's basis values, physical gradients and position.
    e.set_geometry(geometry);
    treeval::load_cell(w.ctx, e, basis_);
    const int nq = w.ctx.volume_count;
    const std::size_t nk = std::size_t(nq) * std::size_t(k);
    if (w.motion_values.size() < nk) w.motion_values.resize(nk);
    if (w.motion_grads.size() < nk * std::size_t(dim)) w.motion_grads.resize(nk * std::size_t(dim));
    if (w.motion_where.size() < std::size_t(nq) * 3) w.motion_where.resize(std::size_t(nq) * 3);
    for (int pq = 0; pq < nq; ++pq) {
        ::localize& p = w.ctx.volume_points[std::size_t(pq)];
        if (!p.values_valid) p.eval_values();
        if (!p.gradients_valid) p.eval_gradients();
        for (int b = 1; b <= k; ++b) {
            const std::size_t at = std::size_t(pq) * std::size_t(k) + std::size_t(b - 1);
            w.motion_values[at] = p.values[b];
            for (int mm = 0; mm < dim; ++mm) w.motion_grads[at * std::size_t(dim) + std::size_t(mm)] = p.grad[mm][b];
        }
        w.motion_where[std::size_t(pq) * 3 + 0] = p.x - ref.x;
        w.motion_where[std::size_t(pq) * 3 + 1] = p.y - ref.y;
        w.motion_where[std::size_t(pq) * 3 + 2] = p.z - ref.z;
    }
    const std::size_t nvm = w.motion_vars.size(), ndir = std::size_t(1 + dim);
    const std::size_t need = nvm * std::size_t(dim) * ndir * nk;
    if (w.motion_response.size() < need) w.motion_response.resize(need);
    auto response = [&](std::size_t vi, int kk, int d) {
        return w.motion_response.data() + ((vi * std::size_t(dim) + std::size_t(kk - 1)) * ndir + std::size_t(d)) * nk;
    };
    auto term = [&](int i) { return space ? equation_term(pass_residual, i, g, 0) : equation_term(pass_time, i, g, 0); };
    auto moves = [&](int kk) {
        const int mover = in_.movers[kk];
        return mover >= 1 && mover <= in_.nvars && in_.run->is_active(mover, g);
    };
    for (int kk = 1; kk <= dim && kk <= 3; ++kk) {
        if (!moves(kk)) continue;
        for (int d = 0; d <= dim; ++d) {
            // d = 0: the translation along kk; d = m: the shear dx_kk = x_m - (node 1's x_m).
            const double eps = d == 0 ? h : h / size;
            for (int step = 0; step < 2; ++step) {
                const double sign = step == 0 ? 1.0 : -1.0;
                for (int b = 1; b <= k; ++b) {
                    e.coords[b] = w.motion_saved[b];
                    const double shift =
                        sign * eps * (d == 0 ? 1.0 : component(w.motion_saved[b], d) - component(ref, d));
                    (kk == 1 ? e.coords[b].x : kk == 2 ? e.coords[b].y : e.coords[b].z) += shift;
                }
                treeval::load_cell(w.ctx, e, basis_);
                for (std::size_t vi = 0; vi < nvm; ++vi) {
                    const int i = w.motion_vars[vi];
                    tree* t = term(i);
                    if (is_zero(t)) continue;
                    dmatrix& out = step == 0 ? w.motion_points_plus[std::size_t(i)] : w.motion_points;
                    treeval::cell_galerkin_points(w.ctx, out, t);
                    if (step == 0) continue;
                    const dmatrix& plus = w.motion_points_plus[std::size_t(i)];
                    double* r = response(vi, kk, d);
                    for (int pq = 0; pq < nq; ++pq)
                        for (int a = 1; a <= k; ++a)
                            r[std::size_t(pq) * std::size_t(k) + std::size_t(a - 1)] =
                                (plus(pq + 1, a) - out(pq + 1, a)) / (2 * eps);
                }
            }
        }
    }
    for (int b = 1; b <= k; ++b) e.coords[b] = w.motion_saved[b];
    // Node b's column along kk in row a: sum over the points of N_b R + dN_b/dx_m (A_m - x_m R).
    for (int kk = 1; kk <= dim && kk <= 3; ++kk) {
        if (!moves(kk)) continue;
        const lvector& cols = q.rows[in_.movers[kk]];
        for (std::size_t vi = 0; vi < nvm; ++vi) {
            const int i = w.motion_vars[vi];
            if (is_zero(term(i))) continue;
            const lvector& rows = q.rows[i];
            const double* R = response(vi, kk, 0);
            for (int b = 1; b <= k; ++b) {
                const int nb = nodix[b - 1];
                if (nb <= 0 || !cols[nb]) continue;
                const int off = cols[nb] - q.node_first[std::size_t(nb)];
                for (int a = 1; a <= k; ++a) {
                    double s = 0;
                    for (int pq = 0; pq < nq; ++pq) {
                        const std::size_t at = std::size_t(pq) * std::size_t(k);
                        const std::size_t nbq = at + std::size_t(b - 1);
                        const double rq = R[at + std::size_t(a - 1)];
                        s += w.motion_values[nbq] * rq;
                        for (int mm = 1; mm <= dim; ++mm) {
                            const double A = response(vi, kk, mm)[at + std::size_t(a - 1)];
                            const double x = w.motion_where[std::size_t(pq) * 3 + std::size_t(mm - 1)];
                            s += w.motion_grads[nbq * std::size_t(dim) + std::size_t(mm - 1)] * (A - x * rq);
                        }
                    }
                    if (s != 0) J->row(rows[nodix[a - 1]]).values()[sc[(a - 1) * k + (b - 1)] + off] += s;
                }
            }
        }
    }
    e.set_geometry(straight);
    treeval::load_cell(w.ctx, e, basis_);
    if (map_.natural_sides[std::size_t(c)]) treeval::load_cell_sides(w.ctx, e);
}

void assembly::set_upwinding(workspace& w, int i, int g) {
    tree* velocity = nullptr;
    tree* k = nullptr;
    if (map_.upwind_vars[std::size_t(i)]) {
        eqn& e = in_.problem->equations[i];
        velocity = g <= e.upwind_velocity.count ? e.upwind_velocity[g] : nullptr;
        k = g <= e.upwind_diffusion.count ? e.upwind_diffusion[g] : nullptr;
    }
    if (!velocity || !k) velocity = k = nullptr;
    // The velocity tree is the coefficient of the gradient in the equation as written;
    // minus the row sign turns it into the direction of the flow (checked by the
    // nodally exact convection-diffusion test for both ways of writing the equation).
    const double sign = map_.eqn_signs[std::size_t(i)] != 0 ? map_.eqn_signs[std::size_t(i)] : 1.0;
    treeval::upwind_weights(w.ctx, k, velocity, -sign);
}

void assembly::run_pass(int kind, dvector* F, SparseMx* J, ServiceThreadVector* pool) {
    alternate_ = in_.alternate ? in_.alternate : &in_.mesh->POS;
    if (two_pass_ && alternate_->count() < in_.mesh->NODES) UNCLE("assembly: the alternate positions do not cover the nodes");
    for (auto& s : spaces_) {
        s->failed_cell = 0;
        s->failed_tree = nullptr;
        s->ctx.solution = &values_;
        s->ctx2.solution = &values_;
        s->ctx.derivative = s->ctx2.derivative = dvalues_.count() ? &dvalues_ : nullptr;
        s->ctx.time = s->ctx2.time = in_.run ? in_.run->time : 0.0;  // the run's time, also for the rows after the pass
        s->ctx.current = nullptr;
    }
    const equation_map& q = map_;
    int colours = int(q.colour_start.size()) - 1;
    int failed = 0;
    const char* label = kind == pass_residual ? "Residual"
                        : kind == pass_source ? "Compute Sources"
                        : kind == pass_jacobian ? "Build Matrix"
                                                : "Time Terms";
    const int total = int(q.colour_cells.size());
    if (in_.progress) in_.progress(label, 0, total);
    for (int col = 0; col < colours && !failed; ++col) {
        assembly_pass p{this, kind, q.colour_start[std::size_t(col)] - 1, F, J};
        int n = q.colour_start[std::size_t(col + 1)] - q.colour_start[std::size_t(col)];
        bool serial = q.serial_last && col == colours - 1;  // cells that share nodes: one worker
        if (pool && pool->count() > 1 && !serial) pool->run(&assembly_pass::job, &p, n, "assemblythread");
        else assembly_pass::job(&p, 1, n, 1);
        for (int w = 1; w <= ServiceThreadVector::max_workers; ++w)
            if (spaces_[std::size_t(w)]->failed_cell) failed = 1;
        if (in_.progress && !failed)
            in_.progress(label, q.group_start[std::size_t(q.colour_start[std::size_t(col + 1)])], total);
    }
    if (!failed) return;
    // The first failing cell in cell order: the cells before the first failure found
    // are evaluated again in cell order into scratch vectors on the solver thread.
    int first = 0;
    workspace* fw = nullptr;
    for (int w = 1; w <= ServiceThreadVector::max_workers; ++w) {
        workspace& s = *spaces_[std::size_t(w)];
        if (s.failed_cell && (!first || s.failed_cell < first)) first = s.failed_cell, fw = &s;
    }
    workspace& s0 = *spaces_[0];
    dvector scratchF(q.nunknowns);
    SparseMx scratchJ;
    if (kind == pass_jacobian) pattern(scratchJ);
    for (int c = 1; c < first; ++c) {
        if (!in_.mesh->cell_live(c)) continue;
        try {
            cell_terms(kind, c, s0, &scratchF, &scratchJ);
        } catch (rt_exception& e) {
            if (e.code == rt_interrupt || e.code == rt_halt) throw;
            s0.failed_cell = c, s0.failure = e, s0.failed_tree = s0.ctx.current;
            s0.ctx.current = nullptr;
            fw = &s0;
            first = c;
            break;
        }
    }
    std::string msg = fw->failure.message + " (cell " + std::to_string(first) + ")";
    if (fw->failed_tree && fw->failed_tree->position.line > 0) Thrower::node_error(fw->failed_tree, msg.c_str());
    throw rt_exception(msg.c_str(), fw->failure.code ? fw->failure.code : int(rt_program));
}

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

void assembly::residual(dvector& F, const dvector& u, ServiceThreadVector* pool) {
    QV_TRACE("assembly::residual");
    unpack(u, values_);
    refresh_integrals();
    F.create(map_.nunknowns);
    run_pass(pass_residual, &F, nullptr, pool);
    point_rows(pass_residual, &F, nullptr);
    global_rows(pass_residual, &F, nullptr);
    jump_rows(pass_residual, &F, nullptr);
    image_rows(pass_residual, &F, nullptr);
    value_rows(&F, nullptr);
    simplex_rows(pass_residual, &F, nullptr);
}

bool assembly::motion_terms() const {
    if (!in_.moving || !in_.movejac) return false;
    for (int k = 1; k <= 3; ++k)
        if (in_.movers[k] >= 1 && in_.movers[k] <= in_.nvars) return true;
    return false;
}

void assembly::residual(dvector& F, const dvector& u, const dvector& udot, ServiceThreadVector* pool) {
    unpack(udot, dvalues_);
    residual(F, u, pool);
}

void assembly::jacobian(SparseMx& J, const dvector& u, const dvector& udot, ServiceThreadVector* pool) {
    unpack(udot, dvalues_);
    jacobian(J, u, pool);
}

void assembly::source(dvector& S, const dvector& u, ServiceThreadVector* pool) {
    QV_TRACE("assembly::source");
    unpack(u, values_);
    refresh_integrals();
    S.create(map_.nunknowns);
    run_pass(pass_source, &S, nullptr, pool);
    point_rows(pass_source, &S, nullptr);
    jump_rows(pass_source, &S, nullptr);
    image_rows(pass_source, &S, nullptr);
    for (int r = 1; r <= map_.nunknowns; ++r)
        if (map_.row_fixed[std::size_t(r)]) S[r] = 0;
    simplex_rows(pass_source, &S, nullptr);  // interpolation conditions: no source
}

void assembly::jacobian(SparseMx& J, const dvector& u, ServiceThreadVector* pool) {
    QV_TRACE("assembly::jacobian");
    const std::uint32_t t0 = cpu_msec(0);
    FILE* log = in_.coupling_log ? current_context()->log_stream : nullptr;
    auto phase = [&](const char* what) {
        if (log) std::fprintf(log, "%s AT %u\n", what, unsigned(cpu_msec(t0)));
    };
    unpack(u, values_);
    refresh_integrals();
    if (J.size() != map_.nunknowns) pattern(J);
    else J.zero();
    run_pass(pass_jacobian, nullptr, &J, pool);
    phase("FINISHED PARTIALS");
    phase("START POINT EQUATIONS");
    point_rows(pass_jacobian, nullptr, &J);
    phase("START SCALAR_SCALARS");
    global_rows(pass_jacobian, nullptr, &J);
    phase("START BCS");
    jump_rows(pass_jacobian, nullptr, &J);
    image_rows(pass_jacobian, nullptr, &J);
    value_rows(nullptr, &J);
    phase("START SIMPLEX");
    simplex_rows(pass_jacobian, nullptr, &J);
    if (FILE* f = in_.coupling_log || in_.matrix_log ? current_context()->log_stream : nullptr) {
        J.print(f, "MODIFIED SPACE JACOBIAN");
        print_map(f);
    }
    if (log) std::fprintf(log, "BUILD_MATRIX TIME=%u MS\n", unsigned(cpu_msec(t0)));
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

void assembly::jacobian(SparseMx& J, const dvector& u, ServiceThreadVector* pool, dvector& scales) {
    block_sums_.assign(std::size_t(in_.mesh->NCELLS) * std::size_t(in_.nvars), 0.0);
    want_sums_ = true;
    struct reset {
        bool& flag;
        ~reset() { flag = false; }
    } off{want_sums_};
    jacobian(J, u, pool);
    finish_scales(scales);
}

void assembly::time_jacobian(SparseMx& M, const dvector& u, const dvector& udot, ServiceThreadVector* pool,
                             dvector& scales) {
    block_sums_.assign(std::size_t(in_.mesh->NCELLS) * std::size_t(in_.nvars), 0.0);
    want_sums_ = true;
    struct reset {
        bool& flag;
        ~reset() { flag = false; }
    } off{want_sums_};
    time_jacobian(M, u, udot, pool);
    finish_scales(scales);
}

void assembly::finish_scales(dvector& scales) {
    // Summed in cell order, so the scales do not depend on the worker count.
    coremesh& m = *in_.mesh;
    const int nv = in_.nvars;
    const int slots = nv + in_.nscalars + in_.nconstraints;
    scales.create(slots);
    int live = 0;
    for (int c = 1; c <= m.NCELLS; ++c) live += m.cell_live(c) ? 1 : 0;
    for (int i = 1; i <= nv; ++i) {
        double sum = 0;
        for (int c = 1; c <= m.NCELLS; ++c) sum += block_sums_[std::size_t(c - 1) * std::size_t(nv) + std::size_t(i - 1)];
        const double s = map_.eqn_signs[std::size_t(i)] != 0 ? map_.eqn_signs[std::size_t(i)] : 1.0;
        const double d = live > 0 ? s * std::sqrt(sum / live) : 0.0;
        scales[i] = d != 0 ? d : s;
    }
    for (int k = nv + 1; k <= slots; ++k) scales[k] = 1.0;
    block_sums_.clear();
}

double assembly::asymmetry(const SparseMx& J) {
    double big = 0, diff = 0;
    for (int i = 1; i <= J.size(); ++i) {
        const ldvector& row = J.row(i);
        for (int p = 1; p <= row.count(); ++p) {
            big = std::max(big, std::fabs(row.value(p)));
            int j = row.key(p);
            if (j > i) diff = std::max(diff, std::fabs(row.value(p) - J.get(j, i)));
        }
    }
    return big > 0 ? diff / big : 0.0;
}

}  // namespace fem

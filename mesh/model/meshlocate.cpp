// Loading cells into cell records, cell measures and centres, points placed
// on nodes, natural coordinates in straight cells, the node box, and the walk
// that moves from a start cell across neighbours to the cell holding a point.
//
// The walk is bounded and keeps its work on the stack, so that several
// threads may walk one mesh at once: it steps at most NCELLS + 8 times,
// turns to a search of three rings of neighbours when it would step back or
// runs out of steps, and last scans the cells whose node boxes hold the point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/coremesh.h"

using namespace meshbasis;

void coremesh::load_element(cell_record& e, int c, selector b, const dpoint3vector& pos) const {
    e.cell = c;
    e.region = CELLREG[c];
    e.basis = b;
    e.nodes = known(b) ? nodes[b] : 0;
    e.dim = known(b) ? dimension[b] : 0;
    e.curved = known(b) && order[b] > 1;
    for (int k = 1; k <= cell_dim + 1 && k <= 4; ++k) e.nabors[k] = NABOR(c, k);
    int n = std::max(nodes_per_cell, e.nodes);
    if (e.nodix.count() < n || e.coords.count() < n) e.size_for(n);
    for (int k = 1; k <= nodes_per_cell; ++k) {
        int m = NODIX(c, k);
        e.nodix[k] = m;
        e.coords[k] = m > 0 ? pos[m] : dpoint3{};
    }
}

void coremesh::load_cell(cell_record& e, int c) const { load_element(e, c, basis, POS); }

double coremesh::cell_measure(int c, selector b) {
    load_element(elem1, c, b, POS);
    return local1->cell_area(target_basis);
}

dpoint3 coremesh::cell_center(int c, selector b) const {
    auto P = [&](int k) -> const dpoint3& { return POS[NODIX(c, k)]; };
    auto sum = [&](int from, int to) {
        dpoint3 s;
        for (int k = from; k <= to; ++k) s = s + P(k);
        return s;
    };
    switch (b) {
    case lin2: return {(P(1).x + P(2).x) * 0.5, 0, 0};
    case lin3: return {(P(1).x + P(2).x + 4 * P(3).x) / 6, 0, 0};
    case lin4: return {(P(1).x + P(2).x + 3 * (P(3).x + P(4).x)) / 8, 0, 0};
    case tri3: return (1.0 / 3) * sum(1, 3);
    case tri6: return (-1.0 / 9) * sum(1, 3) + (4.0 / 9) * sum(4, 6);
    case tri9: return (-1.0 / 6) * sum(1, 3) + 0.25 * sum(4, 9);
    case tet4: return 0.25 * sum(1, 4);
    case tet10: return (-0.125) * sum(1, 4) + 0.25 * sum(5, 10);
    case tet20: return (5.0 / 128) * sum(1, 4) - (9.0 / 128) * sum(5, 16) + (27.0 / 64) * sum(17, 20);
    default: break;
    }
    std::fprintf(current_context()->log_stream, "MESH BASIS=%s  CELL BASIS=%s\n", label(basis), label(b));
    Thrower::internal_error("Illegal Basis");
}

int coremesh::localize_node(cell_point& r, int n, int c) const {
    QV_TRACE("coremesh::localize_node");
    if (c == 0) {
        const lvector& l = NODECELLS[n];
        int best = 0;
        for (int i = 1; i <= l.count(); ++i)
            if (CELLREG[l[i]] > 0 && (best == 0 || CELLREG[l[i]] > CELLREG[best])) best = l[i];
        if (best == 0) return 0;
        c = best;
    }
    load_cell(*r.elem, c);
    const double* p = &POS[n].x;
    double b[4] = {};
    if (nodes_per_cell == 0) {
        r.set_point(b, p);
        return c;
    }
    int k = 0;
    for (int j = 1; j <= nodes_per_cell; ++j)
        if (r.elem->nodix[j] == n) k = j;
    if (k) {
        r.node_index = k;
        node_natural(basis, k, b);
    }
    r.set_point(b, p);
    return c;
}

// "Bad Cell Geometry %d(%s)" or "Bad Cell Type %d(%s)" as an internal error.
[[noreturn]] static void bad_cell(const char* what, int code) {
    std::string s = std::string(what) + " " + std::to_string(code) + "(" + label(code) + ")";
    Thrower::internal_error(s.c_str());
}

double coremesh::cell_coords(int c, const dpoint3& p) const {
    double out[4];
    int x = XBASIS[c];
    if (x >= lin2 && x <= lin4) return inlin2(c, p, out);
    if (x == tri3) return tri_coords(c, p, out);
    if (x == tet4) return tet_coords(c, p, out);
    bad_cell("Bad Cell Geometry", x);
}

int coremesh::walk_nabor(int c, int k) const {
    int n = NABOR(c, k);
    if (n < 0) n = periodic_side(c, k) ? 0 : -n;  // a jump link is crossed, a periodic one is not
    return n > 0 && n <= NCELLS ? n : 0;
}

// Whether every natural coordinate of the located point exceeds -tol.
static bool inside(const cell_point& r, int s, double tol) {
    for (int k = 0; k < s; ++k)
        if (!(r.natural[k] > -tol)) return false;
    return true;
}

int coremesh::scan_cells(const dpoint3& p, cell_point& r, double tol) const {
    if (cellfinder.built && cellfinder.mesh == this) return cellfinder.scan_candidates(p, r, tol);
    int s = cell_dim + 1;
    for (int c = 1; c <= NCELLS; ++c) {
        if (!(CELLFLAGS[c] & cell_alive)) continue;
        dbox3 box{POS[NODIX(c, 1)], POS[NODIX(c, 1)]};
        for (int k = 2; k <= nodes_per_cell; ++k)
            if (NODIX(c, k) > 0) box.enlarge(POS[NODIX(c, k)]);
        double pad = tol * std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z});
        if (p.x < box.min.x - pad || p.x > box.max.x + pad || p.y < box.min.y - pad || p.y > box.max.y + pad ||
            p.z < box.min.z - pad || p.z > box.max.z + pad)
            continue;
        load_cell(*r.elem, c);
        r.locate(&p.x, tol);
        if (inside(r, s, tol)) return c;
    }
    return 0;
}

namespace {
// The calling thread's visit stamps: a cell holding the current walk's
// number was entered before by this walk.  The array grows with the mesh
// and is cleared only when the walk number wraps.
struct walk_stamps {
    std::vector<std::uint32_t> stamp;
    std::uint32_t walk = 0;
    // A fresh walk number over cells 1..n.
    std::uint32_t begin(int n) {
        if (stamp.size() < std::size_t(n) + 1) stamp.resize(std::size_t(n) + 1, 0);
        if (++walk == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            walk = 1;
        }
        return walk;
    }
};
thread_local walk_stamps walk_visits;
}  // namespace

int coremesh::walk_to_point(const dpoint3& p, int c0, cell_point& r, double tol) const {
    const int s = cell_dim + 1;
    if (c0 < 1 || c0 > NCELLS || s < 2) return 0;
    cell_record& e = *r.elem;
    // Each step depends on the cell alone, so a cell entered again means a
    // cycle (inconsistent neighbours, or ties on a degenerate cell): the walk
    // stops there, after the cycle's length rather than the mesh's size.  A
    // step back to the cell before is seen at once; cells are stamped only
    // once a walk is longer than most, so that short walks stay cheap.
    constexpr int unstamped_steps = 16;
    walk_stamps* visits = nullptr;
    std::uint32_t walk = 0;
    int c = c0, q = 0, steps = 0;
    for (;;) {
        if (visits) {
            visits->stamp[std::size_t(c)] = walk;
        } else if (++steps > unstamped_steps) {
            visits = &walk_visits;
            walk = visits->begin(NCELLS);
            visits->stamp[std::size_t(c)] = walk;
        }
        load_cell(e, c);
        r.locate(&p.x, tol);
        int ranked[4] = {1, 2, 3, 4};
        for (int i = 1; i < s; ++i)  // insertion sort by ascending coordinate
            for (int j = i; j > 0 && r.natural[ranked[j] - 1] < r.natural[ranked[j - 1] - 1]; --j)
                std::swap(ranked[j], ranked[j - 1]);
        double m = r.natural[ranked[0] - 1];
        if (m >= 0) return c;
        if (m > -tol) {
            // Within the tolerance but outside: a neighbour across the side
            // the point lies beyond holds it better (a point just across a
            // material interface belongs to the far material's cell).
            int n = walk_nabor(c, ranked[0]);
            if (n > 0 && n != q) {
                load_cell(e, n);
                r.locate(&p.x, tol);
                double mn = r.natural[0];
                for (int k = 1; k < s; ++k) mn = std::min(mn, r.natural[k]);
                if (mn > m) return n;
                load_cell(e, c);
                r.locate(&p.x, tol);
            }
            return c;
        }
        int exit = 0;
        for (int i = 0; i < cell_dim; ++i) {
            int k = ranked[i];
            if (!(r.natural[k - 1] < -tol)) break;
            int n = walk_nabor(c, k);
            if (n > 0) {
                exit = n;
                break;
            }
        }
        if (!exit) return -c;
        if (exit == q || (visits && visits->stamp[std::size_t(exit)] == walk)) break;
        q = c;
        c = exit;
    }
    // Ring search around the cell where the walk turned back.
    lvector ring, next;
    for (int k = 1; k <= s; ++k) {
        int n = walk_nabor(c, k);
        if (n > 0 && !ring.find(n)) ring.append(n);
    }
    for (int rings = 1; rings <= 3; ++rings) {
        for (int i = 1; i <= ring.count(); ++i) {
            load_cell(e, ring[i]);
            r.locate(&p.x, tol);
            if (inside(r, s, tol)) return ring[i];
        }
        next.set_count(0);
        for (int i = 1; i <= ring.count(); ++i)
            for (int k = 1; k <= s; ++k) {
                int n = walk_nabor(ring[i], k);
                if (n > 0 && !next.find(n)) next.append(n);
            }
        ring.move(next);
    }
    int found = scan_cells(p, r, tol);
    return found ? found : -c;
}

void coremesh::compute_bounds() {
    bounds.min = {1e300, 1e300, 1e300};
    bounds.max = {-1e300, -1e300, -1e300};
    for (int i = 1; i <= NODES; ++i) bounds.enlarge(POS[i]);
}

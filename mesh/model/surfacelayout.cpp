// The boundary layout on the surfaces of a layered domain.
//
// A surface given by a data table takes its edge nodes where the edges cross
// the table's grid lines, so that mesh nodes sit on the table's own data
// lines (a crossing close to a grid corner becomes the corner).  A surface
// whose slope jumps along a crease gets, under "BREAKS", a node where the
// crease crosses an edge: the crease is found by bisection on the surface
// normals between two neighbouring edge nodes, and confirmed by probes to
// either side, so that a single bump is not taken for a crease.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/eval/treeval.h"
#include "expr/tables/tabledata.h"
#include "mesh/model/compmesh.h"

namespace {

// One candidate node of a table layout: where, how far along the edge, and
// the grid lines it lies on (0: none).
struct crossing {
    dpoint p;
    double d = 0;
    int ix = 0, iy = 0;
};

// Fills t with the domain's surface table, a grid that answers heights and spacings.
void surface_table(const domain& d, tabledata& t) {
    t.dimension = 2;
    t.x.copy_serial(d.tablecoords[1]);
    t.y.copy_serial(d.tablecoords[2]);
    t.values2.copy_serial(d.tablevalues2);
}

// The interval of axis a that starts at line i (the last line takes the one before it).
double line_gap(const dvector& a, int i) { return i < a.count() ? a[i + 1] - a[i] : a[i] - a[i - 1]; }

// The unit surface normal at p (zero for a zero gradient); false when the
// gradient cannot be evaluated there.
bool unit_normal(compmesh1::crease_work& w, const dpoint3& p, dpoint3& n) {
    double g[3] = {0, 0, 0};
    try {
        treeval::vector_at(*w.ctx, g, w.G, p.x, p.y, p.z);
    } catch (const rt_exception&) {
        return false;
    }
    if (!std::isfinite(g[0]) || !std::isfinite(g[1]) || !std::isfinite(g[2])) return false;
    const double len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    n = len > 0 ? dpoint3{g[0] / len, g[1] / len, g[2] / len} : dpoint3{0, 0, 0};
    return true;
}

// Puts p onto the surface (z reduced by F at p); false when F cannot be evaluated.
bool onto_surface(compmesh1::crease_work& w, dpoint3& p) {
    double f = 0;
    try {
        f = treeval::eval_at3(*w.ctx, w.F, p.x, p.y, p.z);
    } catch (const rt_exception&) {
        return false;
    }
    if (!std::isfinite(f)) return false;
    p.z -= f;
    return true;
}

// The probe at p on the surface: true when it evaluates and its normal
// differs from n by more than the threshold.
bool probe_differs(compmesh1::crease_work& w, dpoint3 p, const dpoint3& n) {
    dpoint3 np;
    if (!onto_surface(w, p) || !unit_normal(w, p, np)) return false;
    return std::fabs(dot(np, n)) <= w.threshold;
}

}  // namespace

void compmesh1::edge_table(compmesh& m, int e) {
    QV_TRACE("compmesh1::edge_table");
    domain& d = *m.dom;
    const edgerec& er = d.edges[e];
    if (er.regions.count() < 1 || er.regions[1] == 0) {
        std::fprintf(current_context()->log_stream, "EDGE %d LREGION=%d (%d,%d)\n", e, 0, er.side1, er.side2);
        Thrower::internal_error("No Region Attached to Edge");
    }
    const dvector& X = d.tablecoords[1];
    const dvector& Y = d.tablecoords[2];
    const int nx = X.count(), ny = Y.count();
    if (nx < 2 || ny < 2) Thrower::internal_error("TABLE MESH NEEDS TWO VALUES ON EACH AXIS");
    tabledata table;
    surface_table(d, table);
    tablecursor cursor;

    const dpoint P0 = d.joints[er.joint1].xy(), P1 = d.joints[er.joint2].xy();
    std::vector<crossing> list;
    list.push_back({P0, 0, 0, 0});
    double dmin = 1e300;
    dpointvector buf;
    for (int i = 1; i <= nx; ++i) {
        dmin = std::min(dmin, line_gap(X, i));
        const dpoint a{X[i], 1.1 * Y[1] - 0.1 * Y[2]}, b{X[i], 1.1 * Y[ny] - 0.1 * Y[ny - 1]};
        const int n = edges::cross_edge(er, buf, d.joints, a, b, 1e-6);
        for (int k = 1; k <= n; ++k) list.push_back({buf[k], edges::get_dist(er, d.joints, buf[k]), i, 0});
    }
    for (int j = 1; j <= ny; ++j) {
        dmin = std::min(dmin, line_gap(Y, j));
        const dpoint a{1.1 * X[1] - 0.1 * X[2], Y[j]}, b{1.1 * X[nx] - 0.1 * X[nx - 1], Y[j]};
        const int n = edges::cross_edge(er, buf, d.joints, a, b, 1e-6);
        for (int k = 1; k <= n; ++k) list.push_back({buf[k], edges::get_dist(er, d.joints, buf[k]), 0, j});
    }
    list.push_back({P1, er.length, 0, 0});
    // The joints keep their places: only the crossings between them are sorted.
    std::stable_sort(list.begin() + 1, list.end() - 1,
                     [](const crossing& a, const crossing& b) { return a.d < b.d; });

    // An x-line and a y-line crossing close to one grid corner become the corner.
    std::vector<crossing> out;
    const std::size_t last = list.size() - 1;
    std::size_t i = 0;
    while (i < last) {
        const crossing& A = list[i];
        const crossing& B = list[i + 1];
        const bool paired = (A.ix > 0 && B.iy > 0 && A.iy == 0 && B.ix == 0) ||
                            (A.iy > 0 && B.ix > 0 && A.ix == 0 && B.iy == 0);
        if (B.d - A.d < 0.05 * dmin && paired) {
            const int ix = std::max(A.ix, B.ix), iy = std::max(A.iy, B.iy);
            const dpoint K{X[ix], Y[iy]};
            const double bound = 0.1 * std::min(line_gap(X, ix), line_gap(Y, iy));
            auto near = [&](const dpoint& p) { return std::max(std::fabs(p.x - K.x), std::fabs(p.y - K.y)) < bound; };
            if (near(A.p) && near(B.p)) {
                out.push_back({K, edges::get_dist(er, d.joints, K), ix, iy});
                i += 2;
                continue;
            }
        }
        out.push_back(A);
        ++i;
    }
    // The joints are on no grid line, so they are never paired: the end stays.
    out.push_back(list[last]);

    if (m.BLIST.count() < d.edges.count) m.BLIST.Resize(d.edges.count);
    lvector& L = m.BLIST[e];
    L.set_count(0);
    const int a = m.JOINTNODE[er.joint1];
    m.FIXEDPOINTS.remove_value(a);
    table.value(cursor, P0.x, P0.y);
    m.SCALE[a] = table.spacing(cursor);
    m.NODEKIND[a] = 1;
    m.KINDEX[a] = er.joint1;
    L.append(a);
    // A crossing at a joint or at the node before it (a grid line through a
    // joint, an edge along a grid line) would be a second node at one place.
    const double same = 1e-9 * std::max(er.length, 1e-300);
    double prev = 0;
    for (std::size_t k = 1; k + 1 < out.size(); ++k) {
        const crossing& c = out[k];
        if (c.d - prev <= same || er.length - c.d <= same) continue;
        prev = c.d;
        const double z = table.value(cursor, c.p.x, c.p.y, 0);
        const int v = m.new_node({c.p.x, c.p.y, z}, 0);
        L.append(v);
        m.NODEKIND[v] = 2;
        m.KINDEX[v] = e;
        m.SCALE[v] = 1.4 * table.spacing(cursor);
        if (k % 256 == 0) m.test_interrupt();
    }
    const int b = m.JOINTNODE[er.joint2];
    m.FIXEDPOINTS.remove_value(b);
    table.value(cursor, P1.x, P1.y);
    m.SCALE[b] = table.spacing(cursor);
    L.append(b);
}

bool compmesh1::crease_between(crease_work& w, dpoint3 A, dpoint3 B, const edgerec& e, const jointvec& joints) {
    double lo = edges::get_dist(e, joints, dpoint{A.x, A.y}), hi = edges::get_dist(e, joints, dpoint{B.x, B.y});
    w.lo = lo;
    w.hi = hi;
    w.span = hi - lo;
    w.mid = lo;
    w.at = A;
    if (!w.F || !w.G || !w.ctx) return false;
    const double tol = 0.001 * w.span;
    dpoint3 nA, nB;
    if (!unit_normal(w, A, nA) || !unit_normal(w, B, nB)) return false;
    double cur = std::fabs(dot(nA, nB));
    if (cur >= w.threshold) return false;
    if (!(w.span > 0)) return false;
    // Each step halves the interval: about ten steps reach the tolerance.
    while (tol <= hi - lo) {
        if (cur >= w.threshold) return false;
        const double mid = (lo + hi) / 2;
        const dpoint p = edges::move_dist(e, joints, mid);
        dpoint3 M{p.x, p.y, (A.z + B.z) / 2};
        dpoint3 nM;
        if (!onto_surface(w, M) || !unit_normal(w, M, nM)) return false;
        w.mid = mid;
        w.at = M;
        const double cA = std::fabs(dot(nA, nM)), cB = std::fabs(dot(nB, nM));
        if (cA < cB) {
            hi = mid, B = M, nB = nM, cur = cA;
        } else {
            lo = mid, A = M, nA = nM, cur = cB;
        }
    }
    // Probes across the edge beside each end: the normals must differ from
    // the other side's there too, or the change is a bump, not a crease.
    const dpoint3 v{-(B.y - A.y), B.x - A.x, B.z - A.z};
    if (!probe_differs(w, A + v, nB) || !probe_differs(w, A - v, nB)) return false;
    if (!probe_differs(w, B + v, nA) || !probe_differs(w, B - v, nA)) return false;
    return true;
}

void compmesh1::find_breaks(compmesh& m, int e) {
    QV_TRACE("compmesh1::find_breaks");
    domain& d = *m.dom;
    const edgerec& er = d.edges[e];
    crease_work w;
    const int r = std::max(er.side1, er.side2);
    w.F = r >= 1 && r <= d.sheets.count ? d.sheets[r] : nullptr;
    w.G = r >= 1 && r <= d.sheetgrads.count ? d.sheetgrads[r] : nullptr;
    w.ctx = m.pde ? m.pde->eval_context() : nullptr;
    if (!w.F || !w.G || !w.ctx || e > m.BLIST.count()) return;
    lvector& L = m.BLIST[e];
    // Every insertion splits a pair at a crease that lies at least a fifth
    // of the pair's span from both ends; the bound only guards the walk.
    const int steps = 4 * L.count() + 16;
    for (int k = 1, step = 0; k < L.count() && step < steps; ++k, ++step) {
        const int a = L[k], b = L[k + 1];
        if (!crease_between(w, m.POS[a], m.POS[b], er, d.joints)) continue;
        const double d1 = w.mid - w.lo, d2 = w.hi - w.mid, span = d1 + d2;
        if (!(span > 0)) continue;
        const double s = (d2 * m.SCALE[a] + d1 * m.SCALE[b]) / span;
        if (d2 > d1 && d1 <= 0.2 * span) {
            if (m.NODEKIND[a] != 1 && d1 > 0.01 * span) m.POS[a] = w.at, m.SCALE[a] = s;
        } else if (m.NODEKIND[b] != 1 && d2 > 0.01 * span) {
            m.POS[b] = w.at, m.SCALE[b] = s;
        } else if (d1 > 0.2 * span && d2 > 0.2 * span) {
            const int v = m.new_node(w.at, 0);
            m.NODEKIND[v] = 2;
            m.KINDEX[v] = e;
            m.SCALE[v] = s;
            L.insert(k + 1, v);
        }
    }
}

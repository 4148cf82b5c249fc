// The line walk: the chain of line cells along a straight path
// (plotbase1::line_mesh, plots/meshes/elevpath.h).
//
// Each selected computational cell is clipped against the path's line: its
// vertices bound a triangle (a tetrahedron, an interval) whose half-planes
// cut the line's parameter range to the stretch [lo, hi] inside the cell.
// The stretches, ordered by distance, are the path's walk through the mesh:
// one follows the other where they meet, a gap starts a new piece, a
// stretch that an earlier one already covers (a path along a mesh side runs
// in the cells on both sides of it) adds only what lies beyond it.  Every
// cell is visited once, so the walk ends after as many steps as cells; a
// cell whose coordinates are not finite cannot be followed and is reported.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/elevpath.h"
#include "plots/meshes/plotmesh.h"

namespace {

struct stretch {
    double lo = 0, hi = 0;
    int cell = 0;
};

// Clips the parameter range [lo, hi] of p(t) = o + t d by the half-space
// n . (p - a) >= 0 (n a unit vector pointing into the cell); a line along
// the side (within tol) stays inside.  False when the range empties.
bool clip(double& lo, double& hi, const dpoint3& n, const dpoint3& a, const dpoint3& o, const dpoint3& d,
          double tol) {
    const double f0 = dot(n, o - a), f1 = dot(n, d);
    if (std::fabs(f1) <= 1e-12) return f0 >= -tol;
    const double t = -f0 / f1;
    if (f1 > 0)
        lo = std::max(lo, t);
    else
        hi = std::min(hi, t);
    return lo <= hi;
}

// The stretch of the path inside cell c (by its vertices); 0 when it
// misses, -1 when the cell's coordinates are not finite.
int cell_stretch(const plotbase& pb, const coremesh& m, int c, double& lo, double& hi) {
    const int nv = m.cell_dim + 1;
    dpoint3 v[4];
    double size = 0;
    for (int k = 0; k < nv; ++k) {
        const int u = m.NODIX(c, k + 1);
        if (u < 1) return 0;
        v[k] = m.POS[u];
        if (!std::isfinite(v[k].x) || !std::isfinite(v[k].y) || !std::isfinite(v[k].z)) return -1;
    }
    for (int k = 1; k < nv; ++k) size = std::max(size, norm(v[k] - v[0]));
    if (size == 0) return 0;
    const double tol = 1e-9 * size;
    const dpoint3 &o = pb.epoint1, &d = pb.edir;
    lo = -1e300, hi = 1e300;
    if (m.cell_dim == 1) {
        const double a = dot(v[0] - o, d), b = dot(v[1] - o, d);
        lo = std::min(a, b), hi = std::max(a, b);
        return hi > lo ? 1 : 0;
    }
    if (m.cell_dim == 2) {
        // The path lies in the plane of the triangle (z 0): sides as half-planes.
        for (int k = 0; k < 3; ++k) {
            const dpoint3 &a = v[(k + 1) % 3], &b = v[(k + 2) % 3], &opp = v[k];
            const dpoint3 e = b - a;
            const double len = norm(e);
            if (len == 0) return 0;
            dpoint3 n = {-e.y / len, e.x / len, 0};
            const double s = dot(n, opp - a);
            if (s == 0) return 0;  // a flat cell has no inside
            if (s < 0) n = {-n.x, -n.y, 0};
            if (!clip(lo, hi, n, a, o, d, tol)) return 0;
        }
        return 1;
    }
    if (m.cell_dim == 3) {
        for (int k = 0; k < 4; ++k) {
            const dpoint3 &a = v[(k + 1) % 4], &b = v[(k + 2) % 4], &e = v[(k + 3) % 4], &opp = v[k];
            dpoint3 n = cross(b - a, e - a);
            const double len = norm(n);
            if (len == 0) return 0;
            n = {n.x / len, n.y / len, n.z / len};
            const double s = dot(n, opp - a);
            if (s == 0) return 0;
            if (s < 0) n = {-n.x, -n.y, -n.z};
            if (!clip(lo, hi, n, a, o, d, tol)) return 0;
        }
        return 1;
    }
    return 0;
}

// A line node at distance t along the path.
int path_node(plotbase& pb, plotmesh& lm, double t, int kindex) {
    const dpoint3 p = {pb.epoint1.x + t * pb.edir.x, pb.epoint1.y + t * pb.edir.y, pb.epoint1.z + t * pb.edir.z};
    const int n = lm.new_plot_node(p, kindex);
    lm.POS[n] = {t, 0, 0};
    plotbase1::boxer1(pb, t, p);
    return n;
}

}  // namespace

namespace plotbase1 {

void line_mesh(plotbase& pb, double cs) {
    const compmesh& m = *pb.refmesh;
    auto lm = std::make_unique<plotmesh>(meshbasis::lin2, nullptr);
    pb.cellsize = cs;
    pb.fitbox[0] = pb.fitbox[1] = 1e300;
    pb.fitbox[2] = pb.fitbox[3] = -1e300;
    pb.breaknodes.resize(0);
    pb.sectionnodes.resize(0);
    std::vector<stretch> found;
    int lost = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0 && pb.tick) pb.tick();
        if (c > pb.selcells.count() || !pb.selcells[c] || !m.cell_live(c)) continue;
        double lo, hi;
        const int r = cell_stretch(pb, m, c, lo, hi);
        if (r < 0) ++lost;
        if (r <= 0) continue;
        lo = std::max(lo, 0.0);
        hi = std::min(hi, pb.eleng);
        if (hi > lo) found.push_back({lo, hi, c});
    }
    if (lost > 0)
        Thrower::parse_error(pb.formpos, "Can't follow the elevation path: cells without finite coordinates");
    std::sort(found.begin(), found.end(), [](const stretch& a, const stretch& b) {
        return a.lo < b.lo || (a.lo == b.lo && (a.hi > b.hi || (a.hi == b.hi && a.cell < b.cell)));
    });
    // Stretches meet within a thousandth of the plot's cell size (at most a
    // millionth of the path); shorter remainders are not worth a cell.
    const double meet = std::min(0.001 * cs, 1e-6 * pb.eleng);
    double covered = -1e300;
    int last = 0, prev = 0, prevmat = 0;
    for (const stretch& s : found) {
        if (s.hi <= covered + meet) continue;
        const int mat = m.CELLMAT[s.cell];
        double start;
        if (last == 0 || s.lo > covered + meet) {
            if (last > 0) pb.breaknodes.append(last);  // the end of the previous piece
            start = s.lo;
            last = path_node(pb, *lm, start, mat);
            pb.breaknodes.append(last);
            if (last == 1) pb.sectionnodes.append(1);
            prev = 0;
        } else {
            start = covered;
            if (mat != prevmat) {
                const int copy = lm->new_plot_node(lm->SPACEPOS[last], mat);
                lm->POS[copy] = lm->POS[last];
                pb.breaknodes.append(copy);
                last = copy;
            }
        }
        const int parts = std::max(1, int(std::ceil((s.hi - start) / cs - 1e-9)));
        for (int k = 1; k <= parts; ++k) {
            const double t = k == parts ? s.hi : start + (s.hi - start) * k / parts;
            const int end = path_node(pb, *lm, t, mat);
            const int lc = lm->new_cell(m.CELLREG[s.cell]);
            lm->set_nodes2(lc, last, end);
            lm->CELLMAT[lc] = mat;
            lm->HOSTCELL[lc] = s.cell;
            lm->NABOR(lc, 1) = 0;
            lm->NABOR(lc, 2) = prev;
            if (prev > 0) lm->NABOR(prev, 1) = lc;
            prev = lc;
            last = end;
        }
        prevmat = mat;
        covered = s.hi;
    }
    if (last > 0) pb.breaknodes.append(last);
    if (lm->NODES > 0) pb.sectionnodes.append(lm->NODES);
    lm->PIECEFLAG.resize(lm->NODES);
    lm->PIECEFLAG.fill(1);
    for (int c = 1; c <= lm->NCELLS; ++c) {
        if (lm->NABOR(c, 2) == 0) lm->PIECEFLAG[lm->NODIX(c, 1)] = 2;
        if (lm->NABOR(c, 1) == 0) lm->PIECEFLAG[lm->NODIX(c, 2)] = 3;
    }
    pb.edist = pb.eleng;
    pb.pmesh = std::move(lm);
    pb.pmesh1.reset();
}

}  // namespace plotbase1

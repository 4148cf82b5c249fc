// Elevation paths: the path frame, the selection of the cells it crosses
// and the validation of a line plot mesh (plots/meshes/elevpath.h).
#include "plots/meshes/elevpath.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/eval/evalat.h"
#include "expr/eval/treeval.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/plotmesh.h"

namespace {

// Turns an elevation request into a path frame, marks the cells that a straight path may cross and
// hands them to line_mesh. validate_1dplot_mesh drives the work: it takes the frame from the FROM
// and TO points or from the x extent of a one-dimensional mesh, then calls trace_loop or
// skewer_cells, and at the end picks the axis label. The steps pass their results through
// plotbase, so the end points, direction, length and plane coefficients must be set before
// cut_cell reads them, and refmesh before cells are selected. pvalid keeps a finished mesh from
// being built again.
double plane_value(const double* k, const dpoint3& p) { return k[1] * p.x + k[2] * p.y + k[3] * p.z + k[4]; }

// The base-region and layer filters of a cell; true when the cell is kept.
bool region_kept(const plotbase& pb, const compmesh& mesh, int c) {
    const int r = mesh.CELLREG[c];
    // Without a domain, or with a region number outside its list, the cell counts as its own base
    // region on layer 0.
    int base = r, layer = 0;
    if (mesh.dom && r >= 1 && r <= mesh.dom->regions.count) {
        base = mesh.dom->regions[r].baseregion;
        layer = mesh.dom->regions[r].layer;
    }
    if (pb.OnRegion.count() > 0 && pb.OnRegion.find(base) < 1) return false;
    if (pb.OnLayer.count() > 0 && pb.OnLayer.find(layer) < 1) return false;
    return true;
}

}  // namespace

namespace plotbase1 {

void zero_length(const plotbase& pb) { Thrower::parse_error(pb.formpos, "ZERO Length Plot Axis"); }

void set_path(plotbase& pb, const dpoint3& p, const dpoint3& q, int dimension) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(q.x) ||
        !std::isfinite(q.y) || !std::isfinite(q.z))
        Thrower::parse_error(pb.formpos, "Elevation path end points are not finite");
    pb.epoint1 = p;
    pb.epoint2 = q;
    dpoint3 d = q - p;
    const double len = norm(d);
    // zero_length throws, so the division by len below never sees zero.
    if (len == 0) zero_length(pb);
    pb.eleng = len;
    d = {d.x / len, d.y / len, d.z / len};
    pb.edir = d;
    // Above 0.95 the path runs within about 18 degrees of the axis. Two components of a unit
    // vector cannot both exceed 0.95, so at most one tag applies; an oblique path leaves the tag
    // as it was.
    if (std::fabs(d.x) > 0.95) pb.axistag = 1;
    if (std::fabs(d.y) > 0.95) pb.axistag = 2;
    if (dimension != 3) {
        // The normal (d.y, -d.x) is the direction turned by a right angle. From (0, 1) to (2, 1)
        // the coefficients are 0, -1, 0, 1, so plane_value is 1 - y and vanishes on the path.
        pb.pcoef[1] = d.y, pb.pcoef[2] = -d.x, pb.pcoef[3] = 0;
        pb.pcoef[4] = -(pb.pcoef[1] * p.x + pb.pcoef[2] * p.y);
        return;
    }
    // The normal is built around the smallest component of d. That one is at most 0.577 in size,
    // so s is at least 0.816 and the divisions stay well conditioned.
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    dpoint3 a;
    if (ax <= ay && ax <= az) {
        const double s = std::sqrt(1 - d.x * d.x);
        a = {0, d.z / s, -d.y / s};
    } else if (ay <= az && ay < ax) {
        const double s = std::sqrt(1 - d.y * d.y);
        a = {-d.z / s, 0, d.x / s};
    } else {
        const double s = std::sqrt(1 - d.z * d.z);
        a = {d.y / s, -d.x / s, 0};
    }
    pb.pcoef[1] = a.x, pb.pcoef[2] = a.y, pb.pcoef[3] = a.z, pb.pcoef[4] = -dot(a, p);
    if (az > 0.95) pb.axistag = 3;
    // b = d x a is again a unit vector, so the two planes meet at a right angle in the path's line
    // and both plane values are true distances, comparable with a length tolerance.
    const dpoint3 b = {d.y * a.z - d.z * a.y, d.z * a.x - d.x * a.z, d.x * a.y - d.y * a.x};
    pb.qcoef[1] = b.x, pb.qcoef[2] = b.y, pb.qcoef[3] = b.z, pb.qcoef[4] = -dot(b, p);
}

void fromtopoints(plotbase& pb, const plot_context& pc) {
    if (!pc.ctx) Thrower::internal_error("elevation path without an evaluation context");
    double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    treeval::eval_point(*pc.ctx, a, pb.fromtree, pc.dimension);
    treeval::eval_point(*pc.ctx, b, pb.totree, pc.dimension);
    if (pc.dimension < 3) a[2] = b[2] = 0;
    if (pc.dimension < 2) a[1] = b[1] = 0;
    set_path(pb, {a[0], a[1], a[2]}, {b[0], b[1], b[2]}, pc.dimension);
}

double elevation_project(const plotbase& pb, const dpoint3& p) { return dot(p - pb.epoint1, pb.edir); }

bool cut_cell(const plotbase& pb, const coremesh& mesh, int c, double tol) {
    const int n = mesh.nodes_per_cell;
    if (n < 1) return false;
    int pa = 0, pb_ = 0, qa = 0, qb = 0, before = 0, after = 0;
    for (int k = 1; k <= n; ++k) {
        const int u = mesh.NODIX(c, k);
        if (u < 1) continue;
        const dpoint3& p = mesh.POS[u];
        const double v = plane_value(pb.pcoef, p);
        // A node closer than tol counts on both sides, so a cell that only has a side on the plane
        // still straddles it: values 0, 1, 2 with tol 0.01 give pa = 3 and pb_ = 1.
        pa += v >= -tol, pb_ += v < tol;
        const double w = plane_value(pb.qcoef, p);
        qa += w >= -tol, qb += w < tol;
        const double t = elevation_project(pb, p);
        // `before` counts nodes not short of the start, `after` nodes not past the end. The test
        // looks at nodes alone and may accept a cell that the segment misses; line_mesh clips each
        // cell and drops such ones.
        before += t >= -tol, after += t <= pb.eleng + tol;
    }
    if (pa == 0 || pb_ == 0) return false;
    if (mesh.cell_dim == 3 && (qa == 0 || qb == 0)) return false;
    return before > 0 && after > 0;
}

void map_lineplot_cells(plotbase& pb) {
    compmesh& mesh = *pb.refmesh;
    pb.selnodes.resize(mesh.NODES);
    pb.selnodes.fill(0);
    pb.selcells.resize(mesh.NCELLS);
    pb.selcells.fill(0);
    const double tol = mesh.dom ? mesh.dom->bounds.fuzz : 0;
    const double x0 = std::min(pb.epoint1.x, pb.epoint2.x), x1 = std::max(pb.epoint1.x, pb.epoint2.x);
    for (int c = 1; c <= mesh.NCELLS; ++c) {
        if ((c & 4095) == 0 && pb.tick) pb.tick();
        if (!mesh.cell_live(c) || !region_kept(pb, mesh, c)) continue;
        bool mark;
        if (mesh.cell_dim == 1) {
            // Touching an end point is enough to be marked here; line_mesh later drops a stretch
            // of no length.
            const double a = mesh.POS[mesh.NODIX(c, 1)].x, b = mesh.POS[mesh.NODIX(c, 2)].x;
            mark = std::max(a, b) >= x0 && std::min(a, b) <= x1;
        } else {
            mark = cut_cell(pb, mesh, c, tol);
        }
        if (!mark) continue;
        pb.selcells[c] = 1;
        for (int k = 1; k <= mesh.nodes_per_cell; ++k)
            if (mesh.NODIX(c, k) >= 1) pb.selnodes[mesh.NODIX(c, k)] = 1;
    }
    if (pb.tick) pb.tick();
}

void boxer1(plotbase& pb, double d, const dpoint3& p) {
    double a;
    switch (pb.axistag) {
    case 0: a = d; break;
    case 1:
    case 9: a = p.x; break;
    case 2: a = p.y; break;
    case 3: a = p.z; break;
    default: Thrower::internal_error("Illegal Axis Tag");
    }
    // Works only on a box that starts inverted (1e300, -1e300), as validate_1dplot_mesh and
    // line_mesh set it.
    pb.fitbox[0] = std::min(pb.fitbox[0], a);
    pb.fitbox[2] = std::max(pb.fitbox[2], a);
}

void off_axis1(plotbase& pb, int code, double r0) {
    if (!pb.pmesh) return;
    plotmesh& m = *pb.pmesh;
    // Only the evaluation point moves; POS keeps the distance along the path, so the curve's
    // abscissa is unchanged.
    for (int n = 1; n <= m.NODES; ++n) {
        if (code == 5) m.SPACEPOS[n].y = std::max(m.SPACEPOS[n].y, r0);
        if (code == 6) m.SPACEPOS[n].x = std::max(m.SPACEPOS[n].x, r0);
    }
}

void skewer_cells(plotbase& pb) {
    map_lineplot_cells(pb);
    int cells = 0;
    for (int c = 1; c <= pb.selcells.count(); ++c) cells += pb.selcells[c] != 0;
    if (cells == 0) {
        // An empty mesh instead of a null pointer: it has no nodes, so validate_1dplot_mesh
        // returns false without an error.
        pb.pmesh = std::make_unique<plotmesh>(meshbasis::lin2, nullptr);
        return;
    }
    // Line cells at most eleng / npointx long: npointx is the number of
    // plot points wanted along the path.  Without a count (or when the
    // record may not be refined) each crossed cell gives one line cell.
    double cs = 2 * pb.eleng + 1;
    // A path of length 2 with npointx 100 gets cells of at most 0.02. The default above is longer
    // than the whole path, which leaves one line cell per stretch.
    if (pb.splittable && pb.npointx >= 1) cs = pb.eleng / pb.npointx;
    line_mesh(pb, cs);
}

bool validate_1dplot_mesh(plotbase& pb, compmesh& mesh, const plot_context& pc) {
    pb.tick = pc.tick;
    if (pb.pvalid) return true;
    pb.pmesh.reset();
    pb.pmesh1.reset();
    pb.fitbox[0] = pb.fitbox[1] = 1e300;
    pb.fitbox[2] = pb.fitbox[3] = -1e300;
    if (pb.fromto) {
        fromtopoints(pb, pc);
    } else if (mesh.cell_dim == 1) {
        double lo = 1e300, hi = -1e300;
        for (int n = 1; n <= mesh.NODES; ++n) {
            if (!mesh.node_live(n)) continue;
            lo = std::min(lo, mesh.POS[n].x);
            hi = std::max(hi, mesh.POS[n].x);
        }
        if (hi > lo) {
            pb.edir = {1, 0, 0};
            pb.epoint1 = {lo, 0, 0};
            pb.epoint2 = {hi, 0, 0};
            pb.axistag = 1;
            pb.eleng = hi - lo;
            pb.fitbox[0] = lo, pb.fitbox[1] = 0, pb.fitbox[2] = hi, pb.fitbox[3] = 0;
            pb.zoombox[0] = lo, pb.zoombox[1] = 0, pb.zoombox[2] = 0;
            pb.zoombox[3] = hi, pb.zoombox[4] = 0, pb.zoombox[5] = 0;
        }
    }
    pb.refmesh = &mesh;
    // A boundary path takes precedence even when FROM and TO were given and evaluated.
    if (pb.onloop != 0)
        trace_loop(pb);
    else if (pb.fromto || mesh.cell_dim == 1)
        skewer_cells(pb);
    else
        Thrower::parse_error(pb.formpos, "An elevation needs FROM and TO points or a boundary path");
    if (pc.coord_code == 5 || pc.coord_code == 6) off_axis1(pb, pc.coord_code, mesh.dom ? mesh.dom->bounds.fuzz : 0);
    switch (pb.axistag) {
    case 1: pb.axlabel = pc.names[0]; break;
    case 2: pb.axlabel = pc.names[1]; break;
    case 3: pb.axlabel = pc.names[2]; break;
    case 9: break;
    default: pb.axlabel = "Distance"; break;
    }
    // A mesh of one node or none stays invalid, so the next call builds it again.
    pb.pvalid = pb.pmesh && pb.pmesh->NODES > 1;
    return pb.pvalid;
}

}  // namespace plotbase1

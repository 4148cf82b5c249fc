// Vector, line and grid plot data over a plot mesh: two-component vectors
// at the plot nodes with the regular grid of sample points the arrows are
// drawn at, the values of one or more expressions along a line plot mesh,
// and the node positions of a one-dimensional grid plot (plots/plotbase.h).
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"
#include "expr/trees/optable.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"

namespace {

// Evaluates plotted expressions at the nodes of a plot mesh and records the range of the values.
// The three evaluating builders bind the run's point and element records to the host mesh's basis,
// then walk the live plot cells, load the host cell behind each one, and evaluate that cell's
// region tree at the space positions of its nodes. A done flag per node means that a shared node
// takes its value from the first live cell holding it, so cell order decides the value at a region
// border. The arrow sampling step evaluates nothing: it lays a regular lattice over the fitted box
// and keeps the points that fall in a plot cell.
constexpr double no_min = double(1e37f);
// The limits start reversed, the minimum high and the maximum low, so that the first ordinary
// value replaces both.
constexpr double no_max = -double(1e37f);

// Binds the run's point record to its element and makes both current.
void prepare(const plot_context& pc, meshbasis::selector basis) {
    if (!pc.ctx || !pc.elem || !pc.point) Thrower::internal_error("Plot data without evaluation records");
    // The element first: attaching sizes the point's work arrays for its basis.
    pc.elem->setup(basis);
    pc.point->set_element(pc.elem);
    pc.ctx->point = pc.point;
    pc.ctx->cell = pc.elem;
}

// Widens the range by v found at plot position (x, y).
void widen(plotrange& r, double v, double x, double y) {
    // The two tests are independent, not an else chain, because the first value has to set both
    // limits. A NaN fails both comparisons and leaves the range as it was.
    if (v > r.data_max) {
        r.data_max = v;
        r.max_x = x;
        r.max_y = y;
    }
    if (v < r.data_min) {
        r.data_min = v;
        r.min_x = x;
        r.min_y = y;
    }
}

// The host cell of plot cell c; a missing one is an inconsistent plot mesh.
int host_of(const plotmesh& m, const compmesh& host, int c) {
    // A cell number past the end of the map reads as 0, which the range test below then rejects.
    const int h = c <= m.HOSTCELL.count() ? m.HOSTCELL[c] : 0;
    if (h < 1 || h > host.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
    return h;
}

// The largest number of components of any vector in the trees.
int largest_vector(const treevector& exprs) {
    int k = 0;
    for (int i = 1; i <= exprs.count; ++i)
        if (exprs[i]) k = std::max(k, trees::vector_dimension(exprs[i]));
    return k;
}

}  // namespace

// Stores two components per plot node in arrows, while the range follows the arrow length.
// Evaluation happens at SPACEPOS, the position in the problem's space, but the extremes are
// reported at POS, the position in the picture.
void plotbase::build_vector_data(const plot_context& pc, dpointvector& arrows, plotrange& range,
                                 const treevector& exprs) {
    QV_TRACE("plotbase::build_vector_data");
    if (!refmesh || !pmesh) return;
    prepare(pc, refmesh->basis);
    evalcontext& ctx = *pc.ctx;
    fem::element& e = *pc.elem;
    fem::localize& point = *pc.point;
    const compmesh& host = *refmesh;
    plotmesh& m = *pmesh;
    // Stays 0 unless the host cells are three-dimensional, so only three-component vectors there
    // are projected onto a cut plane below.
    const int k = host.cell_dim == 3 ? largest_vector(exprs) : 0;
    range.data_min = no_min;
    range.data_max = no_max;
    arrows.resize(m.NODES);
    // One extra entry, because node numbers start at 1.
    std::vector<std::uint8_t> done(std::size_t(m.NODES) + 1, 0);
    cell_record rec;
    for (int c = 1; c <= m.NCELLS; ++c) {
        // Counted before the live test, so a long run of dead cells still ticks every 4096 cells.
        if ((c & 4095) == 0 && pc.tick) pc.tick();
        if (!m.cell_live(c)) continue;
        const int h = host_of(m, host, c);
        host.load_cell(rec, h);
        fem::load_cell(e, rec);
        tree* t = exprs.at(host.CELLREG[h]);
        if (t && t->op == ops::vector)
            for (int j = 1; j <= 2 && j <= t->arity; ++j) {
                const tree* comp = t->operand(j);
                if (comp && comp->value_class != Scalar) Thrower::node_error(t, "Vector components must be scalar");
            }
        for (int j = 1; j <= m.nodes_per_cell; ++j) {
            const int u = m.NODIX(c, j);
            if (u < 1 || done[std::size_t(u)]) continue;
            const dpoint3& s = m.SPACEPOS[u];
            const double p[3] = {s.x, s.y, s.z};
            // Locating works within the element loaded above, so the host cell has to be loaded
            // first.
            point.locate(p);
            if (oncutplane) point.set_normal(pnormal + 1);
            double v[3] = {0, 0, 0};
            if (t && t->op == ops::vector) {
                // A vector of components: each is a scalar, whether or not the
                // vector node itself has been classified yet.
                for (int q = 1; q <= 3 && q <= t->arity; ++q) v[q - 1] = treeval::eval_root(ctx, t->operand(q));
            } else {
                treeval::eval_vector_root(ctx, v, t);
            }
            dpoint out{v[0], v[1]};
            if (oncutplane && k >= 3) {
                // Entries 1 to 3 and 4 to 6 of the matrix are the plane's two axes. With axes
                // (1,0,0) and (0,0,1), the vector (1,2,3) becomes the arrow (1,3).
                out.x = v[0] * pmatrix[1] + v[1] * pmatrix[2] + v[2] * pmatrix[3];
                out.y = v[0] * pmatrix[4] + v[1] * pmatrix[5] + v[2] * pmatrix[6];
            }
            arrows[u] = out;
            // The components (3,4) widen the range by 5.
            widen(range, std::sqrt(out.x * out.x + out.y * out.y), m.POS[u].x, m.POS[u].y);
            if ((u & 4095) == 0 && pc.tick) pc.tick();
            done[std::size_t(u)] = 1;
        }
    }
}

// Fills vpoints and vcells in step, entry i of one belonging to entry i of the other, and marks
// the cells that hold a sample point and their nodes. The records are bound to the plot mesh's own
// basis here, not the host's, so a later evaluation on the host must bind them again, as the
// builders do.
void plotbase::vector_plot_mesh(const plot_context& pc) {
    QV_TRACE("plotbase::vector_plot_mesh");
    if (!pmesh) return;
    plotmesh& m = *pmesh;
    if (pc.elem && pc.point) prepare(pc, m.basis);
    m.cellfinder.build_finder(&m, 0);
    // A count below 2 would put the spacing at infinity: one interval is the least.
    const int px = std::max<int>(npointx, 2);
    // A vertical count of 0 means the same count as horizontally.
    const int py = std::max<int>(npointy == 0 ? npointx : npointy, 2);
    const double dx = fitbox[2] - fitbox[0], dy = fitbox[3] - fitbox[1];
    double sx = dx / (px - 1), sy = dy / (py - 1);
    // Unless zoomed, both directions take the wider spacing. A 10 by 4.5 box with 11 points each
    // way gives 1 and 0.45, so both become 1.
    if (!zoomed) sx = sy = std::max(sx, sy);
    auto count_of = [](double d, double s) {
        // The bounds are tested before the conversion to int, so a zero spacing, a NaN or a huge
        // quotient gives 2 instead of an undefined conversion.
        const double n = s > 0 ? d / s : 0;
        return n >= 2 && n < 1e9 ? int(n) : 2;
    };
    const int nx = count_of(dx, sx), ny = count_of(dy, sy);
    vxspace = sx;
    vyspace = sy;
    selcells.resize(m.NCELLS);
    selcells.fill(0);
    selnodes.resize(m.NODES);
    selnodes.fill(0);
    vpoints.resize(0, nx * ny);
    vcells.resize(0, nx * ny);
    // The lists and marks are already emptied, so a box without extent leaves no sample points
    // rather than those of an earlier call.
    if (!(sx > 0) || !(sy > 0) || !m.local1) return;
    // Centres the lattice in the box. For a height of 4.5 at spacing 1 the count is 4, so the
    // lattice starts 0.25 above the lower edge.
    const double x0 = (fitbox[0] + fitbox[2]) / 2 - sx * nx / 2;
    const double y0 = (fitbox[1] + fitbox[3]) / 2 - sy * ny / 2;
    cell_point& r = *m.local1;
    for (int i = 1; i <= px - 1; ++i)
        for (int j = 1; j <= py - 1; ++j) {
            const double x = x0 + (i - 1) * sx, y = y0 + (j - 1) * sy;
            r.point[0] = x, r.point[1] = y, r.point[2] = 0;
            const int c = m.cellfinder.find_cell(r, 0.001);
            if (c < 1) continue;
            vpoints.append(dpoint3{x, y, 0});
            vcells.append(c);
            selcells[c] = 1;
            for (int k = 1; k <= m.nodes_per_cell; ++k) selnodes[m.NODIX(c, k)] = 1;
        }
}

// Gives data[j][u], the value of expression j at line node u, with one range common to all the
// curves. The range and the curve count are set before the early return, so they are defined even
// without a mesh.
void plotbase::build_line_data(const plot_context& pc, dvector2& data, plotrange& range, const treevector2& exprs) {
    QV_TRACE("plotbase::build_line_data");
    range.data_min = no_min;
    range.data_max = no_max;
    const int items = exprs.count;
    data.Resize(items);
    if (!refmesh || !pmesh) return;
    prepare(pc, refmesh->basis);
    evalcontext& ctx = *pc.ctx;
    fem::element& e = *pc.elem;
    fem::localize& point = *pc.point;
    const compmesh& host = *refmesh;
    plotmesh& m = *pmesh;
    for (int j = 1; j <= items; ++j) {
        data[j].resize(m.NODES);
        // Nodes on no live cell keep this 0, which does not enter the range.
        data[j].fill(0);
    }
    std::vector<std::uint8_t> done(std::size_t(m.NODES) + 1, 0);
    cell_record rec;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const int h = host_of(m, host, c);
        host.load_element(rec, h, host.XBASIS[h], host.POS);
        fem::load_cell(e, rec);
        // The direction of travel, from the cell's first node to its second, sets the tangent and,
        // unless fromto is set, the normal.
        const dpoint3 d = m.SPACEPOS[m.NODIX(c, 2)] - m.SPACEPOS[m.NODIX(c, 1)];
        const int region = host.CELLREG[h];
        for (int k = 1; k <= 2; ++k) {
            const int u = m.NODIX(c, k);
            if (u < 1 || done[std::size_t(u)]) continue;
            const dpoint3& s = m.SPACEPOS[u];
            const double p[3] = {s.x, s.y, s.z};
            point.locate(p);
            const double dir[3] = {d.x, d.y, d.z};
            mxeval::set_tangent(point, dir);
            if (fromto) {
                point.set_normal(pcoef + 1);
            } else {
                // For travel along (1,0) the right normal is (0,-1) and the left one (0,1).
                if (rightnormal)
                    mxeval::set_normal(point, d.y, -d.x, 0);
                else
                    mxeval::set_normal(point, -d.y, d.x, 0);
                point.normal_given = 1;
            }
            for (int j = 1; j <= items; ++j) {
                const double v = treeval::eval_root(ctx, exprs[j].at(region));
                data[j][u] = v;
                widen(range, v, m.POS[u].x, m.POS[u].y);
            }
            if ((u & 4095) == 0 && pc.tick) pc.tick();
            done[std::size_t(u)] = 1;
        }
    }
}

// The values go into the mesh, not into data: each node's POS.x is overwritten with the function's
// value there. Points are located from SPACEPOS, which is not changed, so moving one node does not
// disturb the evaluation at the next.
void plotbase::build_meshplot1(const plot_context& pc, dvector& data, plotrange& range, const treevector& exprs) {
    QV_TRACE("plotbase::build_meshplot1");
    if (!refmesh || !pmesh) return;
    prepare(pc, refmesh->basis);
    evalcontext& ctx = *pc.ctx;
    fem::element& e = *pc.elem;
    fem::localize& point = *pc.point;
    const compmesh& host = *refmesh;
    plotmesh& m = *pmesh;
    data.resize(m.NODES);
    std::vector<std::uint8_t> done(std::size_t(m.NODES) + 1, 0);
    cell_record rec;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const int h = host_of(m, host, c);
        host.load_element(rec, h, host.XBASIS[h], host.POS);
        fem::load_cell(e, rec);
        tree* t = exprs.at(host.CELLREG[h]);
        for (int k = 1; k <= 2; ++k) {
            const int u = m.NODIX(c, k);
            if (u < 1 || done[std::size_t(u)]) continue;
            const dpoint3& s = m.SPACEPOS[u];
            const double p[3] = {s.x, s.y, s.z};
            point.locate(p);
            m.POS[u].x = treeval::eval_root(ctx, t);
            done[std::size_t(u)] = 1;
        }
    }
    // Here data holds only the node numbers, so the range is fixed by the count: 5 nodes give the
    // values 1 to 5 and the limits 0 and 5.
    for (int i = 1; i <= m.NODES; ++i) data[i] = i;
    range.lower = 0;
    range.data_min = 0;
    range.upper = m.NODES;
    range.data_max = m.NODES;
}

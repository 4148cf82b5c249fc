// Contour data and contour lines over a 2-D plot mesh: the nodal values of
// a plotted expression, the lines of one level traced cell to cell (from
// the boundary, then from material interfaces, then around closed loops),
// all levels of a contour plot, the painted colour bands and the boundary
// and feature lines drawn on top (plots/plotbase.h, plots/meshes/plotmesh.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "expr/eval/mxeval.h"
#include "expr/eval/treeval.h"
#include "expr/trees/optable.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/compmesh.h"
#include "plots/meshes/plotmesh.h"
#include "plots/meshes/plotmesh2d.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"

namespace {

// The empty range's ends: a single-precision 1e37 widened to double.
constexpr double no_min = double(1e37f);
constexpr double no_max = -double(1e37f);

// Side s of a triangle joins vertices s + 1 and s + 2 (cyclic).
inline int side_first(int s) { return s % 3 + 1; }
inline int side_second(int s) { return (s + 1) % 3 + 1; }

}  // namespace

void plotbase::build_contour_data(const plot_context& pc, dvector& values, plotrange& range, const treevector& exprs,
                                  bool surface_weights, bool keep_range) {
    QV_TRACE("plotbase::build_contour_data");
    if (!pc.ctx || !pc.elem || !pc.point) Thrower::internal_error("Plot data without evaluation records");
    evalcontext& ctx = *pc.ctx;
    fem::element& e = *pc.elem;
    fem::localize& point = *pc.point;
    // The element first: attaching sizes the point's work arrays for its basis.
    if (refmesh) e.setup(refmesh->basis);
    point.set_element(&e);
    ctx.point = &point;
    ctx.cell = &e;
    if (!keep_range) {
        range.data_min = no_min;
        range.data_max = no_max;
    }
    if (matrixgrid) {
        dmatrix mx;
        mxeval::eval(ctx, mx, exprs.at(1));
        const int r = mx.rows(), c = mx.cols();
        values.resize(r * c);
        for (int i = 1; i <= r; ++i)
            for (int j = 1; j <= c; ++j) {
                const double v = mx(i, j);
                values[(i - 1) * c + j] = v;
                range.data_max = std::max(range.data_max, v);
                range.data_min = std::min(range.data_min, v);
            }
        plotbase2::build_matrixgrid(*this, r, c);
        return;
    }
    if (!pmesh || !refmesh) return;
    plotmesh& m = *pmesh;
    const compmesh& host = *refmesh;
    values.resize(m.NODES);
    if (surface_weights) {
        // Only surfaces of 3-D problems tilt; a plane plot mesh has weight 1.
        surfweight.resize(m.NODES);
        surfweight.fill(1);
    }
    std::vector<std::uint8_t> done(std::size_t(m.NODES) + 1, 0);
    cell_record rec;
    const int npc = m.nodes_per_cell;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0 && pc.tick) pc.tick();
        if (!m.cell_live(c)) continue;
        const int h = c <= m.HOSTCELL.count() ? m.HOSTCELL[c] : 0;
        if (h < 1 || h > host.NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
        host.load_cell(rec, h);
        fem::load_cell(e, rec);
        tree* t = exprs.at(host.CELLREG[h]);
        for (int k = 1; k <= npc; ++k) {
            const int u = m.NODIX(c, k);
            if (u < 1 || done[std::size_t(u)]) continue;
            // The node's own point, located in the loaded host cell: the value is that cell's, so a
            // node on a jump takes its own cell's side without being moved off the point it is drawn at.
            const dpoint3& q = m.SPACEPOS[u];
            const double p[3] = {q.x, q.y, q.z};
            point.locate(p);
            if (oncutplane) point.set_normal(pnormal + 1);
            if (t && t->value_class != Scalar) Thrower::node_error(t, "Invalid Plot Data");
            const double v = treeval::eval_root(ctx, t);
            values[u] = v;
            if (v > range.data_max) {
                range.data_max = v;
                range.max_x = m.POS[u].x;
                range.max_y = m.POS[u].y;
            }
            if (v < range.data_min) {
                range.data_min = v;
                range.min_x = m.POS[u].x;
                range.min_y = m.POS[u].y;
            }
            if ((u & 4095) == 0 && pc.tick) pc.tick();
            done[std::size_t(u)] = 1;
        }
    }
}

void plotmesh::trace_contour(dpointvector& pts, const dvector& f, int c, int s, double level, bvector& done) {
    pts.resize(0);
    if (done[c]) return;
    const int a = NODIX(c, side_first(s)), b = NODIX(c, side_second(s));
    dpoint A{POS[a].x, POS[a].y}, B{POS[b].x, POS[b].y};
    double fA = f[a], fB = f[b];
    int sA = level <= fA ? 1 : -1;
    const int sB = level <= fB ? 1 : -1;
    if (sA == sB) return;
    pts.append(A + ((level - fA) / (fB - fA)) * (B - A));
    while (!done[c]) {
        const int v = NODIX(c, s);
        const double fv = f[v];
        const dpoint V{POS[v].x, POS[v].y};
        // The opposite vertex replaces the end on its own side of the level.
        int exit;
        const bool below = fv < level;
        if ((below && sA == -1) || (!below && sA == 1)) {
            A = V, fA = fv;
            exit = s % 3 + 1;
        } else {
            B = V, fB = fv;
            exit = s == 1 ? 3 : s - 1;
        }
        double t = 0.5;
        if (fA != fB || std::isnan(fA) || std::isnan(fB)) {
            t = (level - fA) / (fB - fA);
            if (t < 0) t = 0;
            else if (t >= 1) t = 1;
        }
        pts.append(A + t * (B - A));
        done[c] = 1;
        const int n = NABOR(c, exit);
        if (n == 0) return;
        if (n > 0) {
            if (n > NCELLS || !cell_live(n)) return;
            s = nabor_index(n, c);
            if (s == 0) return;
            c = n;
            continue;
        }
        const int mc = -n;
        if (mc > NCELLS || !cell_live(mc)) return;
        s = nabor_index(mc, -c);
        if (s == 0) return;
        fA = f[NODIX(mc, side_first(s))];
        fB = f[NODIX(mc, side_second(s))];
        t = 0.5;
        if (fA != fB) {
            t = (level - fA) / (fB - fA);
            if (!(t > 0 && t < 1)) return;  // the level does not cross on the other material's side
        }
        pts.append(A + t * (B - A));
        // The other material's values may put the ends on the other sides
        // of the level; the end kept above must be the one that is above.
        sA = level <= fA ? 1 : -1;
        c = mc;
    }
}

void plotmesh::contour_lines(const dvector& f, double level, const std::function<void(const dpointvector&)>& sink) {
    QV_TRACE("plotmesh::contour_lines");
    if (cell_dim != 2 || NCELLS < 1) return;
    bvector done(NCELLS);
    done.fill(0);
    dpointvector pts(0, 500);
    auto crossed = [&](int c, int s) {
        return (level <= f[NODIX(c, side_first(s))]) != (level <= f[NODIX(c, side_second(s))]);
    };
    // The cells with a crossed side (their corners not all on one side of
    // the level), in cell order: the three passes look at no others.
    lvector crossing(0, 1024);
    for (int c = 1; c <= NCELLS; ++c) {
        if ((c & 65535) == 0) test_interrupt();
        if (!cell_live(c)) continue;
        const bool a = level <= f[NODIX(c, 1)], b = level <= f[NODIX(c, 2)], e = level <= f[NODIX(c, 3)];
        if (a != b || a != e) crossing.append(c);
    }
    for (int pass = 1; pass <= 3; ++pass) {
        for (int i = 1; i <= crossing.count(); ++i) {
            const int c = crossing[i];
            if ((i & 4095) == 0) test_interrupt();
            if (done[c]) continue;
            for (int s = 1; s <= 3; ++s) {
                const int nb = NABOR(c, s);
                const bool start = pass == 1 ? nb == 0 : pass == 2 ? nb <= 0 && nb >= -2000000 : true;
                if (!start || !crossed(c, s)) continue;
                trace_contour(pts, f, c, s, level, done);
                if (pts.count() > 0) {
                    sink(pts);
                    pts.resize(0);
                }
            }
        }
    }
}

void plotmesh::start_contour(drawing& d, const dvector& f, double level, dpointvector& label_points,
                             const char* label, FILE* print) {
    QV_TRACE("plotmesh::start_contour");
    char heading[64] = {};
    // The heading names the level by its letter, the last character of the
    // label ("2c" of the second function of a pair is level c).
    const char letter = label && *label ? label[std::strlen(label) - 1] : ' ';
    if (print) std::snprintf(heading, sizeof heading, "CONTOUR %c %g\n", letter, level);
    contour_lines(f, level, [&](const dpointvector& pts) {
        if (print) pts.print(print, heading, 12);
        d.contour_line(pts, label_points, label);
    });
}

void plotbase::show_contours(drawing& d, const dvector& values, const dvector& levels, dpointvector& label_points,
                             int label_number, FILE* print) {
    QV_TRACE("plotbase::show_contours");
    if (!pmesh) return;
    if (d.style) d.settextstyle(d.style->font, std::uint16_t(d.style->textsize[1] + 10), 0, 0);
    const int n = levels.count();
    for (int k = 1; k <= n; ++k) {
        d.level_color(k, n);
        char label[16] = {};
        if (label_number > 0)
            std::snprintf(label, sizeof label, "%d%c", label_number, drawing::level_letter(k));
        else if (label_number == 0)
            std::snprintf(label, sizeof label, "%c", drawing::level_letter(k));
        pmesh->start_contour(d, values, levels[k], label_points, label_number < 0 ? nullptr : label, print);
        if (tick) tick();
    }
    show_boundary(d);
}

void plotbase::paint_contours(drawing& d, const dvector& values, const dvector& levels, bool fixed) {
    QV_TRACE("plotbase::paint_contours");
    if (!pmesh) return;
    const plotmesh& m = *pmesh;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0 && tick) tick();
        if (!m.cell_live(c)) continue;
        const int a = m.NODIX(c, 1), b = m.NODIX(c, 2), e = m.NODIX(c, 3);
        d.paint_triangle({m.POS[a].x, m.POS[a].y}, {m.POS[b].x, m.POS[b].y}, {m.POS[e].x, m.POS[e].y}, values[a],
                         values[b], values[e], levels, fixed);
    }
    show_boundary(d);
}

void plotbase::show_boundary(drawing& d) const {
    QV_TRACE("plotbase::show_boundary");
    if (!pmesh) return;
    const plotmesh& m = *pmesh;
    const int order = m.basis == meshbasis::tri3   ? 1
                      : m.basis == meshbasis::tri6 ? 2
                      : m.basis == meshbasis::tri9 ? 3
                                                   : 0;
    if (order == 0) return;
    const palette& p = palettes[0];
    const int feature = feature_shade < 60    ? p.gray50
                        : feature_shade < 75  ? p.gray60
                        : feature_shade < 90  ? p.gray75
                        : feature_shade < 200 ? p.gray90
                                              : feature_shade;
    const int flags = d.log_bits;
    auto at = [&](int n) { return dpoint{m.POS[n].x, m.POS[n].y}; };
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int id = m.BDID(c, k);
            if (id <= 0) continue;
            d.setcolor(id == 2 ? feature : p.black);
            const int a = m.NODIX(c, side_first(k)), b = m.NODIX(c, side_second(k));
            if (order == 1) {
                d.logline(at(a), at(b), flags);
                continue;
            }
            // The side's nodes from a to b, in the order of the base mesh's side tables.
            int chain[4] = {a, 0, 0, b};
            for (int j = 1; j <= 3; ++j) {
                const std::uint8_t* en = meshbasis::edge_nodes(m.basis, j);
                if (!en) break;
                const int first = m.NODIX(c, en[0]), last = m.NODIX(c, en[order]);
                if (first == a && last == b) {
                    for (int i = 1; i < order; ++i) chain[i] = m.NODIX(c, en[i]);
                } else if (first == b && last == a) {
                    for (int i = 1; i < order; ++i) chain[i] = m.NODIX(c, en[order - i]);
                } else {
                    continue;
                }
                chain[order] = b;
                for (int i = 0; i < order; ++i) d.logline(at(chain[i]), at(chain[i + 1]), flags);
                break;
            }
        }
    }
}

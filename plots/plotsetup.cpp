// Plot set-up: range adjustment, box scaling, frames, viewpoint captions
// and mesh outlines (plots/plotsetup.h).
#include "plots/plotsetup.h"

#include <algorithm>
#include <cmath>

#include "base/numbers/basicmath.h"
#include "drawing/palette.h"
#include "mesh/model/cellshape.h"
#include "plots/plotkinds.h"

namespace plot {

// Prepares value ranges, boxes, captions and mesh outlines for drawing. adjust_range returns at
// once for a fixed range; otherwise it takes in the data limits, opens a nearly flat range, and
// makes the log cut last because that depends on the final upper limit. outline_mesh refreshes the
// mesh bounds, branches on the cell dimension, and in 2-D picks sides by neighbour and region and
// hands them to draw_cell_side. Nothing is kept between calls: results go into the caller's
// records or the drawing.
int adjust_range(const plotrec& record, plotrange& range, int contours) {
    if (record.fixed_range) return contours;
    range.lower = std::min(range.lower, range.data_min);
    range.upper = std::max(range.upper, range.data_max);
    double big = std::max(std::fabs(range.lower), std::fabs(range.upper));
    double d = range.upper - range.lower;
    // The strict comparison keeps out a range of 0 to 0, where big is 0 and the division below
    // would be 0/0.
    if (d < 0.0001 * big) {
        double mid = (range.upper + range.lower) / 2;
        range.lower = mid - 0.00005 * big;
        range.upper = mid + 0.00005 * big;
        // d is still the width before opening, so the count shrinks with it: for 100 to 100.005
        // and 20 contours, int(9.9995) + 2 gives 11, and a width of zero gives 2.
        contours = int(d * 10000 / big * contours) + 2;
    }
    bool one_or_nine = record.kind == 1 || record.kind == 9;
    std::uint8_t bit = one_or_nine ? 2 : 4;
    if (record.log_axes & bit)
        range.lower = std::max(range.lower, range.upper / pow10_double(record.log_decades));
    return contours;
}

void scale_box(double out[4], const double box[4], double factor) {
    // Centre and half-extents are computed before out is written, so out may be the same array as
    // box. Box 0, 0, 10, 4 with factor 1.1 becomes -0.5, -0.2, 10.5, 4.2.
    double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
    double hx = (box[2] - box[0]) / 2 * factor, hy = (box[3] - box[1]) / 2 * factor;
    out[0] = cx - hx;
    out[1] = cy - hy;
    out[2] = cx + hx;
    out[3] = cy + hy;
}

void viewpoint_caption(bstring& text, const viewspec& view) {
    bstring num;
    text.assign("viewpoint(");
    num.format_double(view.eye_x, 4, true, true);
    text.append(num);
    text.append_text(",");
    num.format_double(view.eye_y, 4, true, true);
    text.append(num);
    text.append_text(",");
    // The polar angle is measured from the vertical, so its complement is the elevation: a polar
    // angle of pi/3 gives 30 degrees.
    num.format_double((M_PI / 2 - view.polar) / (M_PI / 180), 4, true, true);
    text.append(num);
    text.append_text(")");
}

void draw_cell_side(const coremesh& mesh, drawing& d, int c, int side) {
    meshbasis::selector b = mesh.basis;
    if (meshbasis::dimension[b] != 2 || meshbasis::vertices[b] != 3 || side < 1 || side > 3) return;
    // Sides 1, 2 and 3 give the vertex pairs 2-3, 3-1 and 1-2.
    int a = side % 3 + 1, e = (side + 1) % 3 + 1;  // side k joins vertices k+1 and k+2
    auto at = [&](int local) {
        const dpoint3& p = mesh.POS[mesh.NODIX(c, local)];
        return dpoint{p.x, p.y};
    };
    d.setcolor(palettes[0].black);
    int order = meshbasis::order[b];
    if (order <= 1) {
        d.logline(at(a), at(e), 0);
        return;
    }
    // The side's nodes from one end to the other, taken from the edge table.
    for (int k = 1; k <= 3; ++k) {
        const std::uint8_t* en = meshbasis::edge_nodes(b, k);
        if (!en) return;
        int first = en[0], last = en[order];
        // The table's edge number and direction need not agree with the side's, so the edge is
        // found by its two end vertices, in either order.
        bool fwd = first == a && last == e, back = first == e && last == a;
        if (!fwd && !back) continue;
        // An edge of order n has n + 1 nodes and is drawn as n straight pieces, so a cubic side
        // takes three.
        for (int i = 0; i < order; ++i) d.logline(at(en[i]), at(en[i + 1]), 0);
        return;
    }
}

void outline_mesh(coremesh& mesh, drawing& d, boundsrec& bounds, viewspec& view, const char* xname,
                  const char* yname, const char* zname) {
    mesh.compute_bounds();
    const dbox3& mb = mesh.bounds;
    d.setcolor(palettes[0].black);
    switch (mesh.cell_dim) {
    case 1: {
        dbox box{{mb.min.x, mb.min.y, mb.max.x, mb.max.y}};
        d.frame_box(box, 0, false);
        for (int c = 1; c <= mesh.NCELLS; ++c) {
            if (!mesh.cell_live(c)) continue;
            const dpoint3 &p = mesh.POS[mesh.NODIX(c, 1)], &q = mesh.POS[mesh.NODIX(c, 2)];
            d.logline({p.x, p.y}, {q.x, q.y}, 0);
        }
        break;
    }
    case 2: {
        dbox box{{mb.min.x, mb.min.y, mb.max.x, mb.max.y}};
        d.frame_box(box, 0, true);
        for (int c = 1; c <= mesh.NCELLS; ++c) {
            if (!mesh.cell_live(c)) continue;
            for (int s = 1; s <= 3; ++s) {
                int nb = mesh.NABOR(c, s);
                // The sign is dropped because the neighbour number indexes CELLREG below; zero
                // means there is no cell across the side, and it is tested first so that CELLREG
                // is not read for it.
                if (nb < 0) nb = -nb;
                if (nb == 0 || mesh.CELLREG[nb] != mesh.CELLREG[c]) draw_cell_side(mesh, d, c, s);
            }
        }
        break;
    }
    case 3: {
        // Both corners go into the caller's bounds before setup3d takes its box from them.
        check_bounds(bounds, mb.min);
        check_bounds(bounds, mb.max);
        d.setup3d(bounds, 0, false, false, 1.1);
        d.setview(view);
        d.box3d_frame(xname, yname, zname);
        break;
    }
    default: break;
    }
}

}  // namespace plot

namespace plotsetup {

void frame_and_axes(drawing& d, const double box[4], std::uint8_t logflags, std::uint8_t frame, const char* xlabel,
                    const char* ylabel) {
    dbox b{{box[0], box[1], box[2], box[3]}};
    d.frame_box(b, logflags, frame != 0);
    d.draw_axes(xlabel, ylabel);
}

}  // namespace plotsetup

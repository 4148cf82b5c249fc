// Grid, mesh and domain displays (plots/pictures/griddisplay.h).
#include "plots/pictures/griddisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "drawing/palette.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotsetup.h"

namespace {

// The closed boundary walk of a triangle of order 1, 2 or 3 (local nodes):
// side 1 first, then side 2, then side 3, each in `order` segments.
constexpr int walk1[] = {2, 3, 1, 2};
constexpr int walk2[] = {2, 4, 3, 5, 1, 6, 2};
constexpr int walk3[] = {2, 4, 7, 3, 5, 8, 1, 6, 9, 2};

// Any order other than 1 or 2 gets the cubic walk, so callers pass an order already clamped to
// 1..3. A walk has 3 * order + 1 entries because the first vertex is repeated at the end.
const int* walk_of(int order) { return order == 1 ? walk1 : order == 2 ? walk2 : walk3; }

// The order of a triangle basis of the mesh.
int order_of(const coremesh& m) {
    const int o = meshbasis::order[m.basis];
    return o < 1 ? 1 : o > 3 ? 3 : o;
}

// The sides for wire drawing: (across from vertex, first vertex, inner nodes..., second vertex).
struct wire_side {
    // A side uses only the first order - 1 of its inner nodes: none when linear, node 6 of {6, 9}
    // when quadratic, both when cubic.
    int side, first, inner[2], second;
};
constexpr wire_side wire_sides[3] = {{3, 1, {6, 9}, 2}, {1, 2, {4, 7}, 3}, {2, 3, {5, 8}, 1}};

dpoint xy(const dpoint3& p) { return {p.x, p.y}; }

// The number of regions and of materials of a plot mesh's domain, else the largest in use.
int count_of(const plotmesh& m, bool regions) {
    // The domain's own count is preferred because it does not depend on which regions have cells:
    // with five regions and cells only in 1 to 3, the colours are still spread over five.
    const int known = m.space ? (regions ? m.space->regions.count : m.space->nmaterials) : 0;
    if (known > 0) return known;
    int n = 0;
    for (int c = 1; c <= m.NCELLS; ++c) n = std::max(n, regions ? m.CELLREG[c] : m.CELLMAT[c]);
    return n;
}

void frame_square(drawing& d, const double box[4], const char* xlabel, const char* ylabel) {
    plotsetup::frame_and_axes(d, box, 0, 1, xlabel, ylabel);
}

}  // namespace

namespace plot {

void grid_plot(plotrec& rec, plotbase& geom, const double box[4], const dvector2& data, const plotrange& xr,
               const plotrange& yr) {
    QV_TRACE("plot::grid_plot");
    if (!rec.canvas.style) Thrower::internal_error("Plot drawing without a style");
    drawing& d = rec.canvas;
    double frame[4] = {box[0], box[1], box[2], box[3]};
    // A zoomed or framed plot keeps the caller's box; otherwise the frame shrinks or grows to the
    // extent of the coordinate data. Whichever was used is then stored in keepbox.
    if (!geom.zoomed && !geom.framed) {
        frame[0] = xr.data_min, frame[1] = yr.data_min;
        frame[2] = xr.data_max, frame[3] = yr.data_max;
    }
    for (int k = 0; k < 4; ++k) geom.keepbox[k] = frame[k];
    d.setlist(2);
    const dvector none;
    d.lettered_legend(none, false, false, 0, 0, &rec.captions, 0);
    d.setlist(1);
    plotsetup::frame_and_axes(d, frame, rec.log_axes, !geom.zoomed, geom.axlabel.c_str(), geom.aylabel.c_str());
    // Cells reaching outside a zoomed frame are cut at its edge. The clip belongs to the drawing,
    // so both ways of returning below have to lift it.
    d.clip_box(dbox{{frame[0], frame[1], frame[2], frame[3]}});
    // Without a plot mesh or both coordinate vectors the picture is an empty frame, not an error.
    if (!geom.pmesh || data.count() < 2) {
        d.unclip();
        return;
    }
    const plotmesh& m = *geom.pmesh;
    const dvector &gx = data[1], &gy = data[2];
    // Node numbers index gx and gy directly in cell_walk, so both must reach the last node of the
    // mesh.
    if (gx.count() < m.NODES || gy.count() < m.NODES) Thrower::internal_error("Grid data do not fit the plot mesh");
    const int order = order_of(m), npts = 3 * order + 1;
    const int* walk = walk_of(order);
    dpointvector poly(0, npts);
    // Refills the shared poly with the cell's closed outline at the drawn positions. walk counts
    // from 0 but poly from 1, so walk[i] ends up in poly[i + 1].
    auto cell_walk = [&](int c) {
        poly.resize(0, npts);
        for (int i = 0; i < npts; ++i) {
            const int n = m.NODIX(c, walk[i]);
            poly.append(dpoint{gx[n], gy[n]});
        }
    };
    const palette& pal = palettes[0];
    // All cells are painted before any line is drawn, since a later fill would cover the lines of
    // its neighbours.
    if (rec.paint) {
        const int colors = count_of(m, geom.byregion != 0);
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            cell_walk(c);
            d.setcolor(d.style->level_color(geom.byregion ? m.CELLREG[c] : m.CELLMAT[c], colors));
            d.polyfill(poly);
        }
    }
    d.setcolor(pal.black);
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        cell_walk(c);
        if (!rec.nolines) {
            if (order == 1) {
                for (int k = 1; k <= 3; ++k) {
                    // On a linear plot mesh, a side between two plot cells of the same host cell
                    // is an inner cut and is left out. Sides on the boundary or between different
                    // hosts are drawn.
                    const int nb = m.NABOR(c, k);
                    if (nb < 1 || m.HOSTCELL[nb] != m.HOSTCELL[c]) d.line(poly[k], poly[k + 1]);
                }
            } else {
                d.poly(poly);
            }
            continue;
        }
        for (int k = 1; k <= 3; ++k) {
            const int nb = m.NABOR(c, k), o = std::abs(nb);
            // With lines turned off, only outer boundaries and material changes remain, and region
            // changes too when colouring by region. The test nb < 1 comes first so that a missing
            // neighbour never indexes CELLREG or CELLMAT.
            const bool draw = nb < 1 || (geom.byregion && m.CELLREG[o] != m.CELLREG[c]) ||
                              m.CELLMAT[o] != m.CELLMAT[c];
            if (!draw) continue;
            // Side k starts at poly[(k - 1) * order + 1]. For order 2 and k = 2 the segments are
            // poly[3]-poly[4] and poly[4]-poly[5], which are nodes 3, 5 and 1.
            for (int i = 0; i < order; ++i) d.line(poly[(k - 1) * order + i + 1], poly[(k - 1) * order + i + 2]);
        }
    }
    d.unclip();
}

void draw_mesh(const coremesh& m, drawing& d, const dpoint3vector& pts, int basis, const lvector& keys, int region,
               std::uint8_t paint, int colors) {
    QV_TRACE("plot::draw_mesh");
    if (!d.style) Thrower::internal_error("Mesh drawing without a style");
    // The order comes from the caller's basis, not from the mesh, so a mesh with higher-order
    // nodes can be drawn with straight sides.
    const int order = basis == 4 ? 1 : basis == 5 ? 2 : 3;
    const int black = palettes[0].black;
    auto P = [&](int c, int local) { return xy(pts[m.NODIX(c, local)]); };
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        if (region != 0 && m.CELLREG[c] != region) continue;
        // A cell beyond the end of the keys gets key 0, so a short or empty key vector is allowed.
        const int color = d.style->level_color(c <= keys.count() ? keys[c] : 0, colors);
        if (!paint) {
            d.setcolor(color);
            for (const wire_side& s : wire_sides) {
                // A shared side is left to its higher-numbered cell: between cells 4 and 7, cell 4
                // skips it and cell 7 draws it in its own colour. Boundary sides have a neighbour
                // below 1 and always pass. With one region chosen the rule is dropped, as the
                // neighbour may belong to a region that is not drawn.
                if (region == 0 && !(m.NABOR(c, s.side) < c)) continue;
                d.move(P(c, s.first));
                for (int i = 0; i < order - 1; ++i) d.draw(P(c, s.inner[i]));
                d.draw(P(c, s.second));
            }
            continue;
        }
        // Only painting insists on a region number; the wire branch has already moved on to the
        // next cell.
        if (m.CELLREG[c] == 0) Thrower::internal_error("ZERO REGION");
        if (order == 1) {
            d.fill_triangle(P(c, 1), P(c, 2), P(c, 3), color, black);
        } else if (order == 2) {
            // The points go round the boundary from vertex 1, each side node between its two
            // vertices, and not in local node order.
            const dpoint p[6] = {P(c, 1), P(c, 6), P(c, 2), P(c, 4), P(c, 3), P(c, 5)};
            d.fill_triangle6(p, color, black);
        } else {
            const dpoint p[9] = {P(c, 1), P(c, 6), P(c, 9), P(c, 2), P(c, 4), P(c, 7), P(c, 3), P(c, 5), P(c, 8)};
            d.fill_triangle9(p, color, black);
        }
    }
}

void show_mesh(const coremesh& m, drawing& d, const double box[4], const dpoint3vector& pts, int basis,
               const char* xlabel, const char* ylabel, const lvector& keys, std::uint8_t paint, int colors) {
    QV_TRACE("plot::show_mesh");
    // Returns before the frame, so that empty points leave the drawing untouched.
    if (pts.count() == 0) return;
    frame_square(d, box, xlabel, ylabel);
    d.setcolor(d.style->frame_color());
    draw_mesh(m, d, pts, basis, keys, 0, paint, colors);
}

void show_mesh_own(const coremesh& m, drawing& d, const double box[4], int basis, const char* xlabel,
                   const char* ylabel, const lvector& keys, std::uint8_t paint, int colors) {
    show_mesh(m, d, box, m.POS, basis, xlabel, ylabel, keys, paint, colors);
}

void show_dbmesh(const coremesh& m, drawing& d, const double box[4], const dpoint3vector& pts, int basis,
                 const char* xlabel, const char* ylabel, const lvector& keys, std::uint8_t paint, int colors) {
    QV_TRACE("plot::show_dbmesh");
    d.setlist(1);
    // A clip left by an earlier picture would cut this one, so it is lifted before anything is
    // drawn.
    d.unclip();
    frame_square(d, box, xlabel, ylabel);
    d.setcolor(d.style->frame_color());
    draw_mesh(m, d, pts, basis, keys, 0, paint, colors);
    // The page is published only after the mesh is complete, and then refreshed.
    publish_page(d.page);
    d.refresh();
}

void show_dbmesh_own(const coremesh& m, drawing& d, const double box[4], int basis, const char* xlabel,
                     const char* ylabel, const lvector& keys, std::uint8_t paint, int colors) {
    show_dbmesh(m, d, box, m.POS, basis, xlabel, ylabel, keys, paint, colors);
}

void show_region_mesh(const coremesh& m, drawing& d, const regionrec& region, const dpoint3vector& pts, int basis,
                      const char* xlabel, const char* ylabel, const lvector& keys, std::uint8_t paint, int colors) {
    QV_TRACE("plot::show_region_mesh");
    if (pts.count() == 0) return;
    // Only the x and y of the region's box are used; the cells are selected by the region's number
    // in draw_mesh, not by this box.
    const double box[4] = {region.box.min.x, region.box.min.y, region.box.max.x, region.box.max.y};
    frame_square(d, box, xlabel, ylabel);
    d.setcolor(d.style->frame_color());
    draw_mesh(m, d, pts, basis, keys, region.number, paint, colors);
}

void label_mesh(const coremesh& m, drawing& d, const dpoint3vector& pts, int size, int node_color, int cell_color) {
    QV_TRACE("plot::label_mesh");
    d.settextstyle(1, size, 0, 0);
    d.settextjustify(0.5f, 0.5f);
    d.settextcolor(node_color);
    // Sixteen characters hold any 32-bit number: at most ten digits, a sign and the terminator.
    char text[16];
    for (int n = 1; n <= m.NODES && n <= pts.count(); ++n) {
        if (!m.node_live(n)) continue;
        std::snprintf(text, sizeof text, "%d", n);
        d.text(xy(pts[n]), text);
    }
    d.settextcolor(cell_color);
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        dpoint g{0, 0};
        // Only the three vertices count, even on a curved cell, so the label sits at the centroid
        // of the straight triangle: (0,0), (3,0), (0,3) give (1,1).
        for (int k = 1; k <= 3; ++k) g = g + xy(pts[m.NODIX(c, k)]);
        std::snprintf(text, sizeof text, "%d", c);
        d.text((1.0 / 3) * g, text);
    }
}

void label_mesh_own(const coremesh& m, drawing& d, int size, int node_color, int cell_color) {
    label_mesh(m, d, m.POS, size, node_color, cell_color);
}

void show_edge_neighbourhood(const coremesh& m, const domain* dom, drawing& d, int a, int b, int basis,
                             const char* xlabel, const char* ylabel) {
    QV_TRACE("plot::show_edge_neighbourhood");
    // A node that is no longer live has no neighbourhood to show, so nothing is drawn, not even
    // the frame.
    if (!m.node_live(a) || !m.node_live(b)) return;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    auto take = [&](int n) {
        const dpoint3& p = m.POS[n];
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    };
    take(a);
    take(b);
    for (int n : {a, b}) {
        const lvector& cells = m.NODECELLS[n];
        // All nodes of each cell are taken, not just its vertices, so that curved sides count
        // towards the extent.
        for (int i = 1; i <= cells.count(); ++i)
            for (int k = 1; k <= m.nodes_per_cell; ++k) take(m.NODIX(cells[i], k));
    }
    // h is half the side of the square, measured from the centre. An extent of 2 by 1 gives h = 5
    // and a square 10 wide, five times the larger extent.
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, h = 2.5 * std::max(x1 - x0, y1 - y0);
    const double square[4] = {cx - h, cy - h, cx + h, cy + h};
    // The whole mesh is passed on in wire form, keyed by region; the square sets only the frame.
    // The domain comes afterwards so that its black edges lie over the mesh.
    show_mesh_own(m, d, square, basis, xlabel, ylabel, m.CELLREG, 0, 0);
    if (dom) show_domain(*dom, d, square, 0);
}

void show_segment(const domain& dom, drawing& d, int edge, int color) {
    if (edge < 1 || edge > dom.edges.count) return;
    const edgerec& e = dom.edges[edge];
    if (!e.live()) return;
    const palette& pal = palettes[0];
    // A feature edge is gray whatever colour the caller asks for.
    d.setcolor(e.flags & edge_feature ? pal.gray75 : color < 1 ? pal.black : color);
    const int j1 = e.joint1, j2 = e.joint2;
    if (j1 < 1 || j1 > dom.joints.count) return;
    const dpoint start = dom.joints[j1].xy();
    switch (e.shape) {
    case shape_line:
        // Only a straight edge needs its second joint. Arcs and splines are followed from the
        // first joint by their own parameters.
        if (j2 >= 1 && j2 <= dom.joints.count) d.line(start, dom.joints[j2].xy());
        break;
    case shape_arc:
    case shape_erc: {
        const arcblock& a = e.arc;
        // The step is 6% of the smaller radius, so a flat ellipse still gets short enough chords
        // at its sharp ends: radii 10 and 5 give 0.3. The radii may carry a sign, hence fabs.
        const double step = 0.03 * 2 * std::min(std::fabs(a.a), std::fabs(a.b));
        d.arcsegment(start, a.a, a.b, a.ang, a.dang, step, a.tilt);
        break;
    }
    case shape_cubic: {
        // The spline is drawn as ten chords at equal steps of its parameter, which runs from 0 to
        // L; L = 2 gives steps of 0.2. Each chord starts where the last one ended, so the curve
        // has no gaps.
        const double L = e.spl.h;
        dpoint p = start;
        double t = 0;
        for (int k = 1; k <= 10; ++k) {
            t += L / 10;
            const dpoint q = e.spl.point_at(t);
            d.line(p, q);
            p = q;
        }
        break;
    }
    default: break;
    }
}

void show_region(const domain& dom, drawing& d, int region) {
    QV_TRACE("plot::show_region");
    if (region < 1 || region > dom.regions.count) return;
    const regionrec& r = dom.regions[region];
    const int color = d.style ? d.style->level_color(region, dom.regions.count) : palettes[0].black;
    d.frame_box(dbox{{r.box.min.x, r.box.min.y, r.box.max.x, r.box.max.y}}, 0, true);
    d.draw_axes("", "");
    for (int e = 1; e <= dom.edges.count; ++e) {
        const edgerec& er = dom.edges[e];
        // An edge stores the region on either side, so testing both finds interfaces as well as
        // outer boundaries.
        if (er.side1 == region || er.side2 == region) show_segment(dom, d, e, color);
    }
}

void show_domain(const domain& dom, drawing& d, const double box[4], int color) {
    QV_TRACE("plot::show_domain");
    (void)box;
    const int black = palettes[0].black;
    for (int r = 1; r <= dom.regions.count; ++r) {
        // A negative colour without a style is passed on as it is, and show_segment then draws
        // black because it is below 1.
        const int c = color == 0 ? black
                      : color < 0 && d.style ? d.style->level_color(r, dom.regions.count)
                                             : color;
        const lvector& loops = dom.regions[r].loops;
        for (int i = 1; i <= loops.count(); ++i) {
            const int l = loops[i];
            if (l < 1 || l > dom.loops.count) continue;
            const lvector& edges = dom.loops[l].edges;
            // Loops may list an edge with a minus sign, which is dropped here because only the
            // number selects the edge. An edge listed by two regions is drawn for each, the later
            // region's colour last.
            for (int k = 1; k <= edges.count(); ++k) show_segment(dom, d, std::abs(edges[k]), c);
        }
    }
}

}  // namespace plot

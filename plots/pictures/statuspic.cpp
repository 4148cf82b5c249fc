// Status pictures (plots/pictures/statuspic.h).
#include "plots/pictures/statuspic.h"

#include <algorithm>

#include "base/runtime/mutex.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "domain/edges.h"
#include "domain/layered/layerdomain.h"
#include "drawing/palette.h"
#include "drawing/plotwindow.h"
#include "mesh/model/coremesh.h"
#include "numeric/geometry/bounds.h"
#include "plots/meshes/tetfaces.h"
#include "plots/pictures/griddisplay.h"
#include "plots/plotsetup.h"

namespace {

// Holds the run's plot lock (when there is one) for one mesh picture.
class status_lock {
public:
    explicit status_lock(Mutex* m) : m_(m) {
        if (m_) m_->lock("do_plot");
    }
    ~status_lock() {
        if (m_) m_->unlock();
    }
    status_lock(const status_lock&) = delete;
    status_lock& operator=(const status_lock&) = delete;

private:
    Mutex* m_;
};

// The domain's box as x0, y0, x1, y1.
void domain_box(const domain& dom, double box[4]) {
    const dbox3& b = dom.bounds.box;
    box[0] = b.min.x, box[1] = b.min.y, box[2] = b.max.x, box[3] = b.max.y;
}

// The box of the mesh's live nodes (the mesh's bounds may be older than its
// last refinement); the domain's box when it has no live node.
void mesh_box(const coremesh& m, const domain* dom, double box[4]) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3& p = m.POS[n];
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    if (x0 > x1 && dom) return domain_box(*dom, box);
    box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
}

// A fresh grid list: the load chains emptied, list 1 selected.  Only a
// chain that holds something is erased (what a picture cut short left): the
// pane may be replaying the display chains meanwhile, and an erase refuses
// a list whose display chain is being replayed.
void start_picture(drawing& d) {
    if (!d.style) Thrower::internal_error("Status picture without a style");
    for (int k = 0; k < 3; ++k)
        if (drawlist* l = d.page->list(k); l->load_blocks() > 0) l->erase_load();
    d.setlist(1);
    d.unclip();
}

// The title at the top left of the grid list, straight into its display list.
void put_title(drawing& d, const std::string& title) {
    if (title.empty()) return;
    drawlist& l = *d.list;
    l.put_textcolor(palettes[0].black);
    l.put_textstyle(d.style->font, d.style->textsize[0], 0, 0);
    l.put_justify(0, 0);
    l.put_move(0.1f, 1.0f);
    l.put_text(title.c_str());
}

// An "X" centred on the point.
void put_mark(drawing& d, const dpoint3& p) {
    d.settextcolor(palettes[0].black);
    d.settextstyle(1, 50, 0, 0);
    d.settextjustify(0.5f, 0.5f);
    d.textxy(p.x, p.y, "X");
}

// Swaps the picture in and asks its pane to show it.
void publish(drawing& d) {
    publish_page(d.page);
    d.refresh();
}

// The mesh over its box with the domain outline in the colour (0 black).
void draw_mesh_picture(status_picture& s, const coremesh& m, int outline) {
    drawing& d = s.canvas;
    double box[4];
    mesh_box(m, s.dom, box);
    const int colors = s.colors > 0 ? s.colors : s.dom ? s.dom->regions.count : 0;
    if (s.fixed_color >= 1) {
        lvector keys(m.NCELLS);
        for (int c = 1; c <= m.NCELLS; ++c) keys[c] = s.fixed_color;
        plot::show_mesh_own(m, d, box, m.basis, s.xname.c_str(), s.yname.c_str(), keys, s.paintgrid, colors);
    } else {
        plot::show_mesh_own(m, d, box, m.basis, s.xname.c_str(), s.yname.c_str(), m.CELLREG, s.paintgrid, colors);
    }
    if (s.dom) plot::show_domain(*s.dom, d, box, outline);
    put_title(d, s.title);
}

// Collects the visible surface of the mesh into a fresh kept surface and
// draws it through the status view, with the title.
void draw_surface_picture(status_picture& s, const coremesh& m) {
    s.surface = std::make_unique<surfplot>();
    const char* names[3] = {s.xname.c_str(), s.yname.c_str(), s.zname.c_str()};
    doplot3::mesh_picture(m, s.canvas, s.view, *s.surface, s.paintgrid != 0, true, s.regions, s.layers, s.colors,
                          s.fixed_color, names, s.dom);
    put_title(s.canvas, s.title);
}

void tell_rotatable(status_picture& s, bool on) {
    if (s.set_rotatable) s.set_rotatable(on);
}

// The plan region and layer of a mesh region (itself and 0 without a domain).
int plan_region(const domain* dom, int r) {
    return dom && r >= 1 && r <= dom->regions.count ? dom->regions[r].baseregion : r;
}
int layer_of(const domain* dom, int r) { return dom && r >= 1 && r <= dom->regions.count ? dom->regions[r].layer : 0; }

// The face colour of cell c.
int face_color(const coremesh& m, const drawing& d, int c, bool paint, bool by_region, int fixed, int colors) {
    if (!paint || !d.style) return palettes[0].white;
    const int k = fixed >= 1 ? fixed : by_region ? m.CELLREG[c] : m.CELLMAT[c];
    return d.style->level_color(k, colors);
}

// The kept lines of a layered domain through the status view, with an "X" at the point (null: none).
void draw_domain_curves(status_picture& s, const dpoint3* point) {
    drawing& d = s.canvas;
    const char* names[3] = {s.xname.c_str(), s.yname.c_str(), s.zname.c_str()};
    doplot3::draw_curves(d, s.view, s.curves, s.curve_bounds, names);
    if (point) {
        d.settextcolor(palettes[0].black);
        d.settextstyle(1, 50, 0, 0);
        d.settextjustify(0.5f, 0.5f);
        d.text3(*point, "X");
    }
}

}  // namespace

status_picture::~status_picture() { tell_rotatable(*this, false); }

void status_picture::turn(const viewspec& v) {
    view = v;
    doplot::show_status_view(*this);
}

namespace doplot3 {

void triangle_list(const coremesh& m, const drawing& d, surfplot& surface, bool paint, bool by_region, int fixed,
                   int colors) {
    QV_TRACE("doplot3::triangle_list");
    surface.set_nodes(m.NODES);
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const int a = m.NODIX(c, 1), b = m.NODIX(c, 2), e = m.NODIX(c, 3);
        for (int n : {a, b, e}) surface.add_vertex(n, m.POS[n]);
        surface.add_face(a, b, e, face_color(m, d, c, paint, by_region, fixed, colors), 7);
    }
}

void surface_list(const coremesh& m, const drawing& d, surfplot& surface, bool paint, bool by_region, int fixed,
                  int colors, const lvector& regions, const lvector& layers, const domain* dom) {
    QV_TRACE("doplot3::surface_list");
    surface.set_nodes(m.NODES);
    const bool by_regions = regions.count() > 0, by_layers = layers.count() > 0;
    // Whether a cell belongs to what is shown.
    auto shown = [&](int c) {
        if (c < 1 || !m.cell_live(c)) return false;
        const int r = m.CELLREG[c];
        if (by_regions && !regions.find(plan_region(dom, r))) return false;
        if (by_layers && !layers.find(layer_of(dom, r))) return false;
        return true;
    };
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0) const_cast<coremesh&>(m).test_interrupt();
        if (!shown(c)) continue;
        const int color = face_color(m, d, c, paint, by_region, fixed, colors);
        for (int f = 1; f <= 4; ++f) {
            const int nb = m.NABOR(c, f);
            if (nb > 0 && shown(nb)) continue;  // a face between two shown cells is hidden
            int count = 0;
            const int* row = tetfaces::face_nodes(m.basis, f, count);
            if (!row) return;  // not a tetrahedral mesh
            int v[10];
            for (int j = 0; j < count; ++j) {
                v[j] = m.NODIX(c, row[j]);
                surface.add_vertex(v[j], m.POS[v[j]]);
            }
            if (count == 3) {
                surface.add_face(v[0], v[1], v[2], color, 7);
            } else if (count == 6) {
                // Corners a, b, c; middles of b-c, c-a, a-b.
                const int a = v[0], b = v[1], e = v[2], bc = v[3], ca = v[4], ab = v[5];
                surface.add_face(a, ab, ca, color, 3);
                surface.add_face(b, bc, ab, color, 3);
                surface.add_face(e, ca, bc, color, 3);
                surface.add_face(ab, bc, ca, color, 0);
            } else {
                const int centre = m.NODIX(c, 16 + f);
                surface.add_vertex(centre, m.POS[centre]);
                const int a = v[0], b = v[1], e = v[2];
                const int bc1 = v[3], ca1 = v[4], ab1 = v[5], bc2 = v[6], ca2 = v[7], ab2 = v[8];
                surface.add_face(a, ab1, ca2, color, 3);
                surface.add_face(b, bc1, ab2, color, 3);
                surface.add_face(e, ca1, bc2, color, 3);
                surface.add_face(ab1, ab2, centre, color, 1);
                surface.add_face(bc1, bc2, centre, color, 1);
                surface.add_face(ca1, ca2, centre, color, 1);
                surface.add_face(ab1, centre, ca2, color, 0);
                surface.add_face(ab2, bc1, centre, color, 0);
                surface.add_face(bc2, ca1, centre, color, 0);
            }
        }
    }
}

void draw_surface(drawing& d, viewspec& view, surfplot& surface) {
    QV_TRACE("doplot3::draw_surface");
    if (surface.vertices.count() <= 2) return;
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (int i = 1; i <= surface.vertices.count(); ++i) {
        const dpoint3& p = surface.vertices[i];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    surface.set_box(lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
    adjust_bounds(surface.bounds);
    d.setlist(1);
    d.setup3d(surface.bounds, 0, true, true, 1.1);
    surface.show_3d_surface(d, view, false);
}

std::vector<space_curve> domain_curves(const domainspec& L, const drawing& d, boundsrec& box) {
    QV_TRACE("doplot3::domain_curves");
    std::vector<space_curve> out;
    init_bounds(box);
    const int n = L.surface_count();
    const double tol = L.bounds.fuzz > 0 ? L.bounds.fuzz : 1e-9;
    auto grow = [&box](const dpoint3& p) {
        box.box.min = {std::min(box.box.min.x, p.x), std::min(box.box.min.y, p.y), std::min(box.box.min.z, p.z)};
        box.box.max = {std::max(box.box.max.x, p.x), std::max(box.box.max.y, p.y), std::max(box.box.max.z, p.z)};
    };
    for (int s = 1; s <= n; ++s) {
        const domain* sd = L.surface_domain_of(s);
        if (!sd) continue;
        const int color = d.style ? d.style->level_color(s, n) : palettes[0].black;
        for (int e = 1; e <= sd->edges.count; ++e) {
            const edgerec& E = sd->edges[e];
            if (!E.live() || !(E.length > 0)) continue;
            // Twenty pieces along the edge, each point lifted to the surface by the region beside it.
            const int region = E.side1 > 0 ? E.side1 : E.side2;
            space_curve c;
            c.color = color;
            for (int k = 0; k <= 20; ++k) {
                const dpoint q = edges::move_dist(E, sd->joints, E.length * k / 20);
                c.points.push_back({q.x, q.y, L.surface_height(s, region, q.x, q.y)});
                grow(c.points.back());
            }
            out.push_back(std::move(c));
        }
        // The joints between this surface and the next: the same plan joint on both.
        const domain* up = s < n ? L.surface_domain_of(s + 1) : nullptr;
        if (!up) continue;
        for (int j = 1; j <= sd->joints.count && j <= up->joints.count; ++j) {
            const jointrec &a = sd->joints[j], &b = up->joints[j];
            if (!a.live || !b.live) continue;
            if (std::fabs(a.x - b.x) > tol || std::fabs(a.y - b.y) > tol) continue;
            out.push_back({color, {a.xyz(), b.xyz()}});
            grow(a.xyz());
            grow(b.xyz());
        }
    }
    return out;
}

void draw_curves(drawing& d, viewspec& view, const std::vector<space_curve>& curves, const boundsrec& box,
                 const char* const names[3]) {
    QV_TRACE("doplot3::draw_curves");
    if (curves.empty()) return;
    boundsrec b = box;
    adjust_bounds(b);
    d.setlist(1);
    d.setup3d(b, 0, true, true, 1.1);
    d.setview(view);
    d.setwindowxy(d.frame[0], d.frame[1], d.frame[2], d.frame[3], true);
    d.draw_3d_box(b.box, b.box.min.z, b.box.max.z, names[0], names[1], names[2]);
    for (const space_curve& c : curves) {
        d.setcolor(c.color);
        for (std::size_t k = 1; k < c.points.size(); ++k) d.line3(c.points[k - 1], c.points[k]);
    }
}

int mesh_picture(const coremesh& m, drawing& d, viewspec& view, surfplot& surface, bool paint, bool by_region,
                 const lvector& regions, const lvector& layers, int colors, int fixed, const char* const names[3],
                 const domain* dom) {
    QV_TRACE("doplot3::mesh_picture");
    surface.set_labels(names[0], names[1], names[2]);
    if (colors == 0) {
        if (by_region && dom) colors = dom->regions.count;
        for (int c = 1; c <= m.NCELLS; ++c)
            if (m.cell_live(c)) colors = std::max(colors, by_region ? m.CELLREG[c] : m.CELLMAT[c]);
    }
    d.setlist(1);
    if (m.cell_dim == 2 && m.basis == meshbasis::tri3)
        triangle_list(m, d, surface, paint, by_region, fixed, colors);
    else
        surface_list(m, d, surface, paint, by_region, fixed, colors, regions, layers, dom);
    draw_surface(d, view, surface);
    return surface.faces.count();
}

}  // namespace doplot3

namespace doplot {

void status_domain(status_picture& s, const domain& dom, const char* title, const dpoint3* point) {
    QV_TRACE("doplot::status_domain");
    drawing& d = s.canvas;
    // The layered description, also when the built three-dimensional domain is the one given.
    const auto* layered = dynamic_cast<const domainspec*>(&dom);
    if (!layered && s.dom && s.dom != &dom)
        if (const auto* run = dynamic_cast<const domainspec*>(s.dom); run && run->built == &dom) layered = run;
    if (layered && layered->surface_count() > 0) {
        start_picture(d);
        s.curves = doplot3::domain_curves(*layered, d, s.curve_bounds);
        draw_domain_curves(s, point);
        s.title = title ? title : "";
        put_title(d, s.title);
        publish(d);
        s.shown = status_picture::shows_domain;
        s.picture_dom = layered;
        s.mesh = nullptr;
        s.mode = 3;
        s.has_point = point != nullptr;
        if (point) s.point = *point;
        tell_rotatable(s, true);
        return;
    }
    start_picture(d);
    double box[4];
    domain_box(dom, box);
    // The frame and axes of the mesh pictures, so that the mesh lands where the domain was.
    if (box[0] <= box[2]) plotsetup::frame_and_axes(d, box, 0, 1, s.xname.c_str(), s.yname.c_str());
    plot::show_domain(dom, d, box, 0);
    if (point) put_mark(d, *point);
    s.title = title ? title : "";
    put_title(d, s.title);
    publish(d);
    tell_rotatable(s, false);
    s.mode = 2;
    s.shown = status_picture::shows_domain;
    s.picture_dom = &dom;
    s.mesh = nullptr;
    s.has_point = point != nullptr;
    if (point) s.point = *point;
}

void status_mesh(status_picture& s, const coremesh& m, int mode, const char* title, int colors, int fixed_color) {
    QV_TRACE("doplot::status_mesh");
    if (mode == 0) mode = m.cell_dim;
    // A line mesh has no picture of its own (the domain stays on show).
    if (mode != 2 && mode != 3) return;
    {
        status_lock lock(s.plot_lock);
        start_picture(s.canvas);
        s.title = title ? title : "";
        s.colors = colors;
        s.fixed_color = fixed_color;
        if (mode == 3)
            draw_surface_picture(s, m);
        else
            draw_mesh_picture(s, m, 0);
        publish(s.canvas);
        s.shown = status_picture::shows_mesh;
        s.mesh = &m;
        s.mode = mode;
        s.has_point = false;
    }
    tell_rotatable(s, mode == 3);
}

void show_status(status_picture& s) {
    QV_TRACE("doplot::show_status");
    if (s.shown == status_picture::shows_domain) {
        // A domain of the build other than the run's keeps the picture as drawn.
        if (!s.dom || s.picture_dom != s.dom) return;
        const dpoint3 p = s.point;
        const std::string title = s.title;
        status_domain(s, *s.dom, title.c_str(), s.has_point ? &p : nullptr);
        return;
    }
    if (s.shown != status_picture::shows_mesh || !s.mesh) return;
    status_lock lock(s.plot_lock);
    start_picture(s.canvas);
    if (s.mode == 3)
        draw_surface_picture(s, *s.mesh);
    else
        draw_mesh_picture(s, *s.mesh, palettes[0].gray90);
    publish(s.canvas);
}

void show_status_view(status_picture& s) {
    QV_TRACE("doplot::show_status_view");
    if (s.shown == status_picture::shows_domain && s.mode == 3) {
        // The kept lines: the domain's heights are not evaluated again.
        start_picture(s.canvas);
        draw_domain_curves(s, s.has_point ? &s.point : nullptr);
        put_title(s.canvas, s.title);
        publish(s.canvas);
        return;
    }
    if (s.shown != status_picture::shows_mesh || s.mode != 3 || !s.surface) return;
    start_picture(s.canvas);
    doplot3::draw_surface(s.canvas, s.view, *s.surface);
    put_title(s.canvas, s.title);
    publish(s.canvas);
}

}  // namespace doplot

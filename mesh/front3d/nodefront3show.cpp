// The three-dimensional front's pictures: what is left of the front, drawn
// into the run's debug drawing before the run asks the user about it, and
// the debug pictures of a spot (a vertex and its neighbours, a link, two
// faces, a list of vertices, the target cells around a node) in space.
//
// The picture is drawn on the solver thread that grows the front, from the
// front's own records, and published at once; nothing of it is kept in a
// process-wide state, so runs on other threads never see another run's
// front, and the pane replays the published lists while the question is
// open.  The front is drawn through the front's plane mapping (x, y).
#include <algorithm>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "drawing/plotwindow.h"
#include "drawing/viewrequest.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/bounds.h"

// Draws two kinds of debug picture from the front's own vertex and face records and publishes each
// page as soon as it is drawn. show_front makes a flat x-y plot of the faces still on the front.
// The spot pictures work through shared members: a wrapper such as show_link fills the highlight
// fields, show_picture has show_shell draw whatever they name and may then pause, and the wrapper
// clears the fields again. show_filter is the gate in front of them; its answer also stays in
// show_pause_, which the wrappers read and show_picture resets.
void nodefront3::show_front(drawing& d, const char* message) const {
    QV_TRACE("nodefront3::show_front");
    const palette& pal = palettes[0];
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    int live = 0;
    // Records are numbered from 1, and 0 stands for no vertex or no face throughout these
    // pictures.
    for (size_t n = 1; n < V_.size(); ++n) {
        if (!V_[n].alive || V_[n].faces.empty()) continue;
        ++live;
        x0 = std::min(x0, V_[n].pos.x), x1 = std::max(x1, V_[n].pos.x);
        y0 = std::min(y0, V_[n].pos.y), y1 = std::max(y1, V_[n].pos.y);
    }
    // A front without faces draws nothing.
    if (live == 0) return;
    // A front with no width would give a window of zero size, so it gets one unit: a front lying
    // wholly at x = 3 is shown from 2.5 to 3.5.
    if (!(x1 > x0)) x0 -= 0.5, x1 += 0.5;
    if (!(y1 > y0)) y0 -= 0.5, y1 += 0.5;
    const double mx = 0.05 * (x1 - x0), my = 0.05 * (y1 - y0);
    d.setlist(1);
    if (d.style) d.frame_axes(x0 - mx, y0 - my, x1 + mx, y1 + my, 0, true);
    else d.setwindowxy(x0 - mx, y0 - my, x1 + mx, y1 + my, true);
    // Every edge of the front once, from the face of the higher number.
    d.setcolor(pal.red);
    for (size_t f = 1; f < F_.size(); ++f) {
        if (!F_[f].alive) continue;
        for (int k = 0; k < 3; ++k) {
            const int a = F_[f].v[k], b = F_[f].v[(k + 1) % 3];
            const int g = across(int(f), a, b);
            // A side shared by faces 4 and 9 is passed over at 4 and drawn at 9; a side with no
            // face across it (g is 0) is drawn by its own face.
            if (g != 0 && size_t(g) > f) continue;
            d.linexy(P(a).x, P(a).y, P(b).x, P(b).y);
        }
    }
    d.settextjustify(0.5f, 0.5f);
    d.settextstyle(1, 80, 0, 0);
    d.settextcolor(pal.black);
    // Sixteen characters hold the longest 32-bit int, eleven with its sign, and the closing null.
    char number[16];
    for (size_t n = 1; n < V_.size(); ++n) {
        // The same test as for the window's bounds, so each number written lies inside the window.
        if (!V_[n].alive || V_[n].faces.empty()) continue;
        std::snprintf(number, sizeof number, "%d", int(n));
        d.textxy(V_[n].pos.x, V_[n].pos.y, number);
    }
    d.settextjustify(0.0f, 0.0f);
    d.settextstyle(1, 40, 0, 0);
    if (message) d.textxy(d.wx0, d.wy0, message);
    publish_page(d.page);
    d.refresh();
}

// ---- debug pictures of a spot ----

bool nodefront3::show_filter(int v) {
    if (!host_) return false;
    // Region 0 means no restriction to one region.
    const int only = host_->show_region();
    if (only != 0 && only != region) return false;
    // With either of these switches on, the answer does not depend on v, and show_pause_ is left
    // as it was.
    if (host_->link_halt() || host_->link_movie()) return true;
    // A first vertex of 0 or less selects nothing. With the range 12 to 15, vertex 13 is shown and
    // paused on, while 16 is not.
    show_pause_ = host_->show_vertex() <= v && v <= host_->show_vertex2() && host_->show_vertex() > 0;
    return show_pause_;
}

// Works in two stages: the highlight fields first choose the box that the view is fitted to, then
// the front, the highlights and the vertex numbers are drawn into it. The box follows the first
// highlight that applies, but the drawing stage goes through all of them.
void nodefront3::show_shell(drawing& d) {
    QV_TRACE("nodefront3::show_shell");
    const palette& pal = palettes[0];
    // The range is tested before the record is read, so a vertex number of 0 or beyond the table
    // is simply not live.
    auto live = [&](int n) { return n > 0 && size_t(n) < V_.size() && V_[size_t(n)].alive; };
    boundsrec b;
    init_bounds(b);
    auto cube = [&](const dpoint3& p, double h) {
        check_bounds(b, p.x - h, p.y - h, p.z - h);
        check_bounds(b, p.x + h, p.y + h, p.z + h);
    };
    if (live(show_node)) {
        cube(P(show_node), V_[size_t(show_node)].scale);
    } else if (show_target_node > 0 && show_target_node <= target_->NODES) {
        // A spacing list shorter than the node number gives half-width 0, and the box starts as a
        // single point.
        const double h = target_->SCALE.count() >= show_target_node ? target_->SCALE[show_target_node] : 0;
        cube(target_->POS[show_target_node], h);
    } else if (link_[0] > 0) {
        for (int n : link_)
            if (live(n)) cube(P(n), V_[size_t(n)].scale);
    } else if (!show_list_) {
        // Faces are checked for range only, so a face no longer on the front can still be
        // pictured.
        if (show_face_[0] > 0) {
            for (int f : show_face_)
                if (f > 0 && size_t(f) < F_.size())
                    for (int n : F_[size_t(f)].v) cube(P(n), 0);
        } else {
            // With nothing highlighted, the box takes in the live vertices and also the target
            // nodes they belong to.
            for (size_t n = 1; n < V_.size(); ++n)
                if (V_[n].alive) {
                    cube(V_[n].pos, 0);
                    const dpoint3& t = target_->POS[V_[n].target];
                    check_bounds(b, t.x, t.y, t.z);
                }
        }
    } else {
        for (int n : *show_list_)
            if (live(n)) cube(P(n), 0);
    }
    // Nothing highlighted on an empty front: nothing at all is drawn.
    if (!(b.box.min.x <= b.box.max.x)) return;
    // A flat box (a node of no spacing, coplanar faces) is widened to a
    // cube of its largest extent, or of the front's largest spacing.
    {
        double wide = std::max({b.box.max.x - b.box.min.x, b.box.max.y - b.box.min.y, b.box.max.z - b.box.min.z});
        // Written as a negated comparison so that an extent that is not a number also falls
        // through to the spacings, and from there to 1.
        if (!(wide > 0))
            for (size_t n = 1; n < V_.size(); ++n) wide = std::max(wide, V_[n].scale);
        if (!(wide > 0)) wide = 1;
        const dpoint3 c = 0.5 * (b.box.min + b.box.max);
        const double lo[3] = {b.box.min.x, b.box.min.y, b.box.min.z}, hi[3] = {b.box.max.x, b.box.max.y, b.box.max.z};
        const double mid[3] = {c.x, c.y, c.z};
        double out_lo[3], out_hi[3];
        for (int k = 0; k < 3; ++k) {
            // Flatness is judged against the widest side. A box of 4 by 2 by 0 at z = 1 has wide
            // 4, so only z is widened, to -1 up to 3.
            const bool flat = !(hi[k] - lo[k] > 1e-9 * wide);
            out_lo[k] = flat ? mid[k] - wide / 2 : lo[k];
            out_hi[k] = flat ? mid[k] + wide / 2 : hi[k];
        }
        check_bounds(b, out_lo[0], out_lo[1], out_lo[2]);
        check_bounds(b, out_hi[0], out_hi[1], out_hi[2]);
    }
    adjust_bounds(b);
    const dpoint3 ext = b.box.max - b.box.min;
    // Reaches one full extent beyond the box on each side: 2 to 4 in x becomes 0 to 6. It limits
    // only the vertex numbers at the end, not the edges.
    const dpoint3 elo = b.box.min - ext, ehi = b.box.max + ext;
    auto inside = [&](const dpoint3& p) {
        return p.x >= elo.x && p.x <= ehi.x && p.y >= elo.y && p.y <= ehi.y && p.z >= elo.z && p.z <= ehi.z;
    };
    d.setlist(1);
    d.setup3d(b, 0, true, true, 1.1);
    viewspec view;
    d.setview(view);
    d.setwindowxy(d.frame[0], d.frame[1], d.frame[2], d.frame[3], true);
    if (d.style) d.draw_3d_box(b.box, b.box.min.z, b.box.max.z, "X", "Y", "Z");
    // The front steps back to grey behind a highlight, so that the red lines of the highlight
    // stand out.
    const bool highlighted = show_node > 0 || link_[0] > 0 || show_list_ || show_face_[0] > 0;
    d.setcolor(highlighted ? pal.gray75 : pal.red);
    for (size_t f = 1; f < F_.size(); ++f) {
        if (!F_[f].alive) continue;
        for (int k = 0; k < 3; ++k) {
            const int a = F_[f].v[k], c = F_[f].v[(k + 1) % 3];
            const int g = across(int(f), a, c);
            if (g != 0 && size_t(g) > f) continue;
            d.line3(P(a), P(c));
        }
    }
    d.settextjustify(0.5f, 0.5f);
    d.settextstyle(1, 80, 0, 0);
    char number[16];
    // Writes in the text colour set last, so a caller that wants its own colour sets it
    // beforehand.
    auto label = [&](const dpoint3& p, int n) {
        std::snprintf(number, sizeof number, "%d", n);
        d.text3(p, number);
    };
    // The vertices sharing a face with n, repeats kept.
    auto nabors = [&](int n, auto&& each) {
        for (int f : V_[size_t(n)].faces)
            for (int u : F_[size_t(f)].v)
                if (u != n) each(u);
    };
    if (live(show_node)) {
        d.setcolor(pal.red);
        d.settextcolor(pal.red);
        label(P(show_node), show_node);
        nabors(show_node, [&](int u) {
            d.line3(P(show_node), P(u));
            label(P(u), u);
        });
        if (show_vectors) {
            d.setcolor(pal.green);
            // The goal is a point in space, whereas dir, drawn for the second vertex below, is a
            // direction and is scaled by the spacing.
            d.line3(P(show_node), V_[size_t(show_node)].goal);
        }
    }
    if (live(show_node2)) {
        label(P(show_node2), show_node2);
        nabors(show_node2, [&](int u) {
            // Orange marks an edge that joins the two highlighted vertices.
            d.setcolor(u == show_node ? pal.orange : pal.magenta);
            d.line3(P(show_node2), P(u));
            label(P(u), u);
        });
        if (show_vectors) {
            const vertex& v = V_[size_t(show_node2)];
            d.setcolor(pal.green);
            d.line3(v.pos, v.pos + v.scale * v.dir);
        }
    }
    if (show_target_node > 0 && show_target_node <= target_->NODES) {
        d.setcolor(pal.gray50);
        d.settextcolor(pal.gray50);
        // This number counts the target's nodes, not the front's vertices.
        label(target_->POS[show_target_node], show_target_node);
        const lvector& cells = target_->NODECELLS[show_target_node];
        for (int i = 1; i <= cells.count(); ++i) {
            const int c = cells[i];
            if (!target_->cell_live(c)) continue;
            // The pairs with p below q are the six edges of a tetrahedron; edges shared by cells
            // around the node are drawn again.
            for (int p = 1; p <= 4; ++p)
                for (int q = p + 1; q <= 4; ++q)
                    d.line3(target_->POS[target_->NODIX(c, p)], target_->POS[target_->NODIX(c, q)]);
        }
    }
    if (link_[0] > 0) {
        // B and C are the ends common to both sides of the link: red runs A-B-D-C and back to A,
        // black is the diagonal B-C and magenta is the link A-D. Each line tests its own ends, so
        // a dead vertex loses only the lines that touch it.
        const int A = link_[0], B = link_[1], C = link_[2], D = link_[3];
        d.setcolor(pal.red);
        if (live(B)) {
            if (live(A)) d.line3(P(A), P(B));
            if (live(D)) d.line3(P(D), P(B));
        }
        if (live(C)) {
            if (live(A)) d.line3(P(A), P(C));
            if (live(D)) d.line3(P(D), P(C));
        }
        if (link_diagonal_ && live(B) && live(C)) {
            d.setcolor(pal.black);
            d.line3(P(B), P(C));
        }
        if (live(A) && live(D)) {
            d.setcolor(pal.magenta);
            d.line3(P(A), P(D));
        }
        if (link_extra_[0] > 0 && live(link_extra_[0]) && live(link_extra_[1])) {
            d.setcolor(pal.green);
            d.line3(P(link_extra_[0]), P(link_extra_[1]));
        }
    }
    if (show_face_[0] > 0) {
        // Zeros mean that a face was not given or is out of range; the second row is tested for
        // this before the green lines.
        int x[2][3] = {{0, 0, 0}, {0, 0, 0}};
        d.setcolor(pal.red);
        for (int i = 0; i < 2; ++i) {
            const int f = show_face_[i];
            if (f <= 0 || size_t(f) >= F_.size()) continue;
            // The rotation is forced into 1 to 3 before it indexes the table, whose entries count
            // vertices from 1.
            const int row = std::clamp(show_rot_[i], 1, 3) - 1;
            for (int k = 0; k < 3; ++k) x[i][k] = F_[size_t(f)].v[coremesh::tri_rotation[row][k] - 1];
            for (int k = 0; k < 3; ++k) d.line3(P(x[i][k]), P(x[i][(k + 1) % 3]));
        }
        if (x[1][0] > 0) {
            d.setcolor(pal.green);
            // Joins corner k of one rotated face to corner k of the other, which shows how the two
            // would be matched.
            for (int k = 0; k < 3; ++k) d.line3(P(x[0][k]), P(x[1][k]));
        }
    }
    if (show_list_) {
        d.setcolor(pal.red);
        const std::vector<int>& l = *show_list_;
        for (size_t i = 0; i < l.size(); ++i) {
            if (!live(l[i])) continue;
            // Starting after i visits each pair of list entries once.
            for (size_t j = i + 1; j < l.size(); ++j) {
                // Ring neighbours: the two share a front face.
                bool ring = false;
                for (int f : V_[size_t(l[i])].faces) ring = ring || face_has(f, l[j]);
                if (live(l[j]) && ring) d.line3(P(l[i]), P(l[j]));
            }
        }
    }
    d.settextcolor(pal.black);
    for (size_t n = 1; n < V_.size(); ++n)
        if (V_[n].alive && inside(V_[n].pos)) label(V_[n].pos, int(n));
    publish_page(d.page);
    d.refresh();
}

// The picture is drawn before the pause, so the user is asked with it already published. Without a
// debug drawing the pause still happens, and the message goes to the pause alone. Clearing
// show_pause_ at the end makes one yes from show_filter good for one picture.
void nodefront3::show_picture(const char* message, bool pause) {
    showing_ = true;
    if (host_)
        if (drawing* d = host_->debug_drawing()) show_shell(*d);
    if (host_ && pause) host_->pause_quit(message);
    showing_ = false;
    show_pause_ = false;
}

// A face number of 0 leaves that face out. The rotations need no clearing, since they are read
// only for a face that is set.
void nodefront3::show_faces(int f1, int rot1, int f2, int rot2, const char* message) {
    show_face_[0] = f1, show_rot_[0] = rot1;
    show_face_[1] = f2, show_rot_[1] = rot2;
    show_picture(message, (host_ && host_->link_halt()) || show_pause_);
    show_face_[0] = show_face_[1] = 0;
}

// The list is borrowed for the length of the call; resetting the pointer keeps a later picture
// from reading a vector the caller may have destroyed.
void nodefront3::show_nodes(const std::vector<int>& list, const char* message) {
    show_list_ = &list;
    show_picture(message, (host_ && host_->link_halt()) || show_pause_);
    show_list_ = nullptr;
}

// Clearing the first entry of each array is enough, because show_shell looks at the others only
// when the first is positive. With force set, the pause does not depend on the host's switches.
void nodefront3::show_link(int a, int b, int c, int d, int e1, int e2, const char* message, bool diagonal,
                           bool force) {
    link_[0] = a, link_[1] = b, link_[2] = c, link_[3] = d;
    link_extra_[0] = e1, link_extra_[1] = e2;
    link_diagonal_ = diagonal;
    show_picture(message, (host_ && host_->link_halt()) || show_pause_ || force);
    link_[0] = 0;
    link_extra_[0] = 0;
}

// Passing 0 for both extra vertices leaves the green line out.
void nodefront3::show_link_error(int a, int b, int c, int d, const char* message, bool diagonal, bool force) {
    show_link(a, b, c, d, 0, 0, message, diagonal, force);
}

// Translates a front vertex into its target node. A number outside the table gives 0, and with no
// other highlight set the whole front is pictured.
void nodefront3::show_target(int v, const char* message) {
    show_target_node = v > 0 && size_t(v) < V_.size() ? V_[size_t(v)].target : 0;
    show_picture(message, (host_ && host_->link_halt()) || show_pause_);
    show_target_node = 0;
}

// If v is no longer live and nothing else is highlighted, the box falls back to the whole front.
void nodefront3::show_trouble(int v, const char* message, bool force) {
    show_node = v;
    show_picture(message, (host_ && host_->link_halt()) || show_pause_ || force);
    show_node = 0;
}

// The mesh debug display: pictures built from a mesh on the solver thread,
// replayed by whoever repaints, behind one lock.
#include "mesh/model/meshdebug.h"

#include <algorithm>
#include <cstdio>

#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "mesh/model/coremesh.h"
#include "numeric/geometry/bounds.h"
#include "status/dialog.h"

namespace meshdebug {
namespace {

// Turns part of a mesh, or its whole edge net, into a self-contained picture of coloured segments
// and node labels, and holds it while a question to the user is open. The show functions build the
// picture with cell_picture or edge_picture and pass it to publish_and_ask, which stores it in
// state, renders a copy when a drawing and view are set, asks, then clears. A repaint enters
// through draw_cells or draw_edges, which replay the stored picture if its view number matches.
// The mesh is read only while the picture is built, so replaying needs nothing but the picture.
Mutex state_lock;
picture state;                      // guarded by state_lock
drawing* debug_drawing = nullptr;   // guarded by state_lock
viewspec* debug_view = nullptr;     // guarded by state_lock

const palette& colors() { return palettes[0]; }

// Edges of a tetrahedron as polylines through its edge nodes.
void cell_edges(picture& pic, const coremesh& m, int c, int color) {
    // Out-of-range cell numbers add nothing, so callers need not check them first.
    if (c < 1 || c > m.NCELLS) return;
    int b = m.basis;
    static const int straight[6][2] = {{2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};
    auto at = [&](int slot) { return m.POS[m.NODIX(c, slot)]; };
    if (b == meshbasis::tet4) {
        for (auto& e : straight) pic.segments.push_back({at(e[0]), at(e[1]), color});
    } else if (b == meshbasis::tet10 || b == meshbasis::tet20) {
        // k is the number of nodes along one edge, ends included: order 2 gives k = 3, hence two
        // segments per edge that follow a curved edge through its middle node.
        int k = meshbasis::order[b] + 1;
        for (int e = 1; e <= 6; ++e) {
            const std::uint8_t* row = meshbasis::edge_nodes(meshbasis::selector(b), e);
            for (int j = 0; j + 1 < k; ++j) pic.segments.push_back({at(row[j]), at(row[j + 1]), color});
        }
    }
}

// Input of cell_picture. A cell in 1..NCELLS takes precedence; otherwise the first count entries
// of nodes are used, and connect matters only there.
struct spot {
    int cell = 0;
    int count = 0;
    int nodes[3] = {};
    bool connect = false;
    bool segment = false;
    dpoint3 a, b;
};

// The cell view of a spot.
picture cell_picture(coremesh& m, const spot& s) {
    picture pic;
    pic.view = 1;
    const palette& pal = colors();
    lvector list;
    // Surrounding cells stay red when nothing else would stand out, as for a single node or
    // unjoined nodes. They fade to gray75 once a red cell or red joining lines mark the spot.
    int main = pal.red, surround = pal.red;
    if (s.cell > 0 && s.cell <= m.NCELLS) {
        for (int k = 1; k <= 4 && k <= m.nodes_per_cell; ++k)
            if (m.NODIX(s.cell, k) > 0 && !list.find(m.NODIX(s.cell, k))) list.append(m.NODIX(s.cell, k));
        surround = pal.gray75;
    } else {
        // Node numbers outside 1..NODES are dropped, so the list may end up shorter than count.
        for (int i = 0; i < s.count; ++i)
            if (s.nodes[i] > 0 && s.nodes[i] <= m.NODES) list.append(s.nodes[i]);
        if (list.count() >= 2 && s.connect) surround = pal.gray75;
    }
    // With no usable node there is nothing to frame, and the return also skips the a-b segment.
    // The lines below rely on list[1] existing.
    if (list.count() == 0) {
        pic.view = 1;
        return pic;
    }
    // The box covers only the spot's own nodes. Neighbouring nodes and cells are drawn but do not
    // widen the frame, which keeps the view close to the spot.
    pic.box = {m.POS[list[1]], m.POS[list[1]]};
    for (int i = 2; i <= list.count(); ++i) pic.box.enlarge(m.POS[list[i]]);
    // around collects each neighbour node once and leaves out those already in list, so no node is
    // labelled in both passes below.
    lvector around, nn;
    for (int i = 1; i <= list.count(); ++i) {
        m.node_nabors(nn, list[i]);
        for (int j = 1; j <= nn.count(); ++j)
            if (nn[j] > 0 && !list.find(nn[j]) && !around.find(nn[j])) around.append(nn[j]);
    }
    // Segments are replayed in this order, so the surroundings come first, then the green
    // neighbours, then the red cell, whose colour wins on shared edges.
    for (int i = 1; i <= list.count(); ++i)
        for (int c : m.NODECELLS[list[i]]) cell_edges(pic, m, c, surround);
    if (s.cell > 0) {
        // Zero and negative entries are skipped; split_jumps negates the links across a contact
        // boundary, so a cell on the far side is not marked green.
        for (int k = 1; k <= m.cell_dim + 1; ++k)
            if (m.NABOR(s.cell, k) > 0) cell_edges(pic, m, m.NABOR(s.cell, k), pal.green);
        cell_edges(pic, m, s.cell, main);
    } else if (s.connect) {
        for (int i = 1; i <= list.count(); ++i)
            for (int j = i + 1; j <= list.count(); ++j) pic.segments.push_back({m.POS[list[i]], m.POS[list[j]], main});
    }
    for (int i = 1; i <= around.count(); ++i)
        pic.labels.push_back({m.POS[around[i]], std::to_string(around[i]), 50});
    for (int i = 1; i <= list.count(); ++i) pic.labels.push_back({m.POS[list[i]], std::to_string(list[i]), 40});
    if (s.segment) pic.segments.push_back({s.a, s.b, pal.blue});
    return pic;
}

// The edge view of a mesh.
picture edge_picture(coremesh& m, const bvector* codes, int code, const bvector* flags) {
    picture pic;
    pic.view = 2;
    if (m.NODES < 1 || m.cell_dim < 2) return pic;
    const palette& pal = colors();
    // The box starts inverted so that the first node sets both corners. It spans all nodes even
    // when codes selects few cells, so the frame does not depend on the code shown.
    pic.box.min = {1e300, 1e300, 1e300};
    pic.box.max = {-1e300, -1e300, -1e300};
    for (int i = 1; i <= m.NODES; ++i) pic.box.enlarge(m.POS[i]);
    const bool tets = m.cell_dim == 3;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        int color = pal.gray75;
        if (codes && code != 0) {
            // A cell beyond the end of codes counts as not matching.
            if (c > codes->count() || (*codes)[c] != code) continue;
            color = code == 2 ? pal.blue : code == 1 ? pal.magenta : pal.gray75;
        }
        auto at = [&](int k) { return m.POS[m.NODIX(c, k)]; };
        pic.segments.push_back({at(1), at(2), color});
        pic.segments.push_back({at(2), at(3), color});
        pic.segments.push_back({at(3), at(1), color});
        if (tets) {
            pic.segments.push_back({at(1), at(4), color});
            pic.segments.push_back({at(2), at(4), color});
            pic.segments.push_back({at(3), at(4), color});
        }
    }
    if (flags && tets) {
        // Nodes beyond the end of flags count as unflagged, so a short vector is never read past
        // its end.
        auto flagged = [&](int n) { return n >= 1 && n <= flags->count() && (*flags)[n] != 0; };
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            for (int f = 0; f < 4; ++f)
                for (int j = 0; j < 3; ++j) {
                    // The (j + 1) % 3 closes each face: j = 0, 1, 2 gives the corner pairs 0-1,
                    // 1-2 and 2-0.
                    int a = m.NODIX(c, coremesh::tet_face[f][j]), b = m.NODIX(c, coremesh::tet_face[f][(j + 1) % 3]);
                    if (flagged(a) && flagged(b)) pic.segments.push_back({m.POS[a], m.POS[b], pal.magenta});
                }
        }
    }
    return pic;
}

// Frames the picture's box on d through the view and replays it.
void render(drawing& d, viewspec& view, const picture& pic) {
    QV_TRACE("meshdebug::render");
    // A box that is still inverted has no extent to frame, so it is treated like an empty picture.
    if (pic.view == 0 || pic.box.min.x > pic.box.max.x) return;
    boundsrec b;
    init_bounds(b);
    check_bounds(b, pic.box.min);
    check_bounds(b, pic.box.max);
    adjust_bounds(b);
    view.eyepoint(b, true);
    d.setlist(1);
    d.setup3d(b, 0, true, true, 1.1);
    d.setview(view);
    // The world window is the 3-D frame: without it the projected points fall outside the pane.
    d.setwindowxy(d.frame[0], d.frame[1], d.frame[2], d.frame[3], true);
    if (d.style) d.draw_3d_box(b.box, b.box.min.z, b.box.max.z, "PX", "PY", "PZ");  // the frame needs a style
    d.settextjustify(0.5f, 0.5f);
    for (const segment& s : pic.segments) {
        d.setcolor(s.color);
        d.line3(s.a, s.b);
    }
    for (const label& l : pic.labels) {
        // The style is set per label because sizes differ within one picture: 40 for the spot's
        // nodes, 50 for those around it.
        d.settextstyle(1, l.size, 0, 0);
        d.text3(l.at, l.text.c_str());
    }
    // Published, so that the pane shows it while the question is open.
    publish_page(d.page);
    d.refresh();
}

// Publishes a picture, asks the question, and clears the picture on both ways out.
void publish_and_ask(picture pic, const char* message) {
    QV_TRACE("meshdebug::publish_and_ask");
    drawing* d;
    viewspec* view;
    picture shown;
    {
        MutexLocker lock(&state_lock, "meshdebug");
        // Stored even when no debug drawing is set, so draw_cells, draw_edges and current can
        // still use it.
        state = std::move(pic);
        d = debug_drawing;
        view = debug_view;
        // The copy is taken under the lock because render runs after it is released, when state
        // may already have changed.
        if (d && view) shown = state;
    }
    // Rendered outside the lock: publishing waits for the GUI thread, whose repaint may read the picture.
    if (d && view) render(*d, *view, shown);
    try {
        Dialog::editcontinue("Mesh", message);
    } catch (...) {
        // The exception goes on unchanged to the caller of the show function, after the picture is
        // gone.
        clear();
        throw;
    }
    clear();
}

}  // namespace

void set_drawing(drawing* d, viewspec* view) {
    MutexLocker lock(&state_lock, "meshdebug");
    debug_drawing = d;
    debug_view = view;
}

void release_drawing(const drawing* d) {
    MutexLocker lock(&state_lock, "meshdebug");
    // A later set_drawing may have replaced d. If A was set and then B, releasing A leaves B in
    // place.
    if (debug_drawing != d) return;
    debug_drawing = nullptr;
    debug_view = nullptr;
}

void show_cell(coremesh* m, int cell, const char* message) {
    QV_TRACE("meshdebug::show_cell");
    spot s;
    s.cell = cell;
    publish_and_ask(cell_picture(*m, s), message);
}

void show_nodes(coremesh* m, int count, int n1, int n2, int n3, bool connect, const char* message) {
    QV_TRACE("meshdebug::show_nodes");
    spot s;
    // Keeps the loop in cell_picture inside nodes[3]: a count of 5 becomes 3, and -1 becomes 0.
    // The cell stays 0, which selects the node branch.
    s.count = std::clamp(count, 0, 3);
    s.nodes[0] = n1;
    s.nodes[1] = n2;
    s.nodes[2] = n3;
    s.connect = connect;
    publish_and_ask(cell_picture(*m, s), message);
}

void show_segment(coremesh* m, int cell, const dpoint3& a, const dpoint3& b, const char* message) {
    QV_TRACE("meshdebug::show_segment");
    spot s;
    s.cell = cell;
    s.segment = true;
    s.a = a;
    s.b = b;
    publish_and_ask(cell_picture(*m, s), message);
}

void show_mesh(coremesh* m, const char* message) {
    QV_TRACE("meshdebug::show_mesh");
    publish_and_ask(edge_picture(*m, nullptr, 0, nullptr), message);
}

void show_cells_by_code(coremesh* m, const bvector& codes, int code, const char* message) {
    QV_TRACE("meshdebug::show_cells_by_code");
    publish_and_ask(edge_picture(*m, &codes, code, nullptr), message);
}

void show_node_flags(coremesh* m, const bvector& flags, const char* message) {
    QV_TRACE("meshdebug::show_node_flags");
    publish_and_ask(edge_picture(*m, nullptr, 0, &flags), message);
}

bool draw_cells(drawing& d, viewspec& view) {
    MutexLocker lock(&state_lock, "meshdebug");
    // True means a cell view is current, even if render finds nothing to frame.
    if (state.view != 1) return false;
    render(d, view, state);
    return true;
}

bool draw_edges(drawing& d, viewspec& view) {
    MutexLocker lock(&state_lock, "meshdebug");
    if (state.view != 2) return false;
    render(d, view, state);
    return true;
}

picture current() {
    MutexLocker lock(&state_lock, "meshdebug");
    return state;
}

void clear() {
    MutexLocker lock(&state_lock, "meshdebug");
    // A fresh picture has view 0, which makes draw_cells and draw_edges return false.
    state = picture{};
}

}  // namespace meshdebug

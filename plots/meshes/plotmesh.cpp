// The plot mesh: its extras, the base-mesh hooks that keep them in step,
// trimming to a box, replication along material interfaces and
// integration (plots/meshes/plotmesh.h).
#include "plots/meshes/plotmesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "domain/domain.h"
#include "mesh/refine/refine.h"
#include "numeric/geometry/dbox.h"
#include "numeric/geometry/plane.h"
#include "status/dialog.h"

// Carries two extras on top of the base mesh, HOSTCELL for each cell and SPACEPOS for each node,
// and provides the operations that finish a plot mesh. POS is where a node is drawn and SPACEPOS
// the domain point it stands for; the hooks for growth, copying, compression and splitting keep
// both arrays matched to the cell and node numbers. trimbox pulls a triangle mesh into a window
// and replicate2 separates materials; both first have need_nodecells list the cells around each
// node. trimbox only marks cells as deleted, so the loops here test cell_alive, and plot_integrate
// measures lengths and areas in SPACEPOS.
plotmesh::plotmesh(meshbasis::selector b, domain* d) : coremesh(b), space(d) {
    count_allocated(std::int64_t(sizeof(plotmesh)));
}

plotmesh::~plotmesh() {
    PIECEFLAG.release();
    HOSTCELL.release();
    SPACEPOS.release();
    // Takes back exactly what the constructor counted, so the memory total balances.
    count_allocated(-std::int64_t(sizeof(plotmesh)));
}

// ---- reports ----

void plotmesh::print_cell_extra(FILE* f, int c) {
    std::fprintf(f, " | %3d", c >= 1 && c <= HOSTCELL.count() ? HOSTCELL[c] : 0);
}

int plotmesh::print_node_extra(FILE* f, int n) {
    if (n < 1 || n > SPACEPOS.count()) return 0;
    const dpoint3& p = SPACEPOS[n];
    bstring s;
    s.assign_double(p.x);
    std::fprintf(f, "| %10s ", s.c_str());
    // The width counts the characters printed: 2 + 10 + 1 = 13 for x and 11 for each further
    // coordinate, so 35 in three dimensions, as long as each number fits its ten places.
    int width = 13;
    if (space_dim > 1) {
        s.assign_double(p.y);
        std::fprintf(f, "%10s ", s.c_str());
        width += 11;
    }
    if (space_dim > 2) {
        s.assign_double(p.z);
        std::fprintf(f, "%10s ", s.c_str());
        width += 11;
    }
    return width;
}

// ---- cell extras ----

void plotmesh::resize_cell_extras() {
    // Nothing to do when the count matches and the capacity already covers the base mesh's own.
    // Otherwise the old count is remembered, so that only the added cells are set to 0, meaning no
    // host yet.
    if (HOSTCELL.count() == NCELLS && HOSTCELL.capacity() >= cell_cap) return;
    int old = HOSTCELL.count();
    HOSTCELL.resize(NCELLS, std::max(cell_cap, NCELLS));
    for (int c = old + 1; c <= NCELLS; ++c) HOSTCELL[c] = 0;
}

void plotmesh::trim_cell_extras() {
    if (HOSTCELL.capacity() < NCELLS) {
        resize_cell_extras();
        return;
    }
    int old = HOSTCELL.count();
    // With enough capacity only the count changes and no memory is moved; cells that the larger
    // count brings in are cleared, since the slots may hold values of earlier cells.
    HOSTCELL.set_count(NCELLS);
    for (int c = old + 1; c <= NCELLS; ++c) HOSTCELL[c] = 0;
}

void plotmesh::copy_cell_extras(int dst, int src) {
    if (dst >= 1 && dst <= HOSTCELL.count() && src >= 1 && src <= HOSTCELL.count()) HOSTCELL[dst] = HOSTCELL[src];
}

// Only cuts the count. No entry is moved here, so the host cells must already stand at their new
// numbers when this is called.
void plotmesh::cell_compress(const lvector&) { HOSTCELL.set_count(std::min(NCELLS, HOSTCELL.capacity())); }

// ---- node extras ----

void plotmesh::resize_node_extras() {
    if (SPACEPOS.count() == NODES && SPACEPOS.capacity() >= node_cap) return;
    int old = SPACEPOS.count();
    SPACEPOS.resize(NODES, std::max(node_cap, NODES));
    for (int n = old + 1; n <= NODES; ++n) SPACEPOS[n] = POS[n];
}

void plotmesh::new_node_extras() {
    if (SPACEPOS.capacity() < NODES) {
        resize_node_extras();
    } else {
        const int old = SPACEPOS.count();
        SPACEPOS.set_count(NODES);
        for (int n = old + 1; n <= NODES; ++n) SPACEPOS[n] = POS[n];
    }
    // Until its creator says otherwise a new node lies where it is drawn.  Said
    // for the new node itself: the growth that made room for it sized the extras
    // before its position was set.
    if (NODES >= 1) SPACEPOS[NODES] = POS[NODES];
}

void plotmesh::copy_node_extras(int dst, int src) {
    if (dst >= 1 && dst <= SPACEPOS.count() && src >= 1 && src <= SPACEPOS.count()) SPACEPOS[dst] = SPACEPOS[src];
}

void plotmesh::compress_node_extras(const lvector&) { SPACEPOS.set_count(std::min(NODES, SPACEPOS.capacity())); }

// Sets the space point explicitly, so a caller may then change POS alone: path_node in the line
// walk replaces POS by the distance along the path while SPACEPOS stays p.
int plotmesh::new_plot_node(const dpoint3& p, int kindex) {
    int n = new_node(p, kindex);
    SPACEPOS[n] = p;
    return n;
}

// ---- refinement and linearisation ----

void plotmesh::linearize_extras(lvector2& maps) {
    if (maps.count() < 1) return;
    // The parents' host cells first: a sub-cell may reuse a parent's number.
    int parents = maps[1].count();
    lvector host(parents);
    for (int i = 1; i <= parents; ++i) host[i] = i <= HOSTCELL.count() ? HOSTCELL[i] : 0;
    for (int k = 1; k <= maps.count(); ++k)
        for (int i = 1; i <= maps[k].count() && i <= parents; ++i) {
            // maps[k][i] is the k-th sub-cell of parent i. If parent 3 has host 17 and becomes
            // cells 3 and 8, both get 17; reading from the saved copy keeps this right when cell 8
            // was itself a parent.
            int d = maps[k][i];
            if (d >= 1 && d <= HOSTCELL.count()) HOSTCELL[d] = host[i];
        }
    // Nodes made by linearisation (the tri9 centres) got SPACEPOS = POS when created.
}

void plotmesh::after_split1(const split_record& s) {
    if (basis != meshbasis::lin2 && basis != meshbasis::lin3 && basis != meshbasis::lin4)
        Thrower::internal_error("Illegal basis");
    // Both halves lie in the computational cell that held the whole, so the new one takes over its
    // host.
    if (s.cell2 >= 1 && s.cell2 <= HOSTCELL.count() && s.cell >= 1) HOSTCELL[s.cell2] = HOSTCELL[s.cell];
    if (s.cell2 >= 1) XBASIS[s.cell2] = XBASIS[s.cell];
    for (int i = 0; i < s.new_count; ++i) {
        int n = s.new_nodes[i];
        if (n >= 1 && n <= SPACEPOS.count()) SPACEPOS[n] = POS[n];
    }
}

void plotmesh::after_split2(const split_record& s) {
    if (s.cell2 >= 1 && s.cell2 <= HOSTCELL.count()) {
        HOSTCELL[s.cell2] = HOSTCELL[s.cell];
        XBASIS[s.cell2] = XBASIS[s.cell];
    }
    // The split side may have had a cell across it, which is then halved too. Its new half takes
    // the host of its own parent, because the two cells can lie in different computational cells.
    if (s.nabor > 0 && s.nabor2 >= 1 && s.nabor2 <= HOSTCELL.count()) {
        HOSTCELL[s.nabor2] = HOSTCELL[s.nabor];
        XBASIS[s.nabor2] = XBASIS[s.nabor];
    }
    if (space_dim == 3 && basis == meshbasis::tri3 && s.vertex >= 1 && s.vertex <= SPACEPOS.count()) {
        // A flat mesh of a 3-D problem is drawn in plane coordinates: the new
        // vertex's space point lies on the split side as its drawn point does.
        // The side's ends are the vertices that only one of the two halves holds.
        int ends[2] = {0, 0}, k = 0;
        // If (1, 2, 3) is split at vertex 9 on side 1-2 into (1, 9, 3) and (9, 2, 3), vertex 3 is
        // in both halves and 9 is the new one, which leaves 1 and 2 as the ends.
        for (int j = 1; j <= 3; ++j) {
            const int a = NODIX(s.cell, j), b = NODIX(s.cell2, j);
            if (a != s.vertex && !vertex_index(s.cell2, a) && k < 2) ends[k++] = a;
            if (b != s.vertex && !vertex_index(s.cell, b) && k < 2) ends[k++] = b;
        }
        if (k == 2) {
            const dpoint3 &p = POS[ends[0]], &q = POS[ends[1]], &v = POS[s.vertex];
            const double len = std::hypot(q.x - p.x, q.y - p.y);
            // The fraction is measured in plane coordinates and applied in space: with ends at 0
            // and 4 and the vertex at 1, f is 0.25, and space z values 0 and 8 give 2. A side of
            // no length uses its middle.
            const double f = len > 0 ? std::hypot(v.x - p.x, v.y - p.y) / len : 0.5;
            const dpoint3 &P = SPACEPOS[ends[0]], &Q = SPACEPOS[ends[1]];
            SPACEPOS[s.vertex] = {P.x + f * (Q.x - P.x), P.y + f * (Q.y - P.y), P.z + f * (Q.z - P.z)};
        }
        // Going on would overwrite the space point with plane coordinates.
        return;
    }
    // The new vertex and the new side nodes lie where they are drawn.
    if (s.vertex >= 1 && s.vertex <= SPACEPOS.count()) SPACEPOS[s.vertex] = POS[s.vertex];
    for (int i = 0; i < s.new_count; ++i) {
        int n = s.new_nodes[i];
        if (n >= 1 && n <= SPACEPOS.count()) SPACEPOS[n] = POS[n];
    }
}

void plotmesh::after_edge_node3(int a, int b, int n, int) {
    // The node made between a and b lies where it is drawn (a 3-D copy is
    // refined before it is sliced) and on the domain edge or face they share.
    if (n >= 1 && n <= SPACEPOS.count()) SPACEPOS[n] = POS[n];
    if (!space || (NODEKIND[a] == 0 && NODEKIND[b] == 0)) return;
    // The edge is tried before the face: ends on a common edge can share a face as well, and
    // asking for the face first would lose the edge classification.
    int e = space->common_edge(NODEKIND[a], KINDEX[a], NODEKIND[b], KINDEX[b]);
    if (e > 0) {
        NODEKIND[n] = 2;
        KINDEX[n] = e;
    } else if ((e = space->common_face(NODEKIND[a], KINDEX[a], NODEKIND[b], KINDEX[b])) > 0) {
        NODEKIND[n] = 3;
        KINDEX[n] = e;
    }
}

void plotmesh::after_split3(int x, const std::uint8_t*, int x2, int, int) {
    // Through repeated splits each piece thus still names the computational cell that its first
    // ancestor was copied from.
    if (x >= 1 && x2 >= 1 && x <= HOSTCELL.count() && x2 <= HOSTCELL.count()) HOSTCELL[x2] = HOSTCELL[x];
}

int plotmesh::pause_quit(const char* message) { return Dialog::editcontinue("", message); }

// ---- trimming ----

namespace {

// A point of the trim with its space position.
struct trim_point {
    dpoint3 pos;
    dpoint3 space;
};

double area3(const dpoint3& a, const dpoint3& b, const dpoint3& c) { return dplane::tri_area3(a, b, c); }

dpoint3 lerp(const dpoint3& a, const dpoint3& b, double t) {
    return {(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z};
}

// A plain distance in the drawing plane, not a square; z is ignored.
double dist2(const dpoint3& a, const dpoint3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Barycentric coordinates of p in (a, b, c); false for a degenerate triangle.
bool fractions(const dpoint3& a, const dpoint3& b, const dpoint3& c, double x, double y, double L[3]) {
    // det is twice the signed area, and its sign cancels in the quotients, so either orientation
    // works. For (0,0), (4,0), (0,4) and the point (1,1), det is 16 and L is 0.5, 0.25, 0.25.
    double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (det == 0 || !std::isfinite(det)) return false;
    L[1] = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / det;
    L[2] = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / det;
    L[0] = 1 - L[1] - L[2];
    return true;
}

}  // namespace

// Moves node n to the first box corner that lies strictly inside cell c and interpolates its space
// point there. With no corner inside, or a degenerate cell, n stays put. It reads all three
// vertices of c, so it must run before the caller moves the others.
void plotmesh::corner_node(int n, int c, const double box[4]) {
    const double cx[4] = {box[0], box[2], box[0], box[2]};
    const double cy[4] = {box[1], box[1], box[3], box[3]};
    int v[3] = {NODIX(c, 1), NODIX(c, 2), NODIX(c, 3)};
    for (int k = 0; k < 4; ++k) {
        double L[3];
        if (!fractions(POS[v[0]], POS[v[1]], POS[v[2]], cx[k], cy[k], L)) return;
        if (!(L[0] > 0 && L[1] > 0 && L[2] > 0)) continue;
        dpoint3 s{0, 0, 0};
        for (int j = 0; j < 3; ++j) {
            s.x += L[j] * SPACEPOS[v[j]].x;
            s.y += L[j] * SPACEPOS[v[j]].y;
            s.z += L[j] * SPACEPOS[v[j]].z;
        }
        POS[n] = {cx[k], cy[k], 0};
        SPACEPOS[n] = s;
        return;
    }
}

void plotmesh::need_nodecells() {
    if (nodecells_listed) return;
    // From here on the lists count as current, so code that changes a cell's nodes must update
    // them too, as replicate2 does.
    nodecells_listed = true;
    // Each list is sized once: its count first, then its cells in cell order
    // (the order new_nodecell gives a copy made cell by cell).
    std::vector<int> count(std::size_t(NODES) + 1, 0);
    for (int c = 1; c <= NCELLS; ++c) {
        if (!(CELLFLAGS[c] & cell_alive)) continue;
        for (int j = 1; j <= nodes_per_cell; ++j) ++count[std::size_t(NODIX(c, j))];
    }
    for (int n = 1; n <= NODES; ++n) {
        // Count 0 with the final capacity: the second pass can append without growing a list.
        NODECELLS[n].resize(0, count[std::size_t(n)]);
    }
    for (int c = 1; c <= NCELLS; ++c) {
        if ((c & 4095) == 0) test_interrupt();
        if (!(CELLFLAGS[c] & cell_alive)) continue;
        for (int j = 1; j <= nodes_per_cell; ++j) new_nodecell(NODIX(c, j), c);
    }
}

void plotmesh::trimbox(const double box[4]) {
    // Only three-node triangles are trimmed; the cases below know vertices and straight sides, not
    // side nodes.
    if (cell_dim != 2 || nodes_per_cell >= 4) return;
    need_nodecells();
    dbox b;
    b.xmin = box[0];
    b.ymin = box[1];
    b.xmax = box[2];
    b.ymax = box[3];
    const int count = NCELLS;
    for (int c = 1; c <= count; ++c) {
        if ((c & 4095) == 0) test_interrupt();
        if (!(CELLFLAGS[c] & cell_alive)) continue;
        int N[3] = {NODIX(c, 1), NODIX(c, 2), NODIX(c, 3)};
        dpoint3 P[3] = {POS[N[0]], POS[N[1]], POS[N[2]]};
        if (b.contains_xy(P[0].x, P[0].y) && b.contains_xy(P[1].x, P[1].y) && b.contains_xy(P[2].x, P[2].y))
            continue;
        // Half the cell's area is the threshold in the cases below: a cell with the larger part
        // outside is given up, otherwise its outer vertices are pulled in.
        const double A = 0.5 * area3(P[0], P[1], P[2]);
        // Edge e runs from vertex e to vertex e+1: 0 = 1->2, 1 = 2->3, 2 = 3->1.
        int r[3];
        trim_point a[3], e[3];
        for (int k = 0; k < 3; ++k) {
            int i = k, j = (k + 1) % 3;
            dpoint p{}, q{};
            r[k] = b.clip_segment(p, q, dpoint{P[i].x, P[i].y}, dpoint{P[j].x, P[j].y});
            // An edge that misses the box yields no points. The cases below read a and e only for
            // edges whose code is not 4.
            if (r[k] == 4) continue;
            double len = dist2(P[i], P[j]);
            auto make = [&](const dpoint& z) {
                trim_point t;
                t.pos = {z.x, z.y, 0};
                // The clipped end's fraction along the edge carries over to space: 1 along an edge
                // of length 4 gives s = 0.25. An edge of no length takes its first end.
                double s = len > 0 ? dist2(t.pos, P[i]) / len : 0;
                t.space = lerp(SPACEPOS[N[i]], SPACEPOS[N[j]], s);
                return t;
            };
            a[k] = make(p);
            e[k] = make(q);
        }
        if (r[0] == 4 && r[1] == 4 && r[2] == 4) {
            delete_cell(c);
            continue;
        }
        auto put = [&](int v, const trim_point& t) {
            // The node itself moves, not a copy, so neighbouring cells that share it change shape
            // as well, and cells later in the loop are clipped from the moved positions.
            POS[N[v]] = t.pos;
            SPACEPOS[N[v]] = t.space;
        };
        auto mid = [](const trim_point& s, const trim_point& t) {
            trim_point m;
            m.pos = lerp(s.pos, t.pos, 0.5);
            m.space = lerp(s.space, t.space, 0.5);
            return m;
        };
        const int r12 = r[0], r23 = r[1], r31 = r[2];
        const trim_point &a12 = a[0], &b12 = e[0], &a23 = a[1], &b23 = e[1], &a31 = a[2], &b31 = e[2];
        // Code 0 is an edge wholly inside, so here only vertex 3 is out. For (0,0), (4,0), (0,4)
        // and a box ending at y = 1, the part outside is 4.5 of 8: nodes 1 and 2 move up to (0,1)
        // and (3,1) and the cell goes, its neighbours closing the gap. Ending at y = 2, the part
        // is 2 of 8 and node 3 drops to (1,2). The next two cases are the same for vertices 1 and
        // 2.
        if (r12 == 0) {
            if (area3(P[2], a31.pos, b23.pos) >= A) {
                put(0, a31), put(1, b23), delete_cell(c);
            } else {
                put(2, mid(a31, b23));
            }
        } else if (r23 == 0) {
            if (area3(P[0], a12.pos, b31.pos) >= A) {
                put(1, a12), put(2, b31), delete_cell(c);
            } else {
                put(0, mid(a12, b31));
            }
        } else if (r31 == 0) {
            if (area3(P[1], a23.pos, b12.pos) >= A) {
                put(0, b12), put(2, a23), delete_cell(c);
            } else {
                put(1, mid(a23, b12));
            }
        } else if (r12 != 4 && r23 == 4 && r31 == 4) {
            // Only edge 1-2 meets the box, so the opposite vertex goes to a box corner if the cell
            // covers one. This comes before the two puts, which change the triangle that
            // corner_node interpolates in.
            corner_node(N[2], c, box);
            put(0, a12), put(1, b12);
        } else if (r12 != 4 && r23 == 4 && r31 != 4) {
            // Edge 2-3 stays outside. If the part at vertex 1 is less than half the cell, that
            // vertex moves to the middle of the two crossings and the cell is dropped; otherwise
            // vertices 2 and 3 are pulled back to the crossings.
            if (area3(P[0], b12.pos, a31.pos) < A) {
                put(0, mid(b12, a31)), delete_cell(c);
            } else {
                put(1, b12), put(2, a31);
            }
        } else if (r12 != 4 && r23 != 4 && r31 == 4) {
            if (area3(P[1], b23.pos, a12.pos) >= A) {
                put(0, a12), put(2, b23);
            } else {
                put(1, mid(b23, a12)), delete_cell(c);
            }
        } else if (r12 != 4 && r23 != 4 && r31 != 4) {
            // every edge crosses the box: nothing to move
        } else if (r12 == 4 && r23 == 4) {
            corner_node(N[1], c, box);
            put(2, a31), put(0, b31);
        } else if (r12 == 4 && r31 == 4) {
            corner_node(N[0], c, box);
            put(1, a23), put(2, b23);
        } else {  // r12 == 4 only
            if (area3(P[2], b31.pos, a23.pos) < A) {
                put(2, mid(b31, a23)), delete_cell(c);
            } else {
                put(0, b31), put(1, a23);
            }
        }
    }
}

// ---- replication along material interfaces ----

void plotmesh::replicate2() {
    if (cell_dim != 2) return;
    int first = 0;
    bool several = false;
    // Looks for a second material first, so a mesh of one material returns before the node lists
    // are built.
    for (int c = 1; c <= NCELLS && !several; ++c) {
        if (!(CELLFLAGS[c] & cell_alive)) continue;
        if (first == 0) first = c;
        else if (CELLMAT[c] != CELLMAT[first]) several = true;
    }
    if (!several) return;
    need_nodecells();
    // Nodes added below are copies that serve a single material and need no visit of their own, so
    // the loop stops at the old count.
    const int N0 = NODES;
    lvector ring;
    for (int n = 1; n <= N0; ++n) {
        if ((n & 4095) == 0) test_interrupt();
        if (!(NODEFLAGS[n] & node_alive) || NODECELLS[n].count() < 2) continue;
        if (order_nodecells(n) > 0) rotate_nodecells(n, CELLMAT);
        const lvector& l = NODECELLS[n];
        // The walk uses a copy of the list, because drop_nodecell takes cells out of the original
        // while it runs.
        ring.resize(l.count());
        for (int i = 1; i <= l.count(); ++i) ring[i] = l[i];
        // The first cell's material keeps node n. Around a node with materials 1, 1, 2, 2, 3 the
        // cells of 2 share one new copy and the cell of 3 gets another; with 1, 2, 1, 2 the two
        // separate runs of 2 get a copy each.
        const int m0 = CELLMAT[ring[1]];
        int mprev = m0, copy = n;
        for (int i = 2; i <= ring.count(); ++i) {
            int c = ring[i], m = CELLMAT[c];
            if (m == m0) {
                mprev = m0;  // a later run of another material gets a copy of its own
                continue;
            }
            if (m != mprev) {
                // Taken by value, since new_node can grow the arrays and leave a reference
                // dangling.
                dpoint3 p = POS[n], s = SPACEPOS[n];
                copy = new_node(p, KINDEX[n]);
                NODEKIND[copy] = NODEKIND[n];
                // A new node starts with its drawn position as space point, which is wrong for a
                // mesh drawn in plane coordinates, so the original's space point is put in.
                SPACEPOS[copy] = s;
                mprev = m;
            }
            // Three records change together: the copy's cell list, the old node's list and the
            // cell's own vertices. Leaving one out would make the later common_cell search and the
            // neighbour test disagree.
            new_nodecell(copy, c);
            drop_nodecell(n, c);
            replace_node(c, n, copy);
        }
    }
    lvector near;
    // Starting from the copies is enough, because two cells stop sharing a side only where one of
    // them received a copy.
    for (int n = N0 + 1; n <= NODES; ++n) {
        node_nabors(near, n);
        for (int i = 1; i <= near.count(); ++i) {
            int m = near[i];
            int c = common_cell(n, m);
            if (c < 1) continue;
            int s = edge_side2(c, n, m);
            if (s <= 0) continue;
            // Zero or negative means there is no linked cell, or the side was already marked from
            // its other end or from the cell across.
            int nb = NABOR(c, s);
            if (nb <= 0) continue;
            if (vertex_index(nb, n) > 0 && vertex_index(nb, m) > 0) continue;
            // The sign marks the interface and the number still tells which cell lies across:
            // between cells 4 and 7 the entries become -7 and -4. Both directions are changed so
            // that the links stay mutual.
            NABOR(c, s) = -nb;
            int s2 = nabor_index(nb, c);
            if (s2 > 0) NABOR(nb, s2) = -c;
        }
    }
}

// ---- integration ----

double plotmesh::plot_integrate(const dvector& f) const {
    // f is indexed by node number. The sum stays 0 for a mesh whose cells are neither lines nor
    // triangles.
    double sum = 0;
    if (cell_dim == 1) {
        for (int c = 1; c <= NCELLS; ++c) {
            if (!(CELLFLAGS[c] & cell_alive)) continue;  // a trimmed cell not yet compressed away
            int a = NODIX(c, 1), b = NODIX(c, 2);
            const dpoint3 &p = SPACEPOS[a], &q = SPACEPOS[b];
            double len = std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
            // The trapezoid rule: end values 2 and 4 over a length of 0.5 add 1.5.
            sum += (f[a] + f[b]) * 0.5 * len;
        }
    } else if (cell_dim == 2) {
        for (int c = 1; c <= NCELLS; ++c) {
            if (!(CELLFLAGS[c] & cell_alive)) continue;
            int a = NODIX(c, 1), b = NODIX(c, 2), d = NODIX(c, 3);
            // The mean of the vertex values times the area, exact for a linear function: 1, 2 and
            // 3 on an area of 0.5 add 1.
            sum += (f[a] + f[b] + f[d]) * (1.0 / 3) * dplane::tri_area3(SPACEPOS[a], SPACEPOS[b], SPACEPOS[d]);
        }
    }
    return sum;
}

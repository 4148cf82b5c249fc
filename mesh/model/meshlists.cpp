// Node-cell lists and their queries, cell rows and neighbour rows, node
// merging, hole filling, mesh copies and the compression of dead nodes and
// cells with their old-to-new maps.
#include <algorithm>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/coremesh.h"

// ---- node-cell lists ----

void coremesh::new_nodecell(int n, int c) {
    QV_TRACE("coremesh::new_nodecell");
    // Cell numbers of zero or below are skipped before the node is checked, so the multi-cell
    // forms below can be called with 0 in unused places.
    if (c <= 0) return;
    if (n < 1 || n > NODES) {
        std::fprintf(current_context()->log_stream, "NEW_NODECELL NODE %d CELL %d\n", n, c);
        Thrower::internal_error("BAD NODECELL");
    }
    lvector& l = NODECELLS[n];
    // A cell already in the list is left where it is, so repeated calls do not create duplicates.
    if (l.find(c)) return;
    l.append(c);
    // crowded_node keeps the last node whose list grew past crowd_limit; a limit of zero or less
    // turns the test off.
    if (l.count() > crowd_limit && crowd_limit > 0) crowded_node = n;
}

void coremesh::new_nodecell2(int n, int c1, int c2) {
    new_nodecell(n, c1);
    new_nodecell(n, c2);
}
void coremesh::new_nodecell3(int n, int c1, int c2, int c3) {
    new_nodecell2(n, c1, c2);
    new_nodecell(n, c3);
}
void coremesh::new_nodecell6(int n, int c1, int c2, int c3, int c4, int c5, int c6) {
    new_nodecell3(n, c1, c2, c3);
    new_nodecell3(n, c4, c5, c6);
}

// Unlike new_nodecell, an out-of-range node is passed over silently here.
void coremesh::drop_nodecell(int n, int c) {
    if (n >= 1 && n <= NODES) NODECELLS[n].remove_value(c);
}

// Renumbers a cell inside the list of node n, keeping its position. The old number must be
// present: a miss means lists and cell rows disagree, so it is logged with the node's list and
// handed to pause_quit.
int coremesh::fix_nodecell(int n, int old, int now) {
    QV_TRACE("coremesh::fix_nodecell");
    lvector& l = NODECELLS[n];
    int i = l.find(old);
    if (i) {
        l[i] = now;
        return now;
    }
    FILE* f = current_context()->log_stream;
    std::fprintf(f, "FIX_NODECELL NODE %d FROM %d TO %d\n", n, old, now);
    print_nodecells(f, n);
    print(f, "BAD NODECELL PATCH", 0);
    pause_quit("Bad Nodecell Patch");
    return now;
}

int coremesh::in_nodecells(int n, int c) const { return NODECELLS[n].find(c) ? 1 : 0; }

void coremesh::get_nodecells(lvector& list, int n) const { list.copy_serial(NODECELLS[n]); }

void coremesh::set_nodecells(int n, const lvector& list) { NODECELLS[n].copy_serial(list); }

// Appends to whatever list already holds, so calls for several nodes build a union. With node
// lists {4,5,6} and {5,6,7}, two calls on an empty list give {4,5,6,7}.
void coremesh::enlist_nodecells(lvector& list, int n) const {
    const lvector& l = NODECELLS[n];
    for (int i = 1; i <= l.count(); ++i)
        if (!list.find(l[i])) list.append(l[i]);
}

// Returns the first cell in a's list order that also lists b, or 0 when there is none or a node
// number is not positive.
int coremesh::common_cell(int a, int b) const {
    if (a <= 0 || b <= 0) return 0;
    const lvector& la = NODECELLS[a];
    const lvector& lb = NODECELLS[b];
    for (int i = 1; i <= la.count(); ++i)
        if (lb.find(la[i])) return la[i];
    return 0;
}

// Scans a's list from the end. If a and b share cells 5 and 9, in that order in a's list,
// common_cell gives 5 and this gives 9; with a single shared cell both give the same answer.
int coremesh::last_common_cell(int a, int b) const {
    if (a <= 0 || b <= 0) return 0;
    const lvector& la = NODECELLS[a];
    const lvector& lb = NODECELLS[b];
    for (int i = la.count(); i >= 1; --i)
        if (lb.find(la[i])) return la[i];
    return 0;
}

int coremesh::common_cell3(int a, int b, int c) const {
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    const lvector& la = NODECELLS[a];
    for (int i = 1; i <= la.count(); ++i)
        if (NODECELLS[b].find(la[i]) && NODECELLS[c].find(la[i])) return la[i];
    return 0;
}

int coremesh::common_cells(lvector& list, int a, int b) const {
    // Cleared before the node check, so invalid nodes leave an empty list rather than old
    // contents.
    list.set_count(0);
    if (a <= 0 || b <= 0) return 0;
    const lvector& la = NODECELLS[a];
    for (int i = 1; i <= la.count(); ++i)
        if (NODECELLS[b].find(la[i])) list.append(la[i]);
    return list.count();
}

int coremesh::common_cells3(lvector& list, int a, int b, int c) const {
    list.set_count(0);
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    const lvector& la = NODECELLS[a];
    for (int i = 1; i <= la.count(); ++i)
        if (NODECELLS[b].find(la[i]) && NODECELLS[c].find(la[i])) list.append(la[i]);
    return list.count();
}

void coremesh::node_nabors(lvector& list, int n) const {
    QV_TRACE("coremesh::node_nabors");
    list.set_count(0);
    const lvector& l = NODECELLS[n];
    for (int i = 1; i <= l.count(); ++i) {
        int c = l[i];
        // The loop runs over all nodes of the cell, so on higher-order cells the result is not
        // limited to corners.
        for (int k = 1; k <= nodes_per_cell; ++k) {
            int m = NODIX(c, k);
            if (m != n) list.enlist(m);
        }
    }
}

void coremesh::ring_pairs(lvector& list, int n) const {
    list.set_count(0);
    const lvector& l = NODECELLS[n];
    for (int i = 1; i <= l.count(); ++i) {
        int c = l[i];
        for (int k = 1; k <= 3; ++k) {
            if (NODIX(c, k) != n) continue;
            // The two corners that follow n cyclically: for n in slot 2, p comes from slot 3 and q
            // from slot 1. Only the first three slots are examined, so nodes beyond the corners
            // never enter the ring.
            int p = NODIX(c, k % 3 + 1), q = NODIX(c, (k + 1) % 3 + 1);
            if (!list.find(p)) list.append(p);
            if (!list.find(q)) list.append(q);
        }
    }
}

// ---- cell rows ----

// Stores the positive entries of n[0..k-1] in slots 1..k.
static void store_nodes(lmatrix& nodix, int c, const int* n, int k) {
    // Entries of zero or below leave the stored slot unchanged: {5,0,9} writes slots 1 and 3 only.
    // The column limit lets a long node list be given to a narrower matrix.
    for (int j = 1; j <= k && j <= nodix.cols(); ++j)
        if (n[j - 1] > 0) nodix(c, j) = n[j - 1];
}

void coremesh::set_nodes2(int c, int n1, int n2) {
    const int n[] = {n1, n2};
    store_nodes(NODIX, c, n, 2);
}
void coremesh::set_nodes3(int c, int n1, int n2, int n3) {
    const int n[] = {n1, n2, n3};
    store_nodes(NODIX, c, n, 3);
}
void coremesh::set_nodes4(int c, int n1, int n2, int n3, int n4) {
    const int n[] = {n1, n2, n3, n4};
    store_nodes(NODIX, c, n, 4);
}
void coremesh::set_nodes6(int c, const int* n) { store_nodes(NODIX, c, n, 6); }
void coremesh::set_nodes10(int c, const int* n) { store_nodes(NODIX, c, n, 10); }
void coremesh::set_nodes20(int c, const int* n) { store_nodes(NODIX, c, n, 20); }

// Changes only the first matching slot in the cell row and returns its index, or 0 if old is
// absent. The node-cell lists are not touched, so the caller must keep them in step.
int coremesh::replace_node(int c, int old, int now) {
    for (int k = 1; k <= nodes_per_cell; ++k)
        if (NODIX(c, k) == old) {
            NODIX(c, k) = now;
            return k;
        }
    return 0;
}

int coremesh::vertex_index(int c, int n) const {
    if (c < 1) return 0;
    for (int k = 1; k <= nodes_per_cell; ++k)
        if (NODIX(c, k) == n) return k;
    return 0;
}

void coremesh::set_nabors(int c, int n1, int n2, int n3, int n4) {
    // Only positive neighbours are written, so this cannot clear a side or store a negative link.
    const int n[] = {n1, n2, n3, n4};
    for (int j = 1; j <= 4 && j <= NABOR.cols(); ++j)
        if (n[j - 1] > 0) NABOR(c, j) = n[j - 1];
}

// Recomputes the flag from the side ids, clearing it as well as setting it, so it must be called
// again after BDID changes. Only ids above zero count.
void coremesh::mark_boundary_sides(int c) {
    if (c < 1 || c > NCELLS) return;
    bool boundary = false;
    for (int k = 1; k <= cell_dim + 1; ++k) boundary = boundary || BDID(c, k) > 0;
    if (boundary) CELLFLAGS[c] |= cell_bc_side;
    else CELLFLAGS[c] &= std::uint16_t(~cell_bc_side);
}

// A missing old neighbour is ignored here, whereas fix_nabor treats it as an error.
void coremesh::replace_nabor(int c, int old, int now) {
    if (c < 1) return;
    for (int k = 1; k <= cell_dim + 1; ++k)
        if (NABOR(c, k) == old) {
            NABOR(c, k) = now;
            return;
        }
}

void coremesh::fix_nabor(int c, int old, int now) {
    QV_TRACE("coremesh::fix_nabor");
    if (c == 0) return;
    // A negative cell number means the link is stored with its sign reversed: c=-7, old=12, now=15
    // looks in cell 7 for -12 and writes -15.
    if (c < 0) {
        c = -c;
        old = -old;
        now = -now;
    }
    for (int k = 1; k <= cell_dim + 1; ++k)
        if (NABOR(c, k) == old) {
            NABOR(c, k) = now;
            return;
        }
    dbfix(c, old, now);
    Thrower::internal_error("BAD NEIGHBOR PATCH");
}

int coremesh::nabor_index(int c, int nb) const {
    if (c < 1) return 0;
    for (int k = 1; k <= cell_dim + 1; ++k)
        if (NABOR(c, k) == nb) return k;
    return 0;
}

// Side k lies opposite corner k, so sides 1, 2 and 3 run between corners 2-3, 3-1 and 1-2. The
// order of a and b matters: the reversed edge gives 0.
int coremesh::edge_side(int c, int a, int b) const {
    if (c < 1) return 0;
    for (int k = 1; k <= 3; ++k)
        if (NODIX(c, k % 3 + 1) == a && NODIX(c, (k + 1) % 3 + 1) == b) return k;
    return 0;
}

int coremesh::edge_side2(int c, int a, int b) const {
    int k = edge_side(c, a, b);
    return k ? k : edge_side(c, b, a);
}

int coremesh::face_side(int c, int a, int b, int d) const {
    if (c < 1) return 0;
    for (int k = 1; k <= 4; ++k) {
        int f[3];
        for (int i = 0; i < 3; ++i) f[i] = NODIX(c, tet_face[k - 1][i]);
        // The three rotations of the face are tried, so any starting node matches but the turning
        // direction must agree.
        for (int r = 0; r < 3; ++r)
            if (f[r] == a && f[(r + 1) % 3] == b && f[(r + 2) % 3] == d) return k;
    }
    return 0;
}

// Swapping the last two nodes reverses the direction, so the two calls together cover all six
// orders of the face nodes.
int coremesh::face_side2(int c, int a, int b, int d) const {
    int k = face_side(c, a, b, d);
    return k ? k : face_side(c, a, d, b);
}

void coremesh::dbfix(int c, int old, int now) const {
    FILE* f = current_context()->log_stream;
    std::fprintf(f, "FIX_NABOR cell %d  from %d to %d (%d", c, old, now, NABOR(c, 1));
    for (int k = 2; k <= cell_dim + 1; ++k) std::fprintf(f, ",%d", NABOR(c, k));
    std::fprintf(f, ")\n");
}

// ---- mesh edits ----

void coremesh::move_cell(int dst, int src) {
    // Copies the row only. Node lists and neighbours still name src until the caller renumbers
    // them, as compress_cells does.
    QV_TRACE("coremesh::move_cell");
    CELLFLAGS[dst] = CELLFLAGS[src];
    CELLREG[dst] = CELLREG[src];
    CELLMAT[dst] = CELLMAT[src];
    XBASIS[dst] = XBASIS[src];
    for (int k = 1; k <= cell_dim + 1; ++k) {
        NABOR(dst, k) = NABOR(src, k);
        BDID(dst, k) = BDID(src, k);
    }
    for (int k = 1; k <= nodes_per_cell; ++k) NODIX(dst, k) = NODIX(src, k);
    copy_cell_extras(dst, src);
}

void coremesh::move_node(int dst, int src) {
    QV_TRACE("coremesh::move_node");
    POS[dst] = POS[src];
    NODEFLAGS[dst] = NODEFLAGS[src];
    NODEKIND[dst] = NODEKIND[src];
    KINDEX[dst] = KINDEX[src];
    // The cell list moves with the node, and the source list is then released. Cell rows still
    // hold the old node number until compress_nodes applies its map.
    NODECELLS[dst].copy_serial(NODECELLS[src]);
    NODECELLS[src].release();
    copy_node_extras(dst, src);
}

void coremesh::merge_nodes(int a, int b, lvector& l1, lvector& l2) {
    QV_TRACE("coremesh::merge_nodes");
    // A caller may pass l1 already filled with the cells around both nodes; it is gathered here
    // only when empty.
    if (l1.count() == 0) {
        enlist_nodecells(l1, a);
        enlist_nodecells(l1, b);
    }
    // Cells holding both a and b collapse in the merge. With l1 {5,7,8,9} and l2 {7,8}, cells 5
    // and 9 survive. This must precede the list edits below, which would lose the shared cells.
    common_cells(l2, a, b);
    for (int i = 1; i <= l2.count(); ++i) l1.remove_value(l2[i]);
    for (int i = 1; i <= l1.count(); ++i) {
        int c = l1[i];
        for (int k = 1; k <= nodes_per_cell; ++k) {
            int m = NODIX(c, k);
            if (m == b) {
                NODIX(c, k) = a;
            } else if (m > 0) {
                // Other nodes of the surviving cells may still list the collapsed cells, so those
                // entries are removed.
                for (int j = 1; j <= l2.count(); ++j) drop_nodecell(m, l2[j]);
            }
        }
    }
    set_nodecells(a, l1);
    // Neighbours are rebuilt only after the rows and the list of a are final.
    if (cell_dim == 2) naborize2(a);
    else if (cell_dim == 3) renabor_node(a);
    // Cells and node b are only flagged dead here; their slots are reclaimed by the compress
    // methods.
    for (int j = 1; j <= l2.count(); ++j) CELLFLAGS[l2[j]] &= std::uint16_t(~cell_alive);
    NODEFLAGS[b] &= std::uint16_t(~node_alive);
}

void coremesh::fill_holes() {
    QV_TRACE("coremesh::fill_holes");
    if (cell_dim != 2) return;
    lvector qn, pn;
    for (int c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            // A side counts as open when it has neither a neighbour nor a boundary id.
            if (NABOR(c, k) != 0 || BDID(c, k) != 0) continue;
            int o = NODIX(c, k), p = NODIX(c, k % 3 + 1), q = NODIX(c, (k + 1) % 3 + 1);
            node_nabors(qn, q);
            node_nabors(pn, p);
            for (int i = 1; i <= qn.count(); ++i) {
                int m = qn[i];
                // A third corner must be joined to both ends of the side and must not be this
                // cell's own opposite corner.
                if (m == o || !pn.find(m)) continue;
                int c1 = common_cell(m, p), c2 = common_cell(m, q);
                if (!c1 || !c2 || CELLREG[c1] != CELLREG[c] || CELLREG[c2] != CELLREG[c]) continue;
                // The directions are chosen so the new triangle (m,q,p) runs each shared edge
                // opposite to the cell across it: c has p to q, c1 has m to p, c2 has q to m.
                int s1 = edge_side(c1, m, p), s2 = edge_side(c2, q, m);
                if (!s1 || !s2) continue;
                int t = new_triangle(m, q, p, CELLREG[c1]);
                NABOR(c, k) = t;
                NABOR(c1, s1) = t;
                NABOR(c2, s2) = t;
                // Sides of t lie opposite m, q and p in turn, hence the order c, c1, c2.
                NABOR(t, 1) = c;
                NABOR(t, 2) = c1;
                NABOR(t, 3) = c2;
                break;
            }
        }
    }
}

// dst becomes a copy of src with room for cap entries.
template <class V>
static void copy_with_room(V& dst, const V& src, int cap) {
    dst.copy_serial(src);
    dst.resize(src.count(), cap);
}

void coremesh::copy_from(const coremesh& s) {
    QV_TRACE("coremesh::copy_from");
    basis = s.basis;
    NODES = s.NODES;
    NCELLS = s.NCELLS;
    nodes_per_cell = s.nodes_per_cell;
    cell_dim = s.cell_dim;
    node_cap = s.node_cap;
    cell_cap = s.cell_cap;
    node_grow = s.node_grow;
    cell_grow = s.cell_grow;
    dead_cells = s.dead_cells;
    dead_nodes = s.dead_nodes;
    copy_with_room(POS, s.POS, node_cap);
    copy_with_room(NODEFLAGS, s.NODEFLAGS, node_cap);
    copy_with_room(NODEKIND, s.NODEKIND, node_cap);
    copy_with_room(KINDEX, s.KINDEX, node_cap);
    // Capacities were taken from the source above, so the copy has the same room to grow.
    NODECELLS.Resize(NODES, node_cap);
    for (int i = 1; i <= NODES; ++i) NODECELLS[i].copy_serial(s.NODECELLS[i]);
    NODIX.Create(NCELLS, s.NODIX.cols(), cell_cap);
    NABOR.Create(NCELLS, s.NABOR.cols(), cell_cap);
    BDID.Create(NCELLS, s.BDID.cols(), cell_cap);
    for (int c = 1; c <= NCELLS; ++c) {
        for (int k = 1; k <= NODIX.cols(); ++k) NODIX(c, k) = s.NODIX(c, k);
        for (int k = 1; k <= NABOR.cols(); ++k) NABOR(c, k) = s.NABOR(c, k);
        for (int k = 1; k <= BDID.cols(); ++k) BDID(c, k) = s.BDID(c, k);
    }
    copy_with_room(CELLFLAGS, s.CELLFLAGS, cell_cap);
    copy_with_room(CELLREG, s.CELLREG, cell_cap);
    copy_with_room(CELLMAT, s.CELLMAT, cell_cap);
    copy_with_room(XBASIS, s.XBASIS, cell_cap);
    subdivide_flag = s.subdivide_flag;
    // The search index is not copied; marking it unbuilt makes scan_cells test the cells directly.
    cellfinder.built = 0;
    elem1.size_for(nodes_per_cell);
    elem2.size_for(nodes_per_cell);
    elem3.size_for(nodes_per_cell);
}

// ---- compression ----

void coremesh::compress_nodes(lvector& map) {
    QV_TRACE("coremesh::compress_nodes");
    map.resize(NODES);
    int r = 0;
    for (int i = 1; i <= NODES; ++i) {
        map[i] = 0;
        if (!(NODEFLAGS[i] & node_alive)) continue;
        r += 1;
        map[i] = r;
        // Going upward, slot r is always dead or already moved, so nothing live is overwritten.
        // With node 2 of 4 dead, the map is {1,0,2,3}.
        if (i > r) move_node(r, i);
    }
    // The vacated lists beyond r are released so that no storage is shared.
    for (int i = r + 1; i <= NODES; ++i) NODECELLS[i].set_count(0);
    NODES = r;
    set_node_counts(r);
    for (int c = 1; c <= NCELLS; ++c)
        for (int k = 1; k <= nodes_per_cell; ++k) {
            int m = NODIX(c, k);
            // Links to removed nodes become 0, as do numbers beyond the map.
            if (m > 0) NODIX(c, k) = m <= map.count() ? map[m] : 0;
        }
    dead_nodes = 0;
    compress_node_extras(map);
}

void coremesh::compress_nodes() {
    lvector map;
    compress_nodes(map);
}

void coremesh::compress_cells(lvector& map) {
    QV_TRACE("coremesh::compress_cells");
    int old = NCELLS;
    map.resize(old);
    int r = 0;
    for (int c = 1; c <= old; ++c) {
        if (CELLFLAGS[c] & cell_alive) {
            r += 1;
            map[c] = r;
            if (r < c) {
                move_cell(r, c);
                for (int k = 1; k <= nodes_per_cell; ++k) {
                    int m = NODIX(r, k);
                    // The row has already been moved, so its nodes are read from r while their
                    // lists still name c.
                    if (m > 0 && m <= NODES) fix_nodecell(m, c, r);
                }
            }
        } else {
            map[c] = 0;
            for (int k = 1; k <= nodes_per_cell; ++k) {
                int m = NODIX(c, k);
                // A dead cell leaves the node lists before a later live cell can take over its
                // number; dropping it afterwards would remove the wrong entry.
                if (m > 0 && m <= NODES) drop_nodecell(m, c);
            }
        }
    }
    for (int c = r + 1; c <= old; ++c) CELLFLAGS[c] &= std::uint16_t(~cell_alive);
    NCELLS = r;
    set_cell_counts(r);
    // Neighbours need a separate pass because a link may point to a higher cell whose new number
    // was not yet known above.
    for (int c = 1; c <= r; ++c)
        for (int k = 1; k <= cell_dim + 1; ++k) {
            int n = NABOR(c, k);
            if (n > 0) NABOR(c, k) = n <= old ? map[n] : 0;
            else if (n < 0) NABOR(c, k) = -n <= old ? -map[-n] : 0;
        }
    dead_cells = 0;
    // An index built on the old cell numbers no longer applies.
    cellfinder.built = 0;
    cell_compress(map);
}

void coremesh::compress_cells() {
    lvector map;
    compress_cells(map);
}

// The mesh base class: construction, the base bodies of the virtual hooks,
// growth of the parallel arrays, and new, kill, delete and copy of nodes and cells.
#include "mesh/model/coremesh.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "status/dialog.h"

// Holds a mesh as parallel arrays indexed from 1, one set per node and one per cell, and creates,
// copies and retires their entries. A new node or cell raises the count first, then either grows
// every array together or just moves their counts up within the capacity. Virtual hooks run at
// these points so that a derived mesh can keep its own arrays in step; here most do nothing.
// Killing clears an entry's flags but keeps its slot, so the numbers of other nodes and cells stay
// valid.
const double identity3[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

coremesh::coremesh(meshbasis::selector b)
    : basis(b), target_basis(b), linear_basis(b) {
    QV_TRACE("coremesh::coremesh");
    int v = meshbasis::known(b) ? meshbasis::vertices[b] : 0;
    // The fourth power of the vertex count: 2 vertices give 16, 3 give 81, and an unknown basis
    // gives 0.
    crowd_limit = v * v * v * v;
    cellfinder.mesh = this;
    local1.reset(make_cell_point(&elem1));
    local2.reset(make_cell_point(&elem2));
    local3.reset(make_cell_point(&elem3));
    if (b != 0) set_basis(b);
}

coremesh::~coremesh() {
    NODECELLS.Release();
    cellfinder.release();
}

// ---- base bodies of the hooks ----

void coremesh::print_extra(FILE*) {}
void coremesh::print_cell_extra(FILE*, int) {}
int coremesh::print_node_extra(FILE*, int) { return 0; }
void coremesh::resize_cell_extras() {}
void coremesh::trim_cell_extras() {}
void coremesh::free_cell_extras(int) {}
void coremesh::copy_cell_extras(int, int) {}
int coremesh::cell_order(int) { return meshbasis::known(basis) ? meshbasis::order[basis] : 0; }
double coremesh::scale_size(int, double size) { return size; }
void coremesh::resize_node_extras() {}
void coremesh::new_node_extras() {}
void coremesh::spare_hook1() {}
void coremesh::copy_node_extras(int, int) {}
void coremesh::linearize_extras(lvector2&) {}
bool coremesh::periodic_side(int, int) const { return false; }
void coremesh::interpolate_node_values(int, cell_point&) {}
void coremesh::after_split1(const split_record&) {}
void coremesh::after_merge1(int, int, int, int) {}
void coremesh::after_split2(const split_record&) {}
void coremesh::link_image_split2(const split_record&) {}
void coremesh::after_merge2(int, int, int, int) {}
void coremesh::after_edge_node3(int, int, int, int) {}
void coremesh::after_split3(int, const std::uint8_t*, int, int, int) {}
void coremesh::cell_compress(const lvector&) {}
void coremesh::compress_node_extras(const lvector&) {}
void coremesh::spare_hook2() {}
void coremesh::curved_side_lengths(int, double*) {}
void coremesh::test_interrupt() {}
const char* coremesh::question_title() const { return title ? title : "Mesh"; }

int coremesh::pause_quit(const char* message) {
    QV_TRACE("coremesh::pause_quit");
    return Dialog::editcontinue(question_title(), message);
}

double coremesh::own_measure(int c) { return cell_measure(c, basis); }

// ---- basis and growth ----

void coremesh::set_basis(meshbasis::selector b) {
    QV_TRACE("coremesh::set_basis");
    // The basis tables are indexed by b below, so an unknown selector has to stop here.
    if (!meshbasis::known(b)) UNCLE("Illegal Basis");
    basis = b;
    linear_basis = meshbasis::linear[b];
    nodes_per_cell = meshbasis::nodes[b];
    cell_dim = meshbasis::dimension[b];
    // The space dimension is only ever raised, so line cells lying in a plane or in space keep the
    // larger dimension.
    if (space_dim < cell_dim) space_dim = cell_dim;
    // The width of NODIX follows the nodes per cell, so it changes with the basis; the scratch
    // elements and their cell points are refitted for the same reason.
    NODIX.Reshape(NCELLS, std::max(nodes_per_cell, 1), cell_cap);
    elem1.size_for(nodes_per_cell);
    elem2.size_for(nodes_per_cell);
    elem3.size_for(nodes_per_cell);
    local1->set_element(&elem1);
    local2->set_element(&elem2);
    local3->set_element(&elem3);
}

// The capacity after growth to target, and the growth step it leaves: the
// step is at least a quarter of the capacity, so a mesh built a node or a
// cell at a time grows its arrays geometrically (a fixed step copied a large
// mesh's arrays a hundred times over) with at most a fifth of them unused.
static void grown(int& cap, int& step, int target) {
    // For example, capacity 4096, step 1024 and target 5120 give capacity 5120 and step 1280. The
    // next request, 6400, rounds up to 7 blocks, 7168, and the step becomes 1792. The step must be
    // positive on entry because it sets the divisor.
    if (cap < target) {
        // Rounded to whole blocks of at most 1024 entries, not to the step,
        // which would add up to another step.
        const long long unit = std::min(step, 1024);
        // Computed in 64 bits so that rounding up near the int limit reaches the size check
        // instead of overflowing.
        long long c = (static_cast<long long>(target) + unit - 1) / unit * unit;
        if (c > 0x7fffffffLL) Thrower::internal_error("MESH SIZE OVERFLOW");
        cap = int(c);
    }
    step = std::max(step, std::min(cap / 4, 1 << 29));
}

// The count never shrinks here: a smaller needed keeps NODES, and suggested affects only the
// capacity. The hook comes last because overrides size their arrays from the updated count and
// capacity.
void coremesh::grow_nodes(int needed, int suggested) {
    QV_TRACE("coremesh::grow_nodes");
    int count = std::max(NODES, needed);
    grown(node_cap, node_grow, std::max(suggested, count));
    POS.resize(count, node_cap);
    NODEFLAGS.resize(count, node_cap);
    NODEKIND.resize(count, node_cap);
    KINDEX.resize(count, node_cap);
    NODECELLS.Resize(count, node_cap);
    NODES = count;
    resize_node_extras();
}

void coremesh::grow_cells(int needed, int suggested) {
    QV_TRACE("coremesh::grow_cells");
    int count = std::max(NCELLS, needed);
    grown(cell_cap, cell_grow, std::max(suggested, count));
    NODIX.Resize(count, std::max(nodes_per_cell, 1), cell_cap);
    NABOR.Resize(count, cell_dim + 1, cell_cap);
    BDID.Resize(count, cell_dim + 1, cell_cap);
    CELLFLAGS.resize(count, cell_cap);
    CELLREG.resize(count, cell_cap);
    CELLMAT.resize(count, cell_cap);
    XBASIS.resize(count, cell_cap);
    NCELLS = count;
    resize_cell_extras();
}

// Moves only the base counts, within the present capacity; NODES and the arrays of a derived mesh
// are left to the caller and the hooks.
void coremesh::set_node_counts(int n) {
    POS.set_count(n);
    NODEFLAGS.set_count(n);
    NODEKIND.set_count(n);
    KINDEX.set_count(n);
    NODECELLS.set_count(n);
}

void coremesh::set_cell_counts(int n) {
    CELLFLAGS.set_count(n);
    CELLREG.set_count(n);
    CELLMAT.set_count(n);
    XBASIS.set_count(n);
    // Passing the current column count and capacity changes only the number of rows.
    NODIX.Resize(n, NODIX.cols(), cell_cap);
    NABOR.Resize(n, NABOR.cols(), cell_cap);
    BDID.Resize(n, BDID.cols(), cell_cap);
}

int coremesh::new_node(const dpoint3& p, int kindex) {
    QV_TRACE("coremesh::new_node");
    NODES += 1;
    if (NODES > node_cap) {
        grow_nodes(NODES, node_cap + node_grow);
    } else {
        set_node_counts(NODES);
    }
    POS[NODES] = p;
    NODECELLS[NODES].set_count(0);
    NODEFLAGS[NODES] = node_alive;
    NODEKIND[NODES] = 0;
    KINDEX[NODES] = kindex;
    // Called once the base entries are filled, so an override can already read the position and
    // kind of the new node.
    new_node_extras();
    return NODES;
}

// Scans upward, so the lowest matching number wins; n = 0 searches all nodes. The comparison is
// strict: with tol 0 even an identical point gets a new node.
int coremesh::unique_node(const dpoint3& p, double tol, int n) {
    QV_TRACE("coremesh::unique_node");
    if (n == 0) n = NODES;
    for (int i = 1; i <= n && i <= NODES; ++i) {
        const dpoint3& q = POS[i];
        if (std::fabs(p.x - q.x) < tol && std::fabs(p.y - q.y) < tol && std::fabs(p.z - q.z) < tol) return i;
    }
    return new_node(p, 0);
}

void coremesh::kill_node(int n) {
    if (n >= 1 && n <= NODES) NODEFLAGS[n] &= std::uint16_t(~node_alive);
}

// The node row and the material are not set here, so the caller must fill them.
int coremesh::new_cell(int region) {
    QV_TRACE("coremesh::new_cell");
    NCELLS += 1;
    if (NCELLS > cell_cap) {
        grow_cells(NCELLS, cell_cap + cell_grow);
    } else {
        set_cell_counts(NCELLS);
    }
    int c = NCELLS;
    for (int k = 1; k <= cell_dim + 1; ++k) {
        NABOR(c, k) = 0;
        BDID(c, k) = 0;
    }
    CELLFLAGS[c] = cell_alive;
    CELLREG[c] = region;
    XBASIS[c] = linear_basis;
    trim_cell_extras();
    return c;
}

// Takes v counted from 0 into node slots counted from 1, and records each link in both directions,
// node to cell and cell to node.
int coremesh::new_cell_of(const int* v, int k, int region) {
    int c = new_cell(region);
    for (int j = 1; j <= k; ++j) {
        NODIX(c, j) = v[j - 1];
        new_nodecell(v[j - 1], c);
    }
    return c;
}

// Does not touch the cell lists of the nodes; a caller that needs them right must drop the cell
// there first, as delete_cell does. Each call on an existing cell adds to dead_cells, so kill a
// cell once.
void coremesh::kill_cell(int c) {
    QV_TRACE("coremesh::kill_cell");
    if (c < 1) return;
    if (c > NCELLS) {
        free_cell_extras(c);
        return;
    }
    dead_cells += 1;
    // A start cell of the finder may have died: the tree no longer matches.
    cellfinder.built = 0;
    for (int k = 1; k <= cell_dim + 1; ++k) {
        int n = NABOR(c, k);
        if (n > 0) {
            // The neighbour's link back is cleared too, or it would still point at a dead cell.
            replace_nabor(n, c, 0);
            NABOR(c, k) = 0;
        }
    }
    for (int k = 1; k <= nodes_per_cell; ++k) NODIX(c, k) = 0;
    CELLFLAGS[c] = 0;
    CELLREG[c] = 0;
    CELLMAT[c] = 0;
    free_cell_extras(c);
}

void coremesh::delete_cell(int c) {
    QV_TRACE("coremesh::delete_cell");
    if (c < 1 || c > NCELLS) return;
    for (int k = 1; k <= nodes_per_cell; ++k) {
        int m = NODIX(c, k);
        if (m < 1 || m > NODES) continue;
        // Must come before kill_cell, which zeroes the node row this loop reads. A node left with
        // no cell dies as well.
        drop_nodecell(m, c);
        if (NODECELLS[m].count() == 0) kill_node(m);
    }
    kill_cell(c);
}

// Node and neighbour numbers are copied unchanged, so they must mean the same in both meshes. The
// loops use this mesh's dimensions, and neither node cell lists nor hook data are updated.
void coremesh::copy_cell(int dst, const coremesh& m, int src) {
    CELLFLAGS[dst] = m.CELLFLAGS[src];
    CELLREG[dst] = m.CELLREG[src];
    CELLMAT[dst] = m.CELLMAT[src];
    XBASIS[dst] = m.XBASIS[src];
    for (int k = 1; k <= cell_dim + 1; ++k) {
        NABOR(dst, k) = m.NABOR(src, k);
        BDID(dst, k) = m.BDID(src, k);
    }
    for (int k = 1; k <= nodes_per_cell; ++k) NODIX(dst, k) = m.NODIX(src, k);
}

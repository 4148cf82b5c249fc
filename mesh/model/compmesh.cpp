// The computational mesh: construction, the hook overrides that keep the
// added arrays in step with the base arrays, the boundary-condition look-ups
// at edge and joint nodes, the coincident-node check, unique_node by hash
// grid, pair collapse and mesh copy.
#include "mesh/model/compmesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "domain/domain.h"
#include "expr/records/bcs.h"
#include "status/dialog.h"

namespace {

template <class... A>
std::string fmt(const char* f, A... a) {
    int n = std::snprintf(nullptr, 0, f, a...);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) std::snprintf(s.data(), s.size() + 1, f, a...);
    return s;
}

FILE* log_stream() { return current_context()->log_stream; }

// The compact number text of the report columns.
std::string number(double x) {
    // A bstring without text gives an empty string, as std::string must not be built from a null
    // pointer.
    bstring b;
    b.assign_double(x);
    return b.text ? std::string(b.text) : std::string();
}

// Linear interpolation over the vertices of the placed cell.
double vertex_interpolation(const cell_point& r, const dvector& v, meshbasis::selector) {
    // Node numbers count from 1 but natural coordinates from 0, hence the k - 1. Only the dim + 1
    // vertices take part, whatever the basis, and a vertex with no entry in v adds nothing to the
    // sum.
    const cell_record* e = r.elem;
    if (!e) return 0;
    double s = 0;
    for (int k = 1; k <= e->dim + 1 && k <= e->nodes; ++k) {
        int n = e->nodix[k];
        if (n >= 1 && n <= v.count()) s += r.natural[k - 1] * v[n];
    }
    return s;
}

// One hook shared by all meshes; interpolate_node_values calls it for each solution vector.
node_value_interpolator value_interpolator = vertex_interpolation;

// Triangle sides by their two end vertices (side k opposite vertex k).
constexpr int tri_side[3][2] = {{2, 3}, {3, 1}, {1, 2}};
// Tetrahedron edges by their end vertices.
constexpr int tet_edge[6][2] = {{2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};

}  // namespace

int mesh_run::pause_quit(const char* message) { return Dialog::editcontinue("Mesh", message); }

// The gap goes to the log when there is one, while the dialog text names the two neighbouring
// surfaces, s and s + 1. The answer to the dialog is not passed on to the caller.
void mesh_run::cross_layers(int s, dpoint p, double gap) {
    if (FILE* f = current_context()->log_stream) std::fprintf(f, "Height difference %g\n", gap);
    char text[160];
    std::snprintf(text, sizeof text, "Surfaces %d and %d are crossed at (%g,%g)\n", s, s + 1, p.x, p.y);
    pause_quit(text);
}

void mesh_run::warn(const char* message) {
    if (FILE* f = current_context()->log_stream) std::fprintf(f, "Warning: %s\n", message ? message : "");
}

// Returns the previous function so that a caller can put it back later; passing null selects the
// linear vertex rule again.
node_value_interpolator set_node_value_interpolator(node_value_interpolator f) {
    node_value_interpolator old = value_interpolator;
    value_interpolator = f ? f : vertex_interpolation;
    return old;
}

// The run may be null, and the methods that use it test for that. The scale and image flags decide
// whether SCALE, and IMAGE with TWIN, are kept in step with the nodes.
compmesh::compmesh(mesh_run* run, meshbasis::selector b, bool scale, bool image) : coremesh(b) {
    pde = run;
    target_basis = b;
    keep_scale = scale ? 1 : 0;
    keep_image = image ? 1 : 0;
    link_splits = 0;
}

compmesh::~compmesh() {
    // The mesh only refers to the solution vectors. Their pointers are cleared over the whole
    // capacity, not just the count, before the list itself is released.
    for (int k = 1; k <= ULIST.capacity(); ++k) ULIST[k] = nullptr;
    FACEPAIRS.release();
    DONEPAIR2.release();
    DONEPAIR1.release();
    COMMONCELLS.release();
    COPYMAP.release();
    BLIST.Release();
    JOINTNODE.release();
    ULIST.release();
    SPLITNODE.Release();
    MEASURE.release();
    SCALE.release();
    TWIN.release();
    IMAGE.release();
}

// ---- reports ----

void compmesh::print_extra(FILE* f) {
    QV_TRACE("compmesh::print_extra");
    if (dom) {
        dom->print(f, "");
        for (int e = 1; e <= BLIST.count(); ++e) print_edge(f, e, BLIST[e], "");
        if (dom->periodics.count > 0) dom->periodics.print(f, "PERIODIC RECORDS");
    }
    std::fflush(f);
}

void compmesh::print_cell_extra(FILE* f, int c) {
    if (c < 1 || c > SPLITNODE.count()) return;
    const lvector& s = SPLITNODE[c];
    std::fprintf(f, " (%d)", s.count());
    // The split nodes are printed in hexadecimal, the count before them in decimal.
    for (int k = 1; k <= s.count(); ++k) std::fprintf(f, "%3x", unsigned(s[k]));
}

int compmesh::print_node_extra(FILE* f, int n) {
    if (n >= 1 && n <= SCALE.count()) std::fprintf(f, "| %10s ", number(SCALE[n]).c_str());
    else std::fprintf(f, "| (null)    ");
    std::fprintf(f, "| %5d ", n >= 1 && n <= IMAGE.count() ? IMAGE[n] : 0);
    // The width of the two columns: 13 characters from the scale and 8 from the image number.
    return 21;
}

void compmesh::print_sizes(const char* heading) const {
    FILE* f = log_stream();
    std::fprintf(f,
                 "SIZES(%s): NODES(%d,%d) NCELLS(%d,%d) POS(%d) NODEFLAGS(%d) NODEKIND(%d) KINDEX(%d) "
                 "CELLFLAGS(%d) CELLREG(%d) \n",
                 heading ? heading : "", NODES, node_cap, NCELLS, cell_cap, POS.count(), NODEFLAGS.count(),
                 NODEKIND.count(), KINDEX.count(), CELLFLAGS.count(), CELLREG.count());
    std::fprintf(f, "      NODIX(%d) NABOR(%d) BDID(%d)\n", NODIX.rows(), NABOR.rows(), BDID.rows());
    std::fprintf(f, "      IMAGE(%d) SCALE(%d) CELLMAT(%d) XBASIS(%d) SPLITNODE(%d) MEASURE(%d) \n",
                 IMAGE.count(), SCALE.count(), CELLMAT.count(), XBASIS.count(), SPLITNODE.count(),
                 MEASURE.count());
}

// ---- cell extras ----

void compmesh::resize_cell_extras() {
    // MEASURE is left alone when its count and capacity already fit the cells, whereas SPLITNODE
    // is passed on for resizing each time.
    if (!(MEASURE.count() == NCELLS && MEASURE.capacity() >= cell_cap)) MEASURE.resize(NCELLS, cell_cap);
    SPLITNODE.Resize(NCELLS, cell_cap);
}

void compmesh::trim_cell_extras() {
    // Only the counts change here, and the minimum keeps a count from exceeding the capacity of
    // its array.
    MEASURE.set_count(std::min(NCELLS, MEASURE.capacity()));
    SPLITNODE.set_count(std::min(NCELLS, SPLITNODE.capacity()));
}

void compmesh::free_cell_extras(int c) {
    // Gives back the memory of this cell's list; the slot in SPLITNODE remains, so the other cells
    // keep their numbers.
    if (c >= 1 && c <= SPLITNODE.count() && SPLITNODE[c].capacity() > 0) SPLITNODE[c].release();
}

void compmesh::copy_cell_extras(int dst, int src) {
    // The two arrays are range-checked separately, so a cell missing from one is still copied in
    // the other. The list is copied entry by entry and the cells never share storage.
    if (src >= 1 && src <= MEASURE.count() && dst >= 1 && dst <= MEASURE.count()) MEASURE[dst] = MEASURE[src];
    if (src < 1 || src > SPLITNODE.count() || dst < 1 || dst > SPLITNODE.count()) return;
    lvector& to = SPLITNODE[dst];
    const lvector& from = SPLITNODE[src];
    if (to.count() != from.count()) to.resize(from.count());
    for (int k = 1; k <= from.count(); ++k) to[k] = from[k];
}

int compmesh::cell_order(int c) {
    if (c < 1 || c > XBASIS.count()) return 0;
    int b = XBASIS[c];
    return meshbasis::known(b) ? meshbasis::order[b] : 0;
}

double compmesh::scale_size(int c, double size) {
    if (!keep_scale || c < 1 || c > NCELLS) return size;
    if (NODIX(c, 1) < 1 || (nodes_per_cell > 1 && NODIX(c, 2) < 1)) return size;
    int v = cell_dim + 1;
    double m = 0;
    int used = 0;
    for (int k = 1; k <= v && k <= nodes_per_cell; ++k) {
        int n = NODIX(c, k);
        // Vertices without a scale are left out of the mean rather than counted as zero, which
        // would lower it.
        if (n < 1 || n > SCALE.count()) continue;
        m += SCALE[n];
        ++used;
    }
    if (used == 0) return size;
    m /= used;
    // Written as a negation so that a NaN mean is rejected along with zero and negative ones.
    if (!(m > 0)) return size;
    switch (cell_dim) {
    case 1: return size / m;
    case 2: return size / (0.433 * m * m);
    case 3: return size / (0.11785 * m * m * m);
    default: return size;
    }
}

// NCELLS must already be the new count while map still has the old length: the lists between the
// two are released before the counts drop, as they are out of reach afterwards. map[c] is the new
// number of old cell c, and a value below 1 means the cell is gone.
void compmesh::cell_compress(const lvector& map) {
    int old = map.count();
    for (int c = NCELLS + 1; c <= old && c <= SPLITNODE.count(); ++c)
        if (SPLITNODE[c].capacity() > 0) SPLITNODE[c].release();
    SPLITNODE.set_count(std::min(NCELLS, SPLITNODE.capacity()));
    MEASURE.set_count(std::min(NCELLS, MEASURE.capacity()));
    // The cell numbers kept by the mesh follow the new numbering.
    int w = 0;
    for (int i = 1; i <= COMMONCELLS.count(); ++i) {
        // Compacts the list in place; w never passes i, so no entry is overwritten before it is
        // read. With entries 3, 5, 7 and map[3] = 2, map[5] = 0, map[7] = 4 the list becomes 2, 4.
        int c = COMMONCELLS[i];
        int now = c >= 1 && c <= old ? map[c] : 0;
        if (now > 0) COMMONCELLS[++w] = now;
    }
    COMMONCELLS.set_count(w);
    // The run is told last, when the mesh's own lists already use the new numbers.
    if (pde) pde->cells_renumbered(map);
}

// ---- node extras ----

// ALTPOS to the node count and capacity; nodes it did not hold yet take their own positions.
static void track_alternate(compmesh& m) {
    // The minimum also covers a mesh that has shrunk. With 10 stored positions and 12 nodes,
    // entries 1..10 are kept and 11 and 12 are copied from POS, so those two start with no
    // displacement.
    dpoint3vector& a = m.ALTPOS;
    const int had = std::min(a.count(), m.NODES);
    if (a.capacity() < m.node_cap) a.resize(had, m.node_cap);
    a.set_count(m.NODES);
    for (int n = had + 1; n <= m.NODES; ++n) a[n] = m.POS[n];
}

// A filled ALTPOS is what switches on the alternate positions: the other methods update it only
// when moving is set and its count is above zero.
void compmesh::save_alternate() {
    track_alternate(*this);
    for (int n = 1; n <= NODES; ++n) ALTPOS[n] = POS[n];
}

void compmesh::resize_node_extras() {
    // Both tests matter: the count must equal NODES, and the capacity must reach node_cap so that
    // nodes can be appended without another resize.
    auto fits = [&](auto& v) { return v.count() == NODES && v.capacity() >= node_cap; };
    if (moving && ALTPOS.count() > 0 && !fits(ALTPOS)) track_alternate(*this);
    if (keep_image) {
        if (!fits(IMAGE)) IMAGE.resize(NODES, node_cap);
        if (!fits(TWIN)) TWIN.resize(NODES, node_cap);
    }
    if (keep_scale && !fits(SCALE)) SCALE.resize(NODES, node_cap);
    // ULIST may contain null entries, which are skipped; the vectors themselves are resized in
    // place, so their holders see the new length.
    for (int k = 1; k <= ULIST.count(); ++k)
        if (dvector* v = ULIST[k]; v && !fits(*v)) v->resize(NODES, node_cap);
}

// Expects NODES to include the new node already, as its number is used as the index. Storage is
// enlarged only when the capacity is short; otherwise raising the count is enough.
void compmesh::new_node_extras() {
    if (moving && ALTPOS.count() > 0) track_alternate(*this);
    if (keep_image) {
        if (IMAGE.capacity() < NODES || TWIN.capacity() < NODES) resize_node_extras();
        IMAGE.set_count(NODES);
        TWIN.set_count(NODES);
        // Set explicitly so that the new node starts without an image or twin, whatever the slot
        // held before.
        IMAGE[NODES] = 0;
        TWIN[NODES] = 0;
    }
    if (keep_scale) {
        if (SCALE.capacity() < NODES) SCALE.resize(NODES, node_cap);
        SCALE.set_count(NODES);
    }
    for (int k = 1; k <= ULIST.count(); ++k)
        if (dvector* v = ULIST[k]) {
            if (v->capacity() < NODES) v->resize(NODES, node_cap);
            v->set_count(NODES);
        }
}

// The boundary number of a side refers to a joint, an edge or a face depending on the cell
// dimension, so each case checks it against its own list. A number below 1 means the side has no
// boundary entry and can't be periodic.
bool compmesh::periodic_side(int c, int side) const {
    if (!dom || c < 1 || c > NCELLS || side < 1 || side > cell_dim + 1) return false;
    int b = BDID(c, side);
    if (b < 1) return false;
    switch (cell_dim) {
    case 1:
        if (b > dom->joints.count) return false;
        return dom->joints[b].periodic >= 1 || dom->joints[b].rimage >= 1;
    case 2:
        if (b > dom->edges.count) return false;
        return dom->edges[b].periodic >= 1 || dom->edges[b].rimage >= 1;
    case 3:
        if (b > dom->faces.count) return false;
        return dom->faces[b].periodic >= 1 || dom->faces[b].rimage >= 1;
    default:
        return false;
    }
}

void compmesh::interpolate_node_values(int n, cell_point& r) {
    QV_TRACE("compmesh::interpolate_node_values");
    if (n < 1 || n > NODES) return;
    const dpoint3& p = POS[n];
    double q[3] = {p.x, p.y, p.z};
    // The position is located once, and the same placement then serves all solution vectors and
    // the alternate position.
    r.locate(q, 0);
    for (int k = 1; k <= ULIST.count(); ++k) {
        dvector* v = ULIST[k];
        if (!v) continue;
        // A vector too short for the node count is treated as an internal error and not enlarged
        // here; new_node_extras is the place where vectors grow. The count is raised before the
        // write so that entry n is within it.
        if (NODES > v->capacity()) {
            std::fprintf(log_stream(), "NODES = %d  ULIST[%d} LIMIT = %d\n", NODES, k, v->capacity());
            Thrower::internal_error("Short Ulist");
        }
        v->set_count(NODES);
        (*v)[n] = value_interpolator(r, *v, basis);
    }
    // The alternate position: the node's own, moved by the vertices' displacement interpolated linearly.
    if (moving && r.elem && ALTPOS.count() >= NODES) {
        // Interpolates the displacement ALTPOS - POS and not ALTPOS itself, so a node off the
        // straight cell keeps its offset. On a line with vertex displacements 0.2 and 0.4 and
        // natural coordinates 0.5 and 0.5, the node moves by 0.3.
        dpoint3 d{0, 0, 0};
        const int nv = cell_dim + 1;
        for (int v = 1; v <= nv && v <= r.elem->nodix.count(); ++v) {
            int k = r.elem->nodix[v];
            if (k >= 1 && k <= NODES) d = d + r.natural[v - 1] * (ALTPOS[k] - POS[k]);
        }
        ALTPOS[n] = POS[n] + d;
    }
}

void compmesh::load_cell(cell_record& e, int c) const {
    // A cell's own basis wins; a zero or absent entry in XBASIS means the basis of the mesh.
    // own_measure uses the same rule, and the two should stay alike.
    meshbasis::selector b = c >= 1 && c <= XBASIS.count() && XBASIS[c] ? XBASIS[c] : basis;
    load_element(e, c, b, POS);
}

double compmesh::own_measure(int c) {
    meshbasis::selector b = c >= 1 && c <= XBASIS.count() && XBASIS[c] ? XBASIS[c] : basis;
    return cell_measure(c, b);
}

void compmesh::test_interrupt() {
    if (pde) pde->test_interrupt();
}

int compmesh::pause_quit(const char* message) {
    QV_TRACE("compmesh::pause_quit");
    // An attached run answers in place of the base class, so it can replace the dialog.
    if (pde) return pde->pause_quit(message);
    return coremesh::pause_quit(message);
}

// ---- checks ----

ServiceThreadVector* compmesh::check_workers() const { return pde ? pde->worker_pool() : nullptr; }

void compmesh::check_mesh(meshbasis::selector b, int flags) {
    QV_TRACE("compmesh::check_mesh");
    // With images kept, bit 128 is withheld from the base check, because the pair search below
    // knows how to excuse image and twin nodes.
    coremesh::check_mesh(b, keep_image ? (flags & ~128) : flags);
    if (!(flags & 128)) return;
    report_faults = 1;
    compute_bounds();
    dpoint3 d = bounds.max - bounds.min;
    // The tolerance follows the size of the mesh: a bounding box of 3 by 4 by 0 has a diagonal of
    // 5 and gives 5e-6. The bounds must be computed just before, since nodes may have moved.
    double t = 1e-6 * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // The pairs are found through the hash grid of unique_node's kind, in the
    // order of the plain double loop over i < j.
    // No two nodes lie closer than a tolerance of 0 (or of a NaN bound).
    if (!(t > 0)) return;
    // With cells as wide as the tolerance, two nodes closer than it are at most one cell apart on
    // each axis, so the 27 cells around a node are enough.
    const double h = t;
    std::unordered_map<std::uint64_t, std::vector<int>> cells;
    auto key = [&](const dpoint3& p, int di, int dj, int dk) {
        return grid_key(cell_index(p.x, h) + di, cell_index(p.y, h) + dj, cell_index(p.z, h) + dk);
    };
    for (int j = 1; j <= NODES; ++j) {
        if (!(NODEFLAGS[j] & node_alive)) continue;
        if (!(std::isfinite(POS[j].x) && std::isfinite(POS[j].y) && std::isfinite(POS[j].z))) continue;
        if (j % 256 == 0) test_interrupt();
        const dpoint3& q = POS[j];
        std::vector<int> found;
        for (int di = -1; di <= 1; ++di)
            for (int dj = -1; dj <= 1; ++dj)
                for (int dk = -1; dk <= 1; ++dk) {
                    auto it = cells.find(key(q, di, dj, dk));
                    if (it == cells.end()) continue;
                    for (int i : it->second) {
                        dpoint3 e = POS[i] - q;
                        // The distance decides, not the cell: neighbouring cells and shared keys
                        // also deliver nodes that are too far away.
                        if (std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z) < t) found.push_back(i);
                    }
                }
        // Candidates arrive in the order of the cells, so sorting is what restores ascending i in
        // the report.
        std::sort(found.begin(), found.end());
        for (int i : found) {
            // A pair is excused only when both nodes name each other as image or as twin; a
            // one-sided link is still reported. The range test reads IMAGE alone, so TWIN must
            // have the same count, as resize_node_extras arranges.
            if (keep_image && i <= IMAGE.count() && j <= IMAGE.count() &&
                ((IMAGE[i] == j && IMAGE[j] == i) || (TWIN[i] == j && TWIN[j] == i)))
                continue;
            eek_duplicate(i, j);
        }
        // Added after its own search, so a node meets only lower numbers: it is never compared
        // with itself and each pair turns up once.
        cells[key(q, 0, 0, 0)].push_back(j);
    }
}

// ---- boundary conditions ----

int compmesh::common_edge(int a, int b) const {
    // The domain can also relate nodes of different kinds, such as a joint and an edge. Without
    // it, only two nodes of kind 2 with the same index count as sharing an edge.
    if (dom) return dom->common_edge(NODEKIND[a], KINDEX[a], NODEKIND[b], KINDEX[b]);
    if (NODEKIND[a] == 2 && NODEKIND[b] == 2 && KINDEX[a] == KINDEX[b]) return KINDEX[a];
    return 0;
}

// In three dimensions a jump condition on the edge gives way to a value condition on a face
// touching the node. The first such face in the order of NODECELLS is taken, and the edge's own
// condition stands if there is none. NODECELLS must be up to date.
int compmesh::edge_node_bc(int n, int edge, int v, const bcs& store) const {
    if (!dom) return 0;
    int b = dom->edge_bc(edge, v, store);
    if (cell_dim != 3 || b < 1 || store[b].kind != bc_jump) return b;
    const lvector& cells = NODECELLS[n];
    for (int i = 1; i <= cells.count(); ++i) {
        int c = cells[i];
        for (int k = 1; k <= 4; ++k) {
            if (!node_on_face(n, k, c)) continue;
            int f = BDID(c, k);
            if (f < 1) continue;
            int g = dom->face_bc(f, v, store);
            if (g >= 1 && store[g].kind == bc_value) return g;
        }
    }
    return b;
}

// Applies the rule of edge_node_bc to a joint: a jump condition yields to a value condition on an
// adjoining edge or face. Conditions of another kind, and one-dimensional meshes, return at once.
int compmesh::joint_node_bc(int n, int joint, int v, const bcs& store) const {
    if (!dom) return 0;
    int b = dom->joint_bc(joint, v, store);
    if (cell_dim < 2 || b < 1 || store[b].kind != bc_jump) return b;
    const lvector& cells = NODECELLS[n];
    for (int i = 1; i <= cells.count(); ++i) {
        int c = cells[i];
        if (cell_dim == 2) {
            for (int k = 1; k <= 3; ++k) {
                if (NODIX(c, tri_side[k - 1][0]) != n && NODIX(c, tri_side[k - 1][1]) != n) continue;
                int e = BDID(c, k);
                if (e < 1) continue;
                int g = dom->edge_bc(e, v, store);
                if (g >= 1 && store[g].kind == bc_value) return g;
            }
        } else if (cell_dim == 3) {
            for (int k = 1; k <= 4; ++k) {
                const std::uint8_t* fv = meshbasis::tet_faces[k - 1];
                // Side k of a cell is the face opposite vertex k, so its corners come from
                // tet_faces while its boundary number comes from BDID.
                if (NODIX(c, fv[0]) != n && NODIX(c, fv[1]) != n && NODIX(c, fv[2]) != n) continue;
                int f = BDID(c, k);
                if (f < 1) continue;
                int g = dom->face_bc(f, v, store);
                if (g >= 1 && store[g].kind == bc_value) return g;
            }
            // Domain edges are searched as well, since a cell can touch one along a tetrahedron
            // edge without having a face on the boundary. Within each cell the faces come first.
            for (const auto& ed : tet_edge) {
                int a = NODIX(c, ed[0]), d = NODIX(c, ed[1]);
                if (a != n && d != n) continue;
                int e = common_edge(a, d);
                if (e < 1) continue;
                int g = dom->edge_bc(e, v, store);
                if (g >= 1 && store[g].kind == bc_value) return g;
            }
        }
    }
    return b;
}

// ---- unique_node ----

long long compmesh::cell_index(double v, double h) {
    // Rounding down keeps all cells equally wide across zero: -0.3 with h = 0.2 gives -2, where
    // truncation would give -1. NaN maps to 0, and large values are clamped because converting an
    // out-of-range double to an integer is undefined.
    double q = std::floor(v / h);
    if (q != q) return 0;
    constexpr double limit = 4e18;
    if (q > limit) return (long long)limit;
    if (q < -limit) return -(long long)limit;
    return (long long)q;
}

std::uint64_t compmesh::grid_key(long long i, long long j, long long k) const {
    // Three 21-bit fields; cells far apart may share a key, which only adds candidates.
    auto f = [](long long v) { return std::uint64_t(v) & 0x1fffffULL; };
    // Masking makes indices 2097152 apart coincide and turns -1 into 0x1fffff. Callers must
    // therefore still compare positions.
    return (f(i) << 42) | (f(j) << 21) | f(k);
}

// Nodes must be inserted in the order 1, 2, 3 and so on, because placed and next are indexed by n
// - 1. A node with a non-finite position still gets its entries, which keeps that numbering, but
// joins no cell.
void compmesh::grid_insert(int n) {
    const dpoint3& p = POS[n];
    grid_.placed.push_back(p);
    grid_.next.push_back(0);
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) return;
    double h = grid_.h;
    long long k = grid_.xy ? 0 : cell_index(p.z, h);
    // A new cell starts with head 0, which ends the chain. If nodes 2 and 7 fall in one cell, the
    // head is 7, next[6] is 2 and next[1] is 0, so chains run from the newest node to the oldest.
    int& head = grid_.cells[grid_key(cell_index(p.x, h), cell_index(p.y, h), k)];
    grid_.next.back() = head;
    head = n;
}

void compmesh::grid_build(double tol, bool xy) {
    grid_.cells.clear();
    grid_.placed.clear();
    // At this width the search box of half-width tol touches at most two cells per axis when the
    // grid is new.
    grid_.h = 2 * tol;
    grid_.xy = xy;
    grid_.indexed = 0;
    grid_.next.clear();
    grid_.placed.reserve(std::size_t(NODES));
    grid_.next.reserve(std::size_t(NODES));
    grid_.cells.reserve(std::size_t(NODES));
    for (int n = 1; n <= NODES; ++n) grid_insert(n);
    grid_.indexed = NODES;
}

void compmesh::forget_node_grid() {
    grid_.cells.clear();
    grid_.placed.clear();
    grid_.next.clear();
    // A width of 0 marks the grid as dropped, and the next search with a positive tolerance builds
    // it again.
    grid_.h = 0;
    grid_.indexed = 0;
}

// Returns the lowest-numbered node among 1..n within tol of p on each axis, or appends a new one.
// An n outside 1..NODES means all nodes. Without a positive tolerance or a finite point, no search
// is made and a node is always added.
int compmesh::unique_of(const dpoint3& p, double tol, int n, bool xy) {
    if (n <= 0 || n > NODES) n = NODES;
    if (!(tol > 0) || n == 0 || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        int m = new_node(p, 0);
        // The new node is indexed only if the grid already held all nodes before it; otherwise a
        // gap would shift the numbering of placed and next.
        if (grid_.h > 0 && grid_.indexed == m - 1) {
            grid_insert(m);
            grid_.indexed = m;
        }
        return m;
    }
    // The grid is rebuilt when the tolerance outgrows or falls far below its
    // cells, when nodes were removed, or when it was dropped; nodes appended
    // since are added.
    bool rebuild = grid_.h <= 0 || grid_.xy != xy || tol > 2 * grid_.h || tol < grid_.h / 16 ||
                   grid_.indexed > NODES;
    // A grid of width 0.2, built for a tolerance of 0.1, is reused for tolerances from 0.0125 to
    // 0.4. The second pass runs only after a rebuild forced by a moved node.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (rebuild) grid_build(tol, xy);
        while (grid_.indexed < NODES) grid_insert(++grid_.indexed);
        // The cells that the box of half-width tol about p touches: at most
        // five per axis (the cells are at least tol / 2 wide).
        const double h = grid_.h;
        const long long i0 = cell_index(p.x - tol, h), i1 = cell_index(p.x + tol, h);
        const long long j0 = cell_index(p.y - tol, h), j1 = cell_index(p.y + tol, h);
        // In xy mode the third index is 0, the same value grid_insert uses, so nodes of all
        // heights share a cell.
        const long long k0 = xy ? 0 : cell_index(p.z - tol, h), k1 = xy ? 0 : cell_index(p.z + tol, h);
        int best = 0;
        bool stale = false;
        for (long long i = i0; i <= i1; ++i)
            for (long long j = j0; j <= j1; ++j)
                for (long long k = k0; k <= k1; ++k) {
                    auto it = grid_.cells.find(grid_key(i, j, k));
                    if (it == grid_.cells.end()) continue;
                    for (int m = it->second; m; m = grid_.next[std::size_t(m - 1)]) {
                        // Keeping the lowest number makes the result independent of the order in
                        // which cells and chains are visited.
                        if (m > n || (best && m >= best)) continue;
                        const dpoint3& q = POS[m];
                        const dpoint3& placed = grid_.placed[std::size_t(m - 1)];
                        // Only the nodes the search visits are compared with their indexed
                        // positions, so code that replaces positions wholesale should call
                        // forget_node_grid, as copy_mesh does.
                        if (!(q.x == placed.x && q.y == placed.y && q.z == placed.z)) stale = true;
                        // The test is strict and made per axis, so it accepts a box and not a
                        // ball: with tol 0.1, offsets of 0.09 on all three axes match although the
                        // distance is about 0.156.
                        if (std::fabs(p.x - q.x) < tol && std::fabs(p.y - q.y) < tol &&
                            (xy || std::fabs(p.z - q.z) < tol))
                            best = m;
                    }
                }
        // A node found to have moved since it was indexed means the grid is
        // out of date: build it again and search once more.
        if (stale && attempt == 0) {
            rebuild = true;
            continue;
        }
        if (best) return best;
        break;
    }
    int m = new_node(p, 0);
    if (grid_.indexed == m - 1) {
        grid_insert(m);
        grid_.indexed = m;
    }
    return m;
}

int compmesh::unique_node(const dpoint3& p, double tol, int n) {
    QV_TRACE("compmesh::unique_node");
    return unique_of(p, tol, n, false);
}

// Finds a node at any height above or below p, while a newly added node still takes p's own z.
// Alternating with unique_node on one mesh rebuilds the grid at each change.
int compmesh::unique_node_xy(const dpoint3& p, double tol, int n) {
    QV_TRACE("compmesh::unique_node_xy");
    return unique_of(p, tol, n, true);
}

// ---- edits ----

int compmesh::collapse_pair(int a, int b, lvector& l1, lvector& l2) {
    QV_TRACE("compmesh::collapse_pair");
    // Two nodes of non-zero kind are never merged, and 0 reports the refusal. If just one has such
    // a kind, the swap makes it the survivor, so callers must go on with the returned number and
    // not assume it is their first argument.
    if (NODEKIND[a] != 0 && NODEKIND[b] != 0) return 0;
    if (NODEKIND[b] != 0) std::swap(a, b);
    merge_nodes(a, b, l1, l2);
    return a;
}

int compmesh::collapse_pair2(int a, int b, lvector& list) {
    QV_TRACE("compmesh::collapse_pair2");
    if (NODEKIND[a] != 0 && NODEKIND[b] != 0) return 0;
    if (NODEKIND[b] != 0) std::swap(a, b);
    lvector common;
    common_cells(common, a, b);
    // An edge may have fewer than two common cells, as on the border of a triangle mesh; a missing
    // cell is passed as 0.
    int c1 = common.count() >= 1 ? common[1] : 0;
    int c2 = common.count() >= 2 ? common[2] : 0;
    collapse_edge(a, b, c1, c2, list);
    return a;
}

void compmesh::copy_mesh(const compmesh& other, int mask) {
    QV_TRACE("compmesh::copy_mesh");
    // The base arrays come first, then the added ones are resized and filled one by one to match
    // the other mesh.
    copy_from(other);
    target_basis = other.target_basis;
    // Both meshes then point to the same domain, so it must outlive each of them.
    dom = other.dom;
    IMAGE.resize(other.IMAGE.count());
    for (int i = 1; i <= other.IMAGE.count(); ++i) IMAGE[i] = other.IMAGE[i];
    TWIN.resize(other.TWIN.count());
    for (int i = 1; i <= other.TWIN.count(); ++i) TWIN[i] = other.TWIN[i];
    SCALE.resize(other.SCALE.count());
    for (int i = 1; i <= other.SCALE.count(); ++i) SCALE[i] = other.SCALE[i];
    CELLMAT.resize(other.CELLMAT.count());
    for (int i = 1; i <= other.CELLMAT.count(); ++i) CELLMAT[i] = other.CELLMAT[i];
    SPLITNODE.Resize(other.SPLITNODE.count());
    for (int c = 1; c <= other.SPLITNODE.count(); ++c) {
        // Each list is copied by value, so later splits in one mesh do not show in the other.
        SPLITNODE[c].resize(other.SPLITNODE[c].count());
        for (int k = 1; k <= other.SPLITNODE[c].count(); ++k) SPLITNODE[c][k] = other.SPLITNODE[c][k];
    }
    MEASURE.resize(other.MEASURE.count());
    for (int i = 1; i <= other.MEASURE.count(); ++i) MEASURE[i] = other.MEASURE[i];
    JOINTNODE.resize(other.JOINTNODE.count());
    for (int i = 1; i <= other.JOINTNODE.count(); ++i) JOINTNODE[i] = other.JOINTNODE[i];
    ALTPOS.resize(other.ALTPOS.count());
    for (int i = 1; i <= other.ALTPOS.count(); ++i) ALTPOS[i] = other.ALTPOS[i];
    curved = other.curved;
    curve_all = other.curve_all;
    moving = other.moving;
    keep_scale = other.keep_scale;
    // The grid still describes the positions from before the copy, so it is dropped ahead of any
    // later search.
    forget_node_grid();
    // The check runs on the finished copy; a mask of 0 skips it.
    if (mask) check_mesh(basis, mask);
}

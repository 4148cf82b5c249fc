// Cut-plane plot meshes (plots/meshes/cutplane.h).
#include "plots/meshes/cutplane.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/linearise.h"
#include "mesh/refine/refine.h"
#include "mesh/refine/refine3.h"
#include "numeric/geometry/plane.h"
#include "plots/meshes/cutframe.h"
#include "plots/meshes/plotmesh.h"

namespace {

// Finds the first node within tol of a point in every coordinate, or makes
// one: the rule of coremesh::unique_node, through a hash grid of buckets of
// 2 tol so that a slice costs no search over all nodes.
class node_index {
public:
    // The mesh is held by reference and must outlive the index. tol must be positive, since key
    // divides by 2 tol. Nodes added to the mesh by other means are not found.
    node_index(coremesh& m, double tol) : m_(m), tol_(tol), size_(2 * tol) {}

    // A node within tol differs by less than one bucket width in each coordinate, so it lies in
    // the point's own bucket or one of the 26 around it. Returns a node number above 0; 0 serves
    // inside as the mark for none found.
    int find_or_make(const dpoint3& p) {
        const long long ix = key(p.x), iy = key(p.y), iz = key(p.z);
        int best = 0;
        for (long long a = ix - 1; a <= ix + 1; ++a)
            for (long long b = iy - 1; b <= iy + 1; ++b)
                for (long long c = iz - 1; c <= iz + 1; ++c) {
                    // Different grid cells may share a hash value. That only lengthens a list,
                    // because the coordinates are compared below before a node is accepted.
                    auto it = buckets_.find(hash(a, b, c));
                    if (it == buckets_.end()) continue;
                    for (int n : it->second) {
                        const dpoint3& q = m_.POS[n];
                        // The lowest matching number wins, so the result does not depend on the
                        // order in which the buckets are visited.
                        if (std::fabs(p.x - q.x) < tol_ && std::fabs(p.y - q.y) < tol_ && std::fabs(p.z - q.z) < tol_ &&
                            (best == 0 || n < best))
                            best = n;
                    }
                }
        if (best) return best;
        const int n = m_.new_node(p, 0);
        buckets_[hash(ix, iy, iz)].push_back(n);
        return n;
    }

private:
    long long key(double x) const { return (long long)std::floor(x / size_); }
    // The casts to unsigned make negative keys and overflowing products wrap in a defined way.
    static std::uint64_t hash(long long a, long long b, long long c) {
        return std::uint64_t(a) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(b) * 0xC2B2AE3D27D4EB4Full ^
               std::uint64_t(c) * 0x165667B19E3779F9ull;
    }
    coremesh& m_;
    double tol_, size_;
    std::unordered_map<std::uint64_t, std::vector<int>> buckets_;
};

// The base-region and layer numbers of a computational region.
int base_region(const compmesh& m, int r) {
    // Without a domain, or with a number outside its region list, the region stands for itself;
    // layer_of gives 0 in the same cases.
    if (m.dom && r >= 1 && r <= m.dom->regions.count) return m.dom->regions[r].baseregion;
    return r;
}
int layer_of(const compmesh& m, int r) {
    if (m.dom && r >= 1 && r <= m.dom->regions.count) return m.dom->regions[r].layer;
    return 0;
}

// The number of set bits of a four-bit vertex mask.
int bits(unsigned mask) { return int((mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1) + ((mask >> 3) & 1)); }

// The largest boundary id of T's faces that hold every vertex of the mask,
// leaving out the face opposite vertex `skip` (0 none); faces are numbered by
// their opposite vertex.
int face_id(const coremesh& m, int T, unsigned mask, int skip) {
    int id = 0;
    for (int k = 1; k <= 4; ++k) {
        // Face k lacks vertex k, so it cannot hold a mask that contains that vertex. A mask of
        // vertices 1 and 2 leaves faces 3 and 4 to be compared.
        if (k == skip || (mask & (1u << (k - 1)))) continue;
        id = std::max(id, m.BDID(T, k));
    }
    return id;
}

// One point of a slice: its node and the vertices of T it lies on.
struct slice_point {
    int node = 0;
    // One bit for a point at a vertex, two for a crossing on an edge. The union of two points'
    // masks tells which face of T their connecting side runs in.
    unsigned mask = 0;
};

// Whether reference cell c reaches into the zoom window: the box of its
// nodes' plane positions meets the window (a cell whose nodes all lie
// outside can still cover a corner or cross the window).
bool reaches_window(const plotbase& pb, const compmesh& m, int c, const std::vector<dpoint>& at) {
    // keepbox holds x min, y min, x max, y max, unlike zoombox, whose maxima start at index 3.
    // Touching the window counts as reaching it, and the box test may accept a cell that only
    // passes near a corner.
    const double* kb = pb.keepbox;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (int j = 1; j <= m.nodes_per_cell; ++j) {
        const dpoint& q = at[std::size_t(m.NODIX(c, j))];
        lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
        lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
    }
    return lo[0] <= kb[2] && kb[0] <= hi[0] && lo[1] <= kb[3] && kb[1] <= hi[1];
}

}  // namespace

namespace plotbase3 {

// Measured on the reference mesh rather than on the plot's copy, so that selection, filtering and
// slicing share one tolerance while the copy is refined and thinned.
double cut_tolerance(const plotbase& pb) {
    const compmesh& m = *pb.refmesh;
    if (m.dom && m.dom->bounds.fuzz > 0) return m.dom->bounds.fuzz;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const double p[3] = {m.POS[n].x, m.POS[n].y, m.POS[n].z};
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    double d2 = 0;
    for (int k = 0; k < 3; ++k)
        if (hi[k] >= lo[k]) d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    // A bounding box with a diagonal of 2 gives 2e-7. With no live nodes, or all of them at one
    // point, d2 is 0 and the fixed value keeps the tolerance positive, as node_index needs.
    return d2 > 0 ? 1e-7 * std::sqrt(d2) : 1e-12;
}

// Only sets marks, so selnodes must have been cleared before. The box covers whole selected cells,
// not just their slice, and stays inverted when no cell is selected.
void mark_selected_nodes(plotbase& pb, dbox3& box) {
    const compmesh& m = *pb.refmesh;
    box.min = {1e300, 1e300, 1e300};
    box.max = {-1e300, -1e300, -1e300};
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!pb.selcells[c]) continue;
        for (int j = 1; j <= m.nodes_per_cell; ++j) {
            const int n = m.NODIX(c, j);
            pb.selnodes[n] = 1;
            const dpoint3& p = m.POS[n];
            box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
            box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
        }
    }
}

// Selects the live cells of the reference mesh that the plane touches, subject to the region,
// layer and zoom limits, and returns the box around them. Nodes are classified once in a first
// pass, since neighbouring cells share them.
void map_3dcut_cells(plotbase& pb, dbox3& box) {
    QV_TRACE("plotbase3::map_3dcut_cells");
    compmesh& m = *pb.refmesh;
    const double tol = cut_tolerance(pb);
    pb.selnodes.resize(m.NODES);
    pb.selcells.resize(m.NCELLS);
    for (int n = 1; n <= m.NODES; ++n) pb.selnodes[n] = 0;
    for (int c = 1; c <= m.NCELLS; ++c) pb.selcells[c] = 0;
    // Flags per node: 1 above -tol, 2 below tol; in a zoomed plot each node's
    // position in the plane too.
    std::vector<std::uint8_t> flag(std::size_t(m.NODES) + 1, 0);
    std::vector<dpoint> at(pb.zoomed ? std::size_t(m.NODES) + 1 : 0);
    for (int n = 1; n <= m.NODES; ++n) {
        if ((n & 4095) == 0) m.test_interrupt();
        if (!m.node_live(n)) continue;
        const double d = dplane::normal_dot(pb.cutplane, m.POS[n]);
        std::uint8_t f = 0;
        // A node within tol of the plane gets both flags. With tol = 1e-7, a distance of 0.5 gives
        // 1, -0.5 gives 2 and 0 gives 3.
        if (d > -tol) f |= 1;
        if (d < tol) f |= 2;
        if (pb.zoomed) project(pb, at[std::size_t(n)], m.POS[n]);
        flag[std::size_t(n)] = f;
    }
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0) m.test_interrupt();
        if (!m.cell_live(c)) continue;
        const int r = m.CELLREG[c];
        // An empty region or layer list places no restriction.
        if (pb.OnRegion.count() > 0 && !pb.OnRegion.find(base_region(m, r))) continue;
        if (pb.OnLayer.count() > 0 && !pb.OnLayer.find(layer_of(m, r))) continue;
        int k1 = 0, k2 = 0;
        for (int j = 1; j <= m.nodes_per_cell; ++j) {
            const std::uint8_t f = flag[std::size_t(m.NODIX(c, j))];
            k1 += f & 1;
            k2 += (f >> 1) & 1;
        }
        // The positions in at exist only in a zoomed plot, so the zoom flag has to be tested
        // first.
        const bool inside = !pb.zoomed || reaches_window(pb, m, c, at);
        // One node on the plane satisfies both counts by itself, so a cell that merely touches the
        // plane is selected, and a face lying in it selects the cells on both sides.
        if (k1 > 0 && k2 > 0 && inside) pb.selcells[c] = 1;
    }
    mark_selected_nodes(pb, box);
    m.test_interrupt();
}

// Thins the plot's copy to the tetrahedra that still matter: those touching the cut plane or, for
// a surface plot, those with a face listed in surface_faces, and in a zoomed plot only those
// reaching the window. Cells and nodes are compressed at the end, so cell and node numbers taken
// earlier must not be used afterwards.
void filter_3d_plotmesh(plotbase& pb, const lvector& surface_faces) {
    QV_TRACE("plotbase3::filter_3d_plotmesh");
    plotmesh& m = *pb.pmesh;
    const double tol = cut_tolerance(pb);
    const double* kb = pb.keepbox;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0) m.test_interrupt();
        if (!m.cell_live(c)) continue;
        bool alive = false;
        if (pb.onsurface < 1 && pb.oncutplane) {
            bool above = false, below = false;
            for (int j = 1; j <= m.nodes_per_cell; ++j) {
                const double d = dplane::normal_dot(pb.cutplane, m.POS[m.NODIX(c, j)]);
                // The same two-sided tolerance test as in map_3dcut_cells, so a cell with a face
                // in the plane survives.
                above = above || d > -tol;
                below = below || d < tol;
            }
            alive = above && below;
        } else {
            for (int s = 1; s <= 4 && !alive; ++s) alive = m.BDID(c, s) > 0 && surface_faces.find(m.BDID(c, s));
        }
        if (alive && pb.zoomed) {
            // A surface is seen from above: its plot coordinates are x and y.
            double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
            for (int j = 1; j <= m.nodes_per_cell; ++j) {
                const dpoint3& P = m.POS[m.NODIX(c, j)];
                dpoint q{P.x, P.y};
                if (pb.oncutplane) project(pb, q, P);
                lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
                lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
            }
            alive = lo[0] <= kb[2] && kb[0] <= hi[0] && lo[1] <= kb[3] && kb[1] <= hi[1];
        }
        if (!alive) m.CELLFLAGS[c] &= std::uint16_t(~cell_alive);
    }
    // Node life is rebuilt from the surviving cells: all nodes are killed first, then those still
    // in use are revived, which leaves a node shared with a dropped cell alive.
    for (int n = 1; n <= m.NODES; ++n) m.kill_node(n);
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int j = 1; j <= m.nodes_per_cell; ++j) m.NODEFLAGS[m.NODIX(c, j)] |= node_alive;
    }
    m.compress_cells();
    m.compress_nodes();
}

// Adds one triangle to pmesh1 and returns its number, negated when b and c were exchanged so that
// the caller can reorder its own points, or 0 when nothing was added. Node positions must still be
// space coordinates here, as the normal is computed from them.
int flat_cell(plotbase& pb, int a, int b, int c, int region) {
    plotmesh& m = *pb.pmesh1;
    // Points merged by node_index can share a node, which leaves a triangle without area.
    if (a == b || b == c || c == a) return 0;
    dplane pl;
    dplane::from_points(pl, m.POS[a], m.POS[b], m.POS[c]);
    // Turned by the frame's normal (not the plane's own, which a y-plane
    // negates), so that every triangle runs counterclockwise in (s, t).
    const double dot = pl.N.x * pb.pcoef[1] + pl.N.y * pb.pcoef[2] + pl.N.z * pb.pcoef[3];
    const bool swapped = dot < 0;
    if (swapped) std::swap(b, c);
    const lvector& l = m.NODECELLS[a];
    // A face lying in the plane is offered by the tetrahedra on both sides of it. As all triangles
    // are turned alike, the repeat has the same cyclic order: for an existing (7, 3, 9) and a new
    // (3, 9, 7), a is vertex 2, followed by vertices 3 and 1, which match.
    for (int i = 1; i <= l.count(); ++i) {
        const int k = l[i];
        if (!m.cell_live(k)) continue;
        const int j = m.vertex_index(k, a);
        if (j < 1) continue;
        if (m.NODIX(k, j % 3 + 1) == b && m.NODIX(k, (j + 1) % 3 + 1) == c) return 0;
    }
    const int k = m.new_triangle(a, b, c, region);
    m.SPACEPOS[a] = m.POS[a];
    m.SPACEPOS[b] = m.POS[b];
    m.SPACEPOS[c] = m.POS[c];
    return swapped ? -k : k;
}

// Replaces the tetrahedra in pmesh by the triangles of their slice. The new mesh grows in pmesh1
// in space coordinates, and only when all triangles exist are its nodes mapped to the plane. The
// input must be linear tetrahedra, and cellsize must be set.
void flatten_3dcut(plotbase& pb) {
    QV_TRACE("plotbase3::flatten_3dcut");
    plotmesh& m = *pb.pmesh;
    const double tol = cut_tolerance(pb);
    const dplane& plane = pb.cutplane;
    // Signed distances; nodes very near the plane are moved onto it so that
    // the slice passes through them without slivers.
    dvector dist(m.NODES);
    for (int n = 1; n <= m.NODES; ++n) {
        double d = dplane::normal_dot(plane, m.POS[n]);
        // This threshold is one hundredth of the plot spacing, usually far wider than tol. The
        // moved node belongs to the plot's copy, and its distance becomes exactly 0, so each cell
        // around it classifies it as on the plane.
        if (std::fabs(d) < 0.01 * pb.cellsize) {
            dpoint3 q;
            dplane::project(plane, q, m.POS[n]);
            m.POS[n] = q;
            d = 0;
        }
        dist[n] = d;
    }
    pb.pmesh1 = std::make_unique<plotmesh>(meshbasis::tri3, m.space);
    plotmesh& t = *pb.pmesh1;
    t.space_dim = 3;
    node_index index(t, tol);
    auto on_point = [&](int v, int corner) {
        dpoint3 q;
        dplane::project(plane, q, m.POS[v]);
        slice_point s{index.find_or_make(q), 1u << corner};
        // The first source vertex with a nonzero kind decides; later vertices merged into the same
        // node do not overwrite it.
        if (t.NODEKIND[s.node] == 0 && m.NODEKIND[v] != 0) {
            t.NODEKIND[s.node] = m.NODEKIND[v];
            t.KINDEX[s.node] = m.KINDEX[v];
        }
        return s;
    };
    for (int T = 1; T <= m.NCELLS; ++T) {
        if ((T & 4095) == 0) m.test_interrupt();
        if (!m.cell_live(T)) continue;
        const int region = m.CELLREG[T];
        int v[4];
        double d[4];
        int above[4], on[4], below[4], na = 0, no = 0, nb = 0;
        for (int k = 0; k < 4; ++k) {
            v[k] = m.NODIX(T, k + 1);
            d[k] = dist[v[k]];
            // The three lists share out the four corners, so na + no + nb is 4, and the cases
            // below depend on these counts alone. Cells that touch the plane only at a vertex or
            // an edge match no case and yield no triangle.
            if (d[k] > tol) above[na++] = k;
            else if (d[k] < -tol) below[nb++] = k;
            else on[no++] = k;
        }
        auto crossing = [&](int i, int j) {
            // f is the fraction of the way from i to j. Distances 3 and -1 give f = 3/4, and 1/4
            // of 3 less 3/4 of 1 is 0. Both ends lie beyond tol on opposite sides, so the divisor
            // is not 0.
            const double f = std::fabs(d[i]) / std::fabs(d[i] - d[j]);
            const dpoint3& P = m.POS[v[i]];
            const dpoint3& Q = m.POS[v[j]];
            const dpoint3 X{f * Q.x + (1 - f) * P.x, f * Q.y + (1 - f) * P.y, f * Q.z + (1 - f) * P.z};
            slice_point s{index.find_or_make(X), (1u << i) | (1u << j)};
            t.KINDEX[s.node] = region;
            return s;
        };
        slice_point tri[2][3];
        int ntri = 0, inplane = 0;
        // The plane holds one edge of T and cuts the opposite edge.
        if (no == 2 && na == 1 && nb == 1) {
            tri[0][0] = crossing(above[0], below[0]);
            tri[0][1] = on_point(v[on[0]], on[0]);
            tri[0][2] = on_point(v[on[1]], on[1]);
            ntri = 1;
        } else if ((na == 1 && nb + no == 3 && no <= 1) || (nb == 1 && na + no == 3 && no <= 1)) {
            // One corner is alone on its side. Each of the other three gives a point, either where
            // its edge to the apex crosses the plane or at the corner itself when it lies on the
            // plane.
            const int apex = na == 1 ? above[0] : below[0];
            int others[3], k = 0;
            const int* side = na == 1 ? below : above;
            const int ns = na == 1 ? nb : na;
            for (int i = 0; i < ns; ++i) others[k++] = side[i];
            if (no == 1) others[k++] = on[0];
            for (int i = 0; i < 3; ++i)
                tri[0][i] = d[others[i]] == 0 || (d[others[i]] >= -tol && d[others[i]] <= tol)
                                ? on_point(v[others[i]], others[i])
                                : crossing(apex, others[i]);
            ntri = 1;
        } else if (na == 2 && nb == 2) {
            const slice_point X1 = crossing(above[0], below[0]), X2 = crossing(above[0], below[1]);
            const slice_point X3 = crossing(above[1], below[0]), X4 = crossing(above[1], below[1]);
            // These references are taken after the last crossing, because making a node may move
            // the position array.
            const dpoint3 &p1 = t.POS[X1.node], &p2 = t.POS[X2.node], &p3 = t.POS[X3.node], &p4 = t.POS[X4.node];
            const double d23 = std::hypot(p2.x - p3.x, p2.y - p3.y, p2.z - p3.z);
            const double d14 = std::hypot(p1.x - p4.x, p1.y - p4.y, p1.z - p4.z);
            // The slice is a quadrilateral with corners in the order X1, X2, X4, X3, so its
            // diagonals are X2-X3 and X1-X4. Cutting along the shorter one gives better shaped
            // triangles.
            if (d23 <= d14) {
                tri[0][0] = X1, tri[0][1] = X2, tri[0][2] = X3;
                tri[1][0] = X2, tri[1][1] = X4, tri[1][2] = X3;
            } else {
                tri[0][0] = X1, tri[0][1] = X2, tri[0][2] = X4;
                tri[1][0] = X1, tri[1][1] = X4, tri[1][2] = X3;
            }
            ntri = 2;
        } else if (no >= 3) {
            for (int i = 0; i < 3; ++i) tri[0][i] = on_point(v[on[i]], on[i]);
            // The face in the plane is the one opposite the fourth vertex.
            inplane = no == 3 ? (na ? above[0] : below[0]) + 1 : 0;
            ntri = 1;
        }
        for (int i = 0; i < ntri; ++i) {
            slice_point* s = tri[i];
            const int k = flat_cell(pb, s[0].node, s[1].node, s[2].node, region);
            if (k == 0) continue;
            // The points must follow the stored vertex order, or the ids below would go to the
            // wrong sides.
            if (k < 0) std::swap(s[1], s[2]);
            const int cell = std::abs(k);
            t.CELLMAT[cell] = m.CELLMAT[T];
            t.HOSTCELL[cell] = m.HOSTCELL[T];
            // Side j runs between the points other than point j; it lies in
            // the face of T that holds the vertices both points lie on.
            for (int j = 0; j < 3; ++j) {
                // Crossings on edges 1-2 and 1-3 unite to vertices 1, 2 and 3, so the side lies in
                // face 4. Two bits mean the side runs along an edge of T. Four bits mean it passes
                // through the interior, as a quadrilateral's diagonal does, and the id stays 0.
                const unsigned mask = s[(j + 1) % 3].mask | s[(j + 2) % 3].mask;
                const int nbits = bits(mask);
                int id = 0;
                if (nbits == 3) {
                    for (int q = 1; q <= 4; ++q)
                        if (!(mask & (1u << (q - 1)))) id = m.BDID(T, q);
                } else if (nbits == 2) {
                    id = face_id(m, T, mask, inplane);
                }
                t.BDID(cell, j + 1) = std::max(id, 0);
            }
        }
    }
    for (int n = 1; n <= t.NODES; ++n) {
        if ((n & 4095) == 0) m.test_interrupt();
        // The space position is saved before POS is overwritten with plane coordinates;
        // finish_flat_mesh measures side lengths from it.
        t.SPACEPOS[n] = t.POS[n];
        dpoint q;
        project(pb, q, t.POS[n]);
        t.POS[n] = {q.x, q.y, 0};
    }
    // The move destroys the tetrahedral mesh that m refers to, so m must not be used after it.
    pb.pmesh = std::move(pb.pmesh1);
}

// Links the triangles of pmesh, optionally refines them to side length h, and turns boundary ids
// into drawing classes. An h of 0 or one that is not finite skips the refinement.
void finish_flat_mesh(plotbase& pb, double h) {
    QV_TRACE("plotbase3::finish_flat_mesh");
    plotmesh& m = *pb.pmesh;
    // Neighbours have to be known before the classes are set, which read them for each side.
    m.resolve_nabors2();
    if (h > 0 && std::isfinite(h)) {
        // Longest-side bisection until no side is longer than h in space,
        // bounded in passes and in cells.
        const double h2 = h * h;
        constexpr int max_cells = 400000;
        for (int pass = 1; pass <= 40 && m.NCELLS < max_cells; ++pass) {
            int split = 0;
            // The count is fixed for the pass, so triangles added by a split wait for the next
            // one.
            const int count = m.NCELLS;
            for (int c = 1; c <= count && m.NCELLS < max_cells; ++c) {
                if ((c & 4095) == 0) m.test_interrupt();
                if (!m.cell_live(c)) continue;
                double longest = 0;
                for (int j = 1; j <= 3; ++j) {
                    const dpoint3& a = m.SPACEPOS[m.NODIX(c, j)];
                    const dpoint3& b = m.SPACEPOS[m.NODIX(c, j % 3 + 1)];
                    longest = std::max(longest, (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                                    (a.z - b.z) * (a.z - b.z));
                }
                // Squares are compared: with h = 0.5 a side of 0.6 gives 0.36 against 0.25 and is
                // split. Only successful splits count, so a pass in which none succeeds ends the
                // loop.
                if (longest > h2 && corerefine::split2(m, c) != 0) ++split;
            }
            if (split == 0) break;
        }
    }
    // Drawing classes: the outline and material interfaces 1, feature lines
    // inside one material 2 under FEATUREPLOT, else 0.
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int s = 1; s <= 3; ++s) {
            const int nb = m.NABOR(c, s);
            int id = m.BDID(c, s) > 0 ? 1 : 0;
            // A missing neighbour comes first because CELLMAT[nb] needs a real cell. A side with
            // id 5 between cells of one material becomes 2, or 0 when feature_shade is 255.
            if (nb <= 0) id = 1;
            else if (m.CELLMAT[nb] != m.CELLMAT[c]) id = 1;
            else if (id) id = pb.feature_shade != 255 ? 2 : 0;
            m.BDID(c, s) = id;
        }
    }
    if (pb.splittable) m.replicate2();
}

// Alternates splitting and filtering, so that later passes work only on pieces still near the cut
// or surface. With h = 0 it makes a single filtering pass.
void refine_3d_plotmesh(plotbase& pb, double h, const lvector& surface_faces) {
    QV_TRACE("plotbase3::refine_3d_plotmesh");
    plotmesh& m = *pb.pmesh;
    const bool refine = h > 0 && std::isfinite(h);
    const double volume_limit = 2 * 0.11785 * h * h * h, h2 = h * h;
    // A bound on the copy's size that a huge point count cannot pass.
    constexpr int max_cells = 2000000;
    for (int pass = 1; pass <= 10; ++pass) {
        int split = 0;
        if (refine) {
            const int count = m.NCELLS;
            for (int c = 1; c <= count && m.NCELLS < max_cells; ++c) {
                if ((c & 4095) == 0) m.test_interrupt();
                if (!m.cell_live(c)) continue;
                const dpoint3* v[4];
                // The pointers hold only until subdivide3 adds nodes, so they are taken afresh for
                // each cell.
                for (int k = 0; k < 4; ++k) v[k] = &m.POS[m.NODIX(c, k + 1)];
                double edges = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = i + 1; j < 4; ++j) {
                        const dpoint3 d = *v[i] - *v[j];
                        edges += dot(d, d);
                    }
                const double volume = std::fabs(coremesh::tet_volume(*v[0], *v[1], *v[2], *v[3]));
                // 0.11785 h^3 is the volume of a regular tetrahedron of edge h, and edges sums six
                // squared lengths. With h = 1, a regular cell of edge 1 gives 0.2 * 6 = 1.2 and is
                // split, while one of edge 0.9 gives 0.972 and is kept.
                if ((volume > volume_limit || 0.2 * edges > h2) && corerefine::subdivide3(m, c) > 0) ++split;
            }
        }
        // Filtering comes before the exit test, so the pieces of the last split are thinned too.
        filter_3d_plotmesh(pb, surface_faces);
        if (split == 0) break;
    }
}

// Runs the whole cut: select cells, copy them, refine, linearise, slice and classify. The frame
// must already be set, and pmesh ends up holding flat triangles. If nothing was copied it returns
// early, without calling tick.
void cut_3d_cells(plotbase& pb) {
    QV_TRACE("plotbase3::cut_3d_cells");
    dbox3 box;
    map_3dcut_cells(pb, box);
    pb.copy_pmesh(false);
    if (pb.pmesh->NODES == 0) return;
    if (pb.npointx < 2) pb.npointx = 101;
    const double dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
    // The spacing divides the diagonal of the selected cells' box by the number of intervals: a
    // diagonal of 5 with 101 points gives 0.05.
    pb.cellsize = std::sqrt(dx * dx + dy * dy + dz * dz) / (pb.npointx - 1);
    const int p = std::max<int>(1, meshbasis::order[pb.pmesh->basis]);
    // The copies are refined to the plot's spacing in their own (curved)
    // geometry before they are split into linear cells and sliced, so a cut
    // through curved cells follows their curves, not their chords.
    if (pb.splittable) refine_3d_plotmesh(pb, pb.cellsize * p, lvector());
    linearise::linearize(*pb.pmesh);
    // Linearising leaves smaller cells, some of which no longer meet the plane; h = 0 drops them
    // without splitting.
    refine_3d_plotmesh(pb, 0, lvector());
    if (pb.pmesh->NCELLS > 0) {
        flatten_3dcut(pb);
        finish_flat_mesh(pb, 0);
    }
    if (pb.tick) pb.tick();
}

}  // namespace plotbase3

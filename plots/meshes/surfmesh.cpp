// Surface plot meshes (plots/meshes/surfmesh.h).
#include "plots/meshes/surfmesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/linearise.h"
#include "plots/meshes/cutplane.h"
#include "plots/meshes/plotmesh.h"
#include "plots/meshes/tetfaces.h"

namespace {

// The nodes of face s; any basis but a tetrahedron's is the internal error.
const int* face_row(meshbasis::selector b, int s, int& count) {
    const int* row = tetfaces::face_nodes(b, s, count);
    if (!row) Thrower::internal_error("Illegal Basis");
    return row;
}

// Without a domain, or for a number outside its table, the region stands for itself, so it can
// still be compared with OnRegion.
int base_region(const domain* d, int r) {
    return d && r >= 1 && r <= d->regions.count ? d->regions[r].baseregion : r;
}
int layer_of(const domain* d, int r) { return d && r >= 1 && r <= d->regions.count ? d->regions[r].layer : 0; }
bool void_region(const domain* d, int r) {
    return d && r >= 1 && r <= d->regions.count && d->regions[r].kind == voidreg;
}

}  // namespace

namespace plotbase3 {

// Works in two stages: the domain faces give the boundary ids and regions that qualify, then each
// live cell is tested against both lists. The nodes and the box follow from the cells marked.
void map_3dsurface_cells(plotbase& pb, lvector& faces, lvector& regions, dbox3& box) {
    QV_TRACE("plotbase3::map_3dsurface_cells");
    compmesh& m = *pb.refmesh;
    int rowlen = 0;
    face_row(m.basis, 1, rowlen);  // any other basis is the internal error
    pb.selnodes.resize(m.NODES);
    pb.selcells.resize(m.NCELLS);
    for (int n = 1; n <= m.NODES; ++n) pb.selnodes[n] = 0;
    for (int c = 1; c <= m.NCELLS; ++c) pb.selcells[c] = 0;
    faces.resize(0);
    regions.resize(0);
    const domain* d = m.dom;
    bool any_region = false;  // every region's cells are plotted
    if (d && d->faces.count > 0) {
        for (int f = 1; f <= d->faces.count; ++f) {
            const facerec& F = d->faces[f];
            if (!F.live) continue;
            if (pb.onsurface < 1) {
                // With no surface number, the faces wanted are those of type 2 whose loops include
                // the chosen path.
                if (pb.onloop < 1 || F.type != 2 || !F.loops.find(pb.onloop)) continue;
                if (pb.OnLayer.count() > 0 && !pb.OnLayer.find(F.level)) continue;
                faces.append(f);
                for (int r : {F.region1, F.region2})
                    if (r > 0 && (pb.OnRegion.count() == 0 || pb.OnRegion.find(base_region(d, r)))) regions.append(r);
            } else {
                if (F.type != 1 || F.level != pb.onsurface) continue;
                if (pb.OnRegion.count() > 0 && !pb.OnRegion.find(F.entity)) continue;
                faces.append(f);
                if (pb.OnLayer.count() == 0) {
                    // The higher region number wins unless it is a void. Regions 3 and 7 give 7,
                    // or 3 if 7 is void; regions 0 and 4 with 4 void give nothing.
                    int r = std::max(F.region1, F.region2);
                    if (void_region(d, r)) r = std::min(F.region1, F.region2);
                    if (r > 0) regions.append(r);
                } else {
                    // With a layer list both sides of the face may qualify, which later yields two
                    // sheets of triangles.
                    for (int r : {F.region1, F.region2})
                        if (r > 0 && pb.OnLayer.find(layer_of(d, r))) regions.append(r);
                }
            }
        }
    } else {
        // No layered faces: the boundary triangles whose id is the surface number.
        if (pb.onsurface >= 1) faces.append(pb.onsurface);
        any_region = pb.OnRegion.count() == 0;
    }
    const double* kb = pb.keepbox;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0) m.test_interrupt();
        if (!m.cell_live(c)) continue;
        const int r = m.CELLREG[c];
        const bool layered = d && d->faces.count > 0;
        // any_region stays false when the domain has faces, so an empty region list selects no
        // cell in that case.
        if (layered && !regions.find(r)) continue;
        if (!layered && !any_region && !pb.OnRegion.find(base_region(d, r))) continue;
        for (int s = 1; s <= 4; ++s) {
            const int id = m.BDID(c, s);
            if (id < 1 || !faces.find(id)) continue;
            if (pb.zoomed) {
                int count = 0;
                const int* row = face_row(m.basis, s, count);
                bool in = false;
                // One node of the side inside the window is enough; z is not tested.
                for (int j = 0; j < count && !in; ++j) {
                    const dpoint3& p = m.POS[m.NODIX(c, row[j])];
                    in = kb[0] <= p.x && p.x <= kb[2] && kb[1] <= p.y && p.y <= kb[3];
                }
                if (!in) break;  // a side outside the window ends the cell's examination
            }
            pb.selcells[c] = 1;
        }
    }
    mark_selected_nodes(pb, box);
}

void flatten_3dsurface(plotbase& pb, const lvector& faces) {
    QV_TRACE("plotbase3::flatten_3dsurface");
    plotmesh& m = *pb.pmesh;
    pb.pmesh1 = std::make_unique<plotmesh>(meshbasis::tri3, m.space);
    plotmesh& t = *pb.pmesh1;
    t.space_dim = 3;
    // Copy node and sheet to triangle node: the cells on the two sides of
    // one surface form two sheets, each with nodes of its own.
    std::map<std::pair<int, int>, int> nodemap;
    auto node_of = [&](int n, int sheet) {
        // try_emplace adds the key with a 0 only if it is new, so a node is created on first use
        // and reused by later triangles of the same sheet.
        auto [it, fresh] = nodemap.try_emplace({n, sheet}, 0);
        if (fresh) {
            it->second = t.new_plot_node(m.POS[n], m.KINDEX[n]);
            t.NODEKIND[it->second] = m.NODEKIND[n];
        }
        return it->second;
    };
    const domain* d = m.space;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 4095) == 0) m.test_interrupt();
        if (!m.cell_live(c)) continue;
        for (int s = 1; s <= 4; ++s) {
            const int id = m.BDID(c, s);
            if (id < 1 || !faces.find(id)) continue;
            int count = 0;
            const int* row = face_row(m.basis, s, count);
            int v[3] = {m.NODIX(c, row[0]), m.NODIX(c, row[1]), m.NODIX(c, row[2])};
            // Counterclockwise seen from above; the turn tells the side of the surface the cell lies on.
            const dpoint3 &a = m.POS[v[0]], &b = m.POS[v[1]], &e = m.POS[v[2]];
            // This is twice the signed area of the side seen along z. For (0,0), (0,1), (1,0) it
            // is -1, so the triangle goes to sheet 1 and its last two corners are swapped; a zero
            // turn goes to sheet 0.
            const double turn = (b.x - a.x) * (e.y - a.y) - (e.x - a.x) * (b.y - a.y);
            const int sheet = turn < 0 ? 1 : 0;
            if (turn < 0) std::swap(v[1], v[2]);
            const int k[3] = {node_of(v[0], sheet), node_of(v[1], sheet), node_of(v[2], sheet)};
            const int cell = t.new_triangle(k[0], k[1], k[2], m.CELLREG[c]);
            t.CELLMAT[cell] = m.CELLMAT[c];
            t.HOSTCELL[cell] = m.HOSTCELL[c];
            // Side j (opposite vertex j) from the domain edge its two ends share.
            for (int j = 0; j < 3; ++j) {
                // For j = 0 the ends are v[1] and v[2], stored as side 1. The numbers must be
                // those of the tetrahedron mesh after the swap, to match both the domain lookup
                // and the new triangle.
                const int p = v[(j + 1) % 3], q = v[(j + 2) % 3];
                int edge = 0;
                // A node of kind 0 takes part in no lookup, so a side touching one keeps its BDID.
                if (d && m.NODEKIND[p] > 0 && m.NODEKIND[q] > 0)
                    edge = d->common_edge(m.NODEKIND[p], m.KINDEX[p], m.NODEKIND[q], m.KINDEX[q]);
                if (edge > 0) t.BDID(cell, j + 1) = edge;
            }
        }
    }
    for (int n = 1; n <= t.NODES; ++n) {
        // The position in space must be saved before z is cleared, or the height of the surface
        // would be lost to the evaluation.
        t.SPACEPOS[n] = t.POS[n];
        t.POS[n].z = 0;
    }
    // The assignment destroys the tetrahedron mesh, so m must not be used after it.
    pb.pmesh = std::move(pb.pmesh1);
}

void copy_3d_surface(plotbase& pb) {
    QV_TRACE("plotbase3::copy_3d_surface");
    if (pb.onsurface < 1) Thrower::parse_error(pb.formpos, "Plots on side-wall surfaces are not available");
    lvector faces, regions;
    dbox3 box;
    map_3dsurface_cells(pb, faces, regions, box);
    pb.copy_pmesh(false);
    // Nothing was selected: the empty mesh is the result, and the box is not used.
    if (pb.pmesh->NODES == 0) return;
    // At least two points are needed, as the next step divides by npointx - 1.
    if (pb.npointx < 2) pb.npointx = 101;
    const double dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
    // The length is the box diagonal over the number of intervals: a box of 3 by 4 by 12 has
    // diagonal 13, and 101 points give 0.13.
    pb.cellsize = std::sqrt(dx * dx + dy * dy + dz * dz) / (pb.npointx - 1);
    // Read before linearising, which lowers the basis. A quadratic mesh passes twice the cell size
    // to the finishing step.
    const int p = std::max<int>(1, meshbasis::order[pb.pmesh->basis]);
    // Higher-order cells are cut as the linear cells their nodes make.
    linearise::linearize(*pb.pmesh);
    filter_3d_plotmesh(pb, faces);
    if (pb.pmesh->NCELLS > 0) {
        flatten_3dsurface(pb, faces);
        // A size of 0 is passed when the plot may not be split.
        finish_flat_mesh(pb, pb.splittable ? pb.cellsize * p : 0);
    }
    if (pb.tick) pb.tick();
}

}  // namespace plotbase3

// The mesh-based exports' mesh, parts and point values (plots/exports/exportmesh.h).
#include "plots/exports/exportmesh.h"

#include <algorithm>
#include <string>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/linearise.h"
#include "plots/exports/exporter.h"
#include "plots/exports/meshsplit.h"
#include "plots/meshes/plotmesh.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"
#include "plots/plotrun.h"

namespace exporter {

// The constructor and destructor are defined here because the header only forward-declares
// plotmesh, and the unique_ptr that owns the linear copy needs the complete type to delete it.
mesh_output::mesh_output() = default;
mesh_output::~mesh_output() = default;

// The count test guards the index into region_trees, so an item without trees by region falls
// through to its tree as written, as does a region whose entry is null.
tree* item_tree(const plotrec& rec, int item, int region) {
    tree* t = item <= rec.region_trees.count ? rec.region_trees[item].at(region) : nullptr;
    return t ? t : rec.functions.at(item);
}

// Records count from 1, so an index of 0 or one past the list gives null and callers must test the
// result.
plotbase* export_base(const plotrec& rec, const plot_run& run) {
    if (!run.lists || rec.base_index < 1 || rec.base_index > run.lists->bases.count) return nullptr;
    return &run.lists->bases[rec.base_index];
}

// A bad FILE name leaves through the parse error before any name is formed; a file that cannot be
// opened is reported and returns false. Under MERGE, output 1 starts the file and output 2 onward
// adds to it; without MERGE each output is opened for writing anew.
bool open_export(plotrec& rec, plot_run& run, const char* ext, const char* failure, export_file& out) {
    if (rec.has_file) {
        std::string why = check_file_name(rec.file_name.c_str());
        if (!why.empty()) Thrower::parse_error(rec.command_pos, why.c_str());
    }
    print_file_name(rec, run, ext, rec.merge, 2, rec.draw_count);
    const bool append = rec.merge && rec.draw_count >= 2;
    if (out.open(rec.export_name.c_str(), append)) return true;
    report_unwritten(run, failure, rec.export_name.c_str(), out);
    return false;
}

// Without a linear copy the written cells are the run's own, so c maps to itself. A cell outside
// the copy's map gives 0, which build turns into an internal error.
int mesh_output::host(int c) const {
    if (!linear_) return c;
    return c >= 1 && c <= linear_->HOSTCELL.count() ? linear_->HOSTCELL[c] : 0;
}

// Cell c keeps its pair at entries 2c and 2c + 1 of slot_, so cell 5 uses 10 and 11. A material of
// 0 marks a cell in no part and gives null. The cell number itself is not checked, and the pointer
// lasts only until the next build.
const int* mesh_output::cell_points(int c) const {
    const int k = slot_[std::size_t(2 * c)], row = slot_[std::size_t(2 * c + 1)];
    if (k < 1) return nullptr;
    return &part(k).points[std::size_t(row) * std::size_t(mesh_->nodes_per_cell)];
}

// Works in two passes: the first numbers the points of each material and records the cells'
// connectivity, the second evaluates the items once per point. The second pass needs the final
// point total and offsets, so the passes cannot be merged as they stand.
bool mesh_output::build(plotrec& rec, plot_run& run, bool linear, order numbering) {
    QV_TRACE("exporter::mesh_output::build");
    compmesh* cm = run.mesh;
    if (!cm || !run.ctx || !run.elem || !run.point) return false;
    linear_.reset();
    mesh_ = cm;
    if (linear) {
        // A copy of every live node and cell, then straight cells; the run's mesh is only read.
        plotbase copy;
        copy.refmesh = cm;
        copy.copy_pmesh(true);
        // The copy's mesh is taken over from the local plotbase, so that it outlives this block
        // and mesh_ can point into it.
        linear_ = std::move(copy.pmesh);
        // Straight cells stay as they are (the linearisation knows no tetrahedra).
        if (linear_->basis != linear_->linear_basis) linearise::linearize(*linear_);
        mesh_ = linear_.get();
    }
    const coremesh& m = *mesh_;
    const int npc = m.nodes_per_cell;
    const int count = material_split::material_count(m, cm->dom ? cm->dom->nmaterials : 0);
    parts_.assign(std::size_t(count), material_part{});
    // Zero entries mean "in no material"; cells the split does not collect keep them, and
    // cell_points relies on that.
    slot_.assign(2 * (std::size_t(m.NCELLS) + 1), 0);
    points_ = cells_ = 0;
    // Each material's cells and points: its nodes as the split numbers them, or in node order.
    material_split split;
    // Maps a mesh node to its point within the material at hand, 0 for nodes outside it. One array
    // serves all materials in turn.
    std::vector<int> rank(std::size_t(m.NODES) + 1, 0);
    for (int k = 1; k <= count; ++k) {
        material_part& part = parts_[std::size_t(k - 1)];
        split.collect(m, k);
        part.cells = split.cells;
        part.nodes = split.nodes;
        // The sort must come before the ranks are given. Nodes visited as 7, 3, 9 become points 1,
        // 2, 3 in that order by visit, but 3, 7, 9 become points 1, 2, 3 by node.
        if (numbering == by_node) std::sort(part.nodes.begin(), part.nodes.end());
        for (std::size_t i = 0; i < part.nodes.size(); ++i) rank[std::size_t(part.nodes[i])] = int(i) + 1;
        // With materials of 4 and 6 points the offsets are 0 and 4, so point 2 of the second
        // material is point 6 overall.
        part.offset = points_;
        part.points.resize(part.cells.size() * std::size_t(npc));
        for (std::size_t row = 0; row < part.cells.size(); ++row) {
            const int c = part.cells[row];
            slot_[std::size_t(2 * c)] = k;
            slot_[std::size_t(2 * c + 1)] = int(row);
            for (int j = 1; j <= npc; ++j) part.points[row * std::size_t(npc) + std::size_t(j - 1)] = rank[std::size_t(m.NODIX(c, j))];
        }
        // Only this material's nodes are reset, which avoids clearing the whole array for every
        // material. An interface node then gets a fresh number in the next one.
        for (int n : part.nodes) rank[std::size_t(n)] = 0;
        points_ += int(part.nodes.size());
        cells_ += int(part.cells.size());
        run.tick();
    }
    // The items at every point, each in the first cell of its material that holds it.
    const int items = rec.functions.count;
    values.Resize(items);
    for (int i = 1; i <= items; ++i) values[i].resize(points_);
    run.bind_context();
    fem::element& e = *run.elem;
    fem::localize& where = *run.point;
    // The element follows the basis of the run's mesh, not that of the linear copy, because values
    // are evaluated in the host cells.
    if (e.basis != cm->basis || e.shape == nullptr) e.setup(fem::basis_selector(cm->basis));
    const plotbase* base = export_base(rec, run);
    const bool normal = base && base->oncutplane;
    cell_record record;
    std::unique_ptr<cell_point> at(make_cell_point(&record));
    // One flag per point over all materials: a node shared by cells of one material is evaluated
    // once, while an interface node is evaluated once for each of its materials.
    std::vector<std::uint8_t> done(std::size_t(points_) + 1, 0);
    int evaluated = 0;
    for (const material_part& part : parts_)
        for (std::size_t row = 0; row < part.cells.size(); ++row) {
            const int c = part.cells[row];
            const int h = host(c);
            // The host number indexes the run's cell tables below, so a cell without a valid host
            // must stop here.
            if (h < 1 || h > cm->NCELLS) Thrower::internal_error("Invalid Plot Cell Map");
            bool loaded = false;
            for (int j = 1; j <= npc; ++j) {
                const int p = part.offset + part.points[row * std::size_t(npc) + std::size_t(j - 1)];
                if (done[std::size_t(p)]) continue;
                done[std::size_t(p)] = 1;
                const int n = m.NODIX(c, j);
                // The host cell's own node at the point, when there is one (all but the tri9 centres).
                int own = linear_ ? 0 : n;
                if (linear_)
                    for (int q = 1; q <= cm->nodes_per_cell && !own; ++q) {
                        // The coordinates must match exactly; a point that differs in any of them
                        // is located in the host cell instead. The search ends at the first match.
                        const int hn = cm->NODIX(h, q);
                        if (hn >= 1 && cm->POS[hn].x == linear_->SPACEPOS[n].x && cm->POS[hn].y == linear_->SPACEPOS[n].y &&
                            cm->POS[hn].z == linear_->SPACEPOS[n].z)
                            own = hn;
                    }
                if (own) {
                    // The node itself: its natural coordinates in the cell are exact.
                    at->set_element(&record);
                    cm->localize_node(*at, own, h);
                    fem::load_cell(e, record);
                    where.set_element(&e);
                    where.set_natural(at->natural);
                    where.x = cm->POS[own].x, where.y = cm->POS[own].y, where.z = cm->POS[own].z;
                    // The element now holds host cell h, so a later point of this cell that needs
                    // locating does not load it again.
                    loaded = true;
                } else {
                    if (!loaded) {
                        cm->load_cell(record, h);
                        fem::load_cell(e, record);
                        loaded = true;
                    }
                    where.set_element(&e);
                    const dpoint3& s = linear_->SPACEPOS[n];
                    const double xyz[3] = {s.x, s.y, s.z};
                    where.locate(xyz);
                }
                // On the axis of an axisymmetric run the point moves off it and is located again.
                double xyz[3] = {where.x, where.y, where.z};
                if (run.off_axis(xyz)) where.locate(xyz);
                if (normal) where.set_normal(base->pnormal + 1);
                // The region comes from the host cell, not from the node, which is what gives an
                // interface point the expression of its own side.
                const int region = cm->CELLREG[h];
                for (int i = 1; i <= items; ++i) values[i][p] = run.eval_here(item_tree(rec, i, region));
                // The mask is zero at every 4096th evaluated point.
                if ((++evaluated & 4095) == 0) run.tick();
            }
        }
    return true;
}

}  // namespace exporter

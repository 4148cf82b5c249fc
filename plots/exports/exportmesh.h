// The mesh-based exports' common part: the mesh they write, its parts by
// material and the items' values at its points.
//
// The VTK, VTKLIN, Tecplot and AcuMesh writers write the run's mesh with
// the values of the export's items at its nodes.  "VTK" writes the
// computational mesh itself; the others a copy split into straight cells
// (the run's mesh is never changed).  Either is split by material through
// the shared split (plots/exports/meshsplit.h): a node on a material interface
// becomes one point per material, and its value in each is evaluated in a
// cell of that material with the expression of that cell's region, so a
// value that jumps across the interface is written with both of its sides.
// The points are numbered material after material, within a material at
// their first visit (Tecplot) or in increasing node number (VTK).
#pragma once

#include <memory>
#include <vector>

#include "base/containers/dvector.h"

class coremesh;
class export_file;
class plotbase;
class plotmesh;
class plotrec;
class plot_run;
class tree;

namespace exporter {

// One material of the written mesh.
struct material_part {
    std::vector<int> cells;   // its live cells, ascending
    std::vector<int> nodes;   // nodes[i] is the mesh node of its point i + 1
    std::vector<int> points;  // per cell of `cells`, per node in NODIX order: the point within the material (1-based)
    int offset = 0;           // the points of the materials before it
};

// The mesh one output of a mesh-based export writes.
class mesh_output {
public:
    // How the points of a material are numbered.
    enum order : int { by_visit = 0, by_node = 1 };

    mesh_output();
    ~mesh_output();
    mesh_output(const mesh_output&) = delete;
    mesh_output& operator=(const mesh_output&) = delete;

    // Takes the run's mesh (linear false) or a copy of it split into linear
    // cells (linear true), splits it by material in the given numbering and
    // evaluates every item at every point.  False when the run has no mesh.
    bool build(plotrec& rec, plot_run& run, bool linear, order numbering);

    // The mesh written: the run's, or the linear copy.
    const coremesh& mesh() const { return *mesh_; }
    // The computational cell that holds cell c of the written mesh.
    int host(int c) const;
    // The materials (1 .. count; a material may have no cells).
    int materials() const { return int(parts_.size()); }
    // Material k (1-based).
    const material_part& part(int k) const { return parts_[std::size_t(k - 1)]; }
    // The points of all materials.
    int total_points() const { return points_; }
    // The live cells of all materials.
    int total_cells() const { return cells_; }
    // The points (1-based within its material) of the nodes of live cell c, in NODIX order.
    const int* cell_points(int c) const;

    dvector2 values;  // per item (1-based), per point over all materials (1-based): the value

private:
    const coremesh* mesh_ = nullptr;
    std::unique_ptr<plotmesh> linear_;
    std::vector<material_part> parts_;
    std::vector<int> slot_;  // per cell of the written mesh: material, then the row of its points (2 entries)
    int points_ = 0, cells_ = 0;
};

// Names the export's file (extension ext, no suffix under MERGE) and opens
// it, for appending under MERGE from the second output on; a file that
// cannot be opened is reported with `failure` and false returned.  A FILE
// name that cannot name a file is a script error at the export.
bool open_export(plotrec& rec, plot_run& run, const char* ext, const char* failure, export_file& out);
// The expression of an item for a region: its analysed tree there, else the item as written.
tree* item_tree(const plotrec& rec, int item, int region);
// The plot-geometry record of the export, null when it has none.
plotbase* export_base(const plotrec& rec, const plot_run& run);

}  // namespace exporter

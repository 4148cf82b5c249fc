// The mesh split by material, as the mesh-based exports write it.
//
// The VTK, Tecplot and transfer writers write every material of a mesh as
// its own group of points: a node on the interface of two materials is
// written once per material, each copy with the values of its own material,
// so that values may jump across the interface.  `material_split` finds the
// groups once: for each material (1 .. the largest CELLMAT of a live cell)
// its live cells in increasing number and its nodes, numbered 1, 2, ...
// within the material either at their first visit (cells in increasing
// number, each cell's nodes in NODIX order) or in increasing node number.
// A node's number in each material it belongs to is found through a short
// per-node list, so the split costs about one integer per node and cell
// whatever the number of materials.
#pragma once

#include <vector>

class coremesh;

// The live cells and nodes of every material of a mesh.
class material_split {
public:
    // How the nodes of a material are numbered.
    enum order : int {
        by_visit = 0,  // at the first visit, cells in increasing number, nodes in NODIX order
        by_node = 1,   // in increasing node number
    };

    // Splits the live cells of the mesh by material; a live cell of material
    // 0 (or below) is the internal error "Zero material index".  The mesh's
    // interrupt hook is polled every 4096 cells.
    void build(const coremesh& m, order numbering = by_visit);

    // The number of materials: the largest material of a live cell (0 for none).
    int materials() const { return int(cells_.size()); }
    // The live cells of material k (1-based k), in increasing number.
    const std::vector<int>& cells(int k) const { return cells_[std::size_t(k - 1)]; }
    // The mesh nodes of material k in their local order: entry i holds the node numbered i + 1.
    const std::vector<int>& nodes(int k) const { return nodes_[std::size_t(k - 1)]; }
    // The local number (1-based) of node n in material k; 0 when the node is not in it.
    int local(int k, int n) const;
    // The points of the materials before material k (the first point of k is offset(k) + 1).
    int offset(int k) const { return offsets_[std::size_t(k - 1)]; }
    // The points of all materials together.
    int total_points() const { return offsets_.empty() ? 0 : offsets_.back(); }
    // The live cells of all materials together.
    int total_cells() const { return total_cells_; }

private:
    std::vector<std::vector<int>> cells_;  // per material: its live cells
    std::vector<std::vector<int>> nodes_;  // per material: local number - 1 -> node
    std::vector<int> offsets_;             // per material: points before it; one more entry: the total
    std::vector<int> first_;               // per node (0-based n): its first entry in entries_; NODES + 1 entries
    std::vector<int> entries_;             // pairs (material, local number), each node's in increasing material
    int total_cells_ = 0;
};

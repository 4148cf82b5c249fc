// The computational mesh split by material, as the mesh-based exports write it.
//
// Every export that writes the mesh itself (the transfer file, VTK, Tecplot,
// netCDF) writes one group per material: the live cells of the material in
// increasing cell number and the nodes of those cells, each numbered within
// the group in the order of its first visit (cells in order, each cell's
// nodes in NODIX order).  A node on an interface between materials belongs
// to a group of each of them, so it is written once per material, each copy
// with its own local number and, where the values jump, its own material's
// values.  The writers reuse one split for every material: its vectors are
// sized by the mesh once and only the entries a group used are cleared.
#pragma once

#include <vector>

class coremesh;

// One material's group of a mesh.
class material_split {
public:
    // The materials to visit: the larger of the domain's count (0 when
    // there is no domain) and the largest material of a live cell, so that
    // no live cell is left out.
    static int material_count(const coremesh& m, int domain_materials);

    // Collects the group of the material: its live cells ascending and
    // their nodes numbered by first visit.  Every live cell is checked: a
    // material number of 0 is the internal error "Zero material index".
    void collect(const coremesh& m, int material);

    // The local number (1-based) of a mesh node in the group; 0 when the node is not in it.
    int local(int node) const {
        return node >= 1 && node < int(local_.size()) ? local_[std::size_t(node)] : 0;
    }

    std::vector<int> cells;  // the group's live cells, ascending
    std::vector<int> nodes;  // nodes[k - 1] is the mesh node of local number k

private:
    std::vector<int> local_;  // per mesh node: its local number in the group (0 none)
};

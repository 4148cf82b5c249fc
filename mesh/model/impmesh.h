// Mesh import: the run's starting mesh taken from an earlier run's transfer file.
//
// A script that names a transfer file with TRANSFERMESH or TRANSFERMESHTIME
// starts from the mesh stored in that file instead of generating one.  The
// transfer reader (plots/exports/transferread.h) fills a `mesh_import`: the stored
// domain rows (joints, edges, faces, regions), the stored mesh in file order
// and the run's number of every stored node and cell.  `impmesh::importmesh`
// checks the stored domain against the domain of the current script row by
// row (the boundary descriptions of both runs must match exactly), copies
// the stored nodes and cells into the run's mesh under their stored numbers,
// rebuilds the boundary node lists and the neighbours and re-links the
// periodic images.  Any mismatch is a script error at the transfer
// statement.
#pragma once

#include <string>

#include <cstdint>
#include <vector>

#include "base/containers/lvector.h"
#include "base/text/bstringvector.h"
#include "base/text/textloc.h"

class compmesh;

// The run's numbers of the stored nodes and cells of one transfer file.
struct mesh_numbering {
    int highest_node = 0;  // highest run node number read
    int highest_cell = 0;  // highest run cell number read
    lvector node_number;   // per stored node (file order): its node number in the run
    lvector cell_number;   // per stored cell (file order): its cell number in the run
};

// What a mesh transfer hands the grid builder.
class mesh_import {
public:
    virtual ~mesh_import() = default;
    compmesh* stored = nullptr;      // the stored mesh, nodes and cells in file order (owned by the transfer)
    mesh_numbering numbering;        // run numbers of the stored nodes and cells
    // The stored domain rows, each the columns after the row number as the file gives them.
    std::vector<std::vector<int>> joint_rows;   // image joint, joint node, first index entry, live
    std::vector<std::vector<int>> edge_rows;    // first base, start, end, image, sheet, layer, live, feature, jump
    std::vector<std::vector<int>> face_rows;    // plan entity, region 1, region 2, image, kind, level, live, jump
    std::vector<std::vector<int>> region_rows;  // number, base region, layer, material, included
    bstringvector edge_names, face_names, region_names;  // the names of those rows
    std::uint8_t imaging = 0;        // the stored mesh carries periodic images or jumps
    std::uint8_t time_read = 0;      // the file's time is wanted and was read
    std::uint8_t step_read = 0;      // the file's time step is wanted and was read
    double time = 0;                 // the file's TIME
    double time_step = 0;            // the file's DELTAT
    textloc position;                // the transfer statement in the script
    std::string source_name;         // the file's name as the script gives it, for messages
};

namespace impmesh {

// Builds the run's mesh (its domain already built) from the stored mesh
// after checking the domains row by row; a mismatch is a script error at the
// transfer statement.  Returns true.
bool importmesh(compmesh& mesh, const mesh_import& source);

}  // namespace impmesh

// Inside the three-dimensional front: the record of a move's new parts that
// the moves fill in and the clearance test reads.  Only the front's own
// sources include it.
#pragma once

#include <vector>

#include "numeric/geometry/dpoint.h"

// The new parts of a move: its tetrahedra, the new faces it leaves on the
// front and its new edges, as positions with their target nodes (-1 for a
// new point).  The move is clear when no front vertex lies in a tetrahedron,
// no front edge meets a new face, no new edge meets a front face, and no
// front face that shares a target node with a tetrahedron enters it.
struct nodefront3_move {
    struct tet { dpoint3 x[4]; int t[4]; };
    struct tri { dpoint3 x[3]; int t[3]; };
    struct seg { dpoint3 x[2]; int t[2]; };
    std::vector<tet> tets;
    std::vector<tri> faces;
    std::vector<seg> edges;
};

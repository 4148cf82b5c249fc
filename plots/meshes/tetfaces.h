// The nodes of a tetrahedron's faces by basis, as the plot builders and the
// three-dimensional pictures walk them: the face s is the one opposite
// vertex s, listed as its three vertices (a, b, c), turning so that
// (b - a) x (c - a) points into a tetrahedron of positive volume, and
// then its side nodes: for ten nodes the middles of b-c, c-a and a-b; for
// twenty nodes the third points of b-c, c-a and a-b nearer b, c and a, then
// those nearer c, a and b.  A twenty-node face's centre is node 16 + s.
#pragma once

#include "mesh/model/cellshape.h"

namespace tetfaces {

// The row of face s (1..4) and its length in `count`; null for a basis that
// is not a tetrahedron's.
inline const int* face_nodes(meshbasis::selector b, int s, int& count) {
    static const int t4[4][3] = {{2, 4, 3}, {3, 4, 1}, {4, 2, 1}, {1, 2, 3}};
    static const int t10[4][6] = {{2, 4, 3, 10, 5, 9}, {3, 4, 1, 8, 6, 10}, {4, 2, 1, 7, 8, 9}, {1, 2, 3, 5, 6, 7}};
    static const int t20[4][9] = {{2, 4, 3, 10, 11, 15, 16, 5, 9},
                                  {3, 4, 1, 8, 12, 16, 14, 6, 10},
                                  {4, 2, 1, 13, 14, 9, 7, 8, 15},
                                  {1, 2, 3, 5, 6, 7, 11, 12, 13}};
    switch (b) {
    case meshbasis::tet4: count = 3; return t4[s - 1];
    case meshbasis::tet10: count = 6; return t10[s - 1];
    case meshbasis::tet20: count = 9; return t20[s - 1];
    default: count = 0; return nullptr;
    }
}

}  // namespace tetfaces

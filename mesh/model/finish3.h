// Three-dimensional mesh finishing: the boundary ids and geometry bases of
// tetrahedra from the domain faces their nodes lie on, and the raising of a
// linear tetrahedral mesh to tet10 or tet20 with edge and face nodes that
// follow curved domain edges and faces.
//
// The tetrahedral front, the layered build and refinement share these.
// Local numbering: face k of a cell is the face opposite vertex k; edge
// slots 5..10 join the vertices (2,3), (3,1), (1,2), (4,1), (4,2), (4,3);
// for tet20 slots 5..10 hold the third-points next to the first-named
// vertex, slots 11..16 those next to the second, and slot 16 + k the centre
// of face k.  A side whose three nodes lie on more than one domain face
// cannot be told: its boundary id is -1, which no face number takes, so
// code that reads a side's id as a face number skips it.
#pragma once

#include "base/containers/dvector.h"
#include "mesh/model/compmesh.h"

namespace compmesh3 {

// The domain face two nodes share, from their kinds and entities; 0 none
// (an interior node, no domain, or a domain that is not three-dimensional).
int common_face(const compmesh& m, int a, int b);
// The domain face of the tetrahedron face (a, b, c) of cell d: 0 none, -1
// more than one (reported as "Ambiguous Common_Face (%d,%d,%d)").
int common_face3(compmesh& m, int a, int b, int c, int d);
// Boundary ids and geometry basis of one tetrahedron from its nodes.
void cell_bdids(compmesh& m, int c);
// The geometry basis of one tetrahedron from the boundary ids it has.
void cell_xbasis(compmesh& m, int c);
// Raises the linear mesh to basis b (tet10 or tet20; any other is the
// internal error "ILLEGAL ORDER"), moving boundary nodes onto curved
// edges and faces when the mesh is curved.
void midsides3(compmesh& m, meshbasis::selector b);
// The node of edge slot `slot` of cell c at fraction f from a to b, shared
// with the cells around the edge; p and q classify a new node.
int edge_node3(compmesh& m, int a, int b, int c, int slot, double f, int per_cell, int p, int q);
// The centre node of face (a, b, c), side k of cell d, in slot `slot`,
// shared with the neighbour across it.
int face_node3(compmesh& m, int a, int b, int c, int d, int slot, int k);
// Moves every boundary edge node of a raised mesh onto its boundary, once.
void push_nodes(compmesh& m);
// Pulls the pushed nodes of every curved cell whose map would turn over (a
// sag deeper than the cell is thin) back toward their chords, as far as the
// cell needs to stay positive.
void keep_positive(compmesh& m);
// Moves node n onto the domain edge (kind 2) or face (kind 3) its kind and
// entity name, with spacing step; other nodes and a mesh without a domain stay.
void push_node(compmesh& m, int n, double step);
// Places m at half the traced length of the boundary between a and b.
void push_mid_node(compmesh& mesh, int m, int a, int b, int kind, int entity);
// Places m1 and m2 at one and two thirds of it.
void push_third_nodes(compmesh& mesh, int m1, int m2, int a, int b, int kind, int entity);
// Traces the boundary (kind 2 an edge, else a face) between a and b by five
// or nine points; lengths get the cumulative lengths from 0.
void trace_edge(compmesh& m, int a, int b, int kind, int entity, dvector& lengths, dpoint3vector& points);
// The front's smoothing hook: coremesh::stretch_mesh3 by the mesh's SCALE.
void stretch_mesh3(compmesh& m, double tolerance, int region);

}  // namespace compmesh3

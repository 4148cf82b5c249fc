// The triangle meshes of the vertical sidewall faces of a layered domain.
//
// Before a layer region is filled with tetrahedra, every sidewall face of
// its layer needs a triangle mesh that carries exactly the nodes already
// laid out along its bounding edges (BLIST of the volume mesh): the surface
// edges at its bottom and top and the vertical edges at its ends.  The face
// mesh F is a tri3 mesh with SCALE kept and three coordinates; its nodes
// keep the NODEKIND and KINDEX of the volume-mesh nodes they copy, so the
// shell of a layer region shares joint and edge nodes between its faces.
// Its other nodes are face nodes (NODEKIND 3, KINDEX the face).  Every
// face mesh turns the same way: a triangle's normal (right-hand rule on its
// node order) points to the right of the plan edge's travel, the way the
// face's surface function grows, into the face's region2 brick.
#pragma once

#include "domain/layered/layerdomain.h"
#include "mesh/front2d/nodefront2.h"
#include "mesh/model/compmesh.h"

class tree;

namespace layeredmesh {

// Meshes sidewall face f of the built domain into F by the two-dimensional
// front, grown in the face's own developed chart (distance along its plan
// edge, height), from the boundary nodes of M's edges around the face.  The
// front's result: false when it did not close (the layer's shell check then
// reports the gap).  host gives the run's spacing expressions and limits
// (null: the defaults).
bool mesh_face(domainspec& spec, int f, compmesh& M, compmesh& F, front_host* host);

// Lays sidewall face f of layer L out as vertical node columns between its
// bottom and top rows (REGULAR_MESH); always true.  A face the columns do
// not fit (several loops, or rows of different lengths) is meshed by
// mesh_face instead.
bool table_face(domainspec& spec, int f, compmesh& M, compmesh& F, int L);

// Face f is the periodic image of face g (mesh G): F becomes G's mesh mapped
// by the pairing's transform onto f, turned over when the two faces' loops
// run opposite ways.  Internal errors "Periodic faces don't match!" (a node
// that lands off the face) and "Periodic edges don't match!" (no image of
// f's first edge in g's first loop).
void mirror_mesh_face(domainspec& spec, int f, const compmesh& G, compmesh& F);

// Adds the value of the vector expression at p to the accumulator (unnormalised).
void avg_normal(dpoint3& sum, tree* vector_expr, const dpoint3& p, evalcontext* ctx);

}  // namespace layeredmesh

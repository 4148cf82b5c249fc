// The operations of the layered three-dimensional mesh build that work on
// the surface meshes and the volume mesh of a layered domain: agreement of
// the boundary nodes of edges that surfaces share, refinement where two
// surfaces come close or a surface bends, layer volumes, pinched regions
// (a layer without thickness over a whole region gets identical meshes on
// its two surfaces), the z-periodic copy, the spacing and the nodes of the
// vertical edges, and the move of each surface mesh's nodes into the volume
// mesh.
//
// The surface meshes are those of `domainspec::surfmeshes` (entry s for
// surface s); the volume mesh's domain is the built domain.  The order of
// use is the layered build's: align_edges (s, up) for s = 1..n - 1 and back
// (s, down) before the surfaces are meshed; after surface meshing the sum of
// layer_volume, check_pinchouts upward and back down, zperiodic for a
// z-periodic extrusion, proximity (unless a region of some surface repeats
// the mesh below) followed by align_edges (L) upward and back; then copy_surface_nodes per meshed
// surface and, per layer, vedge_scale, four passes of mix_vedge_scale and
// spreadout for every vertical edge.  broken_sheets runs right after the
// mesh of surface 1 when every layer is aligned.  The top surface of a
// z-periodic extrusion is not meshed: copy_bottom_mesh gives it the
// bottom's mesh, node for node.
#pragma once

#include "domain/layered/layerdomain.h"
#include "mesh/model/compmesh.h"

namespace layeredmesh {

// Surface mesh s of the layered domain; null when there is none.
compmesh* surface_mesh(const domainspec& spec, int s);

// Prepares surface s for meshing: surface mesh s (when there is one) is
// built on surface domain s, takes its surface functions, three coordinates
// and kept split links; the surface domain takes the record's bounds, its
// live edges and joints, and the edges aligned or merged with surface s - 1.
void surface_domain(domainspec& spec, int s);

// Before meshing: every edge that surfaces s and s + 1 share gets the same
// boundary nodes on both; the shorter list takes the longer one's positions
// and spacing (new edge nodes before its end node); equal lists copy the
// lower interior nodes up (up set) or the upper ones down.
void align_edges(domainspec& spec, int s, bool up);
// After refinement: walks the node lists of each shared edge segment by
// segment, splitting the cell on the longer segment and snapping the new
// node onto its counterpart, until both lists carry the same nodes.
void align_edges(domainspec& spec, int s);

// Proximity refinement: up to five passes over every pair of consecutive
// surfaces while a pass splits cells; rate is GROW3.
void proximity(domainspec& spec, int n, double rate);
// One pass over surfaces s and s + 1; returns the number of cells split.
int proximity_pass(domainspec& spec, double rate, int s);

// The volume of layer L from the upper surface mesh over the live bricks.
double layer_volume(domainspec& spec, int L);
// Every include region of layer L that pinches out becomes pinchedreg.
void check_pinchouts(domainspec& spec, int L);
// 1 when region q of layer domain L has no thickness (the upper surface
// mesh is then made a copy of the lower one there), else 0.
int pinchout(domainspec& spec, int L, int q);
// The top surface mesh takes the plan positions of the bottom one (a
// z-periodic extrusion); M is the volume mesh on the built domain.
void zperiodic(domainspec& spec, compmesh& M);
// The top surface mesh of a z-periodic extrusion becomes a copy of the
// bottom one (nodes, cells, kinds and boundary lists), lifted onto the top
// surface; the two surface domains must number their records alike.
void copy_bottom_mesh(domainspec& spec);

// The spacing table of vertical edge v (at least 32 samples), from the
// spacing at its joint nodes, growth grofac, the spacing expressions of its
// regions and faces and the largest size hmax.
void vedge_scale(domainspec& spec, compmesh& M, int v, double hmax, double grofac);
// Lowers the table of vertical edge v by the tables of the other edges of
// its layer with growth grofac over the distance (none from its periodic
// partners, compared at the same distance along).
void mix_vedge_scale(domainspec& spec, compmesh& M, int v, double grofac);
// Places the nodes of vertical edge v in M by its spacing table and orders
// its node list along it.
void spreadout(domainspec& spec, compmesh& M, int v);
// Moves the nodes of surface mesh s into the volume mesh M (a node already
// there is reused) with their kinds on the built domain; grow3 limits the
// built edges' spacing near the nodes they carry.
void copy_surface_nodes(domainspec& spec, compmesh& M, int s, double grow3);

// Refines the mesh of surface 1 where a surface bends by more than
// bend_fraction of a layer's thickness within a cell, smooths its spacing
// with growth grofac, and copies its boundary nodes onto every other surface.
void broken_sheets(domainspec& spec, double bend_fraction, double grofac);

}  // namespace layeredmesh

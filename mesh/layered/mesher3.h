// The layered three-dimensional mesh build and the grid step of a
// three-dimensional run.
//
// `layeredmesh::newmesh3` turns a layered domain whose three-dimensional
// topology is built (`domainspec::build_layered`) into the run's tetrahedral
// mesh: it meshes every surface as a triangle mesh lifted onto it, moves the
// surface nodes into the volume mesh, and then, layer by layer, lays out the
// nodes of the vertical edges, meshes the sidewall faces and fills every
// brick of the layer with tetrahedra by the three-dimensional front started
// from the brick's bounding shell (`grid_layer`).  The finished mesh has
// boundary ids that agree across faces that met, no node without cells,
// the materials of its bricks, the run's basis and its periodic pairs.
//
// The triangle meshes of the surfaces and the sidewall faces come from the
// two-dimensional meshers behind `piece_meshers`, so that the volume build
// can be driven by other face meshes (tests prepare their own).
#pragma once

#include <string>

#include "domain/layered/layerdomain.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"

namespace layeredmesh {

// The two-dimensional meshes a layered build needs.
class piece_meshers {
public:
    virtual ~piece_meshers() = default;
    // Meshes surface s into its surface mesh S, whose joint and edge nodes
    // are laid out; every triangle's CELLREG is its surface-domain region and
    // its nodes lie on the surface.
    virtual void mesh_surface(domainspec& spec, compmesh& S, int s) = 0;
    // Meshes sidewall face f of layer L into F from the nodes already on the
    // edges around it (BLIST of M): F carries exactly those edge nodes at
    // their positions.
    virtual void mesh_face(domainspec& spec, int f, compmesh& M, compmesh& F, int L) = 0;
    // Face f is the periodic image of face g, whose mesh is G.
    virtual void mirror_face(domainspec& spec, int f, const compmesh& G, compmesh& F) = 0;
};

// The run settings the volume build reads.
struct build3_settings {
    int ngrid = 10;               // "NGRID"
    double aspect = 2;            // "ASPECT"
    double gridarc = 30;          // "GRIDARC", in degrees
    double grow3 = 0.25;          // "GROW3"
    double grofac = 0.25;         // "GROFAC": growth of the bend-adapted plan mesh's spacing
    double bend_fraction = 0.25;  // "BEND_FRACTION": the bend within a cell that refines the plan mesh
    bool proximity = true;        // "PROXIMITY"
    bool regular = false;         // "REGULAR_MESH"
    bool domain_only = false;     // the run shows only the domain and its mesh
    bool print_grid = false;      // the grid report and the BC tables go to the log
    bool debug_domain = false;    // "DOMAIN": stop at each shell and layer
};

// What the volume build met on its way.
struct build3_outcome {
    bool closed = true;           // every brick's front closed
    std::string reason;           // why one did not
    int empty_cells = 0;          // nodes that nearly coincide with a connected node
    bool plan_empty = false;      // a surface meshed to no cells: the plan has no area to extrude
};

// Builds the volume mesh M (its domain the built domain of spec) from the
// layered domain; false when a brick's front did not close (the outcome
// says which).  A surface that meshes to no cells ends the build at once
// with M empty and the outcome's plan_empty set.  The surface and face meshes live only during the call.
bool newmesh3(domainspec& spec, compmesh& M, const build3_settings& set, front3_host& host, piece_meshers& pieces,
              build3_outcome& out);

// Meshes layer L of the layered domain into M: the vertical edges' nodes,
// the sidewall face meshes, then one front per brick of the layer.
void grid_layer(domainspec& spec, compmesh& M, int L, const build3_settings& set, front3_host& host,
                piece_meshers& pieces, build3_outcome& out);

// Interior sides whose two cells carry different boundary ids of faces
// that met (FACEPAIRS) take the id of the face with a boundary condition.
void agree_bdids(compmesh& M);

// Stops with "EMPTY CELL" once for every connected node that lies closer
// to a node than 1e-6 of their mean distance; the number of such stops.
int empty_cells(compmesh& M, front_host& host);

}  // namespace layeredmesh

namespace mesher3 {

// The grid step of a three-dimensional run: builds the topology of the
// layered domain into B (made by the caller, owned by the run), makes it
// M's domain and builds M (or imports the run's stored mesh); returns 6,
// the analysis stage.  A build that fails raises "Mesh Generation Failed".
// pieces null: the run's own surface and face meshers.  A plan that meshes
// to no cells leaves M without cells; outcome (when given) receives what
// the build met.
int grid3d(domainspec& spec, domain& B, compmesh& M, const layeredmesh::build3_settings& set, front3_host& host,
           layeredmesh::piece_meshers* pieces = nullptr, layeredmesh::build3_outcome* outcome = nullptr);

}  // namespace mesher3

// Preparing a surface mesh of a layered domain for meshing: the mesh is
// tied to its surface domain (the domain it is built on, the surface
// functions refinement puts new nodes onto, three coordinates, split
// links kept) and the surface domain decides its live edges and joints and
// the edges it shares with the surface below.
#include "base/runtime/rtcontext.h"
#include "mesh/layered/layeredmesh.h"

namespace layeredmesh {

void surface_domain(domainspec& spec, int s) {
    QV_TRACE("layeredmesh::surface_domain");
    domain* SD = spec.surface_domain_of(s);
    if (!SD) return;
    if (compmesh* M = surface_mesh(spec, s)) {
        M->dom = SD;
        M->surf_expr = &SD->sheets;
        M->surf_grad = &SD->sheetgrads;
        M->space_dim = 3;
        M->link_splits = 1;
    }
    spec.surface_domain(s);
}

}  // namespace layeredmesh

// The layered three-dimensional description of a problem: a plan domain
// (its own joints, edges, loops and regions) extruded between surfaces
// z = f(x, y) numbered from 1 at the bottom, layer L lying between surfaces
// L and L + 1.  Beside the plan it holds the surface definitions, the
// per-layer and per-surface qualifiers the reader attaches to regions and
// boundary paths (presence, voids, merges, aligned meshes, boundary
// conditions, mesh spacing, inactive variables), one two-dimensional domain
// per surface and per layer, and the maps from those domains to the built
// three-dimensional domain.
//
// Every table is indexed 1-based by layer or surface, then by the numbers
// named at the member.
#pragma once

#include <cstdint>

#include "base/containers/bitvector.h"
#include "base/containers/bvector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/text/textfile.h"
#include "domain/domain.h"

// The layered domain record.
class domainspec : public domain {
public:
    std::int8_t zperiodic = 0;   // 0, +1 periodic, -1 antiperiodic extrusion
    std::uint8_t alignall = 0;   // align every layer's mesh with the layer below
    std::uint8_t anymerged = 0;  // some region or boundary segment is merged somewhere
    bvector surfflags;           // per surface (sized by the reader)
    lvector2 voidlists;          // per layer: plan regions absent
    lvector2 alignlists;         // per layer: plan regions aligned with the layer below
    lvector2 mergelists;         // per layer: plan regions of zero thickness
    domain* built = nullptr;     // the built three-dimensional domain (not owned)
    domainvec surfdomains;       // one domain per surface (owned)
    domainvec layerdomains;      // one domain per layer (owned; the top entry stays empty)
    treevector sheetdefs;        // per surface: the tree z - f(x, y) (owned)
    textlocvector sheetlocs;     // per surface: the script position of its definition
    domain_mesh** surfmeshes = nullptr;  // per surface: its two-dimensional mesh (not owned)
    lvector2 jointmap, edgemap, loopmap, facemap;  // per surface: surface-domain number -> built number
    lvector2 brickmap, wallmap;  // per layer: layer-domain region -> brick, edge -> sidewall face
    bitvector2 regionlayers;     // per plan region: the layers where it is present
    bitvector2 regionsurfaces;   // per plan region: the surfaces where it is present
    nvector2 regionspaces;       // per plan region: features in every layer
    nvector2 layerspaces, surfspaces;            // per layer / surface: features of the whole
    nvector3 layerregionspaces, surfregionspaces;  // per layer / surface, per plan region
    nvector3 layeredgespaces, surfedgespaces;      // per layer / surface, per plan edge
    nvector surfbc;              // per surface: BC tag of the whole surface
    nvector2 surfregionbc;       // per surface, per plan region: BC tag
    nvector2 layeredgebc, surfedgebc;  // per layer / surface, per plan edge: BC tag
    nvector2 layeredgemerge;     // per layer, per plan edge: merged there
    nvector2 regionvoidvars;     // per plan region: variables inactive in every layer
    nvector3 layerregionvoidvars;  // per layer, per plan region: variables inactive there

    // An empty description of the run.
    explicit domainspec(problem_base* problem = nullptr, domain_host* host = nullptr);
    // Releases every table, the surface trees and the surface and layer domains.
    ~domainspec() override;
    // The debug print of the plan domain.
    void print(FILE* f, const char* title) const { domain::print(f, title); }
};

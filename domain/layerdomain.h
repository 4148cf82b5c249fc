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
#include "numeric/geometry/dpoint.h"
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

    // ---- pinch-outs, proximity and edge scales (domain/layered/) ----

    // The number of surfaces: one surface domain each.
    int surface_count() const { return surfdomains.count; }
    // Surface domain s; null outside 1..surface_count().
    domain* surface_domain_of(int s) const { return surfdomains.at(s); }
    // Layer domain L; null outside 1..surface_count() - 1 or when not made.
    domain* layer_domain_of(int L) const { return L < surfdomains.count ? layerdomains.at(L) : nullptr; }
    // The region of d derived from the same plan region as region r of
    // another surface or layer domain (its baseregion); 0 none.
    static int same_plan_region(const domain& d, int baseregion);
    // The height of surface s at (x, y) by the function of region r of its
    // surface domain (the surface's own definition when the region has none).
    double surface_height(int s, int r, double x, double y) const;
    // The value of mesh-spacing expression k of the problem at p (1e300 when
    // there is none); a size too small to mesh is a script error at it.
    double spacing_at(int k, const dpoint3& p, int region) const;
    // Reports that surfaces s and s + 1 misbehave at p ("are crossed", "are
    // partially merged", "merge mid-segment"), with an optional second line,
    // shows layer domain s and passes the text to the run's pause-and-ask.
    void cross_layers(int s, dpoint p, double gap, const char* verb, const char* detail);
    // The regions of surface domain s to be meshed (0: the surface is not
    // meshed); void regions become voidreg and the edges take their spacing.
    int surface_density(int s);
    // Lets the edge spacings of surfaces k and k + 1 limit each other (growth
    // GROFAC with distance; none between an edge and its aligned edge); returns 0.
    int mix_edge_scale(int k);
    // Whether some sample of b's spacing table can lower a sample of a's by
    // growth rate over the distance (false when the boxes of their points
    // lie too far apart for it: the sample-by-sample mix would change nothing).
    static bool spacing_can_limit(const edgerec& a, const edgerec& b, double rate);
    // Lowers the sizes of a's spacing table by those of b with growth rate.
    void infer_edge_scale(edgerec& a, const edgerec& b, const jointvec& bjoints, double rate) const;
    // A pinched region q of layer L: the upper horizontal face of the brick
    // (region ru of surface L + 1) merges into the lower one (region rl of
    // surface L) in the face maps, the brick, and the built edges and joints.
    void merge_pinched_face(int L, int q, int rl, int ru);
};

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
#include <string>

#include "base/containers/bitvector.h"
#include "base/containers/bvector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/text/textfile.h"
#include "numeric/geometry/dpoint.h"
#include "domain/domain.h"

class modifier;
class evalcontext;

// The run settings the layered build reads.
struct layered_settings {
    int ngrid = 0;              // "NGRID": cells across the domain; 0 or less: the mesher's default
    double aspect = 2;          // "ASPECT"
    std::uint8_t cse = 0;       // "CSE": share common subexpressions of the surface trees
    std::uint8_t regular = 0;   // "REGULAR_MESH"
    int ngridx = 0, ngridy = 0; // "NGRIDX", "NGRIDY"
    std::string problem_name;   // names the tables of tabulated surfaces
};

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
    double sampled_volume = 0;   // the layers' volume from the height samples of check_heights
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

    // ---- the layered build: surfaces, layer and surface domains, topology (domain/layered/) ----
    layered_settings settings;   // the run settings of the build (set before build_layered)
    // The cells across the domain the build sizes its largest cell by: NGRID,
    // or the mesher's default when NGRID is not positive.
    int grid_cells() const;
    // The number of surfaces.
    int sheet_count() const { return sheetdefs.count; }
    // Builds the three-dimensional domain into B (made by the caller with this
    // record's settings copied, domain::short_copy) by the steps in order:
    // surface functions, inclusions, surface and layer domains, continuity,
    // topology with sidewalls and bricks.  built points to B afterwards.
    void build_layered(domain& B);
    // One surface and one layer domain per surface, and the per-region surface functions.
    void sheet_funs();
    // Checks that every surface has one height at each joint of its domain.
    void sheet_continuity();
    // Surfaces s and s + 1 cross at p: a layer of negative thickness, the
    // script error "Surfaces %d and %d are crossed at (%g,%g)" at the upper
    // surface's definition.
    [[noreturn]] void surfaces_crossed(int s, dpoint p, const char* detail = nullptr) const;
    // The height of surface domain SD's region q at (x, y).
    double sheet_height(const domain& SD, int q, double x, double y) const;
    // Samples every surface over the plan (its joints and a grid over its
    // box): a height that is not real or not finite, two surfaces that cross
    // where a region fills their layer, and a layer of no thickness wherever
    // a region fills it are script errors at the surface's definition.
    void check_heights();
    // The plan's box from its own live joints (the bounds hold the heights
    // too); false when it has none.
    bool plan_box(double& x0, double& y0, double& x1, double& y1) const;
    // Decides which plan regions, loops, edges and joints belong to surface
    // domain s and to layer domain s - 1.
    void domain_inclusions(int s);
    // Looks the plan joints up in surface domains s and s + 1 (changes nothing).
    void mix_domains(int s);
    // Copies the included plan records into D with the qualifiers of layer L
    // (L > 0) or surface s (s > 0).
    void domain_copy(domain& D, int L, int s);
    // Builds and analyses layer domain s - 1 (s > 1) and surface domain s,
    // lifts the joints to the surface and lists the aligned and merged regions.
    void domain_surface(int s);
    // The domain side of preparing surface s for meshing: the live edges and
    // joints of the surface and the edges aligned with the surface below.
    void surface_domain(int s);
    // 1 when the list names an ordinary region of D; a number beyond D's
    // regions is a script error at the position.
    static int region_check(const domain& D, const lvector& list, const char* kind, int number, const textloc& at);
    // The three-dimensional topology of built from the prepared domains.
    void build_3d_domain();
    // The built edge that edge e of surface domain s shares with surface s - 1; 0 none.
    int find_edge_replica(int s, int e);
    // The built joint that joint j of surface domain s shares with surface s - 1 by a merge; 0 none.
    int test_merge_joint(int s, int j);
    // The first joint of v within fuzz of j in the plane; 0 none.
    int match_joint(const jointvec& v, const jointrec& j) const;
    // The first lower edge whose ends match e's ends in the same order; 0 none.
    int match_edge(const ::edges& lower, const jointvec& lower_joints, const edgerec& e, const jointvec& joints) const;
    // The first region of v with r's base region; 0 none.
    static int match_region(const regionvec& v, const regionrec& r);
    // The vertical edges and sidewalls of layer s - 1.
    void sidewalls(int s, modifier& m);
    // The bricks of layer L and their links to faces.
    void find_bricks(int L);
    // The chain of SD's edges along edge e of LD (signed); false when none.
    bool list_fragments(lvector& chain, const domain& SD, const domain& LD, int e) const;
    // Enters face F in the face lists of the built edges of the chain and their joints.
    void face_tags(const lvector& chain, const lvector& emap, int F);
    // Links the horizontal faces of surface s to the bricks of layer L by probing.
    void face_patches(int s, int L);
    // Whether the edge a1-a2 of surface domain s1 and the edge b1-b2 of surface
    // domain s2 both exist and became one built edge.
    bool same_edge(int s1, int a1, int a2, int s2, int b1, int b2) const;
    // Replaces every surface by a bilinear table on one rectangular grid over
    // the plan (a surface never below the one beneath); the tables join the
    // problem's table list.
    void table_sheets();
    // The surface function and gradient of sidewall face F from its plan edge.
    static void face_function(facerec& F, const edgerec& e, modifier& m);
    // The listing of the built domain: joints, edges, faces and bricks.
    static void print3(const domain& B, FILE* f, const char* title);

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
    // The volume mesh the user mesh spacings ask for, after build_layered:
    // each brick's spacings fill its volume (the plan sampled on a grid, each
    // sample's thickness between its layer's surfaces) with tetrahedra of
    // edge h, and a feature's or boundary segment's spacing fills the band
    // around its sheet over which the size grows by `rate` up to `largest`.
    spacing_demand volume_spacing_demand(double largest, double rate) const;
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

    // ---- pictures of the layered build (domain/layered/layerpictures.cpp) ----
    // The domain status picture "Domain" with the plan point p marked.
    void show_sheets(dpoint p) const;
    // The debug picture of layer or surface domain D, titled by
    // dbdomain_title; with pause the run pauses on the title.
    void show_dbdomain(const domain& D, const char* kind, int number, const char* name, bool pause) const;
    // "%s %d '%s' Domain", or "%s %d Domain" without a name.
    static std::string dbdomain_title(const char* kind, int number, const char* name);

private:
    // The evaluation context of the layered build's heights.
    evalcontext& build_context() const;
    // The script position of surface s's definition.
    textloc surface_position(int s) const;

    // The steps of build_3d_domain, in the order it runs them.
    // Sizes the surface maps and empties the built domain, giving it this record's settings.
    void start_3d_domain();
    // The distances within which a surface joint is a built joint already there.
    dpoint3 joint_lock() const;
    // The built joints of surface s (a new one where none lies within the lock), with their periodic images.
    void surface_joints(int s, const dpoint3& lock);
    // The built horizontal edges of surface s (the edge below where it is a replica), with their periodic images.
    void surface_edges(int s);
    // The built loops of surface s, their edges renumbered.
    void surface_loops(int s);
    // The built horizontal faces of surface s (the face below where the layer below is merged).
    void surface_faces(int s);
    // Pairs the top surface's face F of region q with the bottom's (a z-periodic extrusion).
    void periodic_top_face(int q, int F);
    // The faces at the horizontal edges of surface s, in the lists of the edges and their joints.
    void edge_faces(int s);
    // The bricks at the horizontal edges of surface s, in the lists of the edges and their joints.
    void edge_bricks(int s);
    // One built joint per fixed point of the plan that lies inside a layer.
    void fixed_point_joints();
    // The joints take their edges' bricks; an edge keeps the bricks its two joints share.
    void edge_joint_regions();
    // Marks the joints, faces and edges that belong to the domain.
    void mark_live();
    // The periodic images of the sidewall faces.
    void periodic_walls();
    // The active variables of every brick.
    void brick_variables();
};

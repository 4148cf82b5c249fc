// The problem domain of one run: the dimension and meshing settings, the
// record vectors of joints, edges, loops, regions and faces, the periodic
// table, the bounds record with the merge and coincidence tolerances, the
// per-region surface functions, and the name lists of regions, layers and
// surfaces.  The reader fills it, the analysis prepares it for meshing, and
// meshing, assembly, fitting and plotting query it: region at a point, by
// tag or name, display names, boundary conditions of an entity, and the
// entity two boundary entities share.
//
// The region search keeps a uniform grid over the region boxes, so a point
// costs a few box tests instead of one per region; it answers exactly as the
// scan from the highest region down would.
//
// The run's problem-data record lies above this library; what the domain
// asks of it goes through `domain_host`, which the record implements.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/containers/bvector.h"
#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/runtime/mutex.h"
#include "base/text/bstringvector.h"
#include "base/text/textloc.h"
#include "domain/domainrecs.h"
#include "domain/edges.h"
#include "domain/periodic.h"
#include "expr/records/bcs.h"
#include "expr/trees/treevector.h"
#include "numeric/geometry/bounds.h"

class evalcontext;
class formulas;
class problem_base;
class domain;


// What the domain needs of the run that owns it.
class domain_host {
public:
    virtual ~domain_host() = default;
    // Reports a problem the user may pass over; returns when the run goes on.
    // The default logs the message and goes on.
    virtual void pause_quit(const char* message);
    // The evaluation context of domain evaluations (null when there is none).
    virtual evalcontext* eval_context() { return nullptr; }
    // The AT point trees of the run's histories (borrowed), each with the
    // script position of the history's first plotted expression (none by default).
    virtual void history_points(std::vector<std::pair<tree*, textloc>>& out) { out.clear(); }
    // Polled between the steps of long loops; raises to stop the run.
    virtual void poll() {}
    // A progress report over n steps (start with its title, then each step).
    virtual void progress(const char* title, int step, int n) { (void)title, (void)step, (void)n; }
    // Called once the two-dimensional domain is analysed, before its history
    // points are checked: a run that reviews its domain shows it here and
    // pauses; returns when the run goes on.  Nothing by default.
    virtual void review(const domain& d) { (void)d; }
    // Shows the built domain as the run's status picture (the default shows nothing).
    virtual void status_domain(const domain& d, const char* title) { (void)d, (void)title; }
    // ---- layered domain reports ----
    // status_domain with a mark "X" at a point of the picture (the default shows it unmarked).
    virtual void status_domain_at(const domain& d, const char* title, dpoint p) { (void)p, status_domain(d, title); }
    // ---- notices of the layered build ----
    // An information box without caption; the build goes on once it is closed.
    // The default writes the text to the log.
    virtual void info_box(const char* text);
    // A debug picture of a layer or surface domain, drawn when the run
    // debugs its domain; with pause the run then pauses on the title.
    // Nothing by default.
    virtual void debug_domain(const domain& d, const char* title, bool pause) { (void)d, (void)title, (void)pause; }
};

// The run settings the feature build reads (the defaults are the run's own
// when a setting is not given).
struct feature_settings {
    double gridarc = 30;      // "GRIDARC": degrees of arc per cell on curves
    double aspect = 2;        // "ASPECT": the proximity factor
    double min_feature = 0;   // "MIN_FEATURE": the smallest size allowed
    double grofac = 0.3;      // "GROFAC": growth of the size with distance
    double curvature = 30;    // "CURVATURE": degrees per cell on curved surfaces
};

// The mesh the users' mesh spacings ask for, estimated before meshing from
// their values at samples of the regions, boundary segments and features.
struct spacing_demand {
    double cells = 0;      // cells of the whole mesh (0 when no spacing applies)
    int spacing = 0;       // the spacing that asks for most cells (its number in the problem's list); 0 none
    double smallest = 0;   // the smallest value sampled of it
    double largest = 0;    // the largest value sampled of it
    // Adds the cells of a sample whose size came from spacing k (0: the
    // grid's own largest cell) with value h.
    void add(int k, double h, double c);
    // Names the spacing with the most cells as the demand's spacing.
    void settle();

private:
    struct share {
        int spacing;
        double cells, smallest, largest;
    };
    std::vector<share> shares_;
};

// Boundary entity kinds of (kind, index) pairs.
enum entity_kind : int { entity_joint = 1, entity_edge = 2, entity_face = 3 };

// The domain.
class domain {
public:
    problem_base* problem = nullptr;  // the run's problem record
    domain_host* host = nullptr;      // the run's services (may be null)
    std::uint8_t dimension = 0;       // 1, 2 or 3; 0 until set
    double gridarc = 0;               // degrees of arc per cell on curved boundaries
    double smallest = 0;              // smallest feature size found
    double maxsize = 0;               // largest allowed cell size
    double spare_setting = 0;         // copied with the settings
    double aspect = 0;                // the proximity factor
    std::uint8_t flat = 0, tabulated = 0;  // surface-domain flags
    int nmaterials = 0;               // materials found by sort_materials
    int spare_word = 0;               // copied with the settings
    int induction = 2;                // "FEATURE_INDUCTION"
    jointvec joints;                  // the joints
    ::edges edges;                    // the edges
    loopvec loops;                    // the loops
    regionvec regions;                // the regions
    facevec faces;                    // the faces (layered domain)
    periodic periodics;               // the periodic pairings
    boundsrec bounds;                 // box and tolerances
    lvector excludes;                 // exclusion regions
    lvector materials;                // material number per region
    lvector jumpjoints, jumpedges, jumpfaces;  // jump boundaries
    lvector commonfaces, commonscratch;        // scratch of the three-entity common_face
    lvector verticals, walls, alignedregions, mergedregions;  // layered build
    lvector jointlist, edgelist, looplist;                    // layered build
    lvector pointfeatures;            // joints whose size acts as a point feature
    int sheetno = 0;                  // the surface or layer a layered-build domain stands for
    std::uint8_t sheetflags[2] = {};  // layered build
    bstring sheetname, layername;     // its names
    tree* sheettree = nullptr;        // its surface tree (owned)
    int globalspace = 0;              // domain-wide mesh-spacing tree; 0 none
    treevector sheets, sheetgrads, sheetcurves;  // per region: surface, gradient, second derivatives (owned)
    bvector flatsheets;               // per region: no curvature check needed
    textloc sheetloc;                 // layered build
    bstringvector regionnames, layernames, sheetnames;  // names by number
    const void* sheettable = nullptr; // the data table of a tabulated surface (not owned)
    int sheetwords[4] = {};           // layered build
    std::uint8_t sheetbyte = 0;       // layered build
    dvector tablecoords[4];           // tabulated surface: coordinates
    dvector2 tablevalues2;            // tabulated surface: values
    dvector3 tablevalues3;            // tabulated surface: values
    int nvars = 0;                    // variables of the condition lists (set by the reader)
    std::uint8_t ghost_boundaries = 0;  // "GHOST_BOUNDARIES": edges inside one region stay as features
    bvector2 activity;                // [variable][region]: 1 when active (rebuilt by the builds)
    feature_settings features;        // the feature build's settings

    // An empty domain of the run (induction 2, bounds reset).
    explicit domain(problem_base* problem = nullptr, domain_host* host = nullptr);
    domain(const domain&) = delete;
    domain& operator=(const domain&) = delete;
    virtual ~domain();

    // Copies the dimension, settings, induction and bounds (no records).
    void short_copy(const domain& other);
    // short_copy, nmaterials, then copies of every record and the lists.
    void copy(const domain& other);
    // The debug print of the domain and all its records.
    void print(FILE* f, const char* title) const;

    // ---- region queries ----

    // Every region's box from its loops' edges, widened by 0.001 of the extent.
    void bound_regions();
    // Tells the region search that region boxes were written other than by
    // bound_regions (it keeps an index of the boxes).
    void reindex_regions() { grid_.regions = -1; }
    // 1 inside region r, 0 on its boundary, -1 outside (joint flags are per thread).
    int test_region(dpoint p, int r) const;
    // Sorts the regions' edges into horizontal strips, so that test_region
    // asks only the edges a horizontal ray at p's height may meet (same
    // answers).  Valid while edges, joints and loops stay as they are: the
    // feature build holds it through a ray_scope.
    void index_rays();
    // Drops the strips: test_region asks every edge again.
    void drop_rays();
    // Holds the strips of a domain for the life of the scope.
    struct ray_scope {
        domain& d;
        explicit ray_scope(domain& dom) : d(dom) { d.index_rays(); }
        ~ray_scope() { d.drop_rays(); }
        ray_scope(const ray_scope&) = delete;
        ray_scope& operator=(const ray_scope&) = delete;
    };
    // The first exclusion region's non-negative test; -1 when none.
    int exclude_point(dpoint p) const;
    // The highest include region holding p (boundary included); 0 none.
    int find_region(dpoint p) const;
    // find_region at p, then at p offset by +dx, +dy, -dx, -dy.
    int find_region(dpoint p, double dx, double dy) const;
    // find_region of (x, y).
    int find_region_1(double x, double y) const { return find_region(dpoint{x, y}); }
    // 1 when p lies in include region r (and no exclusion), else 0.
    int check_region(int r, dpoint p) const;
    // check_region of (x, y).
    int check_region(int r, double x, double y) const { return check_region(r, dpoint{x, y}); }
    // The region of a script tag (tag, then base region, then number); 0 none.
    int find_region_tag(int tag) const;
    // Positions of names in the name lists (case ignored); 0 when absent.
    int find_region_name(const bstring& name) const;
    int find_layer_name(const bstring& name) const;
    int find_sheet_name(const bstring& name) const;
    // The display name of a region in a layer.
    std::string region_name(int region, int layer) const;
    // region_name with the region's own layer.
    std::string region_label(int region) const;

    // Removes edges in one pass.  into[i] = i keeps edge i; ±j (j kept)
    // replaces edge i by edge j, reversed for -j; 0 deletes it.  Kept edges
    // are numbered 1.. in their old order, and every loop entry, the
    // periodic ToEdge lists, the jump-edge list and the joints' edge lists
    // take the new signed numbers at once (a loop entry of a deleted edge is
    // dropped).  The result equals replacing and deleting edge by edge.
    void compact_edges(const lvector& into);

    // ---- boundary conditions and shared entities ----

    // The condition index of variable v on joint, edge or face n; 0 none.
    int joint_bc(int n, int v, const bcs& store) const;
    int edge_bc(int n, int v, const bcs& store) const;
    int face_bc(int n, int v, const bcs& store) const;
    // joint_bc in one dimension, edge_bc in two, face_bc in three.
    int boundary_bc(int n, int v, const bcs& store) const;
    // The edge two joints or edges share; 0 none.
    int common_edge(int kind_a, int a, int kind_b, int b) const;
    // The face two entities share; 0 none.
    int common_face(int kind_a, int a, int kind_b, int b) const;
    // Fills commonfaces with the faces all three entities hold; returns their number.
    int common_face(int ka, int a, int kb, int b, int kc, int c);

    // ---- projection, fillets, splines, materials (domainproj.cpp) ----

    // Moves p onto the zero set of the surface F along its gradient G.
    void push_to_surface(dpoint3& p, tree* F, tree* G, double scale, evalcontext& ctx);
    // Moves p onto a face of a layered domain.
    void push_to_face(int face, dpoint3& p, double scale);
    // Moves p onto an edge of a layered domain (plan edges from the plan domain).
    void lift_to_edge(int edge, dpoint3& p, const domain* plan = nullptr);
    // Moves p onto the intersection of the surfaces of the edge's faces.
    void push_to_edge(int edge, dpoint3& p, double scale);
    // Turns every fillet corner into an arc and every bevel corner into a cut.
    void filletize();
    // Fits the spline of one spline path through joints j[1..n] with edges e[1..n-1].
    void make_spline_edges(const lvector& joint_list, const lvector& edge_list);
    // Numbers the materials of the include regions.
    void sort_materials(const formulas& forms, const bvector2& activity);
    // Gives every region the placeholder surface z with gradient (0, 0, 1).
    void phoney_sheets();

    // ---- analysis and build (dombuild.cpp) ----

    // The one-dimensional build: split, merge, sides, joint lists, jumps, pairings.
    void build_1d_domain();
    // The two-dimensional build: the analysis, jumps, history points, pairings.
    void build_2d_domain();
    // The two-dimensional analysis shared with the layered build.
    void domain_analysis2();
    // Splits edges at the joints lying on them and at their crossings.
    void split_edges();
    // Splits edge e at joint j keeping every loop's path; returns the new edge
    // (the part from e's start to j).
    int split_edge(int e, int j);
    // Merges duplicate edges (same shape and joints).
    void merge_edges();
    // Replaces signed edge a by signed edge b everywhere and removes a.
    void replace_edge(int a, int b);
    // Removes edge |e| and its loop entries, renumbering the later edges.
    void delete_edge(int e);
    // Deletes every edge whose ends are no farther apart than fuzz.
    void delete_edges();
    // Finds the regions on either side of every edge and drops dead edges.
    void tag_edges();
    // Merges the tags of each edge's faces into it.
    void edge_bcs();
    // Merges the tags of each joint's edges and faces into it.
    void joint_bcs();
    // Completes the joints' region lists.
    void find_reglist();
    // Sets joint liveness; a fixed point outside every region is an error.
    void check_fixpoints();
    // Every history point must lie in or on the domain.
    void check_history_points();
    // The area region r encloses: its loops, less the exclusion regions inside it.
    double region_area(int r) const;
    // The signed area a loop encloses (positive counter-clockwise).
    double loop_area(int loop) const;
    // Rebuilds the variable-activity table from the regions' extras.
    void build_activity();
    // The boundary-condition store of the run (null without one).
    bcs* store() const;

    // ---- jump and periodic mapping (periodmap.cpp) ----

    // Flags and lists the joints on jump boundaries (one dimension).
    void map_jumps1();
    // Flags and lists the edges on jump boundaries.
    void map_jumps2();
    // Flags and lists the faces on jump boundaries, then map_jumps2.
    void map_jumps3();
    // The affine transform of every pairing's point map and its inverse; a
    // map that is not affine or not invertible is a script error.
    void get_transforms(int dimension);
    // The joint at the image of joint j under pairing p; 0 none.
    int periodic_joint(int j, int p) const;
    // Pairs the joints and edges of every plan pairing with their images.
    void periodic_edges();
    // Resolves the point pairings of a one-dimensional domain to joints.
    void periodic_points();
    // Gives periodic partner edges the smaller of their two spacings.
    void mix_periodics();

    // ---- mesh-density features (features.cpp) ----

    // Joint sizes and edge spacing tables for a mesh of about n cells.
    void build_features(int cells);
    // Whether the feature build finds the boundaries and joints near a point
    // through grids of their boxes (else by the plain scans, which give the
    // same tables more slowly; the benchmark compares the two).
    bool feature_grids = true;
    // The edge breakup: every live edge's spacing table.
    void resolve_features();
    // The size the boundaries near p allow (edge e excluded, 0 none).
    double bdry_feature(dpoint p, int e, double size, double rate) const;
    // The smallest user mesh spacing at p in the region (edge e's too); 1e300 none.
    double user_feature(dpoint p, int region, int e) const;
    // The size from all live line and arc edges and the point features.
    double space_feature(dpoint p, double rate) const;
    // The slope factor of the region's surface along t, in [0.01, 1].
    double threed_feature(dpoint p, dpoint t, int region) const;

    // ---- the size of the mesh the spacings ask for (spacingdemand.cpp) ----

    // The plane mesh the user mesh spacings ask for, cells no larger than
    // `largest`, sizes growing by `rate` with distance from a segment or
    // feature: a region's spacing h fills its area with triangles of side h,
    // a segment's spacing fills the band its size grows out over on each
    // side.  Spacings that cannot be evaluated before the solve, or whose
    // values are no size, are left out.
    spacing_demand plane_spacing_demand(double largest, double rate) const;
    // The value of spacing k at p in the region; false when it cannot be
    // evaluated there or is not a size of at least `least`.
    bool sample_spacing(int k, const dpoint3& p, int region, double least, double& v) const;
    // The smallest sample_spacing at p of the spacings in the list and of
    // spacing `also` (0 none), at most `cap`; by is the spacing that gives
    // it (0: the cap).
    double smallest_spacing(const nvector& list, int also, const dpoint3& p, int region, double cap, double least,
                            int& by) const;

    // ---- the context the mesh layer evaluates surfaces in ----
    // The context of this domain's own evaluations (the host's, else its own).
    evalcontext& evaluation_context() const { return context(); }
    // The host's context, else one of the calling thread bound to this
    // domain's problem, for evaluations in space that may run on any thread.
    evalcontext& thread_eval_context() const;

private:
    // The layered build evaluates its surfaces in the context of the plan domain.
    friend class domainspec;
    // The evaluation context of domain evaluations (the host's, else the domain's own).
    evalcontext& context() const;
    struct eval_state;
    mutable std::unique_ptr<eval_state> own_context_;
    // The uniform grid over the region boxes that find_region searches.
    struct region_grid {
        std::atomic<int> regions{-1};       // region count it was built for; -1 none
        double x0 = 0, y0 = 0, wx = 1, wy = 1;
        int nx = 0, ny = 0;
        std::vector<std::vector<int>> cells;  // per cell: include regions, descending
    };
    mutable region_grid grid_;
    mutable Mutex grid_lock_;  // worker threads may ask for the first search at once
    void build_region_grid() const;
    // The strips of index_rays (null when none are held).
    struct ray_index;
    std::unique_ptr<ray_index> rays_;
    // The grids of the feature build (null outside it or when not wanted).
    struct feature_index;
    const feature_index* findex_ = nullptr;
    const std::vector<int>* region_candidates(dpoint p) const;
};

// Secant-corrected Newton steps of p along direction d onto the zero set of F.
void surface_newton(dpoint3& p, tree* F, tree* G, const dpoint3& d, double scale, evalcontext& ctx);

// A 1-based vector of owned domains.
class domainvec : public record_vector<domain> {
public:
    // Appends a new domain of the run; returns its number.
    int new_domain(problem_base* problem, domain_host* host = nullptr);
};

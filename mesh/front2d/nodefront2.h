// The two-dimensional advancing front: fills the regions of a plane domain
// with linear triangles.
//
// The front is a set of closed chains of directed segments with the empty
// part of the region on their left.  It starts as the region's boundary
// (the boundary node lists of the domain edges) and moves inward: each
// growth step picks the front node with the sharpest corner and closes a
// small loop, cuts the corner by one triangle, joins the node to a nearby
// node or advances it, adding one to three triangles to the target mesh,
// until no front is left.  The spacing of new cells comes from the default
// cell size, the boundary nodes' spacing grown with the distance from them
// and the user's mesh-spacing expressions.
//
// Every move keeps the mesh valid: its new cells have a positive area and
// every new segment leaves its front node into the empty side.  When the
// moves stop with front left (a loop of three collinear nodes, a channel
// narrower than the spacing), the growth closes flat loops by splitting the
// cell behind them and cuts ears, so every front closes.
//
// The front keeps its nodes and segments in arrays of its own.  Picking
// uses a heap keyed by (corner cosine, node number) with lazy invalidation;
// the clearance and close-node tests look only at the segments and nodes of
// a bucket grid near the tested segment; the boundary spacing term is a
// branch-and-bound query.  Each answers exactly what the plain scans of the
// whole front would, so the mesh is the same, ties included (the lowest
// node number wins).
//
// Everything the front needs of the run (spacing expressions, the growth
// setting, the node limit, the stop code, questions and interrupt polls)
// goes through `front_host`, which the run implements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "mesh/front2d/frontindex.h"
#include "mesh/model/coremesh.h"
#include "numeric/geometry/dpoint.h"

class domain;
class drawing;
class evalcontext;
class tree;

// What the front asks of the run that owns the mesh.
class front_host {
public:
    virtual ~front_host() = default;
    // The spacing added per unit distance from a boundary node ("GROW2");
    // the front follows at most 0.4 of it.
    virtual double grow() const { return 0.3; }
    // The largest node count of the mesh ("NODELIMIT").
    virtual int node_limit() const { return 40000000; }
    // The least mesh spacing the user asks for at p in a region, start when
    // none is smaller; exprs is the region's list of spacing expression
    // numbers.  The default takes spacing_value of each expression.
    virtual double user_spacing(int region, const nvector* exprs, const dpoint3& p, double start);
    // Whether user_spacing answers start everywhere in the region: no
    // spacing expression applies there.
    virtual bool spacing_unset(int region, const nvector* exprs) const;
    // The value of mesh-spacing expression k at a point.
    virtual double spacing_value(int k, const dpoint3& p);
    // The tree of mesh-spacing expression k (for the error message; may be null).
    virtual tree* spacing_tree(int k);
    // Reports a stop point; the default logs the message and goes on.
    virtual void pause_quit(const char* message);
    // Polls the run's interrupt word (nothing by default).
    virtual void test_interrupt() {}
    // The switch "RELAX": the finished mesh is smoothed, long legs split and diagonals flipped.
    virtual bool relax() const { return true; }
    // The switch "RELAX2": how the finished mesh's nodes are smoothed (1 by
    // stretching, 2 by Jacobi relaxation, 3 by the optimising relaxer, any
    // other value not at all; long legs are split and diagonals flipped all
    // the same).
    virtual int relax_method() const { return 3; }
    // The run's debug drawing, where the front shows itself when it meets
    // trouble (null: nothing is drawn).
    virtual drawing* debug_drawing() { return nullptr; }
    // The debug switch "GRID": every region's front is shown before it
    // grows, and the run is asked after it has grown.
    virtual bool debug_grid() const { return false; }
    // Starts the progress of the generation (a title, the total count).
    virtual void progress_start(const char* title, int total) { (void)title, (void)total; }
    // The progress count reached (the percentage of the domain covered).
    virtual void progress_update(int count) { (void)count; }
    // The mesh's node and cell counts, for the run's status lines.
    virtual void report_counts(int nodes, int cells) { (void)nodes, (void)cells; }
    // The run's stop code (0 while the run goes on).
    int stop_code = 0;
    // Why the front last stopped short (empty when it did not).
    std::string stop_reason;
};

// The mesh the front fills and the boundary data laid out before it.
struct front_target {
    coremesh* mesh = nullptr;      // the mesh being generated (triangles, basis tri3)
    dvector* SCALE = nullptr;      // node spacing of the mesh, kept in step with its nodes
    lvector2* BLIST = nullptr;     // boundary node list of every domain edge, in edge order
    lvector* fixed = nullptr;      // mesh nodes the mesh must contain (fixed points)
};

// The two-dimensional advancing front.
class nodefront2 {
public:
    // A front for the run, the target and the domain; with no domain the
    // default and second cell sizes are size1 and size2.
    nodefront2(front_host* host, const front_target& target, domain* dom, double size1, double size2);
    nodefront2(const nodefront2&) = delete;
    nodefront2& operator=(const nodefront2&) = delete;

    // Meshes every include region of the domain (sheet 0 for a 2D run);
    // false when a region's front did not close or the run was stopped.
    bool meshgen(const char* title, int sheet);
    // Lays the boundary of region r as the front (its boundary nodes, their
    // spacing when sheet is 0, the segments, the pinch-node split); false
    // when the region's boundary is broken.
    bool lay_region(int r, int sheet);
    // Grows the prepared front of one region until it closes.
    bool growfront2(const char* title, int region);
    // One growth stage; the number of growth steps made.
    int linkup();

    // ---- spacing ----
    // The target spacing at a point.
    double bspace_feature(const dpoint3& p);
    // Distance from start along the unit direction over which one local
    // spacing is traversed; the point reached goes to end.
    double integrate_scale(const dpoint3& start, const dpoint3& dir, double h0, dpoint3& end);
    // A distance from p within which bspace_feature surely answers max_size
    // (0 when that cannot be told): no spacing expression, curvature limit,
    // surface or random factor, and the boundary's spacing grown over the
    // distance stays above max_size.  At most r.
    double flat_reach(const dpoint3& p, double r) const;
    // Spacing of the interior front nodes of the region.
    void build_scales();
    // Makes region r the one whose spacing bspace_feature answers after
    // meshgen (its boundary nodes' spacing and expressions).
    void spacing_region(int r);

    // ---- boundary ----
    // The front segment from mesh node a to mesh node b (nodes within tol merge).
    void activate(int a, int b, double tol, int cell_region);
    // Links the segments at every front node and splits pinch nodes; false
    // when the region's boundary is broken.
    bool bifurcate();
    // The (cos, sin) of the angle between front segments c1 and c2 at node v.
    void legangle2(int v, int c1, int c2, double& co, double& si) const;
    // The enclosed area of the regions' boundary node lists (the mesh's
    // domain_measure).
    double region_area();

    // ---- corner data and tests ----
    // Corner data of front node n.
    void vertex_data(int n);
    // The live active node of greatest corner cosine (lowest number on ties); 0 none.
    int pick_vertex(double& best_cos, int& live_count);
    // Whether the new segment b-c keeps clear of the front (cells c1..c4 ignored).
    bool validate(const dpoint3& b, const dpoint3& c, int c1, int c2, int c3, int c4) const;
    // The nearest front node in the corner (a, b, c) or its lens: a node, a
    // negated mesh node (a free fixed point), or 0.
    int close_node(const dpoint3& a, const dpoint3& b, const dpoint3& c, int n, int p, int q, double factor) const;
    // Collapses front segment c into the one before it.
    void remove(int c);
    // Removes degenerate segments and spikes at up to six nodes (<= 0 skipped).
    void null_check(int n1, int n2 = 0, int n3 = 0, int n4 = 0, int n5 = 0, int n6 = 0);
    // A new front node at a point.
    int new_frontnode(const dpoint3& p, double spacing);
    // Closes the front loops of three nearly collinear nodes (reflex at every
    // node, so never picked) by splitting the cell behind the long side at
    // the middle node; the number closed.
    int close_flat_loops();
    // close_flat_loops for the loop through node n; 1 when closed.
    int close_flat_loop(int n);
    // Cuts the sharpest corner of the front that is an ear (a cell of
    // positive area with no other front node inside or on it), whatever its
    // size or shape; 1 when cut.
    int force_cut();
    // The open-side check of the finished mesh: every open side joins two boundary nodes.
    int check_open_sides();

    // ---- growth moves at a picked node n (1 when the mesh changed) ----
    // Closes a loop of three or four nodes, or a narrow quadrilateral.
    int easy_links(int n);
    // Cuts the corner at n by one cell when its chord fits the spacing.
    int link_vertex(int n);
    // Joins n to a close front node (splitting or joining chains) or to a free fixed point.
    int close_link(int n, double factor);
    // Moves n one spacing into the empty side, making one or two new nodes.
    int advance(int n, double threshold);

    // ---- debug displays (drawn into the drawing's grid list and published) ----
    // The target mesh with every cell numbered; with a point and a cell >= 1
    // only the cell and two rings of neighbours, the point marked "X".
    // flag is not read.
    void show_mesh(drawing& d, int flag, const dpoint3* point, int cell);
    // The front of the current region framed by its boundary nodes, the free
    // fixed points ("o"), the growth's title and the point (may be null)
    // marked "X".
    void show_shell(drawing& d, const dpoint3* point);

    // ---- inspection ----
    // Walks every front chain once (chain_count gets their number); reports
    // a chain that runs into a dead node; returns the live front nodes.
    int build_chains();
    // Chains found by the last build_chains.
    int chain_count = 0;
    // Writes every live front node (position, mesh node, neighbours, corner
    // cosine and spacing) to f: the front a failed growth left.
    void print_front(FILE* f) const;
    // Live front nodes.
    int live_nodes() const { return live_nodes_; }
    // Front node count, dead ones included.
    int front_node_count() const { return int(F_.size()) - 1; }
    // Corner cosine and advance direction of a front node.
    double corner_cos(int n) const { return F_[size_t(n)].cos; }
    const dpoint3& advance_dir(int n) const { return F_[size_t(n)].dir; }
    // Whether a front node's corner data are valid and it waits to be picked.
    bool active(int n) const { return F_[size_t(n)].active; }
    // The mesh node a front node stands for.
    int node_map(int n) const { return F_[size_t(n)].target; }
    // The other copy of a pinch node (0 none).
    int image(int n) const { return F_[size_t(n)].image; }
    // Steps made by every move of the last meshgen, in move order (easy
    // links, corner cuts, close links, advances).
    long long move_counts[4] = {};

    std::uint8_t regular = 1;   // 0: the spacing is multiplied by a random factor
    std::uint32_t spacing_draws = 12345;  // the random factor's generator (the same sequence in every run)
    int region = 0;             // region being meshed
    double max_size = 1e36;     // default and largest cell size
    double aux_size = 4.0;      // second size setting (not read here)
    double reach = 1.0;         // width factor of the clearance test
    double tolerance = 0;       // node coincidence tolerance of the boundary
    const nvector* size_exprs = nullptr;  // spacing expression numbers of the region
    std::vector<lvector> region_bnodes;   // per region: boundary nodes bounding the spacing

    // ---- the front's plane in space and the surface it meshes (nodefront2map.cpp, nodefront2surf.cpp) ----
    // Unit normal of the plane the front is drawn and crossed in, and its two
    // in-plane axes (u = v x normal): (x, y) unless set_mapping says otherwise.
    dpoint3 normal{0, 0, 1}, u_axis{1, 0, 0}, v_axis{0, 1, 0};
    // The plane from its normal and its second axis, each made a unit vector
    // (a zero vector leaves its axis as it was); u_axis follows.  Nothing
    // checks that the two are perpendicular.
    void set_mapping(const dpoint3& normal_in, const dpoint3& v_in);
    // The plane point (p . u_axis, p . v_axis) of a point in space.
    dpoint mapped_point(const dpoint3& p) const;
    // Draws the plane image of the line from a to b.
    void mapped_line(drawing& d, const dpoint3& a, const dpoint3& b) const;
    // Draws the plane image of the triangle (a, b, c), filled and outlined.
    void mapped_cell(drawing& d, const dpoint3& a, const dpoint3& b, const dpoint3& c, int fill, int edge) const;
    // Whether the plane images of ab and cd cross, each lengthened at both
    // ends by tol of its length (the crossing goes to at); parallel
    // segments never cross.
    bool mapped_insect(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d, dpoint& at,
                       double tol) const;
    bool mapped_insect(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d, double tol) const;
    // Writes "NODE_DISTANCES(n)" (n front nodes) and the length in space of
    // the link from every live front node to each neighbour of higher number
    // to the log.
    void node_distances() const;
    // The region's surface function (zero on the surface, minus its value at
    // (x, y, 0) the surface's height there), its gradient (the surface
    // normal) and its second derivatives by (x, x), (x, y), (y, y); null when
    // absent.
    tree* surface = nullptr;
    tree* gradient = nullptr;
    tree* surface_hessian = nullptr;
    // The spacing follows the bends of the region's surface (CURVATURE degrees per cell).
    std::uint8_t curved = 0;
    // Takes region r's surface trees from the domain; on a surface (sheet
    // > 0) of a three-dimensional domain whose region is not level the front
    // then works on the surface: its nodes at the surface's heights, its
    // lengths and spacing measured on the surface.
    void surface_region(int r, int sheet);
    // Whether the front works on the surface of the current region.
    bool on_surface() const { return on_surface_; }
    // Puts p at the surface's height over its (x, y) when the front works on the surface.
    void lift(dpoint3& p) const;
    // The unit normal of the surface at p (its z part positive); up when the front works in the plane.
    dpoint3 surface_normal(const dpoint3& p) const;
    // The spacing s held to the size at which the surface turns by the
    // CURVATURE angle per cell at p, when the front follows the bends and p
    // lies away from the region's boundary.
    double curvature_limit(const dpoint3& p, double s) const;
    // Decides for sheet (0: a plane run) whether the front works on the
    // surface, and then gives the mesh the surface's area as its measure.
    void surface_sheet(int sheet);
    // Whether region r of the domain takes its mesh from the sheet below
    // (ALIGN_MESH, or a MERGE with the layer below) instead of a front.
    bool copied_region(int r) const;
    // Fills region r of surface sheet with a copy of the same region's mesh
    // on sheet - 1: the boundary nodes through the aligned edges' node lists,
    // a new node for every inside node (moved onto this sheet's surface
    // unless the region merges with the layer below, where it keeps its
    // height), and the same triangles.  false when the mesh below is not
    // there or a node of its region has no partner here (the region is then
    // grown instead); aligned edge lists of unequal length are an internal
    // error.
    bool align_sheet(int sheet, int r);
    // Reports where the surface lower (of sheet label) lies above the
    // surface upper (of the next) at plan point p.
    void test_crossing(tree* lower, tree* upper, const dpoint& p, int label);
    // The area of the surface over the include regions, estimated from
    // the enclosed plan area and the surface's slope (the measure the
    // front's progress and overlay check compare its cells with).
    double surface_area(double plan_area);

private:
    struct fnode {
        dpoint3 pos;            // current position
        dpoint3 dir;            // advance direction
        double scale = 0;       // spacing
        double cos = 0;         // corner cosine; -1 pinch pair, -2 reflex
        double size = 0;        // corner spacing
        int target = 0;         // mesh node it stands for
        int image = 0;          // other copy of a pinch node
        int kindex = 0;         // region of a grown node, 0 for a boundary node
        int cin = 0, cout = 0;  // incoming and outgoing segments
        std::uint8_t kind = 0;  // 0 ordinary, 2 pinch copy
        std::uint8_t alive = 0, active = 0;
    };
    struct fcell {
        int a = 0, b = 0;       // from node a to node b
        int region = 0;         // domain edge of a boundary segment
        std::uint8_t alive = 0;
    };
    struct pick {
        double cos;
        int n;
    };

    front_host* host_;
    front_target t_;
    domain* dom_;
    std::vector<fnode> F_;      // front nodes, 1-based
    std::vector<fcell> C_;      // front segments, 1-based
    std::vector<lvector> front_cells_;  // per node: segments laid at it
    std::vector<pick> heap_;
    int live_nodes_ = 0;
    bucket_grid cell_grid_, node_grid_, fixed_grid_;  // segments, front nodes, free fixed points
    spacing_tree bspace_;
    std::vector<int> bslot_;    // mesh node -> index in the spacing tree (-1 none)
    double growth_ = 0.3;
    // The fastest growth of the spacing the front follows.
    static constexpr double max_growth = 0.4;
    double min_spacing_ = 0;    // lower clamp of the spacing
    long long triangles_ = 0;   // made in this meshgen
    long long tri_limit_ = 81000000;  // meshgen sets it from the node limit; this is the default limit's
    double start_measure_ = 0;  // cell measure of the mesh before this meshgen
    int start_nodes_ = 0, start_cells_ = 0;  // node and cell counts of the mesh before this meshgen
    bool limit_hit_ = false;
    std::string title_;         // title of the growth (the front's picture shows it)
    drawing* grid_draw_ = nullptr;  // GRID: the drawing every new cell goes to (null: none)
    int move_ = 0;              // the move making cells (0..3 the growth moves, 4 the last resorts)
    // The surface: whether the front works on it, the sheet meshed, the context its trees are evaluated in.
    bool on_surface_ = false, sheet_on_surface_ = false;
    int sheet_ = 0;
    evalcontext* surface_ctx_ = nullptr;

    int prev_node(int n) const { return C_[size_t(F_[size_t(n)].cin)].a; }
    int next_node(int n) const { return C_[size_t(F_[size_t(n)].cout)].b; }
    int new_cell(int a, int b, int region);
    void kill_cell(int c);
    void kill_node(int n);
    void cell_moved(int c);
    void node_moved(int n);
    void push_pick(int n);
    void triangle(int a, int b, int c, int ta, int tb, int tc);
    int new_mesh_node(const dpoint3& p, double scale);
    // Before the mesh's node or cell arrays grow: sizes them for the counts
    // the area still open will take at the rate the front has filled so far.
    void reserve_ahead();
    void prepare_region(int r);
    // Appends to the spacing tree's points the minima of the user's spacing
    // in region r (box x0..x1, y0..y1) that a grid of samples would miss.
    void add_spacing_minima(int r, double x0, double y0, double x1, double y1, std::vector<dpoint3>& pts,
                            std::vector<double>& sp);
    void clear_front();
    bool over_limit();
    void resize_scale();
    // The share of the domain covered (percent) and the counts, to the host.
    void report_progress();
    // Frames the boundary nodes of region r (every region when r < 1) with axes "X" and "Y".
    void plot_frame(drawing& d, int r);
    // The picture of a stop point, when the host has a debug drawing: the
    // whole mesh (mesh), the front (shell), either around the point p.
    void show_trouble(bool mesh, bool shell, const dpoint3* p, int cell);
    // GRID: draws a new mesh cell filled in the colour of the move making it.
    void draw_move_cell(int ta, int tb, int tc);
    // GRID, after a region's growth: shows the cells it made and asks.
    void grid_pause();
    // Whether the mesh triangle (ta, tb, tc) has a positive area (beyond rounding).
    bool positive(int ta, int tb, int tc) const;
    // Whether a new segment from front node v to point x leaves v into the
    // empty side, between its outgoing and its incoming segment.
    bool in_wedge(int v, const dpoint3& x) const;
    // Whether a cell with front segment k for a side and corner z opposite
    // keeps its curved map from turning over: a segment on a curved edge
    // that bulges toward z turns the cell over where the curve's tangent at
    // either end swings past the side to z.
    bool bends_clear(int k, const dpoint3& z) const;
    // bends_clear for the front segment from u to v, when there is one.
    bool side_clear(int u, int v, const dpoint3& z) const;
    // side_clear for every side of the cell (a, b, c) of front nodes.
    bool cell_clear(int a, int b, int c) const;
};

// The surfaces of a layered domain's sheets as the plane front sees them.
namespace front2surf {
// The context the surface trees of domain d are evaluated in: given when
// not null, else the domain host's, else one of the calling thread bound to
// the domain's problem.
evalcontext& context_for(const domain& d, evalcontext* given);
// Whether region r of surface domain d has a surface the front can mesh on.
bool on_surface(const domain& d, int r);
// The steepest slope a sheet meshed on its surface may have anywhere.
constexpr double max_slope = 8;
// Whether the front meshes surface domain d on its surface rather than in
// the plan: some region slopes, and no region turns steeper than max_slope
// at the mesh m's nodes (its laid-out boundary) or inside.
bool surface_mode(const domain& d, const coremesh& m, evalcontext& ctx);
// The height of region r's surface at (x, y): minus its function at (x, y, 0).
double height(evalcontext& ctx, const domain& d, int r, double x, double y);
}  // namespace front2surf

namespace corerefine {
// Splits triangle c into three at the existing node p (no boundary ids, no hooks).
void insert_node2(coremesh& mesh, int c, int p);
// Joins the free node p to the triangle holding it (within 1e-6 in natural
// coordinates): split into three inside, or the side and the cell across it
// split in two each when p lies on or just outside a side; false when no
// cell holds it or it lies on a vertex.
bool place_node2(coremesh& mesh, int p);
}  // namespace corerefine

// The three-dimensional advancing front: fills a closed shell of triangles
// with linear tetrahedra.
//
// The front is a closed surface of triangles between the part of a region
// already filled with tetrahedra and the part still empty; every front face
// is ordered counter-clockwise seen from the empty side.  It starts as the
// region's bounding shell and moves inward in linkup cycles: first every
// taco (two faces along an edge that fold toward each other by less than
// the taco link limit) is closed by one tetrahedron, sharpest first; then
// the front vertices advance one at a time, sharpest corner first: a vertex
// moves one spacing into the empty side and leaves one tetrahedron on each
// face around it.  Two faces that come to lie on each other with opposite
// orientation annihilate.  Cycles repeat while anything was linked; stages
// with shrinking proximity factors follow, then forced links of any valid
// taco and a star fill of small cavities by one central node.
//
// Every move keeps the mesh valid: each new tetrahedron has a volume of at
// least a small share of a regular one of the local spacing, no front edge
// pierces a new face, and no front vertex lies inside a new cell; a move
// that fails a test changes nothing.  Every loop is bounded: a front that
// stops shrinking ends with "Mesh Construction Has Failed", reported to the
// host with the run's stop code raised.
//
// All tests that look near a place read the vertices of a sparse grid of
// cubic boxes (three boxes deep, boxes of the largest spacing, at most 50 a
// side); the taco and vertex pickers are heaps keyed by (value, index) with
// lazy invalidation, so a pick costs a logarithm of the front, not a scan.
// Tolerances are relative to the local spacing, so a shell meshes alike in
// any unit of length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/front2d/frontindex.h"
#include "mesh/front3d/nodefront3box.h"
#include "mesh/front2d/nodefront2.h"
#include "numeric/geometry/dpoint.h"

class compmesh;
class coremesh;
class drawing;
struct nodefront3_move;

// What the three-dimensional front asks of the run beyond the plane front.
class front3_host : public front_host {
public:
    // The spacing added per unit distance from a border node ("GROW3").
    virtual double grow3() const { return 0.25; }
    // The proximity factor of advances and links ("EXCLUDERANGE").
    virtual double exclude_range() const { return 0.5; }
    // How a filled region's nodes are relaxed ("RELAX3": 3 by the
    // optimising relaxer, any other value not at all; repairs run all the same).
    virtual int relax3_method() const { return 3; }
    // The debug switch "GRID3": the growth writes the processor time of
    // its phases to the run log.
    virtual bool debug_grid3() const { return false; }
    // ---- the front's debug pictures ----
    // The debug switches "LINKHALT" (every picture pauses) and "LINKMOVIE"
    // (every picture is drawn).
    virtual bool link_halt() const { return false; }
    virtual bool link_movie() const { return false; }
    // The debug switch "SHOWREGION": pictures of that region only (0 all).
    virtual int show_region() const { return 0; }
    // The debug switches "SHOWVERTEX" and "SHOWVERTEX2": pictures of the
    // front vertices in that range pause.
    virtual int show_vertex() const { return 0; }
    virtual int show_vertex2() const { return 0; }
    // The switch "SHEETLINKS": thin layers between the sheet surfaces are
    // filled by prisms before the growth.
    virtual bool sheet_links_on() const { return true; }
    // The debug switch "LINKCHECK": every link is checked for front
    // vertices inside the region's cells (f3pinch).
    virtual bool link_check_on() const { return false; }
};

// A closed triangulated shell: nodes, triangles and the region on each side
// of every triangle (0 outside the domain).  Triangle (a, b, c) has region
// `front_region` on the side its normal (b - a) x (c - a) points to and
// `back_region` on the other.  `face` is the boundary id its cells' sides get.
struct shell3 {
    std::vector<dpoint3> nodes;       // 1-based: nodes[0] unused
    std::vector<double> spacing;      // per node: the wanted spacing there (0: the shell's own edges)
    struct tri {
        int a, b, c;
        int front_region, back_region;
        int face;
    };
    std::vector<tri> tris;
    struct point {
        dpoint3 p;
        int region;
    };
    std::vector<point> fixed;         // free interior points the mesh must contain, by region
    std::vector<std::uint8_t> kind;   // per node: NODEKIND of its target node (1 joint, 2 edge, 3 face)
    std::vector<int> kindex;          // per node: its joint, edge or face number (0 none)
    // Coincident faces: the domain faces of the first and later sheet
    // surfaces (0 none), and the regions whose coincident pairs on the
    // first sheet are removed rather than kept apart.
    int sheet_face1 = 0, sheet_face2 = 0;
    std::vector<int> vaporize_regions;
    // The node list with a dummy first entry.
    shell3() : nodes(1), spacing(1), kind(1, 0), kindex(1, 0) {}
    // Appends a node (a face node of no face unless told); returns its number.
    int add_node(const dpoint3& p, double h = 0, int k = 3, int entity = 0) {
        nodes.push_back(p);
        spacing.push_back(h);
        kind.resize(nodes.size() - 1, 3);
        kindex.resize(nodes.size() - 1, 0);
        kind.push_back(std::uint8_t(k));
        kindex.push_back(entity);
        return int(nodes.size()) - 1;
    }
};

// The three-dimensional advancing front of one region.
class nodefront3 {
public:
    // A front for the host and the target mesh (tet4, SCALE kept); max_size
    // is the default and largest cell size.
    nodefront3(front3_host* host, compmesh* target, double max_size);
    nodefront3(const nodefront3&) = delete;
    nodefront3& operator=(const nodefront3&) = delete;

    // ---- the front itself ----
    // A front vertex standing for target node t at p with spacing h.  The
    // point is taken by value: callers pass a vertex's own position, which
    // the vertex list's growth would free.
    int new_vertex(int t, dpoint3 p, double h);
    // A front face (a, b, c) of vertices, counter-clockwise from the empty
    // side; bdid is the boundary id its tetrahedron side gets (0 inside).
    int new_face(int a, int b, int c, int bdid);
    // Adds a border node: a target node whose spacing bounds the spacing inside.
    void add_border(int t, double h);
    // Adds a target node that the region's mesh must contain (a free fixed point).
    void add_fixed(int t) { fixed_.push_back(t); }

    // Grows the prepared front until it closes: true when it did.  On
    // failure the host hears "Mesh Construction Has Failed\nin Layer %d
    // Region %d!\n(this will leave holes in the mesh)", its stop code is
    // raised to at least 103 and stop_reason says why.
    bool growfront3(int region, int layer);
    // One growth cycle sequence; the links (taco links and advances) it made.
    int linkup();
    // Reports the share of the target's measure its cells fill, rounded to
    // a percentage, with its node and cell counts, when it has grown by
    // more than one point since the last report.
    void report_progress();

    // ---- spacing ----
    // The wanted spacing at a point.
    double bspace_feature(const dpoint3& p) const;
    // Sets the border nodes' spacing (three passes) and every front vertex's.
    void build_scales();
    // Distance along the unit direction u from p0 whose spacing-normalised
    // length first reaches 1; the end point goes to p.
    double integrate_scale(dpoint3& p, const dpoint3& p0, const dpoint3& u, double h0) const;
    // Fixed-point estimate of the same length.
    double iterate_scale(dpoint3& p, const dpoint3& p0, const dpoint3& u, double h0) const;

    // ---- faces, tacos, vertices ----
    // The taco angle along side s (1..3) of face f: the dihedral angle of
    // the empty region, in [0, 2 pi); its partner face goes to g.
    double taco_angle(int f, int s, int& g) const;
    // Computes advance direction, point, step and open solid angle of a
    // vertex; false when its faces do not form one closed fan.
    bool vertex_data(int n);
    // Open solid angle of a vertex (fraction of the sphere).
    double solid_angle(int n) const { return V_[size_t(n)].solid; }
    // Advances vertex n; 1 when it advanced.
    int advance(int n);
    // Closes the taco along side s of face f by one tetrahedron; 1 when linked.
    int link_taco(int f, int s, bool forced);
    // Links any valid taco that is not reflex, sharpest first, until none
    // links; the links made.
    int forced_links();
    // Fills every connected piece of the front of at most max_faces faces
    // by one central node, when every tetrahedron it makes is valid; the
    // pieces filled.
    int star_fill(int max_faces);

    // ---- cavities the growth cannot close ----
    // Removes the cells behind the faces left on the front, so that a cavity
    // no cell fits (a flat one, its two sides split by different diagonals)
    // opens into one the growth can fill; at most `most` of them when
    // positive, else all; the cells removed.
    int peel_back(int most);
    // Closes each flat piece of four faces on four points of one plane (the
    // quadrilateral split by one diagonal on one side and by the other on
    // the other): both diagonals are split at their crossing, in every cell
    // that holds them, and the halves of the two sides meet; the pieces closed.
    int close_flat();

    // ---- boundary nodes by kind ----
    // The node of kind 3 (face), 2 (edge) or 1 (joint) with KINDEX kindex
    // among the live nodes 1..n of mesh (all when n is 0) whose coordinates
    // each differ from p by strictly less than tol on that axis: the first
    // such node, else a new node at p given that kind and KINDEX.
    static int face_node(coremesh& mesh, const dpoint3& p, int kindex, const dpoint3& tol, int n);
    static int edge_node(coremesh& mesh, const dpoint3& p, int kindex, const dpoint3& tol, int n);
    static int joint_node(coremesh& mesh, const dpoint3& p, int kindex, const dpoint3& tol, int n);

    // Draws what is left of the front (its edges and vertex numbers, through
    // the plane mapping x, y) with the message into d and publishes it; a
    // front without faces draws nothing.
    void show_front(drawing& d, const char* message) const;

    // Relaxes and repairs the target's interior nodes and cells of the
    // region after its growth (the cells' neighbours linked): relaxation,
    // then up to ten passes of flat-cell and long-edge repairs, each followed
    // by a relaxation, with the spacing of the interior nodes renewed before
    // each pass; the repairs made (0 when the run is being stopped).
    int relax_hooks3(int region);

    // ---- inspection ----
    // Live front faces and vertices.
    int live_faces() const { return live_faces_; }
    int live_vertices() const;
    // Tetrahedra made by this front.
    long long tetrahedra() const { return tets_; }
    // Refused advances because the new point came too close to a face.
    int refused_close = 0;
    // The move that made each target cell (1 advance, 2 taco link, 3 forced
    // link, 4 star fill, 5 fixed-point split; 0 a cell of no front), by cell.
    std::vector<std::uint8_t> made_by;
    // Front faces left as (target node a, b, c) triples after a failed growth.
    std::vector<int> left_faces() const;

    int region = 0;             // region being meshed: region of new cells, KINDEX of new nodes
    double max_size = 1e36;     // default and largest cell size
    double exclusion = 1.0;     // hit distance (in steps) at or below which an advance is refused
    double exclude_range = 0.5; // proximity factor of advances and links
    double taco_limit = 100 * 3.14159265358979323846 / 180;  // tacos below it are linked
    int nactive = 0;            // active vertices of the last vertex phase
    int passes = 0;             // pass counter of the linkup loops
    long long cell_limit = 0;   // most tetrahedra this front may make (0: from the shell's volume)
    const nvector* size_exprs = nullptr;  // spacing expression numbers of the region
    // Quality of the finished region (f3speed)
    double lift_angle = 20;     // cells of a smaller least dihedral angle (degrees) are lifted after relaxation

    // ---- coincident faces, pinches and bifurcation ----
    // Domain face numbers of the first and of the later sheet surfaces
    // activated (0 none): a coincident pair whose first face lies on the
    // first may be removed; a face of the second never starts a pairing.
    int sheet_face1 = 0, sheet_face2 = 0;
    // Coincident pairs removed by bifurcate (vaporize set).
    int vaporized = 0;
    // Pairs the front's coincident faces (the same three vertices in
    // opposite order), removes the pairs whose first face lies on
    // sheet_face1 when vaporize is set, and splits every vertex of another
    // pair into one vertex per closed fan, all standing for its target
    // node; the pairs kept lie back to back and never annihilate.  The
    // vertices made.  A face coinciding with two others is the script
    // error "Error Bifurcating Cell %d Match %d\nand Cell %d Match %d".
    int bifurcate(bool vaporize);
    // Removes the coincident pair (f, g) and the vertices it leaves without faces.
    void vaporize(int f, int g);
    // Moves one fan of faces around n from pool to group, following the
    // edges across which a face continues with matching orientation (the
    // tightest on an edge of several faces), never into a face's coincident
    // partner (match, by face); the faces left in the pool, or 0 when the
    // fan cannot be closed (then logged: a hanging edge is assumed).
    int group_nodecells(std::vector<int>& group, std::vector<int>& pool, const std::vector<int>& match, int n);
    // Splits vertex n into one vertex per closed fan of its faces (the last
    // fan stays with n); the vertices made.
    int split_fans(int n, const std::vector<int>& match);
    // Whether the faces around n form one closed fan.
    bool one_fan(int n);

    // ---- repairs between the linking rounds ----
    // Tacos examined by the taco picker since it was last zeroed.
    int tested = 0;
    // Computes every live face's taco angles and flags every taco that has
    // a partner face as a chop-up candidate; rebuild_tacos does one face.
    void build_tacos();
    void rebuild_tacos(int f);
    // The least angle among flagged tacos of live faces (1e300 when none)
    // with its face and side (0 and 0 when none); ties go to the lower face,
    // then the lower side.  Adds 3 to tested per live face scanned.
    double pick_taco(int& best_face, int& side);
    // Chops every flagged taco in order of angle; the splits made.
    int chopup();
    // Splits at most one front edge for the taco along side s of face f
    // when its angle is at most 100 degrees; 1 when it split.
    int chop_taco(int f, int s);
    // For the taco of faces (a, b, e) and (b, d, e), splits at its midpoint
    // the front edge nearest to the middle of a-d when that midpoint lies
    // within a tenth of the shorter of a-d and the edge; the new front
    // vertex, or 0 when nothing was split.  An edge of two boundary nodes,
    // an edge of a boundary face or an edge of more than two front faces is
    // never split (the surface meshes are shared with the neighbours).
    int split_taco(int a, int b, int e, int d);
    // Splits the front edge p-q of two interior front faces at its midpoint,
    // in the front and in every target cell around it: the new front
    // vertex, or 0 when the edge has not two faces, one of them is on the
    // boundary, or the cells would pass the front's limit.
    int split_front_edge(int p, int q);
    // Joins front vertices that stand for one target node where faces of
    // the two meet face to face (they then annihilate); the vertices joined.
    int merge();
    // Moves every live front vertex whose target node is interior half way
    // toward the mean of the target nodes sharing a cell with it, when
    // every cell around it stays at least half its volume and the new place
    // lies in those cells; the vertices moved.
    int pull_apart();
    // Splits the live front into connected chains (through shared
    // vertices): the vertices and the faces of each chain; the chains.
    int build_chains(std::vector<std::vector<int>>& node_chains, std::vector<std::vector<int>>& face_chains);
    // A front vertex's position and the target node it stands for.
    const dpoint3& position(int n) const { return V_[size_t(n)].pos; }
    int target_of(int n) const { return V_[size_t(n)].target; }

    // ---- sheet links ----
    // Closes the taco of faces (a, b, c) and (b, d, c) by the cell
    // (a, b, c, d) without the growth's proximity tests, when that cell has
    // a positive volume: 1 when closed, 0 when it is not positive or one of
    // the faces is no longer on the front (a pinch-out of an earlier cell of
    // the prism took it).
    int simple_taco(int a, int b, int c, int d);
    // Fills the thin layer where a face of one sheet surface lies within a
    // tenth of the spacing under a face of the other, starting at the faces
    // that stand upright on a sheet face, by prisms of three cells; passes
    // repeat while one makes cells.  The cells made.
    int sheet_links();
    // Fills the prism between lower vertices a1 a2 a3 (a sheet face) and the
    // upper vertices u1 u2 u3 over them by three cells chosen from the
    // diagonals the front has on its three sides (in any of the prism's
    // three rotations); the cells made, 0 when no pattern fits (the prism
    // is left to the growth and "SHEET_LINK %03x FAILED!" logged with its
    // pattern, one hexadecimal digit per side).
    int sheet_link(int a1, int a2, int a3, int u1, int u2, int u3);
    // Asks the run about a prism whose cut was built short of its cells:
    // "SHEET_LINK %03x FAILED!".  A cut that ran short because a pinch-out
    // took the faces its next cell stood on is only logged: the growth
    // fills the rest of the prism.
    void report_sheet_link(int code);

    // ---- pinch-outs, compaction and the vertex grid's checks (f3pinch) ----
    // Closes the taco of faces f = (a, b, c) and g = (b, d, c) whose free
    // corners a and d are already joined by a front edge of two faces (one
    // from a to d, one back), neither of them on a new face: the cell
    // (a, b, c, d) splits the front into two sheets along a-d, and the
    // sheet of the folded f gets copies of a and d standing for the same
    // target nodes.  1 when closed; 0 with nothing built when no face holds
    // a-d, or when its faces do not run one each way ("CAN'T MATCH PRIOR
    // CELLS" in an "ERROR" box).  Faces that do not hold their corners are
    // the internal error "No Common Cell".
    int pinchout(int a, int b, int c, int d, int f, int g, std::uint8_t move);
    // Whether closing the taco (a, b, c, d) is a pinch-out: a front face
    // holds a and d and neither new face lies on an existing one.
    bool pinches(int a, int b, int c, int d) const;
    // Replaces old by new_vertex in face and in every face reachable from
    // it around old, across edges at old, taking at an edge of several
    // faces the one that bounds the same empty side (one fan of old); the
    // vertices of the faces renumbered go to pinch_list.
    void propagate_renode(int face, int old, int new_vertex);
    std::vector<int> pinch_list;  // vertices touched by the last pinch-out
    std::vector<int> edge_faces;  // faces holding the edge the last pinch-out cut
    int pinchouts = 0;            // pinch-outs made
    // Drops the dead faces and vertices: the rest are renumbered in order,
    // keeping every record and the vertex grid; the old-to-new numbers go
    // to the maps (0 for the dropped, index 0 unused).  The pickers' heaps
    // are emptied (the next cycle builds them again).
    void compress(std::vector<int>& vertex_map, std::vector<int>& face_map);
    // Whether linkup compresses the front at the start of a cycle when
    // fewer than half of its vertex records are live, and how often it did.
    bool compact = true;
    int compressions = 0;
    // Vertex and face records held, dead ones included, and the room they
    // take in bytes (the records and their lists).
    int vertex_records() const { return int(V_.size()) - 1; }
    int face_records() const { return int(F_.size()) - 1; }
    size_t record_bytes() const;
    // Checks the vertex grid: every live vertex's stored box is the box of
    // its position ("NODE %d BOXID MISMATCH"), every entry of a box is a
    // vertex stored in that box ("NODE %d IS IN WRONG BOX!"); what it finds
    // goes to the log and is mended.  The faults found.
    int check_boxes();
    // Prints the stored boxes of the live vertices under a label, ten to a line.
    void print_ids(FILE* out, const char* label) const;
    // Most boxes one gather may read: (2 x reach + 1)^3.  A gather that
    // would read more is the internal error "Too Many Border Boxes".
    int gather_limit() const { return (2 * box_reach_ + 1) * (2 * box_reach_ + 1) * (2 * box_reach_ + 1); }
    // Moves a live vertex to p and its grid entry with it; with regrid
    // false the entry stays where it was (how the grid's check is tried).
    void place_vertex(int n, const dpoint3& p, bool regrid = true) {
        V_[size_t(n)].pos = p;
        if (regrid && box_delta_ > 0) box_move(n);
    }
    // The grid's key of a vertex as stored, and as its position gives.
    std::uint32_t stored_box(int n) const { return V_[size_t(n)].box; }
    std::uint32_t position_box(int n) const { return box_key(V_[size_t(n)].pos); }
    // Builds the vertex grid from the live vertices (growfront3 does at its start).
    void build_boxes() { box_setup(); }
    // Debug check ("LINKCHECK"): logs every live front vertex that lies
    // inside a cell of the region, tagged by the move just made ("TACO",
    // "ADVANCE", "PINCHOUT"), once per vertex and cell; the finds.
    // It also counts into reach_faults the faces past their vertices' reach.
    int link_check(const char* tag, int n);
    std::vector<std::uint64_t> reported_links;  // (vertex << 32 | target cell) pairs link_check reported
    int reach_faults = 0;  // what link_check found of faces_past_reach, summed
    // Live faces wider along an axis than the reach one of their vertices
    // holds: the near-face walks would pass by them, so none may be.
    int faces_past_reach() const;

    // ---- debug pictures ----
    // What a picture highlights: front vertices (0 none), the target node,
    // whether advance vectors are drawn.
    int show_node = 0, show_node2 = 0, show_target_node = 0, show_vectors = 0;
    // Whether front vertex v is to be shown under the run's debug switches;
    // a vertex in the SHOWVERTEX range also makes the picture pause.
    bool show_filter(int v);
    // Draws the front around what is highlighted into d and publishes it:
    // nothing when nothing is highlighted and the front has no vertex.
    void show_shell(drawing& d);
    // Two faces, each with its vertices from the rotation row (1..3).
    void show_faces(int f1, int rot1, int f2, int rot2, const char* message);
    // A list of front vertices and the front edges among them.
    void show_nodes(const std::vector<int>& list, const char* message);
    // A link of four vertices (a, b, c, d: the taco a b c with apex d),
    // with an extra pair of vertices and the diagonal b-c when asked;
    // force makes it pause.
    void show_link(int a, int b, int c, int d, int e1, int e2, const char* message, bool diagonal, bool force);
    void show_link_error(int a, int b, int c, int d, const char* message, bool diagonal, bool force);
    // The target cells around the target node of front vertex v.
    void show_target(int v, const char* message);
    // The neighbourhood of front vertex v.
    void show_trouble(int v, const char* message, bool force);
    // Whether a picture is being shown now (set while its question is open).
    bool showing() const { return showing_; }

private:
    struct vertex {
        dpoint3 pos;            // current position
        dpoint3 dir;            // advance direction
        dpoint3 goal;           // candidate point of an advance
        double scale = 0;       // target spacing
        double step = 0;        // length of an advance
        double solid = 0;       // open solid angle (fraction of the sphere)
        int target = 0;         // target node it stands for
        std::uint32_t box = 0;  // box key in the vertex grid
        std::uint32_t stamp = 0;// version: a heap entry of an older one is stale
        std::uint8_t alive = 0, active = 0, fan = 0;  // fan: its faces form one closed fan
        double reach = 0;       // the widest extent along an axis that any of its faces has had
        std::vector<int> faces; // faces around it (ordered into a fan when fan is set)
        std::vector<int> ring;  // ring neighbours in fan order
    };
    struct face {
        int v[3] = {0, 0, 0};
        int bdid = 0;
        std::uint32_t stamp = 0;
        std::uint8_t alive = 0;
        dpoint3 normal;         // unit normal (into the empty side)
        double area2 = 0;       // twice the area
    };
    struct heap_item {
        double key;
        int id;
        std::uint32_t stamp;
    };
    struct heap_less {
        bool operator()(const heap_item& a, const heap_item& b) const {
            return a.key > b.key || (a.key == b.key && a.id > b.id);
        }
    };

    front3_host* host_;
    compmesh* target_;
    std::vector<vertex> V_;     // 1-based
    std::vector<face> F_;       // 1-based
    int live_faces_ = 0;
    double face_reach_ = 0;     // the widest extent along an axis that any front face has had
    long long tets_ = 0;
    std::vector<int> border_;   // border target nodes
    std::vector<double> border_h_;
    spacing_tree bspace_;
    bool bspace_built_ = false;
    double grow_ = 0.25;
    std::vector<int> fixed_;    // free fixed target nodes
    // The vertex grid: sparse cubic boxes keyed ix | iy << 8 | iz << 16.
    vertex_boxes boxes_;
    dpoint3 box_origin_;
    double box_delta_ = 0;
    int box_n_[3] = {0, 0, 0};
    int box_reach_ = 2;
    std::vector<int> gathered_; // vertices of the last gather
    // ---- the vertex grid follows the spacing ----
    // Set when a vertex's spacing outgrows the boxes: the next gather lays
    // the grid out again with boxes half as large again as the largest
    // spacing, so that the reach of a gather keeps covering the cells made.
    bool box_regrid_ = false;
    void box_setup(double headroom);
    std::vector<std::uint32_t> seen_;  // per face: the search stamp that saw it
    std::uint32_t search_ = 0;
    std::vector<heap_item> taco_heap_, vertex_heap_;
    std::string failure_;
    std::uint8_t move_ = 0;     // the move making cells now (made_by)
    double key_scale_ = 1;      // the largest spacing at the start: vertex keys are relative to it
    static double pick_key(double v);

    // Geometry and bookkeeping.
    const dpoint3& P(int n) const { return V_[size_t(n)].pos; }
    void face_geometry(int f);
    void kill_face(int f);
    void drop_face(int n, int f);
    bool face_has(int f, int n) const;
    int find_face(int a, int b, int c) const;
    // The face other than f holding the directed edge (b, a) whose taco with f is tightest.
    int across(int f, int a, int b) const;
    // Removes pairs of faces at n with the same vertices in opposite order.
    bool check_facing(int n);
    void order_fan(int n);
    void push_tacos(int f);
    void push_vertex(int n);
    void box_setup();
    std::uint32_t box_key(const dpoint3& p) const;
    void box_add(int n);
    void box_move(int n);
    void gather(const dpoint3& p, bool reset);
    // Gathers the vertices near a and near b, each vertex once.
    void gather_pair(const dpoint3& a, const dpoint3& b);
    // Adds the vertices of the boxes near p, less those of the boxes near
    // *skip when it is given.
    void gather_boxes(const dpoint3& p, const dpoint3* skip);
    std::uint32_t new_search(int faces);
    // Calls visit(f, face) once for each live face around the live vertices
    // of `verts` that the search `stamp` has not seen, stamping every face
    // it reaches (faces stamped before the walk are skipped); the walk stops
    // at the first visit that returns false and then returns false, else true.
    template <class Visit>
    bool visit_faces(const std::vector<int>& verts, std::uint32_t stamp, Visit&& visit) {
        for (int u : verts) {
            const vertex& vu = V_[size_t(u)];
            if (!vu.alive) continue;
            for (int f : vu.faces) {
                if (seen_[size_t(f)] == stamp) continue;
                seen_[size_t(f)] = stamp;
                const face& G = F_[size_t(f)];
                if (G.alive && !visit(f, G)) return false;
            }
        }
        return true;
    }
    // The widest extent along an axis of the triangle a b c.
    static double face_extent(const dpoint3& a, const dpoint3& b, const dpoint3& c) {
        return std::max({std::max({a.x, b.x, c.x}) - std::min({a.x, b.x, c.x}),
                         std::max({a.y, b.y, c.y}) - std::min({a.y, b.y, c.y}),
                         std::max({a.z, b.z, c.z}) - std::min({a.z, b.z, c.z})});
    }
    // The same walk limited to the faces that may come within `factor`
    // extents of their own of the box lo..hi: the faces of a vertex further
    // outside the box along an axis than factor times its reach (at least
    // 2, a safety over the rounding) are neither visited nor stamped.
    template <class Visit>
    bool visit_faces_near(const std::vector<int>& verts, std::uint32_t stamp, const dpoint3& lo, const dpoint3& hi,
                          double factor, Visit&& visit) {
        for (int u : verts) {
            const vertex& vu = V_[size_t(u)];
            if (!vu.alive) continue;
            const dpoint3& p = vu.pos;
            const double reach = factor * vu.reach;
            if (p.x - hi.x > reach || lo.x - p.x > reach || p.y - hi.y > reach || lo.y - p.y > reach ||
                p.z - hi.z > reach || lo.z - p.z > reach)
                continue;
            for (int f : vu.faces) {
                if (seen_[size_t(f)] == stamp) continue;
                seen_[size_t(f)] = stamp;
                const face& G = F_[size_t(f)];
                if (G.alive && !visit(f, G)) return false;
            }
        }
        return true;
    }
    int make_tet(int a, int b, int c, int d, int bdid4);
    // The volume of a regular tetrahedron of unit edge: moves keep a share
    // of it, in the local spacing cubed, for every cell they make.
    static constexpr double regular_volume = 0.11785113019775792;
    // Whether the move keeps clear of the part of the front around the
    // gathered vertices, whose faces it visits under the search stamp.
    // Parts whose boxes are apart cannot meet: the boxes, widened by far
    // more than the tests' tolerances, skip the tests that could only say so.
    bool move_clear(const nodefront3_move& mv, const std::vector<int>& gathered, std::uint32_t stamp, double h);
    // Closes the taco of faces f = (a, b, c) and g along their edge by the
    // tetrahedron (a, b, c, d), made by move: f becomes (a, b, d), g (a, d, c).
    void fold_taco(int f, int g, int a, int b, int c, int d, std::uint8_t move);
    int new_target_node(const dpoint3& p, double h);
    void fail(const char* why, int layer);
    // The items of the picture being drawn (see show_shell).
    bool showing_ = false, show_pause_ = false;
    int link_[4] = {0, 0, 0, 0}, link_extra_[2] = {0, 0}, link_diagonal_ = 0;
    const std::vector<int>* show_list_ = nullptr;
    int show_face_[2] = {0, 0}, show_rot_[2] = {1, 1};
    // Per face x 4 + side: the chop-up's taco angles and candidate flags.
    std::vector<double> taco_angles_;
    std::vector<std::uint8_t> taco_flags_;
    std::vector<int> last_split_faces_;  // the faces around the last split's vertex
    // Splits target edge (ta, tb) at target node m: every cell holding it becomes two.
    void split_target_edge(int ta, int tb, int m);
    // Fills a prism closed by eight front faces from a node at its centre; the cells made.
    int prism_star(int a1, int a2, int a3, int u1, int u2, int u3);
    // Logs one chain overlap line and asks the run about it.
    void report_overlap(const char* line, const char* message, int item, int chain1, int chain2);
    // Per face: the coincident face it is kept apart from, back to back (0 none).
    std::vector<int> partner_;
    // Draws the picture, pauses when asked, then clears the picture's items.
    void show_picture(const char* message, bool pause);

    // Parked tacos (f3speed): a taco above the link limit waits, in key
    // order, behind every taco that may link, and its angle is computed
    // again only when a face at its edge changed since it was keyed.
    struct parked_taco {
        double key;
        int id;
        std::uint32_t stamp;
        std::uint64_t clock;  // the change clock when it was keyed
    };
    std::vector<parked_taco> parked_;  // the cycle's first tacos, sorted
    std::vector<parked_taco> late_;    // tacos parked since, a heap
    size_t parked_next_ = 0;
    bool building_ = false;            // the cycle's tacos are being collected
    double park_key_ = 1e300;          // tacos of a key above it are parked
    std::vector<std::uint64_t> touched_;  // per vertex: the clock of the last change of a face at it
    std::uint64_t clock_ = 0;
    void touch(int n) {
        if (size_t(n) >= touched_.size()) touched_.resize(V_.size() + 1, 0);
        touched_[size_t(n)] = ++clock_;
    }
    void push_taco(double key, int id, std::uint32_t stamp);
    bool next_taco(heap_item& it, bool& parked, std::uint64_t& clock);
    // Advance steps (f3speed): per vertex, the last step's start, direction
    // and spacing with its end and length, so that a vertex whose fan did
    // not change gets its step without integrating the spacing again.
    struct step_memo {
        dpoint3 p, dir, goal;
        double h0 = -1, step = 0;
    };
    std::vector<step_memo> memo_;
    double advance_step(int n, const dpoint3& p, const dpoint3& dir, double h0, dpoint3& goal);
    // Spacing look-ups (f3fast): the border point that gave the last
    // spacing, where the next look-up starts its search.
    mutable int bspace_hint_ = -1;
};

// Adds the triangles of a triangulated surface mesh to the shell as
// triangles of domain face face_number with region front_region on their
// normal side and back_region behind (reverse reverses each triangle's
// vertex order first).  filter 0 takes every triangle (a face's own mesh);
// filter > 0 only those whose CELLREG equals it (a sheet's mesh).  A
// surface node on a joint or an edge (NODEKIND 1 or 2) becomes the shell
// node of that kind and KINDEX within tol on every axis, so every face
// touching a joint or an edge shares its nodes; any other node becomes a
// face node of face_number (in a sheet's mesh one within 1e-5 of its
// shorter triangle edge is reused).  Only nodes the shell had before the
// call are searched (all when it had none).  A node's spacing is its
// SCALE in the surface when that is kept.  The triangles added.
int activate_face(shell3& shell, const compmesh& surface, int filter, int face_number, bool reverse,
                  const dpoint3& tol, int front_region, int back_region);

// Fills every region of a closed shell with tetrahedra into the target mesh
// (basis tet4, SCALE kept): the shell's nodes become target nodes of their
// kind and KINDEX (face nodes of no face unless the shell says), each region's front grows from the triangles facing
// it, and the mesh is relaxed when the host's RELAX switch is on.  False
// when a region's front did not close (its stop code and reason in the host).
// With vaporize_regions, shell nodes that no region's cells use in the end
// (a removed crack's) are removed and the later nodes renumbered.
bool fill_shell3(front3_host* host, const shell3& shell, compmesh& target, double max_size);
// Kills the live nodes of the mesh that no live cell uses: a node of no
// cell would be an unknown of no equation.  The nodes killed.
int drop_orphan_nodes(compmesh& mesh);

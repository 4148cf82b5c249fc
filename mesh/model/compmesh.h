// The computational mesh of a run.
//
// `compmesh` is the base mesh extended with what the solver side needs: the
// domain the mesh was built on, the partner of every node (its periodic image
// or its twin across a contact boundary), the local spacing scale of every
// node, the error measure and split history of every cell, the boundary node
// lists of the domain edges and the per-node value vectors of the run.  Its
// hook overrides keep these arrays in step with every growth, copy, kill and
// compression of the base arrays, and it answers the boundary-condition
// look-ups that assembly makes at edge and joint nodes.
//
// Partners.  IMAGE[n] is the node tied to n: the periodic image when n lies
// on a periodic boundary, else the jump twin; always mutual.  TWIN[n] is the
// jump twin alone (0 none), also mutual.  A node on both a periodic and a
// contact boundary keeps its periodic image in IMAGE and its twin in TWIN,
// so neither partner is lost; everywhere else TWIN[n] = IMAGE[n] for twins.
//
// The boundary layout and the one-dimensional mesh live in compmesh1.cpp
// (namespace compmesh1), boundary node lists and jump splitting in
// meshjumps.cpp, periodic images and compression in meshperiodic.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/dvectorpool.h"
#include "base/containers/ldvector.h"
#include "base/containers/lvector.h"
#include "domain/domainrecs.h"
#include "mesh/model/coremesh.h"
#include "mesh/model/meshrun.h"
#include "mesh/model/splitrecord.h"

class bcs;
class domain;
class treevector;
struct edgerec;

// The interpolation of a node value vector at a placed cell point (its
// record holds every node of the mesh's field basis, which is passed); the
// discretisation registers one that follows the field basis.
using node_value_interpolator = double (*)(const cell_point& r, const dvector& values, meshbasis::selector field_basis);
// Registers the interpolator of ULIST values at new nodes (null restores the
// linear one over the cell's vertices); returns the previous one.
node_value_interpolator set_node_value_interpolator(node_value_interpolator f);

// The computational mesh.
// (A domain_mesh too, so that the layered domain can hold surface meshes.)
class compmesh : public coremesh, public domain_mesh {
public:
    domain* dom = nullptr;            // the domain the mesh was built on (not owned; may be null)
    mesh_run* pde = nullptr;          // the run that owns the mesh (not owned; may be null)
    lvector IMAGE;                    // per node: periodic image or jump twin (mutual; 0 none)
    lvector TWIN;                     // per node: jump twin alone (mutual; 0 none); kept with IMAGE
    dvector SCALE;                    // per node: wanted cell size there
    lvector2 SPLITNODE;               // per cell: split codes of refinement
    btrace trace;                     // the last split that cut a periodic side
    dvector MEASURE;                  // per cell: error measure
    dvectorv ULIST;                   // per-node value vectors of the run (not owned)
    const treevector* surf_expr = nullptr;  // per region: surface expression (layered surfaces)
    const treevector* surf_grad = nullptr;  // per region: its companion table
    // Per node: its alternate position (a moving mesh: the positions at the last accepted
    // time level); once save_alternate has filled it, kept in step with the nodes while
    // `moving` is set (a moving mesh that never saves, such as a front's, keeps none).
    dpoint3vector ALTPOS;
    lvector JOINTNODE;                // per domain joint: its mesh node (0 none)
    lvector2 BLIST;                   // per domain edge: its nodes in order along it
    lvector FIXEDPOINTS;              // joint nodes the mesh must contain, ascending
    lvector ADDEDNODES;               // target nodes of fixed points of the current layer region
    std::uint8_t curved = 0;          // curved boundaries take the mesh basis as geometry
    std::uint8_t curve_all = 0;       // every cell takes the mesh basis as geometry
    std::uint8_t keep_history = 0;    // refinement records split codes
    std::uint8_t link_splits = 0;     // refinement keeps periodic and jump links (the run sets 1)
    std::uint8_t moving = 0;          // a moving mesh
    std::uint8_t keep_scale = 0;      // SCALE exists and follows the nodes
    std::uint8_t keep_image = 0;      // IMAGE and TWIN exist and follow the nodes
    std::uint8_t debug = 0;           // the builders print grid reports
    std::uint8_t snap_new_nodes = 0;  // refinement snaps midside nodes onto common edges
    std::uint8_t defer_joint_pairing = 0;  // joint images left to the volume matching (layered build)
    lvector COPYMAP;                  // per node: the node it was copied to or from (layered build)
    lvector COMMONCELLS;              // work list: cells shared by two nodes
    lvector DONEPAIR1, DONEPAIR2;     // node pairs already treated by the volume repair
    llvector FACEPAIRS;               // pairs of domain faces whose front faces met

    // An empty mesh of the run for basis b; the keep flags as given.
    compmesh(mesh_run* run, meshbasis::selector b, bool keep_scale, bool keep_image);
    // Clears the ULIST pointers (the vectors stay intact) and releases the rest.
    ~compmesh() override;

    // ---- hook overrides ----

    // The domain report, every boundary node list and the periodic table.
    void print_extra(FILE* f) override;
    // " (%d)" and the split codes of a cell.
    void print_cell_extra(FILE* f, int c) override;
    // The SCALE and IMAGE columns of a node row; returns 21.
    int print_node_extra(FILE* f, int n) override;
    // MEASURE and SPLITNODE to the cell count and capacity.
    void resize_cell_extras() override;
    // The counts of MEASURE and SPLITNODE to the cell count.
    void trim_cell_extras() override;
    // Releases the split list of a killed cell.
    void free_cell_extras(int c) override;
    // Copies MEASURE and the split list within the mesh.
    void copy_cell_extras(int dst, int src) override;
    // Polynomial order of the cell's own geometry basis (0 none).
    int cell_order(int c) override;
    // A cell size relative to the local spacing of its vertices.
    double scale_size(int c, double size) override;
    // IMAGE, TWIN, SCALE and the value vectors to the node count and capacity.
    void resize_node_extras() override;
    // Extends the node extras to the node just appended.
    void new_node_extras() override;
    // Whether the side's boundary id names an entity of a periodic pairing.
    bool periodic_side(int c, int side) const override;
    // The ULIST values of a new node interpolated at its position in the placed cell.
    void interpolate_node_values(int n, cell_point& r) override;
    // The sub-cells of a linearised cell take its error measure.
    void linearize_extras(lvector2& maps) override;
    // Node values, spacing, errors, pass flags and split codes of a line split.
    void after_split1(const split_record& s) override;
    // The same for a triangle split, with the snap of a new vertex onto the
    // domain edge it lies on and the start of the periodic split record.
    void after_split2(const split_record& s) override;
    // Links a split periodic side and its split image crosswise and pairs their new nodes.
    void link_image_split2(const split_record& s) override;
    // The error, pass flag and split code of a line merge.
    void after_merge1(int kept, int absorbed, int, int) override;
    // The same for one or two triangle merges (k1 absorbs a1, k2 absorbs a2).
    void after_merge2(int k1, int k2, int a2, int a1) override;
    // Adds the offsets of the side nodes of curved cells to the side lengths.
    void curved_side_lengths(int c, double* lengths) override;
    // Drops the split lists of removed cells, trims MEASURE, SPLITNODE and
    // renumbers the stored cell numbers.
    void cell_compress(const lvector& map) override;
    // Moves and renumbers every stored node number after node compression.
    void compress_node_extras(const lvector& map) override;
    // Loads a cell with its own geometry basis.
    void load_cell(cell_record& e, int c) const override;
    // The current node positions become the alternate ones (ALTPOS = POS).
    void save_alternate();
    // Measure of a cell with its own geometry basis.
    double own_measure(int c) override;
    // The base checks, then the coincident-node test that accepts partners.
    void check_mesh(meshbasis::selector b, int flags) override;
    // The run's pool.
    ServiceThreadVector* check_workers() const override;
    // Polls the run.
    void test_interrupt() override;
    // Asks the run's Continue/Edit question.
    int pause_quit(const char* message) override;

    // ---- queries and edits ----

    // The array counts to the log stream (a debugging aid).
    void print_sizes(const char* title) const;
    // The domain edge shared by two nodes; 0 none.
    int common_edge(int a, int b) const;
    // The condition of variable v at an edge node: the edge's own, except that
    // in three dimensions a jump meets a value condition of a face at the node.
    int edge_node_bc(int n, int edge, int v, const bcs& store) const;
    // The condition of variable v at a joint node: the joint's own, except
    // that a jump meets a value condition of an edge or face at the node.
    int joint_node_bc(int n, int joint, int v, const bcs& store) const;
    // The lowest-numbered of nodes 1..n (0 = all) within tol of p in every
    // coordinate (strictly), else a new node at p.  A hash grid answers in
    // O(1); it follows appended nodes by itself, but code that moves nodes
    // between calls must call forget_node_grid.
    int unique_node(const dpoint3& p, double tol, int n);
    // unique_node testing x and y only (the new node takes p's z).
    int unique_node_xy(const dpoint3& p, double tol, int n);
    // Drops the hash grid of unique_node (after nodes moved).
    void forget_node_grid();
    // Merges the interior one of two nodes into the other; 0 when both lie on the boundary.
    int collapse_pair(int a, int b, lvector& l1, lvector& l2);
    // collapse_pair through the triangle edge collapse.
    int collapse_pair2(int a, int b, lvector& list);
    // Makes this mesh a copy of another; checks it when mask is non-zero.
    void copy_mesh(const compmesh& other, int mask);

    // ---- periodic images and compression (meshperiodic.cpp) ----

    // Links the cells on both sides of a node and its image as periodic neighbours.
    void link_periodic_cells(int a, int b);
    // Checks the image map, the periodic cell links and the run's periodic nodes.
    void check_periodics();
    // Reports a node whose image is wrong.
    void bad_node_image(int n, int m);
    // Reports a cell whose periodic neighbour is wrong.
    void bad_cell_image(int c, int o);
    // Removes dead nodes keeping every stored node number in step; strict
    // mode refuses to drop a node whose partner keeps it as image.
    void node_compress(lvector& map, bool strict);
    // node_compress with a map of its own, strict.
    void node_compress();
    // node_compress that also moves the given value vectors.
    void node_compress(dvectorv& values);
    // Removes dead cells and clears the dead count.
    void acell_compress();

    // ---- boundary node lists and jump splitting (meshjumps.cpp) ----

    // Fills edge and face node lists from the node kinds, edge lists ordered.
    void build_blist(lvector2& edge_lists, lvector2& face_lists);
    // build_blist with scratch face lists.
    void edge_blist(lvector2& edge_lists);
    // BLIST[e] from the interior nodes of BLIST[e2] of the previous surface's mesh.
    void copy_blist(int e, const compmesh& other, int e2);
    // Prints one boundary node list.
    void print_edge(FILE* f, int e, const lvector& list, const char* title) const;
    // Places two items into the side groups a and b; 1 when neither is placed yet.
    static int group(lvector& a, lvector& b, int r1, int r2, bool across);
    // Gives every node on a contact boundary a twin for the cells of one side.
    void split_jumps();

    // ---- tetrahedron refinement (mesh/refine/refine3comp.cpp) ----

    // The domain face shared by two nodes; 0 none.
    int common_face(int a, int b) const;
    // Pairs the nodes of paired edges and faces of a volume mesh by their
    // mapped positions and links the cells across; a pairing whose image
    // node is not where the map puts it stops the run.
    void match_periodics();
    // Spacing, kind and values of node n made on the edge (a, b) of cell c (loaded in elem1).
    void after_edge_node3(int a, int b, int n, int c) override;
    // Errors, pass flags, split codes and the cut periodic faces of a ring split.
    void after_split3(int x, const std::uint8_t* row, int x2, int prev, int next) override;
    // A new local node of a ring split: on a boundary side a face node pushed
    // onto its curved face; its spacing from the cell's size at the point.
    int new_local_node(int c, cell_point& lp, const double* nat, int face) override;

private:
    // The unique_node index: positions of nodes 1..indexed in cells of size h.
    struct node_grid {
        double h = 0;                  // cell size; 0 when not built
        bool xy = false;               // cells in x and y only
        int indexed = 0;               // nodes 1..indexed are in the grid
        std::vector<dpoint3> placed;   // position each node was indexed at (0-based)
        std::vector<int> next;         // per node (0-based): the next node of its cell, 0 last
        std::unordered_map<std::uint64_t, int> cells;  // per cell: its newest node
    };
    node_grid grid_;
    bool strict_compress_ = true;      // node compression refuses lost images

    int unique_of(const dpoint3& p, double tol, int n, bool xy);
    // The grid cell of coordinate v in cells of size h, clamped (0 for NaN).
    static long long cell_index(double v, double h);
    std::uint64_t grid_key(long long i, long long j, long long k) const;
    void grid_insert(int n);
    void grid_build(double tol, bool xy);
    // Ties the partners of nodes that are periodic and got a twin.
    void repair_periodic_twins(const lvector& periodic_split);
};

// Boundary node order along edges, and the cell groups of a contact node in
// two dimensions.
namespace compmesh2 {
// Orders L along edge e by arc length from its start (closed edges included).
void order_bnodes(compmesh& m, int e, lvector& list);
// order_bnodes for every edge of the domain.
void order_bnodes(compmesh& m, lvector2& lists);
// The cells around node n that move to its twin across a contact boundary.
void group_cells2(compmesh& m, int n, lvector& group, lvector& cells, lvector& a, lvector& b);
}  // namespace compmesh2

// The cell groups of a contact node in three dimensions.
namespace compmesh3 {
// The cells around node n that move to its twin across a contact face.
void group_cells3(compmesh& m, int n, lvector& group, lvector& cells, lvector& a, lvector& b);
}  // namespace compmesh3

// The boundary layout and the one-dimensional mesh.
//
// Order of use by a grid builder: joint_nodes (one node per live joint, the
// fixed points, periodic joint images), then grid_edges (every live edge laid
// out by its count function, image edges copied from their sources, BLIST
// filled: start joint node, edge nodes in order, end joint node, SCALE set on
// every node), then in one dimension oned_cells.  The two-dimensional front
// starts from JOINTNODE, BLIST, SCALE, IMAGE and FIXEDPOINTS as grid_edges
// leaves them.
namespace compmesh1 {
// One node per live joint; FIXEDPOINTS and the periodic joint images.
void joint_nodes(compmesh& m);
// Lays out every live edge (sheet 0 for plain domains, else the surface number).
void grid_edges(compmesh& m, int sheet);
// Lays out one edge by its spacing samples.
void edge_layout(compmesh& m, int e);
// The count function of an edge at its samples (t[1] = 0); returns its total.
double edge_counts(compmesh& m, int e, dvector& t);
// Lays the image edges as mapped copies of their source edges.
void copy_periodics(compmesh& m);
// Line cells from the boundary node lists, then the contact twins.
void oned_cells(compmesh& m);

// The boundary layout on surfaces of a layered domain (surfacelayout.cpp).
// Lays out an edge over a tabulated surface: a node where it crosses a grid
// line, one node at a grid corner it passes close by.
void edge_table(compmesh& m, int e);
// The state of a crease search: threshold, surface and gradient, the run's
// context; it returns the last midpoint, its distance along the edge and
// the distances and span of the two starting points.
struct crease_work {
    double threshold = 0.99;
    tree* F = nullptr;
    tree* G = nullptr;
    evalcontext* ctx = nullptr;
    dpoint3 at{};
    double mid = 0, lo = 0, hi = 0, span = 0;
};
// True when a crease of the surface crosses edge e between A and B.
bool crease_between(crease_work& w, dpoint3 A, dpoint3 B, const edgerec& e, const jointvec& joints);
// Moves or adds edge nodes of BLIST[e] onto the creases that cross it.
void find_breaks(compmesh& m, int e);
}  // namespace compmesh1

// The one-dimensional grid builder.
namespace mesher1 {
// Builds the run's line mesh from its domain; returns 6, the analysis stage.
int grid1d(compmesh& m);
}  // namespace mesher1

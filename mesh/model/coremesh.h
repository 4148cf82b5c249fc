// The mesh base class: nodes and cells of lines, triangles or tetrahedra.
//
// `coremesh` holds the nodes (positions, flags, kinds, the domain entity
// each lies on, the cells that use it) and the cells (their nodes,
// neighbours, boundary ids, flags, region, material and geometry basis) in
// parallel 1-based arrays that grow in steps, never shrink, and are
// compacted on request.  All cells share one basis (the mesh basis).
// Killing sets a node or cell dead; only compression removes it.
//
// Subclasses (the computational mesh, the plot mesh, the fronts' scratch
// meshes) keep per-node and per-cell arrays of their own in step with the
// base arrays through the virtual hooks, answer what the base cannot
// (periodic sides, pause/quit questions, interrupt polls) and take part in
// refinement.  The hooks are listed in their order in the class.
//
// A mesh has no lock: the solver thread alone changes it; worker threads
// read node positions and cell rows with cell records of their own.  The
// scratch lists and the three cell records inside the mesh are work space
// of whichever mesh operation runs on the mesh's own thread.
//
// The operations live in modules by subject: coremesh.cpp (arrays and
// growth), meshlists.cpp (node-cell lists, rows, compression), meshlocate.cpp
// (loading cells, natural coordinates, the walk), meshcheck.cpp (validity
// checks and the grid report), coremesh1/2/3.cpp (line, triangle and
// tetrahedron operations).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/containers/bvector.h"
#include "base/containers/dvector.h"
#include "base/containers/lmatrix.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/cellshape.h"
#include "mesh/model/finder.h"
#include "numeric/geometry/dbox.h"
#include "numeric/geometry/dpoint.h"

// The 3 x 3 identity, set up before the program runs.
extern const double identity3[3][3];

// Node flag bits.
enum : std::uint16_t { node_alive = 1, node_twin = 4, node_break = 16 };
// Cell flag bits.
enum : std::uint16_t {
    cell_alive = 1, cell_bc_side = 2, cell_split = 4, cell_merged = 8, cell_bc_tab = 16,
    cell_natural_side = 64, cell_jump_side = 128,
};

struct dplane;
struct split_record;

class ServiceThreadVector;

class coremesh {
public:
    const char* title = nullptr;         // title of the mesh
    meshbasis::selector basis = 0;       // mesh basis
    meshbasis::selector target_basis = 0;// basis given at construction
    meshbasis::selector linear_basis = 0;// linear basis of the mesh basis
    int NODES = 0;                       // nodes, dead ones included
    int NCELLS = 0;                      // cells, dead ones included
    int nodes_per_cell = 0;              // nodes per cell of the mesh basis
    int cell_dim = 0;                    // 1 lines, 2 triangles, 3 tetrahedra
    int space_dim = 0;                   // coordinates in use
    int extra_dim = 0;                   // per-node components of subclasses' reports
    int node_cap = 0;                    // capacity of the per-node arrays
    int cell_cap = 0;                    // capacity of the per-cell arrays
    int node_grow = 1024;                // growth step of the per-node arrays
    int cell_grow = 1024;                // growth step of the per-cell arrays
    int dead_cells = 0;                  // cells killed since the last compression
    int dead_nodes = 0;                  // dead nodes counted by the last report
    int report_cells = 0;                // live cells counted by the last report
    dbox3 bounds;                        // box of the node positions (bounds())
    dpoint3vector POS;                   // node positions
    nvector NODEFLAGS;                   // node flags
    bvector NODEKIND;                    // 0 interior, 1 joint, 2 edge, 3 face
    lvector KINDEX;                      // joint, edge or face number of a node
    lvector2 NODECELLS;                  // cells of each node
    bvector XBASIS;                      // geometry basis per cell
    lmatrix NODIX;                       // nodes of each cell
    lmatrix NABOR;                       // neighbour across each side
    nvector CELLFLAGS;                   // cell flags
    lvector CELLREG;                     // region per cell
    lvector CELLMAT;                     // material per cell
    lmatrix BDID;                        // boundary id per side
    finder cellfinder;                   // the cell finder
    lvector worklist[13];                // scratch lists 1..12 (0 unused)
    lmatrix workmatrix;                  // scratch matrix
    cell_record elem1, elem2, elem3;     // cell records of the mesh's own operations
    std::unique_ptr<cell_point> local1, local2, local3;  // their points
    std::uint8_t report_faults = 0;      // fault reporting armed
    std::uint8_t subdivide_flag = 1;     // the script's SUBSPLITS
    double report_total = 0;             // cell measure sum of the last report
    double report_min = 0, report_max = 0;  // least and greatest scaled measure
    double report_rms = 0;               // rms of the scaled measures
    double domain_measure = 0;           // measure of the region being meshed
    double cells_measure = 0;            // measure of the cells made so far
    double progress_done = 0;            // last percentage reported
    int report_min_cell = 0, report_max_cell = 0;  // cells of report_min, report_max
    int crowd_limit = 0;                 // vertices^4 of the construction basis
    int crowded_node = 0;                // last node whose list outgrew crowd_limit

    // An empty mesh for basis b.
    explicit coremesh(meshbasis::selector b = 0);
    coremesh(const coremesh&) = delete;
    coremesh& operator=(const coremesh&) = delete;
    // Releases everything the mesh owns.
    virtual ~coremesh();

    // ---- virtual hooks, in their order ----

    // Prints subclass records after the cell report.
    virtual void print_extra(FILE* f);
    // Ends a cell row of the report.
    virtual void print_cell_extra(FILE* f, int c);
    // Adds to a node row of the report; returns the printed width.
    virtual int print_node_extra(FILE* f, int n);
    // Sizes per-cell extras to NCELLS and cell_cap after growth.
    virtual void resize_cell_extras();
    // Sets the counts of per-cell extras to NCELLS.
    virtual void trim_cell_extras();
    // Releases what a killed cell held in the extras.
    virtual void free_cell_extras(int c);
    // Copies per-cell extras within the mesh.
    virtual void copy_cell_extras(int dst, int src);
    // Copies one cell's rows from another mesh.
    virtual void copy_cell(int dst, const coremesh& m, int src);
    // Polynomial order of a cell.
    virtual int cell_order(int c);
    // A cell size as the report compares it.
    virtual double scale_size(int c, double size);
    // Sizes per-node extras to NODES and node_cap after growth.
    virtual void resize_node_extras();
    // Extends per-node extras to a new node.
    virtual void new_node_extras();
    // Unused.
    virtual void spare_hook1();
    // Copies per-node extras within the mesh.
    virtual void copy_node_extras(int dst, int src);
    // Completes a linearisation: maps[m][c] is the sub-cell made in position m for old cell c.
    virtual void linearize_extras(lvector2& maps);
    // Whether a negative link of a cell side is periodic (not crossed by walks).
    virtual bool periodic_side(int c, int side) const;
    // Values of a new node of refinement.
    virtual void interpolate_node_values(int n, cell_point& r);
    // Refinement hooks: arguments as the refinement passes them.
    virtual void after_split1(const split_record& s);
    virtual void after_merge1(int a, int b, int c, int d);
    virtual void after_split2(const split_record& s);
    virtual void link_image_split2(const split_record& s);
    virtual void after_merge2(int a, int b, int c, int d);
    virtual void after_edge_node3(int a, int b, int c, int d);
    // A ring split: cell x (kept vertex at row[0], the new vertex at row[1]),
    // its new half x2, x's old neighbours across faces row[2] and row[3].
    virtual void after_split3(int x, const std::uint8_t* row, int x2, int prev, int next);
    // ---- new face and centre nodes of the tetrahedron ring splits ----
    // A node at natural point nat (L1..L4) of cell c, loaded in lp's record,
    // mapped through the cell's geometry, KINDEX c's region; face k > 0 is
    // the side of c the point lies on (0: inside c).  The new node.
    virtual int new_local_node(int c, cell_point& lp, const double* nat, int face);
    // Renumbers per-cell extras after cell compression.
    virtual void cell_compress(const lvector& map);
    // Renumbers per-node extras after node compression.
    virtual void compress_node_extras(const lvector& map);
    // Loads a cell for evaluation (mesh basis, POS).
    virtual void load_cell(cell_record& e, int c) const;
    // Reference centre of a cell by basis b.
    virtual dpoint3 cell_center(int c, meshbasis::selector b) const;
    // Measure of a cell by basis b (uses elem1).
    virtual double cell_measure(int c, meshbasis::selector b);
    // cell_measure with the mesh basis.
    virtual double own_measure(int c);
    // Makes this mesh a copy of another.
    virtual void copy_from(const coremesh& s);
    // The validity checks selected by flag bits.
    virtual void check_mesh(meshbasis::selector b, int flags);
    // The pool the checks of a large mesh may share out (null: none).
    virtual ServiceThreadVector* check_workers() const { return nullptr; }
    // Unused.
    virtual void spare_hook2();
    // Squared side lengths [1..3] of the split choice: adds curved offsets.
    virtual void curved_side_lengths(int c, double* lengths);
    // Polls the run's interrupt word (nothing in the base).
    virtual void test_interrupt();
    // Asks whether to go on after a fault: the base asks Continue/Edit
    // through the message service (Edit ends the run).
    virtual int pause_quit(const char* message);

    // ---- arrays and growth (coremesh.cpp) ----

    // Makes b the mesh basis.
    void set_basis(meshbasis::selector b);
    // Grows every per-node array to at least `needed` entries.
    void grow_nodes(int needed, int suggested);
    // Grows every per-cell array to at least `needed` rows.
    void grow_cells(int needed, int suggested);
    // Appends a node; returns its number.
    int new_node(const dpoint3& p, int kindex);
    // new_node at (x, y, z).
    int new_node_xyz(double x, double y, double z, int kindex) { return new_node({x, y, z}, kindex); }
    // new_node at (x, y, 0).
    int new_node_xy(double x, double y, int kindex) { return new_node({x, y, 0}, kindex); }
    // new_node at (x, 0, 0).
    int new_node_x(double x, int kindex) { return new_node({x, 0, 0}, kindex); }
    // The first of nodes 1..n (0 = all) within tol of p in every coordinate, else a new node.
    int unique_node(const dpoint3& p, double tol, int n);
    // Clears a node's alive bit.
    void kill_node(int n);
    // Appends a cell of a region; returns its number.
    int new_cell(int region);
    // Sets a cell dead and unlinks it from its neighbours.
    void kill_cell(int c);
    // Removes a cell from its nodes' lists, kills orphaned nodes, kills the cell.
    void delete_cell(int c);
    // Whether node n is alive.
    bool node_live(int n) const { return n >= 1 && n <= NODES && (NODEFLAGS[n] & node_alive); }
    // Whether cell c is alive.
    bool cell_live(int c) const { return c >= 1 && c <= NCELLS && (CELLFLAGS[c] & cell_alive); }
    // Vertices of a cell.
    int vertex_count() const { return cell_dim + 1; }

    // ---- node-cell lists (meshlists.cpp) ----

    // Adds a cell to a node's list unless present (cells <= 0 do nothing).
    void new_nodecell(int n, int c);
    // new_nodecell for two, three, four or six cells.
    void new_nodecell2(int n, int c1, int c2);
    void new_nodecell3(int n, int c1, int c2, int c3);
    void new_nodecell6(int n, int c1, int c2, int c3, int c4, int c5, int c6);
    // Removes the first occurrence of a cell from a node's list.
    void drop_nodecell(int n, int c);
    // Replaces cell old by cell now in a node's list; returns now.
    int fix_nodecell(int n, int old, int now);
    // 1 when the cell is in the node's list.
    int in_nodecells(int n, int c) const;
    // Copies a node's list.
    void get_nodecells(lvector& list, int n) const;
    // Makes a node's list a copy of list.
    void set_nodecells(int n, const lvector& list);
    // Appends the cells of a node's list that list lacks.
    void enlist_nodecells(lvector& list, int n) const;
    // The first cell of a's list that is also in b's; 0 when none.
    int common_cell(int a, int b) const;
    // The last cell of a's list that is also in b's; 0 when none.
    int last_common_cell(int a, int b) const;
    // The first cell of a's list in both b's and c's; 0 when none.
    int common_cell3(int a, int b, int c) const;
    // Lists the cells of a's list in b's; returns their number.
    int common_cells(lvector& list, int a, int b) const;
    // Lists the cells of a's list in b's and c's; returns their number.
    int common_cells3(lvector& list, int a, int b, int c) const;
    // Tetrahedral faces: common_cells3 of a face's three vertices, sifting by each cell's vertices first.
    int face_cells3(lvector& list, int a, int b, int d) const;
    // Lists the other nodes of the cells of a node, each once.
    void node_nabors(lvector& list, int n) const;
    // The ring of neighbour vertices of a triangle mesh node.
    void ring_pairs(lvector& list, int n) const;

    // ---- cell rows ----

    // Stores the given nodes in NODIX slots 1..k (arguments <= 0 skip a slot).
    void set_nodes2(int c, int n1, int n2);
    void set_nodes3(int c, int n1, int n2, int n3);
    void set_nodes4(int c, int n1, int n2, int n3, int n4);
    void set_nodes6(int c, const int* n);
    void set_nodes10(int c, const int* n);
    void set_nodes20(int c, const int* n);
    // Replaces the first slot holding old by now; returns the slot or 0.
    int replace_node(int c, int old, int now);
    // Slot of a node in a cell's row; 0 when absent.
    int vertex_index(int c, int n) const;
    // Stores the positive arguments in NABOR slots 1..4.
    void set_nabors(int c, int n1, int n2, int n3, int n4);
    // Sets the cell's boundary-side flag when one of its sides has a boundary id, clears it otherwise.
    void mark_boundary_sides(int c);
    // Replaces the first NABOR entry equal to old by now.
    void replace_nabor(int c, int old, int now);
    // replace_nabor that insists old is present; -c works on row c with negated values.
    void fix_nabor(int c, int old, int now);
    // Side whose NABOR entry equals nb; 0 when absent.
    int nabor_index(int c, int nb) const;
    // The triangle side running from a to b in the cell's turning order; 0 when none.
    int edge_side(int c, int a, int b) const;
    // edge_side in either direction.
    int edge_side2(int c, int a, int b) const;
    // The tetrahedron face whose nodes are a cyclic rotation of (a, b, d).
    int face_side(int c, int a, int b, int d) const;
    // face_side in either orientation.
    int face_side2(int c, int a, int b, int d) const;
    // Logs a cell's neighbour row for a failed patch.
    void dbfix(int c, int old, int now) const;

    // ---- mesh edits ----

    // Copies one cell's rows onto another within the mesh.
    void move_cell(int dst, int src);
    // Copies one node onto another within the mesh.
    void move_node(int dst, int src);
    // Merges node b into node a (L1 the cells to keep, L2 filled with the collapsed ones).
    void merge_nodes(int a, int b, lvector& l1, lvector& l2);
    // Closes one-triangle holes of a triangle mesh.
    void fill_holes();
    // Removes dead nodes; map gets old-to-new numbers.
    void compress_nodes(lvector& map);
    // compress_nodes with a map of its own.
    void compress_nodes();
    // Removes dead cells; map gets old-to-new numbers.
    void compress_cells(lvector& map);
    // compress_cells with a map of its own.
    void compress_cells();

    // ---- refinement (mesh/refine) ----

    // The cell-split dispatcher: line, triangle or tetrahedron split of c by cell_dim; its result.
    int split_cell(int c);

    // ---- loading and point location (meshlocate.cpp) ----

    // Fills a cell record from cell c with basis b and positions pos.
    void load_element(cell_record& e, int c, meshbasis::selector b, const dpoint3vector& pos) const;
    // Places a point on node n inside cell c (0 = the cell of greatest region); returns the cell.
    int localize_node(cell_point& r, int n, int c) const;
    // Minus the least natural coordinate of p in the straight cell c.
    double cell_coords(int c, const dpoint3& p) const;
    // The cell holding p from start cell c0, or minus the last cell visited.
    int walk_to_point(const dpoint3& p, int c0, cell_point& r, double tol) const;
    // Recomputes bounds from the node positions.
    void compute_bounds();

    // ---- checks and reports (meshcheck.cpp) ----

    // Fault "Cell %d Nabor %d Nonreciprocal!".
    void eek_nabor(int c, int n);
    // Fault "Cell %d Vertex %d Nonreciprocal!".
    void eek_nodix(int c, int n);
    // Fault "Node %d Cell %d Listed Twice!".
    void eek_twice(int n, int c);
    // Fault "Node %d Cell %d Nonreciprocal!".
    void eek_nodecell(int n, int c);
    // Fault "Cell %d Is Inverted!".
    void eek_inverted(int c);
    // Fault "Node %d Duplicates Node %d!".
    void eek_duplicate(int a, int b);
    // Fault "Cell %d Node (%d,%d) Segment is Unbalanced!".
    void eek_skewed(int c, int a, int b);
    // Asks about a fault with the place where the mesh is tangled; disarms.
    int report_tangle(const char* message, const dpoint3& p);
    // Reports cells with inconsistent boundary ids.
    void report_bdids(const lvector& list);
    // The grid report (region 0 = all).
    void print(FILE* f, const char* title, int region);
    // The cell report.
    void print_cells(FILE* f, int region);
    // One node row.
    void print_node(FILE* f, int n);
    // One cell row; r's record holds the cell.
    void print_cell(FILE* f, int c, double& total, cell_point& r);
    // Loads and prints one cell row.
    void show_cell(FILE* f, int c);
    // " NODECELLS:" and the node's list.
    void print_nodecells(FILE* f, int n) const;
    // A labelled NODIX row.
    void print_nodix(FILE* f, int c, const char* label) const;
    // The title the fault questions carry.
    virtual const char* question_title() const;

    // ---- line meshes (coremesh1.cpp) ----

    // Natural coordinates of p on line cell c: out = (t, 1 - t); returns -min.
    double inlin2(int c, const dpoint3& p, double* out) const;
    // Rebuilds NABOR of a line mesh from the node-cell lists.
    void resolve_nabors1();
    // Node distances and spacings along a segment of length len.
    static void spreadout(dvector& pos, dvector& spacing, double hs, double hm, double he, double len,
                          double g, int k);

    // ---- triangle meshes (coremesh2.cpp) ----

    // Appends triangle (a, b, c) of a region with its node-cell entries.
    int new_triangle(int a, int b, int c, int region);
    // Swaps the diagonal shared by side sa of a and side sb of b.
    void flip_edge(int a, int sa, int b, int sb);
    // Links the cells around a node that share a side in opposite order.
    void naborize2(int n);
    // Rebuilds NABOR of a triangle mesh, removing degenerate cells first.
    void resolve_nabors2();
    // Orders a node's cells into the ring around it; see coremesh2.cpp.
    int order_nodecells(int n);
    // Rotates a node's list to start where v changes.
    void rotate_nodecells(int n, const lvector& v);
    // Natural coordinates (stored L3, L1, L2) of p in triangle c; returns -min.
    double tri_coords(int c, const dpoint3& p, double* out) const;
    // Minus the least natural coordinate of p in triangle (a, b, c).
    static double point_tri_coords(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& p);
    // Linear interpolation of three values to p.
    static double interpolate3(const dpoint3& a, double fa, const dpoint3& b, double fb, const dpoint3& c,
                               double fc, const dpoint3& p);
    // Unit normal of a triangle in space.
    void tri_normal(double* out, int c) const;
    // Merges node w into u and removes the cells c1, c2 on edge u-w.
    void collapse_edge(int u, int w, int c1, int c2, lvector& list);

    // ---- tetrahedral meshes (coremesh3.cpp) ----

    // Appends tetrahedron (a, b, c, d) with its node-cell entries.
    int new_tetra(int a, int b, int c, int d, int region);
    // Links the four faces of a cell.
    void find_neighbors(int c, lvector& scratch);
    // find_neighbors for every cell of a node.
    void renabor_cells(int n, lvector& scratch);
    // renabor_cells with a scratch list of its own.
    void renabor_node(int n);
    // find_neighbors for every live cell (of a region when above 0).
    void resolve_nabors3(int region);
    // Saves the boundary faces of the listed cells.
    void boundary_faces(lmatrix& table, const lvector& cells) const;
    // Gives the listed cells the boundary ids of matching saved faces.
    void restore_bdids(const lmatrix& table, const lvector& cells);
    // 1 when node n is a node of face f of cell c (a tet20 face's centre included).
    int node_on_face(int n, int f, int c) const;
    // Mean of a face's vertices.
    dpoint3 face_center(int c, int f) const;
    // Signed volume of four points (a sixth of tet_volume6: positive when d
    // lies on the normal side of the counter-clockwise triangle a, b, c).
    static double tet_volume(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d);
    // Signed volume of four nodes.
    double node_volume(int a, int b, int c, int d) const;
    // Signed volume of a cell.
    double cell_volume(int c) const;
    // Natural coordinates L1..L4 of p in cell c; returns -min.
    double tet_coords(int c, const dpoint3& p, double* out) const;
    // Minus the least natural coordinate of p in the tetrahedron of four points.
    static double point_tet_coords(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d,
                                   const dpoint3& p);
    // Smooths interior nodes (region below 1 = all) by the spacing s.
    void stretch_mesh3(double tol, int region, const dvector& s);

    // Faces of a tetrahedron: vertices of the face opposite vertex k at [k-1].
    static constexpr const std::uint8_t (&tet_face)[4][3] = meshbasis::tet_faces;
    // Triangle node order rotated to start at vertex k, at [k-1].
    static const std::uint8_t tri_rotation[3][9];

private:
    // Sets the counts of every per-node array (within capacity).
    void set_node_counts(int n);
    // Sets the counts of every per-cell array (within capacity).
    void set_cell_counts(int n);
    // A new cell of a region with nodes v[0..k-1] in slots 1..k and its node-cell entries.
    int new_cell_of(const int* v, int k, int region);
    // The fault reporters' common steps.
    void report_fault(const char* message, const char* title, const dpoint3& p, bool flush, bool ask);
    // Centroid of a cell's vertices.
    dpoint3 vertex_centroid(int c) const;
    // The table checks of check_mesh (neighbours, rows and lists, boundary
    // ids, measures, neighbours against lists), reporting what they find.
    void check_tables(meshbasis::selector b, int flags);
    // Whether those checks would find nothing, tested on the pool (reports nothing).
    bool tables_sound(meshbasis::selector b, int flags, ServiceThreadVector* pool) const;
    // How many faults the neighbour entry v of cell c holds against the live
    // cell it names (no entry back; entries back sharing other than ns of the
    // first nb nodes when flags ask for it): one report each.
    int nabor_faults(int c, int v, int flags, int nb, int ns) const;
    // A neighbour entry as the walk and ring search follow it; 0 when not crossed.
    int walk_nabor(int c, int k) const;
    // The walk's last resort: the first live cell holding p (node boxes first).
    int scan_cells(const dpoint3& p, cell_point& r, double tol) const;
};

// The equation map and the threaded assembly of the discrete system.
//
// The discrete system of an analysed problem on a mesh is F(u) = S: F the
// operator vector (the Galerkin integrals of the equations over the cells
// and the natural boundary terms over their sides), S the source, u the
// unknowns.  `assembly::map` numbers the unknowns (node by node in node
// order, the variables active at a node ascending), builds the node graph,
// the sparse pattern of the Jacobian, the scatter map from each cell's local
// block entries to positions in the rows, the value-condition rows and a
// colouring of groups of consecutive cells: no two groups of a colour share
// a node.  The colouring depends on the mesh alone, never on the pool.  The
// workers take whole groups in colour order and add their cells' blocks
// straight into the rows without a lock; a group starts once the groups of
// earlier colours that share its nodes are done (no barrier between
// colours), so every entry receives its cell terms in colour order and,
// within a group, in cell order: the result is bit-identical for any worker
// count.
//
// A contact (jump) boundary splits the mesh: the cells of one side use twin
// nodes, and a side on it names the partner cell across it.  The jump
// condition's boundary integral (which reads the far side's values through
// the linked side points) is subtracted from the near cell's rows; its
// Jacobian couples the near rows to the far cell's unknowns.  A variable
// without a jump at a split node stays continuous: the node's row joins its
// twin's and becomes u(node) - u(twin) = 0.
//
// A periodic image node's rows are added, times the pairing's sign word,
// into its partner's rows (operator, source and Jacobian alike) and become
// u(image) - sign u(partner) = 0.  The edge nodes of a simplex variable get
// the rows sigma (u(m) - the linear interpolation of the edge's vertices),
// sigma the equation's sign, the same in the residual and the Jacobian.
// Rows of value conditions become u - g = 0 (a coupled condition's own form
// when the analysis rewrote it as an equation of its variable), in the
// residual and in the Jacobian alike, so Newton closes them.  A cell whose
// terms cannot be evaluated (a division by zero, a cell of no measure) stops
// the pass: the first failing cell in cell order is reported as a script
// error at the failing term, naming the cell.
//
// On a moving mesh the node coordinates are the nodal values of the mover
// variables, so every other equation depends on the movers through its cells
// as well as through its terms: with MOVEJAC the Jacobian takes the
// derivatives of the cell's Galerkin vectors in its node positions (of the
// whole integrand: measure, gradients, everything the geometry changes) at
// the movers' columns, and with TMOVEJ the time Jacobian those of the time
// terms.  In the two-pass form the variables of pass 1 (the movers whose
// equations smooth the motion) are assembled on the mesh's alternate
// positions, the others on its own; each variable once per cell.
//
// Scalar (global) variables and constraints (fem/assembly/assemblyglobal.cpp) take
// one unknown each after the nodal unknowns, with dense rows and columns; a
// constraint's unknown is its Lagrange multiplier.
//
// The interface takes the mesh, the analysed problem (its equations and
// boundary conditions), the evaluator's run record and the worker pool; the
// boundary-condition lookup of a side is a caller's function, which the run
// binds to its domain.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "fem/elements/basis.h"
#include "numeric/geometry/dpoint.h"

class coremesh;
class formulas;
class evalproblem;
class paramtable;
class SparseMx;
class ServiceThreadVector;
class tree;

namespace fem {

// The condition index (of the analysed problem's store) of a variable on a boundary id; 0 none.
using boundary_bc_lookup = std::function<int(int boundary, int variable)>;

// A periodic image node, its partner and the pairing's sign word (+1 periodic, -1 antiperiodic).
struct image_link {
    int node = 0;
    int partner = 0;
    int sign = 1;
};

// What assembly reads of a run: mesh, analysed problem and its evaluator record.
struct assembly_input {
    coremesh* mesh = nullptr;        // cells, regions, flags, sides, node positions
    formulas* problem = nullptr;     // analysed equations and boundary conditions
    evalproblem* run = nullptr;      // the evaluator's run record (time, activity, ...)
    paramtable* params = nullptr;    // the parameter table the trees read
    int nvars = 0;                   // nodal variables 1..nvars
    boundary_bc_lookup boundary_bc;  // the condition of a variable on a boundary id
    std::vector<image_link> images;  // periodic image nodes (an image's equation joins its partner's)
    std::vector<std::uint8_t> simplex;  // per variable (index 1..nvars): edge nodes interpolate linearly
    std::vector<int> twins;          // per node (index 1..nodes): its twin across a contact boundary, 0 none
    // Scalar (global) variables: variable nvars + k is scalar k, whose equation is
    // the problem's global equation k; one unknown each, after the nodal unknowns.
    int nscalars = 0;
    // Constraints 1..nconstraints of the problem: one multiplier unknown each, after the scalars.
    int nconstraints = 0;
    // Called with the nodal and scalar values of u before each pass, so that the
    // integrals (fits) the trees read are those of u; may be empty.
    std::function<void(const dvector2& values)> refresh_integrals;
    // The condition index of a variable at a node (a point condition: the joint's
    // condition of a boundary node); 0 none.  Point loads add their value to the
    // node's row; point values make it a value row.  May be empty.
    std::function<int(int node, int variable)> point_bc;
    // Called on the solver thread at the start of a cell pass (done 0), after each
    // colour of a one-worker pass, after the pool's share of the cells and at the
    // pass's end (done = total), with the pass's label ("Residual", "Compute
    // Sources", "Build Matrix") and its cell counts: the run's progress box and
    // interrupt test, which may throw the interrupt exceptions (no worker runs
    // then).  May be empty.
    std::function<void(const char* label, int done, int total)> progress;
    // Number the nodes for a narrow band ("REORDER" on a symmetric steady run, or
    // "BANDMIN"), with the weighted ordering when dense ("DENSE"); otherwise the
    // unknowns follow the node numbers.
    bool renumber = false;
    bool renumber_weighted = false;
    bool coupling_log = false;  // "COUPLING": the Jacobian's phase times to the log stream
    bool matrix_log = false;    // "MATRIX" (or COUPLING): the finished Jacobian printed to the log stream
    // The fault injector's level (command line -B<n>): the solver thread's cell
    // pass and each worker's share of it fault on average n times in 256; 0 never.
    int fault_level = 0;

    // ---- moving meshes ----
    // The variable whose nodal values are the node coordinate k (x, y, z for
    // k = 1..3), 0 none; the positions the cells are loaded with follow them.
    int movers[4] = {0, 0, 0, 0};
    // "MOVING": the mesh moves with its movers.
    bool moving = false;
    // "MOVEJAC": the Jacobian of every other equation takes its derivatives in
    // the node positions at the movers' columns (moving meshes only).
    bool movejac = true;
    // "TMOVEJ": the time Jacobian likewise takes those of the time terms.
    bool tmovej = false;
    // Two-pass form: per variable (index 1..nvars) its pass, 0 or 1 (empty: all
    // 0).  With npasses = 1 the variables of pass 1 are assembled on the
    // alternate node positions, the others on POS; each once per cell.
    std::vector<std::uint8_t> pass;
    int npasses = 0;
    // The node positions of pass 1 (the mesh's alternate positions, per node
    // 1..nodes); null: POS.  Read when a pass runs, so the owner may change them between passes.
    const dpoint3vector* alternate = nullptr;

    // ---- VAL couplings ----
    // The cell that holds the point of VAL record k at the present values (0
    // none), asked when the unknowns are mapped; may be empty (no VAL columns).
    std::function<int(int record)> val_cell;
};

// What turns a velocity condition into a value: the order of the time
// step's backward-difference formula (0: no step) with its weights, udot =
// w u + w3 L3 + w2 L2 + w1 L1, and the levels (nodal variables by slot).
struct velocity_levels {
    int order = 0;
    double w = 0, w1 = 0, w2 = 0, w3 = 0;
    const dvector2* L1 = nullptr;
    const dvector2* L2 = nullptr;
    const dvector2* L3 = nullptr;
};

// The unknown numbering and the matrix structure of one mesh.
struct equation_map {
    lvector2 rows;              // [variable][node]: row of the unknown, 0 none
    int nunknowns = 0;          // rows of the system
    lvector row_variable;       // per row: its variable
    lvector row_node;           // per row: its node
    lvector2 vbc_nodes;         // [variable]: nodes of value-type conditions (value, frozen, velocity), ascending
    lvector2 vbc_bcs;           // [variable]: their condition indices
    lvector2 vbc_cells;         // [variable]: the cell that evaluates each
    lvector2 vbc_slots;         // [variable]: the node's slot in that cell
    lvector2 vbc_sides;         // [variable]: the side of that cell
    std::vector<std::uint8_t> natural_sides;  // per cell: bit s set when side s has a natural condition
    std::vector<std::uint8_t> row_fixed;      // per row: 1 for a value-condition row
    std::vector<int> colour_start;            // groups of colour k: group_start[colour_start[k] .. colour_start[k+1])
    std::vector<int> group_start;             // cells of group g: colour_cells[group_start[g] .. group_start[g+1])
    std::vector<int> colour_cells;            // live cells by colour, in groups of consecutive cells
    bool serial_last = false;                 // the last colour's cells may share nodes: run by one worker
    std::vector<int> group_deps_start;        // predecessors of group g: group_deps[group_deps_start[g] .. group_deps_start[g+1])
    std::vector<int> group_deps;              // the groups of earlier colours that last held a node of the group
    std::vector<int> scatter;                 // per cell, per (a, b) local node pair: position of node b's first column in node a's rows (grouped: b's place in a's graph row)
    std::vector<std::int64_t> scatter_start;  // per cell: its first scatter entry
    std::vector<int> node_first;              // per node: its first row, 0 none
    std::vector<int> node_count;              // per node: its unknowns
    std::vector<image_link> images;           // image links, folded in this order (chains image first)
    std::vector<std::uint8_t> image_held;     // per link: its partner is no image, so a value held at the image holds it too
    std::vector<double> eqn_signs;            // per variable: +1, -1 or 0 (equation_signs)
    std::vector<std::uint8_t> jump_sides;     // per cell: bit s set when side s faces a jump partner with a jump condition
    std::vector<int> jump_cells;              // cells with a jump side, ascending
    lvector2 jump_twins;                      // [variable]: split nodes (twin numbered higher) whose row becomes u(node) - u(twin)
    int nnodal = 0;                           // nodal rows 1..nnodal; scalar rows follow, then constraint rows
    std::vector<int> scalar_rows;             // per scalar k (index 1..): its row
    std::vector<int> constraint_rows;         // per constraint q (index 1..): the row of its multiplier
    std::vector<std::vector<int>> constraint_cells;  // per constraint q (index 1..): the live cells its integrals cover, ascending
    std::vector<std::uint8_t> in_constraint;  // per cell: 1 when it is a cell of some constraint
    lvector2 lbc_nodes;                       // [variable]: nodes of point loads, ascending
    lvector2 lbc_bcs;                         // [variable]: their condition indices
    std::vector<std::uint8_t> point_vars;     // per variable: 1 when its equation holds at the nodes (a point equation)
    std::vector<int> node_cell;               // per node: its live cell of highest region (point rows evaluate there), 0 none
    std::vector<std::uint8_t> node_slot;      // per node: its slot in that cell
    std::vector<std::uint8_t> upwind_vars;    // per variable: 1 when its equation carries upwind trees
    lvector node_order;                       // renumbered: position -> node (empty: node number order)
    lvector node_position;                    // renumbered: node -> position
    // The columns of a row.  Not grouped: every unknown of each neighbour
    // node, and a scatter entry is the position of the neighbour's first
    // column.  Grouped: the equations fall into groups of variables that share
    // no Jacobian term with another group (every node carrying every
    // variable), a row takes of each neighbour node only the unknowns of its
    // own variable's group, and a scatter entry is the neighbour's place in
    // the node's row of the node graph, from 0.
    bool grouped = false;
    std::vector<std::vector<int>> column_group;  // per variable (grouped): its group, ascending
    std::vector<int> column_rank;                // per variable (grouped): its place in its group, from 0
    // The position of variable j's column at node n in a row of variable i,
    // from the scatter entry of the node pair.
    int column_at(int entry, int i, int j, int n) const {
        if (!grouped) return entry + rows[j][n] - node_first[std::size_t(n)];
        return entry * int(column_group[std::size_t(i)].size()) + column_rank[std::size_t(j)] + 1;
    }
};

// The coupling groups of the analysed problem's variables 1..nvars: i and j
// share a group when a Jacobian term (space or time, in any region) of i's
// equation reads j or the other way round; with conditions, a term of a
// boundary condition of i too.  Each group ascending, the groups in the order
// of their first variables.
std::vector<std::vector<int>> coupling_groups(const formulas& problem, int nvars, bool conditions);

// The assembler of one analysed problem on one mesh.
class assembly {
public:
    // An assembler reading the input (a copy; the mesh, problem and run must outlive it).
    explicit assembly(const assembly_input& in);
    ~assembly();
    assembly(const assembly&) = delete;
    assembly& operator=(const assembly&) = delete;

    // Numbers the unknowns and builds the pattern, scatter map, value rows and
    // colouring; a pool shares out the graph's rows and the scatter map's cells
    // (each computed alone, so the map is the same on any pool).
    void map(ServiceThreadVector* pool = nullptr);
    // The equation map (after map).
    const equation_map& equations() const { return map_; }
    // J takes the pattern of the system (values 0).
    void pattern(SparseMx& J) const;

    // Nodal values of the unknown vector: values[variable][node] (0 where no unknown).
    void unpack(const dvector& u, dvector2& values) const;
    // The unknown vector of nodal values.
    void pack(const dvector2& values, dvector& u) const;

    // F(u): cell Galerkin terms, natural sides, value rows.
    void residual(dvector& F, const dvector& u, ServiceThreadVector* pool);
    // F(u) with the time derivatives udot its terms read (a moving mesh's
    // correction reads the movers' velocities); the form above keeps the udot
    // of the last call that gave one.
    void residual(dvector& F, const dvector& u, const dvector& udot, ServiceThreadVector* pool);
    // S: the source vector (value rows 0).
    void source(dvector& S, const dvector& u, ServiceThreadVector* pool);
    // J = dF/du on the pattern (J is given the pattern unless it has it).
    void jacobian(SparseMx& J, const dvector& u, ServiceThreadVector* pool);
    // The Jacobian and the typical magnitude of each variable's diagonal blocks:
    // scales[i] = s sqrt(sum over cells of lambda^2 / live cells), lambda the
    // dominant eigenvalue of the cell's block (i, i) (power iteration), s the row
    // sign (+1 for a sign 0), and s itself where the sum is 0; scalar and
    // constraint slots 1.  These are the "value-row scales" of the scaling.
    void jacobian(SparseMx& J, const dvector& u, ServiceThreadVector* pool, dvector& scales);
    // J at u with the time derivatives udot its terms read (as residual with udot).
    void jacobian(SparseMx& J, const dvector& u, const dvector& udot, ServiceThreadVector* pool);
    // Whether the Jacobians carry mesh-motion terms (a moving mesh with MOVEJAC
    // and some mover): the problem is then nonlinear in the movers.
    bool motion_terms() const;

    // ---- time terms (fem/assembly/assemblytime.cpp) ----
    // T(u, udot): the cell integrals of the equations' time terms; the rows of
    // value conditions and simplex edge nodes 0, periodic images and split
    // nodes folded into their partners' rows (their own rows 0).
    void time_residual(dvector& T, const dvector& u, const dvector& udot, ServiceThreadVector* pool);
    // M = dT/d(udot) on the pattern of J, its rows handled as T's.
    void time_jacobian(SparseMx& M, const dvector& u, const dvector& udot, ServiceThreadVector* pool);
    // M and the typical magnitudes of its diagonal blocks per variable, formed as
    // the Jacobian's scales (s sqrt(mean lambda^2), s where 0; 1 for scalar and
    // constraint slots): the time scales of the variables.
    void time_jacobian(SparseMx& M, const dvector& u, const dvector& udot, ServiceThreadVector* pool, dvector& scales);
    // Whether the source S is the same at every step: its terms are built of
    // constants and the space coordinates alone (no values, time, fits,
    // tables or parameters), on a fixed mesh without scalar, constraint or
    // point equations.  A time stepper then assembles it once per mesh.
    bool source_is_steady() const;
    // Whether F(u) and T(udot) are F0 + J u and M udot with F0, J and M the
    // same at every step: every operator, time and condition term is built of
    // constants, the space coordinates, the basis and the present values (the
    // time terms of their rates alone) through local operations, every
    // Jacobian term of constants, coordinates and the basis alone, with
    // natural and plain value conditions only, on a fixed mesh without
    // scalar, constraint or point equations.  A time stepper then forms the
    // residual from its stored matrices.
    bool operator_is_fixed() const;
    // Whether the Jacobians J and M are the same at every step of a fixed
    // mesh: every Jacobian term (of the equations, their time terms and the
    // conditions) is built of constants, the space coordinates and the basis
    // alone, without scalar, constraint or point equations or a moving mesh.
    // A linear run whose Jacobian reads the time (or a parameter, a fit, a
    // table) rebuilds it at each step.
    bool jacobian_is_fixed() const;

    // ---- value-type conditions (fem/assembly/assemblyrows.cpp) ----
    // The weight w of the new values in udot = w u + w3 L3 + w2 L2 + w1 L1 of
    // the step being solved (0, the default, outside a time step).  A velocity
    // row is (udot - g) / w; with w = 0 it keeps its value.
    void set_step_weight(double w) { step_weight_ = w; }
    // The values of the uncoupled value-type conditions written into U: a
    // value takes its condition's value, a velocity g the value whose
    // derivative by the levels' formula is g, (g - w3 L3 - w2 L2 - w1 L1) / w
    // for the levels' order, a frozen node its value in L3 (order 0: both
    // unchanged).  Coupled conditions are left to their rows.  The terms
    // read U as the solution.
    void set_bvals(dvector2& U, const velocity_levels& lv);

    // The equation map as "REORDER MAP": per variable slot its rows by node, 7 values a line.
    void print_map(FILE* f) const;

    // The largest |J(i,j) - J(j,i)| over the pattern, relative to the largest |J(i,j)|.
    static double asymmetry(const SparseMx& J);
    // The sign of each variable's equation: minus the sign of the trace of its
    // own diagonal block on the first live cell where it is active (a
    // diffusion written div(grad u) gets +1, -div(grad u) gets -1).
    void equation_signs(const dvector& u);

    struct workspace;  // a worker's evaluation context, element and work arrays

private:
    // The passes of the cell loop; the time passes are driven from fem/assembly/assemblytime.cpp.
    enum pass_kind : int { pass_residual = 0, pass_source = 1, pass_jacobian = 2, pass_time = 3, pass_time_jacobian = 4 };
    assembly_input in_;
    equation_map map_;
    basis_selector basis_ = 0;
    int nodes_per_cell_ = 0;
    int dim_ = 0;
    std::vector<std::unique_ptr<workspace>> spaces_;  // by worker 1..8 (0: serial scans)
    dvector2 values_;                                 // nodal values of the current u
    dvector2 dvalues_;                                // nodal values of the current udot (time terms)
    std::vector<double> block_sums_;                  // per cell and variable: lambda^2 of the diagonal block (when asked)
    bool want_sums_ = false;
    // The per-cell sums of block_sums_ turned into the scales of each slot.
    void finish_scales(dvector& scales);
    // Moving meshes: the pass of each variable (index 1..nvars), whether pass 1
    // runs, whether a variable moves a coordinate, and the positions of pass 1.
    std::vector<std::uint8_t> pass_of_;
    bool two_pass_ = false;
    std::vector<std::uint8_t> mover_of_;
    // Per variable, region and kind (space, time): whether the cell integrand
    // depends on the geometry only through each point's position and map
    // derivatives (the mesh-motion columns may then be taken point by point).
    std::vector<std::uint8_t> pointwise_;
    int pointwise_regions_ = 0;
    const dpoint3vector* alternate_ = nullptr;
    std::vector<std::int64_t> graph_start_;           // node graph: node n's neighbours at graph_[start[n] ..]
    std::vector<int> graph_;                          // ascending, the node itself included
    // A matrix give_pattern shaped for this map, with its pattern stamp and
    // entry count just after: the scatter map fits it only while both hold.
    struct patterned_matrix {
        const SparseMx* matrix;
        std::uint64_t stamp;
        std::int64_t entries;
    };
    std::vector<patterned_matrix> patterned_;
    // Whether J holds the pattern this assembler gave it through give_pattern (a
    // matrix of an earlier map may have the same size but another pattern, and
    // one reshaped in place since, by fix_row, a symmetrisation or a fill, has
    // its entries at other positions: the scatter map fits neither).
    bool has_pattern(const SparseMx& J) const;
    // The pattern of J (pattern), its rows shared out on the pool when one is given.
    void build_pattern(SparseMx& J, ServiceThreadVector* pool) const;
    // Zeroes J (on the pool when given) when it has the pattern, else gives it the pattern and remembers it.
    void give_pattern(SparseMx& J, ServiceThreadVector* pool);

    double step_weight_ = 0;  // w of the step being solved (velocity rows)

    // The pooled cell pass (fem/assembly/assemblypass.cpp).
    friend struct assembly_pass;
    workspace& space(int worker);
    void run_pass(int kind, dvector* F, SparseMx* J, ServiceThreadVector* pool);
    // The pooled pass's record of finished groups: a group is done when its slot holds the pass's stamp.
    std::unique_ptr<std::atomic<std::uint32_t>[]> group_done_;
    std::size_t group_done_count_ = 0;
    std::uint32_t pass_stamp_ = 0;
    // The stamp of a new pooled pass, with a record sized for the map's groups.
    std::uint32_t next_pass_stamp();
    // The equation map (fem/assembly/assemblymap.cpp).
    // Whether variable i's integrand of the kind in region g is pointwise in the geometry.
    bool pointwise(int kind, int i, int g) const;
    tree* equation_term(int kind, int variable, int region, int j) const;
    // The stages of map, in the order it runs them.
    struct map_build;  // what the stages hand on to each other
    // Moving meshes: the pass of each variable and the coordinate it moves.
    void map_passes();
    // One workspace per possible worker and one for the solver thread's scans.
    void make_workspaces();
    // Which integrands the mesh-motion columns may take point by point.
    void map_pointwise();
    // Which variables live at which node.
    void map_node_variables(map_build& b);
    // The unknowns' rows node by node in the order (node order when null), the variables ascending.
    void number_unknowns(const map_build& b, const lvector* order);
    // The live cells of each node.
    void map_node_cells(map_build& b);
    // The node pairs that periodic images join, and the depth of each image's chain.
    void periodic_pairs(map_build& b);
    // The jump sides and cells, the node pairs that contact twins join, and the continuous twins.
    void jump_pairs(map_build& b);
    // The order the image links fold in.
    void fold_order(const map_build& b);
    // Each node's row of the node graph, ascending.
    void graph_rows(ServiceThreadVector* pool, map_build& b);
    // The band renumbering of the nodes when asked, and the graph rows sorted by position.
    void band_renumbering(ServiceThreadVector* pool, map_build& b);
    // The VAL terms and their cells' columns in every row.
    void map_val_couplings(map_build& b);
    // The coupling groups of the variables, when the rows may hold their own group's columns alone.
    void coupling_groups();
    // The scatter map of each cell's blocks; the node graph becomes the assembler's.
    void column_offsets(ServiceThreadVector* pool, map_build& b);
    // The natural sides and the value-condition nodes of each variable.
    void condition_nodes();
    // The colouring of the blocks of consecutive live cells.
    void colour_groups();
    // Each group's predecessors: the groups of earlier colours that last held one of its nodes.
    void group_predecessors();
    // The volume terms (fem/assembly/assemblycells.cpp).
    void cell_terms(int kind, int cell, workspace& w, dvector* F, SparseMx* J);
    // Loads cell c into the workspace on the positions of pass p (sides too when asked).
    void load_for_pass(int c, int p, workspace& w, bool sides);
    // Upwinded test functions for variable i's equation in region g, or none.
    void set_upwinding(workspace& w, int i, int g);
    // The natural and contact sides (fem/assembly/assemblysides.cpp).
    // The natural sides of a cell (the bits of `sides`) in the rows of variable i.
    void side_terms(int kind, int cell, int i, std::uint8_t sides, workspace& w, dvector* F, SparseMx* J);
    void jump_rows(int kind, dvector* F, SparseMx* J);
    // The mesh-motion columns (fem/assembly/assemblymotion.cpp).
    // The position derivatives of the loaded cell's terms at the movers' columns.
    void motion_columns(int kind, int cell, workspace& w, SparseMx* J);
    // motion_columns from the cell's translations and shears (a geometry of more nodes than dim + 1).
    void motion_columns_by_points(int kind, int cell, workspace& w, SparseMx* J, double h, double size);
    // The condition rows (fem/assembly/assemblyrows.cpp).
    void value_rows(dvector* F, SparseMx* J);
    // Places workspace w's point at value-condition node t of variable j; returns its term (null: 0).
    tree* place_value_node(workspace& w, int j, int t);
    void image_rows(int kind, dvector* F, SparseMx* J);
    void simplex_rows(int kind, dvector* F, SparseMx* J);
    // The time terms (fem/assembly/assemblytime.cpp).
    void time_rows(SparseMx& M);
    void time_scalars(dvector* T, SparseMx* M);
    // Scalar variables and constraints (fem/assembly/assemblyglobal.cpp).
    void map_globals();
    void global_pattern(SparseMx& J) const;
    void cell_globals(int kind, int cell, workspace& w, dvector* F, SparseMx* J);
    void global_rows(int kind, dvector* F, SparseMx* J);
    void refresh_integrals();
    // Point loads, point values and point equations (fem/assembly/assemblypoint.cpp).
    void map_points();
    void point_rows(int kind, dvector* F, SparseMx* J);
    void place_at_node(workspace& w, int node);
    bool point_equation(int variable) const;

    // ---- VAL couplings (fem/assembly/assemblyval.cpp) ----
    // A Jacobian term of equation i in region g by variable j that reads the derivative of VAL record k.
    struct val_term {
        int i, g, j, k;
    };
    std::vector<val_term> val_terms_;
    std::vector<int> val_cells_;  // per record k: the cell its columns were mapped for (0 none)
    // Finds the terms that read VAL derivatives and the cells of their points.
    void map_val_terms();
    // Adds the nodes of the VAL cells to every node's graph row, each row kept in position order.
    void add_val_columns(std::vector<int>& adj, std::vector<std::int64_t>& gstart, const std::vector<int>& position) const;
    // Adds to the rows of the loaded cell c (region g) the VAL columns of variable i's equation.
    void val_columns(int c, int i, int g, workspace& w, SparseMx* J);
};

// The nodes of side s (opposite vertex s) of a cell of the basis, in slot numbers; returns the count.
int side_slots(basis_selector b, int s, int* out);

}  // namespace fem

// Error estimation of a run: how well the current solution is resolved.
//
// Every error is scaled by its variable's range of values (`get_range`); in
// the spatial estimate not below XERRLIM times the scale that the variables
// coupled to it give it through its equation, so that a variable the others
// drive but that stays at rounding level against them does not refine the
// mesh for its noise.
// Each Jacobian assembly refreshes, per mesh cell, an nvars x nvars matrix
// of error factors: entry (j, k) is the size (root sum of squares) of
// equation j's Jacobian block with respect to variable k on the cell, as
// the assembly forms it (`build_measure`).  Only the blocks of variables
// that the equations couple are kept (`factor_blocks`): the others are 0.  Dividing a residual by these factors
// turns it into an error of the values: per node for the Newton driver's
// convergence norm (`res_norm`), per cell for the spatial estimate, which
// tests the discrete equations with the bubbles of the error basis (they
// vanish on the cell's sides, so what remains is what the mesh basis cannot
// represent) and writes one error per cell into the mesh's MEASURE
// (`measure_zgalerkin`, `measure_ss`).  On linear triangles and tetrahedra,
// whose flux is constant in each cell so that the bubbles see the source
// alone, the discrete equations are also tested with the bubble of each side
// (natural conditions included): summed over the two cells of a side they
// give the jump of the flux across it.  A side that carries a value
// condition on a curved boundary lies off the boundary between its nodes:
// the condition holds at the side instead of on the curve, an error of the
// values of about the solution's derivative along the gap, which the cell
// takes as its own whatever its size (only sides whose nodes follow the curve
// more closely shrink it).  FRONT and RESOLVE items raise
// MEASURE further where the script asks for resolution (measures_fronts.cpp).
//
// Norms are p-norms with p = 2^ENORM (the mean of |x|^p, then its p-th
// root).  The cell passes (the factors, the residuals, the cell errors) run
// on the worker pool for a large mesh, one contiguous range
// of cells per worker; every per-cell result belongs to one cell and every
// sum over cells is formed afterwards on the calling thread in cell order,
// so any worker count gives the same MEASURE bit for bit.
//
// The functions read the run through `measure_input` (mesh, analysed
// problem, evaluator record, values, settings, pool and the run's hooks)
// and keep what lives from one call to the next in `measure_state` (the
// error factors, the variable ranges, the per-variable residual norms).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "numeric/dense/dtensor.h"

class compmesh;
class formulas;
class pdedat;
class evalproblem;
class paramtable;
class ServiceThreadVector;
class tree;

namespace fem {
struct equation_map;
}

namespace measures {

// The value range of one variable slot (written by get_range).
struct variable_range {
    double mean_abs = 0;   // mean magnitude of the values
    double min_value = 0;  // smallest value (0 for a scalar variable)
    double max_value = 0;  // largest value
    double range = 1;      // the scale of the variable's errors
};

// The blocks of the error factors: the coupling groups of the equations'
// Jacobians (no factor joins two groups), one s x s block per group of s
// variables in each cell's slice, so that the factors grow with the
// couplings the equations have, not with the square of the variable count.
struct factor_blocks {
    int nvars = 0;
    std::vector<std::vector<int>> groups;  // each ascending
    std::vector<int> group_of;             // per variable 1..nvars: its group, from 0
    std::vector<int> rank_of;              // per variable: its place in its group, from 0
    std::vector<int> start;                // per group: the slice row of its block's first entry
    int slice = 0;                         // entries per cell
    // One group of variables 1..n (every factor kept).
    void dense(int n);
    // The groups given, each ascending.
    void assign(std::vector<std::vector<int>> g, int n);
    // The slice row of entry (j, k) of two variables of one group.
    int at(int j, int k) const {
        const std::size_t uj = std::size_t(j), uk = std::size_t(k);
        const int g = group_of[uj];
        return start[std::size_t(g)] + rank_of[uj] * int(groups[std::size_t(g)].size()) + rank_of[uk];
    }
};

// What error estimation keeps between calls.
struct measure_state {
    factor_blocks blocks;                 // the layout of each cell's error factors
    dtensor error_factors;                // per cell one slice of blocks.slice x 1 entries
    std::vector<variable_range> ranges;   // by variable slot (index 0 unused)
    std::vector<double> measured;         // by nodal variable: the scale of its errors in the last spatial estimate
    dvector var_resnorms;                 // per slot, the residual norm of the last res_norm
    dvector work_signed;                  // per cell: signed volume of the last spatial estimate
    dvector work_residuals;               // cells x nvars cell residuals of the last estimate, then
                                          // in their place the scaled squared errors
    dvector work_sides;                   // cells x nvars x sides: side-bubble residuals of linear cells
    dvector work_bounds;                  // cells x nvars: value errors of sides off a curved boundary
    dvector work_rows;                    // residual work vector of res_norm
    dvector rms;                          // per variable: sum of the cell errors of the last estimate
    dvector scalar_values;                // the run's scalar values (run_input)
    std::vector<dvector> resolve_fitted;  // per RESOLVE item of the run: its projection at the nodes
    dvector resolve_errors;               // per RESOLVE item of the run: its own error
};

// The run's hooks that error estimation calls (each may be empty).
struct measure_hooks {
    std::function<void(const char* title, int total)> progress_start;  // starts the progress box
    std::function<void(int step)> progress_step;                       // advances it (thread-safe)
    std::function<void()> poll;            // polls for interruption (may throw)
    std::function<void()> tick;            // refreshes the elapsed-time line and polls
    std::function<void(double time)> validate_fits;  // validates the fits the equations use
};

// What error estimation reads of a run.
struct measure_input {
    compmesh* mesh = nullptr;            // cells, regions, flags, MEASURE
    formulas* problem = nullptr;         // analysed equations; its problem's variable records
    evalproblem* run = nullptr;          // the evaluator's run record (activity, fits)
    paramtable* params = nullptr;        // the parameter table the trees read
    int nvars = 0;                       // nodal variable slots 1..nvars
    int nslots = 0;                      // all slots (nodal, then scalar); nvars when 0
    const dvector2* values = nullptr;    // [slot 1..nvars][node] nodal values
    const dvector* scalars = nullptr;    // values of the scalar slots nvars+1.. (index slot - nvars)
    const dvector2* derivative = nullptr;// their time derivative (time terms), null: none
    const fem::equation_map* map = nullptr;  // unknown numbering (res_norm)
    const nvector* current_set = nullptr;    // PDE set being solved; null: every slot
    const nvector* final_set = nullptr;      // the final set; null: none
    int enorm = 1;                       // norms are p-norms with p = 2^enorm
    double xerrlim = 0.002;              // the spatial error limit in force
    double err2 = 0;                     // weight of the squared residual (one dimension)
    bool galerkin1 = true;               // one dimension uses the bubble residual too (the default)
    bool debug = false;                  // the debug switch MEASURE: timings to the log
    double time_weight = 0;              // weight of the new values of the current time step
    // The condition index of a variable on a boundary id (0 none); may be empty (no conditions).
    std::function<int(int boundary, int variable)> boundary_bc;
    // The nearest point of a curved domain boundary to (x, y) into on, for the
    // side's boundary id; false on a straight boundary (or none).  May be empty.
    std::function<bool(int boundary, double x, double y, double* on)> curved_boundary;
    std::vector<const tree*> residuals;  // per variable (index 1..nvars): one-dimensional residual tree;
                                         // empty: built from the analysed spatial part and source
    ServiceThreadVector* pool = nullptr; // null or one worker: serial
    FILE* log = nullptr;                 // the thread's log stream (null: none)
    measure_hooks hooks;
    std::uint32_t progress_mask = 255;   // progress steps every mask + 1 cells (a power of two less one)
};

// Refreshes the range of every variable slot 1..nslots from the values;
// a time-dependent variable without range or threshold is the script error
// "Variable has unknown range" at its declaration.
void get_range(const measure_input& in, measure_state& st);

// One identity slice of error factors per cell (cells x nvars x nvars): a
// driver's start of a pass on a new mesh.
void reset_factors(measure_state& st, int cells, int nvars);

// Refreshes the error factors of every live cell at the time (called after
// each Jacobian assembly); new cells start with the identity.
void build_measure(const measure_input& in, measure_state& st, double time);

// The error-weighted norm of the residual r (rows of the equation map;
// row-scaled by rscale when given), with per-variable norms into
// st.var_resnorms (sized to nslots).
double res_norm(const measure_input& in, measure_state& st, const dvector& r, const dvector* rscale = nullptr);

// The error factor (j, k) of cell c (0 for variables of two groups).
double error_factor(const measure_state& st, int c, int j, int k);

// out = the sum of the error-factor slices of the cells that contain the node.
void node_factors(const measure_input& in, const measure_state& st, dmatrix& out, int node);

// The spatial error estimate: rewrites MEASURE of every live cell and
// returns the norm of the cell errors.  t multiplies the source (1, or the
// eigenvalue of a mode); combine adds the stored MEASURE in quadrature (the
// later modes of an eigenvalue run).
double measure_zgalerkin(const measure_input& in, measure_state& st, double t, bool combine);
// Frees the per-cell work arrays of an estimate (measure_zgalerkin frees them
// when it is done: at a million cells they are over 100 MB, and nothing reads them after).
void release_work(measure_state& st);
// The same estimate, as the steady and eigenvalue drivers call it.
double measure_ss(const measure_input& in, measure_state& st, double t, bool combine);

// The spatial estimate of an eigenvalue run: measure_ss of every mode k
// (its values, t = its eigenvalue, combined with the modes before it), the
// cell errors and the returned norm then divided by sqrt(number of modes).
// The values of in are replaced by each mode's in turn.
double measure_modes(measure_input in, measure_state& st, const std::vector<const dvector2*>& modes,
                     const dvector& eigenvalues);

// The largest MEASURE over live cells; 0 when none is positive.
double max_measure(const compmesh& mesh);

// A FRONT item: per region its criterion tree (index region - 1; a null
// tree or a missing entry means none) and the delta.
struct front_item {
    std::vector<tree*> criterion;  // by region - 1
    tree* delta = nullptr;         // the criterion's change across one unresolved cell
};

// Raises MEASURE of the cells crossed by the zero contour of each front's
// criterion; returns the front error (0 when no cell is crossed).
double map_fronts(const measure_input& in, const std::vector<front_item>& fronts);

// A RESOLVE item: per region the tree to resolve (index region - 1) and an
// optional weight.
struct resolve_item {
    std::vector<tree*> expression;  // by region - 1
    tree* weight = nullptr;         // null: none
};

// The projection of item k's expression over the live cells of material g
// at time t onto the mesh basis, written into the nodal values (one per
// mesh node; nodes outside the material keep their values).
using resolve_projection = std::function<void(int k, int material, double t, dvector& nodal)>;

// The L2 projection of the per-region trees over the live cells of
// material g (CELLMAT) at time t onto the mesh basis: the mass matrix of
// those cells solved by conjugate gradients to rounding; nodes outside the
// material keep their values.
void project_material(const measure_input& in, const std::vector<tree*>& expression, int material, double t,
                      dvector& nodal);

// Refits every RESOLVE item material by material (materials 1..count) into
// fitted[k - 1] with the projection, raises MEASURE where the fit differs
// from the expression (relative to the item's integral of its square) and
// fills errors (one per item; an item whose expression is 0 everywhere
// changes nothing and keeps its entry); returns the largest relative
// misfit (0 when no item contributed).
double resolve(const measure_input& in, const std::vector<resolve_item>& items, int materials,
               const resolve_projection& project, double t, std::vector<dvector>& fitted, dvector& errors);

// ---- the run's own calls ----
// They read the run record: its mesh, analysed problem, current values,
// equation map, PDE sets, settings (ENORM, XERRLIM, ERR2, GALERKIN1, the
// debug switch MEASURE), worker pool, progress box and interrupt polls,
// and keep their state in the record's measure_data.

// The estimator's view of the run (time_weight 0: the caller sets it for a time step).
measure_input run_input(pdedat& p);
// get_range on the run; the ranges are copied into var_ranges.
void get_range(pdedat& p);
// build_measure on the run at the time.
void build_measure(pdedat& p, double time);
// reset_factors for the run's mesh and nodal variables.
void reset_factors(pdedat& p);
// res_norm of the run's residual rhs (divided by lscale when rhs_scaled); fills var_resnorms.
double res_norm(pdedat& p);
// measure_zgalerkin and measure_ss on the run's current values.
double measure_zgalerkin(pdedat& p, double t, bool combine);
double measure_ss(pdedat& p, double t, bool combine);
// max_measure of the run's mesh (0 without one).
double max_measure(pdedat& p);
// measure_modes over the run's eigenvectors and eigenvalues (the first count modes).
double measure_modes(pdedat& p, int count);
// map_fronts over the run's FRONT items (criteria of the analysed fits, deltas as read).
double map_fronts(pdedat& p);
// resolve over the run's RESOLVE items at time t (each material of the domain
// fitted apart); the items' fits and errors stay in measure_data.
double resolve(pdedat& p, double t);

}  // namespace measures

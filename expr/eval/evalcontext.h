// The evaluation context of expression trees and the run data it reads.
//
// Every evaluating thread owns its contexts; nothing in a context is shared
// between threads.  A context holds the problem it is bound to, the current
// point and element, the quadrature points of the loaded cell, the status
// bits and branch history that evaluations accumulate, the frames of
// function calls in progress, the slots of common subexpressions and SUM
// indices, and the work pools of array and matrix values.
//
// `evalproblem` is the evaluator's view of the run's problem-data record,
// which solution control owns above the expression engine: the fields here
// are the data that leaves read (time levels, solutions, eigen data, stage
// and mode), and the virtual operations are the services of higher
// subsystems (fits, spline boundaries, evaluation at other points, transfer
// and table values, mesh nodes) that the record's owner supplies.  Every
// default reports the service as missing or gives an empty answer.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/dvectorpool.h"
#include "base/containers/lvector.h"
#include "base/containers/lvectorpool.h"
#include "base/containers/nvector.h"
#include "base/numbers/random.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalpoint.h"
#include "expr/tables/tabledata.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/dense/matrixpool.h"

class tree;
class paramtable;
class evalcontext;
class integrand_code;

// What a fit, integral or extreme value offers a leaf.
struct fitview {
    bool valid = false;              // the record is valid (after any recomputation)
    double value = 0;                // scalar value (integrals, extremes, VAL)
    double extreme = 0;              // extreme value of minspot/maxspot
    double where[3] = {};            // location of the extreme
    const dvector* nodal = nullptr;  // nodal values of fitfun, SAVE, jelem
    const dvector2* layers = nullptr;  // per-layer value vectors of VAL
    int current_cell = 0;            // cell whose layer values are held
};

// The run data that the evaluator reads.
class evalproblem : public problem_base {
public:
    double time = 0;                 // current time
    double timestep = 0;             // current time step
    double time_levels[4] = {};      // last four time levels, newest first
    double dotweight = 0;            // time-derivative weight
    int stage = 0;                   // current stage number; 0 none
    int mode = 0;                    // current eigen mode; 0 none
    dvector eigenvalues;             // by mode
    std::vector<dvector2*> eigenvectors;  // solution per mode (index mode - 1)
    dvector2* solution = nullptr;    // current solution, one nodal vector per variable
    dvector2* derivative = nullptr;  // its time derivative
    dvector2* stored[4] = {};        // four further stored solutions
    std::vector<std::uint8_t> global_flags;    // by variable number - 1: a global variable
    std::vector<std::vector<std::uint8_t>> activity;  // [variable - 1][region]: 0 inactive
    dvector cell_errors;             // error estimate by cell
    dvector* feature_size = nullptr; // nodal feature-size field of the mesh
    std::uint8_t divtrap = 0;        // "DIVTRAP": a replaced quotient is an error
    double upwind_multiplier = 1;    // the UPWIND multiplier
    std::int32_t random_seed = 1;    // seed of the RANDOM sources (each thread's offset from it)
    int errlim_param = 0, xerrlim_param = 0, terrlim_param = 0;  // ERRLIM parameter numbers; 0 none
    double preset_errlim = 0.002;    // limit when no ERRLIM is defined
    double errlim = 0, xerrlim = 0, terrlim = 0;  // the limits written back

    // Whether variable v is a global variable.
    bool is_global(int v) const {
        return v >= 1 && std::size_t(v) <= global_flags.size() && global_flags[std::size_t(v - 1)];
    }
    // Whether variable v is active in region r (no table: active everywhere).
    bool is_active(int v, int r) const {
        if (v < 1 || std::size_t(v) > activity.size()) return true;
        const auto& row = activity[std::size_t(v - 1)];
        return r < 0 || std::size_t(r) >= row.size() || row[std::size_t(r)] != 0;
    }

    // The fit k, recomputed first when stale or invalid; invalid when there is none.
    virtual fitview fit(int k, evalcontext& ctx);
    // Whether fit record k enables the boundary-position operators.
    virtual bool fit_has_bpos(int k);
    // The boundary coordinate (axis 1..3) of fit k at the point.
    virtual double fit_bpos(int k, int axis, double x, double y, double z);
    // Lumped value of fit k in the current cell.
    virtual double fit_lumped(int k, evalcontext& ctx);
    // Position coordinate k of mesh node n.
    virtual double node_position(int n, int k);
    // Signed distance from, and unit normal of, the spline segment tree at the point.
    virtual double spline_distance(const tree* segment, evalcontext& ctx);
    virtual void spline_normal(const tree* segment, evalcontext& ctx, double out[3]);
    // Value of an EVAL node (evaluation at another point).
    virtual double eval_at_point(tree* node, evalcontext& ctx);
    // Value of a table leaf and of a transfer leaf.
    virtual double table_value(tree* node, evalcontext& ctx);
    virtual double transfer_value(tree* node, evalcontext& ctx);
    // Whether region r belongs to the region set of an integral record.
    virtual bool integral_covers(const void* record, int region);
    // How a boundary integral of fit k treats boundary b of region r: 1 it
    // is integrated, 0 it is not, -1 it is excluded (counts as zeros).
    virtual int boundary_role(int k, int region, int boundary);
    // Fixes the elements of ARRAY or MATRIX parameter n for region r.
    virtual void lock_array_param(int n, int r);
    virtual void lock_matrix_param(int n, int r);
};

// The value and gradient of a spline sidewall leaf (cubicf, cubicg) at a
// plane point; the leaf's first operand word holds the segment, which the
// domain that made the leaf interprets.  The domain registers the pair.
struct spline_face_hooks {
    double (*value)(const void* segment, double x, double y) = nullptr;
    void (*gradient)(const void* segment, double x, double y, double out[3]) = nullptr;
};
// Registers the spline sidewall evaluation (idempotent).
void set_spline_face_hooks(const spline_face_hooks& hooks);
// The registered value and gradient at the context's point; an illegal
// operator when nothing is registered.
double spline_face_value(const tree* segment, evalcontext& ctx);
void spline_face_gradient(const tree* segment, evalcontext& ctx, double out[3]);

// One evaluation context.
class evalcontext {
public:
    evalcontext() = default;
    evalcontext(const evalcontext&) = delete;
    evalcontext& operator=(const evalcontext&) = delete;

    std::int32_t depth = 0;          // scalar evaluations in progress
    std::uint8_t status = 0;         // bit 0: quotient replaced; bit 1: negative square root
    std::uint32_t history = 0;       // one bit per IF, MIN and MAX
    dvector2 frames;                 // argument frames; count = call depth
    nvector function_stack;          // function number of each call, innermost last
    evalproblem* problem = nullptr;  // the bound run
    void* analysis = nullptr;        // the analysed problem (formulas)
    paramtable* params = nullptr;    // the parameter table
    quadrature volume_rule;          // cell rule
    quadrature side_rule;            // rule on one side
    std::vector<localize> volume_points;   // one record per volume point
    std::vector<localize> side_points[5];  // entry s: points of side s (0 unused)
    localize* point = nullptr;       // current point
    std::uint8_t basis_count = 0;    // basis functions in use at the loaded points
    std::uint8_t volume_count = 0;   // loaded volume points
    std::uint8_t point_number = 0;   // index of the current quadrature point
    std::uint8_t side_count = 0;     // loaded points per side
    std::uint8_t upwinding = 0;      // upwinded test functions in force
    element* cell = nullptr;         // current element
    double time = 0;                 // time of the evaluation
    dvector2* solution = nullptr;    // current solution
    dvector2* derivative = nullptr;  // its time derivative
    const void* integral_record = nullptr;  // integral record limiting nested integrals
    const integrand_code* integrand = nullptr;  // compiled coefficients of the integrand in use; null: interpret
    int pool_count = 0;              // vector-pool entries in use
    // The coupling of a VAL: while val_probe is k (not 0), the derivative leaves
    // of VAL record k by variable val_probe_var are 1, every other VAL leaf and
    // every trial basis 0, so a Jacobian term gives the coefficient of dVAL/du.
    int val_probe = 0;
    int val_probe_var = 0;
    std::deque<dvector> vector_pool;       // work arrays by count (references stay valid as it grows)
    dvector subvalues;               // scalar common subexpressions by index
    dvector sum_indices;             // SUM index values by index
    std::vector<std::array<double, 3>> vector_subvalues;  // vector common subexpressions
    dvector2 array_subvalues;        // basis-array common subexpressions
    dvectorpool work_vectors;        // array values
    lvectorpool work_pivots;         // pivot vectors of array solves
    matrixpool work_matrices;        // matrix values
    ranfstate random;                // this context's RANDOM source, seeded per thread
    std::vector<tablecursor> table_cursors;  // the search state of each data table (index - 1) in this context
    tree* root = nullptr;            // tree requested by an entry point
    tree* current = nullptr;         // node being evaluated
    std::vector<tree*> sum_links;    // links of the sum chains being evaluated (grown, never shrunk)

    // The k-th work array of the vector pool (k from 1), grown when needed.
    dvector& pool_vector(int k) {
        while (std::size_t(k) > vector_pool.size()) vector_pool.emplace_back();
        return vector_pool[std::size_t(k - 1)];
    }
    std::deque<dmatrix> matrix_stack;  // scoped work matrices of the cell integrals, by depth (this context's thread only)
    int matrix_depth = 0;              // matrix_stack entries in use
    // The next scoped work matrix, shaped 1 x 1 (storage kept); give it back with pop_matrix.
    dmatrix& push_matrix() {
        if (std::size_t(++matrix_depth) > matrix_stack.size()) matrix_stack.emplace_back();
        dmatrix& m = matrix_stack[std::size_t(matrix_depth - 1)];
        if (m.rows() != 1 || m.cols() != 1) m.Reform(1, 1);
        return m;
    }
    // Gives back the matrix of push_matrix.
    void pop_matrix() { --matrix_depth; }
};

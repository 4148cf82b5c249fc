// Evaluation at other points, transfer-file values and table values.
//
// Three kinds of value need more than the current point of an evaluation:
// EVAL, which evaluates an expression at another point of the domain;
// values imported from a transfer file, which live on that file's own mesh;
// and TABLE values, which interpolate a data table at coordinates computed
// from the current point.  The meshes, cell finders and evaluation
// workspaces these need belong to the layers above the expression engine,
// so they reach the evaluator through the small interfaces declared here,
// which those layers implement (an evalproblem override of eval_at_point,
// table_value and transfer_value calls the functions below).
#pragma once

#include "base/containers/dvector.h"
#include "base/runtime/mutex.h"
#include "expr/eval/evalcontext.h"
#include "expr/tables/tables.h"

class tree;

// The records an EVAL evaluates with: the calling thread's fourth context,
// element and point record, and the problem mesh's cell finder.
class eval_site {
public:
    virtual ~eval_site() = default;
    // The context, element and point record EVAL uses (set up for the mesh's basis).
    virtual evalcontext& context() = 0;
    virtual element& cell() = 0;
    virtual localize& point() = 0;
    // Whether the problem has a mesh to search.
    virtual bool has_mesh() = 0;
    // The cell holding the point record's physical position (tolerance in
    // cell units); 0 when none, a negative number names a cell near it.
    virtual int find_cell(localize& p, double tolerance) = 0;
    // The region of cell c.
    virtual int cell_region(int c) = 0;
};

// One imported transfer file: its items on its own mesh.
class transfer_record {
public:
    virtual ~transfer_record() = default;
    Mutex mutex;                 // serialises the use of a shared point record
    dvector2 items;              // one value vector per item
    std::vector<std::uint8_t> nodal;  // by item - 1: non-zero for a nodal field
    // The cell of the imported mesh at (x, y, z) with tolerance 0.001; 0 when outside.
    virtual int locate(double x, double y, double z) = 0;
    // locate, given the cell and region of the run's mesh the evaluation
    // stands in (0 none), so that a point on a material interface takes the
    // value of its own side.
    virtual int locate_near(int run_cell, int run_region, double x, double y, double z) {
        (void)run_cell, (void)run_region;
        return locate(x, y, z);
    }
    // The field value (or derivative: selectors d1..d3) of the item's values at the located point.
    virtual double field_value(const dvector& values, int d1, int d2, int d3) = 0;
    // The lock the calling thread's evaluation holds (null: none, the
    // thread evaluates in records of its own); by default the record's mutex.
    virtual Mutex* lock_for_thread() { return &mutex; }
    // The imported mesh's basis code (for the log line).
    virtual int basis() const { return 0; }
    // The natural coordinates of the located point (for the log line).
    virtual void natural(double out[4]) const { out[0] = out[1] = out[2] = out[3] = 0; }
    // Reports "No FIND_CELL" to the user (an interactive run may continue or edit).
    virtual void report(const char* message) { (void)message; }
};

namespace treeval {

// The coordinates of a point expression (a `pointval`, or a point parameter: its mesh node or its definition).
void eval_point(evalcontext& ctx, double out[3], tree* point, int dimension);
// Where named point n stands now when it is tied to a mesh node (true, out set); false otherwise.
bool tied_point_position(evalcontext& ctx, int n, double out[3]);
// The value of an EVAL node's first operand at the point of its second.
double evalat(evalcontext& ctx, tree* node, eval_site& site);
// The value of a transfer leaf (record, item in operand word 1, flags the derivatives).
double eval_xfer(evalcontext& ctx, tree* leaf, transfer_record& record, int record_index);
// The value or first derivative of a table leaf at the coordinates of its selectors.
double eval_table(evalcontext& ctx, tree* leaf, const Tablevec& tables);
// The value of coordinate selector k at the current point.
double eval_selector(evalcontext& ctx, int k);

}  // namespace treeval

// The workspace of one assembly worker: its evaluation contexts, element
// records and work arrays (shared by the assembly's source files).
#pragma once

#include <string>
#include <vector>

#include "base/containers/dvector.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/assembly.h"
#include "fem/element.h"
#include "fem/localize.h"
#include "fem/meshpoint.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

// A worker's evaluation workspace.
struct assembly::workspace {
    evalcontext ctx;
    element e;
    cell_record rec;
    evalcontext ctx2;  // the partner cell across a jump boundary
    element e2;
    cell_record rec2;
    localize point;
    dmatrix M;
    dvector v;
    // Mesh motion: the variables whose terms take position derivatives in the
    // current cell, their Galerkin vectors at the forward step, the saved node positions.
    std::vector<int> motion_vars;
    std::vector<dvector> motion_plus;
    dvector motion_minus;
    dpoint3vector motion_saved;
    // The point-by-point form: each point's weighted contributions at the forward
    // step and now, the responses to the cell's translations and shears (per
    // variable, direction, point and entry), and the unmoved points' geometry
    // values, physical gradients and positions.
    std::vector<dmatrix> motion_points_plus;
    dmatrix motion_points;
    std::vector<double> motion_response, motion_values, motion_grads, motion_where;
    // First failure of the worker's pass: cell (0 none), its message and term.
    int failed_cell = 0;
    rt_exception failure;
    tree* failed_tree = nullptr;
};

// A term's value at the placed node; a failure is a script error at the failing
// term (when it has a script position) naming the node.
inline double node_value(evalcontext& ctx, tree* t, int node) {
    ctx.current = nullptr;
    try {
        return treeval::eval_root(ctx, t);
    } catch (rt_exception& e) {
        if (e.code == rt_interrupt || e.code == rt_halt) throw;
        tree* at = ctx.current ? ctx.current : t;
        ctx.current = nullptr;
        const std::string msg = e.message + " (node " + std::to_string(node) + ")";
        if (at && at->position.line > 0) Thrower::node_error(at, msg.c_str());
        throw rt_exception(msg.c_str(), e.code ? e.code : int(rt_program));
    }
}

}  // namespace fem

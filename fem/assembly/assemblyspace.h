// The workspace of one assembly worker: its evaluation contexts, element
// records and work arrays (shared by the assembly's source files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/containers/dvector.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/assembly/assembly.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

// Edge rows (vertex a, edge nodes..., vertex b) of the higher-order bases; 0 ends a row.
inline constexpr std::uint8_t edges_tri6[3][5] = {{2, 4, 3}, {3, 5, 1}, {1, 6, 2}};
inline constexpr std::uint8_t edges_tri9[3][5] = {{2, 4, 7, 3}, {3, 5, 8, 1}, {1, 6, 9, 2}};
inline constexpr std::uint8_t edges_tet10[6][5] = {{2, 5, 3}, {3, 6, 1}, {1, 7, 2}, {4, 8, 1}, {4, 9, 2}, {4, 10, 3}};
inline constexpr std::uint8_t edges_tet20[6][5] = {{2, 5, 11, 3}, {3, 6, 12, 1}, {1, 7, 13, 2},
                                                   {4, 8, 14, 1}, {4, 9, 15, 2}, {4, 10, 16, 3}};

// Whether a term is absent or the real zero.
inline bool is_zero(const tree* t) { return !t || t->op == ops::realzero; }

// Gives a quadratic cell whose edge nodes lie at their edges' midpoints the
// affine geometry of its vertices (assemblycells.cpp).
void straighten(element& e);

// Makes F n zeros, in place when it already has length n (assembly.cpp).
void zeroed(dvector& F, int n, ServiceThreadVector* pool);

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

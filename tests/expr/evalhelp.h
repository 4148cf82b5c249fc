// A bound evaluation context with one point record and one element, and a
// runner that reports the message of a raised error.
#pragma once

#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/treehelp.h"

namespace testeval {

// Gives every node of the tree a script position, so errors at nodes are
// script errors (on a stack of its own: the trees may be sums of a million terms).
inline tree* placed(tree* t) {
    std::vector<tree*> todo;
    if (t) todo.push_back(t);
    while (!todo.empty()) {
        tree* n = todo.back();
        todo.pop_back();
        n->position = testtrees::at(3, 7);
        if (n->group != leafop && n->op != ops::subref)
            for (int k = 1; k <= n->arity; ++k)
                if (n->operand(k)) todo.push_back(n->operand(k));
    }
    return t;
}

struct bench {
    evalproblem problem;
    evalcontext ctx;
    element cell;
    localize point;

    explicit bench(int dimension = 2) {
        problem.dimension = dimension;
        treeval::bind_context(ctx, &problem, nullptr);
        cell.dim = std::uint8_t(dimension);
        point.owner = &cell;
        ctx.cell = &cell;
        ctx.point = &point;
    }
    // The value at (x, y, z); the tree is destroyed afterwards.
    double at(tree* t, double x = 0, double y = 0, double z = 0) {
        double v = treeval::eval_at3(ctx, placed(t), x, y, z);
        trees::destruct_tree(&t);
        return v;
    }
    // The message of the error the evaluation raises ("" when none); the tree is destroyed.
    std::string error(tree* t, double x = 0, double y = 0, double z = 0) {
        std::string m;
        try {
            treeval::eval_at3(ctx, placed(t), x, y, z);
        } catch (const rt_exception& e) {
            m = e.message;
        }
        trees::destruct_tree(&t);
        return m;
    }
};

}  // namespace testeval

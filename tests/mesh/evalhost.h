// A domain host with an evaluation context of its own, for tests that push
// nodes onto surfaces given as expression trees, and the coordinate leaves
// those trees are made of.
#pragma once

#include "domain/domain.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/evalpoint.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"

namespace evalhost {

struct context_host : domain_host {
    evalcontext ctx;
    element cell;
    localize point;
    context_host() {
        treeval::bind_context(ctx, nullptr, nullptr);
        ctx.cell = &cell;
        ctx.point = &point;
    }
    evalcontext* eval_context() override { return &ctx; }
};

// The leaf of coordinate k (1 x, 2 y).
inline tree* coordinate(int k) {
    tree* t = trees::make_node(k == 1 ? ops::xcoord : ops::ycoord);
    trees::coord_node(t, k);
    return t;
}

}  // namespace evalhost

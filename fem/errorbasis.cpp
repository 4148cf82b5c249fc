// The bubble bases of the error estimates: the choice by dimension and order
// and their shapes as the evaluator's second basis of a loaded cell.
#include "fem/errorbasis.h"

#include "base/runtime/rtexception.h"
#include "expr/eval/evalcontext.h"
#include "fem/evalshape.h"

namespace fem {

basis_selector error_basis(int dimension, int order) {
    // The bubbles of several functions serve every order: a single bubble's
    // test array (one value per point) cannot be told from a plain scalar by
    // the evaluator, which would spread it over the trial functions.
    (void)order;
    switch (dimension) {
    case 1: return linerr2;
    case 2: return trierr3;
    case 3: return teterr4;
    default: basis::illegal_basis(0);
    }
}

const cellbasis& error_shape(basis_selector s) {
    static const evalshape shapes[] = {evalshape(linerr), evalshape(trierr), evalshape(teterr),
                                       evalshape(linerr2), evalshape(trierr3), evalshape(teterr4)};
    if (s < linerr || s > teterr4) basis::illegal_basis(s);
    return shapes[s - linerr];
}

void bind_error_basis(evalcontext& ctx, basis_selector s) {
    const cellbasis& shape = error_shape(s);
    for (int q = 0; q < ctx.volume_count; ++q) ctx.volume_points[std::size_t(q)].eval_alt_basis(&shape);
    ctx.basis_count = std::uint8_t(shape.node_count());
}

}  // namespace fem

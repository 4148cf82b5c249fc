// Surface functions: the per-region trees of a surface give the heights
// they define, with or without the sharing of common subexpressions, and
// the built joints lie on them.
#include <gtest/gtest.h>

#include <cmath>

#include "domain/layered/layeredfixtures.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"

namespace {

using layeredtest::block;
using layeredtest::flat;
using layeredtest::surfaces;

// Depth-first search for a node with operator op; a null tree gives false. The node itself is
// compared before the stop test, so a subref can be found but is not entered, nor is a node that
// does not own its operands.
bool has_op(const tree* t, unsigned op) {
    if (!t) return false;
    if (t->op == op) return true;
    if (t->op == ops::subref || !trees::owns_operands(t)) return false;
    for (int k = 1; k <= t->arity; ++k)
        if (has_op(t->operand(k), op)) return true;
    return false;
}

TEST(SheetFunctions, SharedSubexpressionsKeepTheHeights) {
    // z = 2 + sin(x) + y sin(x): with CSE the repeated sin(x) is defined once.
    for (int cse : {0, 1}) {
        SCOPED_TRACE(cse);
        // Declared before d, which is handed the problem that points to them, so they are
        // destroyed after it.
        analysis_problem analysis;
        formulas forms;
        forms.problem = &analysis;
        problem_base problem;
        problem.forms = &forms;
        domainspec d(&problem);
        block(d, 0, 0, 1, 1);
        // Each sin(x) gets its own leaf, so the two start as separate trees and any sharing comes
        // from the build.
        tree* x1 = trees::make_node(ops::xcoord, 0);
        trees::coord_node(x1, 1);
        tree* x2 = trees::make_node(ops::xcoord, 0);
        trees::coord_node(x2, 1);
        tree* y = trees::make_node(ops::ycoord, 0);
        trees::coord_node(y, 2);
        tree* f = trees::new_binary(
            ops::addop, trees::new_binary(ops::addop, trees::make_constant(2), trees::new_unary(x1, ops::sinop)),
            trees::new_binary(ops::mulop, y, trees::new_unary(x2, ops::sinop)));
        surfaces(d, {flat(0), trees::new_binary(ops::subop, layeredtest::zleaf(), f)});
        d.settings.cse = std::uint8_t(cse);
        domain B;
        d.build_layered(B);
        const domain& SD = d.surfdomains[2];
        // Without this the height checks would also pass if cse had no effect.
        EXPECT_EQ(has_op(SD.sheets[1], ops::subdef), cse == 1);
        // At (0.6, 0.9) the height is 2 + 1.9 sin(0.6), about 3.073.
        for (double px : {0.1, 0.6})
            for (double py : {0.2, 0.9})
                EXPECT_NEAR(d.sheet_height(SD, 1, px, py), 2 + std::sin(px) + py * std::sin(px), 1e-13);
        for (int j = 1; j <= B.joints.count; ++j) {
            const jointrec& J = B.joints[j];
            // Skips the joints of the flat bottom; over the unit square the upper surface is never
            // below 2.
            if (J.z == 0) continue;
            EXPECT_NEAR(J.z, 2 + std::sin(J.x) + J.y * std::sin(J.x), 1e-13) << j;
        }
    }
}

}  // namespace

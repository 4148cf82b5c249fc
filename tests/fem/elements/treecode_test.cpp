// The compiled form of scalar trees against the interpreter, its oracle:
// random trees over coordinates, a field, definitions and constants give
// the same values, status bits, branch history and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treecode.h"
#include "expr/eval/treeval.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/trees/trees.h"
#include "fem/elements/element.h"
#include "fem/elements/evalshape.h"

using namespace ops;

namespace {

textfile* script() {
    static int dummy;
    // The address is that of an int, so the result works as a non-null location but must not be
    // dereferenced.
    return reinterpret_cast<textfile*>(&dummy);
}

tree* placed(tree* t) {
    t->position = textloc{script(), 1, 1};
    return t;
}

class generator {
public:
    explicit generator(unsigned seed) : gen_(seed) {}
    tree* make(int depth) {
        // At depth 0 only picks 0 to 5 remain, and these are the leaves, so the recursion ends.
        // Above that, 6 and 7 make a unary node, 13 a conditional and the other seven picks a
        // binary node.
        int pick = int(gen_() % (depth <= 0 ? 6 : 16));
        switch (pick) {
        // These constants run from -2.5 to 3.5 in steps of 1 and so miss zero, which pick 5
        // supplies.
        case 0: return placed(trees::make_constant(double(int(gen_() % 7)) - 2.5));
        case 1:
        case 2: {
            tree* t = trees::make_node(undef);
            trees::coord_node(t, 1 + int(gen_() % 2));
            return placed(t);
        }
        case 3: {
            tree* t = trees::make_node(varble, 1);
            t->flag(1) = std::uint8_t(gen_() % 3);
            return placed(t);
        }
        case 4: return placed(trees::make_node(ops::param, 1 + int(gen_() % 2)));
        case 5: return placed(trees::make_constant(0));
        case 6:
        case 7: {
            static const int unary[] = {negateop, square, sinop, cosop, expop, ops::sqrt, atanop, ops::abs, log10op};
            tree* a = make(depth - 1);
            return placed(trees::new_unary(a, unary[gen_() % 9]));
        }
        case 13: {
            // The operands are built in separate statements because C++ does not fix the order in
            // which function arguments are evaluated. Nested calls could draw the random numbers
            // in another order and change the trees for a given seed.
            tree* c = make(depth - 1);
            tree* a = make(depth - 1);
            tree* b = make(depth - 1);
            tree* t = trees::new_binary(ifthen, a, b);
            // The condition goes into operand 3, behind the two branches that new_binary takes.
            t->operand(3) = c;
            t->value_class = Scalar;
            return placed(t);
        }
        default: {
            // addop and mulop are listed twice, so each is drawn with a chance of 2 in 10.
            static const int binary[] = {addop, subop, mulop, divop, addop, mulop, minop, maxop, powerop, ltnop};
            tree* a = make(depth - 1);
            tree* b = make(depth - 1);
            tree* t = trees::new_binary(binary[gen_() % 10], a, b);
            t->value_class = Scalar;
            return placed(t);
        }
        }
    }

private:
    std::mt19937 gen_;
};

struct outcome {
    double value = 0;
    std::string error;
    int status = 0;
    unsigned history = 0;
};

}  // namespace

TEST(TreeCode, AgreesWithTheInterpreter) {
    evalproblem problem;
    evalcontext ctx;
    paramtable table;
    identity a("a", 1), b("b", 2);
    params::define_param(table, table.new_param(&a), 0, 0, placed(trees::make_constant(1.25)));
    // The second definition refers to the first, so its value is 2 * 1.25 = 2.5 and a use of it
    // tests nested definitions.
    tree* bdef = placed(trees::new_binary(mulop, placed(trees::make_constant(2)), placed(trees::make_node(ops::param, 1))));
    params::define_param(table, table.new_param(&b), 0, 0, bdef);
    dvector2 sol(1);
    sol[1].create(3);
    sol[1][1] = 0.5, sol[1][2] = -1, sol[1][3] = 2;
    problem.solution = &sol;
    treeval::bind_context(ctx, &problem, &table);
    fem::element e;
    e.setup(fem::tri3);
    e.set_geometry(fem::vertex_basis[fem::tri3]);  // a straight cell: its vertices map it
    e.cell = 1;
    const double v[3][2] = {{0.1, 0.2}, {1.3, 0.1}, {0.4, 1.1}};
    // nodix numbers the vertices 1 to 3, matching the three entries of sol[1].
    for (int k = 0; k < 3; ++k) e.coords[k + 1].x = v[k][0], e.coords[k + 1].y = v[k][1], e.nodix[k + 1] = k + 1;
    fem::eval_rule(ctx.volume_rule, 2, 7);
    treeval::load_cell(ctx, e, fem::tri3);

    generator g(2024);
    int compared = 0, errors = 0;
    for (int n = 0; n < 400; ++n) {
        tree* t = g.make(5);
        treecode code;
        // Each tree is compiled once and the code is run at all the points, so anything left over
        // from one run would show up at the next.
        code.compile(t, &table);
        for (int q = 0; q < ctx.volume_count; ++q) {
            auto eval = [&](bool compiled) {
                outcome o;
                ctx.point = &ctx.volume_points[std::size_t(q)];
                // Status and history start from zero for both evaluators, so the bits compared
                // below come from this run alone.
                ctx.status = 0;
                ctx.history = 0;
                ctx.root = t;
                try {
                    o.value = compiled ? code.run(ctx) : treeval::eval_scalar(ctx, t);
                } catch (const rt_exception& x) {
                    // An error is part of the outcome: the value stays 0 and the message is
                    // compared, so both sides must fail alike.
                    o.error = x.message;
                }
                // An exception can leave the evaluation midway, so the root, depth and current
                // node are reset before the context is used again.
                ctx.root = nullptr;
                ctx.depth = 0;
                ctx.current = nullptr;
                o.status = ctx.status;
                o.history = ctx.history;
                return o;
            };
            outcome want = eval(false), got = eval(true);
            SCOPED_TRACE(n);
            EXPECT_EQ(got.error, want.error);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.history, want.history);
            // NaN differs from itself and needs its own test. Other values must be equal without a
            // tolerance.
            if (std::isnan(want.value)) EXPECT_TRUE(std::isnan(got.value));
            else EXPECT_EQ(got.value, want.value);
            ++compared;
            errors += !want.error.empty();
        }
        trees::destruct_tree(&t);
    }
    EXPECT_EQ(compared, 400 * 7);
    // This guards the test itself: without a single failing tree the comparison of messages would
    // prove nothing.
    EXPECT_GT(errors, 0);
    // Definitions that do not vary by region are compiled in place.
    tree* k = placed(trees::make_node(ops::param, 2));
    treecode code;
    code.compile(k, &table);
    EXPECT_EQ(code.size(), 2);  // the constant 1.25, then a multiplication by 2
    // No part of the definition was left to the interpreter.
    EXPECT_EQ(code.interpreted(), 0);
    EXPECT_EQ(code.run(ctx), 2.5);
    double out[7];
    // One value is written per volume point, so out needs room for all seven; the last is checked.
    code.run_points(ctx, out);
    EXPECT_EQ(out[6], 2.5);
    trees::destruct_tree(&k);
}

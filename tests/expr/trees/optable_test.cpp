// The operator table's rows and ranges, the class names and the shape and
// dependency combination tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expr/trees/optable.h"

using namespace ops;

TEST(OpTable, GroupsCoverContiguousRanges) {
    struct Range { unsigned lo, hi; opgroup g; };
    // The ranges join without gaps from 0 to 176, and both ends belong to the range. Codes index
    // the rows directly, so a row inserted in the middle shifts the later codes and fails here.
    const Range ranges[] = {{0, 53, leafop},      {54, 93, unop},     {94, 117, binop},
                            {118, 119, integrop}, {120, 124, derivop}, {125, 135, complexop},
                            {136, 157, vectorop}, {158, 176, weirdop}};
    for (const auto& r : ranges)
        for (unsigned c = r.lo; c <= r.hi; ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(optable[c].group, r.g);
        }
}

TEST(OpTable, ArityByRow) {
    // Up to 124 the arity follows from the group: leaves take none, unary, integral and derivative
    // operators one, binary operators two.
    for (unsigned c = 0; c <= 53; ++c) EXPECT_EQ(optable[c].arity, 0) << c;
    for (unsigned c = 54; c <= 93; ++c) EXPECT_EQ(optable[c].arity, 1) << c;
    for (unsigned c = 94; c <= 117; ++c) EXPECT_EQ(optable[c].arity, 2) << c;
    for (unsigned c = 118; c <= 124; ++c) EXPECT_EQ(optable[c].arity, 1) << c;
    struct Case { unsigned code; int arity; };
    // From 125 on the arity varies within a group, so single rows are sampled, mainly where it
    // changes. In the vector group, for example, 136 takes no operand, 137 three and 138 two.
    const Case cases[] = {
        {125, 0}, {126, 2}, {127, 1}, {130, 1}, {131, 2}, {134, 1}, {135, 2}, {136, 0}, {137, 3}, {138, 2},
        {139, 2}, {140, 1}, {155, 1}, {156, 0}, {157, 3}, {158, 3}, {162, 3}, {163, 1}, {164, 1}, {165, 2},
        {166, 3}, {167, 2}, {168, 1}, {169, 0}, {170, 2}, {171, 2}, {172, 3}, {173, 3}, {174, 0}, {175, 0},
        {176, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(optable[c.code].arity, c.arity) << c.code;
}

TEST(OpTable, FlagsNamesAndClamping) {
    const unsigned commutative[] = {addop, mulop, minop, maxop, equop, neqop, logor, logand, vdot};
    int n = 0;
    for (unsigned c = 0; c < unsigned(optable_rows); ++c) n += optable[c].commutative;
    // The total and the list work together: nine flags in the whole table, and each of the nine
    // listed operators has one, so no other operator can be marked commutative.
    EXPECT_EQ(n, 9);
    for (unsigned c : commutative) EXPECT_EQ(optable[c].commutative, 1) << c;
    for (unsigned c = 0; c < unsigned(optable_rows); ++c) {
        // The gaps count as much as the ranges: 32, 45, 46, 48 and 49 lie among the global codes
        // but must not be flagged.
        bool g = (c >= 28 && c <= 31) || (c >= 33 && c <= 44) || c == 47 || c == 50 || (c >= 51 && c <= 53);
        EXPECT_EQ(optable[c].global, g ? 1 : 0) << c;
        EXPECT_GT(std::strlen(optable[c].short_name), 0u) << c;
        EXPECT_GT(std::strlen(optable[c].description), 0u) << c;
    }
    // op_row takes codes past the end and answers with the closing row, whereas optable is indexed
    // directly and needs a code within the table.
    EXPECT_STREQ(op_row(200).short_name, "lastop");
    EXPECT_STREQ(op_row(200).description, "Illegal op");
    EXPECT_STREQ(optable[lambda].short_name, "%lambda");
    EXPECT_STREQ(optable[bdryint].description, "Boundary Integal");
    EXPECT_STREQ(optable[subref].description, "CSE Reference");
    EXPECT_EQ(optable[complex0].group, complexop);
    EXPECT_EQ(optable[subref].group, weirdop);
}

TEST(ClassNames, ClampToClosingName) {
    // These checks pair the last valid number with one beyond it: group 7 still has a name, 8 gets
    // the closing one.
    EXPECT_STREQ(opgroup_name(7), "weirdop");
    EXPECT_STREQ(opgroup_name(8), "BADGROUP");
    EXPECT_STREQ(rhsclass_name(4), "Lamdex");
    EXPECT_STREQ(rhsclass_name(9), "BADRHS");
    EXPECT_STREQ(timeclass_name(2), "Timex");
    EXPECT_STREQ(timeclass_name(3), "BADTIME");
    EXPECT_STREQ(orderclass_name(4), "Order3");
    EXPECT_STREQ(orderclass_name(5), "BADORDER");
    EXPECT_STREQ(valueclass_name(6), "Deleted");
    EXPECT_STREQ(valueclass_name(99), "BADVALUE");
}

TEST(ShapeTables, Examples) {
    struct Case { char kind; valueclass a, b, result; };
    // Operand order matters in several rows: Matrix times Array is an Array, but Array times
    // Matrix is refused. BADVALUE is also tried as an operand, and there the sum comes out Scalar.
    const Case cases[] = {
        {'+', Vector, Scalar, Vector}, {'+', Scalar, Tensor, BADVALUE}, {'+', Tensor, Matrix, Tensor},
        {'+', Deleted, Scalar, BADVALUE}, {'+', BADVALUE, Tensor, Scalar}, {'+', Complex, BADVALUE, Scalar},
        {'*', Vector, Vector, Tensor},   {'*', Matrix, Array, Array},      {'*', Complex, Matrix, Matrix},
        {'*', Tensor, Complex, Tensor},  {'*', Array, Matrix, BADVALUE},   {'/', Vector, Matrix, Vector},
        {'/', Scalar, Vector, BADVALUE}, {'/', Array, Complex, Array},     {'/', Matrix, Matrix, BADVALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.kind) + valueclass_name(c.a) + "," + valueclass_name(c.b));
        valueclass r = c.kind == '+' ? sum_shape(c.a, c.b) : c.kind == '*' ? product_shape(c.a, c.b)
                                                                             : quotient_shape(c.a, c.b);
        EXPECT_EQ(r, c.result);
    }
    // The sum table is symmetric except for Tensor + Matrix.
    for (unsigned a = 0; a < 7; ++a)
        for (unsigned b = 0; b < 7; ++b)
            if (!((a == Tensor && b == Matrix) || (a == Matrix && b == Tensor))) {
                EXPECT_EQ(sum_shape(a, b), sum_shape(b, a)) << a << "," << b;
            }
}

TEST(DependencyMerge, TablesDifferOnlyForVarexAndLamdex) {
    for (unsigned a = 0; a <= 4; ++a)
        for (unsigned b = 0; b <= 4; ++b) {
            // The loops visit both orders of the pair, so the two differing results are checked
            // for symmetry as well.
            bool mixed = (a == Varex && b == Lamdex) || (a == Lamdex && b == Varex);
            if (mixed) {
                EXPECT_EQ(merge_product(a, b), Lamdex);
                EXPECT_EQ(merge_general(a, b), Varex);
            } else {
                EXPECT_EQ(merge_product(a, b), merge_general(a, b)) << a << "," << b;
                // Together with the line before, this makes the product table symmetric for these
                // pairs too.
                EXPECT_EQ(merge_general(a, b), merge_general(b, a));
            }
        }
    EXPECT_EQ(merge_general(Constex, Coordex), Coordex);
    // NoRHSclass is not a neutral element: it absorbs Varex, whereas Constex gives way to Coordex.
    EXPECT_EQ(merge_general(NoRHSclass, Varex), NoRHSclass);
    EXPECT_EQ(merge_general(Lamdex, Lamdex), Lamdex);
}

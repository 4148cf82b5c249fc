// ARRAY and MATRIX values: elementwise rules, products, solves, transposes,
// inverses and their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "expr/eval/mxeval.h"
#include "expr/evalhelp.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/smallstack.h"

using namespace ops;
using namespace testtrees;

namespace {

// A parameter table holding ARRAY and MATRIX definitions element by element.
struct defs {
    paramtable table;
    // The table is given raw pointers to these identities. Holding each one by unique_ptr keeps
    // its address fixed while the vector grows.
    std::vector<std::unique_ptr<identity>> ids;
    // Each value becomes a number leaf of a new parameter. The returned number is what aref needs
    // to refer to the array.
    int array(std::vector<double> v) {
        ids.push_back(std::make_unique<identity>("A", 1u));
        ids.back()->kind = ids::ArrayName;
        int n = table.new_param(ids.back().get());
        for (double x : v) table[n].elements.append(testeval::placed(num(x)));
        return n;
    }
    // The values are given row by row, so element (i, j) is v[(i - 1) * cols + j - 1]. With 3
    // columns, element (2, 1) is v[3]. The list must hold at least rows * cols values.
    int matrix(int rows, int cols, std::vector<double> v) {
        ids.push_back(std::make_unique<identity>("M", 2u));
        ids.back()->kind = ids::MatrixName;
        int n = table.new_param(ids.back().get());
        // The rows must exist before the loop appends to matrix[i]; the columns then grow one
        // element at a time.
        table[n].matrix.Resize(rows, rows);
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j) table[n].matrix[i].append(testeval::placed(num(v[std::size_t((i - 1) * cols + j - 1)])));
        return n;
    }
};

// The reference carries the parameter number as its index, and its class is set by hand because
// the tree is not made by the parser.
tree* aref(int n) {
    tree* t = trees::make_node(arrayref, n);
    t->value_class = Array;
    return testeval::placed(t);
}
tree* mref(int n) {
    tree* t = trees::make_node(matrixref, n);
    t->value_class = Matrix;
    return testeval::placed(t);
}
// Sets the class of the result explicitly, because a builder copies that of the first operand. In
// 1 - A the first operand is a scalar, yet the result is an array.
tree* shaped(tree* t, int cls) {
    t->value_class = std::uint8_t(cls);
    return testeval::placed(t);
}

struct run {
    testeval::bench b;
    defs d;
    // References in the trees hold only parameter numbers, so the context must know the table
    // before one of them is evaluated.
    run() { b.ctx.params = &d.table; }
    // The tree is destroyed after evaluation, so the caller must build a new one for each call.
    // The result is copied to a std::vector, which compares directly and counts from 0.
    std::vector<double> array(tree* t) {
        dvector out;
        matrixops::eval_array(b.ctx, out, t);
        trees::destruct_tree(&t);
        return std::vector<double>(out.begin(), out.end());
    }
    // An evaluation that raises nothing gives back an empty message and so fails the comparison
    // with the expected text. The tree is destroyed after the try block, on both ways out.
    std::string array_error(tree* t) {
        std::string m;
        try {
            dvector out;
            matrixops::eval_array(b.ctx, out, t);
        } catch (const rt_exception& e) {
            m = e.message;
        }
        trees::destruct_tree(&t);
        return m;
    }
    // Like array, this uses up the tree it is given; the dmatrix returned is read with indices
    // from 1.
    dmatrix matrix(tree* t) {
        dmatrix out;
        mxeval::eval(b.ctx, out, t);
        trees::destruct_tree(&t);
        return out;
    }
    std::string matrix_error(tree* t) {
        std::string m;
        try {
            dmatrix out;
            mxeval::eval(b.ctx, out, t);
        } catch (const rt_exception& e) {
            m = e.message;
        }
        trees::destruct_tree(&t);
        return m;
    }
};

}  // namespace

TEST(ArrayValues, ElementwiseRules) {
    run r;
    int a = r.d.array({1, 2, 3});
    int two = r.d.array({1, 2});
    int neg = r.d.array({-2});
    int m1 = r.d.array({-1});
    EXPECT_EQ(r.array(shaped(add(aref(a), num(1)), Array)), (std::vector<double>{2, 3, 4}));
    // The scalar stands on the left, so each element is taken from 1: 1 - 1, 1 - 2 and 1 - 3.
    EXPECT_EQ(r.array(shaped(op2(subop, num(1), aref(a)), Array)), (std::vector<double>{0, -1, -2}));
    EXPECT_EQ(r.array(shaped(op2(powerop, num(2), aref(two)), Array)), (std::vector<double>{2, 4}));
    // A negative array element may be raised to a whole scalar power: (-2)^2 = 4.
    EXPECT_EQ(r.array(shaped(op2(powerop, aref(neg), num(2)), Array)), (std::vector<double>{4}));
    // With the negative number as scalar base and an array of powers the evaluation is refused,
    // although the powers 1 and 2 are whole.
    EXPECT_EQ(r.array_error(shaped(op2(powerop, num(-2), aref(two)), Array)), "Fractional Power of Negative Number");
    auto at2 = r.array(shaped(op2(atan2op, aref(m1), num(-1)), Array));
    // The angle of (-1, -1) comes out as 5 pi / 4, a full turn above the -3 pi / 4 of std::atan2.
    EXPECT_NEAR(at2[0], 5 * M_PI / 4, 1e-15);
    EXPECT_EQ(r.array(shaped(mul(aref(a), aref(a)), Array)), (std::vector<double>{1, 4, 9}));
    EXPECT_EQ(r.array_error(shaped(add(aref(a), aref(two)), Array)), "Array Length Mismatch");
    EXPECT_EQ(r.array_error(shaped(op2(divop, aref(a), num(0)), Array)), "Divide by zero");
    EXPECT_EQ(r.array(shaped(op1(ops::sqrt, aref(two)), Array))[1], std::sqrt(2.0));
    int m4 = r.d.array({-4});
    // The message names the offending element. A scalar root of -4 gives -2 and a status bit
    // instead of an error.
    EXPECT_EQ(r.array_error(shaped(op1(ops::sqrt, aref(m4)), Array)), "Square Root of Negative Number (-4)");
    EXPECT_EQ(r.array_error(shaped(op1(randomf, aref(a)), Array)), "Illegal ARRAY Operator");
    // A scalar where an array is wanted becomes an array of one element.
    EXPECT_EQ(r.array(num(7)), (std::vector<double>{7}));
}

TEST(ArrayValues, MatrixTimesArrayAndSolve) {
    run r;
    int m23 = r.d.matrix(2, 3, {1, 2, 3, 4, 5, 6});
    int a2 = r.d.array({1, 1});
    int a3 = r.d.array({1, 0, 2});
    // A matrix with 3 columns needs an array of 3 elements, and this one has 2.
    EXPECT_EQ(r.array_error(shaped(op2(mulmulop, mref(m23), aref(a2)), Array)), "Array Length Mismatch");
    // The rows give 1*1 + 2*0 + 3*2 = 7 and 4*1 + 5*0 + 6*2 = 16.
    EXPECT_EQ(r.array(shaped(op2(mulmulop, mref(m23), aref(a3)), Array)), (std::vector<double>{7, 16}));
    int m33 = r.d.matrix(3, 3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
    int b = r.d.array({5, 5, 3});  // M (1, 1, 1)
    // The right-hand side is the first operand and the matrix the second. The rows of the matrix
    // sum to 5, 5 and 3, so the solution is all ones.
    auto x = r.array(shaped(op2(divdivop, aref(b), mref(m33)), Array));
    ASSERT_EQ(x.size(), 3u);
    for (double v : x) EXPECT_NEAR(v, 1, 1e-14);
    EXPECT_EQ(r.array_error(shaped(op2(divdivop, aref(a3), mref(m23)), Array)), "Matrix must be square");
}

TEST(MatrixValues, ProductsTransposeInverse) {
    run r;
    int a = r.d.matrix(2, 3, {1, 2, 3, 4, 5, 6});
    int b = r.d.matrix(3, 2, {1, 0, 0, 1, 1, 1});
    dmatrix p = r.matrix(shaped(op2(mulmulop, mref(a), mref(b)), Matrix));
    ASSERT_EQ(p.rows(), 2);
    ASSERT_EQ(p.cols(), 2);
    // Row 1 times column 1 is 1*1 + 2*0 + 3*1 = 4; element (2, 2) is 4*0 + 5*1 + 6*1 = 11.
    EXPECT_EQ(p(1, 1), 4);
    EXPECT_EQ(p(2, 2), 11);
    // Two matrices of 2 x 3 cannot be multiplied, since 3 columns meet 2 rows, although the same
    // pair may be added.
    EXPECT_EQ(r.matrix_error(shaped(op2(mulmulop, mref(a), mref(a)), Matrix)), "Matrix Dimension Mismatch");
    dmatrix s = r.matrix(shaped(add(mref(a), mref(a)), Matrix));
    EXPECT_EQ(s(2, 3), 12);
    dmatrix t = r.matrix(shaped(op1(transposop, mref(a)), Matrix));
    EXPECT_EQ(t.rows(), 3);
    // Element (3, 1) of the transpose is element (1, 3) of the original.
    EXPECT_EQ(t(3, 1), 3);
    // The determinant is 2*1 - 1*1 = 1, so the inverse is simply (1, -1; -1, 2).
    int sq = r.d.matrix(2, 2, {2, 1, 1, 1});
    dmatrix inv = r.matrix(shaped(op1(invertop, mref(sq)), Matrix));
    EXPECT_NEAR(inv(1, 1), 1, 1e-14);
    EXPECT_NEAR(inv(1, 2), -1, 1e-14);
    EXPECT_NEAR(inv(2, 2), 2, 1e-14);
    // R // M = R^-1 M.
    dmatrix q = r.matrix(shaped(op2(divdivop, mref(sq), mref(sq)), Matrix));
    EXPECT_NEAR(q(1, 1), 1, 1e-14);
    EXPECT_NEAR(q(1, 2), 0, 1e-14);
    EXPECT_EQ(r.matrix_error(shaped(op2(divop, mref(a), num(0)), Matrix)), "Divide by zero");
    EXPECT_EQ(r.matrix_error(shaped(op1(passive, mref(a)), Matrix)), "Illegal MATRIX Operator");
    dmatrix e = r.matrix(shaped(op1(expop, mref(sq)), Matrix));
    // EXP works element by element: the first element is exp(2), not the first element of a matrix
    // exponential.
    EXPECT_NEAR(e(1, 1), std::exp(2.0), 1e-12);
}

namespace {

// a1 + s + a2 + s + ... with n terms in all: the odd terms the reference
// ref(), the even ones the scalar 1; every link has the shape given.
tree* long_chain(int n, int shape, const std::function<tree*()>& ref) {
    tree* t = ref();
    // Each turn puts the chain so far on the left of a new link, so the tree is as deep as the
    // chain is long.
    for (int k = 2; k <= n; ++k) {
        tree* b = k % 2 ? ref() : num(1);
        // Multiples of 4 are even, so only scalars are subtracted: term 2 adds 1, term 4 takes it
        // away, term 6 adds it again.
        t = op2(k % 4 == 0 ? subop : addop, t, b);
        t->value_class = std::uint8_t(shape);
        t->position = testtrees::at(3, 7);
    }
    return t;
}

}  // namespace

// Sums of a million arrays or matrices evaluate on a thread with a small
// stack (each link of the chain once, in the order written): the odd terms
// add the reference, the even ones alternately add and subtract 1.
TEST(ArrayValues, SumsOfAMillionTermsEvaluate) {
    // Being a multiple of 4, n ends the chain on a subtraction, so no scalar is left over. Another
    // n may need different expected values.
    constexpr int n = 1000000;
    smallstack::on_stack_of(smallstack::small_stack, [] {
        run r;
        int a = r.d.array({1, 2});
        int m = r.d.matrix(2, 2, {1, 2, 3, 4});
        const double refs = n / 2;  // terms that are the reference; the scalars cancel in pairs
        // The array helper also destroys the chain on this same stack, so freeing a million links
        // must not need deep recursion either.
        std::vector<double> v = r.array(long_chain(n, Array, [&] { return aref(a); }));
        // The 500000 references to (1, 2) add up to (500000, 1000000). These are whole numbers
        // that a double holds exactly, so plain equality is right.
        EXPECT_EQ(v, (std::vector<double>{refs, 2 * refs}));
        dmatrix s = r.matrix(long_chain(n, Matrix, [&] { return mref(m); }));
        ASSERT_EQ(s.rows(), 2);
        EXPECT_EQ(s(1, 2), 2 * refs);
        EXPECT_EQ(s(2, 1), 3 * refs);
        // A length mismatch deep in the chain still names its operand.
        int three = r.d.array({1, 2, 3});
        tree* bad = long_chain(1000, Array, [&] { return aref(a); });
        bad = op2(addop, bad, aref(three));
        bad->value_class = Array;
        // A further chain is added on top, so the link where lengths 2 and 3 meet lies below the
        // root and the error has to come out of the middle of the walk.
        bad = op2(addop, bad, long_chain(3, Array, [&] { return aref(a); }));
        bad->value_class = Array;
        EXPECT_EQ(r.array_error(bad), "Array Length Mismatch");
    });
}

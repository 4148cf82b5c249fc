// Sideways dumps (golden texts of the dump format), labels, derivative
// suffixes, the illegal-operator error and the trace-list position lending.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/runtime/rtexception.h"
#include "expr/treehelp.h"
#include "expr/trees/treeprint.h"

using namespace ops;
using namespace testtrees;

namespace {

// Builds small trees by hand and compares what the printer and the naming helpers produce with
// exact text. The dump helper captures print_tree's output as a string, and the expected dumps end
// in rule because the printer closes with that line. Name tables and the trace list outlive a
// single call, so the tests that fill them also empty them before they end.
std::string dump(const tree* t, const char* title) {
    return captured([&](FILE* f) { trees::print_tree(t, f, title); });
}

const std::string rule = "----------------------------------------\n";

}  // namespace

TEST(TreeDump, SumOfCoordinateAndConstant) {
    // The dump is the tree turned on its side: the last operand shares its parent's line and the
    // first comes below, so X + 2 shows 2.00000 above X. Each level is ten columns wide.
    tree* t = add(coord(1), num(2));
    EXPECT_EQ(dump(t, "T"), "T\n|       + |  2.00000\n          |      X  \n" + rule);
    trees::destruct_tree(&t);
}

TEST(TreeDump, NestedOperatorsAndLabels) {
    // sin(u.X) * (u#1 - v), with a reference and a definition below.
    tree* ux = var("u", 1);
    // A nonzero flag marks a derivative; the value 1 is printed as .X after the name.
    ux->flag(1) = 1;
    tree* t = mul(op1(sinop, ux), op2(subop, var("u", 1, 1), var("v", 2)));
    const std::string expected =
        "|       * |       - |      v  \n"
        "                    |    u#1  \n"
        "          |   sinop |    u.X  \n" + rule;
    EXPECT_EQ(dump(t, nullptr), expected);
    trees::destruct_tree(&t);

    // The reference has no target set, as its dump needs only the index.
    tree* ref = trees::make_node(subref, 12);
    tree* def = trees::make_node(subdef, 3);
    def->operand(1) = var("w", 3);
    tree* s = add(def, ref);
    EXPECT_EQ(dump(s, nullptr), "|       + |  REF#12 \n          |   DEF#3 |      w  \n" + rule);
    trees::destruct_tree(&s);
}

TEST(TreeDump, DamagedTreesPrint) {
    tree* t = add(nullptr, nullptr);
    EXPECT_EQ(dump(t, nullptr), "|       + |     NULL\n          |     NULL\n" + rule);
    t->operand(1) = trees::make_node(undef);
    t->operand(1)->op = 300;
    EXPECT_EQ(dump(t, nullptr), "|       + |     NULL\n          |ILLEGAL OP 300\n" + rule);
    // destruct_tree reports a node with an illegal op and leaves it in place, so a legal op must
    // return before the cleanup.
    t->operand(1)->op = undef;
    trees::destruct_tree(&t);
}

TEST(TreeDump, DerivativeSuffixAndNames) {
    const std::uint8_t flags[4] = {1, 2, 0, 3};
    // The values 1 and 2 give X and Y, the 0 adds nothing, and the final 3 gives Var3.
    EXPECT_EQ(trees::derivative_suffix(".", flags), ".XYVar3");
    bstring r("R"), z("Z"), temp("Temp");
    const bstring* coords[5] = {nullptr, &r, &z, nullptr, nullptr};
    const bstring* vars[4] = {nullptr, nullptr, nullptr, &temp};
    trees::name_tables names{coords, 5, vars, 4};
    trees::set_name_tables(&names);
    EXPECT_EQ(trees::derivative_suffix("D", flags), "DRZTemp");
    // The tables are locals of this test, so they must be unhooked before it returns; the dump
    // below also expects the default X again.
    trees::set_name_tables(nullptr);
    EXPECT_STREQ(trees::op_name(999u), "lastop");

    tree* back = var("u", 1, 1);
    back->flag(1) = 1;
    EXPECT_EQ(dump(back, nullptr), "|  u#1.X  \n" + rule);
    trees::destruct_tree(&back);
}

TEST(IllegalOperator, ScriptErrorAtTheNode) {
    tree* t = op1(transposop, coord(1));
    t->position = at(12, 5);
    try {
        trees::illegal_operator(t);
        FAIL();
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_script);
        EXPECT_EQ(e.message, "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Transpose)");
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 12);
    }
    trees::destruct_tree(&t);
}

TEST(TraceList, LendsAPositionFromALaterNode) {
    tree* a = coord(1);
    tree* b = coord(2);
    b->position = at(4, 9);
    treetrace::push(b);
    treetrace::push(a);  // the list fills downward: a, then b
    EXPECT_EQ(treetrace::find(a) + 1, treetrace::find(b));
    trees::infer_position(a);
    EXPECT_EQ(a->position.line, 4);
    EXPECT_EQ(a->position.column, 9);
    // Emptied first, so that the list does not keep pointers to destroyed nodes.
    treetrace::clear();
    trees::destruct_tree(&a);
    trees::destruct_tree(&b);
}

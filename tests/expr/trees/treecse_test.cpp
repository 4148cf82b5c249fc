// Tree equality, subtree linking and the numbering of common
// subexpressions, with the audit and the byte counter after each step.
#include <gtest/gtest.h>

#include <functional>

#include "base/containers/pvector.h"
#include "expr/treehelp.h"
#include "expr/trees/treecse.h"
#include "expr/trees/treeprint.h"

using namespace ops;
using namespace testtrees;

namespace {

// Every subref of the tree, in walk order.
void refs_of(tree* t, std::vector<tree*>& out) {
    if (!t) return;
    if (t->op == subref) {
        out.push_back(t);
        return;
    }
    for (int k = 1; k <= t->arity; ++k) refs_of(t->operand(k), out);
}

// Whether node n lies in the subtree below t.
bool contains(const tree* t, const tree* n) {
    if (!t) return false;
    if (t == n) return true;
    if (t->op == subref) return false;
    for (int k = 1; k <= t->arity; ++k)
        if (contains(t->operand(k), n)) return true;
    return false;
}

tree* xy() { return mul(coord(1), coord(2)); }

// The chain ((x + x) + x) + ... of n terms, built as a reader builds a
// long sum; `lowest` replaces the first term when given.
tree* long_chain(int n, tree* lowest = nullptr) {
    tree* t = lowest ? lowest : coord(1);
    for (int i = 2; i <= n; ++i) t = add(t, coord(1));
    return t;
}

}  // namespace

TEST(TreeEqual, Rules) {
    struct Case { const char* what; std::function<tree*()> a, b; bool equal; };
    const Case cases[] = {
        {"a+b = b+a", [] { return add(coord(1), coord(2)); }, [] { return add(coord(2), coord(1)); }, true},
        {"a-b != b-a", [] { return op2(subop, coord(1), coord(2)); }, [] { return op2(subop, coord(2), coord(1)); }, false},
        {"vdot commutes", [] { return op2(vdot, coord(1), coord(2)); }, [] { return op2(vdot, coord(2), coord(1)); }, true},
        {"random never", [] { return op1(randomf, num(1)); }, [] { return op1(randomf, num(1)); }, false},
        {"0.1 = 0.1", [] { return num(0.1); }, [] { return num(0.1); }, true},
        {"u != u#1", [] { return var("u", 1); }, [] { return var("u", 1, 1); }, false},
        {"u.x != u", [] { tree* t = var("u", 1); t->flag(1) = 1; return t; }, [] { return var("u", 1); }, false},
        {"int powers", [] { return trees::new_unary_index(coord(1), intpower, 2); },
         [] { return trees::new_unary_index(coord(1), intpower, 3); }, false},
        {"jump1 never", [] { return trees::make_node(jump1); }, [] { return trees::make_node(jump1); }, false},
        // Sum chains, compared link by link along the first operands.
        {"(a+b)+c = (b+a)+c", [] { return add(add(coord(1), coord(2)), coord(3)); },
         [] { return add(add(coord(2), coord(1)), coord(3)); }, true},
        {"c+(a+b) = (a+b)+c", [] { return add(coord(3), add(coord(1), coord(2))); },
         [] { return add(add(coord(1), coord(2)), coord(3)); }, true},
        {"(a+b)+c != a+(b+c)", [] { return add(add(coord(1), coord(2)), coord(3)); },
         [] { return add(coord(1), add(coord(2), coord(3))); }, false},
        {"((a+b)+c)-d != ((a+b)+d)-c",
         [] { return op2(subop, add(add(coord(1), coord(2)), coord(3)), var("u", 1)); },
         [] { return op2(subop, add(add(coord(1), coord(2)), var("u", 1)), coord(3)); }, false},
        {"(a-b)-c != (b-a)-c", [] { return op2(subop, op2(subop, coord(1), coord(2)), coord(3)); },
         [] { return op2(subop, op2(subop, coord(2), coord(1)), coord(3)); }, false},
        {"a million-term sum = itself", [] { return long_chain(1000000); }, [] { return long_chain(1000000); }, true},
        {"a million-term sum != one with another lowest term", [] { return long_chain(1000000); },
         [] { return long_chain(1000000, coord(2)); }, false},
        {"a million-term sum = one with its lowest link exchanged",
         [] { return long_chain(1000000, add(coord(1), coord(2))); },
         [] { return long_chain(1000000, add(coord(2), coord(1))); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree* a = c.a();
        tree* b = c.b();
        EXPECT_EQ(trees::tree_equal(a, b), c.equal);
        trees::destruct_tree(&a);
        trees::destruct_tree(&b);
    }
    tree* x = coord(1);
    tree* r = trees::make_node(subref);
    r->u.operands[0] = x;
    EXPECT_TRUE(trees::tree_equal(r, x));
    EXPECT_TRUE(trees::tree_equal(x, r));
    EXPECT_FALSE(trees::tree_equal(x, nullptr));
    trees::delete_node(r);
    trees::destruct_tree(&x);
}

TEST(CommonSubexpressions, SinAndCosOfAProduct) {
    std::uint64_t start = bytes();
    tree* t = add(op1(sinop, xy()), op1(cosop, xy()));
    tree* first = t->operand(1)->operand(1);
    trees::link_common(t, t);
    EXPECT_EQ(trees::audit(t), "");
    tree* second = t->operand(2)->operand(1);
    ASSERT_EQ(second->op, unsigned(subref));
    EXPECT_EQ(second->target(), first);
    EXPECT_EQ(second->index, 0);
    EXPECT_EQ(trees::count_nodes(t), 7);  // +, sin, *, x, y, cos, ref

    pvector table;
    trees::cse_define(t, table);
    EXPECT_EQ(trees::audit(t), "");
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(first->op, unsigned(subdef));
    EXPECT_EQ(first->index, 1);
    EXPECT_EQ(first->operand(1)->op, unsigned(mulop));
    EXPECT_EQ(second->index, 1);

    // A second numbering changes nothing.
    trees::cse_define(t, table);
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(first->operand(1)->op, unsigned(mulop));
    EXPECT_EQ(trees::count_nodes(t), 8);  // the definition node added

    trees::destruct_tree(&t);
    table.Release();
    EXPECT_EQ(bytes(), start);
}

TEST(CommonSubexpressions, RepeatedLeavesAndFirstOccurrence) {
    // (x*y) + (x*y) * (x*y): both later products refer to the first one.
    tree* t = add(xy(), mul(xy(), xy()));
    tree* first = t->operand(1);
    trees::link_common(t, t);
    EXPECT_EQ(trees::audit(t), "");
    std::vector<tree*> refs;
    refs_of(t, refs);
    ASSERT_EQ(refs.size(), 2u);
    for (tree* r : refs) EXPECT_EQ(r->target(), first);
    trees::destruct_tree(&t);
}

// Each case builds a tree whose second x*y must not refer to the first,
// because the first is not computed (or not yet computed) whenever the
// second is.
TEST(CommonSubexpressions, NoReferenceIntoPartsNotAlwaysEvaluated) {
    struct Case { const char* what; std::function<tree*()> build; };
    const Case cases[] = {
        {"SUM summand", [] { return add(op3(sumop, num(1), num(0), xy()), xy()); }},
        {"skipped vector component",
         [] {
             tree* v = trees::make_node(undef);
             trees::make_vector(v, num(1), xy(), num(0));
             return add(op1(vycomp, v), xy());
         }},
        {"integral before the product", [] { return add(op1(integral, xy()), xy()); }},
        {"conditional branches", [] { return op3(ifthen, xy(), xy(), op2(gtrop, coord(3), num(0))); }},
        {"node coordinate", [] { return add(op1(nodexyz, xy()), xy()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t start = bytes();
        tree* t = c.build();
        trees::link_common(t, t);
        EXPECT_EQ(trees::audit(t), "");
        std::vector<tree*> refs;
        refs_of(t, refs);
        for (tree* r : refs) {
            // A reference may only point at a product computed earlier on an always-evaluated path.
            EXPECT_NE(r->target()->op, unsigned(mulop)) << "a product was shared";
        }
        trees::destruct_tree(&t);
        EXPECT_EQ(bytes(), start);
    }
}

TEST(CommonSubexpressions, ReferenceFromInsideAnIntegralToAnEarlierTerm) {
    tree* t = add(xy(), op1(integral, xy()));
    tree* first = t->operand(1);
    trees::link_common(t, t);
    EXPECT_EQ(trees::audit(t), "");
    tree* inner = t->operand(2)->operand(1);
    ASSERT_EQ(inner->op, unsigned(subref));
    EXPECT_EQ(inner->target(), first);
    EXPECT_FALSE(contains(t->operand(2), first));
    trees::destruct_tree(&t);
}

TEST(CommonSubexpressions, FindSubtreeStopsAtTheNode) {
    tree* t = add(xy(), xy());
    tree* second = t->operand(2);
    EXPECT_EQ(trees::find_subtree(t, second), t->operand(1));
    EXPECT_EQ(trees::find_subtree(t, t->operand(1)), t->operand(1));
    trees::destruct_tree(&t);
}

namespace {

// The linking rule written as a search from the root for every node, the
// quadratic form that link_common's table by structural hash replaces.
void reference_link(tree* r, tree* n) {
    if (!n || n->op == subref) return;
    if (n->op == ifthen) {
        reference_link(n->operand(1), n->operand(1));
        reference_link(n->operand(2), n->operand(2));
    } else {
        for (int k = 1; k <= n->arity; ++k) reference_link(r, n->operand(k));
    }
    if (n->is_constant()) return;
    tree* m = trees::find_subtree(r, n);
    if (!m || m == n) return;
    trees::free_operands(n);
    trees::set_op(n, subref);
    n->index = 0;
    n->u.operands[0] = m;
}

// A random scalar tree over a few leaves, operators and conditionals.
tree* random_tree(unsigned& seed, int depth) {
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    unsigned pick = next() % (depth > 0 ? 12 : 5);
    switch (pick) {
    case 0: return coord(1);
    case 1: return coord(2);
    case 2: return var("u", 1);
    case 3: return num(double(next() % 2 + 1));
    case 4: return var("v", 2);
    case 5: case 6: return op1(next() % 2 ? sinop : cosop, random_tree(seed, depth - 1));
    case 7: return add(random_tree(seed, depth - 1), random_tree(seed, depth - 1));
    case 8: case 9: return mul(random_tree(seed, depth - 1), random_tree(seed, depth - 1));
    case 10: return op2(subop, random_tree(seed, depth - 1), random_tree(seed, depth - 1));
    default:
        return op3(ifthen, random_tree(seed, depth - 1), random_tree(seed, depth - 1),
                   op2(gtrop, random_tree(seed, depth - 2), num(0)));
    }
}

std::string numbered_dump(tree* t) {
    pvector table;
    trees::cse_define(t, table);
    std::string s = captured([&](FILE* f) { trees::print_tree(static_cast<const tree*>(t), f, nullptr); });
    table.Release();
    return s;
}

}  // namespace

TEST(CommonSubexpressions, HashedLinkingChoosesTheSameTargetsAsTheSearch) {
    std::uint64_t start = bytes();
    unsigned seed = 12345;
    int shared = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        tree* a = random_tree(seed, 7);
        tree* b = trees::copy_tree(a);
        trees::link_common(a, a);
        reference_link(b, b);
        ASSERT_EQ(trees::audit(a), "");
        ASSERT_EQ(trees::audit(b), "");
        std::string da = numbered_dump(a), db = numbered_dump(b);
        ASSERT_EQ(da, db);
        shared += da.find("REF#") != std::string::npos;
        trees::destruct_tree(&a);
        trees::destruct_tree(&b);
    }
    EXPECT_GT(shared, 50);  // the trees do share subexpressions
    EXPECT_EQ(bytes(), start);
}

TEST(CommonSubexpressions, LargeSumLinksInOnePass) {
    // 4000 terms sin(x * c_i) with 40 distinct constants: every repeat becomes a reference.
    std::uint64_t start = bytes();
    tree* t = op1(sinop, mul(coord(1), num(0)));
    for (int i = 1; i < 4000; ++i) t = add(t, op1(sinop, mul(coord(1), num(i % 40))));
    trees::link_common(t, t);
    EXPECT_EQ(trees::audit(t), "");
    std::vector<tree*> refs;
    refs_of(t, refs);
    // 3960 repeated sines, and the x of each of the 39 other new products.
    EXPECT_EQ(refs.size(), 3960u + 39u);
    trees::destruct_tree(&t);
    EXPECT_EQ(bytes(), start);
}

TEST(CommonSubexpressions, ExistingReferencesKeepTheirTargets) {
    // A tree linked once before: R points at the x of the second product.
    // Linking again must not destroy that x by turning its product into a reference.
    std::uint64_t start = bytes();
    tree* second = xy();
    tree* r = trees::make_node(subref);
    r->u.operands[0] = second->operand(1);
    tree* t = add(xy(), add(second, r));
    trees::link_common(t, t);
    EXPECT_EQ(trees::audit(t), "");
    EXPECT_EQ(t->operand(2)->operand(1), second);
    EXPECT_EQ(second->op, unsigned(mulop));
    EXPECT_EQ(r->target(), second->operand(1));
    trees::destruct_tree(&t);
    EXPECT_EQ(bytes(), start);
}

// Node making, copying, rewriting and destruction; tree vectors; and the
// byte counter as a leak check.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/runtime/rtexception.h"
#include "expr/treehelp.h"
#include "expr/trees/treevector.h"

using namespace ops;
using namespace testtrees;

// Runs the node and tree-vector operations and checks that nothing is lost or freed twice. Where a
// test takes start from bytes(), it builds trees, rewrites or copies them, destroys them and
// expects the counter to be back at start. In between, an empty string from audit means that the
// tree's structure is still consistent. Rewrites consume the tree they are given, so the tests go
// on with the returned root and destroy only that.
TEST(Nodes, NewNodeClampsAndCounts) {
    std::uint64_t start = bytes();
    // Op 180 is out of range and is stored as lastop with no operands, while the negative index is
    // kept unchanged.
    tree* t = trees::make_node(180, -3);
    EXPECT_EQ(t->op, unsigned(lastop));
    EXPECT_EQ(t->group, weirdop);
    EXPECT_EQ(t->arity, 0);
    EXPECT_EQ(t->index, -3);
    EXPECT_EQ(bytes(), start + 48);
    trees::delete_node(t);
    EXPECT_EQ(bytes(), start);
}

TEST(Nodes, SetConstant) {
    std::uint64_t start = bytes();
    tree* t = add(coord(1), var("u", 1));
    t->rhs_class = Varex;
    t->value_class = Scalar;
    // Negative zero compares equal to zero, so it becomes realzero rather than realval. The two
    // operands are freed here, or the final count would not match.
    trees::set_constant(t, -0.0);
    EXPECT_EQ(t->op, unsigned(realzero));
    EXPECT_EQ(t->arity, 0);
    EXPECT_EQ(t->rhs_class, Varex);
    trees::set_constant(t, 2.5);
    EXPECT_EQ(t->op, unsigned(realval));
    EXPECT_EQ(t->constant(), 2.5);
    // NaN is unequal to zero, so it is stored as an ordinary realval.
    trees::set_constant(t, std::nan(""));
    EXPECT_EQ(t->op, unsigned(realval));
    trees::destruct_tree(&t);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(bytes(), start);
}

TEST(Nodes, CopyIsDeepAndExact) {
    std::uint64_t start = bytes();
    tree* a = mul(num(1e-300), op1(sinop, var("u", 1, 2)));
    a->position = at(3, 4);
    tree* b = trees::copy_tree(a);
    EXPECT_EQ(trees::audit(b), "");
    // Nodes are duplicated but the name pointer is shared, so a name must outlive every tree that
    // shows it.
    EXPECT_NE(b->operand(1), a->operand(1));
    EXPECT_EQ(b->operand(1)->constant(), 1e-300);
    EXPECT_EQ(b->operand(2)->operand(1)->word(1), 2);
    EXPECT_EQ(b->operand(2)->operand(1)->name, a->operand(2)->operand(1)->name);
    EXPECT_EQ(b->position.line, 3);
    // The product, the constant, the sine and u make four.
    EXPECT_EQ(trees::count_nodes(b), 4);
    trees::destruct_tree(&a);
    trees::destruct_tree(&b);
    EXPECT_EQ(bytes(), start);
    EXPECT_EQ(trees::copy_tree(nullptr), nullptr);
}

TEST(Nodes, DestructLeavesReferenceTargets) {
    std::uint64_t start = bytes();
    tree* x = var("u", 1);
    tree* ref = trees::make_node(subref);
    ref->u.operands[0] = x;
    // x can be reached twice here, as an operand and through ref. If destruction followed
    // references, x would be freed twice.
    tree* t = add(x, ref);
    EXPECT_EQ(trees::audit(t), "");
    trees::destruct_tree(&t);  // the target goes once, as operand 1
    EXPECT_EQ(bytes(), start);
}

TEST(Nodes, IllegalOpIsReportedAndLeft) {
    tree* t = trees::make_node(addop);
    t->op = 190;
    testing::internal::CaptureStdout();
    // Destruction goes through a second pointer, so that t can show that p was not cleared when
    // the node was refused.
    tree* p = t;
    trees::destruct_tree(&p);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ILLEGAL OP=190"), std::string::npos);
    EXPECT_EQ(p, t);
    EXPECT_NE(trees::audit(t), "");
    // With a legal op back in place the node can be freed.
    t->op = addop;
    trees::destruct_tree(&p);
}

TEST(Nodes, RewritesKeepTheCount) {
    std::uint64_t start = bytes();
    // select_operand keeps one operand and frees the rest.
    tree* t = add(var("u", 1), mul(coord(1), coord(2)));
    tree* kept = trees::select_operand(t, 2);
    EXPECT_EQ(kept->op, unsigned(mulop));
    EXPECT_EQ(trees::audit(kept), "");
    trees::destruct_tree(&kept);
    EXPECT_EQ(bytes(), start);

    // (a + b + c) from a vector, and distribution of a product over a vector.
    tree* v = trees::make_node(undef);
    trees::make_vector3(v, 1, 2, 3);
    EXPECT_EQ(trees::vector_dimension(v), 3);
    tree* s = trees::sum_components(v);
    EXPECT_EQ(trees::audit(s), "");
    // Three constants joined by two additions.
    EXPECT_EQ(trees::count_nodes(s), 5);
    trees::destruct_tree(&s);

    tree* w = trees::make_node(undef);
    trees::make_vector(w, coord(1), coord(2), coord(3));
    tree* p = mul(w, var("u", 1));
    // (x, y, z) * u becomes (x*u, y*u, z*u). Each product needs its own u, because destroying the
    // vector frees the operands of all three.
    tree* d = trees::distribute_left(p);
    EXPECT_EQ(d->op, unsigned(vector));
    EXPECT_EQ(trees::audit(d), "");
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(d->operand(k)->op, unsigned(mulop));
        EXPECT_EQ(d->operand(k)->operand(2)->op, unsigned(varble));
    }
    // The old product node is reused as the first component, so p must not be destroyed
    // separately.
    EXPECT_EQ(d->operand(1), p);
    tree* q = trees::make_node(undef);
    trees::make_vector(q, coord(1), coord(2), nullptr);
    // The third component is null, so the arity is lowered by hand to make a vector of two.
    q->arity = 2;
    tree* e = trees::distribute_right(op2(subop, num(4), q));
    EXPECT_EQ(trees::audit(e), "");
    // 4 - (x, y) becomes (4 - x, 4 - y); the constant has to stay on the left because subtraction
    // does not commute.
    EXPECT_EQ(e->operand(2)->operand(1)->constant(), 4);
    EXPECT_EQ(trees::vector_dimension(e), 2);
    trees::destruct_tree(&d);
    trees::destruct_tree(&e);

    // swap_with_first_operand: -(sin x) becomes sin(-x).
    tree* n = op1(negateop, op1(sinop, coord(1)));
    tree* top = trees::swap_with_first_operand(n);
    EXPECT_EQ(top->op, unsigned(sinop));
    EXPECT_EQ(top->operand(1)->op, unsigned(negateop));
    EXPECT_EQ(trees::audit(top), "");
    trees::destruct_tree(&top);
    EXPECT_EQ(bytes(), start);
}

TEST(Nodes, SelectorAndAddressErrors) {
    tree* t = op1(sinop, coord(1));
    t->position = at(7, 2);
    try {
        // A sine has one operand, so selector 2 is out of range. The error carries the node's
        // position, and the tree is still whole for the cleanup below.
        trees::select_operand(t, 2);
        FAIL();
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_script);
        EXPECT_EQ(e.message, "Illegal Leaf Selector");
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 7);
    }
    EXPECT_THROW(trees::select_operand(nullptr, 1), rt_exception);
    trees::destruct_tree(&t);
}

TEST(TreeVectors, GrowthReleaseAndCopy) {
    std::uint64_t start = bytes();
    treevector v;
    EXPECT_EQ(v.append(coord(1)), 1);
    EXPECT_EQ(v.capacity, 10);
    // The first append reserved ten places and this loop fills the other nine, so the eleventh
    // tree forces growth to 20. append returns the 1-based position.
    for (int i = 2; i <= 10; ++i) v.append(coord(2));
    EXPECT_EQ(v.append(coord(3)), 11);
    EXPECT_EQ(v.capacity, 20);
    treevector w;
    w.copy(v);
    EXPECT_EQ(w.count, 11);
    // copy duplicates the trees themselves, so v and w each release their own.
    EXPECT_NE(w[11], v[11]);
    w.replace(1, num(5));
    tree* spare = num(6);
    w.replace(40, spare);  // beyond the count: nothing, the caller keeps the tree
    trees::destruct_tree(&spare);
    EXPECT_EQ(w[1]->constant(), 5);
    treevector x;
    // take hands over the array and leaves w empty, which is why w is missing from the releases at
    // the end.
    x.take(w);
    EXPECT_EQ(w.count, 0);
    EXPECT_EQ(w.items, nullptr);
    // x already holds trees, and the refused create leaves them in place for the later release.
    EXPECT_THROW(x.create(1, 1), rt_exception);

    treevector3 t3;
    t3.Resize(2, 0);
    t3[2].Resize(3, 0);
    t3[2][3].append(add(coord(1), coord(2)));
    t3[1].Create(1, 4);
    treevector2 t2;
    // A deep copy as well: t2 and t3 are both released in full below.
    t2.copy(t3[2]);
    EXPECT_EQ(t2[3].count, 1);
    t3.Resize(9, 0);  // moves the headers
    EXPECT_EQ(t3[2][3][1]->op, unsigned(addop));

    v.release(true);
    x.release(true);
    t2.Release(true);
    t3.Release(true);
    EXPECT_EQ(bytes(), start);
}

TEST(NodeStore, ThreadsKeepTheirOwnCountsAndHandBackNodes) {
    // Each thread builds and frees its own trees; a thread that ends hands its
    // free nodes to the next one, and every count returns to its start.
    auto work = [] {
        // Taken inside the thread, because each thread keeps its own counter.
        std::uint64_t start = bytes();
        for (int round = 0; round < 50; ++round) {
            tree* t = num(0);
            // Each step adds four nodes (sum, product, coordinate, constant), so the tree ends
            // with 1 + 4 * 300 = 1201 nodes and its copy doubles that.
            for (int i = 0; i < 300; ++i) t = add(t, mul(coord(1 + i % 3), num(i)));
            tree* c = trees::copy_tree(t);
            trees::destruct_tree(&t);
            trees::destruct_tree(&c);
        }
        // live_nodes must be zero outright, not just unchanged, so the run on the main thread also
        // fails if an earlier test in the same process left a tree behind.
        return bytes() == start && trees::live_nodes() == 0;
    };
    // Each run writes only its own element, and the array is read after the joins, so no lock is
    // needed.
    bool ok[4] = {};
    std::thread a([&] { ok[0] = work(); }), b([&] { ok[1] = work(); });
    a.join();
    b.join();
    // Started only after a and b have ended, so that the nodes they handed back are there to be
    // reused.
    std::thread c([&] { ok[2] = work(); });
    c.join();
    ok[3] = work();
    for (bool o : ok) EXPECT_TRUE(o);
}

// Double point vectors and point matrices: polyline interpolation,
// tolerant enlisting, the nested append/pop, prints and matrix storage.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/printed_text.h"
#include "base/runtime/rtexception.h"
#include "numeric/geometry/dpointmatrix.h"


// Exercises containers of double points through their results: interpolation against a parameter
// vector, merging of near points, nested vectors, text output and matrix storage. Indices are
// 1-based. The tests share no state, since each builds its own containers. Printed output is
// captured into a string by printed() and mostly compared with literal text, so even a change of
// spacing breaks a test.
TEST(DPointVectors, PolylineInterpolationTable) {
    dpoint3vector p;
    p.append({0, 0, 0});
    p.append({2, 4, 6});
    dvector s(2);
    s[1] = 0;
    s[2] = 1;
    struct Case {
        double t;
        dpoint3 want;
    };
    // Parameters outside 0..1 give the nearer end point instead of extrapolating. The hint carries
    // over between cases while t jumps back and forth, so a stale hint must not alter a result.
    const Case cases[] = {{0.5, {1, 2, 3}}, {-1, {0, 0, 0}}, {3, {2, 4, 6}}, {1, {2, 4, 6}}, {0, {0, 0, 0}}};
    int hint = 0;
    for (const auto& c : cases) EXPECT_EQ(p.interp(c.t, s, &hint), c.want) << c.t;
    dpoint4vector q;
    q.append({0, 0, 0, 1});
    q.append({2, 4, 6, 3});
    // The fourth coordinate is interpolated like the others: (1 + 3) / 2 = 2.
    EXPECT_EQ(q.interp(0.5, s), (dpoint4{1, 2, 3, 2}));
    EXPECT_EQ(q.pop(), (dpoint4{2, 4, 6, 3}));
    q.pop();
    // Popping an empty vector yields a zero point.
    EXPECT_EQ(q.pop(), (dpoint4{}));
}

TEST(DPointVectors, EnlistNear) {
    dpoint3vector v;
    v.append({1, 1, 1});
    EXPECT_EQ(v.enlist_near({1, 1, 1.5}, 0.75), 1);
    EXPECT_EQ(v.enlist_near({1, 1, 1.5}, 0.5), 2);  // 0.5 is not below 0.5
    dpointvector w;
    w.append(1.0, 3.0);
    EXPECT_EQ(w.enlist_near({1.5, 3.0}, 0.75), 1);
    EXPECT_EQ(w.enlist_near({1.5, 3.0}, 0.5), 2);
}

TEST(DPointVectors, NestedAppendEmptyAndPop) {
    dpointvector2 n(8);
    EXPECT_EQ(n.append_empty(), 9);
    EXPECT_EQ(n.capacity(), 16);
    n[9].append({7, 7});
    // The outer pop returns the new count and keeps the inner vector's storage, which the next
    // append_empty hands out again.
    EXPECT_EQ(n.pop(), 8);
    EXPECT_EQ(n.append_empty(), 9);
    EXPECT_EQ(n[9].count(), 1);  // the same inner vector with its old points
    dpointvector2 e;
    EXPECT_EQ(e.pop(), 0);
    std::string s = printed([&](FILE* f) { n.print(f, "N", 3); });
    EXPECT_NE(s.find("N[9]"), std::string::npos);
    EXPECT_EQ(s.find("N(9)"), std::string::npos);  // no line of its own
}

TEST(DPointVectors, Prints) {
    dpoint4vector v;
    v.append({1, 2, 3, 4});
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "P", 3); }), "\n        P\n    1 ( 1.0, 2.0, 3.0, 4.0)\n");
    EXPECT_EQ(printed([&](FILE* f) { dpoint4vector::print_point({1, 2, 3, 4}, f, "Q", "!", 3); }),
              "Q( 1.0, 2.0, 3.0) !");
    EXPECT_EQ(printed([&](FILE* f) { dpoint3vector::print_point({1, 2, 3}, f, "R", "\n", 2); }),
              "R( 1., 2., 3.) \n");
}

TEST(DPointMatrices, StorageAndElementOperations) {
    dpoint3matrix m(2, 3);
    // A 2 x 3 matrix is not square, so set_diag refuses it.
    EXPECT_THROW(m.set_diag({}, {1, 1, 1}), rt_exception);
    m(2, 3) = {1, 2, 3};
    m.Resize(4, 3);
    EXPECT_EQ(m(2, 3), (dpoint3{1, 2, 3}));
    EXPECT_EQ(m(4, 1), (dpoint3{}));
    m.Resize(4, 2);
    EXPECT_EQ(m(2, 2), (dpoint3{}));
    // Moving a matrix onto itself must not release its own storage.
    m.move(m);
    EXPECT_EQ(m.rows(), 4);
    dpointmatrix sq(2, 2);
    sq.set_diag({0, 0}, {1, 1});
    EXPECT_EQ(sq(2, 2), (dpoint{1, 1}));
    EXPECT_EQ(sq(1, 2), (dpoint{0, 0}));
    sq.fill({5, 5});
    EXPECT_EQ(sq(1, 2), (dpoint{5, 5}));
    dpointmatrix moved;
    moved.move(sq);
    // The move hands over the storage, leaving the source with a null pointer.
    EXPECT_EQ(sq.elements(), nullptr);
    EXPECT_EQ(moved(2, 1), (dpoint{5, 5}));
    dpoint4matrix h(1, 1);
    h(1, 1) = {1, 2, 3, 4};
    std::string s = printed([&](FILE* f) { h.print(f, "H", 3, 4); });
    // rfind with position 0 tests that the text starts with this prefix.
    EXPECT_EQ(s.rfind("H\n       1\n     1|(", 0), 0u) << s;
    EXPECT_EQ(s.find("4."), std::string::npos);  // the weight is not printed
    dpoint4matrix e;
    e.Release();
    EXPECT_EQ(e.rows(), 0);
}

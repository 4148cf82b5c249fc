// The periodic table: growth by four and the two ways of copying it.
#include <gtest/gtest.h>

#include "domain/periodic.h"
#include "expr/trees/trees.h"

namespace {

// Fills a periodic table past its first block of four, then copies it once without its edge and
// face lists and once through a number map. Both copies go into the same table.
nvector list_of(std::initializer_list<int> v) {
    nvector l;
    for (int x : v) l.append(std::uint16_t(x));
    return l;
}

TEST(PeriodicTable, GrowthAndCopies) {
    periodic p;
    for (int k = 1; k <= 4; ++k) p.one_more();
    EXPECT_EQ(p.capacity, 4);
    p.one_more();
    EXPECT_EQ(p.capacity, 8);
    p[1].sign = -1;
    p[1].PMAP = trees::make_constant(1);
    for (int e : {3, 4, 7}) p[1].ToEdge.append(std::uint16_t(e));
    p[1].FromFace.append(9);
    p[1].warpto.a[0] = 5;

    periodic q;
    q.copy(p, true, nvector());
    EXPECT_EQ(q.count, 5);
    EXPECT_EQ(q[1].sign, -1);
    ASSERT_NE(q[1].PMAP, nullptr);
    EXPECT_NE(q[1].PMAP, p[1].PMAP);
    EXPECT_TRUE(q[1].ToEdge.empty());
    EXPECT_TRUE(q[1].FromFace.empty());
    EXPECT_EQ(q[1].warpto.a[0], 0);

    // Entry k is the new number of edge k and 0 drops it: 3, 4, 7 become 30, nothing, 70. Face 9
    // comes through unchanged.
    nvector map = list_of({1, 2, 30, 0, 5, 6, 70});
    q.copy(p, false, map);
    ASSERT_EQ(q[1].ToEdge.count(), 2);
    EXPECT_EQ(q[1].ToEdge[1], 30);
    EXPECT_EQ(q[1].ToEdge[2], 70);
    EXPECT_EQ(q[1].FromFace[1], 9);
}

}  // namespace

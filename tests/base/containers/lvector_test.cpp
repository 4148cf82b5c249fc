// lvector list and set members, wrap-around arithmetic, sequences with bad
// steps, and the nested forms.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "base/containers/lvector.h"

namespace {

lvector make(std::initializer_list<int> vals) {
    lvector v;
    for (int x : vals) v.append(x);
    return v;
}
std::vector<int> values(const lvector& v) { return std::vector<int>(v.begin(), v.end()); }

TEST(Lvector, ListAndSetMembers) {
    EXPECT_EQ(lvector().find(4), 0);
    EXPECT_EQ(make({4, 7, 4}).find(4), 1);
    EXPECT_EQ(make({4, 7}).find_abs(-7), 2);
    lvector e = make({4, 7});
    EXPECT_EQ(e.enlist(7), 2);
    EXPECT_EQ(e.enlist(9), 3);
    // Zero cannot be a member of such a list, which fits compact below, where zeros are the gaps
    // to be removed.
    EXPECT_THROW(e.enlist(0), rt_exception);
    EXPECT_EQ(values(e), (std::vector<int>{4, 7, 9}));

    struct Case {
        std::vector<int> in;
        int v;
        std::vector<int> out;
    };
    // The rows cover a value already present, one for the middle, one before the first, one after
    // the last, and an empty list.
    const Case sorted[] = {
        {{1, 3, 5, 8}, 5, {1, 3, 5, 8}}, {{1, 3, 5, 8}, 4, {1, 3, 4, 5, 8}},
        {{1, 3, 5, 8}, 0, {0, 1, 3, 5, 8}}, {{1, 3, 5, 8}, 9, {1, 3, 5, 8, 9}}, {{}, 2, {2}},
    };
    for (const auto& c : sorted) {
        lvector v;
        for (int x : c.in) v.append(x);
        v.insert_sorted(c.v);
        EXPECT_EQ(values(v), c.out);
    }
    lvector all;
    all.insert_sorted_all(make({3, 1, 3, 2}));
    EXPECT_EQ(values(all), (std::vector<int>{1, 2, 3}));

    lvector in;
    // Order comes from the first operand and repeats are dropped: 4 is taken once, 2 is not in the
    // second list, and 9 follows. The return value is the new count.
    EXPECT_EQ(in.intersect(make({4, 2, 4, 9}), make({9, 4})), 2);
    EXPECT_EQ(values(in), (std::vector<int>{4, 9}));
    // Repeats and order do not matter, so the counts alone cannot decide the comparison.
    EXPECT_TRUE(make({1, 2, 2}).same_set(make({2, 1, 1})));
    EXPECT_FALSE(make({1, 2}).same_set(make({1, 2, 3})));
    EXPECT_TRUE(lvector().same_set(lvector()));

    lvector rs = make({1, 2, 3, 4});
    // The last element fills the hole, so the cost does not grow with the length but the order is
    // lost. The argument is a position, whereas remove_value takes a value and keeps the order.
    rs.remove_swap(2);
    EXPECT_EQ(values(rs), (std::vector<int>{1, 4, 3}));
    lvector rv = make({1, 2, 3, 4});
    rv.remove_value(2);
    rv.remove_value(6);
    EXPECT_EQ(values(rv), (std::vector<int>{1, 3, 4}));
    lvector kf = make({5, 6, 7, 8});
    // Positions 0 and 5 are outside 1..4 and leave the list alone. Position 3 drops the two
    // elements before it.
    EXPECT_EQ(kf.keep_from(0), 4);
    EXPECT_EQ(kf.keep_from(5), 4);
    EXPECT_EQ(kf.keep_from(3), 2);
    EXPECT_EQ(values(kf), (std::vector<int>{7, 8}));
    lvector c = make({0, 3, 0, 4, 0});
    c.compact();
    EXPECT_EQ(values(c), (std::vector<int>{3, 4}));
    lvector s = make({3, -1, 3, 2});
    s.sort();
    EXPECT_EQ(values(s), (std::vector<int>{-1, 2, 3, 3}));
    lvector perm;
    make({5, 3, 9, 3}).sort_index(perm);
    EXPECT_EQ(values(perm), (std::vector<int>{2, 4, 1, 3}));
    make({4, 1, 3, 1, 2}).sort_index(perm);
    // The equal values at positions 2 and 4 come out as 4, 2 here but as 2, 4 in the case above,
    // so no caller may count on the order of ties.
    EXPECT_EQ(values(perm), (std::vector<int>{4, 2, 5, 3, 1}));
    lvector().sort_index(perm);
    // An empty source must also empty the permutation left from the previous call.
    EXPECT_EQ(perm.count(), 0);
}

TEST(Lvector, ArithmeticWrapsAndTruncates) {
    lvector a = make({INT_MAX, INT_MIN, 7, -7});
    a.addc(1);
    EXPECT_EQ(values(a), (std::vector<int>{INT_MIN, INT_MIN + 1, 8, -6}));
    lvector m = make({INT_MAX, 65536});
    // (2^31 - 1) * 2^16 = 2^47 - 2^16, whose low 32 bits are -65536. 65536 * 65536 = 2^32 leaves
    // 0.
    m.mulc(65536);
    EXPECT_EQ(values(m), (std::vector<int>{-65536, 0}));
    lvector d = make({7, -7, INT_MIN, 5});
    // Dividing by zero yields 0, and INT_MIN / -1 wraps to INT_MIN. In plain C++ both are
    // undefined, and on x86 the divide instruction traps on them.
    d.div(make({2, 2, -1, 0}));
    EXPECT_EQ(values(d), (std::vector<int>{3, -3, INT_MIN, 0}));
    lvector ab;
    ab.assign_abs(make({-3, 0, 4, INT_MIN}));
    EXPECT_EQ(values(ab), (std::vector<int>{3, 0, 4, INT_MIN}));
    lvector z;
    z.sum(make({1, 2}), make({10, 20}));
    EXPECT_EQ(values(z), (std::vector<int>{11, 22}));
    lvector sw;
    sw.copy_swapped(make({1}));
    // Reversing the four bytes of 1 gives 0x01000000.
    EXPECT_EQ(sw[1], 16777216);
    lvector w = make({1, 2});
    // addw gives 1 + 3 * 1 = 4 and 2 + 3 * 1 = 5; rsubc then takes these from 10, leaving 6 and 5.
    w.addw(3, make({1, 1}));
    w.rsubc(10);
    EXPECT_EQ(values(w), (std::vector<int>{6, 5}));
}

TEST(Lvector, SequenceCountsAreRangeChecked) {
    struct Case {
        int lo, step, hi;
        std::vector<int> want;
    };
    // The end value closes the list even if the step misses it, as in 1, 3, 5, 6. A zero step, or
    // one pointing away from the end, leaves just the end value.
    const Case cases[] = {
        {1, 1, 5, {1, 2, 3, 4, 5}}, {0, 3, 9, {0, 3, 6, 9}}, {1, 1, 1, {1}},
        {1, 2, 6, {1, 3, 5, 6}},    {5, -1, 1, {5, 4, 3, 2, 1}}, {3, 0, 8, {8}},
        {0, 0, 0, {0}},             {5, 1, 1, {1}},
    };
    for (const auto& c : cases) {
        // The vector starts with old elements so that a sequence that appended instead of
        // replacing would show.
        lvector v = make({9, 9});
        v.sequence(c.lo, c.step, c.hi);
        EXPECT_EQ(values(v), c.want) << c.lo << "," << c.step << "," << c.hi;
    }
}

TEST(Lvector, ThreadKbytesTakesTheRegistryCount) {
    lvector v;
    std::uint32_t total = thread_kbytes(v);
    // The registry is read again after the call, so the check relies on no thread context coming
    // or going in between.
    EXPECT_EQ(v.count(), registry.count.load());
    EXPECT_GE(total, 1u);  // every context starts with its own kibibyte
}

TEST(Lvector2, NestedMembersKeepInnerStorage) {
    lvector2 a;
    a.Create(3, 0);
    EXPECT_EQ(a.capacity(), 3);
    for (int i = 1; i <= 3; ++i) a[i].append(i);
    const int* inner = a[2].elements();
    a.Resize(10, -1);
    EXPECT_EQ(a[2].elements(), inner);  // growth moves headers, not storage
    EXPECT_EQ(a[3][1], 3);
    a.clear();
    EXPECT_EQ(a.count(), 10);
    EXPECT_EQ(a[2].count(), 0);
    a[2].append(5);
    // Clearing kept the row's storage, so this append needed no new block and the address taken
    // before the growth still holds.
    EXPECT_EQ(a[2].elements(), inner);
    a.ResizeAll(2, 5);
    EXPECT_EQ(a[1].count(), 5);
    EXPECT_EQ(a[2].count(), 5);
    lvector2 b;
    b.copy_serial(a);
    b[1][1] = 77;
    // The copy has its own storage for each row; sharing would let the 77 show through in a.
    EXPECT_NE(a[1][1], 77);
    lvector2 like;
    like.CreateLike(a);
    EXPECT_EQ(like[2].capacity(), a[2].capacity());
    // CreateLike takes over the shape and not the contents: a[2] holds 5 at this place after the
    // append, while the new vector reads 0.
    EXPECT_EQ(like[2][1], 0);
    lvector2 s;
    s.sum(a, b);
    EXPECT_EQ(s[1][1], a[1][1] + 77);

    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    lvector2 empty(2);
    empty.print_list(f, "L", 3, 4);
    a.Resize(1);
    // set_count changes the count without providing storage. That is enough here because ResizeAll
    // gave the row room for five elements.
    a[1].set_count(2);
    a[1][1] = 4;
    a[1][2] = 5;
    a.print_list(f, "L", 2, 4);
    std::fclose(f);
    // Rows without elements print no line of their own, so the first vector shows only its outer
    // count.
    EXPECT_EQ(std::string(buf, len), "L(2)\nL(1)\nL[1] 4 5\n");
    std::free(buf);
    lvector3 deep(2);
    deep[1].Create(2);
    deep[1][2].append(3);
    // The flag has to pass through both nested levels to reach the storage of deep[1][2].
    deep.Release(true);
    EXPECT_EQ(deep.capacity(), 0);
}

}  // namespace

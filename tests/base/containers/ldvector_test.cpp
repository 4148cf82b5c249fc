// Sparse rows and integer pairs: ordered sets, the position-0 guard and
// the release rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/containers/ldvector.h"

namespace {

std::vector<int> columns(const ldvector& r) {
    std::vector<int> c;
    for (int p = 1; p <= r.count(); ++p) c.push_back(r.column(p));
    return c;
}
// Entries are appended just as given, with no sorting and no check, so a test can build unordered
// rows and rows with column 0. Each value is half its column, so column 6 carries 3.0.
ldvector row(std::initializer_list<int> cols) {
    ldvector r;
    for (int c : cols) r.append(c, c * 0.5);
    return r;
}

TEST(Ldvector, SetKeepsColumnsAscending) {
    ldvector r;
    EXPECT_EQ(r.set(5, 1.0), 1);
    EXPECT_EQ(r.set(2, 2.0), 1);
    EXPECT_EQ(r.set(9, 3.0), 3);
    // Column 5 is already at position 2, so its value is overwritten in place and no second entry
    // appears.
    EXPECT_EQ(r.set(5, 4.0), 2);
    EXPECT_EQ(columns(r), (std::vector<int>{2, 5, 9}));
    EXPECT_EQ(r.value(1), 2.0);
    EXPECT_EQ(r.value(2), 4.0);
    EXPECT_EQ(r.value(3), 3.0);
    EXPECT_EQ(r.set(7, 1.5), 3);
    EXPECT_EQ(columns(r), (std::vector<int>{2, 5, 7, 9}));
}

TEST(Ldvector, EditingMembers) {
    ldvector r = row({2, 5, 9});
    // insert goes by position and does not keep the columns ascending, unlike set. Position count
    // + 1 is accepted as an append, as the next insert shows.
    r.insert(2, 7, 0.5);
    EXPECT_EQ(columns(r), (std::vector<int>{2, 7, 5, 9}));
    r.insert(5, 11, 0.5);
    EXPECT_EQ(columns(r), (std::vector<int>{2, 7, 5, 9, 11}));
    EXPECT_EQ(r.find(4), 0);
    r.remove_column(4);
    EXPECT_EQ(r.count(), 5);
    r.remove_column(7);
    EXPECT_EQ(columns(r), (std::vector<int>{2, 5, 9, 11}));
    ldvector gap = row({3, 0, 6});
    // An entry with column 0 counts as a free place, so the new column goes there instead of to
    // the end.
    EXPECT_EQ(gap.enlist(4, 1.5), 2);
    EXPECT_EQ(columns(gap), (std::vector<int>{3, 4, 6}));
    ldvector full = row({3, 6});
    EXPECT_EQ(full.enlist(4, 1.5), 3);
    // For a column already present enlist returns its position and keeps the old value, 6 * 0.5 =
    // 3.0; the 9.0 is dropped. Use set to overwrite.
    EXPECT_EQ(full.enlist(6, 9.0), 2);
    EXPECT_EQ(full.value(2), 3.0);

    ldvector v;
    v.append(1, 3.0);
    v.append(2, -1.0);
    v.append(3, 2.0);
    lvector perm;
    v.sort_index(perm);
    // The values are 3, -1 and 2, so the ascending order by value is positions 2, 3, 1.
    // sort_by_value then moves the entries themselves into that order, and sort goes back to
    // column order.
    EXPECT_EQ(std::vector<int>(perm.begin(), perm.end()), (std::vector<int>{2, 3, 1}));
    v.sort_by_value();
    EXPECT_EQ(columns(v), (std::vector<int>{2, 3, 1}));
    v.sort();
    EXPECT_EQ(columns(v), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(v.sum(), 4.0);
    // (3 + 1 + 2) / 3 = 2, while the plain sum keeps the sign of -1 and gives 4.
    EXPECT_EQ(v.mean_abs(), 2.0);
    ldvector c;
    c.copy_scaled(v, 2.0);
    EXPECT_EQ(c.value(1), 6.0);
    c.negate();
    EXPECT_EQ(c.value(2), 2.0);
    // A mean over no entries is NaN, so callers have to check for an empty row first.
    EXPECT_TRUE(std::isnan(ldvector().mean_square()));
}

TEST(Ldvector, PositionZeroGuardOnExplicitReleaseOnly) {
    const auto start = current_context()->allocated_bytes.load();
    {
        ldvector r = row({1, 2});
        r.value(0) = 1.0;  // a store below index 1
        try {
            r.release();
            FAIL();
        } catch (const rt_exception& e) {
            EXPECT_STREQ(e.what(), "ldvector[0] corrupt!");
        }
        // The failed release has already put position 0 back to zero, which is why the second
        // release goes through.
        EXPECT_EQ(r.value(0), 0.0);
        EXPECT_EQ(r.count(), 2);  // still allocated
        r.release();
        EXPECT_EQ(r.capacity(), 0);
        llvector p;
        p.append(1, 2);
        p.key(0) = 5;
        EXPECT_THROW(p.release(), rt_exception);
        llvector q;
        // q and the nested row are left corrupt on purpose, so that their destructors meet the
        // damage. A throw from a destructor would end the program.
        q.append(1, 2);
        q.value(0) = 3;
        ldvector2 rows(2);
        rows[1].append(4, 1.0);
        rows[1].key(0) = 9;
    }  // destroying corrupt vectors frees them without raising
    EXPECT_EQ(current_context()->allocated_bytes.load(), start);
}

TEST(Llvector, PairMembers) {
    auto keys = [](const llvector& v) {
        std::vector<int> k;
        for (int p = 1; p <= v.count(); ++p) k.push_back(v.key(p));
        return k;
    };
    llvector s;
    for (int k : {1, 4, 7}) s.append(k, 0);
    s.insert_sorted(4, 9);
    EXPECT_EQ(keys(s), (std::vector<int>{1, 4, 7}));
    // Key 4 was already present, so the new value 9 is ignored.
    EXPECT_EQ(s.value(2), 0);
    s.insert_sorted(5, 9);
    EXPECT_EQ(keys(s), (std::vector<int>{1, 4, 5, 7}));
    llvector e;
    e.append(2, 4);
    e.append(2, 3);
    EXPECT_EQ(e.enlist(2, 3), 2);
    // Both halves of a pair are compared here: (2, 3) is found at position 2, but (2, 5) is new
    // even though key 2 exists.
    EXPECT_EQ(e.enlist(2, 5), 3);
    EXPECT_EQ(e.find_value(5), 3);
    EXPECT_EQ(e.find_key(2), 1);
    e.remove_pair(2, 3);
    EXPECT_EQ(e.count(), 2);
    llvector a, b;
    a.append(1, 2);
    b.append(1, 2);
    b.append(3, 4);
    // append_all does not look for duplicates, so (1, 2) now appears twice, and the new count is
    // returned.
    EXPECT_EQ(a.append_all(b), 3);
    llvector u;
    u.append(3, 1);
    u.append(1, 2);
    u.append(3, 0);
    u.append(2, 5);
    u.sort();  // the exchange sort's order of equal keys
    EXPECT_EQ(keys(u), (std::vector<int>{1, 2, 3, 3}));
    // (3, 1) was appended before (3, 0) but ends up after it, so the sort does not keep the order
    // of equal keys.
    EXPECT_EQ(u.value(3), 0);
    EXPECT_EQ(u.value(4), 1);

    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    llvector().print(f, "pairs", 2, 4);
    ldvector().print(f, "row", 3, 4);
    llvector2 two(1);
    two[1].append(1, 2);
    two.print(f, "t", 1, 4);
    std::fclose(f);
    // An empty llvector still prints the label of its first line, while an empty ldvector prints
    // just the heading.
    EXPECT_EQ(std::string(buf, len), "\n        pairs\n    1 | \n\n        row\n\n        t[1]\n    1 |  (1)2\n");
    std::free(buf);
}

TEST(Ldvector2, NestedRows) {
    ldvector2 m;
    m.ResizeAll(3, 4);
    EXPECT_EQ(m[3].count(), 4);
    m[2].set(3, 1.0);
    ldvector2 c;
    c.copy_serial(m);
    // The four entries made by ResizeAll hold no column 3, so set added a fifth instead of reusing
    // one.
    EXPECT_EQ(c[2].count(), 5);
    ldvector2 like;
    like.CreateLike(m);
    EXPECT_EQ(like[2].capacity(), m[2].capacity());
    m.Release(true);
    EXPECT_EQ(m.count(), 0);
}

}  // namespace

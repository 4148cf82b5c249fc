// The common container design checked once over every vector instance:
// growth sequence, accounting back to its start, contents kept on growth,
// and the misuse texts of views.
#include <gtest/gtest.h>

#include <string>

#include "base/containers/dvector.h"
#include "base/containers/ldvector.h"
#include "base/containers/lvector.h"
#include "base/containers/vecmatrix.h"

namespace {

// Reads the counter of the calling thread's own context, so two readings can be compared when both
// are taken on the same thread.
std::int64_t bytes_now() { return std::int64_t(current_context()->allocated_bytes.load()); }

// How a test appends the value i and reads it back, per family.
template <class V>
struct probe {
    static void put(V& v, int i) { v.append(typename V::value_type(i)); }
    static double get(const V& v, int i) { return double(v[i]); }
};
// Chosen for instances built on pair_vector, whose append takes a key and a value. put stores (i,
// 2i) and get folds both into one number, so a loss in either part shows: for i = 37 it reads 37 +
// 74 / 1000 = 37.074.
template <class Tr>
struct probe<pair_vector<Tr>> {
    using V = pair_vector<Tr>;
    static void put(V& v, int i) { v.append(i, typename V::value_type(2 * i)); }
    static double get(const V& v, int i) { return double(v.key(i)) + double(v.value(i)) / 1000.0; }
};

// An empty fixture: typed tests need a class template, and each TYPED_TEST below runs once for
// every type in Instances, with TypeParam naming it.
template <class V>
class VectorFamily : public ::testing::Test {};
using Instances = ::testing::Types<dvector, lvector, ldvector, llvector>;
TYPED_TEST_SUITE(VectorFamily, Instances);

TYPED_TEST(VectorFamily, GrowthSequenceKeepsEveryElement) {
    using V = TypeParam;
    V v;
    EXPECT_EQ(v.capacity(), 0);
    // From 8 on, each capacity is the one before plus a quarter of it, rounded down, plus 8: 8 + 2
    // + 8 = 18, 18 + 4 + 8 = 30, up to 88 + 22 + 8 = 118. A hundred appends therefore end at the
    // seventh step.
    const int expected[] = {8, 18, 30, 45, 64, 88, 118};
    int seen = 0;
    int last_cap = 0;
    for (int i = 1; i <= 100; ++i) {
        probe<V>::put(v, i);
        if (v.capacity() != last_cap) {
            // Guards the index into expected: with a growth step too many, the test stops here
            // instead of reading past the table.
            ASSERT_LT(seen, 7);
            EXPECT_EQ(v.capacity(), expected[seen++]);
            last_cap = v.capacity();
        }
    }
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(v.count(), 100);
    V w;
    for (int i = 1; i <= 100; ++i) probe<V>::put(w, i);
    for (int i = 1; i <= 100; ++i) EXPECT_EQ(probe<V>::get(v, i), probe<V>::get(w, i));
    EXPECT_EQ(probe<V>::get(v, 37), probe<V>::get(w, 37));
}

TYPED_TEST(VectorFamily, AccountingReturnsToItsStart) {
    using V = TypeParam;
    const std::int64_t start = bytes_now();
    {
        // The inner block ends the vector's life before the last reading, so the storage of the
        // final create has to be given back by the destructor. That create also shows that a
        // released vector can be used again.
        V v;
        v.create(5, 10);
        EXPECT_GT(bytes_now(), start);
        v.resize(20, -1);
        v.resize(3, -1);  // never shrinks
        EXPECT_EQ(v.capacity(), 20);
        v.release();
        EXPECT_EQ(bytes_now(), start);
        v.release();  // twice is harmless
        EXPECT_EQ(v.capacity(), 0);
        v.create(7, 0);
    }  // the destructor releases
    EXPECT_EQ(bytes_now(), start);
}

TYPED_TEST(VectorFamily, ResizeKeepsOldValuesAndZeroesNewStorage) {
    using V = TypeParam;
    V v(7, 10), ref;
    for (int i = 1; i <= 10; ++i) {
        // Sets the write position: append stores at count + 1, so count i - 1 puts value i at
        // position i, first over the initial count of 7 and then up to the capacity of 10. No
        // append needs to grow.
        v.set_count(i - 1);
        probe<V>::put(v, i);
        probe<V>::put(ref, i);
    }
    v.resize(3, -1);
    EXPECT_EQ(v.capacity(), 10);
    v.resize(7, -1);  // the old elements 4..7 show again
    EXPECT_EQ(probe<V>::get(v, 7), probe<V>::get(ref, 7));
    v.resize(40, -1);  // grows: every old position kept, beyond it zero
    // The count was 7 when the vector grew, yet position 10 survives: growth has to copy the whole
    // old capacity, not just the counted elements. For pairs, the 0.0 checks below cover key and
    // value together.
    EXPECT_EQ(probe<V>::get(v, 10), probe<V>::get(ref, 10));
    EXPECT_EQ(probe<V>::get(v, 11), 0.0);
    EXPECT_EQ(probe<V>::get(v, 40), 0.0);
}

// Takes a plain function pointer, so the operations passed in must be captureless lambdas. When
// nothing is raised the result is "no error", which then fails the comparison with the expected
// message.
template <class V>
std::string trap_text(V& v, void (*op)(V&)) {
    try {
        op(v);
    } catch (const rt_exception& e) {
        return e.message;
    }
    return "no error";
}

template <class V>
class ViewFamily : public ::testing::Test {};
using Viewable = ::testing::Types<dvector, lvector>;
TYPED_TEST_SUITE(ViewFamily, Viewable);

TYPED_TEST(ViewFamily, ViewsReadWriteButNeverGrowOrRelease) {
    using V = TypeParam;
    using T = typename V::value_type;
    const std::string name = V::traits::name;
    V owner(12);
    for (int i = 1; i <= 12; ++i) owner[i] = T(i);
    const std::int64_t start = bytes_now();
    {
        // The view covers owner[2] to owner[11], so v[i] is owner[i + 1]. It borrows the storage,
        // and the owner has to outlive it. Doubling through the view turns owner[11] from 11 into
        // 22.
        vector_view<V> view(owner, 2, 10);
        // The checks go through a reference to the plain vector type, so the refusals must also
        // hold in code that does not know it was handed a view.
        V& v = view;
        EXPECT_EQ(v.count(), 10);
        EXPECT_EQ(v[1], T(2));
        v.mulc(T(2));
        EXPECT_EQ(owner[11], T(22));
        EXPECT_EQ(trap_text<V>(v, [](V& x) { x.resize(11, -1); }), "Illegal " + name + " Reference Resize");
        EXPECT_EQ(trap_text<V>(v, [](V& x) { x.release(); }), "Illegal " + name + " Reference Release");
        // All 10 borrowed places are in use, so the append would have to grow; it is refused under
        // the name of the resize it needs.
        EXPECT_EQ(trap_text<V>(v, [](V& x) { x.append(T(1)); }), "Illegal " + name + " Reference Resize");
        // A move would hand o storage that belongs to owner, so it is refused at the source.
        EXPECT_EQ(trap_text<V>(v, [](V& x) { V o; o.move(x); }), "Illegal " + name + " Reference Move");
        // With the count lowered to 4, the append lands at v[5], which is owner[6], and needs no
        // growth.
        v.set_count(4);
        v.append(T(99));  // within the borrowed capacity
        EXPECT_EQ(owner[6], T(99));
    }
    // Neither the view, its refused calls nor its destructor may change the accounting, and the
    // owner keeps its count.
    EXPECT_EQ(bytes_now(), start);
    EXPECT_EQ(owner.count(), 12);
    EXPECT_EQ(owner[12], T(12));  // outside the view
}

// A matrix instance for the template's own checks.
struct imatrix_traits {
    using value_type = std::int32_t;
    // The name goes into the messages of refused operations, as in "Illegal imatrix Reference
    // Resize" below, so the two have to change together.
    static constexpr const char* name = "imatrix";
    static void format(std::string& out, std::int32_t v, int w) { vecdetail::appendf(out, "%*d", w, v); }
};
using imatrix = basic_matrix<imatrix_traits>;

TEST(MatrixTemplate, ShapesKeepElementsAndViewsRefuseChanges) {
    const std::int64_t start = bytes_now();
    {
        // Three rows of four columns with room for ten rows: size() counts the capacity, 10 * 4 =
        // 40, not the rows in use.
        imatrix m(3, 4, 10);
        EXPECT_EQ(m.size(), 40);
        m(3, 4) = 12;
        // Elements lie row by row, so (3, 4) is at offset (3 - 1) * 4 + (4 - 1) = 11.
        EXPECT_EQ(m.elements()[11], 12);
        const int* block = m.elements();
        m.Resize(7, 4, 0);  // within the row capacity: nothing moves
        EXPECT_EQ(m.elements(), block);
        // Twelve rows exceed the row capacity of 10, so new storage of 12 * 4 = 48 elements is
        // needed; old elements keep their places and the new rows are zero.
        m.Resize(12, 4, 0);
        EXPECT_EQ(m.size(), 48);
        EXPECT_EQ(m(3, 4), 12);
        EXPECT_EQ(m(12, 4), 0);
        m.Resize(3, 5, 0);  // another column count reshapes
        // With five columns the offset of (3, 4) becomes 2 * 5 + 3 = 13 instead of 11, so a
        // reshape has to move the elements row by row; copying the block as it stands would
        // misplace them.
        EXPECT_EQ(m(3, 4), 12);
        EXPECT_EQ(m(3, 5), 0);
        imatrix small(2, 3);
        small(2, 3) = 7;
        imatrix big(5, 3, 5);
        // An owning matrix takes on the shape of the source, here going from 5 rows to 2.
        big.copy(small);
        EXPECT_EQ(big.rows(), 2);
        EXPECT_EQ(big(2, 3), 7);
        int storage[8] = {};
        // A view over a plain array cannot change its shape, so copying a 2 x 3 matrix into this 2
        // x 4 view raises. The 2 x 3 view over the same array accepts the copy, and element (2, 3)
        // lands at storage[1 * 3 + 2].
        matrix_view<imatrix> view(storage, 2, 4);
        imatrix& v = view;
        EXPECT_THROW(v.copy(small), rt_exception);  // UNCLE "MATRIX DIMENSION ERROR"
        matrix_view<imatrix> same(storage, 2, 3);
        same.mat().copy(small);
        EXPECT_EQ(storage[5], 7);
        // Each operation has to be refused under its own name, which the loop reuses as the end of
        // the expected message.
        for (const char* what : {"Release", "Resize", "Reshape"}) {
            try {
                if (std::string(what) == "Release") v.Release();
                else if (std::string(what) == "Resize") v.Resize(3, 4, 0);
                else v.Reshape(2, 2, 0);
                FAIL() << what;
            } catch (const rt_exception& e) {
                EXPECT_EQ(e.message, std::string("Illegal imatrix Reference ") + what);
            }
        }
        EXPECT_THROW(m.move(v), rt_exception);
        // A 2 x 3 matrix is not square, so setting its diagonal raises; the 3 x 3 one below
        // accepts it.
        EXPECT_THROW(small.set_diagonal(0, 1), rt_exception);
        imatrix sq(3, 3);
        sq.set_diagonal(0, 1);
        EXPECT_EQ(sq(2, 2) + sq(2, 3), 1);
    }
    EXPECT_EQ(bytes_now(), start);
}

}  // namespace

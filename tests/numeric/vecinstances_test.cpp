// The common container behaviour, typed over every vector instance of the
// float, 16-bit, byte, flag, unsigned, pointer, double-double and point
// families: growth sequence, values kept across growth, accounting back to
// its start, the view misuse messages, and move.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "base/containers/bvector.h"
#include "base/containers/ddvector.h"
#include "base/containers/ivector.h"
#include "base/containers/lvectorpool.h"
#include "base/containers/nvector.h"
#include "base/containers/pvector.h"
#include "base/containers/svector.h"
#include "base/containers/tfvector.h"
#include "base/containers/uvector.h"
#include "base/raised_message.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "numeric/geometry/lpoint.h"
#include "numeric/geometry/npoint.h"
#include "numeric/geometry/spoint.h"

namespace {

// A distinct element value for index i (pointers are never dereferenced).
template <class T>
T value_for(int i) {
    // Index 1 gives address 32, and no index from 0 up gives null. Numbers stay within 1 to 100 so
    // that they fit a signed byte; index 100 therefore gives 1 again.
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(std::uintptr_t(16 * (i + 1)));
    else if constexpr (std::is_arithmetic_v<T>) return T(i % 100 + 1);
    else if constexpr (std::is_same_v<T, ddouble>) return ddouble(i + 1, 1e-30);
    else {
        using C = std::remove_cvref_t<decltype(std::declval<T>().x)>;
        // The presence of z tells the three-coordinate points from the flat ones. The cast to C
        // avoids a narrowing error inside the braces when coordinates are shorter than int.
        if constexpr (requires(T t) { t.z; }) return T{C(i % 100), 1, 2};
        else return T{C(i % 100), 1};
    }
}

}  // namespace

template <class V>
class VectorInstance : public testing::Test {};
using VectorInstances =
    testing::Types<svector, ivector, bvector, tfvector, uvector, nvector, pvector, lvectorv, ddvector, spointvector,
                   spoint3vector, lpointvector, lpoint3vector, npointvector>;
TYPED_TEST_SUITE(VectorInstance, VectorInstances);

TYPED_TEST(VectorInstance, GrowthKeepsValuesAndAccountingReturns) {
    using T = typename TypeParam::value_type;
    // Other live objects may already be counted in the context, so the test compares differences
    // from this value.
    const std::uint64_t start = current_context()->allocated_bytes;
    {
        TypeParam v;
        // Each capacity is the one before plus a quarter of it, rounded down, plus 8: 18 + 4 + 8 =
        // 30, and 88 + 22 + 8 = 118.
        const int expected_caps[] = {8, 18, 30, 45, 64, 88, 118};
        int next = 0;
        for (int i = 1; i <= 100; ++i) {
            int before = v.capacity();
            EXPECT_EQ(v.append(value_for<T>(i)), i);
            if (v.capacity() != before) {
                // Stops the test before an eighth growth would index past the end of
                // expected_caps.
                ASSERT_LT(next, 7);
                EXPECT_EQ(v.capacity(), expected_caps[next++]);
                for (int j = 1; j <= i; ++j) ASSERT_TRUE(v[j] == value_for<T>(j)) << j;
            }
        }
        EXPECT_EQ(next, 7);
        // The storage has one element more than the capacity, so 118 counts as 119. The resize to
        // capacity 20 further down counts as 21 in the same way.
        EXPECT_EQ(current_context()->allocated_bytes, start + 119 * sizeof(T));
        // Lowering and raising the count brings the old values back.
        v.resize(3, -1);
        v.resize(50, -1);
        EXPECT_TRUE(v[50] == value_for<T>(50));
        TypeParam w;
        w.move(v);
        EXPECT_EQ(v.count(), 0);
        EXPECT_EQ(v.capacity(), 0);
        EXPECT_EQ(w.count(), 50);
        w.create(5, 2);
        EXPECT_EQ(w.capacity(), 5);
        // create starts afresh: the capacity is exactly 5 and the moved values are gone.
        EXPECT_TRUE(w[5] == T{});
        w.release();
        // The second release finds an empty vector and must not subtract its bytes from the
        // accounting again.
        w.release();
        EXPECT_EQ(current_context()->allocated_bytes, start);
        w.resize(10, 20);
        EXPECT_EQ(current_context()->allocated_bytes, start + 21 * sizeof(T));
    }
    // w still held 21 elements when the scope closed, so this checks that the destructors give
    // their bytes back too.
    EXPECT_EQ(current_context()->allocated_bytes, start);
}

TYPED_TEST(VectorInstance, ViewsRefuseResizeAndRelease) {
    using T = typename TypeParam::value_type;
    const std::string name = TypeParam::traits::name;
    T store[10] = {};
    // The view works directly on store. Its indices start at 1, so v[3] is store[2].
    vector_view<TypeParam> view(store, 10);
    TypeParam& v = view;
    v[3] = value_for<T>(3);
    EXPECT_TRUE(store[2] == value_for<T>(3));
    EXPECT_EQ(raised_message([&] { v.resize(20); }), "Illegal " + name + " Reference Resize");
    // The view is full with 10 elements, so append has to grow it and meets the same refusal as
    // resize.
    EXPECT_EQ(raised_message([&] { v.append(T{}); }), "Illegal " + name + " Reference Resize");
    EXPECT_EQ(raised_message([&] { v.release(); }), "Illegal " + name + " Reference Release");
    EXPECT_EQ(v.count(), 10);
    EXPECT_TRUE(store[2] == value_for<T>(3));
}

// The integer matrices, typed over the 32-bit, byte and 16-bit element:
// creation and accounting, growth that keeps rows in place, reshaping,
// copies onto views, diagonals, fills and the prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/containers/bvector.h"
#include "base/containers/lmatrix.h"
#include "base/printed_text.h"
#include "base/raised_message.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "numeric/geometry/npoint.h"

namespace {

// Runs the same checks on three integer matrix types, then compares printed text for lmatrix
// alone. The helper gives each element the value 10 * row + column, so (3, 4) holds 34 and a
// misplaced element shows up by its value. The typed tests follow matrices through growth,
// reshaping, copying and moving, and compare the context's byte count before and after a matrix's
// lifetime.
template <class M>
void number(M& m) {
    for (int i = 1; i <= m.rows(); ++i)
        for (int j = 1; j <= m.cols(); ++j) m(i, j) = typename M::value_type(10 * i + j);
}

}  // namespace

template <class M>
class IntMatrix : public testing::Test {};
using IntMatrices = testing::Types<lmatrix, bmatrix, nmatrix>;
TYPED_TEST_SUITE(IntMatrix, IntMatrices);

TYPED_TEST(IntMatrix, CreateResizeReshapeAndAccounting) {
    using T = typename TypeParam::value_type;
    // Taken before the inner block, whose end destroys the matrix, so that the last check sees its
    // memory returned.
    const std::uint64_t start = current_context()->allocated_bytes;
    {
        // Three rows in use with room for ten: size() counts the reserve, 10 * 4 = 40.
        TypeParam m(3, 4, 10);
        EXPECT_EQ(m.size(), 40);
        EXPECT_EQ(current_context()->allocated_bytes, start + 40 * sizeof(T));
        number(m);
        EXPECT_EQ(m.elements()[11], T(34));  // (3, 4) is the twelfth stored element
        const T* block = m.elements();
        m.Resize(7, 4, 10);
        EXPECT_EQ(m.elements(), block);  // room was reserved: nothing moves
        m.Resize(2, 4);
        m.Resize(3, 4);
        EXPECT_EQ(m(3, 4), T(34));  // fewer rows and back show the old rows
        // Twelve rows exceed the reserve of ten, so the storage must grow, to 12 * 4 = 48 without
        // spare rows.
        m.Resize(12, 4, 0);
        EXPECT_EQ(m.size(), 48);
        EXPECT_EQ(m(3, 4), T(34));
        EXPECT_EQ(m(12, 4), T(0));
        m.Resize(3, 5, 0);  // another column count reshapes
        // Elements keep their row and column, not their place in storage: (2, 4) goes from index 7
        // to index 8.
        EXPECT_EQ(m(2, 4), T(24));
        EXPECT_EQ(m(2, 5), T(0));
        m.fill(T(7));
        EXPECT_EQ(m.elements()[m.size() - 1], T(7));  // spare rows too
    }
    EXPECT_EQ(current_context()->allocated_bytes, start);
}

TYPED_TEST(IntMatrix, CopiesDiagonalsAndViews) {
    using T = typename TypeParam::value_type;
    TypeParam a(2, 3), b(5, 3, 5);
    number(a);
    b.copy(a);
    EXPECT_EQ(b.rows(), 2);
    EXPECT_EQ(b(2, 3), T(23));
    T store[8] = {};
    matrix_view<TypeParam> v(store, 2, 3);
    TypeParam& view = v;
    view.copy(a);
    EXPECT_EQ(store[5], T(23));
    // The store has room for 2 x 4, but a view cannot take on the 2 x 3 shape as b did above.
    matrix_view<TypeParam> wrong(store, 2, 4);
    EXPECT_EQ(raised_message([&] { wrong.mat().copy(a); }), "MATRIX DIMENSION ERROR");
    const std::string name = TypeParam::traits::name;
    EXPECT_EQ(raised_message([&] { view.Resize(4, 3); }), "Illegal " + name + " Reference Resize");
    EXPECT_EQ(raised_message([&] { view.Reshape(4, 4); }), "Illegal " + name + " Reference Reshape");
    EXPECT_EQ(raised_message([&] { view.Release(); }), "Illegal " + name + " Reference Release");
    // The refused move must leave a intact, since its values are read again through c below.
    EXPECT_EQ(raised_message([&] { a.move(view); }), "Move(reference) is illegal.");

    TypeParam id(3, 3);
    id.set_diagonal(T(0), T(1));
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(id(i, j), T(i == j)) << i << "," << j;
    // A 2 x 3 matrix is not square, so it is refused.
    EXPECT_EQ(raised_message([&] { a.set_diagonal(T(0), T(1)); }), "MATRIX DIMENSION ERROR");
    TypeParam c;
    c.move(a);
    EXPECT_EQ(c(2, 3), T(23));
    EXPECT_EQ(a.size(), 0);
}

TEST(IntMatrix, Prints) {
    lmatrix m(2, 3);
    number(m);
    // Width 3 gives four characters a column. Blocks of two columns split the three into 1-2 and
    // 3, with the row numbers repeated.
    EXPECT_EQ(printed([&](FILE* f) {
                  m.print(f, "M", 3);
                  m.print_blocks(f, "B", 3, 2);
              }),
              "M\n  11  12  13\n  21  22  23\n"
              "B\n       1   2\n     1|  11  12\n     2|  21  22\n       3\n     1|  13\n     2|  23\n");
}

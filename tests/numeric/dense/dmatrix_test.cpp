// The dense matrix: storage growth, views, element-wise arithmetic with
// shape extension, products against hand results, and the printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/printed_text.h"
#include "base/raised_message.h"
#include "base/runtime/rtexception.h"
#include "numeric/dense/dmatrix.h"

namespace {
// A matrix from rows of values.
dmatrix make(std::initializer_list<std::initializer_list<double>> rows) {
    // The first row fixes the column count, so the list must not be empty and no later row may be
    // longer than the first.
    int r = int(rows.size()), c = int(rows.begin()->size());
    dmatrix m(r, c);
    int i = 1;
    for (auto& row : rows) {
        int j = 1;
        for (double v : row) m(i, j++) = v;
        ++i;
    }
    return m;
}

// The shape is asserted before entries are read, so a wrong size cannot lead to reads out of
// range. A failed ASSERT leaves only this helper, and the calling test goes on. The default
// tolerance of 0 demands equal values.
void expect_matrix(const dmatrix& m, std::initializer_list<std::initializer_list<double>> rows, double tol = 0) {
    ASSERT_EQ(m.rows(), int(rows.size()));
    int i = 1;
    for (auto& row : rows) {
        ASSERT_EQ(m.cols(), int(row.size()));
        int j = 1;
        // The index has already been advanced when the message is built, hence j - 1.
        for (double v : row) EXPECT_NEAR(m(i, j++), v, tol) << "(" << i << "," << j - 1 << ")";
        ++i;
    }
}

}  // namespace

TEST(DMatrix, StorageGrowthAndSpareRows) {
    // The inner block makes the matrices go out of scope before the byte count is read again, so
    // storage they failed to give back would show as a difference.
    auto before = current_context()->allocated_bytes.load();
    {
        dmatrix m;
        m.Create(0, 0, 0);
        EXPECT_EQ(m.elements(), nullptr);
        // The third argument reserves rows: 3 are in use but 5 are allocated, and size() counts
        // the allocation, 5 * 4 = 20, not 12.
        m.Resize(3, 4, 5);
        EXPECT_EQ(m.size(), 20);
        EXPECT_EQ(m.row_capacity(), 5);
        const double* block = m.elements();
        m.Resize(5, 4, 0);
        EXPECT_EQ(m.elements(), block);  // within the row capacity: nothing moves

        dmatrix a(4, 3);
        a(3, 1) = 31;
        a(4, 3) = 43;
        // Shrinking only lowers the row count. Growing again does not clear the regained rows, so
        // code that needs zeros there must set them itself.
        a.Resize(2, 3, 0);
        a.Resize(4, 3, 0);
        EXPECT_EQ(a(3, 1), 31);  // spare rows keep their values
        EXPECT_EQ(a(4, 3), 43);

        dmatrix b = make({{1, 2, 3}, {4, 5, 6}});
        // Widening changes the row stride: the 4 at (2, 1) moves from offset 3 to offset 5. The
        // new columns read as zero.
        b.Resize(2, 5, 0);
        expect_matrix(b, {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}});
    }
    EXPECT_EQ(current_context()->allocated_bytes.load(), before);
}

TEST(DMatrix, SizeOverflowRaises) {
    dmatrix m;
    // 10^10 elements do not fit a 32-bit int. The request raises before any block is attached, so
    // the matrix stays empty.
    EXPECT_THROW(m.Create(100000, 100000, 0), rt_exception);
    EXPECT_EQ(m.elements(), nullptr);
}

TEST(DMatrix, ViewsAndCopies) {
    double store[6] = {1, 2, 3, 4, 5, 6};
    // The view lays a 2 x 3 matrix over the caller's array row by row, so (2, 1) is store[3] = 4.
    matrix_view<dmatrix> v(store, 2, 3);
    dmatrix& view = v;
    EXPECT_EQ(view(2, 1), 4);
    dmatrix other = make({{1, 2}, {3, 4}});
    // A view's shape is tied to memory it does not own. A copy of another shape raises even though
    // four values would fit in six, and so do releasing and growing it.
    EXPECT_THROW(view.copy(other), rt_exception);
    EXPECT_THROW(view.Release(), rt_exception);
    EXPECT_THROW(view.Resize(3, 3, 0), rt_exception);
    dmatrix target;
    target.copy(view);
    expect_matrix(target, {{1, 2, 3}, {4, 5, 6}});
    // A move hands over the block itself, which a view cannot give away. The refused move leaves
    // target intact, as the 6 read after the next move shows.
    EXPECT_THROW(target.move(view), rt_exception);
    dmatrix moved;
    moved.move(target);
    EXPECT_EQ(target.elements(), nullptr);
    EXPECT_EQ(moved(2, 3), 6);
}

TEST(DMatrix, ElementOperations) {
    dmatrix m = make({{1, 2}, {4, 3}});
    // Each off-diagonal pair becomes its mean: (2 + 4) / 2 = 3.
    m.symmetrize();
    expect_matrix(m, {{1, 3}, {3, 3}});
    m.transpose_square();
    m.scale(2);
    expect_matrix(m, {{2, 6}, {6, 6}});
    // The argument is a sign factor, as returned by the LU routine: -1 * 2 * 6 = -12.
    EXPECT_EQ(m.diag_product(-1), -12);
    dvector v(2);
    v[1] = 1;
    v[2] = 10;
    // Column j is multiplied by v[j], so only column 2 grows tenfold; scale_rows then does the
    // same to row 2.
    m.scale_columns(v);
    expect_matrix(m, {{2, 60}, {6, 60}});
    m.scale_rows(v);
    expect_matrix(m, {{2, 60}, {60, 600}});
    // The first argument fills the off-diagonal entries and the second the diagonal, so all
    // previous contents are replaced.
    m.set_diag(0, 1);
    expect_matrix(m, {{1, 0}, {0, 1}});
    m.negate();
    expect_matrix(m, {{-1, 0}, {0, -1}});
    EXPECT_EQ(raised_message([] {
                  dmatrix a(2, 3);
                  a.set_diag(0, 1);
              }),
              "MATRIX DIMENSION ERROR");
}

TEST(DMatrix, ElementwiseExtension) {
    dmatrix a = make({{1, 2}, {3, 4}});
    dmatrix b = make({{10}, {20}, {30}});
    // The result takes the larger row and column counts, 3 x 2, and entries an operand lacks count
    // as zero: (3, 1) is 0 + 30.
    a.add(b);
    expect_matrix(a, {{11, 2}, {23, 4}, {30, 0}});
    dmatrix c = make({{1, 2}, {3, 4}});
    c.addw(-2, make({{1, 1}, {1, 1}}));
    expect_matrix(c, {{-1, 0}, {1, 2}});
    // Zero extension applies to products too: only (1, 1) meets the 2, and the rest are multiplied
    // by 0.
    c.emul(make({{2}}));
    expect_matrix(c, {{-2, 0}, {0, 0}});
    dmatrix s;
    // The weight belongs to the second operand: (1, 1) = 1 + 3 * 1 = 4 and (2, 1) = 0 + 3 * 1 = 3.
    s.sumw(make({{1, 2}}), 3, make({{1}, {1}}));
    expect_matrix(s, {{4, 2}, {3, 0}});
    // The target may be an operand.
    dmatrix t = make({{1, 2}});
    // The target grows from 1 x 2 to 2 x 2 while it is also an operand, so its old values must
    // survive the resize.
    t.sum(t, make({{1}, {1}}));
    expect_matrix(t, {{2, 2}, {1, 0}});
    dmatrix e;
    e.emul3(make({{1, 2}, {3, 4}}), make({{2, 2}, {2, 2}}));
    expect_matrix(e, {{2, 4}, {6, 8}});
    // Unlike the sums, emul3 does not extend shapes: its operands must agree in size, and the
    // target must not be one of them.
    EXPECT_EQ(raised_message([] {
                  dmatrix x(2, 2), y(2, 3), z;
                  z.emul3(x, y);
              }),
              "MATRIX DIMENSION ERROR");
    EXPECT_EQ(raised_message([] {
                  dmatrix x(2, 2), y(2, 2);
                  x.emul3(x, y);
              }),
              "MATRIX OVERWRITE");
}

TEST(DMatrix, Products) {
    dmatrix a = make({{1, 2, 3}, {4, 5, 6}});
    dvector x(3), y;
    x[1] = 1;
    x[2] = 0;
    x[3] = -1;
    // Row 1 gives 1 - 3 = -2 and row 2 gives 4 - 6 = -2. Adding the product again gives -4, and
    // subtracting it returns to -2.
    a.mv(y, x);
    ASSERT_EQ(y.count(), 2);
    EXPECT_EQ(y[1], -2);
    EXPECT_EQ(y[2], -2);
    a.mv_add(y, x);
    EXPECT_EQ(y[1], -4);
    a.mv_sub(y, x);
    EXPECT_EQ(y[2], -2);
    dvector z(2), w;
    z[1] = 1;
    z[2] = 2;
    // The transposed product is sized by the columns: w[1] = 1 * 1 + 4 * 2 = 9 and w[3] = 3 + 12 =
    // 15.
    a.mtv(w, z);
    ASSERT_EQ(w.count(), 3);
    EXPECT_EQ(w[1], 9);
    EXPECT_EQ(w[3], 15);
    a.mtv_sub(w, z);
    EXPECT_EQ(w[2], 0);
    EXPECT_THROW(a.mtv(w, x), rt_exception);  // needs 2 entries
    EXPECT_THROW(a.mv(w, z), rt_exception);   // needs 3 entries

    dmatrix b = make({{1, 0}, {0, 1}, {1, 1}});
    dmatrix c;
    dmatrix::mul(c, a, b);
    expect_matrix(c, {{4, 5}, {10, 11}});
    // The same target is reused as the result goes from 2 x 2 to 3 x 3 and back, so each product
    // must set the shape itself.
    dmatrix::mul_tn(c, a, a);
    expect_matrix(c, {{17, 22, 27}, {22, 29, 36}, {27, 36, 45}});
    dmatrix::mul_nt(c, a, a);
    expect_matrix(c, {{14, 32}, {32, 77}});
    dmatrix::transpose(c, a);
    expect_matrix(c, {{1, 4}, {2, 5}, {3, 6}});
    // The product reads its operands while it writes the target, so a target that is also an
    // operand is refused.
    EXPECT_EQ(raised_message([] {
                  dmatrix p(2, 2), q(2, 2);
                  dmatrix::mul(p, p, q);
              }),
              "MATRIX OVERWRITE");
    EXPECT_EQ(raised_message([] {
                  dmatrix p(2, 3), q(2, 2), r;
                  dmatrix::mul(r, p, q);
              }),
              "MATRIX DIMENSION ERROR");

    dvector2 X(3), Y;
    for (int j = 1; j <= 3; ++j) {
        X[j].resize(2);
        X[j][1] = j;
        X[j][2] = 1;
    }
    // The entries of X are vectors (j, 1), and each component is multiplied through separately:
    // Y[1] = (14, 6) and Y[2] = (32, 15).
    a.mv2(Y, X);
    ASSERT_EQ(Y.count(), 2);
    EXPECT_EQ(Y[1][1], 14);  // 1*1 + 2*2 + 3*3
    EXPECT_EQ(Y[2][2], 15);
    dvector2 Z;
    a.mtv2(Z, Y);
    ASSERT_EQ(Z.count(), 3);
    EXPECT_EQ(Z[1][2], 6 + 4 * 15);
}

TEST(DMatrix, Printers) {
    dmatrix m(3, 10);
    std::string s = printed([&](FILE* f) { m.print(f, "M", 4, 4); });
    EXPECT_EQ(s.substr(0, 2), "M\n");
    int blocks = 0, lines = 0;
    // The walk relies on each line, the last included, ending in a newline. Column headings start
    // with four blanks and have no bar, which tells them from matrix rows.
    for (size_t p = 0; p < s.size();) {
        size_t e = s.find('\n', p);
        std::string line = s.substr(p, e - p);
        if (line.rfind("    ", 0) == 0 && line.find('|') == std::string::npos) ++blocks;
        ++lines;
        p = e + 1;
    }
    EXPECT_EQ(blocks, 3);  // columns 1-4, 5-8, 9-10
    // One title line, then three blocks of a heading and three rows: 1 + 3 * 4 = 13.
    EXPECT_EQ(lines, 1 + 3 * 4);
    EXPECT_NE(s.find("    " + std::string("    9   10\n")), std::string::npos) << s;
    dmatrix e = make({{1, 2}});
    EXPECT_EQ(printed([&](FILE* f) { e.print_all(f, "E", 3); }), "E\n  1.0  2.0\n");
    const double arr[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    // The argument 1 is the last index printed, counted from 0, so two rows and two columns appear
    // and the values 3, 4, 7 and 8 are left out.
    EXPECT_EQ(printed([&](FILE* f) { print_array4(f, arr, 1, "A"); }), "A\n 1 2\n 5 6\n");
    const unsigned char rec[2] = {0, 3};
    const double vals[3] = {1, 2.5, 3};
    EXPECT_EQ(printed([&](FILE* f) { print_values(rec, f, vals, "V:"); }), "V: 1 2.5 3\n");
}

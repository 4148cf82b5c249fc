// Shape functions of every basis: interpolation at the nodes, partition of
// unity, exact derivatives against finite differences, polynomial
// reproduction, the sub-cell tables, and the known values of each basis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "fem/elements/basis.h"
#include "fem/raises.h"
#include "fem/elements/shapefun.h"

using namespace fem;

namespace {

// A natural point of dimension d with random coordinates summing to 1.
void random_point(std::mt19937& g, int d, double* b) {
    // The lower bound of 0.05 keeps every coordinate at least 0.05 / 3.05, about 0.016, after the
    // division by the sum. A step of 1e-5 from such a point therefore stays inside the cell.
    std::uniform_real_distribution<double> u(0.05, 1.0);
    double s = 0;
    // All four entries are cleared first, so those beyond index d are zero for a line or a
    // triangle, which the polynomial test relies on.
    for (int k = 0; k < 4; ++k) b[k] = 0;
    for (int k = 0; k <= d; ++k) s += (b[k] = u(g));
    for (int k = 0; k <= d; ++k) b[k] /= s;
}

// The point moved by h along xi_r (b_r up, b_{d+1} down).
void shifted(const double* b, double* out, int d, int r, double h) {
    for (int k = 0; k < 4; ++k) out[k] = b[k];
    out[r] += h;
    // The last coordinate gives back what b_r gained, so the sum stays 1. This is the convention
    // of the derivative tables: b_{d+1} is eliminated and the first d coordinates are independent.
    out[d] -= h;
}

// The second derivatives of a selector along (r, s), 0-based, into h.
void hessian(const double* b, basis_selector s, int d, int r, int c, dvector& h) {
    dvector a, bb, cc, dd, e, f;
    if (d == 1) {
        basisfun::shape_hessian_1d(b, a, s);
        h.copy(a);
        return;
    }
    if (d == 2) {
        basisfun::shape_hessian_2d(b, a, bb, cc, s);
        // The 2D outputs arrive in the order 11, 12, 22, and the symmetric table of pointers lets
        // (r, c) and (c, r) find the same vector.
        const dvector* t[2][2] = {{&a, &bb}, {&bb, &cc}};
        h.copy(*t[r][c]);
        return;
    }
    basisfun::shape_hessian_3d(b, a, bb, cc, dd, e, f, s);
    // The 3D order is 11, 12, 13, 22, 23, 33, the upper triangle by rows, so (2, 1) picks e just
    // as (1, 2) does.
    const dvector* t[3][3] = {{&a, &bb, &cc}, {&bb, &dd, &e}, {&cc, &e, &f}};
    h.copy(*t[r][c]);
}

}  // namespace

TEST(ShapeFunctions, EveryBasisAgainstItsInvariants) {
    std::mt19937 g(7);
    for (int s = 0; s < basis_count; ++s) {
        SCOPED_TRACE(basis_name[s]);
        const basis_selector sel = basis_selector(s);
        const int n = basis_nodes[s], d = basis_dimension[s];
        // The comparison relies on the order of the selectors: those after tet20 have neither a
        // unit sum nor second derivatives, and take the other branches below.
        const bool lagrange = s <= tet20;
        dvector v, vp, vm;
        dmatrix D;
        // Kronecker property at the nodes.
        if (s >= 1 && s <= tet20)
            for (int k = 1; k <= n; ++k) {
                // Node numbers and the entries of v count from 1, while the coordinates within a
                // node count from 0.
                basisfun::shape_values(basis_node_coords[s][k], v, sel);
                for (int j = 1; j <= n; ++j) EXPECT_NEAR(v[j], j == k ? 1.0 : 0.0, 1e-14) << k << "," << j;
            }
        for (int trial = 0; trial < 5; ++trial) {
            double b[4], bp[4], bm[4];
            random_point(g, d, b);
            EXPECT_EQ(basisfun::shape_values(b, v, sel), n);
            EXPECT_EQ(basis::shape_derivatives(b, D, sel), n);
            ASSERT_EQ(D.rows(), d);
            double sum = 0;
            for (int j = 1; j <= n; ++j) {
                sum += v[j];
                // The single-function entry point is held to the vector one within a few units in
                // the last place, at every random point.
                EXPECT_DOUBLE_EQ(basis::shape_value(b, j, sel), v[j]);
            }
            if (lagrange) {
                // The others need not sum to 1: trierr3 has the values 1, 0.5 and 0.5 at (0.5,
                // 0.25, 0.25), a sum of 2.
                EXPECT_NEAR(sum, 1.0, 1e-13);
            }
            const double h = 1e-5;
            for (int r = 0; r < d; ++r) {
                double dsum = 0;
                shifted(b, bp, d, r, h);
                shifted(b, bm, d, r, -h);
                basisfun::shape_values(bp, vp, sel);
                basisfun::shape_values(bm, vm, sel);
                for (int j = 1; j <= n; ++j) {
                    dsum += D(r + 1, j);
                    // A central difference has a truncation error of order h^2 = 1e-10 and a
                    // rounding error near 1e-16 / 1e-5 = 1e-11, so the tolerance of 1e-7 leaves
                    // room for large third derivatives. It scales with the derivative once that
                    // exceeds 1.
                    EXPECT_NEAR(D(r + 1, j), (vp[j] - vm[j]) / (2 * h), 1e-7 * (1 + std::fabs(D(r + 1, j))));
                }
                if (lagrange) {
                    // Differentiating a sum that is constantly 1 gives 0 along each direction.
                    EXPECT_NEAR(dsum, 0.0, 1e-12);
                }
                if (!lagrange) continue;
                // Second derivatives against differences of the first.
                dmatrix Dp, Dm;
                // The points are moved along r and row c of the first derivatives is differenced,
                // which gives the mixed derivative (r, c). As both loops run over all d
                // directions, each mixed pair is tested in both orders.
                basis::shape_derivatives(bp, Dp, sel);
                basis::shape_derivatives(bm, Dm, sel);
                for (int c = 0; c < d; ++c) {
                    dvector H;
                    hessian(b, sel, d, r, c, H);
                    for (int j = 1; j <= n; ++j)
                        EXPECT_NEAR(H[j], (Dp(c + 1, j) - Dm(c + 1, j)) / (2 * h), 1e-6 * (1 + std::fabs(H[j])));
                }
            }
        }
        if (!lagrange) {
            double b[4];
            random_point(g, d, b);
            dvector h[6];
            // Only the call that fits the dimension is made, because the number of output vectors
            // differs: 1, 3 or 6.
            auto second = [&] {
                if (d == 1) basisfun::shape_hessian_1d(b, h[0], sel);
                if (d == 2) basisfun::shape_hessian_2d(b, h[0], h[1], h[2], sel);
                if (d == 3) basisfun::shape_hessian_3d(b, h[0], h[1], h[2], h[3], h[4], h[5], sel);
            };
            EXPECT_TRUE(raises(second, "ILLEGAL BASIS=" + std::to_string(s)));
            EXPECT_EQ(h[0].count(), n);  // the outputs are sized before the error
        }
    }
}

TEST(ShapeFunctions, ReproducePolynomialsOfTheirOrder) {
    // A polynomial of the given degree in the natural coordinates.
    auto poly = [](const double* b, int degree) {
        // One formula serves lines, triangles and tetrahedra, since b[2] and b[3] are zero where
        // the cell has fewer coordinates and their terms drop out.
        double p = 0.3 + 0.7 * b[0] - 1.1 * b[1] + 0.4 * b[2];
        if (degree >= 2) p += 1.3 * b[0] * b[1] - 0.9 * b[1] * b[1] + 0.6 * b[2] * b[3] + 0.5 * b[0] * b[0];
        if (degree >= 3) p += 2.1 * b[0] * b[1] * b[2] - 0.8 * b[1] * b[1] * b[1] + 1.7 * b[0] * b[0] * b[3];
        return p;
    };
    struct Case { basis_selector s; int degree; };
    const Case cases[] = {{lin2, 1}, {lin3, 2}, {lin4, 3}, {tri3, 1}, {tri6, 2}, {tri9, 2},
                          {tri10, 3}, {tet4, 1}, {tet10, 2}, {tet20, 3}};
    std::mt19937 g(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(basis_name[c.s]);
        int n = basis_nodes[c.s], d = basis_dimension[c.s];
        for (int trial = 0; trial < 4; ++trial) {
            double b[4];
            random_point(g, d, b);
            dvector v;
            basisfun::shape_values(b, v, c.s);
            double interp = 0;
            // The polynomial is sampled at the nodes and recombined with the shape values. The
            // result equals the polynomial at b, up to rounding, only if the basis spans it.
            for (int j = 1; j <= n; ++j) interp += v[j] * poly(basis_node_coords[c.s][j], c.degree);
            EXPECT_NEAR(interp, poly(b, c.degree), 1e-12);
        }
    }
    // tri9 lacks the bubble, so the cubic b1 b2 b3 is not reproduced.
    double b[4] = {0.2, 0.3, 0.5, 0};
    dvector v;
    basisfun::shape_values(b, v, tri9);
    double interp = 0;
    for (int j = 1; j <= 9; ++j) {
        const double* x = basis_node_coords[tri9][j];
        interp += v[j] * x[0] * x[1] * x[2];
    }
    // The exact value is 0.2 * 0.3 * 0.5 = 0.03. All nine nodes lie on the sides, where one
    // coordinate is zero, so each sampled product vanishes and the interpolant is 0.
    EXPECT_GT(std::fabs(interp - 0.03), 1e-3);
}

TEST(ShapeFunctions, KnownValues) {
    dvector v;
    dmatrix D;
    const double lin3_point[4] = {0.3, 0.7, 0, 0};
    basisfun::shape_values(lin3_point, v, lin3);
    // With b = (0.3, 0.7) the vertex functions b(2b - 1) give 0.3 * -0.4 and 0.7 * 0.4, and the
    // middle one gives 4 * 0.3 * 0.7.
    EXPECT_NEAR(v[1], -0.12, 1e-15);
    EXPECT_NEAR(v[2], 0.28, 1e-15);
    EXPECT_NEAR(v[3], 0.84, 1e-15);
    const double tri6_point[4] = {0.2, 0.3, 0.5, 0};
    basis::shape_derivatives(tri6_point, D, tri6);
    // Entry 1 of row1 is 4 b1 - 1 = -0.2. Entry 5 belongs to 4 b3 b1, whose derivative along xi_1
    // is 4 (b3 - b1) = 1.2 because b3 falls as b1 rises. Each row sums to 0.
    const double row1[] = {-0.2, 0, -1, -1.2, 1.2, 1.2}, row2[] = {0, 0.2, -1, 0.8, -0.8, 0.8};
    for (int j = 1; j <= 6; ++j) {
        EXPECT_NEAR(D(1, j), row1[j - 1], 1e-14);
        EXPECT_NEAR(D(2, j), row2[j - 1], 1e-14);
    }
    const double lin4_point[4] = {0.25, 0.75, 0, 0};
    basisfun::shape_hessian_1d(lin4_point, v, lin4);
    // The vertex entries are 27 b - 9, which is -2.25 at b = 0.25 and 11.25 at b = 0.75. The four
    // entries sum to 0, as second derivatives of a constant sum must.
    const double lin4_h[] = {-2.25, 11.25, 15.75, -24.75};
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(v[j], lin4_h[j - 1], 1e-13);
    basisfun::shape_values(reference_centroid[3], v, tet20);
    // Nodes 1 to 4 are vertices, 5 to 16 lie on edges and 17 to 20 on faces. The sum is (4 * 5 -
    // 12 * 9 + 4 * 54) / 128 = 1.
    for (int j = 1; j <= 20; ++j) EXPECT_NEAR(v[j], j <= 4 ? 5.0 / 128 : j <= 16 ? -9.0 / 128 : 27.0 / 64, 1e-15);
    basisfun::shape_values(reference_centroid[2], v, tri9);
    // Three vertices at -1/6 and six side nodes at 1/4 again sum to 1.
    for (int j = 1; j <= 9; ++j) EXPECT_NEAR(v[j], j <= 3 ? -1.0 / 6 : 0.25, 1e-15);
    // Bases with fewer than four functions leave the tail of values at zero; the loop below reads
    // only as many entries as shape_values returns.
    struct Case { basis_selector s; double b[4]; double values[4]; };
    const Case cases[] = {
        {trierr3, {0.5, 0.25, 0.25, 0}, {1, 0.5, 0.5}},
        {teterr4, {0.4, 0.2, 0.2, 0.2}, {1, 0.5, 0.5, 0.5}},
        {linerr2, {2.0 / 3, 1.0 / 3, 0, 0}, {2.0 / 9, 1.0 / 9}},
        {linerr, {0.5, 0.5, 0, 0}, {1}},
        {trierr, {1.0 / 3, 1.0 / 3, 1.0 / 3, 0}, {1.0 / 3}},
        {teterr, {0.25, 0.25, 0.25, 0.25}, {1.0 / 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(basis_name[c.s]);
        int n = basisfun::shape_values(c.b, v, c.s);
        for (int j = 1; j <= n; ++j) EXPECT_NEAR(v[j], c.values[j - 1], 1e-14);
    }
    const double any[4] = {0.2, 0.3, 0.5, 0};
    EXPECT_NEAR(basis::shape_value(any, 10, tri10), 27 * 0.2 * 0.3 * 0.5, 1e-15);
    // Function number 0 yields 0 and raises no error, unlike an unknown selector.
    EXPECT_EQ(basis::shape_value(any, 0, lin2), 0);
    EXPECT_NEAR(basis::shape_value(any, 7, trierr), 9 * 0.2 * 0.3 * 0.5, 1e-15);  // one function: any node
    EXPECT_EQ(basis::shape_value(any, 1, no_basis), 1);
    EXPECT_TRUE(raises([&] { basis::shape_value(any, 1, 17); }, "ILLEGAL BASIS=17"));
    EXPECT_TRUE(raises([&] { basisfun::shape_values(any, v, 200); }, "ILLEGAL BASIS=200"));
}

TEST(BasisTables, SidesAndSubcellsMatchTheNodes) {
    for (int s = 1; s <= tet20; ++s) {
        SCOPED_TRACE(basis_name[s]);
        int d = basis_dimension[s], n = basis_nodes[s];
        // Nodes on the side b_{d+1} = 0.
        int on_side = 0;
        // The comparison adds 1 for each node on the side, with a tolerance for coordinates that
        // are not exact in binary.
        for (int j = 1; j <= n; ++j) on_side += std::fabs(basis_node_coords[s][j][d]) < 1e-12;
        EXPECT_EQ(on_side, basis_side_nodes[s]);
        EXPECT_EQ(vertex_basis[s], order_basis[d][1]);
        // The linear sub-cells tile the reference cell: their measures are positive and sum to it.
        double total = 0;
        for (int c = 0; c < basis_subcell_count[s]; ++c) {
            // The first table entry is skipped, then each sub-cell takes d + 1 node numbers: the
            // third triangle (c = 2) starts at entry 7.
            const std::uint8_t* t = basis_subcells[s] + 1 + c * (d + 1);
            double x[4][3] = {};
            for (int k = 0; k <= d; ++k) {
                // The sub-cells of tri9 may name a node 10, which its coordinate table does not
                // hold; the centroid takes its place.
                const double* b = t[k] == 10 && s == tri9 ? reference_centroid[2] : basis_node_coords[s][t[k]];
                for (int r = 0; r < d; ++r) x[k][r] = b[r];
            }
            double m = 0;
            if (d == 1) m = std::fabs(x[1][0] - x[0][0]);
            // The determinant is twice the area, so the whole reference triangle measures 1. The
            // absolute value ignores the orientation of the sub-cell.
            if (d == 2) m = std::fabs((x[1][0] - x[0][0]) * (x[2][1] - x[0][1]) - (x[1][1] - x[0][1]) * (x[2][0] - x[0][0]));
            if (d == 3) {
                double a[3], b[3], e[3];
                for (int r = 0; r < 3; ++r) a[r] = x[1][r] - x[0][r], b[r] = x[2][r] - x[0][r], e[r] = x[3][r] - x[0][r];
                m = std::fabs(a[0] * (b[1] * e[2] - b[2] * e[1]) - a[1] * (b[0] * e[2] - b[2] * e[0]) +
                              a[2] * (b[0] * e[1] - b[1] * e[0]));
            }
            // A flat sub-cell adds nothing to the total and would pass the sum check, so each
            // measure is tested by itself.
            EXPECT_GT(m, 1e-9) << "sub-cell " << c + 1;
            total += m;
        }
        EXPECT_NEAR(total, 1.0, 1e-12);  // 1, 2 x 1/2 and 6 x 1/6: the reference measures times d!
    }
    // Order 3 on triangles means tri9, not the full cubic tri10.
    EXPECT_EQ(order_basis[2][3], tri9);
    EXPECT_EQ(order_basis[3][3], tet20);
}

TEST(BasisTables, NaturalPointHelpers) {
    const double a[4] = {1, 0, 0, 0}, b[4] = {0, 0.5, 0.5, 0};
    double out[4];
    basis::interpolate_natural(out, a, b, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], a[k]);
    basis::interpolate_natural(out, a, b, 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], b[k]);
    // The differences are 1, -0.5 and -0.5, so the squares sum to 1.5; for lin2 only the first two
    // count, giving 1.25.
    EXPECT_DOUBLE_EQ(basis::natural_distance2(a, b, tri3), 1.5);
    EXPECT_DOUBLE_EQ(basis::natural_distance2(a, b, lin2), 1.25);
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    basis::print_point(b, f, 2, " AC=", "\n");
    basis::print_point(a, f, 1, nullptr, nullptr);
    // The stream must be closed before text is read, because open_memstream brings the buffer up
    // to date on a flush or close. The buffer then belongs to the caller, who frees it.
    std::fclose(f);
    std::string s(text);
    free(text);
    // Three coordinates print with two commas and two coordinates with one.
    EXPECT_EQ(std::count(s.begin(), s.end(), ','), 3);
    EXPECT_EQ(s.rfind(" AC=(", 0), 0u);
}

TEST(BasisTables, ByteRecordCountsItsBytes) {
    std::int64_t before = current_context()->allocated_bytes;
    {
        // The inner scope ends the record's life before the byte count is compared.
        basisfun r;
        basisfun::resize(r, 3, 0);
        r.bytes[1] = 7;
        basisfun::resize(r, 10, 20);
        EXPECT_EQ(r.bytes[1], 7);
        EXPECT_EQ(r.limit, 20);
        EXPECT_EQ(r.count, 10);
        // A smaller request does not lower the limit: it stays at 20.
        basisfun::resize(r, 2, 0);
        EXPECT_EQ(r.limit, 20);
    }
    EXPECT_EQ(std::int64_t(current_context()->allocated_bytes), before);
}

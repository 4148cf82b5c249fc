// Quadrature rules: exactness on every monomial up to the rule's degree and
// failure one degree higher, the rule and side tables, rebuilding and
// release with the thread's byte count, refused counts, and basis tables.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "fem/elements/quadrature.h"
#include "fem/raises.h"
#include "fem/elements/shapefun.h"

// Inside the namespace, element, localize and quadrature are the discretisation's records.
namespace fem {

namespace {

double factorial(int n) { return n <= 1 ? 1 : n * factorial(n - 1); }

// Largest error over the monomials prod b_i^a_i of total degree p, against
// the mean over the unit-measure simplex d! prod a_i! / (d + p)!.
double worst_error(const quadrature& q, int p) {
    const int d = q.dim;
    double worst = 0;
    int a[4] = {0, 0, 0, 0};
    std::function<void(int, int)> walk = [&](int k, int left) {
        if (k == d) {
            a[d] = left;
            double exact = factorial(d) / factorial(d + p);
            for (int i = 0; i <= d; ++i) exact *= factorial(a[i]);
            double sum = 0;
            for (int j = 1; j <= q.count; ++j) {
                double m = q.weights[j];
                for (int i = 0; i <= d; ++i) m *= std::pow(q.points[j][i], a[i]);
                sum += m;
            }
            worst = std::max(worst, std::fabs(sum - exact) / exact);
            return;
        }
        for (int e = 0; e <= left; ++e) {
            a[k] = e;
            walk(k + 1, left - e);
        }
    };
    walk(0, p);
    return worst;
}

}  // namespace

TEST(Quadrature, EveryRuleIsExactToItsDegreeOnly) {
    struct Case { int dim, count, degree; };
    const Case cases[] = {{1, 2, 3}, {1, 3, 5}, {1, 5, 9}, {1, 7, 13}, {1, 9, 17}, {2, 3, 2},
                          {2, 4, 3}, {2, 7, 5}, {2, 13, 7}, {2, 25, 9}, {3, 5, 3}, {3, 15, 5},
                          {3, 64, 7}, {3, 125, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE("dim " + std::to_string(c.dim) + " count " + std::to_string(c.count));
        quadrature q;
        quadrature::init(q, c.dim, c.count);
        ASSERT_EQ(q.count, c.count);
        double wsum = 0;
        for (int j = 1; j <= q.count; ++j) {
            wsum += q.weights[j];
            double s = 0;
            for (int i = 0; i < 4; ++i) s += q.points[j][i];
            EXPECT_NEAR(s, 1.0, 1e-15);
        }
        EXPECT_NEAR(wsum, 1.0, 1e-12);
        // The 13-decimal constants of some rules carry about 1e-12 of their own.
        for (int p = 0; p <= c.degree; ++p) EXPECT_LT(worst_error(q, p), 1e-10) << "degree " << p;
        EXPECT_GT(worst_error(q, c.degree + 1), 1e-6);
    }
}

// The conical rules: every point strictly inside the cell, every weight positive.
TEST(Quadrature, ConicalRulesLieInsideWithPositiveWeights) {
    struct Case { int dim, count; };
    const Case cases[] = {{2, 25}, {3, 64}, {3, 125}};
    for (const auto& c : cases) {
        SCOPED_TRACE("dim " + std::to_string(c.dim) + " count " + std::to_string(c.count));
        quadrature q;
        quadrature::init(q, c.dim, c.count);
        for (int j = 1; j <= q.count; ++j) {
            EXPECT_GT(q.weights[j], 0);
            for (int i = 0; i <= c.dim; ++i) EXPECT_GT(q.points[j][i], 0) << j;
        }
    }
}

// The rules of fits and integrals integrate the square of an error of the
// basis' degree one degree beyond: exact to 2 order + 2 on cells and sides,
// and to the degree of the assembly's rules where those reach further.
TEST(Quadrature, IntegralRulesReachTwiceTheBasisDegreeAndMore) {
    for (int d = 1; d <= 3; ++d)
        for (int order = 1; order <= 3; ++order) {
            SCOPED_TRACE("dim " + std::to_string(d) + " order " + std::to_string(order));
            quadrature v, s, av, as;
            quadrature::init(v, d, integral_rule_points[d][order]);
            quadrature::init(s, d - 1, integral_side_points[d - 1][order]);
            // Never below the assembly's rules either.
            init_rules(av, as, d, order);
            int reach = 2 * order + 2, side_reach = reach;
            while (worst_error(av, reach + 1) < 1e-10) ++reach;
            while (d > 1 && worst_error(as, side_reach + 1) < 1e-10) ++side_reach;
            for (int p = 0; p <= reach; ++p) EXPECT_LT(worst_error(v, p), 1e-10) << "volume, degree " << p;
            for (int p = 0; d > 1 && p <= side_reach; ++p) EXPECT_LT(worst_error(s, p), 1e-10) << "side, degree " << p;
            EXPECT_EQ(s.dim, d - 1);
        }
}

TEST(Quadrature, PointRuleAndRefusedCounts) {
    for (int n : {2, 3, 5}) {
        quadrature q;
        quadrature::init(q, 0, n);
        ASSERT_EQ(q.count, 1);
        EXPECT_EQ(q.points[1][0], 1);
        EXPECT_EQ(q.weights[1], 1);
    }
    struct Case { int dim, count; };
    const Case refused[] = {{1, 4}, {1, 6}, {1, 8}, {1, 10}, {1, -1}, {2, 6}, {2, 12}, {3, 4}, {3, 10}, {1, 0},
                             {2, 16}, {2, 9}, {3, 27}, {3, 8}};
    for (const auto& c : refused) {
        quadrature q;
        EXPECT_TRUE(raises([&] { quadrature::init(q, c.dim, c.count); }, "Illegal quadrature selector"))
            << c.dim << " " << c.count;
        EXPECT_EQ(q.count, 0);  // a refused rule is not left looking built
    }
    quadrature v, s;
    EXPECT_TRUE(raises([&] { init_rules(v, s, 2, 0); }, "Illegal quadrature selector"));
    init_rules(v, s, 3, 3);
    EXPECT_EQ(v.count, 15);
    EXPECT_EQ(s.count, 7);
    EXPECT_EQ(s.dim, 2);
}

TEST(Quadrature, RebuildKeepsOrReplacesAndCountsBytes) {
    std::int64_t before = current_context()->allocated_bytes;
    quadrature q;
    quadrature::init(q, 2, 7);
    double (*pts)[4] = q.points;
    quadrature::init(q, 2, 7);
    EXPECT_EQ(q.points, pts);
    quadrature::init(q, 2, 13);
    EXPECT_EQ(q.count, 13);
    quadrature::release(q);
    EXPECT_EQ(q.points, nullptr);
    EXPECT_EQ(std::int64_t(current_context()->allocated_bytes), before);
}

TEST(Quadrature, StartUpRulesCarryTheirBasisTables) {
    const int counts[] = {0, 2, 3, 5, 3, 4, 4, 4, 5, 5, 5};
    for (int s = 1; s <= tet20; ++s) {
        SCOPED_TRACE(basis_name[s]);
        const quadrature& q = basis_quadrature[s];
        EXPECT_EQ(q.count, counts[s]);
        EXPECT_EQ(q.dim, basis_dimension[s]);
        const basis_table* t = q.table(basis_selector(s));
        ASSERT_NE(t, nullptr);
        dvector v;
        dmatrix D;
        for (int p = 1; p <= q.count; ++p) {
            basisfun::shape_values(q.points[p], v, basis_selector(s));
            basis::shape_derivatives(q.points[p], D, basis_selector(s));
            for (int j = 1; j <= t->nodes; ++j) {
                EXPECT_EQ(t->value(p, j), v[j]);
                EXPECT_EQ(t->values_at(p)[j], v[j]);
                for (int r = 1; r <= t->dim; ++r) EXPECT_EQ(t->derivatives[r](p, j), D(r, j));
            }
        }
    }
    EXPECT_EQ(basis_quadrature[tri6].table(tet4), nullptr);
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    quadrature::print(basis_quadrature[lin2], f);
    std::fclose(f);
    EXPECT_EQ(std::string(text), "QUADAC[1]=(0.211325,0.788675) W=0.5\nQUADAC[2]=(0.788675,0.211325) W=0.5\n");
    free(text);
}

}  // namespace fem

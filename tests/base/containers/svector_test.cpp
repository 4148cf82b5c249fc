// Float vectors: pooled kernels equal the serial ones bit for bit, the
// reductions accumulate in double precision, the float-specific extremes,
// prints, byte reversal and sequences (zero, tiny and non-finite steps),
// and the nested forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/containers/pooled_kernels.h"
#include "base/containers/svector.h"
#include "base/printed_text.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"

namespace {

// Appends the values one by one, so the count is the length of the list and element positions
// start at 1: make({1, 4}) holds 1 at [1] and 4 at [2]. An empty list gives a vector of count 0.
svector make(std::initializer_list<float> v) {
    svector s;
    for (float x : v) s.append(x);
    return s;
}

std::vector<float> values(const svector& v) { return std::vector<float>(v.begin(), v.end()); }


using kernel = void (*)(svector& z, const svector& x, const svector& y, ServiceThreadVector* p);
// The kernels are reached through a plain function pointer, so one table entry serves the serial
// run (p null) and both pool runs of expect_pooled_equal_serial. The pool must be the last
// argument of the call, or the pooled run would repeat the serial one.
struct Kernel {
    const char* name;
    kernel run;
};
// The lambda must stay captureless to convert to the function pointer. The body is a macro
// argument, so a comma in it has to stand inside parentheses, as those of the calls do. The (void)
// casts keep unused operands from raising warnings.
#define QV_KERNEL(name, body) {name, [](svector& z, const svector& x, const svector& y, ServiceThreadVector* p) { body; }}
// z arrives filled with values of its own, which the in-place kernels take as an operand. Every
// fifth sample element is a zero, so div and quot also meet 0/0. The comparison is by bytes, so
// equal NaNs match and 0.0 differs from -0.0.
const Kernel kernels[] = {
    QV_KERNEL("negate", (void)x; (void)y; z.negate(p)),
    QV_KERNEL("abs", (void)x; (void)y; z.abs(p)),
    QV_KERNEL("addc", (void)x; (void)y; z.addc(1.5f, p)),
    QV_KERNEL("subc", (void)x; (void)y; z.subc(0.1f, p)),
    QV_KERNEL("mulc", (void)x; (void)y; z.mulc(-3.0f, p)),
    QV_KERNEL("divc", (void)x; (void)y; z.divc(7.0f, p)),
    QV_KERNEL("add", (void)y; z.add(x, p)),
    QV_KERNEL("sub", (void)y; z.sub(x, p)),
    QV_KERNEL("mul", (void)y; z.mul(x, p)),
    QV_KERNEL("div", (void)y; z.div(x, p)),
    QV_KERNEL("addw", (void)y; z.addw(0.3f, x, p)),
    QV_KERNEL("subw", (void)y; z.subw(0.3f, x, p)),
    QV_KERNEL("copy", (void)y; z.copy(x, p)),
    QV_KERNEL("sum", z.sum(x, y, p)),
    QV_KERNEL("diff", z.diff(x, y, p)),
    QV_KERNEL("prod", z.prod(x, y, p)),
    QV_KERNEL("quot", z.quot(x, y, p)),
    QV_KERNEL("zaxpy", z.zaxpy(2.5f, x, y, p)),
    QV_KERNEL("zaxpby", z.zaxpby(0.1f, x, -0.7f, y, p)),
};
#undef QV_KERNEL

}  // namespace

TEST(Svector, PooledKernelsEqualSerialOnes) {
    ServiceThreadVector pool(4, stdout, stdout), one(1, stdout, stdout);
    pooled_kernels::expect_pooled_equal_serial<svector>(kernels, pool, one);
    // Equal bits do not show that the shared result is right, so one known quotient is checked as
    // well, on a vector of two elements with a pool given.
    svector d = make({1, 4});
    d.divc(2, &pool);
    EXPECT_EQ(values(d), (std::vector<float>{0.5f, 2.0f}));
}

TEST(Svector, ReductionsAccumulateInDouble) {
    ServiceThreadVector pool(2, stdout, stdout);
    // Floats above 2^24 lie 2 apart, so 2^24 + 1 is a tie that rounds back to 2^24. Adding the two
    // ones in turn would lose both, while a double sum reaches 16777218. The dot product with ones
    // has to give the same value.
    const float big = 16777216.0f;  // 2^24: a float sum would stay there
    svector v = make({big, 1, 1}), ones = make({1, 1, 1});
    EXPECT_EQ(v.total(), 16777218.0);
    EXPECT_EQ(v.dot_serial(ones), 16777218.0);
    EXPECT_EQ(v.dot(ones, 0, &pool), 16777218.0);
    EXPECT_EQ(ones.selfdot(0, &pool), 3.0);
    svector m = make({3, -4});
    // Absolute values enter: (3 + 4) / 2 = 3.5, then (9 + 16) / 2 = 12.5 and (81 + 256) / 2 =
    // 168.5. Power 0 is a case apart: it gives 2.0 here, although the mean of two ones would be 1.
    EXPECT_EQ(m.mean_power(1), 3.5);
    EXPECT_EQ(m.mean_power(2), 12.5);
    EXPECT_EQ(m.mean_power(4), 168.5);
    EXPECT_EQ(m.mean_power(0), 2.0);
    // addw rounds a + c b once: float arithmetic would round c b to
    // 1 + 2^-22 first and leave 0.
    const float c = 1.0f + std::ldexp(1.0f, -23);
    // With c = 1 + 2^-23, c * c is 1 + 2^-22 + 2^-46, which a double holds exactly. Adding a = -(1
    // + 2^-22) leaves just the last term, 2^-46.
    svector a = make({-(1.0f + std::ldexp(1.0f, -22))}), b = make({c});
    a.addw(c, b);
    EXPECT_EQ(a[1], std::ldexp(1.0f, -46));
}

TEST(Svector, ExtremesPrintsAndByteReversal) {
    svector_extremes e;
    // Both extremes occur twice, at positions 2 and 3 and at 4 and 5; the first position is the
    // one reported.
    make({2, 1, 1, 5, 5}).minmax(e);
    EXPECT_EQ(e.imin, 2);
    EXPECT_EQ(e.imax, 4);
    EXPECT_EQ(e.vmin, 1.0f);
    EXPECT_EQ(e.vmax, 5.0f);
    // e still holds the results of the call above, so this shows that an empty vector overwrites
    // them: position 0 for both, and limits turned inside out, the largest float as minimum and
    // its negative as maximum.
    svector().minmax(e);
    EXPECT_EQ(e.imin, 0);
    EXPECT_EQ(e.imax, 0);
    EXPECT_EQ(e.vmin, 3.4028235e38f);
    EXPECT_EQ(e.vmax, -3.4028235e38f);

    svector v = make({1, -2});
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "H", 9, 4); }), "H 3f800000 c0000000\n");
    svector s;
    // Each element has its four bytes reversed: 1.0f is 3f 80 00 00 and becomes 00 00 80 3f. The
    // results are compared as integers because the swapped patterns are no longer meaningful as
    // numbers.
    s.copy_swapped(v);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(s[1]), 0x0000803fu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(s[2]), 0x000000c0u);

    EXPECT_EQ(printed([](FILE* f) { make({0.5f}).print(f, "P", 3, 4); }),
              "\n        P\n    1 | " + bstring::double_text(0.5, 3) + "\n");
}

TEST(Svector, SequenceSteps) {
    struct Case {
        float start, step, end;
        std::vector<float> want;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The end value closes every sequence, even off the grid: 5, 3, 1 is followed by 0. A step
    // that leads away from the end, a zero step and the non-finite cases leave the end alone. The
    // inner points come from repeated float addition, which can round differently from start + i *
    // step.
    const Case cases[] = {
        {0, 0.3f, 1, {0, 0.3f, 0.3f + 0.3f, 0.3f + 0.3f + 0.3f, 1}},  // float sums
        {1, 1, 0, {0}},
        {1, 0, 5, {5}},    // zero step: the quotient is infinite
        {1, inf, 5, {5}},
        {1, nan, 5, {5}},
        {nan, 1, 5, {5}},
        {0, 2, inf, {inf}},
        {5, -2, 0, {5, 3, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.step << " " << c.end);
        // Starts with two elements so that anything left over from the old contents would show in
        // the comparison.
        svector v = make({9, 9});
        v.sequence(c.start, c.step, c.end);
        EXPECT_EQ(values(v), c.want);
    }
    svector v;
    // The quotient is about 1e30, far outside the range of int, so it has to be refused before it
    // is used as a count.
    EXPECT_THROW(v.sequence(0, 1e-30f, 1), rt_exception);  // a count beyond any capacity
}

TEST(Svector, NestedForms) {
    ServiceThreadVector pool(3, stdout, stdout);
    // The outer vector has count 2 and capacity 4, so a[3] can be used although it lies beyond the
    // count. fill and mulc stop at the count: a[1][3] becomes 2 * 1.5 = 3 and a[3][1] keeps its
    // zero. clear_all does reach a[3]; it sets the inner counts to 0 but keeps their storage and
    // the outer count.
    svector2 a(2, 4);
    a[1].create(3);
    a[2].create(1);
    a[3].create(5);  // beyond the outer count
    a.fill(2.0f);
    a.mulc(1.5f, &pool);
    EXPECT_EQ(a[1][3], 3.0f);
    EXPECT_EQ(a[3][1], 0.0f);
    a.clear_all();
    EXPECT_EQ(a[3].count(), 0);
    EXPECT_EQ(a[1].count(), 0);
    EXPECT_EQ(a[1].capacity(), 3);
    EXPECT_EQ(a.count(), 2);
    svector3 b(1);
    b[1].Create(2);
    b[1][2].create(4);
    b[1][2].fill(1.0f);
    svector3 c;
    // c takes over the nested shape of b, so sum finds a place for each element: c[1][2][4] = 1 +
    // 1.
    c.CreateLike(b);
    c.sum(b, b);
    EXPECT_EQ(c[1][2][4], 2.0f);
}

TEST(Svector, TablesSearchesAndSortsOverFloats) {
    // Linear data on irregular float abscissae: the natural spline, the
    // parabolas and the trapezoid rule reproduce it (in double arithmetic
    // on the float tables).
    svector xs = make({0, 0.5f, 1.75f, 2, 3.25f, 4.5f}), lin, y2, c2, c1;
    for (float x : xs) lin.append(3 * x - 1);
    lin.spline_setup(y2, xs);
    lin.quad_setup(c2, c1, xs);
    int hint = 99;  // out of range: no hint
    for (double v : {0.0, 0.2, 0.5, 1.0, 2.6, 4.4, 4.5}) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(lin.spline_eval(v, y2, xs, &hint), 3 * v - 1, 1e-5);
        EXPECT_NEAR(lin.quad_eval(v, c2, c1, xs, &hint), 3 * v - 1, 1e-5);
        EXPECT_NEAR(lin.linear_interp(v, xs, &hint), 3 * v - 1, 1e-5);
    }
    // The integral of 3x - 1 from 0 to 4.5 is 1.5 * 4.5^2 - 4.5 = 25.875, which the trapezoid rule
    // meets on any spacing because the data are linear.
    EXPECT_NEAR(lin.trapz(xs), 1.5 * 4.5 * 4.5 - 4.5, 1e-5);
    // The result is the lower end of the interval: xs[4] = 2 and xs[5] = 3.25 enclose 2.5.
    // Whatever hint holds after the loop must not change it.
    EXPECT_EQ(xs.locate(2.5, &hint), 4);
    svector sy, s2;
    for (float x : xs) sy.append(std::sin(x));
    sy.spline_setup(s2, xs);
    // A sine gives the spline real curvature, unlike the line above. At its own knots it must
    // still return the tabulated values, here without a hint.
    for (int i = 1; i <= xs.count(); ++i) EXPECT_NEAR(sy.spline_eval(xs[i], s2, xs), sy[i], 1e-6);

    svector keys = make({5, 3, 9, 3});
    lvector perm;
    keys.sort_index(perm);
    // perm lists positions in ascending order of the keys, counted from 1. The equal keys 3 at
    // positions 2 and 4 stay in that order.
    EXPECT_EQ(std::vector<int>(perm.begin(), perm.end()), (std::vector<int>{2, 4, 1, 3}));
    keys.sort();
    EXPECT_EQ(values(keys), (std::vector<float>{3, 3, 5, 9}));
    svector set = make({4, 2}), both;
    // A value already in the set returns its position, a new one is appended and returns the new
    // position. The set is then {4, 2, 7.5}, which shares two values with {7.5, 4}. Zero is
    // refused as a member.
    EXPECT_EQ(set.enlist(2.0f), 2);
    EXPECT_EQ(set.enlist(7.5f), 3);
    EXPECT_EQ(both.intersect(set, make({7.5f, 4})), 2);
    EXPECT_THROW(set.enlist(0.0f), rt_exception);
}

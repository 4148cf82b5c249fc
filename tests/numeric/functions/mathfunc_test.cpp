// Special functions against published table values, their symmetries and
// limits, and the domain errors they raise.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "base/raised_message.h"
#include "base/runtime/rtexception.h"
#include "numeric/functions/mathfunc.h"

namespace {

// The value is a callable, so the function under test runs inside check, where the trace already
// names the case, and not while the table is being built.
struct TableCase {
    const char* name;
    std::function<double()> value;
    double expected;
    double tolerance;  // relative to max(1, |expected|)
};

// The tolerance is absolute for small values and relative for large ones. I0(5) = 27.24 at 2e-7
// may be off by about 5.4e-6, while K0(5) = 0.0037 at 2e-9 may be off by just 2e-9.
void check(const TableCase& c) {
    SCOPED_TRACE(c.name);
    double scale = std::max(1.0, std::fabs(c.expected));
    EXPECT_NEAR(c.value(), c.expected, c.tolerance * scale);
}

// Infinite results are compared for equality, because the difference of two infinities is NaN and
// no tolerance can judge it.
constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

// Orders above 1 are tried with arguments below and above the order, since upward recurrence for J
// is stable only while the order stays below the argument. K0(5) and K1(5) carry a tighter
// tolerance because check would otherwise let their small values drift by a much larger fraction.
TEST(MathFunc, BesselFunctionsMatchTables) {
    // The rational fits of J and Y are good to about 1e-8 (the downward
    // recurrence of higher orders to a few times that), the polynomial
    // fits of I and K to about 2e-7 of the value.
    const TableCase cases[] = {
        {"J0(1)", [] { return Bessj0(1); }, 0.7651976866, 1e-8},
        {"J0(2)", [] { return Bessj0(2); }, 0.2238907791, 1e-8},
        {"J0(5)", [] { return Bessj0(5); }, -0.1775967713, 1e-8},
        {"J0(10)", [] { return Bessj0(10); }, -0.2459357645, 1e-8},
        {"J1(1)", [] { return Bessj1(1); }, 0.4400505857, 1e-8},
        {"J1(2)", [] { return Bessj1(2); }, 0.5767248078, 1e-8},
        {"J1(10)", [] { return Bessj1(10); }, 0.0434727462, 1e-8},
        {"J1(-10)", [] { return Bessj1(-10); }, -0.0434727462, 1e-8},
        {"J2(1)", [] { return Bessj(2, 1); }, 0.1149034849, 1e-8},
        {"J3(1)", [] { return Bessj(3, 1); }, 0.0195633540, 1e-8},
        {"J2(3) upward", [] { return Bessj(2, 3); }, 0.4860912606, 1e-8},
        {"J2(10)", [] { return Bessj(2, 10); }, 0.2546303137, 1e-8},
        {"J5(10)", [] { return Bessj(5, 10); }, -0.2340615282, 1e-8},
        {"J3(-2.5)", [] { return Bessj(3, -2.5); }, -0.2166003910, 5e-8},
        {"Y0(1)", [] { return Bessy0(1); }, 0.0882569642, 1e-8},
        {"Y0(2)", [] { return Bessy0(2); }, 0.5103756726, 1e-8},
        {"Y0(10)", [] { return Bessy0(10); }, 0.0556711673, 1e-8},
        {"Y1(1)", [] { return Bessy1(1); }, -0.7812128213, 1e-8},
        {"Y1(2)", [] { return Bessy1(2); }, -0.1070324315, 1e-8},
        {"Y1(10)", [] { return Bessy1(10); }, 0.2490154242, 1e-8},
        {"Y2(1)", [] { return Bessy(2, 1); }, -1.6506826068, 1e-8},
        {"Y3(5)", [] { return Bessy(3, 5); }, 0.1462671627, 1e-8},
        {"I0(1)", [] { return Bessi0(1); }, 1.2660658778, 2e-7},
        {"I0(2)", [] { return Bessi0(2); }, 2.2795853023, 2e-7},
        {"I0(5)", [] { return Bessi0(5); }, 27.2398718236, 2e-7},
        {"I1(1)", [] { return Bessi1(1); }, 0.5651591040, 2e-7},
        {"I1(2)", [] { return Bessi1(2); }, 1.5906368546, 2e-7},
        {"I1(5)", [] { return Bessi1(5); }, 24.3356421425, 2e-7},
        {"I1(-5)", [] { return Bessi1(-5); }, -24.3356421425, 2e-7},
        {"I2(1)", [] { return Bessi(2, 1); }, 0.1357476698, 2e-7},
        {"I3(4)", [] { return Bessi(3, 4); }, 3.3372757784, 2e-7},
        {"K0(0.5)", [] { return Bessk0(0.5); }, 0.9244190712, 2e-7},
        {"K0(1)", [] { return Bessk0(1); }, 0.4210244382, 2e-7},
        {"K0(2)", [] { return Bessk0(2); }, 0.1138938727, 2e-7},
        {"K0(5)", [] { return Bessk0(5); }, 0.0036910983, 2e-9},
        {"K1(1)", [] { return Bessk1(1); }, 0.6019072302, 2e-7},
        {"K1(2)", [] { return Bessk1(2); }, 0.1398658818, 2e-7},
        {"K1(5)", [] { return Bessk1(5); }, 0.0040446134, 2e-9},
        {"K2(1)", [] { return Bessk(2, 1); }, 1.6248388986, 2e-7},
        {"K3(3)", [] { return Bessk(3, 3); }, 0.1221703758, 2e-7},
    };
    for (const auto& c : cases) check(c);
}

TEST(MathFunc, BesselLimitsAndOrders) {
    // The order recurrence contains the factor 2n/x, which has no value at 0, so the origin must
    // give an exact zero and not NaN.
    EXPECT_EQ(Bessj(2, 0.0), 0.0);
    EXPECT_EQ(Bessi(2, 0.0), 0.0);
    // Negative orders return 0 by convention and raise nothing. This is not the mathematical
    // value, as J of order -1 at 1 is about -0.44.
    EXPECT_EQ(Bessj(-1, 1.0), 0.0);
    EXPECT_EQ(Bessk(-1, 1.0), 0.0);
    EXPECT_EQ(Bessy(-1, 1.0), 0.0);
    // At the origin Y and K take their infinite limits for every order.
    EXPECT_EQ(Bessy0(0.0), -inf);
    EXPECT_EQ(Bessy1(0.0), -inf);
    EXPECT_EQ(Bessk0(0.0), inf);
    EXPECT_EQ(Bessk1(0.0), inf);
    // Orders 0 and 1 are included to show that the general functions accept them and agree with
    // the dedicated ones at the origin.
    for (int n : {0, 1, 2, 5}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Bessy(n, 0.0), -inf);
        EXPECT_EQ(Bessk(n, 0.0), inf);
    }
    for (double x : {0.3, 2.0, 7.5, 12.0}) {
        SCOPED_TRACE(x);
        EXPECT_DOUBLE_EQ(Bessi1(-x), -Bessi1(x));
        EXPECT_DOUBLE_EQ(Bessj(3, -x), -Bessj(3, x));
        EXPECT_DOUBLE_EQ(Bessj(4, -x), Bessj(4, x));
        // The recurrence I_{n-1} - I_{n+1} = (2n/x) I_n between independent orders.
        EXPECT_NEAR(Bessi(2, x) - Bessi(4, x), 6.0 / x * Bessi(3, x), 1e-6 * Bessi(2, x));
    }
}

// The row at 0 pins the approximation's own result, 0.999999999, and not the exact 1, so replacing
// the fit with a more accurate one means changing that row. The half_erfc rows are half the erfc
// values at the same argument.
TEST(MathFunc, ErrorFunctionsMatchTables) {
    const TableCase cases[] = {
        {"erfc(0.5)", [] { return Erfc(0.5); }, 0.4795001222, 2e-7},
        {"erfc(1)", [] { return Erfc(1); }, 0.1572992071, 2e-7},
        {"erfc(2)", [] { return Erfc(2); }, 0.0046777350, 2e-7},
        {"erfc(-1)", [] { return Erfc(-1); }, 1.8427007929, 2e-7},
        {"erfc(0)", [] { return Erfc(0); }, 0.999999999, 1e-15},
        {"half_erfc(0.5)", [] { return half_erfc(0.5); }, 0.2397500611, 2e-7},
        {"half_erfc(-1)", [] { return half_erfc(-1); }, 0.9213503965, 2e-7},
    };
    for (const auto& c : cases) check(c);
    // The true value at 10 is about 2e-45, which a double can hold, so this demands an exact zero
    // far out in the tail. At -10 the distance from 2 is below rounding.
    EXPECT_EQ(Erfc(10), 0.0);
    EXPECT_EQ(Erfc(-10), 2.0);
    EXPECT_EQ(half_erfc(-10), 1.0);
    EXPECT_EQ(half_erfc(10), 0.0);
}

// Most expectations come from closed forms: Gamma(10) is 9! = 362880, Q(1,x) is exp(-x), and
// P(2,1) is 1 - 2/e. The incomplete functions are tried with x on both sides of a + 1, where a
// series and a continued fraction respectively converge quickly. Gammaq1 is not normalised:
// Gamma(4,3) is 3! times Q(4,3), or 3.883.
TEST(MathFunc, GammaFunctionsMatchKnownValues) {
    const TableCase cases[] = {
        {"Gamma(5)", [] { return Gamma(5); }, 24.0, 1e-10},
        {"Gamma(0.5)", [] { return Gamma(0.5); }, std::sqrt(std::numbers::pi), 1e-10},
        {"lnGamma(10)", [] { return log_gamma(10); }, std::log(362880.0), 1e-10},
        {"P(2,1)", [] { return Gammap(2, 1); }, 1.0 - 2.0 / std::exp(1.0), 1e-9},
        {"P(0.5,1) = erf(1)", [] { return Gammap(0.5, 1); }, 0.8427007929, 1e-9},
        {"P(3,5) fraction", [] { return Gammap(3, 5); }, 0.8753479805, 1e-9},
        {"P(2.5,1)", [] { return Gammap(2.5, 1); }, 0.1508549639, 1e-9},
        {"Q(1,0.3)", [] { return Gammaq(1, 0.3); }, std::exp(-0.3), 1e-9},
        {"Q(1,4)", [] { return Gammaq(1, 4); }, std::exp(-4.0), 1e-9},
        {"Gamma(4,3)", [] { return Gammaq1(4, 3); }, 3.8833913327, 1e-8},
        {"P(a,0)", [] { return Gammap(2, 0); }, 0.0, 0.0},
    };
    for (const auto& c : cases) check(c);
    // The first argument must be above zero, while the second may be zero, as the P(a,0) row
    // shows, but not negative. The whole message is compared, so rewording it breaks these lines.
    EXPECT_EQ(raised_message([] { Gammaq(0, 1); }), "Gammaq: Illegal argument");
    EXPECT_EQ(raised_message([] { Gammap(1, -1); }), "Gammap: Illegal argument");
    EXPECT_EQ(raised_message([] { Gammaq1(-1, 1); }), "Gammaq1: Illegal argument");
}

// E_n(0) is 1/(n - 1), giving 0.5 for n = 3, and E_0(x) is exp(-x)/x. For tiny x, Ei reduces to ln
// x plus Euler's constant. That row allows about 9e-14, less than the 1.5e-12 dropped from the
// ten-digit constant, so it also fixes the digits used.
TEST(MathFunc, ExponentialIntegralsMatchTables) {
    const TableCase cases[] = {
        {"E1(0.5)", [] { return Expint(1, 0.5); }, 0.5597735948, 1e-9},
        {"E1(1)", [] { return Expint(1, 1); }, 0.2193839344, 1e-9},
        {"E1(2)", [] { return Expint(1, 2); }, 0.0489005107, 1e-9},
        {"E2(1)", [] { return Expint(2, 1); }, 0.1484955068, 1e-9},
        {"E2(2)", [] { return Expint(2, 2); }, 0.0375342618, 1e-9},
        {"E3(0.5)", [] { return Expint(3, 0.5); }, 0.2216043643, 1e-9},
        {"E5(3)", [] { return Expint(5, 3); }, 0.0066979849, 1e-9},
        {"E3(0)", [] { return Expint(3, 0); }, 0.5, 0.0},
        {"E0(2)", [] { return Expint(0, 2); }, std::exp(-2.0) / 2.0, 1e-15},
        {"Ei(0.5)", [] { return Ei(0.5); }, 0.4542199049, 1e-9},
        {"Ei(1)", [] { return Ei(1); }, 1.8951178164, 1e-9},
        {"Ei(2)", [] { return Ei(2); }, 4.9542343560, 1e-9},
        {"Ei(10)", [] { return Ei(10); }, 2492.2289762419, 1e-9},
        {"Ei(25) asymptotic", [] { return Ei(25); }, 3005950906.5255, 1e-8},
        {"Ei(40) asymptotic", [] { return Ei(40); }, 6.0397182636112e15, 1e-8},
        {"Ei(1e-40)", [] { return Ei(1e-40); }, std::log(1e-40) + 0.5772156649, 1e-15},
    };
    for (const auto& c : cases) check(c);
    EXPECT_EQ(raised_message([] { Ei(0); }), "Ei: Bad Argument");
    EXPECT_EQ(raised_message([] { Ei(-1); }), "Ei: Bad Argument");
    // Order 1 has a pole at 0, unlike order 3 above, so the same argument is valid or not
    // depending on the order.
    EXPECT_EQ(raised_message([] { Expint(1, 0); }), "Expint: Bad Arguments");
    EXPECT_EQ(raised_message([] { Expint(2, -1); }), "Expint: Bad Arguments");
}

TEST(MathFunc, CubeRootAndDirectionAngle) {
    EXPECT_EQ(cube_root(27, 3), 3.0);
    // The second argument is the starting guess. A guess of 0 returns 0, even for 8 whose root is
    // 2, so callers must pass a nonzero one.
    EXPECT_EQ(cube_root(8, 0), 0.0);
    EXPECT_NEAR(cube_root(2, std::sqrt(2.0)), std::cbrt(2.0), 1e-9);
    EXPECT_NEAR(cube_root(1e-12, 1e-6), 1e-4, 1e-13);
    // A guess of the wrong sign must still reach the negative root.
    EXPECT_NEAR(cube_root(-8, 1), -2.0, 1e-9);
    EXPECT_EQ(cube_root(0, 1), 0.0);
    // NaN has to come back as NaN, and the iteration must end even though comparisons with it are
    // false.
    EXPECT_TRUE(std::isnan(cube_root(std::nan(""), 1)));
    // Far from 1, and with guesses far from the root: no step overflows.
    struct Case { double a, guess, root; };
    // Squaring a guess of 1e-300 underflows to 0 and squaring 1e300 overflows, so a plain Newton
    // step a / guess^2 would fail here. 8e-309 is subnormal and 1.7e308 is close to the largest
    // double.
    const Case far[] = {
        {1e300, 1e-300, 1e100}, {1e-300, 1e300, 1e-100}, {-1e300, 1, -1e100},
        {1e300, 1e100, 1e100}, {8e-309, 1, 2e-103}, {1.7e308, 1, std::cbrt(1.7e308)},
    };
    // The quotient is compared with 1, since an absolute 1e-9 would accept almost anything for a
    // root of 1e-100.
    for (const auto& c : far) EXPECT_NEAR(cube_root(c.a, c.guess) / c.root, 1.0, 1e-9) << c.a << " " << c.guess;

    const double pi = std::numbers::pi;
    // The angle runs from the first point to the second in radians, and straight down is 1.5 pi,
    // not -pi/2.
    EXPECT_DOUBLE_EQ(dir_angle(0, 0, 0, -1), 1.5 * pi);
    EXPECT_DOUBLE_EQ(dir_angle(1, 1, 2, 2), 0.25 * pi);
    EXPECT_DOUBLE_EQ(dir_angle(0, 0, -1, 0), pi);
    // Coincident points have no direction and give 0.
    EXPECT_EQ(dir_angle(3, 4, 3, 4), 0.0);
    EXPECT_DOUBLE_EQ(ln10, std::log(10.0));
}

// Special functions: gamma and incomplete gamma, error functions, Bessel
// functions of integer order, exponential integrals and small helpers.
// The Bessel approximations of orders 0 and 1 are the classical rational
// and polynomial fits (Abramowitz and Stegun 9.8, and the rational forms
// with asymptotic tails for J and Y); higher orders follow by recurrence.
#include "numeric/functions/mathfunc.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

double ln10 = std::numbers::ln10;  // constant-initialised: ready before any start-up code

namespace {

// Relative size at which the gamma, Ei and Expint loops stop. Ei also derives its switch from
// power series to asymptotic series from it, at -log(1e-9), about 20.7, so a change here moves
// that boundary too.
constexpr double tolerance = 1e-9;
// The tiny and huge guards are single-precision constants.
constexpr double tiny = 1e-37f;
// Starting value of c in the continued fractions. It is so large that an / c adds next to nothing
// in the first round.
constexpr double huge = 1e37f;
constexpr double infinity = std::numeric_limits<double>::infinity();

// Series for P(a, x), valid for x < a + 1.
double gamma_series(double a, double x, double gln) {
    QV_TRACE("mathfunc::gamma_series");
    if (x < 0.0) UNCLE("Gammap: X < 0");
    // P(a, 0) is exactly 0, settled here before the logarithm of x is taken.
    if (x == 0.0) return 0.0;
    double ap = a;
    double del = 1.0 / a;
    double sum = del;
    for (int n = 1; n <= 100; ++n) {
        // Each term is the previous one times x / (a + n), starting from 1 / a. With x < a + 1
        // that factor is below 1 from the first round on, so the terms shrink steadily.
        ap += 1.0;
        del *= x / ap;
        sum += del;
        if (std::fabs(del) < std::fabs(sum) * tolerance) return sum * std::exp(a * std::log(x) - x - gln);
    }
    UNCLE("Gammap: Iteration failure");
}

// Continued fraction for Q(a, x) by the modified Lentz method, valid for x >= a + 1.
double gamma_fraction(double a, double x, double gln) {
    // With x >= a + 1, b starts at 2 or more, so the division for d is well defined. For a = 1 the
    // first an is 0, del becomes 1 and h stays 1 / x, which leaves Q(1, x) = exp(-x).
    double b = x + 1.0 - a;
    double c = huge;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= 101; ++i) {
        double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        // Both d and c are divided by, d below and c in the next round, so a value near zero is
        // moved away from it first.
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < tolerance) break;
    }
    return std::exp(a * std::log(x) - x - gln) * h;
}

// Q(a, x) after the argument test, raising with the caller's message.
double gamma_q(double a, double x, const char* illegal) {
    if (x < 0.0 || a <= 0.0) UNCLE(illegal);
    double gln = log_gamma(a);
    // The series yields P and the fraction yields Q, hence the complement in one branch only. For
    // x = 2, a = 3 takes the series and a = 0.5 the fraction. Gammap makes the same split with the
    // complement on the other side.
    if (x < a + 1.0) return 1.0 - gamma_series(a, x, gln);
    return gamma_fraction(a, x, gln);
}

// The rational form of erfc for x >= 0 with the given five coefficients.
double erfc_positive(double x, const double (&c)[5]) {
    double t = 1.0 / (1.0 + 0.3275911 * x);
    return t * std::exp(-x * x) * (c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * c[4]))));
}

constexpr double erfc_coefficients[5] = {0.254829592, -0.284496736, 1.421413741, -1.453152027,
                                         1.061405429};
// A more coarsely rounded set than the one Erfc uses. At x = 0, where t = 1, this set sums to
// 0.999999952 and the other to 0.999999999, so sharing one table would change results.
constexpr double half_erfc_coefficients[5] = {0.254829592, -0.28449674, 1.4214137, -1.453152,
                                              1.0614054};

// The asymptotic tail of J and Y: P and Q series for order 0 or 1.
struct bessel_tail {
    // p and q are the amplitudes, q already multiplied by 8 / ax, and chi is the phase: ax less
    // pi/4 for order 0, less 3 pi/4 for order 1. J combines them as cos p - sin q, Y as sin p +
    // cos q.
    double p, q, chi;
};

bessel_tail tail0(double ax, double q4) {
    double z = 8.0 / ax;
    double y = z * z;
    double p = 1.0 + y * (-0.1098628627e-2 + y * (0.2734510407e-4 + y * (-0.2073370639e-5 + y * 0.2093887211e-6)));
    double q = -0.1562499995e-1 + y * (0.1430488765e-3 + y * (-0.6911147651e-5 + y * (0.7621095161e-6 - y * q4)));
    return {p, z * q, ax - 0.785398164};
}

bessel_tail tail1(double ax) {
    double z = 8.0 / ax;
    double y = z * z;
    double p = 1.0 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * (-0.240337019e-6))));
    double q = 0.04687499995 + y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    return {p, z * q, ax - 2.356194491};
}

// f_n from f_0 and f_1 by the upward recurrence f_{j+1} = next(j, f_j, f_{j-1}), j = 1..n-1.
template <class Next>
double recur_up(int n, double f0, double f1, Next next) {
    // For n = 3 the rounds j = 1 and j = 2 produce f_2 and f_3. With n <= 1 the loop does not run
    // and f_1 comes back, so callers deal with order 0 themselves.
    for (int j = 1; j < n; ++j) {
        double f2 = next(j, f1, f0);
        f0 = f1;
        f1 = f2;
    }
    return f1;
}

// The Q series of J0 and Y0 differ in their last coefficient.
constexpr double j0_q4 = 0.934935152e-7;
constexpr double y0_q4 = 0.934945152e-7;

}  // namespace

double cube_root(double a, double guess) {
    // The zero tests come before the finiteness test, so a zero guess gives 0 whatever a is, and a
    // zero a gives 0 whatever the guess is.
    if (guess == 0.0) return 0.0;
    if (a == 0.0) return 0.0;
    if (!std::isfinite(a) || !std::isfinite(guess)) return std::numeric_limits<double>::quiet_NaN();
    // The steps run on a scaled by 2^-3k (exactly) into [1/8, 8), the guess by
    // 2^-k, so that neither a / x^2 nor x^2 leaves the range of doubles; the
    // root is scaled back by 2^k.  A guess far from the scaled root (beyond a
    // factor of 16) is replaced by 1 of a's sign.
    int e = 0;
    std::frexp(a, &e);
    // For a = 1000 the exponent is 10, so k = 3 and a becomes 1000 / 512 = 1.953125. Its root 1.25
    // times 2^3 is 10. The exponent taken out must be a multiple of 3 for its root to be a whole
    // power of 2.
    const int k = e / 3;
    a = std::ldexp(a, -3 * k);
    double x = std::ldexp(guess, -k);
    if (!(std::fabs(x) >= 1.0 / 16 && std::fabs(x) <= 16)) x = std::copysign(1.0, a);
    // Newton's steps converge from any non-zero start; the cap only guards
    // against a start so far off that the steps would not end in time.
    for (int it = 0; it < 10000; ++it) {
        // Newton's step for x^3 = a, written as a third of a / x^2 - x.
        double step = (a / (x * x) - x) * (1.0 / 3.0);
        x += step;
        if (std::fabs(step) <= 1e-9 * std::fabs(x)) break;
    }
    return std::ldexp(x, k);
}

double log_gamma(double x) {
    static const double c[6] = {76.1800917294715,     -86.5053203294168,     24.0140982408309,
                                -1.23173957245015,    0.00120865097386618, -5.395239384953e-06};
    // Lanczos approximation, for x > 0. Staying in logarithms lets callers combine the result with
    // other exponents before a single exp, where the gamma function itself would overflow for
    // large x.
    double t = x + 5.5;
    t -= (x + 0.5) * std::log(t);
    double s = 1.000000000190015;
    for (int j = 0; j < 6; ++j) s += c[j] / (x + j + 1);
    return std::log(2.506628274631 * s / x) - t;
}

double Gamma(double x) {
    QV_TRACE("mathfunc::Gamma");
    return std::exp(log_gamma(x));
}

double Gammap(double a, double x) {
    QV_TRACE("mathfunc::Gammap");
    if (x < 0.0 || a <= 0.0) UNCLE("Gammap: Illegal argument");
    double gln = log_gamma(a);
    if (x < a + 1.0) return gamma_series(a, x, gln);
    return 1.0 - gamma_fraction(a, x, gln);
}

double Gammaq(double a, double x) {
    QV_TRACE("mathfunc::Gammaq");
    return gamma_q(a, x, "Gammaq: Illegal argument");
}

double Gammaq1(double a, double x) {
    QV_TRACE("mathfunc::Gammaq1");
    double q = gamma_q(a, x, "Gammaq1: Illegal argument");
    // Undoes the division by the gamma function of a, giving the unnormalised upper incomplete
    // integral.
    return q * std::exp(log_gamma(a));
}

double Erfc(double x) {
    // From 10 on the factor exp(-x * x) is below 4e-44, so the limits 0 and 2 are returned
    // directly. Negative arguments use erfc(-x) = 2 - erfc(x), as the fit holds for x >= 0 only.
    if (x >= 10.0) return 0.0;
    if (x <= -10.0) return 2.0;
    if (x < 0.0) return 2.0 - erfc_positive(-x, erfc_coefficients);
    return erfc_positive(x, erfc_coefficients);
}

double half_erfc(double x) {
    double ax = std::fabs(x);
    double e = ax >= 10.0 ? 0.0 : erfc_positive(ax, half_erfc_coefficients);
    return x >= 0.0 ? 0.5 * e : 0.5 * (2.0 - e);
}

double Bessj0(double x) {
    double ax = std::fabs(x);
    if (ax < 8.0) {
        double y = x * x;
        double n = 57568490574.0 + y * (-13362590354.0 + y * (651619640.7 + y * (-11214424.18 + y * (77392.33017 + y * (-184.9052456)))));
        double d = 57568490411.0 + y * (1029532985.0 + y * (9494680.718 + y * (59272.64853 + y * (267.8532712 + y))));
        return n / d;
    }
    // From 8 on, the tail's variable 8 / ax is at most 1, the range its polynomials are used in.
    bessel_tail t = tail0(ax, j0_q4);
    return std::sqrt(0.636619772 / ax) * (std::cos(t.chi) * t.p - std::sin(t.chi) * t.q);
}

double Bessj1(double x) {
    double ax = std::fabs(x);
    if (ax < 8.0) {
        double y = x * x;
        double n = x * (72362614232.0 + y * (-7895059235.0 + y * (242396853.1 + y * (-2972611.439 + y * (15704.48260 + y * (-30.16036606))))));
        double d = 144725228442.0 + y * (2300535178.0 + y * (18583304.74 + y * (99447.43394 + y * (376.9991397 + y))));
        return n / d;
    }
    bessel_tail t = tail1(ax);
    double r = std::sqrt(0.636619772 / ax) * (std::cos(t.chi) * t.p - std::sin(t.chi) * t.q);
    // The order 1 function is odd. The tail was computed from ax, so the sign is restored here,
    // whereas the branch below 8 carries it through the factor x.
    return x < 0.0 ? -r : r;
}

double Bessy0(double x) {
    if (x < 8.0) {
        double y = x * x;
        double n = -2957821389.0 + y * (7062834065.0 + y * (-512359803.6 + y * (10879881.29 + y * (-86327.92757 + y * 228.4622733))));
        double d = 40076544269.0 + y * (745249964.8 + y * (7189466.438 + y * (47447.26470 + y * (226.1030244 + y))));
        // The rational part is smooth, and the logarithm supplies the singular part, so x = 0
        // gives -infinity. The constant is 2 / pi. A negative x gives NaN here.
        return n / d + 0.636619772 * Bessj0(x) * std::log(x);
    }
    bessel_tail t = tail0(x, y0_q4);
    return std::sqrt(0.636619772 / x) * (std::sin(t.chi) * t.p + std::cos(t.chi) * t.q);
}

double Bessy1(double x) {
    if (x == 0.0) return -infinity;  // the formula would give 0 x (-inf)
    if (x < 8.0) {
        double y = x * x;
        double n = x * (-0.4900604943e13 + y * (0.1275274390e13 + y * (-0.5153438139e11 + y * (0.7349264551e9 + y * (-0.4237922726e7 + y * 0.8511937935e4)))));
        double d = 0.2499580570e14 + y * (0.4244419664e12 + y * (0.3733650367e10 + y * (0.2245904002e8 + y * (0.1020426050e6 + y * (0.3549632885e3 + y)))));
        return n / d + 0.636619772 * (Bessj1(x) * std::log(x) - 1.0 / x);
    }
    bessel_tail t = tail1(x);
    return std::sqrt(0.636619772 / x) * (std::sin(t.chi) * t.p + std::cos(t.chi) * t.q);
}

double Bessi0(double x) {
    double ax = std::fabs(x);
    if (ax < 3.75) {
        double y = (x / 3.75) * (x / 3.75);
        return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.360768e-1 + y * 0.45813e-2)))));
    }
    double y = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax)) *
           (0.39894228 + y * (0.1328592e-1 + y * (0.225319e-2 + y * (-0.157565e-2 + y * (0.916281e-2 + y * (-0.2057706e-1 + y * (0.2635537e-1 + y * (-0.1647633e-1 + y * 0.392377e-2))))))));
}

double Bessi1(double x) {
    double ax = std::fabs(x);
    double r;
    if (ax < 3.75) {
        double y = (x / 3.75) * (x / 3.75);
        r = ax * (0.5 + y * (0.87890594 + y * (0.51498869 + y * (0.15084934 + y * (0.2658733e-1 + y * (0.301532e-2 + y * 0.32411e-3))))));
    } else {
        double y = 3.75 / ax;
        double p = 0.2282967e-1 + y * (-0.2895312e-1 + y * (0.1787654e-1 - y * 0.420059e-2));
        // The polynomial is evaluated in two pieces: p from the line above holds the highest
        // coefficients and enters here as the innermost factor.
        p = 0.39894228 + y * (-0.3988024e-1 + y * (-0.362018e-2 + y * (0.163801e-2 + y * (-0.1031555e-1 + y * p))));
        r = p * (std::exp(ax) / std::sqrt(ax));
    }
    return x < 0.0 ? -r : r;
}

double Bessk0(double x) {
    if (x == 0.0) return infinity;
    if (x <= 2.0) {
        double y = x * x / 4.0;
        // The logarithm carries the singularity at zero and needs Bessi0, which at x <= 2 is
        // always in its small-argument branch.
        return -std::log(x / 2.0) * Bessi0(x) +
               (-0.57721566 + y * (0.42278420 + y * (0.23069756 + y * (0.3488590e-1 + y * (0.262698e-2 + y * (0.10750e-3 + y * 0.74e-5))))));
    }
    double y = 2.0 / x;
    return (std::exp(-x) / std::sqrt(x)) *
           (1.25331414 + y * (-0.7832358e-1 + y * (0.2189568e-1 + y * (-0.1062446e-1 + y * (0.587872e-2 + y * (-0.251540e-2 + y * 0.53208e-3))))));
}

double Bessk1(double x) {
    if (x == 0.0) return infinity;
    if (x <= 2.0) {
        double y = x * x / 4.0;
        return std::log(x / 2.0) * Bessi1(x) +
               (1.0 / x) * (1.0 + y * (0.15443144 + y * (-0.67278579 + y * (-0.18156897 + y * (-0.1919402e-1 + y * (-0.110404e-2 + y * (-0.4686e-4)))))));
    }
    double y = 2.0 / x;
    return (std::exp(-x) / std::sqrt(x)) *
           (1.25331414 + y * (0.23498619 + y * (-0.3655620e-1 + y * (0.1504268e-1 + y * (-0.780353e-2 + y * (0.325614e-2 + y * (-0.68245e-3)))))));
}

double Bessj(int n, double x) {
    QV_TRACE("mathfunc::Bessj");
    if (n < 0) return 0.0;
    if (n == 0) return Bessj0(x);
    if (n == 1) return Bessj1(x);
    double ax = std::fabs(x);
    if (ax == 0.0) return 0.0;
    double t = 2.0 / ax;
    double r;
    // The work is done on ax, and the sign is applied at the end. At or below the order, rounding
    // errors would grow in the upward direction, so the recurrence is run downward instead.
    if (ax > n) {
        // Upward recurrence is stable above the order.
        r = recur_up(n, Bessj0(ax), Bessj1(ax), [t](int j, double f, double fm) { return j * t * f - fm; });
    } else {
        // Downward recurrence from an even start, normalised by the sum rule.
        int m = 2 * ((n + int(std::sqrt(40.0 * n))) / 2);
        // Flips each round so that only even orders are summed. As m is even, the first round
        // yields odd order m - 1 and is skipped, and the last yields order 0 and is added. For n =
        // 2, m is 10.
        bool add = false;
        double bjp = 0.0, b = 1.0, sum = 0.0;
        r = 0.0;
        for (int j = m; j > 0; --j) {
            double bjm = j * t * b - bjp;
            bjp = b;
            b = bjm;
            // The values start at an arbitrary scale and can grow enormously. All four must shrink
            // together, since r and sum are later compared with b as ratios.
            if (std::fabs(b) > 1e10) {
                b *= 1e-10;
                bjp *= 1e-10;
                r *= 1e-10;
                sum *= 1e-10;
            }
            if (add) sum += b;
            add = !add;
            // After the shift bjp holds order j and b order j - 1, so order n is picked up from
            // bjp.
            if (j == n) r = bjp;
        }
        // The rule is J0 + 2 (J2 + J4 + ...) = 1. The sum includes J0 once, so doubling counts it
        // twice and b, now order 0, is taken off once.
        sum = 2.0 * sum - b;
        r /= sum;
    }
    return (x < 0.0 && (n & 1)) ? -r : r;
}

double Bessy(int n, double x) {
    QV_TRACE("mathfunc::Bessy");
    if (n < 0) return 0.0;
    // The limit at the origin, where the recurrence would divide by zero.
    if (x == 0.0) return -infinity;
    if (n == 0) return Bessy0(x);
    if (n == 1) return Bessy1(x);
    double t = 2.0 / x;
    // Y grows with the order once the order passes x, so the upward direction is stable for every
    // n.
    return recur_up(n, Bessy0(x), Bessy1(x), [t](int j, double f, double fm) { return j * t * f - fm; });
}

double Bessi(int n, double x) {
    QV_TRACE("mathfunc::Bessi");
    if (n < 0) return 0.0;
    if (n == 0) return Bessi0(x);
    if (n == 1) return Bessi1(x);
    if (x == 0.0) return 0.0;
    double t = 2.0 / std::fabs(x);
    double r = 0.0, bip = 0.0, b = 1.0;
    // Starting well above n lets the arbitrary start values 0 and 1 die out before order n is
    // reached. For n = 2 the start is 20.
    int m = 2 * (n + int(std::sqrt(40.0 * n)));
    for (int j = m; j > 0; --j) {
        double bim = bip + j * t * b;
        bip = b;
        b = bim;
        if (std::fabs(b) > 1e10) {
            r *= 1e-10;
            b *= 1e-10;
            bip *= 1e-10;
        }
        if (j == n) r = bip;
    }
    // At the end b is the unscaled order 0 value, so the known Bessi0(x) fixes the scale; no sum
    // is needed as in Bessj.
    r *= Bessi0(x) / b;
    return (x < 0.0 && (n & 1)) ? -r : r;
}

double Bessk(int n, double x) {
    QV_TRACE("mathfunc::Bessk");
    if (n < 0) return 0.0;
    // The limit at the origin, where the recurrence would divide by zero.
    if (x == 0.0) return infinity;
    if (n == 0) return Bessk0(x);
    if (n == 1) return Bessk1(x);
    double t = 2.0 / x;
    return recur_up(n, Bessk0(x), Bessk1(x), [t](int j, double f, double fm) { return fm + j * t * f; });
}

double Ei(double x) {
    QV_TRACE("mathfunc::Ei");
    if (!(x > 0.0)) UNCLE("Ei: Bad Argument");
    // For such small x the series sum is about x and vanishes beside the logarithm.
    if (x < tiny) return std::log(x) + euler_gamma;
    if (x <= -std::log(tolerance)) {
        double sum = 0.0, f = 1.0;
        for (int k = 1; k < 100; ++k) {
            f *= x / k;
            double term = f / k;
            sum += term;
            // All terms are positive, so no absolute values are needed.
            if (term < tolerance * sum) return std::log(x) + sum + euler_gamma;
        }
        UNCLE("Ei: Series failed");
    }
    // Asymptotic series, cut off at its smallest term.
    double sum = 0.0, term = 1.0;
    bool stopped = false;
    for (int k = 1; k < 100 && !stopped; ++k) {
        double prev = term;
        term *= k / x;
        if (term < prev) {
            sum += term;
            stopped = term < tolerance;
        } else {
            // The terms k! / x^k shrink until k reaches x. At x = 21 the factor for k = 21 is 1,
            // the term no longer falls, and the previous one is taken back out before stopping.
            sum -= prev;
            stopped = true;
        }
    }
    if (!stopped) UNCLE("Ei: Series diverges");
    return std::exp(x) * (1.0 + sum) / x;
}

double Expint(unsigned short n, double x) {
    QV_TRACE("mathfunc::Expint");
    // The integral diverges at x = 0 for orders 0 and 1, so these are refused along with negative
    // x and NaN.
    if (x < 0.0 || (x == 0.0 && n <= 1) || std::isnan(x)) UNCLE("Expint: Bad Arguments");
    int m = int(n) - 1;
    if (n == 0) return std::exp(-x) / x;
    if (x == 0.0) return 1.0 / m;
    if (x > 1.0) {
        double b = x + n;
        double c = huge;
        double d = 1.0 / b;
        double h = d;
        for (int i = 1; i < 100; ++i) {
            double an = -double(i) * (m + i);
            b += 2.0;
            // Same scheme as gamma_fraction, without the guards against tiny divisors. It serves x
            // > 1, and the power series below serves 0 < x <= 1.
            d = 1.0 / (an * d + b);
            c = b + an / c;
            double del = c * d;
            h *= del;
            if (std::fabs(del - 1.0) < tolerance) return h * std::exp(-x);
        }
        UNCLE("Expint: Continued Fraction failed");
    }
    // The term for i = 0. For n = 1, m is 0 and 1 / m does not exist, so the logarithmic form
    // takes its place.
    double r = m != 0 ? 1.0 / m : -std::log(x) - euler_gamma;
    double f = 1.0;
    for (int i = 1; i < 100; ++i) {
        f = -f * x / i;
        double del;
        if (i != m) {
            // f is (-x)^i / i!. At i = m this divisor would be zero, and the logarithmic term in
            // the other branch replaces it.
            del = -f / (i - m);
        } else {
            // Builds the digamma value at n, -euler_gamma + 1 + 1/2 + ... + 1/m. For n = 2 that is
            // 1 - euler_gamma.
            double psi = -euler_gamma;
            for (int k = 1; k <= m; ++k) psi += 1.0 / k;
            del = f * (-std::log(x) + psi);
        }
        r += del;
        if (std::fabs(del) < std::fabs(r) * tolerance) return r;
    }
    UNCLE("Expint: Series failed");
}

double dir_angle(double x1, double y1, double x2, double y2) {
    double dx = x2 - x1, dy = y2 - y1;
    // Coinciding points have no direction; they get 0 by convention.
    if (dx == 0.0 && dy == 0.0) return 0.0;
    double a = std::atan2(dy, dx);
    // Moves the result of atan2 from (-pi, pi] to a full turn counted from 0. From (0, 0) to (0,
    // -1) it turns -pi/2 into 3 pi/2.
    return a < 0.0 ? a + 2.0 * std::numbers::pi : a;
}

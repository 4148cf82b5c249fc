// Norm accumulators: powers by repeated squaring and roots by square and
// cube roots where the power allows.
#include "numeric/functions/vecnorm.h"

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "numeric/functions/mathfunc.h"

// Supplies the two ends of a power mean: power_of turns each value into the term that add sums,
// and root turns the mean of those terms back into a magnitude. The constructor sets limit to the
// p-th root of 1e300, so p = 2 gives 1e150. A power outside 1..16 passes here and raises the error
// only at a power_of call within limit.
vecnorm::vecnorm(int p)
    : power(p), count(0), limit(p < 2 ? saturated : std::exp(std::log(saturated) / p)), sum(0.0) {}

double vecnorm::power_of(double x) const {
    double a = std::fabs(x);
    if (a > limit) return saturated;
    // For a small p the higher products may overflow to infinity, but only the selected one is
    // returned.
    double q2 = x * x, q4 = q2 * q2, q6 = q2 * q4, q8 = q4 * q4, q12 = q6 * q6;
    switch (power) {
    case 1: return a;
    case 2: return q2;
    case 3: return a * q2;
    case 4: return q4;
    case 5: return a * q4;
    case 6: return q6;
    case 7: return (a * q2) * q4;
    case 8: return q8;
    case 9: return a * q8;
    case 10: return q2 * q8;
    case 11: return (q2 * a) * q8;
    case 12: return q12;
    case 13: return a * q12;
    case 14: return q2 * ((q4 * q2) * (q4 * q2));
    case 15: return (q2 * a) * ((q4 * q2) * (q4 * q2));
    case 16: return q8 * q8;
    default: {
        QV_TRACE("vecnorm::power");
        UNCLE("Bad Norm Selector");
    }
    }
}

double vecnorm::root(double y) const {
    QV_TRACE("vecnorm::root");
    switch (power) {
    case 1: return y;
    case 2: return std::sqrt(y);
    case 3: return cube_root(y, std::sqrt(y));
    case 4: return std::sqrt(std::sqrt(y));
    case 6: {
        double s = std::sqrt(y);
        // The sixth root is the cube root of the square root: y = 64 gives s = 8, then 2.
        return cube_root(s, std::sqrt(s));
    }
    case 8: return std::sqrt(std::sqrt(std::sqrt(y)));
    case 16: return std::sqrt(std::sqrt(std::sqrt(std::sqrt(y))));
    default: return std::exp(std::log(y) / power);
    }
}

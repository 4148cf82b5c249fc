// Double-double numbers: a pair of doubles (high part, low part) whose
// unevaluated sum is the value, carrying about twice the precision of a
// double.  The operations are built from the error-free transformations
// two-sum and two-product and return normalised pairs (|low| at most half a
// unit in the last place of high).  They rely on strict IEEE double
// arithmetic: no fused multiply-add contraction (the build turns it off) and
// no extended precision.
#pragma once

#include <cmath>

// A double-double number; a double d enters as (d, 0).
struct ddouble {
    double hi = 0.0;  // high part
    double lo = 0.0;  // low part

    // Zero, a double, and a high and a low part.
    constexpr ddouble() = default;
    constexpr ddouble(double h) : hi(h) {}
    constexpr ddouble(double h, double l) : hi(h), lo(l) {}

    // The value rounded to a double.
    constexpr double value() const { return hi + lo; }
    friend constexpr bool operator==(const ddouble&, const ddouble&) = default;
};

namespace ddarith {

// s + e = a + b exactly.
inline ddouble two_sum(double a, double b) {
    double s = a + b;
    double v = s - a;
    return {s, (a - (s - v)) + (b - v)};
}

// s + e = a + b exactly, for |a| >= |b|.
inline ddouble quick_two_sum(double a, double b) {
    double s = a + b;
    return {s, b - (s - a)};
}

// a = high + low with both halves of 26 significant bits.
inline ddouble split(double a) {
    double t = 134217729.0 * a;
    double h = t - (t - a);
    return {h, a - h};
}

// p + e = a x b exactly.
inline ddouble two_product(double a, double b) {
    double p = a * b;
#if defined(__FMA__)
    // With a fused multiply-add the rounding error of a product is one
    // instruction away.
    return {p, std::fma(a, b, -p)};
#endif
    ddouble sa = split(a), sb = split(b);
    double e = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
    return {p, e};
}

// p + e = a x a exactly.
inline ddouble two_square(double a) {
    double p = a * a;
    ddouble s = split(a);
    double e = ((s.hi * s.hi - p) + 2.0 * s.hi * s.lo) + s.lo * s.lo;
    return {p, e};
}

}  // namespace ddarith

// Double-double sum.
inline ddouble operator+(const ddouble& x, const ddouble& y) {
    using namespace ddarith;
    ddouble s = two_sum(x.hi, y.hi);
    ddouble t = two_sum(x.lo, y.lo);
    s.lo += t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return quick_two_sum(s.hi, s.lo);
}

// Negation, renormalised.
inline ddouble operator-(const ddouble& x) { return ddarith::quick_two_sum(-x.hi, -x.lo); }

// Double-double difference: the sum with the negated operand.
inline ddouble operator-(const ddouble& x, const ddouble& y) { return x + ddouble(-y.hi, -y.lo); }

// Double-double product; the product of the low parts is left out.
inline ddouble operator*(const ddouble& x, const ddouble& y) {
    ddouble p = ddarith::two_product(x.hi, y.hi);
    p.lo += x.hi * y.lo + x.lo * y.hi;
    return ddarith::quick_two_sum(p.hi, p.lo);
}

// Double-double quotient.
inline ddouble operator/(const ddouble& x, const ddouble& y) {
    double q1 = x.hi / y.hi;
    ddouble p = ddarith::two_product(q1, y.hi);
    double r = (((x.hi - p.hi) - p.lo) + x.lo) - q1 * y.lo;
    double q2 = r / y.hi;
    return ddarith::quick_two_sum(q1, q2);
}

inline ddouble& operator+=(ddouble& x, const ddouble& y) { return x = x + y; }
inline ddouble& operator-=(ddouble& x, const ddouble& y) { return x = x - y; }
inline ddouble& operator*=(ddouble& x, const ddouble& y) { return x = x * y; }
inline ddouble& operator/=(ddouble& x, const ddouble& y) { return x = x / y; }

// The square of x, for sums of squares.
inline ddouble dd_square(const ddouble& x) {
    ddouble p = ddarith::two_square(x.hi);
    p.lo += 2.0 * x.hi * x.lo;
    return ddarith::quick_two_sum(p.hi, p.lo);
}

// |x|: negated where the high part is below 0.
inline ddouble dd_abs(const ddouble& x) { return x.hi < 0.0 ? -x : x; }

// Double-double vectors: the members that size their target or reduce.
#include "base/containers/ddvector.h"

ddvector& ddvector::assign_abs(const ddvector& b) {
    QV_TRACE("ddvector::assign_abs");
    if (count() != b.count()) resize(b.count(), -1);
    return each([&](ddouble& a, int i) { a = dd_abs(b[i]); });
}

ddvector& ddvector::assign(const dvector& x) {
    QV_TRACE("ddvector::assign");
    if (count() != x.count()) resize(x.count(), -1);
    return each([&](ddouble& a, int i) { a = ddouble(x[i]); });
}

void ddvector::prepare_axpy(const ddvector& x, const ddvector& y) {
    if (x.count() != y.count()) length_error(x.count(), y.count(), "ddvector::zaxpy");
    // With 10 elements and operand capacities 20 and 16, cap is 16. When this vector is x or y
    // itself, its capacity already reaches cap, so no resize disturbs the operand.
    int cap = std::max(x.count(), std::min(x.capacity(), y.capacity()));
    if (count() != x.count() || capacity() < cap) resize(x.count(), cap);
}

ddvector& ddvector::zaxpy(ddouble c, const ddvector& x, const ddvector& y) {
    QV_TRACE("ddvector::zaxpy");
    prepare_axpy(x, y);
    return each([&](ddouble& z, int i) { z = c * x[i] + y[i]; });
}

ddvector& ddvector::zaxpby(ddouble c, const ddvector& x, double d, const ddvector& y) {
    QV_TRACE("ddvector::zaxpby");
    prepare_axpy(x, y);
    ddouble dd(d);
    return each([&](ddouble& z, int i) { z = c * x[i] + dd * y[i]; });
}

// The caller must have sized this vector to reach hi; elements outside lo..hi keep their values,
// and lo > hi changes nothing.
ddvector& ddvector::zaxpy_range(ddouble c, const ddvector& x, const ddvector& y, int lo, int hi) {
    for (int i = lo; i <= hi; ++i) (*this)[i] = c * x[i] + y[i];
    return *this;
}

void ddvector::round_to(dvector& x, const ddvector& a) {
    QV_TRACE("ddvector::round_to");
    // Storage that is already large enough is kept and only the count changes, as every element up
    // to it is overwritten below.
    if (x.capacity() < a.count()) x.resize(a.count(), a.capacity());
    else x.set_count(a.count());
    for (int i = 1; i <= a.count(); ++i) x[i] = a[i].value();
}

ddouble ddvector::dot_range(const ddvector& y, int lo, int hi) const {
    ddouble s;
    for (int i = lo; i <= hi; ++i) s += (*this)[i] * y[i];
    return s;
}

ddouble ddvector::selfdot_range(int lo, int hi) const {
    ddouble s;
    for (int i = lo; i <= hi; ++i) s += dd_square((*this)[i]);
    return s;
}

double ddvector::mean_square(int n) const {
    // For an empty vector n stays 0, and the division below is 0.0 / 0, a NaN.
    if (!n) n = count();
    // The sum is rounded to a double once, after the last addition, so the division is an ordinary
    // double one.
    return selfdot_range(1, n).value() / n;
}

// Both ends count: 3..7 divides by 5.
double ddvector::mean_square_range(int lo, int hi) const { return selfdot_range(lo, hi).value() / (hi - lo + 1); }

// Double-double vectors: the container design of vecbase.h over ddouble
// elements (ddouble.h), with element-wise arithmetic in double-double
// precision, mixed operations with dvector operands, and dot products and
// sums of squares accumulated in double-double precision in index order.
// Nothing here has a pooled form: the pool argument that some members take
// only lets the nested form ddvector2 apply them, and is ignored.
#pragma once

#include <string>

#include "base/containers/ddouble.h"
#include "base/containers/dvector.h"
#include "base/containers/vecbase.h"
#include "base/containers/vecnest.h"

// Traits of the double-double vector.
struct ddvector_traits {
    using value_type = ddouble;
    static constexpr const char* name = "ddvector";
    // "(<high>,<low>)", both parts in bstring's number format with the given digits.
    static void format(std::string& out, const ddouble& v, int digits) {
        out += '(';
        out += bstring::double_text(v.hi, digits);
        out += ',';
        out += bstring::double_text(v.lo, digits);
        out += ')';
    }
};

// The 1-based vector of double-double numbers.
class ddvector : public basic_vector<ddvector_traits> {
    using base = basic_vector<ddvector_traits>;

public:
    using base::base;
    ddvector() noexcept = default;

    // ---- in place over this vector's count (b must hold at least as many) ----

    // a[i] = a[i] + b[i].
    ddvector& add(const ddvector& b, ServiceThreadVector* = nullptr) { return each([&](ddouble& a, int i) { a = a + b[i]; }); }
    // a[i] = a[i] - b[i].
    ddvector& sub(const ddvector& b, ServiceThreadVector* = nullptr) { return each([&](ddouble& a, int i) { a = a - b[i]; }); }
    // a[i] = a[i] x b[i].
    ddvector& mul(const ddvector& b, ServiceThreadVector* = nullptr) { return each([&](ddouble& a, int i) { a = a * b[i]; }); }
    // a[i] = a[i] / b[i].
    ddvector& div(const ddvector& b, ServiceThreadVector* = nullptr) { return each([&](ddouble& a, int i) { a = a / b[i]; }); }
    // a[i] = a[i] + c.
    ddvector& addc(ddouble c, ServiceThreadVector* = nullptr) { return each([&](ddouble& a, int) { a = a + c; }); }
    // a[i] = a[i] - c.
    ddvector& subc(ddouble c, ServiceThreadVector* = nullptr) { return each([&](ddouble& a, int) { a = a - c; }); }
    // a[i] = c - a[i].
    ddvector& rsubc(ddouble c) { return each([&](ddouble& a, int) { a = c - a; }); }
    // a[i] = a[i] x c.
    ddvector& mulc(ddouble c, ServiceThreadVector* = nullptr) { return each([&](ddouble& a, int) { a = a * c; }); }
    // a[i] = a[i] / c.
    ddvector& divc(ddouble c, ServiceThreadVector* = nullptr) { return each([&](ddouble& a, int) { a = a / c; }); }
    // a[i] = a[i] + c x b[i], the product formed in double-double first.
    ddvector& addw(ddouble c, const ddvector& b) { return each([&](ddouble& a, int i) { a = a + c * b[i]; }); }
    // a[i] = a[i] - c x b[i].
    ddvector& subw(ddouble c, const ddvector& b) { return each([&](ddouble& a, int i) { a = a - c * b[i]; }); }
    // a[i] = -a[i].
    ddvector& negate(ServiceThreadVector* = nullptr) { return each([](ddouble& a, int) { a = -a; }); }
    // a[i] negated where its high part is below 0.
    ddvector& abs() { return each([](ddouble& a, int) { a = dd_abs(a); }); }
    // a[i] = a[i] x x[i], the double taken as (x[i], 0).
    ddvector& mul_mixed(const dvector& x) { return each([&](ddouble& a, int i) { a = a * ddouble(x[i]); }); }
    // This vector takes b's count; a[i] = |b[i]|.
    ddvector& assign_abs(const ddvector& b);
    // This vector takes x's count; z[i] = (x[i], 0).
    ddvector& assign(const dvector& x);

    // ---- three operands (this vector is z and takes x's count) ----

    // z[i] = x[i] + y[i].
    ddvector& sum(const ddvector& x, const ddvector& y, ServiceThreadVector* = nullptr) {
        return each3(x, y, [](const ddouble& a, const ddouble& b) { return a + b; });
    }
    // z[i] = x[i] - y[i].
    ddvector& diff(const ddvector& x, const ddvector& y, ServiceThreadVector* = nullptr) {
        return each3(x, y, [](const ddouble& a, const ddouble& b) { return a - b; });
    }
    // z[i] = x[i] x y[i].
    ddvector& prod(const ddvector& x, const ddvector& y, ServiceThreadVector* = nullptr) {
        return each3(x, y, [](const ddouble& a, const ddouble& b) { return a * b; });
    }
    // z[i] = x[i] / y[i].
    ddvector& quot(const ddvector& x, const ddvector& y, ServiceThreadVector* = nullptr) {
        return each3(x, y, [](const ddouble& a, const ddouble& b) { return a / b; });
    }
    // z[i] = x[i] x y[i], a double times a double-double.
    ddvector& prod_mixed(const dvector& x, const ddvector& y) {
        return each3(x, y, [](double a, const ddouble& b) { return ddouble(a) * b; });
    }
    // z[i] = (x[i] x y[i] rounded to a double, 0).
    ddvector& prod_doubles(const dvector& x, const dvector& y) {
        return each3(x, y, [](double a, double b) { return ddouble(a * b); });
    }
    // z[i] = c x[i] + y[i]; x and y must have equal counts ("Length Error
    // ... in ddvector::zaxpy").  z may be x or y.
    ddvector& zaxpy(ddouble c, const ddvector& x, const ddvector& y);
    // z[i] = c x[i] + d y[i], as zaxpy.
    ddvector& zaxpby(ddouble c, const ddvector& x, double d, const ddvector& y);
    // z[i] = c x[i] + y[i] for i = lo..hi only, without resizing.
    ddvector& zaxpy_range(ddouble c, const ddvector& x, const ddvector& y, int lo, int hi);
    // x takes a's count (grown to a's count and capacity when too small);
    // x[i] = a[i] rounded to a double.
    static void round_to(dvector& x, const ddvector& a);

    // ---- reductions (double-double sums in index order) ----

    // Sum of x[i] y[i] over 1..n (n 0: this count).
    ddouble dot(const ddvector& y, int n = 0) const { return dot_range(y, 1, n ? n : count()); }
    // Sum of x[i] y[i] over lo..hi ((0, 0) when lo > hi).
    ddouble dot_range(const ddvector& y, int lo, int hi) const;
    // Sum of x[i]^2 over 1..n (n 0: this count).
    ddouble selfdot(int n = 0) const { return selfdot_range(1, n ? n : count()); }
    // The double-double sum of the squares over 1..n (n 0: the count),
    // rounded to a double and divided by n.
    double mean_square(int n = 0) const;
    // The same over lo..hi, divided by hi - lo + 1.
    double mean_square_range(int lo, int hi) const;

private:
    ddouble selfdot_range(int lo, int hi) const;
    template <class F>
    ddvector& each(F f) {
        ddouble* a = elements();
        for (int i = 1; i <= count(); ++i) f(a[i - 1], i);
        return *this;
    }
    // The target of a three-operand member takes x's count, growing with the
    // smaller of the operands' capacities when its capacity is too small.
    template <class X, class Y, class F>
    ddvector& each3(const X& x, const Y& y, F f) {
        int n = x.count();
        if (capacity() < n) resize(n, std::max(n, std::min(x.capacity(), y.capacity())));
        else set_count(n);
        for (int i = 1; i <= n; ++i) (*this)[i] = f(x[i], y[i]);
        return *this;
    }
    // The checks and sizing of zaxpy and zaxpby.
    void prepare_axpy(const ddvector& x, const ddvector& y);
};

// A vector of ddvectors.
using ddvector2 = nested_vector<ddvector>;

// Double-double vectors: cancellation kept across element-wise members and
// reductions, mixed operations with dvectors, the length check, the
// nested form, byte reversal, the print and the accounting.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/containers/ddvector.h"
#include "base/printed_text.h"
#include "base/runtime/rtexception.h"

namespace {

// A plain double in the list converts to a ddouble with a zero low part. Elements are numbered
// from 1, so the first value is read back as v[1].
ddvector dd_of(std::initializer_list<ddouble> values) {
    ddvector v;
    for (const ddouble& x : values) v.append(x);
    return v;
}

}  // namespace

// A double near 1.0 has a spacing of about 2.2e-16, so 1.0 + 1e-20 would round back to 1.0. Here
// the small term must survive in the low part and be all that remains once the 1.0 is subtracted.
TEST(DDVector, CancellationIsKeptExactly) {
    ddvector a = dd_of({1.0});
    a.addc(ddouble(1e-20));
    EXPECT_EQ(a[1], ddouble(1.0, 1e-20));
    a.subc(ddouble(1.0));
    EXPECT_EQ(a[1], ddouble(1e-20, 0.0));
    // (1e16, 1, -1e16) . (1, 1, 1): a double sum gives 0.
    ddvector x = dd_of({1e16, 1.0, -1e16}), ones = dd_of({1.0, 1.0, 1.0});
    EXPECT_EQ(x.dot(ones), ddouble(1.0, 0.0));
    // The comparison is made after rounding to one double. The spacing near 1e16 is 2, so the
    // expected constant itself rounds to -1e16, and the check is about which elements the range
    // picks.
    EXPECT_EQ(x.dot_range(ones, 2, 3).value(), -1e16 + 1.0);
    // A range whose first position lies after its last is empty and sums to zero.
    EXPECT_EQ(x.dot_range(ones, 3, 2), ddouble());
    // Sums of squares keep the small square next to the large ones.
    ddvector s = dd_of({1e8, 1.0});
    EXPECT_EQ(s.selfdot(), ddouble(1e16, 1.0));
    EXPECT_DOUBLE_EQ(s.mean_square(), (1e16 + 1.0) / 2);
    // The divisor is the length of the range: 1 squared over one element gives 1.0, where dividing
    // by the whole count would give 0.5.
    EXPECT_DOUBLE_EQ(s.mean_square_range(2, 2), 1.0);
}

TEST(DDVector, ElementWiseTable) {
    // Each operation changes a in place. The expected pair holds a[1] and a[2] afterwards,
    // starting from a = (3, -2) and b = (2, 3); addw, for example, gives 3 + 2 * 2 = 7 and -2 + 2
    // * 3 = 4.
    struct Case {
        const char* name;
        void (*op)(ddvector& a, const ddvector& b);
        double expected[2];
    };
    const Case cases[] = {
        {"add", [](ddvector& a, const ddvector& b) { a.add(b); }, {5, 1}},
        {"sub", [](ddvector& a, const ddvector& b) { a.sub(b); }, {1, -5}},
        {"mul", [](ddvector& a, const ddvector& b) { a.mul(b); }, {6, -6}},
        {"div", [](ddvector& a, const ddvector& b) { a.div(b); }, {1.5, -2.0 / 3.0}},
        {"addw", [](ddvector& a, const ddvector& b) { a.addw(ddouble(2), b); }, {7, 4}},
        {"subw", [](ddvector& a, const ddvector& b) { a.subw(ddouble(2), b); }, {-1, -8}},
        {"rsubc", [](ddvector& a, const ddvector&) { a.rsubc(ddouble(1)); }, {-2, 3}},
        {"mulc", [](ddvector& a, const ddvector&) { a.mulc(ddouble(-2)); }, {-6, 4}},
        {"divc", [](ddvector& a, const ddvector&) { a.divc(ddouble(4)); }, {0.75, -0.5}},
        {"negate", [](ddvector& a, const ddvector&) { a.negate(); }, {-3, 2}},
        {"abs", [](ddvector& a, const ddvector&) { a.abs(); }, {3, 2}},
        {"sum", [](ddvector& a, const ddvector& b) { ddvector x = dd_of({a[1], a[2]}); a.sum(x, b); }, {5, 1}},
        {"quot", [](ddvector& a, const ddvector& b) { ddvector x = dd_of({a[1], a[2]}); a.quot(b, x); }, {2.0 / 3, -1.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The operands are rebuilt for every case because the previous operation has overwritten
        // a.
        ddvector a = dd_of({3.0, -2.0}), b = dd_of({2.0, 3.0});
        c.op(a, b);
        ASSERT_EQ(a.count(), 2);
        EXPECT_NEAR(a[1].value(), c.expected[0], 1e-15);
        EXPECT_NEAR(a[2].value(), c.expected[1], 1e-15);
    }
    // A third is exact to double-double precision.
    ddvector t = dd_of({1.0});
    t.divc(ddouble(3.0)).mulc(ddouble(3.0)).subc(ddouble(1.0));
    EXPECT_LT(std::fabs(t[1].value()), 1e-31);
    // Both parts change sign together: -2 + 1e-17 becomes 2 - 1e-17.
    EXPECT_EQ(dd_of({ddouble(-2, 1e-17)}).abs()[1], ddouble(2, -1e-17));
}

TEST(DDVector, MixedOperationsWithDoubles) {
    dvector x;
    x.append2(0.5, 2);
    ddvector z;
    z.assign(x);
    ASSERT_EQ(z.count(), 2);
    EXPECT_EQ(z[1], ddouble(0.5, 0));
    EXPECT_EQ(z[2], ddouble(2, 0));
    z.mul_mixed(x);
    EXPECT_EQ(z[2].value(), 4.0);
    dvector a, b;
    // With e = 2^-30 the square is 1 + 2e + 2^-60, one term more than a double can hold. The two
    // product members are told apart by whether 2^-60 is left in the low part.
    a.append(1.0 + std::ldexp(1.0, -30));
    b.append(1.0 + std::ldexp(1.0, -30));
    ddvector p;
    p.prod_doubles(a, b);
    EXPECT_EQ(p[1].lo, 0.0);  // rounded to a double
    ddvector q;
    q.prod_mixed(a, dd_of({1.0 + std::ldexp(1.0, -30)}));
    EXPECT_EQ(q[1].lo, std::ldexp(1.0, -60));  // the exact product
    dvector r;
    // Rounding adds the two parts instead of dropping the low one: 2.0 + 0.25 gives 2.25, while
    // 1e-20 vanishes beside 1.0.
    ddvector::round_to(r, dd_of({ddouble(1.0, 1e-20), ddouble(2.0, 0.25)}));
    ASSERT_EQ(r.count(), 2);
    EXPECT_EQ(r[1], 1.0);
    EXPECT_EQ(r[2], 2.25);
}

TEST(DDVector, ScaledSumsAndLengthCheck) {
    ddvector x = dd_of({1, 2, 3}), y = dd_of({1e-20, 0, 0});
    ddvector z;
    z.zaxpy(ddouble(2), x, y);
    EXPECT_EQ(z[1], ddouble(2, 1e-20));
    EXPECT_EQ(z[3], ddouble(6));
    z.zaxpby(ddouble(1), x, -1.0, x);
    EXPECT_EQ(z[2], ddouble(0));
    y.zaxpy(ddouble(1), x, y);  // in place, z = y
    EXPECT_EQ(y[1], ddouble(1, 1e-20));
    ddvector w = dd_of({0, 0, 0});
    // The range 2..2 writes one element, 1 * 2 + 2 = 4, and leaves its neighbours at 0.
    w.zaxpy_range(ddouble(1), x, x, 2, 2);
    EXPECT_EQ(w[1], ddouble(0));
    EXPECT_EQ(w[2], ddouble(4));
    ddvector four = dd_of({1, 2, 3, 4});
    try {
        z.zaxpy(ddouble(1), x, four);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(e.message.find("ddvector::zaxpy"), std::string::npos);
        EXPECT_NE(e.message.find("3:4"), std::string::npos);
    }
}

TEST(DDVector, StorageNestedSwapAndPrint) {
    std::uint64_t start = current_context()->allocated_bytes;
    {
        ddvector v(3);
        // Three elements take four slots of 16 bytes, because position 0 is allocated but unused.
        EXPECT_EQ(current_context()->allocated_bytes, start + 16 * 4);
        EXPECT_EQ(v[3], ddouble());
        v.fill(ddouble(1, 1e-20));
        ddvector c;
        c.copy(v);
        EXPECT_EQ(c[3], ddouble(1, 1e-20));
        ddvector s;
        s.copy_swapped(v);
        // The swap reverses all 16 bytes of an element, so the halves also trade places: the new
        // hi is the reversed old lo, and the new lo the reversed old hi.
        EXPECT_EQ(s[1].hi, std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(1e-20))));
        EXPECT_EQ(s[1].lo, std::bit_cast<double>(__builtin_bswap64(std::bit_cast<std::uint64_t>(1.0))));

        ddvector2 n(2);
        n[1].create(2);
        n[2].create(1);
        n.fill(ddouble(1));
        n.addc(ddouble(1e-20));
        EXPECT_EQ(n[2][1], ddouble(1, 1e-20));
        ddvector2 m;
        // CreateLike gives m the inner lengths 2 and 1 of n before the sum is taken over them.
        m.CreateLike(n);
        m.sum(n, n);
        EXPECT_EQ(m[1][2], ddouble(2, 2e-20));
        m.negate();
        EXPECT_EQ(m[1][1].hi, -2.0);
    }
    // The vectors above live in an inner scope so that their destructors have run by now, and the
    // byte count must be back where it began.
    EXPECT_EQ(current_context()->allocated_bytes, start);

    ddvector p = dd_of({ddouble(1.5, 0)});
    EXPECT_EQ(printed([&](FILE* f) { p.print(f, "DD", 3, 4); }), "\n        DD\n    1 | (" + bstring::double_text(1.5, 3) + "," + bstring::double_text(0, 3) + ")\n");
}

// dvector arithmetic, reductions and their pooled forms on a real pool of
// four workers, searches, sorting and the table members against known answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/pooled_kernels.h"
#include "base/runtime/servicethread.h"
#include "base/time_limit.h"

namespace {

// Elements are numbered from 1, so the first value listed is v[1].
dvector make(std::initializer_list<double> vals) {
    dvector v;
    for (double x : vals) v.append(x);
    return v;
}
// Copying into a std::vector lets one EXPECT_EQ compare the count and the elements together. That
// comparison uses ==, so it cannot tell 0.0 from -0.0, and a NaN would never match; tests that
// care about those look at the sign bit or call isnan.
std::vector<double> values(const dvector& v) { return std::vector<double>(v.begin(), v.end()); }

// GoogleTest constructs a new fixture for each TEST_F, so every test here starts with its own
// four-worker pool. Tests that need no pool use plain TEST.
class PooledKernels : public ::testing::Test {
protected:
    PooledKernels() : pool(4, stdout, stdout) {}
    // A vector of n irregular values (some negative, zero and -0.0).
    static dvector sample(int n, double shift) { return pooled_kernels::sample<dvector>(n, shift); }
    ServiceThreadVector pool;
};

TEST_F(PooledKernels, PooledResultsEqualSerialOnes) {
    // A pool with a single worker goes to the shared helper next to the four-worker one, so the
    // same table of operations can be run with either.
    ServiceThreadVector one(1, stdout, stdout);
    ASSERT_EQ(pool.count(), 4);
    struct Case {
        const char* name;
        // The lambdas capture nothing and so convert to plain function pointers. z is the target,
        // and for the in-place members it is also the first operand; p is the pool handed to the
        // member.
        void (*run)(dvector& z, const dvector& x, const dvector& y, ServiceThreadVector* p);
    };
    const Case cases[] = {
        {"negate", [](dvector& z, const dvector&, const dvector&, ServiceThreadVector* p) { z.negate(p); }},
        {"abs", [](dvector& z, const dvector&, const dvector&, ServiceThreadVector* p) { z.abs(p); }},
        {"addc", [](dvector& z, const dvector&, const dvector&, ServiceThreadVector* p) { z.addc(1.5, p); }},
        {"subc", [](dvector& z, const dvector&, const dvector&, ServiceThreadVector* p) { z.subc(1.5, p); }},
        {"mulc", [](dvector& z, const dvector&, const dvector&, ServiceThreadVector* p) { z.mulc(-3.0, p); }},
        {"divc", [](dvector& z, const dvector&, const dvector&, ServiceThreadVector* p) { z.divc(7.0, p); }},
        {"add", [](dvector& z, const dvector& x, const dvector&, ServiceThreadVector* p) { z.add(x, p); }},
        {"sub", [](dvector& z, const dvector& x, const dvector&, ServiceThreadVector* p) { z.sub(x, p); }},
        {"mul", [](dvector& z, const dvector& x, const dvector&, ServiceThreadVector* p) { z.mul(x, p); }},
        {"div", [](dvector& z, const dvector& x, const dvector&, ServiceThreadVector* p) { z.div(x, p); }},
        {"addw", [](dvector& z, const dvector& x, const dvector&, ServiceThreadVector* p) { z.addw(0.25, x, p); }},
        {"subw", [](dvector& z, const dvector& x, const dvector&, ServiceThreadVector* p) { z.subw(0.25, x, p); }},
        {"copy", [](dvector& z, const dvector& x, const dvector&, ServiceThreadVector* p) { z.copy(x, p); }},
        {"sum", [](dvector& z, const dvector& x, const dvector& y, ServiceThreadVector* p) { z.sum(x, y, p); }},
        {"diff", [](dvector& z, const dvector& x, const dvector& y, ServiceThreadVector* p) { z.diff(x, y, p); }},
        {"prod", [](dvector& z, const dvector& x, const dvector& y, ServiceThreadVector* p) { z.prod(x, y, p); }},
        {"quot", [](dvector& z, const dvector& x, const dvector& y, ServiceThreadVector* p) { z.quot(x, y, p); }},
        {"zaxpy", [](dvector& z, const dvector& x, const dvector& y, ServiceThreadVector* p) { z.zaxpy(2.5, x, y, p); }},
        {"zaxpby", [](dvector& z, const dvector& x, const dvector& y, ServiceThreadVector* p) { z.zaxpby(2.5, x, -0.5, y, p); }},
    };
    pooled_kernels::expect_pooled_equal_serial<dvector>(cases, pool, one);
}

TEST_F(PooledKernels, ReductionsAddWorkerSumsInWorkerOrder) {
    // The last product is 10 * 1e16 = 1e17, where neighbouring doubles are 16 apart, so the order
    // in which the small terms are added can show in the result.
    dvector x = make({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), y = make({1, 1, 1, 1, 1, 1, 1, 1, 1, 1e16});
    // Eight running sums by position, added pairwise, then the tail:
    // ((1 + 2) + (3 + 4)) + ((5 + 6) + (7 + 8)) + 9 + 1e17.  A pass over ten
    // elements is not worth it: the pooled form gives the serial sum.
    EXPECT_EQ(x.dot_serial(y), ((3.0 + 7.0) + (11.0 + 15.0)) + 9.0 + 1e17);
    EXPECT_EQ(x.dot(y, 0, &pool), x.dot_serial(y));
    // The second argument limits the sum to the leading elements: 1 + 2 + 3 = 6. A limit of 0, as
    // in the call above, takes the whole vector.
    EXPECT_EQ(x.dot(y, 3, &pool), 6.0);
    {
        // Long enough for a pass: chunk sums of the four workers added in
        // worker order, where a huge last element shows the order.
        const int n = 4 * ServiceThreadVector::min_pass_size;
        dvector u(n), w(n);
        for (int i = 1; i <= n; ++i) u[i] = w[i] = 1.0;
        // The huge value sits in the last worker's chunk, so the sums of the ones are complete
        // before it is added. Another order of adding could round differently.
        w[n] = 1e17;
        const int q = n / 4;
        double expected = 0;
        for (int k = 0, lo = 1; k < 4; ++k) {
            // A chunk runs from lo to lo + q inclusive and so holds q + 1 elements, with the last
            // chunk cut off at n. For n = 40 and q = 10 the chunks would be 1..11, 12..22, 23..33
            // and 34..40.
            const int hi = std::min(n, lo + q);
            dvector uc(hi - lo + 1), wc(hi - lo + 1);
            // The chunk is copied to start at position 1, because dot_serial assigns elements to
            // its eight running sums by position. The copy reproduces the grouping that a worker
            // gets when it counts from the start of its own chunk.
            for (int i = lo; i <= hi; ++i) uc[i - lo + 1] = u[i], wc[i - lo + 1] = w[i];
            expected = k == 0 ? uc.dot_serial(wc) : expected + uc.dot_serial(wc);
            lo = hi + 1;
        }
        EXPECT_EQ(u.dot(w, 0, &pool), expected);
    }
    // The squares of 1 to 10 add up to 385 exactly in doubles, whatever the order.
    EXPECT_EQ(x.selfdot(0, &pool), 385.0);
    dvector empty;
    EXPECT_EQ(empty.dot(empty, 0, &pool), 0.0);
    EXPECT_EQ(empty.selfdot_serial(), 0.0);
    dvector big = sample(100000, 0.1), other = sample(100000, 0.9);
    // Pooled and serial sums group the terms differently and may round differently, hence a
    // relative tolerance, with a small absolute term in case the sum is near zero. Two pooled
    // runs, by contrast, must agree exactly.
    EXPECT_NEAR(big.dot(other, 0, &pool), big.dot_serial(other), 1e-9 * std::fabs(big.dot_serial(other)) + 1e-9);
    EXPECT_EQ(big.dot(other, 0, &pool), big.dot(other, 0, &pool));  // reproducible
}

TEST_F(PooledKernels, PooledAddFirstTakesTheOperandsCount) {
    dvector a = make({1, 2}), b = make({10, 20, 30});
    // The target grows from two elements to three, and the new one counts as 0 before the
    // addition, so it ends as 30.
    a.add(b, &pool);
    EXPECT_EQ(values(a), (std::vector<double>{11, 22, 30}));
    dvector c = make({1, 2});
    c.add_serial(b);  // the serial form runs over a's own count
    EXPECT_EQ(values(c), (std::vector<double>{11, 22}));
}

TEST_F(PooledKernels, WorkerErrorsReachTheCaller) {
    dvector owner(40);
    // The view covers the first 4 of the owner's elements and borrows their storage, so the owner
    // must outlive it. Adding a vector of 10 would have to resize the view to 10, and that raises
    // the error.
    dvector_view view(owner.elements(), 4);
    dvector b(10);
    try {
        view.vec().add(b, &pool);  // resizing the view target is refused before the pass
        FAIL();
    } catch (const rt_exception& e) {
        EXPECT_STREQ(e.what(), "Illegal dvector Reference Resize");
    }
}

TEST(DvectorArithmetic, EdgeCases) {
    dvector x = make({1, 2}), y = make({1, 2, 3}), z;
    try {
        z.zaxpy_serial(2, x, y);
        FAIL();
    } catch (const rt_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Length Error 2:3 in dvector::zaxpy");
    }
    // The length check comes before the target is touched, so z is still empty after the error.
    EXPECT_EQ(z.count(), 0);
    dvector w = make({1, 2, 3});
    // The target may also be an operand: 2 * 1 + 1 = 3, 2 * 2 + 2 = 6, 2 * 3 + 3 = 9.
    w.zaxpy_serial(2, y, w);  // in place: w = 2 y + w
    EXPECT_EQ(values(w), (std::vector<double>{3, 6, 9}));

    dvector r;
    // The reciprocal of 0 is the large finite value 1e300 instead of infinity.
    r.reciprocal(make({2, 0, -4}));
    EXPECT_EQ(values(r), (std::vector<double>{0.5, 1e300, -0.25}));

    dvector zero = make({0.0, -0.0, -2.0, NAN});
    zero.negate();
    // Negating 0.0 must give -0.0, which subtracting from zero would not do, since 0.0 - 0.0 is
    // +0.0. Only the sign bit shows the difference, as the two zeros compare equal.
    EXPECT_TRUE(std::signbit(zero[1]));
    dvector nz = make({-0.0, -2.0, NAN});
    nz.abs();
    EXPECT_TRUE(std::signbit(nz[1]));  // -0.0 does not compare below 0
    EXPECT_EQ(nz[2], 2.0);
    EXPECT_TRUE(std::isnan(nz[3]));

    dvector p = make({3, -4});
    // The mean is taken over powers of the absolute values. For (3, -4) that is (3 + 4) / 2 = 3.5,
    // then (9 + 16) / 2 = 12.5, and (81 + 256) / 2 = 168.5 for the fourth power.
    EXPECT_EQ(p.mean_power(1), 3.5);
    EXPECT_EQ(p.mean_power(2), 12.5);
    EXPECT_EQ(p.mean_power(4), 168.5);
    EXPECT_EQ(p.mean_power(0), 2.0);
    EXPECT_EQ(p.total(), -1.0);
    EXPECT_EQ(dvector().total(), 0.0);
    // The mean is over the range alone: (4 + 9) / 2 = 6.5.
    EXPECT_EQ(make({1, 2, 3}).mean_square_range(2, 3), 6.5);
    dvector d = make({1, 4});
    d.divc(2);
    EXPECT_EQ(values(d), (std::vector<double>{0.5, 2}));
    dvector q = make({1, 4});
    // The constant is the left operand: 10 - 1 = 9 and 10 - 4 = 6.
    q.rsubc(10);
    EXPECT_EQ(values(q), (std::vector<double>{9, 6}));
}

TEST(DvectorEditing, CommonMembers) {
    dvector v;
    v.create(5, 2);
    EXPECT_EQ(v.capacity(), 5);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(v[i], 0.0);
    dvector e;
    // A capacity of 0 allocates nothing, so the element pointer is null, and pop on the empty
    // vector returns 0.0 without raising.
    e.create(0, 0);
    EXPECT_EQ(e.elements(), nullptr);
    EXPECT_EQ(e.pop(), 0.0);
    dvector a = make({1, 2, 3});
    a.insert(2, 9);
    EXPECT_EQ(values(a), (std::vector<double>{1, 9, 2, 3}));
    // A position past the end appends directly after the last element and leaves no gap: asked for
    // position 9, the 7 lands at 5.
    a.insert(a.count() + 5, 7);
    EXPECT_EQ(values(a), (std::vector<double>{1, 9, 2, 3, 7}));
    // Positions 0 and 6 lie outside 1..5 and are ignored; the removal of position 1 is the one
    // that takes effect.
    a.remove(0);
    a.remove(6);
    a.remove(1);
    EXPECT_EQ(values(a), (std::vector<double>{9, 2, 3, 7}));
    EXPECT_EQ(a.pop(), 7.0);
    dvector b;
    // A move hands the contents over and leaves the source with count 0 and a null element
    // pointer.
    b.move(a);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.elements(), nullptr);
    EXPECT_EQ(values(b), (std::vector<double>{9, 2, 3}));
    dvector c;
    c.copy(b);
    c[1] = 0;
    EXPECT_EQ(b[1], 9.0);  // copies, never shares
}

TEST(DvectorPrint, Layouts) {
    char* buf = nullptr;
    size_t len = 0;
    // The memory stream's buffer and length are dependable only after a flush or close, so the
    // stream is closed before the text is read. The buffer then belongs to the caller, who must
    // free it.
    FILE* f = open_memstream(&buf, &len);
    dvector v = make({1, 2, 3});
    // The four empty vectors show when a title is printed. print writes its title on a line of its
    // own; print_list writes "x" but nothing at all for an empty title or for the indexed title
    // "a[1]".
    dvector().print(f, "empty", 3, 2);
    dvector().print_list(f, "", 3, 2);
    dvector().print_list(f, "a[1]", 3, 2);
    dvector().print_list(f, "x", 3, 2);
    // The values are shown as 32-bit words, two to a line, with the low half of a double first on
    // a little-endian machine. 1.0 is 3ff00000 00000000, so its zero half is word 2 and 3ff00000
    // is word 3, which starts the second line.
    v.print_hex(f, "h", 9, 2);
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    // Word 1 is the unused second half of position 0; element 1 (1.0) fills words 2 and 3.
    EXPECT_EQ(out, "\n        empty\nx\nh        0        0\n |  3ff00000\n");
}

TEST(DvectorSets, SearchesAndOrderedInserts) {
    EXPECT_EQ(dvector().find(1), 0);
    // The search compares absolute values and returns the first match, so -2 at position 2 wins
    // over 2 at position 3.
    EXPECT_EQ(make({5, -2, 2}).find_abs(2), 2);
    dvector s = make({1, 3, 5});
    // A value already present is not inserted again, so the result holds one 3. The 9 and the 0
    // cover insertion at the two ends.
    s.insert_sorted(3);
    s.insert_sorted(4);
    s.insert_sorted(9);
    s.insert_sorted(0);
    EXPECT_EQ(values(s), (std::vector<double>{0, 1, 3, 4, 5, 9}));
    dvector e = make({1, 2});
    // enlist returns the position of a value already in the list and otherwise appends it: 2 is
    // found at position 2, and 7 becomes element 3. Zero is refused with an exception, and the
    // list keeps its three elements.
    EXPECT_EQ(e.enlist(2), 2);
    EXPECT_EQ(e.enlist(7), 3);
    try {
        e.enlist(0.0);
        FAIL();
    } catch (const rt_exception& ex) {
        EXPECT_STREQ(ex.what(), "ENLIST 0");
    }
    EXPECT_EQ(e.count(), 3);
    dvector r = make({1, 2, 3});
    // The last element moves into the gap, so the order changes to (3, 2). remove_value below
    // closes the gap by shifting and keeps the order.
    r.remove_swap(1);
    EXPECT_EQ(values(r), (std::vector<double>{3, 2}));
    dvector rv = make({1, 2, 3});
    rv.remove_value(1);
    EXPECT_EQ(values(rv), (std::vector<double>{2, 3}));
    dvector c = make({0, 3, 0, NAN, 4});
    // Zeros are dropped and the NaN stays, which leaves 3, NaN and 4.
    c.compact();
    EXPECT_EQ(c.count(), 3);
    dvector in;
    // The result follows the order of the first operand and lists a repeated value once: 4 appears
    // twice there but once in the answer.
    in.intersect(make({4, 2, 4, 9}), make({9, 4}));
    EXPECT_EQ(values(in), (std::vector<double>{4, 9}));
    dvector_range rg;
    // An empty vector gives inverted limits, the minimum at DBL_MAX and the maximum at -DBL_MAX,
    // so a caller can recognise that no value was seen.
    dvector().range(rg);
    EXPECT_EQ(rg.vmin, DBL_MAX);
    EXPECT_EQ(rg.vmax, -DBL_MAX);
    dvector_extremes mm;
    // On ties the first position is reported: 1 stands at 2 and 3, and 5 at 4 and 5, which gives 2
    // and 4.
    make({2, 1, 1, 5, 5}).minmax(mm);
    EXPECT_EQ(mm.imin, 2);
    EXPECT_EQ(mm.imax, 4);
    make({-7}).minmax(mm, true);
    EXPECT_EQ(mm.imin, 1);
    EXPECT_EQ(mm.vmin, -7.0);
}

TEST(DvectorSort, ExchangeResultAndHeapTieOrders) {
    dvector a = make({3, -1, 3, 2, 0.5});
    a.sort();
    EXPECT_EQ(values(a), (std::vector<double>{-1, 0.5, 2, 3, 3}));
    // With -0.0 the exchange sort's own order of equal keys shows.
    dvector z = make({0.0, 1.0, -0.0});
    // The exchange sort leaves 0.0 in place, since 0.0 > -0.0 is false, and then swaps 1.0 with
    // -0.0. The outcome is 0.0, -0.0, 1.0, and a sort that orders equal keys differently fails the
    // two sign checks.
    z.sort();
    EXPECT_FALSE(std::signbit(z[1]));
    EXPECT_TRUE(std::signbit(z[2]));
    // Against the exchange sort itself on short vectors of signed zeros,
    // NaNs and a few values (bit for bit, NaNs in place).
    const double pool[] = {-2, -1, -0.0, 0.0, 0.0, -0.0, 1, 2, NAN};
    // A fixed seed makes every run use the same 3000 inputs, so the trial number in a failure
    // message is enough to reproduce it.
    unsigned seed = 12345;
    for (int trial = 0; trial < 3000; ++trial) {
        int n = 1 + trial % 14;
        std::vector<double> ref;
        dvector got;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The index comes from the upper bits, because the low bits of a linear congruential
            // generator repeat with short periods. The unsigned multiplication above wraps around,
            // which is well defined.
            double x = pool[(seed >> 16) % 9];
            ref.push_back(x);
            got.append(x);
        }
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (ref[size_t(i)] > ref[size_t(j)]) std::swap(ref[size_t(i)], ref[size_t(j)]);
        got.sort();
        for (int i = 0; i < n; ++i) {
            double have = got[i + 1], want = ref[size_t(i)];
            // memcmp separates 0.0 from -0.0, which == would treat as equal. NaNs are accepted
            // whatever their bits, as long as both sides have one at the same position.
            ASSERT_TRUE(std::memcmp(&have, &want, sizeof have) == 0 || (std::isnan(have) && std::isnan(want)))
                << "trial " << trial << " position " << i;
        }
    }
    // One -0.0 and one NaN among many values no longer make the sort quadratic.
    dvector big;
    // 7919 shares no factor with 200000, so i * 7919 modulo 200000 visits every residue once and
    // the keys are distinct, from -100000 to 99999. The largest product, about 1.58e9, still fits
    // in an int.
    for (int i = 0; i < 200000; ++i) big.append(double((i * 7919) % 200000) - 100000);
    big[17] = -0.0;
    big[99] = NAN;
    auto start = std::chrono::steady_clock::now();
    big.sort();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A quadratic sort would need about 2e10 comparisons for this length, so the limit tells the
    // two growth rates apart with room to spare.
    EXPECT_LT(seconds, time_limit::seconds(2.0));
    EXPECT_TRUE(std::isnan(big[99]));
    for (int i = 1; i < 200000; ++i) {
        // A comparison with NaN is false, so the two neighbouring pairs that involve position 99
        // are left out of the order check.
        if (i != 98 && i != 99) {
            ASSERT_LE(big[i], big[i + 1]) << i;
        }
    }
    // perm lists the positions of the keys in ascending order: for (5, 3, 9, 3) the threes at 2
    // and 4 come first, then 5 at 1 and 9 at 3. Equal keys need not keep their input order; (7, 7,
    // 7) must give 2, 3, 1, so replacing the algorithm by a stable sort would fail here.
    struct Case {
        std::vector<double> keys;
        std::vector<int> perm;
    };
    const Case cases[] = {
        {{5, 3, 9, 3}, {2, 4, 1, 3}},
        {{4, 1, 3, 1, 2}, {4, 2, 5, 3, 1}},
        {{7, 7, 7}, {2, 3, 1}},
        {{3.0, -1.0, 2.0}, {2, 3, 1}},
        {{1}, {1}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        dvector k;
        for (double x : c.keys) k.append(x);
        lvector perm;
        // A stale entry is put in first to show that sort_index replaces the old contents, which
        // matters most for the empty key list, where perm must end up empty.
        perm.append(99);
        k.sort_index(perm);
        EXPECT_EQ(std::vector<int>(perm.begin(), perm.end()), c.perm);
    }
}

TEST(DvectorTables, LocateWithGoodAndBadHints) {
    dvector x = make({0, 1, 2, 3});
    // The result h names the interval from x[h] to x[h+1], limited to 1..count - 1 so that both
    // ends exist. For 1.5 it is 2, as x[2] = 1 and x[3] = 2; values outside the table get the
    // first or the last interval.
    struct Case {
        double v;
        int hint;  // -100: no hint pointer
        int want;
    };
    const Case cases[] = {
        {1.5, -100, 2}, {-1, -100, 1}, {3, -100, 3}, {7, -100, 3},
        {2.0, 2, 2},   // the hint stays when v equals x[h+1]
        {0.5, 3, 1},   {2.5, 1, 3}, {1.2, 0, 2}, {1.2, -5, 2},
        {1.2, 4, 2},   {1.2, 99, 2},  // out of range: treated as no hint
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        // locate writes the interval it found back through the pointer, so the hint is passed as a
        // local copy and checked afterwards.
        int h = c.hint;
        int got = c.hint == -100 ? x.locate(c.v) : x.locate(c.v, &h);
        EXPECT_EQ(got, c.want);
        if (c.hint != -100) {
            EXPECT_EQ(h, c.want);
        }
    }
    EXPECT_EQ(x.locate_between(2.5, 2, 4), 3);
}

TEST(DvectorTables, InterpolationReproducesKnownAnswers) {
    dvector x = make({0, 1}), y = make({0, 10});
    // Past the last point the plain form continues the end segment, 10 * 2 = 20, while the clamped
    // form holds the end value 10.
    EXPECT_EQ(y.linear_interp(2, x), 20.0);
    EXPECT_EQ(y.linear_interp_clamped(2, x), 10.0);
    EXPECT_EQ(y.linear_interp_clamped(0.25, x), 2.5);

    // Irregular abscissae; linear data is reproduced exactly by the natural
    // spline (its second derivatives vanish), quadratics by the parabolas.
    dvector xs = make({0, 0.5, 1.7, 2.0, 3.1, 4.5}), lin, quad, y2, c2, c1;
    for (int i = 1; i <= xs.count(); ++i) {
        lin.append(3 * xs[i] - 1);
        quad.append(xs[i] * xs[i] - xs[i]);
    }
    lin.spline_setup(y2, xs);
    ASSERT_EQ(y2.count(), xs.count());
    // The hint is carried from one look-up to the next. It starts at 0, which is out of range and
    // therefore counts as no hint.
    int hint = 0;
    for (double v : {0.0, 0.2, 0.5, 1.0, 2.6, 4.4, 4.5}) {
        EXPECT_NEAR(lin.spline_eval(v, y2, xs, &hint), 3 * v - 1, 1e-12);
        EXPECT_NEAR(lin.spline_deriv(v, y2, xs, &hint), 3.0, 1e-12);
    }
    EXPECT_EQ(lin.spline_eval(-1, y2, xs), -1.0);
    EXPECT_EQ(lin.spline_eval(9, y2, xs), lin[6]);
    // Nodes of nonlinear data are reproduced; the natural end conditions hold.
    dvector sy, s2;
    for (int i = 1; i <= xs.count(); ++i) sy.append(std::sin(xs[i]));
    sy.spline_setup(s2, xs);
    EXPECT_EQ(s2[1], 0.0);
    EXPECT_EQ(s2[6], 0.0);
    // The hint still points at the last interval from the loop above while the first node lies in
    // interval 1, so a misleading hint is covered too.
    for (int i = 1; i <= xs.count(); ++i) EXPECT_NEAR(sy.spline_eval(xs[i], s2, xs, &hint), sy[i], 1e-14);
    // The second derivatives satisfy the spline's continuity equations.
    for (int i = 2; i <= 5; ++i) {
        double h0 = xs[i] - xs[i - 1], h1 = xs[i + 1] - xs[i];
        // At an interior node the slopes of the two adjoining cubics must agree, which links three
        // neighbouring second derivatives. At node 2, with h0 = 0.5 and h1 = 1.2, the left side is
        // 0.5 * s2[1] + 3.4 * s2[2] + 1.2 * s2[3].
        double lhs = h0 * s2[i - 1] + 2 * (h0 + h1) * s2[i] + h1 * s2[i + 1];
        double rhs = 6 * ((sy[i + 1] - sy[i]) / h1 - (sy[i] - sy[i - 1]) / h0);
        EXPECT_NEAR(lhs, rhs, 1e-12);
    }
    quad.quad_setup(c2, c1, xs);
    for (double v : {0.1, 0.9, 2.2, 3.9}) EXPECT_NEAR(quad.quad_eval(v, c2, c1, xs, &hint), v * v - v, 1e-12);

    // The expected value is the integral of 3x - 1 from 0 to 4.5, that is 1.5 * 20.25 - 4.5 =
    // 25.875.
    EXPECT_NEAR(lin.trapz(xs), 1.5 * 4.5 * 4.5 - 4.5, 1e-12);  // exact on linear data
    dvector ct;
    // The running integral starts at 0 and gains one interval per element: widths 1 and 2 under a
    // height of 1 give 0, 1, 3.
    ct.cumtrapz(make({1, 1, 1}), make({0, 1, 3}));
    EXPECT_EQ(values(ct), (std::vector<double>{0, 1, 3}));
}

// A table of one point is a constant (slope 0) wherever it is read; a
// look-up in an empty table raises instead of reading outside the vectors.
TEST(DvectorTables, OnePointAndEmptyTables) {
    using lookup = double (*)(const dvector& y, const dvector& x, double v);
    struct Case { const char* name; lookup at; double one_point; };
    // Spline and parabola cases run their setup inside the lambda, so the set-up step must also
    // cope with a single point, and for empty tables the exception may come from either step.
    const Case cases[] = {
        {"linear_interp", [](const dvector& y, const dvector& x, double v) { return y.linear_interp(v, x); }, 7},
        {"linear_interp_clamped", [](const dvector& y, const dvector& x, double v) { return y.linear_interp_clamped(v, x); }, 7},
        {"spline_eval", [](const dvector& y, const dvector& x, double v) {
             dvector y2;
             y.spline_setup(y2, x);
             return y.spline_eval(v, y2, x);
         }, 7},
        {"spline_deriv", [](const dvector& y, const dvector& x, double v) {
             dvector y2;
             y.spline_setup(y2, x);
             return y.spline_deriv(v, y2, x);
         }, 0},
        {"quad_eval", [](const dvector& y, const dvector& x, double v) {
             dvector c2, c1;
             y.quad_setup(c2, c1, x);
             return y.quad_eval(v, c2, c1, x);
         }, 7},
    };
    dvector x1 = make({2}), y1 = make({7}), empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three arguments lie below, on and above the single abscissa 2.
        for (double v : {-5.0, 2.0, 3.5}) EXPECT_EQ(c.at(y1, x1, v), c.one_point) << v;
        EXPECT_THROW(c.at(empty, empty, 1.0), rt_exception);
    }
    EXPECT_THROW(empty.locate(1.0), rt_exception);
}

TEST(DvectorFills, SequenceAndSwaps) {
    struct Case {
        double start, step, end;
        std::vector<double> want;
    };
    // The sequence always closes with the end value, even when the step does not divide the span:
    // 0.3 up to 1 gives four multiples and then 1. When no usable number of steps comes out, as
    // for a zero or NaN step or an end before the start, the end value is the single element.
    const Case cases[] = {
        {0, 0.5, 2, {0, 0.5, 1, 1.5, 2}},
        {0, 0.3, 1, {0, 0.3, 0.6, 0.8999999999999999, 1}},
        {1, 1, 0, {0}},
        {1, 0, 5, {5}},
        {1, 1e-320, 5, {5}},  // quotient not finite
        {1, NAN, 5, {5}},
        {0, INFINITY, 5, {5}},
    };
    for (const auto& c : cases) {
        // The three old values must be gone afterwards, including where the new sequence is
        // shorter.
        dvector v = make({4, 4, 4});
        v.sequence(c.start, c.step, c.end);
        EXPECT_EQ(values(v), c.want) << c.step;
    }
    dvector v;
    try {
        // Here the quotient is 1e300, finite but far beyond any capacity, so the call raises
        // instead of falling back to a single element as it does for an infinite quotient.
        v.sequence(0, 1e-300, 1);  // a finite but huge count
        FAIL();
    } catch (const rt_exception& e) {
        EXPECT_NE(std::string(e.what()).find("Capacity Overflow"), std::string::npos);
    }
    for (int cap : {INT_MAX, 0x7fffffff}) EXPECT_THROW(v.resize(1, cap), rt_exception);
    // The refused requests must leave the vector as it was, with no storage.
    EXPECT_EQ(v.capacity(), 0);
    dvector s, back;
    s.copy_swapped(make({1.0, -2.5}));
    // Swapping the bytes twice restores the values. The check on s[1] makes sure the first pass
    // changed something, since a plain copy would pass the round trip as well.
    back.copy_swapped(s);
    EXPECT_EQ(values(back), (std::vector<double>{1.0, -2.5}));
    EXPECT_NE(s[1], 1.0);
    dvector r(4);
    r.fill_random(2, 3);
    // The interval is half open: 2 may occur, 3 may not.
    for (double d : r) EXPECT_TRUE(d >= 2 && d < 3);
}

}  // namespace

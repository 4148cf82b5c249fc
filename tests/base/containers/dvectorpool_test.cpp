// Nested double vectors, the pointer vector and the work pool, including two
// threads asking for count-0 work vectors at once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/containers/dvectorpool.h"
#include "base/runtime/servicethread.h"

namespace {

// The byte counter read at the start has to match at the end, so a leaked row or header array
// fails the test even if the values are right.
TEST(Dvector2, GrowthMovesInnerVectorsAndReleaseCoversTheCapacity) {
    const auto start = current_context()->allocated_bytes.load();
    {
        dvector2 a;
        a.Create(3, 0);
        EXPECT_EQ(a.capacity(), 3);
        for (int i = 1; i <= 3; ++i) a[i].append(i * 1.5);
        const double* p = a[3].elements();
        a.Resize(10, -1);
        // Comparing the address of row 3's elements before and after the growth proves that only
        // the row headers moved. A pointer into a row therefore survives Resize of the outer
        // vector.
        EXPECT_EQ(a.capacity(), 10);
        EXPECT_EQ(a[3].elements(), p);
        EXPECT_EQ(a[3][1], 4.5);
        a[8].append(1.0);  // beyond the count, released with the rest
        // This drops the outer count to 2, so row 8 can be freed only if Release walks the
        // capacity rather than the count.
        a.ResizeAll(2, 5);
        EXPECT_EQ(a[2].count(), 5);
        a.Release(true);
        EXPECT_EQ(a.capacity(), 0);
    }
    EXPECT_EQ(current_context()->allocated_bytes.load(), start);
}

TEST(Dvector2, ElementWiseMembersPooledAndSerial) {
    ServiceThreadVector pool(4, stdout, stdout);
    dvector2 x(3), y(3);
    // The rows get 7, 14 and 21 elements, so the pool has uneven work. The values are multiples of
    // 0.25 and exact in binary, which is why plain equality is enough below.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 7 * i; ++j) {
            x[i].append(i + j * 0.25);
            y[i].append(j - i * 0.5);
        }
    dvector2 s, p;
    s.sum_serial(x, y);
    p.sum(x, y, &pool);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= x[i].count(); ++j) EXPECT_EQ(s[i][j], p[i][j]);
    dvector2 z;
    z.zaxpy_serial(2.0, x, y);
    EXPECT_EQ(z[2][3], 2.0 * x[2][3] + y[2][3]);
    s.mulc(2.0, &pool).add(x, &pool).negate();
    // With x[3][4] = 4 and y[3][4] = 2.5 the chain gives 13, then 17, then -17.
    EXPECT_EQ(s[3][4], -(2.0 * (x[3][4] + y[3][4]) + x[3][4]));
    dvector2 c;
    c.copy_serial(x);
    c.clear_all();
    EXPECT_EQ(c[1].count(), 0);
    EXPECT_EQ(c.count(), 3);

    char* buf = nullptr;
    size_t len = 0;
    // The stream must be closed before buf and len are read, because they are only brought up to
    // date on a flush or close. The buffer then belongs to the caller.
    FILE* f = open_memstream(&buf, &len);
    dvector2().print(f, "E", 3, 4);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, len), "E(0)\n");
    std::free(buf);
}

TEST(Dvectorv, GrowAndReleaseWithDelete) {
    const auto start = current_context()->allocated_bytes.load();
    dvectorv v;
    v.resize(3, -1);
    v[1] = new dvector(4);
    v[3] = new dvector(2);
    v.release(true);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(current_context()->allocated_bytes.load(), start);
    v.grow(3);
    // A request for 3 more slots is rounded up to 8, and even slot 8 already holds a vector. The
    // resize to 8 then brings those slots under the count so that copy_all reaches slot 5.
    EXPECT_EQ(v.capacity(), 8);
    EXPECT_NE(v[8], nullptr);
    v.resize(8);
    dvector src(3);
    src[2] = 7;
    v.copy_all(src);
    EXPECT_EQ((*v[5])[2], 7.0);
    v.release(true);
    // src is still in scope when the counter is compared, so its bytes have to be given back by
    // hand.
    src.release();
    EXPECT_EQ(current_context()->allocated_bytes.load(), start);
}

TEST(Dvectorpool, SlotsAreReusedOnlyAfterFreeWork) {
    dvectorpool pool;
    dvector& a = pool.get_work(5, -1);
    EXPECT_EQ(a.count(), 5);
    EXPECT_EQ(pool.count(), 1);
    dvector& b = pool.get_work(3, -1);
    EXPECT_NE(&a, &b);
    pool.free_work(a);
    EXPECT_EQ(a.count(), 0);
    dvector& c = pool.get_work(7, -1);
    // The freed slot is taken again although 7 elements are wanted and it was first asked for 5.
    EXPECT_EQ(&c, &a);
    EXPECT_EQ(c.count(), 7);
    dvector outsider(2);
    pool.free_work(outsider);
    EXPECT_EQ(outsider.count(), 2);
    // A vector handed out with count 0 is not handed out again.
    dvector& z1 = pool.get_work(0, 0);
    dvector& z2 = pool.get_work(0, 0);
    EXPECT_NE(&z1, &z2);
    // The four are a (now c), b, z1 and z2; the outsider was not adopted.
    EXPECT_EQ(pool.count(), 4);
}

TEST(Dvectorpool, ConcurrentCallersNeverShareAVector) {
    dvectorpool pool;
    constexpr int threads = 4, rounds = 2000;
    std::atomic<int> clashes{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                dvector& v = pool.get_work(0, 4);  // count 0: free by count alone
                if (v.capacity() < 1) v.resize(0, 4);
                v.resize(1);
                v[1] += 1.0;
                // A lone holder always goes from 0 to 1. Another thread working on the same vector
                // could make this read 2.
                if (v[1] != 1.0) ++clashes;
                // The element is put back to zero before the hand-back, since the next holder may
                // find it as it was left.
                v[1] = 0.0;
                pool.free_work(v);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(clashes.load(), 0);
    // Each thread holds at most one vector at a time, so 8000 requests need no more than four
    // slots.
    EXPECT_LE(pool.count(), threads);
}

}  // namespace

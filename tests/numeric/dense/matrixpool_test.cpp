// Matrix collections, the matrix pool and the per-thread work records.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/runtime/bthread.h"
#include "base/runtime/rtexception.h"
#include "numeric/dense/matrixpool.h"

TEST(MatrixCollections, NestedAndPointerVectors) {
    auto before = current_context()->allocated_bytes.load();
    {
        dmatrix2 m(2);
        m[1].Create(2, 3, 4);
        m[1](2, 3) = 23;
        const double* block = m[1].elements();
        m.Resize(10);
        EXPECT_EQ(m[1].elements(), block);  // headers move, storage stays
        m.Resize(1);
        EXPECT_EQ(m.capacity(), 10);
        EXPECT_EQ(m[1](2, 3), 23);
        dmatrix2 like;
        like.create_like(m);
        EXPECT_EQ(like.count(), 1);
        EXPECT_EQ(like[1].rows(), 2);
        EXPECT_EQ(like[1].row_capacity(), 5);
        EXPECT_EQ(like[1](2, 3), 0);
        like.size_square(3, 2);
        EXPECT_EQ(like.count(), 3);
        EXPECT_EQ(like[3].rows(), 2);
        EXPECT_EQ(like[1].cols(), 2);

        dmatrixv v;
        v.create(3, 3);
        v[1] = new dmatrix(2, 2);
        v[3] = new dmatrix(1, 1);
        dmatrix one(2, 2);
        one.fill(1);
        v.set_count(1);
        v.assign_all(one);
        EXPECT_EQ((*v[1])(2, 2), 1);
        v.release(true);  // the null slot is skipped
        EXPECT_EQ(v.capacity(), 0);
    }
    EXPECT_EQ(current_context()->allocated_bytes.load(), before);
}

TEST(MatrixPool, HandsOutAndTakesBack) {
    matrixpool pool;
    dmatrix& a = pool.get_work(3, 3);
    EXPECT_EQ(pool.count(), 1);
    EXPECT_EQ(pool.capacity(), 8);
    EXPECT_EQ(a.rows(), 3);
    for (int i = 2; i <= 8; ++i) pool.get_work(1, 1);
    EXPECT_EQ(pool.count(), 8);
    pool.get_work(2, 2);
    EXPECT_EQ(pool.count(), 9);
    EXPECT_EQ(pool.capacity(), 18);
    pool.free_work(a);
    EXPECT_EQ(a.rows(), 0);
    const double* block = a.elements();
    dmatrix& b = pool.get_work(3, 3);
    EXPECT_EQ(&b, &a);
    EXPECT_EQ(b.elements(), block);  // no allocation for the same shape
    // A matrix handed out with 0 rows is not handed out again.
    pool.free_work(b);
    dmatrix& c = pool.get_work(0, 3);
    dmatrix& d = pool.get_work(0, 3);
    EXPECT_NE(&c, &d);
    dmatrix stranger(1, 1);
    pool.free_work(stranger);
    EXPECT_EQ(stranger.rows(), 1);
}

TEST(MatrixPool, ThreadsGetDistinctMatrices) {
    matrixpool pool;
    dmatrix* got[4] = {};
    std::thread t[4];
    for (int k = 0; k < 4; ++k)
        t[k] = std::thread([&, k] {
            for (int r = 0; r < 200; ++r) {
                dmatrix& m = pool.get_work(2, 2);
                m(1, 1) = k;
                EXPECT_EQ(m(1, 1), k);
                pool.free_work(m);
            }
            got[k] = &pool.get_work(1, 1);
        });
    for (auto& x : t) x.join();
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(got[i], got[j]);
}

TEST(WorkRecords, PerThreadAndFreed) {
    dmatrixwork& w = dmatrix::workspace();
    EXPECT_EQ(&w, &dmatrix::workspace());
    dmatrixwork* other = nullptr;
    std::thread([&] {
        other = &dmatrix::workspace();
        dmatrix::free_workspace();
    }).join();
    EXPECT_NE(other, &w);
    dvectorwork& v = dmatrix::vector_workspace(current_context());
    v.vec[0].resize(4);
    EXPECT_EQ(&v, &dmatrix::vector_workspace(current_context()));
    dmatrix::free_vector_workspace();
    EXPECT_EQ(current_context()->curve_work, nullptr);
    dmatrix::free_workspace();
    EXPECT_EQ(current_context()->dense_work, nullptr);
    dmatrix::free_workspace();  // nothing to free
}

namespace {

// A thread whose body fills both work records and ends without freeing them.
class work_thread : public BThread {
public:
    work_thread() : BThread(stdout, stdout) {}
    ~work_thread() override { wait(); }
    std::uint64_t bytes_at_start = 0, bytes_in_use = 0;

protected:
    void xrun() override {
        QV_TRACE("work_thread::xrun");
        bytes_at_start = context()->allocated_bytes.load();
        dmatrixwork& d = dmatrix::workspace();
        d.mat[1].Resize(40, 40, 0);
        d.vec[0].resize(500);
        d.index[2].resize(100);
        dmatrix::vector_workspace(context()).vec[3].resize(300);
        bytes_in_use = context()->allocated_bytes.load();
    }
};

}  // namespace

// The records a thread leaves behind are freed when its body ends, off its
// own allocation count (the leak check of a sanitizer build sees them go).
TEST(WorkRecords, FreedWhenTheThreadEnds) {
    const auto owner_bytes = current_context()->allocated_bytes.load();
    work_thread t;
    t.start();
    t.wait();
    EXPECT_GT(t.bytes_in_use, t.bytes_at_start);
    EXPECT_EQ(t.context()->dense_work, nullptr);
    EXPECT_EQ(t.context()->curve_work, nullptr);
    EXPECT_EQ(t.context()->allocated_bytes.load(), t.bytes_at_start);
    EXPECT_EQ(current_context()->allocated_bytes.load(), owner_bytes);
}

// A context destroyed with records still hung off it frees them.
TEST(WorkRecords, FreedWithTheContext) {
    trace_stack stack;
    auto ctx = std::make_unique<thread_context>(stdout, stdout, &stack, -1);
    dmatrix::vector_workspace(ctx.get()).vec[0].resize(64);
    dmatrix::workspace();
    ctx->dense_work = current_context()->dense_work;  // hand this thread's record over
    current_context()->dense_work = nullptr;
    ASSERT_NE(ctx->dense_work, nullptr);
    ctx.reset();
}

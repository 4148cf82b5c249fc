// The vector of lvector pointers and the pool of work lvectors: list
// members over pointers, owning release, and pool hand-out under the lock,
// where a vector handed out with count 0 is still busy.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/containers/lvectorpool.h"
#include "base/runtime/rtexception.h"

TEST(LvectorV, ListMembersOverPointers) {
    lvector a, b, c;
    lvectorv v;
    EXPECT_EQ(v.enlist(&a), 1);
    EXPECT_EQ(v.enlist(&b), 2);
    EXPECT_EQ(v.enlist(&a), 1);
    EXPECT_THROW(v.enlist(nullptr), rt_exception);
    EXPECT_EQ(v.count(), 2);
    lvectorv other;
    other.append2(&c, &a);
    lvectorv both;
    EXPECT_EQ(both.intersect(v, other), 1);
    EXPECT_EQ(both[1], &a);
    lvectorv s;
    s.insert_sorted_all(v);
    s.insert_sorted(&c);
    s.insert_sorted(&a);
    ASSERT_EQ(s.count(), 3);
    EXPECT_TRUE(std::less<lvector*>()(s[1], s[2]) && std::less<lvector*>()(s[2], s[3]));
    lvectorv n;
    n.append3(&a, nullptr, &b);
    n.compact();
    ASSERT_EQ(n.count(), 2);
    EXPECT_EQ(n[2], &b);
    n.remove_swap(&a);
    EXPECT_EQ(n[1], &b);
    n.release();  // without the flag the vectors stay alive
    EXPECT_EQ(n.capacity(), 0);

    lvectorv owned;
    owned.append3(new lvector(3), nullptr, new lvector(5));
    owned.release(true);  // releases and deletes both, skipping the null slot
    EXPECT_EQ(owned.capacity(), 0);
}

TEST(LvectorPool, HandsOutBusyVectorsOnce) {
    lvectorpool pool;
    lvector& first = pool.get_work(5, 5);
    EXPECT_EQ(first.count(), 5);
    EXPECT_EQ(pool.slot(1), &first);
    lvector& second = pool.get_work(5, 5);
    EXPECT_EQ(pool.slot(2), &second);
    pool.free_work(first);
    EXPECT_EQ(&pool.get_work(3, 0), &first);  // back to slot 1 with its storage
    EXPECT_EQ(first.capacity(), 5);
    // A vector handed out with count 0 is still busy: the next call gets another.
    lvector& empty1 = pool.get_work(0, 3);
    lvector& empty2 = pool.get_work(0, 3);
    EXPECT_NE(&empty1, &empty2);
    lvector stranger;
    pool.free_work(stranger);  // not in the pool: nothing changes
    EXPECT_TRUE(pool.busy(1));
}

TEST(LvectorPool, ConcurrentCallersNeverShareAVector) {
    lvectorpool pool;
    const int threads = 4, rounds = 500;
    std::vector<std::thread> run;
    std::vector<int> clashes(threads, 0);
    for (int t = 0; t < threads; ++t)
        run.emplace_back([&pool, &clashes, t] {
            for (int r = 0; r < rounds; ++r) {
                lvector& v = pool.get_work(0, 4);  // count 0 on purpose
                v.resize(1);
                v[1] = t;
                std::this_thread::yield();
                if (v[1] != t) ++clashes[t];
                pool.free_work(v);
            }
        });
    for (auto& th : run) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(clashes[t], 0) << t;
    EXPECT_LE(pool.count(), threads);
}

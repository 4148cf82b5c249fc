// Mutex, MutexLocker and Semaphore on the standard library.
#include "base/runtime/mutex.h"

#include <thread>

#include "base/runtime/rtcontext.h"

namespace {
constinit thread_local int levels_held = 0;
}  // namespace

int mutex_levels_held() { return levels_held; }

int Mutex::lock(const char* holder) {
    m_.lock();
    ++levels_held;
    if (depth_ > 0) ++nesting_;
    ++depth_;
    holder_ = holder;
    holder_index_ = current_thread_index();
    return 1;
}

void Mutex::unlock() {
    if (nesting_ > 0) --nesting_;
    holder_ = nullptr;
    holder_index_ = -1;
    --depth_;
    --levels_held;
    m_.unlock();
}

bool Mutex::tryLock(const char* holder) {
    if (!m_.try_lock()) return false;
    ++levels_held;
    if (depth_ > 0) ++nesting_;
    ++depth_;
    holder_ = holder;
    return true;
}

void Mutex::report(FILE* f) {
    std::fprintf(f, "TryLock %p is ", static_cast<void*>(this));
    // Read the holder before trying: a successful try overwrites it.
    const char* held_by = holder_name();
    if (tryLock("Anon")) {
        std::fprintf(f, "Free\n");
        unlock();
    } else {
        std::fprintf(f, "Held by %s\n", held_by ? held_by : "(null)");
    }
}

namespace {
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
constexpr int spin_rounds = 200;   // busy tests, a few microseconds
constexpr int yield_rounds = 50;   // then give the processor to runnable threads
}  // namespace

void Semaphore::acquire() {
    for (int i = 0; i < spin_rounds + yield_rounds; ++i) {
        if (try_acquire()) {
            // The release that freed the unit holds the lock until it has
            // done with the semaphore: wait for that, so the caller may
            // destroy a semaphore it has just acquired.
            std::lock_guard<std::mutex> lk(m_);
            return;
        }
        if (i < spin_rounds)
            spin_pause();
        else
            std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lk(m_);
    sleepers_.fetch_add(1);
    cv_.wait(lk, [this] { return try_acquire(); });
    sleepers_.fetch_sub(1);
}

void Semaphore::release() {
    // The whole release runs under the lock: a waiter that takes the unit
    // cannot return (and destroy the semaphore) before the release has
    // stopped touching it.
    std::lock_guard<std::mutex> lk(m_);
    int f = free_.load();
    do {
        if (f >= units_) return;  // all units free: nothing to release
    } while (!free_.compare_exchange_weak(f, f + 1));
    // A sleeper registers under the lock before it tests the count, so
    // either it sees the new unit or it is waiting and is woken here.
    if (sleepers_.load() > 0) cv_.notify_one();
}

bool Semaphore::try_acquire() {
    int f = free_.load();
    while (f > 0)
        if (free_.compare_exchange_weak(f, f - 1)) return true;
    return false;
}

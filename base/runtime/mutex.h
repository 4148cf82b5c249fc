// Locks and semaphores: a recursive Mutex that records its holder for
// diagnostics, the scoped MutexLocker through which nearly every lock is
// taken, and a counting Semaphore that starts with all its units taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

// A recursive lock with holder name, nesting and holder index.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    virtual ~Mutex() = default;

    // Acquires (re-entry by the holder does not wait); returns 1.
    int lock(const char* holder);
    // Releases one level; clears the holder fields.
    void unlock();
    // Takes the lock only if that needs no waiting.
    bool tryLock(const char* holder);
    // Writes "TryLock %p is Held by %s\n" or "... Free\n".
    void report(FILE* f);

    // The current holder's name; null when free (and after any unlock).
    const char* holder_name() const { return holder_.load(std::memory_order_relaxed); }
    // How many times the holder re-entered beyond the first.
    int nesting() const { return nesting_.load(std::memory_order_relaxed); }
    // Registry index of the thread that took the lock through lock(); -1 when free.
    int holder_index() const { return holder_index_.load(std::memory_order_relaxed); }

private:
    // The holder fields are written only by the holder; other threads read
    // them for diagnostics, so they are relaxed atomics.
    std::recursive_mutex m_;
    std::atomic<const char*> holder_{nullptr};
    std::atomic<int> nesting_{0};
    std::atomic<int> holder_index_{-1};
    int depth_ = 0;  // levels held by the current owner
};

// Levels of Mutex the calling thread holds now (re-entries counted); the
// recovery points check it after a fault has unwound.
int mutex_levels_held();

// Holds a Mutex (null allowed) for the life of the guard.
class MutexLocker {
public:
    MutexLocker(Mutex* m, const char* holder) : m_(m) {
        if (m_) m_->lock(holder);
    }
    ~MutexLocker() {
        if (m_) m_->unlock();
    }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex* m_;
};

// A counting semaphore of n units, all taken at construction: acquire blocks
// until another thread releases.  A release with all units free does nothing.
// An acquire spins briefly before it sleeps, so the hand-offs of the worker
// pool's passes do not each pay a sleep and a wake-up.
class Semaphore {
public:
    // A semaphore of n units, all taken.
    explicit Semaphore(int n = 8) : units_(n) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    virtual ~Semaphore() = default;

    // Waits for a free unit and takes it.
    void acquire();
    // Frees one unit (none beyond n) and wakes a waiter.
    void release();
    // Takes a unit if one is free.
    bool try_acquire();
    // Units in all.
    int units() const { return units_; }

private:
    std::mutex m_;  // guards the sleep, not the count
    std::condition_variable cv_;
    int units_;
    std::atomic<int> free_{0};
    std::atomic<int> sleepers_{0};
};

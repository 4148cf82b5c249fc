// Mutex, MutexLocker and Semaphore on the standard library.
#include "baselib/mutex.h"

#include "baselib/rtcontext.h"

// Adds bookkeeping to a standard lock and builds a counting semaphore from a mutex and a condition
// variable. Mutex changes its holder and depth fields only while m_ is held.
int Mutex::lock(const char* holder) {
    m_.lock();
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
    // Released last, since the next owner writes the same fields.
    m_.unlock();
}

bool Mutex::tryLock(const char* holder) {
    if (!m_.try_lock()) return false;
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

void Semaphore::acquire() {
    std::unique_lock<std::mutex> lk(m_);
    // The condition is tested again after each wakeup, so a spurious one takes no unit.
    cv_.wait(lk, [this] { return free_ > 0; });
    --free_;
}

void Semaphore::release() {
    {
        std::lock_guard<std::mutex> lk(m_);
        // A release with every unit free does nothing: with units_ 2, free_ stays 2 and nobody is
        // notified.
        if (free_ >= units_) return;
        ++free_;
    }
    cv_.notify_one();
}

bool Semaphore::try_acquire() {
    std::lock_guard<std::mutex> lk(m_);
    if (free_ == 0) return false;
    --free_;
    return true;
}

int Semaphore::free_units() const {
    std::lock_guard<std::mutex> lk(m_);
    return free_;
}

// Pointer vectors and work pools of the container family.
//
// A pointer_vector is the 1-based vector whose elements point to vectors
// (dvectorv, lvectorv, dmatrixv): slots start null, grow() fills new slots
// with new empty vectors, and release(true) releases and deletes every
// vector the slots point to (a collection that owns its vectors).
//
// A work_pool hands reusable work vectors to the threads of a run under its
// own Mutex.  Every slot carries a busy flag that get_work sets and
// free_work clears, both under the mutex, so a vector handed out with count
// 0 is never handed to a second caller.  The pool owns its vectors and the
// number of slots never falls until the pool is destroyed.
//
// Pointer traits: value_type = V*, name (the pointer vector's type name) and
// pool_holder (the holder name of the pool's mutex).
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/containers/vecbase.h"
#include "base/runtime/mutex.h"

template <class PtrTraits>
class pointer_vector : public basic_vector<PtrTraits> {
    using base = basic_vector<PtrTraits>;

public:
    using pointee = std::remove_pointer_t<typename PtrTraits::value_type>;
    using base::base;
    pointer_vector() noexcept = default;

    // Frees the pointer array (a view raises).  With del, every non-null
    // slot 1..capacity is first released, deleted and set to null.
    void release(bool del = false) {
        if (this->is_view()) vecdetail::view_release(PtrTraits::name);
        if (del)
            for (int i = 1; i <= this->capacity(); ++i) {
                pointee*& p = (*this)[i];
                if (!p) continue;
                release_pointee(*p);
                delete p;
                p = nullptr;
            }
        base::release();
    }
    // Raises the capacity to 5 x capacity / 4 + max(8, n) (count kept) and
    // puts a new empty vector into every new slot.
    void grow(int n) {
        int old = this->capacity();
        long long c = 5LL * old / 4 + std::max(8, n);
        if (c > vecdetail::max_capacity) vecdetail::capacity_overflow(PtrTraits::name, c);
        if (old < c) this->resize(this->count(), int(c));
        for (int i = old + 1; i <= this->capacity(); ++i)
            if (!(*this)[i]) (*this)[i] = new pointee();
    }
    // Copies v into every vector of slots 1..count (null slots are skipped).
    template <class V>
    void copy_all(const V& v) {
        for (int i = 1; i <= this->count(); ++i)
            if ((*this)[i]) (*this)[i]->copy_serial(v);
    }

private:
    static void release_pointee(pointee& p) {
        if constexpr (requires { p.Release(); }) p.Release();
        else p.release();
    }
};

// The busy flags of a pool's slots.
struct workpool_flag_traits {
    using value_type = std::uint8_t;
    static constexpr const char* name = "workpool";
    static void format(std::string& out, std::uint8_t v, int w) { vecdetail::appendf(out, "%*u", w, unsigned(v)); }
};

// Reusable work objects lent to the threads of a run under the pool's mutex.
template <class PtrTraits>
class work_pool {
public:
    using pointee = typename pointer_vector<PtrTraits>::pointee;

    work_pool() = default;
    work_pool(const work_pool&) = delete;
    work_pool& operator=(const work_pool&) = delete;
    // Releases and deletes every work vector.
    ~work_pool() { slots_.release(true); }

    // The work vector of the first free slot, sized to count n and at least
    // capacity cap, marked busy; a new slot when none is free.  Any thread.
    pointee& get_work(int n, int cap = -1) {
        return acquire(
            [&](pointee& p) {
                if (!(n == 0 && cap <= p.capacity())) p.resize(n, cap);
            },
            [&](pointee& p) {
                if (!(p.count() == n && p.capacity() >= cap)) p.resize(n, cap);
            });
    }
    // Hands a work vector back: its count becomes 0 and its slot free.  A
    // vector that is not in the pool changes nothing.  Any thread.
    void free_work(pointee& v) {
        give_back(v, [](pointee& p) { p.set_count(0); });
    }

    // Under the pool's mutex: the first free slot's object, marked busy and
    // sized by reuse(object); with no free slot a new one sized by
    // fresh(object).  Pools of other objects (matrices) size them their way.
    template <class Reuse, class Fresh>
    pointee& acquire(Reuse reuse, Fresh fresh) {
        MutexLocker lock(&mutex_, PtrTraits::pool_holder);
        for (int i = 1; i <= slots_.count(); ++i) {
            pointee*& p = slots_[i];
            if (!p) p = new pointee();
            if (busy_[i]) continue;
            reuse(*p);
            busy_[i] = 1;
            return *p;
        }
        int k = slots_.count() + 1;
        if (k > slots_.capacity()) slots_.grow(k / 2);
        slots_.set_count(k);
        if (busy_.capacity() < slots_.capacity()) busy_.resize(busy_.count(), slots_.capacity());
        busy_.set_count(k);
        pointee*& p = slots_[k];
        if (!p) p = new pointee();
        fresh(*p);
        busy_[k] = 1;
        return *p;
    }
    // Under the pool's mutex: every slot holding v is emptied by empty(v) and freed.
    template <class Empty>
    void give_back(pointee& v, Empty empty) {
        MutexLocker lock(&mutex_, PtrTraits::pool_holder);
        for (int i = 1; i <= slots_.count(); ++i)
            if (slots_[i] == &v) {
                empty(v);
                busy_[i] = 0;
            }
    }
    // Slots ever used.
    int count() const { return slots_.count(); }
    // Slot capacity.
    int capacity() const { return slots_.capacity(); }
    // Slot i's vector (may be null), for inspection.
    pointee* slot(int i) const { return slots_[i]; }
    // Whether slot i is handed out.
    bool busy(int i) const { return busy_[i] != 0; }

private:
    pointer_vector<PtrTraits> slots_;
    basic_vector<workpool_flag_traits> busy_;
    Mutex mutex_;
};

// Collections of dense matrices and the per-thread work records.
//
// `dmatrix2` is a vector of matrices held by value, `dmatrixv` a vector of
// pointers to matrices, and `matrixpool` a lock-protected pool of reusable
// work matrices from which the expression evaluator takes matrices for
// intermediate values (a pooled matrix is free while its row count is 0).
// Each thread may own two lazily created scratch records hung off its
// thread_context: `dmatrixwork` for the dense algorithms and `dvectorwork`
// for the curve interpolation, so that repeated calls in inner loops do not
// allocate.  The dense algorithms take the record from their caller.
#pragma once

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/containers/vecnest.h"
#include "base/containers/vecpool.h"
#include "base/runtime/mutex.h"
#include "numeric/dense/dmatrix.h"

// A vector of matrices held by value.
class dmatrix2 : public nested_vector<dmatrix> {
public:
    using nested_vector::nested_vector;
    // Count n, then every element 1..n not already m x m resized to m x m.
    dmatrix2& size_square(int n, int m);
    // Create(other.count, other.capacity), then every element zero-filled in
    // the other's element shape with its row capacity reserved (values not copied).
    dmatrix2& create_like(const dmatrix2& other);
};

// Traits of the vector of dmatrix pointers.
struct dmatrixv_traits {
    using value_type = dmatrix*;
    static constexpr const char* name = "dmatrixv";
    static constexpr const char* pool_holder = "matrixpool::get_work";
    static void format(std::string& out, dmatrix* p, int) { vecdetail::appendf(out, " %p", static_cast<void*>(p)); }
};

// A vector of pointers to matrices (slots start null).
class dmatrixv : public pointer_vector<dmatrixv_traits> {
public:
    using pointer_vector::pointer_vector;
    // Every matrix of slots 1..count becomes a copy of m (every slot must hold one).
    void assign_all(const dmatrix& m);
};

// Reusable work matrices shared by the threads of a run.  Every slot has a
// busy flag that get_work sets and free_work clears under the pool's
// Mutex, so a matrix handed out (even with 0 rows) is never handed to a
// second caller before it comes back.
class matrixpool {
public:
    matrixpool() = default;
    matrixpool(const matrixpool&) = delete;
    matrixpool& operator=(const matrixpool&) = delete;

    // The matrix of the first free slot shaped rows x cols (a request for 0
    // rows with its column count returns it unchanged); a new slot when
    // every matrix is in use.  Any thread.
    dmatrix& get_work(int rows, int cols);
    // Hands a matrix back: its row count becomes 0 (storage kept) and its
    // slot free.  A matrix not in the pool changes nothing.  Any thread.
    void free_work(dmatrix& m);
    // Slots ever used.
    int count() const { return pool_.count(); }
    // Slot capacity.
    int capacity() const { return pool_.capacity(); }
    // Slot i's matrix (may be null), for inspection.
    dmatrix* slot(int i) const { return pool_.slot(i); }

private:
    // Releases and deletes every pooled matrix when the pool goes.
    work_pool<dmatrixv_traits> pool_;
};

// The dense algorithms' scratch of one thread.
struct dmatrixwork {
    lvector index[3];  // Gauss-Jordan pivot bookkeeping
    dvector vec[3];    // Jacobi (1, 2) and inverse root (3) work vectors
    dmatrix mat[3];    // inverse root work matrices (2, 3)
};

// The curve interpolation's scratch of one thread.
struct dvectorwork {
    dvector vec[4];
};

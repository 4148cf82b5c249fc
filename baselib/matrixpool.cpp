// Matrix collections, the matrix pool and the per-thread work records; see matrixpool.h.
#include "baselib/matrixpool.h"

#include "baselib/rtcontext.h"

// Sizes collections of matrices, lends work matrices from a shared pool and keeps work records per
// thread. In the pool, slots_ and busy_ run in parallel under one mutex: get_work marks a slot
// busy and free_work empties the matrix and clears the mark. The work records hang on the thread
// context, are created on first request and last until the matching free call.
dmatrix2& dmatrix2::size_square(int n, int m) {
    QV_TRACE("dmatrix2::size_square");
    Resize(n, -1);
    for (int i = 1; i <= n; ++i) {
        dmatrix& e = (*this)[i];
        // An element that already has the right shape is skipped and keeps its old values.
        if (e.rows() != m || e.cols() != m) e.Resize(m, m, 0);
    }
    return *this;
}

dmatrix2& dmatrix2::create_like(const dmatrix2& other) {
    QV_TRACE("dmatrix2::create_like");
    Create(other.count(), other.capacity());
    // Runs to the capacity, not the count, so spare elements get their shapes too.
    for (int i = 1; i <= capacity(); ++i) {
        const dmatrix& o = other[i];
        (*this)[i].Create(o.rows(), o.cols(), o.row_capacity() + 1);
    }
    return *this;
}

void dmatrixv::assign_all(const dmatrix& m) {
    QV_TRACE("dmatrixv::assign_all");
    for (int i = 1; i <= count(); ++i) (*this)[i]->copy(m);
}

dmatrix& matrixpool::get_work(int rows, int cols) {
    QV_TRACE("matrixpool::get_work");
    MutexLocker lock(&mutex_, "matrixpool::get_work");
    for (int i = 1; i <= slots_.count(); ++i) {
        dmatrix*& p = slots_[i];
        if (!p) p = new dmatrix();
        if (busy_[i]) continue;
        busy_[i] = 1;
        // Skipping the resize relies on free_work having left a free matrix with 0 rows.
        if (!(rows == 0 && cols == p->cols())) p->Resize(rows, cols, 0);
        return *p;
    }
    int k = slots_.count() + 1;
    if (k > slots_.capacity()) slots_.grow(k / 2);
    slots_.set_count(k);
    // busy_ must have room for as many entries as slots_ before its count is raised.
    if (busy_.capacity() < slots_.capacity()) busy_.resize(busy_.count(), slots_.capacity());
    busy_.set_count(k);
    dmatrix*& p = slots_[k];
    if (!p) p = new dmatrix();
    if (p->rows() != rows || p->cols() != cols) p->Resize(rows, cols, 0);
    busy_[k] = 1;
    return *p;
}

void matrixpool::free_work(dmatrix& m) {
    QV_TRACE("matrixpool::free_work");
    MutexLocker lock(&mutex_, "matrixpool::get_work");
    // The slot is found by address; a matrix the pool does not hold matches nothing and is left
    // alone.
    for (int i = 1; i <= slots_.count(); ++i)
        if (slots_[i] == &m) {
            // Row count 0 with the columns and storage kept.
            m.Resize(0, m.cols(), 0);
            busy_[i] = 0;
        }
}

dmatrixwork& dmatrix::workspace() {
    thread_context* c = current_context();
    if (!c->dense_work) c->dense_work = new dmatrixwork;
    return *static_cast<dmatrixwork*>(c->dense_work);
}

void dmatrix::free_workspace() {
    thread_context* c = current_context();
    delete static_cast<dmatrixwork*>(c->dense_work);
    // Without the reset, the next workspace() call would return the deleted record.
    c->dense_work = nullptr;
}

dvectorwork& dmatrix::vector_workspace(thread_context* context) {
    if (!context->curve_work) context->curve_work = new dvectorwork;
    return *static_cast<dvectorwork*>(context->curve_work);
}

void dmatrix::free_vector_workspace() {
    thread_context* c = current_context();
    delete static_cast<dvectorwork*>(c->curve_work);
    c->curve_work = nullptr;
}

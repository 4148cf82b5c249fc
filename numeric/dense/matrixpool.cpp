// Matrix collections, the matrix pool and the per-thread work records; see matrixpool.h.
#include "numeric/dense/matrixpool.h"

#include "base/runtime/rtcontext.h"

dmatrix2& dmatrix2::size_square(int n, int m) {
    QV_TRACE("dmatrix2::size_square");
    Resize(n, -1);
    for (int i = 1; i <= n; ++i) {
        dmatrix& e = (*this)[i];
        if (e.rows() != m || e.cols() != m) e.Resize(m, m, 0);
    }
    return *this;
}

dmatrix2& dmatrix2::create_like(const dmatrix2& other) {
    QV_TRACE("dmatrix2::create_like");
    Create(other.count(), other.capacity());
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
    // Work matrices are overwritten by their users: a reshape stays in the
    // block when it fits, so handing matrices out allocates nothing in steady use.
    return pool_.acquire(
        [&](dmatrix& m) {
            if (!(rows == 0 && cols == m.cols())) m.Reform(rows, cols);
        },
        [&](dmatrix& m) {
            if (m.rows() != rows || m.cols() != cols) m.Reform(rows, cols);
        });
}

void matrixpool::free_work(dmatrix& m) {
    QV_TRACE("matrixpool::free_work");
    // Row count 0 with the columns and storage kept.
    pool_.give_back(m, [](dmatrix& p) { p.Resize(0, p.cols(), 0); });
}

namespace {

void release_dense_work(void* p) { delete static_cast<dmatrixwork*>(p); }
void release_curve_work(void* p) { delete static_cast<dvectorwork*>(p); }

}  // namespace

// The records are registered with the runtime before the first is made, so a
// thread that ends without freeing its records has them freed.
dmatrixwork& dmatrix::workspace() {
    thread_context* c = current_context();
    if (!c->dense_work) {
        static const bool registered = (register_work_release(&thread_context::dense_work, release_dense_work), true);
        (void)registered;
        c->dense_work = new dmatrixwork;
    }
    return *static_cast<dmatrixwork*>(c->dense_work);
}

void dmatrix::free_workspace() {
    thread_context* c = current_context();
    release_dense_work(c->dense_work);
    c->dense_work = nullptr;
}

dvectorwork& dmatrix::vector_workspace(thread_context* context) {
    if (!context->curve_work) {
        static const bool registered = (register_work_release(&thread_context::curve_work, release_curve_work), true);
        (void)registered;
        context->curve_work = new dvectorwork;
    }
    return *static_cast<dvectorwork*>(context->curve_work);
}

void dmatrix::free_vector_workspace() {
    thread_context* c = current_context();
    release_curve_work(c->curve_work);
    c->curve_work = nullptr;
}

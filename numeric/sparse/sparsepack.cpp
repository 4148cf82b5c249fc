// The packed matrix: packing, product and sweeps.
#include "numeric/sparse/sparsepack.h"

#include "base/runtime/rtcontext.h"
#include "base/runtime/servicethread.h"
#include "numeric/sparse/sparsemx.h"

void sparse_pack::pack(const SparseMx& A) {
    QV_TRACE("sparse_pack::pack");
    n_ = A.rows;
    start_.assign(std::size_t(n_) + 2, 0);  // storage kept from an earlier pack is reused
    diag_.assign(std::size_t(n_) + 1, 0);
    for (int i = 1; i <= n_; ++i) start_[std::size_t(i) + 1] = start_[std::size_t(i)] + A.row(i).count();
    col_.resize(std::size_t(start_[std::size_t(n_) + 1]));
    val_.resize(col_.size());
    for (int i = 1; i <= n_; ++i) {
        const ldvector& r = A.row(i);
        const std::size_t s = std::size_t(start_[std::size_t(i)]);
        int d = -1;
        for (int p = 1; p <= r.count(); ++p) {
            col_[s + std::size_t(p) - 1] = r.keys()[p];
            val_[s + std::size_t(p) - 1] = r.values()[p];
            if (d < 0 && r.keys()[p] >= i) d = p - 1;
        }
        diag_[std::size_t(i)] = d < 0 ? r.count() : d;
    }
}

void sparse_pack::mv_rows(double* y, const double* x, int lo, int hi) const {
    const int* col = col_.data();
    const double* val = val_.data();
    for (int i = lo; i <= hi; ++i) {
        double s = 0.0;
        const long long e = start_[std::size_t(i) + 1];
        for (long long p = start_[std::size_t(i)]; p < e; ++p) s += val[p] * x[col[p]];
        y[i] = s;
    }
}

namespace {
struct pack_job {
    const sparse_pack* A;
    double* y;
    const double* x;
};
}  // namespace

void sparse_pack::mv_job(void* arg, int lo, int hi, int) {
    auto* j = static_cast<pack_job*>(arg);
    if (lo <= hi) j->A->mv_rows(j->y, j->x, lo, hi);
}

void sparse_pack::mv(dvector& y, const dvector& x, ServiceThreadVector* pool) const {
    if (x.count() != n_) vector_length_error("sparse_pack::mv", x.count(), n_);
    if (y.count() != n_) y.resize(n_, -1);
    if (n_ == 0) return;
    double* yd = base1(y);
    const double* xd = base1(x);
    if (!pool || pool->count() < 2) {
        mv_rows(yd, xd, 1, n_);
        return;
    }
    pack_job j{this, yd, xd};
    pool->run(&sparse_pack::mv_job, &j, n_, "SparseMx::mvthread");
}

void sparse_pack::ic_forward(dvector& z, const dvector& r) const {
    if (r.count() != n_) vector_length_error("sparse_pack::ic_forward", r.count(), n_);
    if (z.count() != n_) z.resize(n_, -1);
    if (n_ == 0) return;
    double* zd = base1(z);
    const double* rd = base1(r);
    const int* col = col_.data();
    const double* val = val_.data();
    for (int i = 1; i <= n_; ++i) {
        const long long s0 = start_[std::size_t(i)];
        const long long d = s0 + diag_[std::size_t(i)];
        double s = rd[i];
        for (long long p = s0; p < d; ++p) s -= val[p] * zd[col[p]];
        zd[i] = s * val[d];
    }
}

void sparse_pack::ic_backward(dvector& z, const dvector& y) const {
    if (y.count() != n_) vector_length_error("sparse_pack::ic_backward", y.count(), n_);
    if (z.count() != n_) z.resize(n_, -1);
    if (n_ == 0) return;
    double* zd = base1(z);
    const double* yd = base1(y);
    const int* col = col_.data();
    const double* val = val_.data();
    for (int i = n_; i >= 1; --i) {
        const long long e = start_[std::size_t(i) + 1];
        long long p = e - 1;
        double s = yd[i];
        for (; p >= start_[std::size_t(i)] && col[p] > i; --p) s -= val[p] * zd[col[p]];
        zd[i] = s * val[p];
    }
}

void sparse_pack::ic_lower_mul(dvector& y, const dvector& x) const {
    if (y.count() != n_) y.resize(n_, -1);
    if (n_ == 0) return;
    double* yd = base1(y);
    const double* xd = base1(x);
    for (int i = 1; i <= n_; ++i) {
        const long long s0 = start_[std::size_t(i)];
        const long long d = s0 + diag_[std::size_t(i)];
        double s = 0.0;
        for (long long p = s0; p < d; ++p) s += val_[std::size_t(p)] * xd[col_[std::size_t(p)]];
        yd[i] = s + xd[i] / val_[std::size_t(d)];
    }
}

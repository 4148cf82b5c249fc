// Band matrices and the plain two-dimensional array; see bandmx.h.
#include "numeric/dense/bandmx.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"

namespace {
// The length error of the band solves: raised directly, without a log line.
[[noreturn]] void size_mismatch() { throw rt_exception("SIZE MISMATCH", rt_program); }

// Sets the band's widths after checking them.
void set_widths(dbandmx& b, int l, int u) {
    if (u < 0) u = l;
    // The sum is taken in 64 bits because it can pass the int range: widths of 2^30 each need 2^31
    // + 1 columns. The test comes before the fields are written, so a refused pair leaves the old
    // widths in place.
    if (l < 0 || std::int64_t(l) + u + 1 > std::numeric_limits<int>::max())
        TRAP("Band widths " + std::to_string(l) + " and " + std::to_string(u) + " cannot be stored");
    b.kl = l;
    b.ku = u;
    b.width = l + u + 1;
}
}  // namespace

void dbandmx::size(int n, int l, int u) {
    QV_TRACE("dbandmx::size");
    set_widths(*this, l, u);
    band.Release();
    band.Create(n, width, 0);
}

void dbandmx::resize(int n, int l, int u) {
    QV_TRACE("dbandmx::resize");
    set_widths(*this, l, u);
    // Only the total width is compared. Going from kl = 1, ku = 2 to kl = 2, ku = 1 keeps width 4
    // and the stored numbers, yet the diagonal moves from band column 2 to 3, so the entries then
    // stand for other matrix positions.
    if (band.rows() != n || band.cols() != width) band.Resize(n, width, 0);
}

void dbandmx::release() {
    QV_TRACE("dbandmx::release");
    kl = ku = width = 0;
    band.Release();
}

void dbandmx::release_lu() {
    QV_TRACE("dbandmx::release_lu");
    release();
    multipliers.Release();
    pivots.release();
}

void dbandmx::identity() {
    band.fill(0);
    for (int i = 1; i <= order(); ++i) band(i, kl + 1) = 1;
}

void dbandmx::transpose() {
    QV_TRACE("dbandmx::transpose");
    if (kl != ku) UNCLE("transpose unsymmetric band matrix");
    int n = order();
    if (n < 2) return;
    for (int i = 2; i <= n; ++i)
        for (int c = 1; c <= kl; ++c) {
            // A(i, j) sits in band column c of row i and its mirror A(j, i) in column width + 1 -
            // c of row j. With kl = 1, row 2 swaps band(2, 1) with band(1, 3). Since c stops at
            // kl, only entries below the diagonal start a swap and no pair is swapped back.
            int j = i - kl - 1 + c;
            if (j < 1) continue;
            std::swap(band(i, c), band(j, width + 1 - c));
        }
}

void dbandmx::mv(dvector& y, const dvector& x) const {
    QV_TRACE("dbandmx::mv");
    int n = order();
    if (x.count() != n) UNCLE("SIZE MISMATCH");
    dvector tmp;
    // Each row reads several entries of x, so when y is x the product is built aside and copied
    // back at the end.
    dvector& out = &y == &x ? tmp : y;
    if (out.count() != n) out.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        const double* r = band.row(i);
        // Clips the row to columns 1..n, leaving out the unused corners of the band. With n = 4
        // and kl = ku = 1, row 1 uses c = 2..3 (columns 1 and 2) and row 4 uses c = 1..2 (columns
        // 3 and 4).
        int c0 = std::max(1, kl + 2 - i), c1 = std::min<int>(width, n - i + kl + 1);
        double s = 0;
        for (int c = c0; c <= c1; ++c) s += r[c - 1] * x[i - kl - 1 + c];
        out[i] = s;
    }
    if (&y == &x)
        for (int i = 1; i <= n; ++i) y[i] = tmp[i];
}

// Keeps the rows still to be eliminated aligned so that their candidates for pivot k all stand in
// band column 1. Afterwards row i holds U from its diagonal rightwards, starting in column 1, so
// at() and mv() no longer describe the original matrix.
int dbandmx::lu_factor(const std::function<void()>& poll) {
    QV_TRACE("dbandmx::lu_factor");
    int n = order();
    if (n == 0) return 1;
    if (multipliers.rows() != n || multipliers.cols() != kl) multipliers.Resize(n, kl, 0);
    if (pivots.count() != n) pivots.resize(n, n);
    // Shift the top rows left so that every row starts at its first stored entry.
    for (int i = 1; i <= std::min<int>(kl, n); ++i) {
        int s = kl + 1 - i;
        double* r = band.row(i);
        for (int c = kl + 2 - i; c <= width; ++c) r[c - s - 1] = r[c - 1];
        // The freed slots must be zero: row swaps and elimination carry them along as real
        // entries, and they take the fill that pivoting creates, up to width - 1 places right of
        // the diagonal.
        for (int c = width - s + 1; c <= width; ++c) r[c - 1] = 0;
    }
    int d = 1, l = kl;
    // Rows between polls: about 1e8 multiply-adds (each row costs kl x width).
    const int poll_rows = int(std::max<long long>(1, 100000000LL / std::max<long long>(1, (long long)kl * width)));
    for (int k = 1; k <= n; ++k) {
        if (poll && k % poll_rows == 0) poll();
        if (l < n) ++l;
        int p = k;
        double big = band(k, 1);
        for (int j = k + 1; j <= l; ++j)
            if (std::fabs(band(j, 1)) > std::fabs(big)) {
                big = band(j, 1);
                p = j;
            }
        pivots[k] = p;
        // A zero here means that every candidate in the column is zero, so p is still k and no
        // swap follows. The tiny pivot keeps the divisions below and in backward from dividing by
        // zero.
        if (big == 0) band(k, 1) = 1e-20;
        if (p != k) {
            d = -d;
            double* a = band.row(k);
            double* b = band.row(p);
            for (int c = 0; c < width; ++c) std::swap(a[c], b[c]);
        }
        const double* rk = band.row(k);
        for (int r = k + 1; r <= l; ++r) {
            double* rr = band.row(r);
            double f = rr[0] / rk[0];
            multipliers(k, r - k) = f;
            // Eliminates and shifts left in one pass, so the row's next column lands in band
            // column 1 for step k + 1. Going upwards is what allows it in place: slot c is read
            // before it is overwritten.
            for (int c = 1; c < width; ++c) rr[c - 1] = rr[c] - f * rk[c];
            rr[width - 1] = 0;
        }
    }
    return d;
}

void dbandmx::forward(dvector& x, const dvector& b) const {
    QV_TRACE("dbandmx::forward");
    int n = order();
    if (b.count() != n) size_mismatch();
    if (&x != &b) x.copy_serial(b);
    int l = kl;
    for (int k = 1; k <= n; ++k) {
        int p = pivots[k];
        // Swap and elimination must alternate step by step, because lu_factor does not reorder
        // multipliers stored earlier when it swaps later rows.
        if (p != k) std::swap(x[k], x[p]);
        if (l < n) ++l;
        double xk = x[k];
        for (int r = k + 1; r <= l; ++r) x[r] -= multipliers(k, r - k) * xk;
    }
}

void dbandmx::backward(dvector& x, const dvector& b) const {
    QV_TRACE("dbandmx::backward");
    int n = order();
    if (b.count() != n) size_mismatch();
    if (&x != &b && x.count() != n) x.resize(n, n);
    int l = 1;
    for (int i = n; i >= 1; --i) {
        const double* r = band.row(i);
        double v = b[i];
        for (int m = 2; m <= l; ++m) v -= r[m - 1] * x[m + i - 1];
        x[i] = v / r[0];
        // Row n has only its diagonal, and each row above has one entry more until the full width,
        // fill included, is reached. Working upwards, b[i] is read before x[i] is written, so x
        // may be b.
        if (l < width) ++l;
    }
}

void dbandmx::solve(dvector& x, const dvector& b) const {
    QV_TRACE("dbandmx::solve");
    forward(x, b);
    // The second half runs in place on the result of the first.
    backward(x, x);
}

// Step i finishes column i of L and row i of U from the earlier ones. For rows (4, 2) and (2, 5):
// L11 = 4, U12 = 2 / 4 = 0.5, L21 = 2, L22 = 5 - 2 * 0.5 = 4. With no row swaps, each diagonal of
// L must come out nonzero.
void dbandmx::crout_factor() {
    QV_TRACE("dbandmx::crout_factor");
    int n = order();
    for (int i = 1; i <= n; ++i) {
        int jmax = std::min(n, i + ku);
        for (int j = i; j <= jmax; ++j) {
            double s = at(i, j);
            // m starts where both factors lie inside the band: at(i, m) needs m >= i - kl and
            // at(m, j) needs m >= j - ku.
            for (int m = std::max({1, i - kl, j - ku}); m < i; ++m) s -= at(i, m) * at(m, j);
            at(i, j) = s;
        }
        double lii = at(i, i);
        for (int j = i + 1; j <= jmax; ++j) at(i, j) /= lii;
        for (int r = i + 1; r <= std::min(n, i + kl); ++r) {
            double s = at(r, i);
            for (int m = std::max({1, r - kl, i - ku}); m < i; ++m) s -= at(r, m) * at(m, i);
            at(r, i) = s;
        }
    }
}

void dbandmx::crout_solve(dvector& x, const dvector& b) const {
    QV_TRACE("dbandmx::crout_solve");
    int n = order();
    if (b.count() != n) size_mismatch();
    if (&x != &b && (x.count() != n || x.capacity() < n)) x.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        double s = b[i];
        for (int m = std::max(1, i - kl); m < i; ++m) s -= at(i, m) * x[m];
        x[i] = s / at(i, i);
    }
    // U has a unit diagonal that is not stored, so nothing is divided here and x[n] is already
    // final.
    for (int i = n - 1; i >= 1; --i) {
        double s = x[i];
        for (int j = i + 1; j <= std::min(n, i + ku); ++j) s -= at(i, j) * x[j];
        x[i] = s;
    }
}

// ---- darray2 ----

void darray2::create(int rows, int cols, int maxrows) {
    QV_TRACE("darray2::create");
    // Multiplied in 64 bits, so that 50000 x 50000 is caught by the check instead of wrapping.
    long long n = (long long)std::max(cols, 0) * std::max({rows, maxrows, 0});
    if (n > 0x7fffffffLL) UNCLE("darray2 Size Overflow");
    rows_ = rows;
    cols_ = cols;
    size_ = int(n);
    data_ = size_ > 0 ? new double[std::size_t(size_)] : nullptr;
    capacity_ = cols > 0 ? size_ / cols + 1 : 0;
}

void darray2::release() {
    delete[] data_;
    data_ = nullptr;
    rows_ = cols_ = capacity_ = size_ = 0;
}

void darray2::resize(int rows, int cols, int maxrows) {
    QV_TRACE("darray2::resize");
    if (!data_) {
        create(rows, cols, maxrows);
        return;
    }
    if (cols == cols_) {
        long long n = (long long)std::max(cols, 0) * std::max({rows, maxrows, 0});
        if (n > 0x7fffffffLL) UNCLE("darray2 Size Overflow");
        if (n > size_) {
            double* p = new double[std::size_t(n)];
            // An element's offset depends on the column count alone, so with equal columns a flat
            // copy leaves each one at its (i, j). A smaller request keeps the block, and the rows
            // beyond it, as they are.
            std::memcpy(p, data_, sizeof(double) * std::size_t(size_));
            delete[] data_;
            data_ = p;
            size_ = int(n);
        }
        rows_ = rows;
        capacity_ = cols > 0 ? size_ / cols + 1 : 0;
        return;
    }
    darray2 t;
    t.create(rows, cols, maxrows);
    for (int i = 1; i <= std::min(rows, rows_); ++i)
        for (int j = 1; j <= std::min(cols, cols_); ++j) t(i, j) = (*this)(i, j);
    release();
    // After release every field here is 0, so the swaps hand the new block over and leave t empty
    // for its destructor.
    std::swap(rows_, t.rows_);
    std::swap(cols_, t.cols_);
    std::swap(capacity_, t.capacity_);
    std::swap(size_, t.size_);
    std::swap(data_, t.data_);
}

void darray2::copy(const darray2& b) {
    QV_TRACE("darray2::copy");
    if (&b == this) return;
    resize(b.rows_, b.cols_, 0);
    for (int i = 1; i <= b.rows_; ++i)
        for (int j = 1; j <= b.cols_; ++j) (*this)(i, j) = b(i, j);
}

// Covers reserved rows beyond rows_ too; with no storage the range is empty.
void darray2::fill(double v) { std::fill(data_, data_ + size_, v); }

void darray2::print_all(FILE* f, const char* title, int p) const {
    std::string s = std::string(title ? title : "") + "\n";
    for (int i = 1; i <= rows_; ++i) {
        for (int j = 1; j <= cols_; ++j) {
            s += ' ';
            s += bstring::double_text((*this)(i, j), p);
        }
        s += "\n";
    }
    vecdetail::put(f, s);
}

void darray2::print(FILE* f, const char* title, int p, int w) const {
    std::string s = std::string(title ? title : "") + "\n";
    if (w < 1) w = std::max(cols_, 1);
    for (int first = 1; first <= cols_; first += w) {
        // The last block may be narrower: 7 columns with w = 3 print as 1..3, 4..6 and 7.
        int last = std::min(first + w - 1, cols_);
        s += "    ";
        for (int j = first; j <= last; ++j) vecdetail::appendf(s, "%*d", p + 1, j);
        s += "\n";
        for (int i = 1; i <= rows_; ++i) {
            vecdetail::appendf(s, "%6d", i);
            for (int j = first; j <= last; ++j) {
                s += ' ';
                s += bstring::double_text((*this)(i, j), p);
            }
            s += "\n";
        }
    }
    vecdetail::put(f, s);
}

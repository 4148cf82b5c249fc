// The rows x columns matrix of the container family (lmatrix, bmatrix,
// nmatrix, and the dense dmatrix built on it).
//
// A basic_matrix stores its elements row by row in one block; element
// (i, j), 1 <= i <= rows, 1 <= j <= cols, is at (i - 1) x cols + (j - 1)
// from the start of the block, so row(i) points at (i, 1).  Room may be
// reserved for more rows than are in use (the row capacity, size / cols):
// adding rows with the same column count then moves nothing.  The block is
// zeroed when allocated and counted in the calling thread's allocated bytes.
// A view (matrix_view) borrows storage and may be read, written, filled and
// copied into, never released, resized, reshaped or moved.
//
// Traits: value_type, name (for the misuse texts) and, for the prints,
// format(out, value, width) as in vecbase.h.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/containers/vecbase.h"

namespace vecdetail {
// Raises "Illegal <name> Reference <what>".
[[noreturn]] void view_misuse(const char* name, const char* what);
}  // namespace vecdetail

template <class M>
class matrix_view;

template <class Traits>
class basic_matrix {
public:
    using traits = Traits;
    using value_type = typename Traits::value_type;
    static_assert(std::is_trivially_copyable_v<value_type>, "elements are moved as bytes");

    // An empty matrix.
    basic_matrix() noexcept = default;
    // Create(r, c, m).
    basic_matrix(int r, int c, int m = 0) { Create(r, c, m); }
    basic_matrix(const basic_matrix&) = delete;
    basic_matrix& operator=(const basic_matrix&) = delete;
    // Takes the other's block; the other is left empty.
    basic_matrix(basic_matrix&& o) noexcept { take(o); }
    // move(o).
    basic_matrix& operator=(basic_matrix&& o) { return move(o); }
    // Frees an owned block; never raises.
    ~basic_matrix() { free_block(); }

    // Element (i, j), no checks in release builds.
    value_type& operator()(int i, int j) noexcept {
        assert(i >= 1 && j >= 1 && j <= cols_ && std::int64_t(i - 1) * cols_ + j <= size_);
        return data_[std::size_t(i - 1) * std::size_t(cols_) + std::size_t(j - 1)];
    }
    const value_type& operator()(int i, int j) const noexcept {
        assert(i >= 1 && j >= 1 && j <= cols_ && std::int64_t(i - 1) * cols_ + j <= size_);
        return data_[std::size_t(i - 1) * std::size_t(cols_) + std::size_t(j - 1)];
    }
    // Pointer to element (i, 1) of row i (1 <= i <= row capacity).
    value_type* row(int i) noexcept { return data_ + std::size_t(i - 1) * std::size_t(cols_); }
    const value_type* row(int i) const noexcept { return data_ + std::size_t(i - 1) * std::size_t(cols_); }
    // The block, element (1, 1) first (null when nothing is allocated).
    value_type* elements() noexcept { return data_; }
    const value_type* elements() const noexcept { return data_; }

    int rows() const noexcept { return rows_; }
    int cols() const noexcept { return cols_; }
    // Elements allocated: cols x row capacity.
    int size() const noexcept { return size_; }
    // Rows that fit in the block.
    int row_capacity() const noexcept { return cols_ > 0 ? size_ / cols_ : 0; }
    bool is_view() const noexcept { return ref_ != 0; }
    int ref() const noexcept { return ref_; }

    // A zeroed block of c x max(m, r) elements; shape r x c.  A block still
    // owned is freed first.
    basic_matrix& Create(int r, int c, int m = 0) {
        if (ref_) vecdetail::view_misuse(Traits::name, "Resize");
        free_block();
        data_ = nullptr;
        rows_ = cols_ = size_ = 0;
        int n = block_size(r, c, m);
        if (n >= 1) data_ = vecdetail::allocate_zeroed<value_type>(std::size_t(n));
        rows_ = r;
        cols_ = c;
        size_ = n;
        return *this;
    }
    // Frees the block; rows, cols and size 0.  A view raises.
    void Release() {
        if (ref_) vecdetail::view_misuse(Traits::name, "Release");
        free_block();
        data_ = nullptr;
        rows_ = cols_ = size_ = 0;
    }
    // New shape, keeping the elements: with the same column count the block
    // grows to c x max(m, r) when needed (rows kept in place, new ones
    // zero); another column count reshapes.  Never shrinks.  A view raises.
    basic_matrix& Resize(int r, int c, int m = 0) {
        if (ref_) vecdetail::view_misuse(Traits::name, "Resize");
        if (size_ == 0) return Create(r, c, m);
        if (c != cols_) return Reshape(r, c, m);
        int n = block_size(r, c, m);
        if (size_ < n) {
            value_type* p = vecdetail::allocate_zeroed<value_type>(std::size_t(n));
            std::memcpy(static_cast<void*>(p), data_, sizeof(value_type) * std::size_t(size_));
            vecdetail::free_counted(data_, std::size_t(size_));
            data_ = p;
            size_ = n;
        }
        rows_ = r;
        return *this;
    }
    // Shape r x c in the block it holds when that is large enough (the
    // elements are then left as they lie), else a new zeroed block (Create).
    // For work matrices that are overwritten whole: no allocation from cell to cell.
    basic_matrix& Reform(int r, int c) {
        if (ref_) vecdetail::view_misuse(Traits::name, "Reform");
        if (r < 0 || c < 0 || size_ == 0 || block_size(r, c, 0) > size_) return Create(r, c);
        rows_ = r;
        cols_ = c;
        return *this;
    }
    // New shape through a new block, keeping the overlapping top-left block.
    basic_matrix& Reshape(int r, int c, int m = 0) {
        if (ref_) vecdetail::view_misuse(Traits::name, "Reshape");
        if (size_ == 0) return Create(r, c, m);
        basic_matrix t(r, c, m);
        int nr = std::min(r, rows_), nc = std::min(c, cols_);
        for (int i = 1; i <= nr; ++i)
            std::memcpy(static_cast<void*>(t.row(i)), row(i), sizeof(value_type) * std::size_t(std::max(nc, 0)));
        free_block();
        data_ = t.data_;
        size_ = t.size_;
        rows_ = r;
        cols_ = c;
        t.data_ = nullptr;
        t.size_ = 0;
        return *this;
    }
    // Frees this block and takes the other's; a view on either side raises
    // UNCLE "Move(reference) is illegal.".
    basic_matrix& move(basic_matrix& o) {
        if (&o == this) return *this;
        if (ref_ || o.ref_) UNCLE("Move(reference) is illegal.");
        free_block();
        take(o);
        return *this;
    }
    // Copies the other's rows x cols elements.  A view must already have
    // the other's shape (else UNCLE "MATRIX DIMENSION ERROR"); an owned
    // matrix of another shape is resized first.
    basic_matrix& copy(const basic_matrix& o) {
        if (&o == this) return *this;
        if (ref_) {
            if (rows_ != o.rows_ || cols_ != o.cols_) UNCLE("MATRIX DIMENSION ERROR");
        } else if (rows_ != o.rows_ || cols_ != o.cols_) {
            Resize(o.rows_, o.cols_, 0);
        }
        std::size_t n = std::size_t(std::max(o.rows_, 0)) * std::size_t(std::max(o.cols_, 0));
        if (n > 0) std::memcpy(static_cast<void*>(data_), o.data_, sizeof(value_type) * n);
        return *this;
    }
    // Every allocated element (spare rows included) becomes v.
    basic_matrix& fill(value_type v) {
        std::fill(data_, data_ + size_, v);
        return *this;
    }
    // Square only (else UNCLE "MATRIX DIMENSION ERROR"): off everywhere, diag on the diagonal.
    basic_matrix& set_diagonal(value_type off, value_type diag) {
        if (rows_ != cols_) UNCLE("MATRIX DIMENSION ERROR");
        for (int i = 1; i <= rows_; ++i) {
            std::fill(row(i), row(i) + cols_, off);
            (*this)(i, i) = diag;
        }
        return *this;
    }
    // "<title>\n", then one line per row of " " + value (Traits::format with width w).
    void print(FILE* f, const char* title, int w) const
        requires requires(std::string& s, value_type v) { Traits::format(s, v, w); }
    {
        std::string s = std::string(title ? title : "") + "\n";
        for (int i = 1; i <= rows_; ++i) {
            for (int j = 1; j <= cols_; ++j) {
                s += ' ';
                Traits::format(s, (*this)(i, j), w);
            }
            s += '\n';
        }
        vecdetail::put(f, s);
    }
    // "<title>\n", then blocks of k columns: a header "    " + "%*d" column
    // numbers (width w + 1), and per row "%6d|" + " " + value for each column.
    void print_blocks(FILE* f, const char* title, int w, int k) const
        requires requires(std::string& s, value_type v) { Traits::format(s, v, w); }
    {
        std::string s = std::string(title ? title : "") + "\n";
        if (k < 1) k = 1;
        for (int first = 1; first <= cols_; first += k) {
            int last = std::min(cols_, first + k - 1);
            s += "    ";
            for (int j = first; j <= last; ++j) vecdetail::appendf(s, "%*d", w + 1, j);
            s += '\n';
            for (int i = 1; i <= rows_; ++i) {
                vecdetail::appendf(s, "%6d|", i);
                for (int j = first; j <= last; ++j) {
                    s += ' ';
                    Traits::format(s, (*this)(i, j), w);
                }
                s += '\n';
            }
        }
        vecdetail::put(f, s);
    }

private:
    template <class>
    friend class matrix_view;

    static int block_size(int r, int c, int m) {
        if (r < 0 || c < 0) index_error_in(r < 0 ? r : c, 0, Traits::name);
        long long n = (long long)c * std::max(m, r);
        if (n > vecdetail::max_capacity) vecdetail::capacity_overflow(Traits::name, n);
        return int(n);
    }
    void take(basic_matrix& o) noexcept {
        data_ = o.data_;
        rows_ = o.rows_;
        cols_ = o.cols_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.rows_ = o.cols_ = o.size_ = 0;
    }
    void free_block() noexcept {
        if (!ref_ && data_) vecdetail::free_counted(data_, std::size_t(size_));
    }

    value_type* data_ = nullptr;  // element (1, 1)
    int rows_ = 0;
    int cols_ = 0;
    int size_ = 0;
    int ref_ = 0;
};

// A matrix over borrowed storage (r x c elements row by row at p); cleared
// when it ends, never released, resized, reshaped or moved.
template <class M>
class matrix_view {
public:
    using value_type = typename M::value_type;
    matrix_view(value_type* p, int r, int c) noexcept {
        m_.data_ = p;
        m_.rows_ = r;
        m_.cols_ = c;
        m_.size_ = r * c;
        m_.ref_ = 1;
    }
    matrix_view(const matrix_view&) = delete;
    matrix_view& operator=(const matrix_view&) = delete;
    ~matrix_view() {
        m_.data_ = nullptr;
        m_.rows_ = m_.cols_ = m_.size_ = 0;
        m_.ref_ = 0;
    }
    // The view as a matrix.
    M& mat() noexcept { return m_; }
    operator M&() noexcept { return m_; }

private:
    M m_;
};

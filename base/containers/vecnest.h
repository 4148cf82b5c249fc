// The nested form of the container family: a 1-based vector of vectors
// (dvector2 holds dvectors, dvector3 holds dvector2s, and so on).
//
// A nested_vector keeps count, capacity and one block of capacity + 1 inner
// headers (position 0 is never used); new inner headers are empty.  Growth
// moves the inner headers into a new block, so inner storage is never copied
// and its addresses stay.  The block is counted in the calling thread's
// allocated bytes at the size of its headers.  Element-wise members apply
// the member of the level below to each inner element 1..count; they exist
// exactly when the inner type has that member.
//
// An inner type may declare `static constexpr bool nested_count_line = false;`
// to drop the "<title>(<count>)" line of the nested prints (the sparse rows do).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string>
#include <utility>

#include "base/containers/vecbase.h"
#include "base/runtime/rtcontext.h"

template <class Inner>
class nested_vector {
public:
    using inner_type = Inner;

    // An empty vector: no block.
    nested_vector() noexcept = default;
    // Create(n, cap).
    explicit nested_vector(int n, int cap = -1) { Create(n, cap); }
    nested_vector(const nested_vector&) = delete;
    nested_vector& operator=(const nested_vector&) = delete;
    // Takes the other's block; the other is left empty.
    nested_vector(nested_vector&& o) noexcept { swap_header(o); }
    // Releases this block, then takes the other's.
    nested_vector& operator=(nested_vector&& o) noexcept {
        if (&o != this) {
            free_block();
            clear_header();
            swap_header(o);
        }
        return *this;
    }
    // Releases every inner element and the block.
    ~nested_vector() { free_block(); }

    // Inner element i, 1 <= i <= capacity.
    Inner& operator[](int i) noexcept {
        assert(i >= 1 && i <= cap_);
        return data_[i];
    }
    const Inner& operator[](int i) const noexcept {
        assert(i >= 1 && i <= cap_);
        return data_[i];
    }
    // Inner elements in use.
    int count() const noexcept { return count_; }
    // Inner headers allocated.
    int capacity() const noexcept { return cap_; }
    // Sets the count within the capacity.
    void set_count(int n) noexcept {
        assert(n >= 0 && n <= cap_);
        count_ = n;
    }
    // Range over inner elements 1..count.
    Inner* begin() noexcept { return data_ ? data_ + 1 : nullptr; }
    Inner* end() noexcept { return data_ ? data_ + 1 + count_ : nullptr; }

    // A block of max(cap, n) + 1 empty inner headers and count n; a block it
    // still holds is released first.
    nested_vector& Create(int n, int cap = -1) {
        free_block();
        clear_header();
        if (n < 0) index_error_in(n, 0, "nested vector Create");
        int c = std::max(cap, n);
        if (c >= 1) {
            data_ = allocate_block(c);
            cap_ = c;
        }
        count_ = n;
        return *this;
    }
    // Sets the count, growing to max(cap, n) by moving the inner headers into
    // a new block; never shrinks.
    nested_vector& Resize(int n, int cap = -1) {
        if (n < 0) index_error_in(n, 0, "nested vector Resize");
        int c = std::max(cap, n);
        if (cap_ == 0) return Create(n, c);
        if (c > cap_) {
            Inner* p = allocate_block(c);
            for (int i = 0; i <= cap_; ++i) p[i] = std::move(data_[i]);
            free_block();
            data_ = p;
            cap_ = c;
        }
        count_ = n;
        return *this;
    }
    // Releases every inner element (with the flag: first explicitly, in index
    // order 1..capacity) and frees the block; count and capacity 0.
    void Release(bool flag = false) {
        if (cap_ >= 1 && flag)
            for (int i = 1; i <= cap_; ++i) release_inner(data_[i]);
        free_block();
        clear_header();
    }
    // Create with the other's count and capacity, then every inner element
    // 1..capacity shaped like the other's at the same index (nothing copied).
    nested_vector& CreateLike(const nested_vector& o) {
        Create(o.count_, o.cap_);
        for (int i = 1; i <= cap_; ++i) {
            if constexpr (requires(Inner& a, const Inner& b) { a.CreateLike(b); }) data_[i].CreateLike(o[i]);
            else data_[i].create(o[i].count(), o[i].capacity());
        }
        return *this;
    }
    // Count n, then every inner element 1..n given the count m (capacity -1).
    nested_vector& ResizeAll(int n, int m) {
        Resize(n, -1);
        for (int i = 1; i <= n; ++i)
            if (data_[i].count() != m) resize_inner(data_[i], m);
        return *this;
    }
    // Copies the other element by element (inner copy), growing to the
    // other's count and capacity when this capacity is too small.
    nested_vector& copy_serial(const nested_vector& o) {
        if (&o == this) return *this;
        if (cap_ < o.count_) Resize(o.count_, o.cap_);
        for (int i = 1; i <= o.count_; ++i) copy_inner(data_[i], o[i], nullptr);
        count_ = o.count_;
        return *this;
    }
    // Pooled copy: each inner element 1..count (this count, not resized) by
    // the pooled copy of the level below.
    nested_vector& copy(const nested_vector& o, ServiceThreadVector* pool = nullptr) {
        if (!pool) return copy_serial(o);
        for (int i = 1; i <= count_; ++i) copy_inner(data_[i], o[i], pool);
        return *this;
    }
    // The count of every inner element 1..capacity becomes 0 (storage kept;
    // for a vector of nested vectors, the inner vectors' own counts).
    nested_vector& clear_all() {
        for (int i = 1; i <= cap_; ++i) clear_inner(data_[i]);
        return *this;
    }
    // clear_all (the integer vectors' name).
    nested_vector& clear() { return clear_all(); }

    // ---- element-wise members (each inner element 1..count) ----

    template <class V>
    nested_vector& fill(const V& v) requires requires(Inner& a) { a.fill(v); } {
        for (int i = 1; i <= count_; ++i) data_[i].fill(v);
        return *this;
    }
    nested_vector& negate(ServiceThreadVector* pool = nullptr) requires requires(Inner& a) { a.negate(pool); } {
        for (int i = 1; i <= count_; ++i) data_[i].negate(pool);
        return *this;
    }
    nested_vector& negate_serial() requires requires(Inner& a) { a.negate(nullptr); } { return negate(nullptr); }

#define QV_NESTED_CONST_MEMBER(op)                                                                  \
    template <class C>                                                                              \
    nested_vector& op(C c, ServiceThreadVector* pool = nullptr) requires requires(Inner& a) { a.op(c, pool); } { \
        for (int i = 1; i <= count_; ++i) data_[i].op(c, pool);                                     \
        return *this;                                                                               \
    }                                                                                               \
    template <class C>                                                                              \
    nested_vector& op##_serial(C c) requires requires(Inner& a) { a.op(c, nullptr); } { return op(c, nullptr); }
    QV_NESTED_CONST_MEMBER(addc)
    QV_NESTED_CONST_MEMBER(subc)
    QV_NESTED_CONST_MEMBER(mulc)
    QV_NESTED_CONST_MEMBER(divc)
#undef QV_NESTED_CONST_MEMBER

#define QV_NESTED_INPLACE_MEMBER(op)                                                                \
    nested_vector& op(const nested_vector& o, ServiceThreadVector* pool = nullptr)                  \
        requires requires(Inner& a, const Inner& b) { a.op(b, pool); } {                            \
        for (int i = 1; i <= count_; ++i) data_[i].op(o[i], pool);                                  \
        return *this;                                                                               \
    }                                                                                               \
    nested_vector& op##_serial(const nested_vector& o) requires requires(Inner& a, const Inner& b) { a.op(b, nullptr); } { \
        return op(o, nullptr);                                                                      \
    }
    QV_NESTED_INPLACE_MEMBER(add)
    QV_NESTED_INPLACE_MEMBER(sub)
    QV_NESTED_INPLACE_MEMBER(mul)
    QV_NESTED_INPLACE_MEMBER(div)
#undef QV_NESTED_INPLACE_MEMBER

#define QV_NESTED_THREE_MEMBER(op)                                                                  \
    nested_vector& op(const nested_vector& x, const nested_vector& y, ServiceThreadVector* pool = nullptr) \
        requires requires(Inner& a, const Inner& b) { a.op(b, b, pool); } {                         \
        fit_three(x, y, false);                                                                     \
        for (int i = 1; i <= count_; ++i) data_[i].op(x[i], y[i], pool);                            \
        return *this;                                                                               \
    }                                                                                               \
    nested_vector& op##_serial(const nested_vector& x, const nested_vector& y)                      \
        requires requires(Inner& a, const Inner& b) { a.op(b, b, nullptr); } {                      \
        return op(x, y, nullptr);                                                                   \
    }
    QV_NESTED_THREE_MEMBER(sum)
    QV_NESTED_THREE_MEMBER(diff)
    QV_NESTED_THREE_MEMBER(prod)
    QV_NESTED_THREE_MEMBER(quot)
#undef QV_NESTED_THREE_MEMBER

    // z = a x + y element by element; the target takes x's count.
    template <class C>
    nested_vector& zaxpy_serial(C a, const nested_vector& x, const nested_vector& y)
        requires requires(Inner& z, const Inner& b) { z.zaxpy_serial(a, b, b); } {
        fit_three(x, y, true);
        for (int i = 1; i <= count_; ++i) data_[i].zaxpy_serial(a, x[i], y[i]);
        return *this;
    }
    // zaxpy_serial (the name of the deeper levels).
    template <class C>
    nested_vector& zaxpy(C a, const nested_vector& x, const nested_vector& y)
        requires requires(Inner& z, const Inner& b) { z.zaxpy_serial(a, b, b); } {
        return zaxpy_serial(a, x, y);
    }

    // ---- prints: "<title>(<count>)\n", then each inner element under "<title>[<i>]" ----

    // The print of the level below, with its own arguments after the title
    // (most take a width or digit count and the values per row).
    template <class... A>
    void print(FILE* f, const char* title, A... a) const requires requires(const Inner& e) { e.print(f, title, a...); } {
        print_each(f, title, [&](const Inner& e, const char* l) { e.print(f, l, a...); });
    }
    void print_list(FILE* f, const char* title, int w, int k) const
        requires requires(const Inner& e) { e.print_list(f, title, w, k); } {
        print_each(f, title, [&](const Inner& e, const char* l) { e.print_list(f, l, w, k); });
    }
    void print_hex(FILE* f, const char* title, int w, int k) const
        requires requires(const Inner& e) { e.print_hex(f, title, w, k); } {
        print_each(f, title, [&](const Inner& e, const char* l) { e.print_hex(f, l, w, k); });
    }

private:
    template <class Each>
    void print_each(FILE* f, const char* title, Each each) const {
        const char* t = title ? title : "";
        bool count_line = true;
        if constexpr (requires { Inner::nested_count_line; }) count_line = Inner::nested_count_line;
        if (count_line && f) std::fprintf(f, "%s(%d)\n", t, count_);
        for (int i = 1; i <= count_; ++i) {
            std::string label = std::string(t) + "[" + std::to_string(i) + "]";
            each(data_[i], label.c_str());
        }
    }
    // The target of a three-operand member takes x's count, growing with the
    // smaller of the operands' capacities when needed (always for zaxpy).
    void fit_three(const nested_vector& x, const nested_vector& y, bool always) {
        int c = std::max(x.count_, std::min(x.cap_, y.cap_));
        if (always || cap_ < x.count_) Resize(x.count_, c);
        count_ = x.count_;
    }
    static void release_inner(Inner& e) {
        if constexpr (requires { e.Release(true); }) e.Release(true);
        else e.release();
    }
    static void resize_inner(Inner& e, int m) {
        if constexpr (requires { e.Resize(m, -1); }) e.Resize(m, -1);
        else e.resize(m, -1);
    }
    // The inner element's own count becomes 0 (a nested inner element keeps
    // its block of headers and their counts).
    static void clear_inner(Inner& e) {
        if (e.capacity() > 0) e.set_count(0);
    }
    static void copy_inner(Inner& e, const Inner& o, ServiceThreadVector* pool) {
        if constexpr (requires { e.copy(o, pool); }) e.copy(o, pool);
        else if constexpr (requires { e.copy_serial(o); }) e.copy_serial(o);
        else e.copy(o);
    }
    static Inner* allocate_block(int c) {
        if (c > vecdetail::max_capacity) vecdetail::capacity_overflow("nested vector", c);
        Inner* p = new Inner[std::size_t(c) + 1];
        count_allocated(std::int64_t((std::size_t(c) + 1) * sizeof(Inner)));
        return p;
    }
    void free_block() noexcept {
        if (!data_) return;
        delete[] data_;
        count_allocated(-std::int64_t((std::size_t(cap_) + 1) * sizeof(Inner)));
    }
    void clear_header() noexcept {
        data_ = nullptr;
        count_ = 0;
        cap_ = 0;
    }
    void swap_header(nested_vector& o) noexcept {
        std::swap(count_, o.count_);
        std::swap(cap_, o.cap_);
        std::swap(data_, o.data_);
    }

    int count_ = 0;
    int cap_ = 0;
    Inner* data_ = nullptr;  // capacity + 1 headers; position 0 unused
};

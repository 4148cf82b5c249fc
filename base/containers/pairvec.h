// Vectors of pairs held in two parallel 1-based arrays: the sparse matrix
// row ldvector (column indices and double values) and the integer pairs
// llvector (keys and values).
//
// A pair_vector keeps count, a plain capacity (there are no views) and two
// arrays of capacity + 1 positions; position 0 of both exists, holds zero and
// must stay so (adopt() may lend it arrays that a larger owner holds, which it
// never frees): an explicit release() that finds it changed resets it and
// raises UNCLE with the type's message, without freeing (the destructor
// frees silently).  Growth and accounting follow the common design: appends
// grow to 5 x capacity / 4 + 8, both arrays are counted at their real width.
//
// The traits name the two element types, the type name, the position-0
// message and the print of one entry:
//
//     struct xpairs_traits {
//         using key_type = std::int32_t;
//         using value_type = double;
//         static constexpr const char* name = "xpairs";
//         static constexpr const char* slot0_message = "xpairs[0] corrupt!";
//         static void format(std::string& out, key_type k, value_type v, int w);
//     };
//
// Members for rows with double values (set, copy_scaled, the means ...) and
// for integer pairs (enlist of a pair, insert_sorted ...) are constrained on
// the value type.
#pragma once

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "base/containers/vecbase.h"

template <class Traits>
class pair_vector {
public:
    using traits = Traits;
    using key_type = typename Traits::key_type;
    using value_type = typename Traits::value_type;
    static constexpr bool nested_count_line = false;  // nested prints omit "<title>(<count>)"
    static constexpr int first_index = 1, growth_divisor = 4, growth_addend = 8;

    // An empty vector.
    pair_vector() noexcept = default;
    // create(n, cap).
    explicit pair_vector(int n, int cap = -1) { create(n, cap); }
    pair_vector(const pair_vector&) = delete;
    pair_vector& operator=(const pair_vector&) = delete;
    // Takes the other's arrays; the other is left empty.
    pair_vector(pair_vector&& o) noexcept { take(o); }
    // move(o).
    pair_vector& operator=(pair_vector&& o) noexcept { return move(o); }
    // Frees the arrays; never raises.
    ~pair_vector() { free_arrays(); }

    // Key (column) of entry p, 0 <= p <= capacity.
    key_type& key(int p) noexcept {
        assert(p >= 0 && p <= cap_);
        return keys_[p];
    }
    key_type key(int p) const noexcept {
        assert(p >= 0 && p <= cap_);
        return keys_[p];
    }
    // Value of entry p, 0 <= p <= capacity.
    value_type& value(int p) noexcept {
        assert(p >= 0 && p <= cap_);
        return values_[p];
    }
    value_type value(int p) const noexcept {
        assert(p >= 0 && p <= cap_);
        return values_[p];
    }
    // column(p): the key under the sparse rows' name.
    key_type& column(int p) noexcept { return key(p); }
    key_type column(int p) const noexcept { return key(p); }
    // The arrays, position 0 first (null without storage).
    key_type* keys() noexcept { return keys_; }
    value_type* values() noexcept { return values_; }
    const key_type* keys() const noexcept { return keys_; }
    const value_type* values() const noexcept { return values_; }

    int count() const noexcept { return count_; }
    int capacity() const noexcept { return cap_; }
    // Sets the count within the capacity.
    void set_count(int n) noexcept {
        assert(n >= 0 && n <= cap_);
        count_ = n;
    }

    // capacity = max(n, cap); both arrays zeroed; count n.  Arrays still held
    // are freed first.
    pair_vector& create(int n, int cap = -1) {
        free_arrays();
        clear_header();
        if (n < 0) index_error_in(n, 0, Traits::name);
        int c = std::max(n, cap);
        if (c > vecdetail::max_capacity) vecdetail::capacity_overflow(Traits::name, c);
        if (c >= 1) {
            keys_ = vecdetail::allocate_zeroed<key_type>(std::size_t(c) + 1, 1);
            try {
                values_ = vecdetail::allocate_zeroed<value_type>(std::size_t(c) + 1, 1);
            } catch (...) {
                vecdetail::free_counted(keys_, std::size_t(c) + 1, 1);
                keys_ = nullptr;
                throw;
            }
            cap_ = c;
        }
        count_ = n;
        return *this;
    }
    // Uses arrays the caller owns and keeps alive past this vector: keys and
    // values of cap + 1 zeroed positions each; count n.  They are never freed
    // here: a growth moves the entries to arrays of the vector's own, and a
    // move hands the borrowed arrays on.  Arrays still held are freed first.
    void adopt(key_type* keys, value_type* values, int n, int cap) noexcept {
        assert(n >= 0 && n <= cap && cap >= 1);
        free_arrays();
        clear_header();
        keys_ = keys;
        values_ = values;
        count_ = n;
        cap_ = cap;
        borrowed_ = true;
    }
    // An empty vector shaped like o: o's count and capacity, entries zero.
    pair_vector& create_like(const pair_vector& o) { return create(o.count_, o.cap_); }
    // Sets the count, growing both arrays to max(n, cap) when needed; never shrinks.
    pair_vector& resize(int n, int cap = -1) {
        if (n < 0) index_error_in(n, 0, Traits::name);
        int c = std::max(n, cap);
        if (c > vecdetail::max_capacity) vecdetail::capacity_overflow(Traits::name, c);
        if (cap_ == 0) return create(n, c);
        if (c > cap_) {
            key_type* k = vecdetail::allocate_zeroed<key_type>(std::size_t(c) + 1, 1);
            value_type* v;
            try {
                v = vecdetail::allocate_zeroed<value_type>(std::size_t(c) + 1, 1);
            } catch (...) {
                vecdetail::free_counted(k, std::size_t(c) + 1, 1);
                throw;
            }
            std::memcpy(k, keys_, sizeof(key_type) * (std::size_t(cap_) + 1));
            std::memcpy(v, values_, sizeof(value_type) * (std::size_t(cap_) + 1));
            free_arrays();
            keys_ = k;
            values_ = v;
            cap_ = c;
            borrowed_ = false;
        }
        count_ = n;
        return *this;
    }
    // Frees both arrays.  Position 0 must still hold zero: otherwise it is
    // reset, UNCLE raises the type's message and nothing is freed.
    void release() {
        if (cap_ > 0 && keys_ && values_) {
            static const value_type zero{};
            if (keys_[0] != 0 || std::memcmp(&values_[0], &zero, sizeof zero) != 0) {
                keys_[0] = 0;
                values_[0] = zero;
                UNCLE(Traits::slot0_message);
            }
        }
        free_arrays();
        clear_header();
    }
    // Releases this vector and takes the other's arrays; the other is left empty.
    pair_vector& move(pair_vector& o) noexcept {
        if (&o == this) return *this;
        free_arrays();
        clear_header();
        take(o);
        return *this;
    }

    // Stores (k, v) at count + 1, growing when full; returns the new count.
    int append(key_type k, value_type v) {
        int n = count_ + 1;
        if (n > cap_) resize(count_, vecdetail::grown_capacity(Traits::name, cap_, n));
        keys_[n] = k;
        values_[n] = v;
        count_ = n;
        return n;
    }
    // Inserts (k, v) at position p (p >= 1); p above the count appends.
    void insert(int p, key_type k, value_type v) {
        if (p > count_) {
            append(k, v);
            return;
        }
        append(keys_[count_], values_[count_]);
        std::memmove(keys_ + p + 1, keys_ + p, sizeof(key_type) * std::size_t(count_ - 1 - p));
        std::memmove(values_ + p + 1, values_ + p, sizeof(value_type) * std::size_t(count_ - 1 - p));
        keys_[p] = k;
        values_[p] = v;
    }
    // Removes entry p (1 <= p <= count), shifting the later ones down; other p: nothing.
    void remove(int p) {
        if (p < 1 || p > count_) return;
        std::memmove(keys_ + p, keys_ + p + 1, sizeof(key_type) * std::size_t(count_ - p));
        std::memmove(values_ + p, values_ + p + 1, sizeof(value_type) * std::size_t(count_ - p));
        --count_;
    }
    // First position with key k; 0 when absent.
    int find_key(key_type k) const {
        for (int p = 1; p <= count_; ++p)
            if (keys_[p] == k) return p;
        return 0;
    }
    // First position with value v; 0 when absent.
    int find_value(value_type v) const {
        for (int p = 1; p <= count_; ++p)
            if (values_[p] == v) return p;
        return 0;
    }
    // First position of the pair (k, v); 0 when absent.
    int find(key_type k, value_type v) const {
        for (int p = 1; p <= count_; ++p)
            if (keys_[p] == k && values_[p] == v) return p;
        return 0;
    }
    // Copies o's entries 1..count and its count (growing to o's count and
    // capacity when this capacity is too small).
    pair_vector& copy(const pair_vector& o) {
        if (&o == this) return *this;
        if (cap_ < o.count_) resize(o.count_, o.cap_);
        if (o.count_ > 0) {
            std::memcpy(keys_ + 1, o.keys_ + 1, sizeof(key_type) * std::size_t(o.count_));
            std::memcpy(values_ + 1, o.values_ + 1, sizeof(value_type) * std::size_t(o.count_));
        }
        count_ = o.count_;
        return *this;
    }
    // Exchange sort by key ascending; each value moves with its key.
    void sort() {
        vecdetail::exchange_sort(count_, [&](int i, int j) { return keys_[i] > keys_[j]; },
                                 [&](int i, int j) { swap_entries(i, j); });
    }
    // Rows of k entries, each row "%5u | " and its first position (Traits::format per entry).
    void print(FILE* f, const char* title, int w, int k) const {
        std::string s;
        vecdetail::appendf(s, "\n        %s\n", title ? title : "");
        if (k < 1) k = 1;
        // An empty integer pair vector still shows the label of position 1.
        int rows_from = std::is_floating_point_v<value_type> ? 1 : 0;
        for (int i = 1; i <= count_ || (i == 1 && rows_from == 0); i += k) {
            vecdetail::appendf(s, "%5u | ", unsigned(i));
            for (int j = i; j < i + k && j <= count_; ++j) Traits::format(s, keys_[j], values_[j], w);
            s += '\n';
        }
        vecdetail::put(f, s);
    }

    // ---- sparse rows (double values) ----

    // Stores v under column j of a column-ascending row: overwrites the entry
    // of column j, else inserts (j, v) at its place; returns the position.
    int set(key_type j, value_type v) requires std::floating_point<value_type> {
        int p = 1;
        for (; p <= count_; ++p) {
            if (keys_[p] == j) {
                values_[p] = v;
                return p;
            }
            if (keys_[p] > j) break;
        }
        insert(p, j, v);
        return p;
    }
    // First position with column j; 0 when absent.
    int find(key_type j) const requires std::floating_point<value_type> { return find_key(j); }
    // Position of column j (value unchanged); when absent (j, v) goes into the
    // first entry of column 0, else is appended.
    int enlist(key_type j, value_type v) requires std::floating_point<value_type> {
        if (int p = find_key(j)) return p;
        if (int p = find_key(0)) {
            keys_[p] = j;
            values_[p] = v;
            return p;
        }
        return append(j, v);
    }
    // Removes the first entry of column j; absent: nothing.
    void remove_column(key_type j) requires std::floating_point<value_type> { remove(find_key(j)); }
    // copy, each value multiplied by c.
    pair_vector& copy_scaled(const pair_vector& o, value_type c) requires std::floating_point<value_type> {
        copy(o);
        for (int p = 1; p <= count_; ++p) values_[p] *= c;
        return *this;
    }
    // Every value's sign flipped (0.0 becomes -0.0).
    pair_vector& negate() requires std::floating_point<value_type> {
        for (int p = 1; p <= count_; ++p) values_[p] = -values_[p];
        return *this;
    }
    // Sum of the values (0 for an empty row).
    double sum() const requires std::floating_point<value_type> {
        double s = 0;
        for (int p = 1; p <= count_; ++p) s += values_[p];
        return s;
    }
    // Sum of |value| / count (NaN for an empty row).
    double mean_abs() const requires std::floating_point<value_type> {
        double s = 0;
        for (int p = 1; p <= count_; ++p) s += std::fabs(values_[p]);
        return s / count_;
    }
    // Sum of value^2 / count (NaN for an empty row).
    double mean_square() const requires std::floating_point<value_type> {
        double s = 0;
        for (int p = 1; p <= count_; ++p) s += values_[p] * values_[p];
        return s / count_;
    }
    // Exchange sort by value ascending; each column moves with its value (a
    // NaN compares false and is never moved by a comparison).
    void sort_by_value() requires std::floating_point<value_type> {
        vecdetail::exchange_sort(count_, [&](int i, int j) { return values_[i] > values_[j]; },
                                 [&](int i, int j) { swap_entries(i, j); });
    }
    // perm lists the positions in ascending order of value (heap index sort).
    void sort_index(lvector& perm) const requires std::floating_point<value_type> {
        if (perm.count() != count_ || perm.capacity() < count_) perm.resize(count_, count_);
        vecdetail::heap_index_sort(perm, count_, [this](int t) { return values_[t]; });
    }

    // ---- integer pairs ----

    // Position of the pair (k, v), appending it when absent.
    int enlist(key_type k, value_type v) requires std::integral<value_type> {
        if (int p = find(k, v)) return p;
        return append(k, v);
    }
    // Inserts (k, v) into a key-ascending vector before the first larger key;
    // nothing when key k is present (its value is not replaced).
    void insert_sorted(key_type k, value_type v) requires std::integral<value_type> {
        int p = 1;
        for (; p <= count_; ++p) {
            if (keys_[p] == k) return;
            if (keys_[p] > k) break;
        }
        insert(p, k, v);
    }
    // Appends every entry of o in order; returns the new count.
    int append_all(const pair_vector& o) requires std::integral<value_type> {
        for (int p = 1; p <= o.count_; ++p) append(o.keys_[p], o.values_[p]);
        return count_;
    }
    // Removes the first entry equal to (k, v); absent: nothing.
    void remove_pair(key_type k, value_type v) requires std::integral<value_type> { remove(find(k, v)); }

private:
    void swap_entries(int i, int j) noexcept {
        std::swap(keys_[i], keys_[j]);
        std::swap(values_[i], values_[j]);
    }
    void take(pair_vector& o) noexcept {
        count_ = o.count_;
        cap_ = o.cap_;
        keys_ = o.keys_;
        values_ = o.values_;
        borrowed_ = o.borrowed_;
        o.clear_header();
    }
    void free_arrays() noexcept {
        if (borrowed_) return;
        if (keys_) vecdetail::free_counted(keys_, std::size_t(cap_) + 1, 1);
        if (values_) vecdetail::free_counted(values_, std::size_t(cap_) + 1, 1);
    }
    void clear_header() noexcept {
        count_ = cap_ = 0;
        keys_ = nullptr;
        values_ = nullptr;
        borrowed_ = false;
    }

    int count_ = 0;
    int cap_ = 0;
    key_type* keys_ = nullptr;      // capacity + 1 positions; position 0 stays 0
    value_type* values_ = nullptr;  // parallel to keys_
    bool borrowed_ = false;         // the arrays belong to the caller of adopt()
};

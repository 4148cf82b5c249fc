// The 1-based growable vector that every element type of the container
// family is made from.
//
// A basic_vector holds count elements at indices 1..count in storage of a
// capacity that only grows (to 5 x capacity / 4 + 8 when an append finds it
// full) and that every allocation counts in the calling thread's allocated
// bytes.  A vector owns its storage, except a view (vector_view), which
// borrows storage that another container owns and may be read and written
// but never released or resized.  Contents are never copied implicitly:
// copy() copies elements, move() hands storage over.
//
// Adding an element type.  Write a traits struct and name the type:
//
//     struct xvector_traits {
//         using value_type = T;                        // trivially copyable
//         static constexpr const char* name = "xvector";  // for misuse texts and job names
//         // The text of one value in print and print_list; w is the digit
//         // count (floating types) or the field width (integer types).
//         static void format(std::string& out, T v, int w);
//         // Optional: the text of one value in print_hex, used instead of
//         // the 32-bit word dump (element types narrower than 32 bits).
//         static void format_hex(std::string& out, T v, int w);
//         // Optional: release() checks that position 0 still reads zero.
//         static constexpr const char* slot0_message = "xvector zero store!";
//     };
//     using xvector = basic_vector<xvector_traits>;
//     using xvector2 = nested_vector<xvector>;   // vecnest.h
//
// Members that only make sense for some element types are constrained:
// arithmetic members need an arithmetic value_type, ordering members a
// totally ordered one, table and interpolation members a floating one.  A
// type whose members differ further is a thin subclass of its instance.
// The templates of the other forms: nested_vector (vecnest.h), pointer_vector
// and work_pool (vecpool.h), pair_vector (pairvec.h), basic_matrix
// (vecmatrix.h).
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

class ServiceThreadVector;

// A worker-pool job: runs indices lo..hi of what arg describes on worker w.
using pool_job = void (*)(void* arg, int lo, int hi, int worker);
// The thread count of a pool; 0 for none.
int pool_thread_count(const ServiceThreadVector* pool);
// The threads a pass over n elements takes: the pool's count, or 0 when
// there is no pool or n is below the size at which a pass pays.
int pool_threads_for(const ServiceThreadVector* pool, int n);
// Runs one pass of job over 1..n on the pool and rethrows a worker's error.
void pool_run(ServiceThreadVector* pool, pool_job job, void* arg, int n, const char* label);

// A uniform draw in [0, 1) of the shared random generator.
double vec_random_draw();

namespace vecdetail {

// The largest capacity of any container (capacity + 1 positions must fit).
inline constexpr int max_capacity = 0x7ffffffe;

// "<name> Capacity Overflow" for a capacity that cannot be represented.
[[noreturn]] void capacity_overflow(const char* name, long long wanted);
// Writes "%p (%d,%d,%p) REF=%d\n" to the thread's log, then raises
// "Illegal <name> Reference Resize".
[[noreturn]] void view_resize(const char* name, const void* header, int count, int cap,
                              const void* data, int ref);
// Raises "Illegal <name> Reference Release".
[[noreturn]] void view_release(const char* name);
// Raises "Illegal <name> Reference Move" (a view's storage cannot change hands).
[[noreturn]] void view_move(const char* name);
// Raises "ENLIST 0".
[[noreturn]] void enlist_zero();
// Raises "<name> Empty Table (<op>)": a value look-up in a table of no points.
[[noreturn]] void empty_table(const char* name, const char* op);

// The capacity an append grows to: 5 x cap / 4 + 8, at least need, checked.
inline int grown_capacity(const char* name, int cap, long long need) {
    if (need > max_capacity) capacity_overflow(name, need);
    long long g = 5LL * cap / 4 + 8;
    if (g < need) g = need;
    return int(std::min<long long>(g, max_capacity));
}

// Storage blocks are aligned so that position `lead` (element 1 of a
// vector that keeps position 0) starts a 64-byte line.
inline constexpr std::size_t block_align = 64;
template <class T>
constexpr std::size_t lead_pad(std::size_t lead) {
    std::size_t b = (lead * sizeof(T)) % block_align;
    return b ? block_align - b : 0;
}

// Zeroed storage of n elements, position `lead` 64-byte aligned, counted in
// the thread's bytes; raises std::bad_alloc when the allocator fails.
template <class T>
T* allocate_zeroed(std::size_t n, std::size_t lead = 0) {
    const std::size_t pad = lead_pad<T>(lead);
    if (n > (SIZE_MAX - pad - block_align) / sizeof(T)) throw std::bad_alloc();
    std::size_t bytes = (pad + n * sizeof(T) + block_align - 1) & ~(block_align - 1);
    void* raw = std::aligned_alloc(block_align, bytes);
    if (!raw) throw std::bad_alloc();
    std::memset(raw, 0, bytes);
    count_allocated(std::int64_t(n * sizeof(T)));
    return reinterpret_cast<T*>(static_cast<char*>(raw) + pad);
}
// Frees storage from allocate_zeroed (same n and lead) and takes its bytes
// off the thread's count.
template <class T>
void free_counted(T* p, std::size_t n, std::size_t lead = 0) noexcept {
    std::free(reinterpret_cast<char*>(p) - lead_pad<T>(lead));
    count_allocated(-std::int64_t(n * sizeof(T)));
}

// Appends printf-style text to out.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the text to the stream (nothing for a null stream).
void put(FILE* f, const std::string& text);
// The continuation prefix "%*s| " of the list prints for a title of length n.
void continuation(std::string& out, std::size_t n);

// The arithmetic of element type T: floating types compute in at least
// double precision and round once when they store; integer types wrap in
// two's complement, and their quotient by 0 is 0 (the most negative value
// divided by -1 wraps to itself).
template <class T>
struct arith {
    using wide = std::conditional_t<std::is_floating_point_v<T> && (sizeof(T) < sizeof(double)),
                                    double, T>;
    using bits = std::conditional_t<(sizeof(T) <= 4), std::uint32_t, std::uint64_t>;
    static T add(T a, T b) {
        if constexpr (std::is_floating_point_v<T>) return T(wide(a) + wide(b));
        else return T(bits(a) + bits(b));
    }
    static T sub(T a, T b) {
        if constexpr (std::is_floating_point_v<T>) return T(wide(a) - wide(b));
        else return T(bits(a) - bits(b));
    }
    static T mul(T a, T b) {
        if constexpr (std::is_floating_point_v<T>) return T(wide(a) * wide(b));
        else return T(bits(a) * bits(b));
    }
    static T div(T a, T b) {
        if constexpr (std::is_floating_point_v<T>) {
            return T(wide(a) / wide(b));
        } else {
            if (b == 0) return 0;
            if constexpr (std::is_signed_v<T>) {
                if (b == T(-1)) return T(bits(0) - bits(a));
            }
            return T(a / b);
        }
    }
    // a + c x b, rounded once.
    static T addw(T a, T c, T b) {
        if constexpr (std::is_floating_point_v<T>) return T(wide(a) + wide(c) * wide(b));
        else return T(bits(a) + bits(c) * bits(b));
    }
    // a - c x b, rounded once.
    static T subw(T a, T c, T b) {
        if constexpr (std::is_floating_point_v<T>) return T(wide(a) - wide(c) * wide(b));
        else return T(bits(a) - bits(c) * bits(b));
    }
    // a x + b y, rounded once.
    static T axpby(T a, T x, T b, T y) {
        if constexpr (std::is_floating_point_v<T>) return T(wide(a) * wide(x) + wide(b) * wide(y));
        else return T(bits(a) * bits(x) + bits(b) * bits(y));
    }
    // The sign flipped (so 0.0 becomes -0.0); integers wrap.
    static T neg(T a) {
        if constexpr (std::is_floating_point_v<T>) return -a;
        else return T(bits(0) - bits(a));
    }
    // a negated exactly when it compares below 0 (a NaN and -0.0 stay).
    static T abs(T a) { return a < T(0) ? neg(a) : a; }
};

// The bytes of a value in reverse order.
template <class T>
T byte_swapped(T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    std::reverse(b, b + sizeof(T));
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// The heap index sort: perm[1..n] becomes the permutation of 1..n that lists
// key(perm[1]) <= key(perm[2]) <= ...  Between two children of equal key the
// left one is taken, and an element stops sifting at a child of equal key,
// so equal keys come out in an order fixed by these rules (three equal keys
// give 2, 3, 1).  perm must already hold n elements.
template <class P, class Key>
void heap_index_sort(P& perm, int n, Key key) {
    for (int i = 1; i <= n; ++i) perm[i] = i;
    if (n < 2) return;
    int l = n / 2 + 1, r = n;
    for (;;) {
        int t;
        if (l > 1) {
            t = perm[--l];
        } else {
            t = perm[r];
            perm[r] = perm[1];
            if (--r <= 1) {
                perm[1] = t;
                return;
            }
        }
        auto q = key(t);
        int i = l, j = 2 * l;
        while (j <= r) {
            if (j < r && key(perm[j]) < key(perm[j + 1])) ++j;
            if (q < key(perm[j])) {
                perm[i] = perm[j];
                i = j;
                j *= 2;
            } else {
                break;
            }
        }
        perm[i] = t;
    }
}

// The exchange sort: for i < j, entries i and j swap when key i > key j.
// Kept where the order of equal keys is observable.
template <class Greater, class Swap>
void exchange_sort(int n, Greater greater, Swap swap) {
    for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j)
            if (greater(i, j)) swap(i, j);
}

// The exchange sort's result for floating values, in O(n log n).  NaNs
// compare false both ways, so the exchange sort never moves them and sorts
// the other values among the remaining positions; there the only equal keys
// it can tell apart are -0.0 and 0.0.  Their final order follows from the
// signs alone: while a negative value is left in the suffix, pass i moves at
// most one zero (the first non-positive element from i, when it is a zero)
// to the first negative after it; once no negative is left, the zeros are
// taken in the order they then stand in.  So the passes are replayed on the
// pattern of negatives and zeros, and the values sorted by std::sort.
template <class T>
void exchange_sort_floating(T* a, int n) {
    std::vector<int> at;  // the positions that do not hold NaN
    at.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        if (!std::isnan(a[i])) at.push_back(i);
    const int m = int(at.size());
    std::vector<T> v(static_cast<std::size_t>(m));
    std::set<int> negatives;
    std::map<int, bool> zeros;  // compressed position -> sign bit
    for (int k = 0; k < m; ++k) {
        v[std::size_t(k)] = a[at[std::size_t(k)]];
        if (v[std::size_t(k)] < 0)
            negatives.insert(k);
        else if (v[std::size_t(k)] == 0)
            zeros.emplace(k, std::signbit(v[std::size_t(k)]));
    }
    const int negative_count = int(negatives.size());
    for (int i = 0; i < negative_count && !zeros.empty(); ++i) {
        auto n_it = negatives.lower_bound(i);
        auto z_it = zeros.lower_bound(i);
        if (z_it == zeros.end() || *n_it < z_it->first) {
            // The first non-positive is negative: it (or a smaller one) goes to i.
            if (*n_it != i) {
                negatives.erase(n_it);
                negatives.insert(i);
            }
            continue;
        }
        // The first non-positive is a zero: it moves to the first negative after it.
        const int p = z_it->first;
        const bool sign = z_it->second;
        auto q_it = negatives.upper_bound(p);
        const int q = *q_it;
        negatives.erase(q_it);
        negatives.insert(i);
        zeros.erase(z_it);
        zeros.emplace(q, sign);
    }
    std::sort(v.begin(), v.end());
    int k = negative_count;
    for (const auto& z : zeros) v[std::size_t(k++)] = z.second ? T(-0.0) : T(0.0);
    for (int c = 0; c < m; ++c) a[at[std::size_t(c)]] = v[std::size_t(c)];
}

template <class Tr>
concept has_format_hex = requires(std::string& s, typename Tr::value_type v) { Tr::format_hex(s, v, 1); };
template <class Tr>
concept has_slot0_guard = requires { Tr::slot0_message; };

}  // namespace vecdetail

template <class Traits>
class basic_vector;
template <class V>
class vector_view;

// The 32-bit integer vector's traits; every index sort writes an lvector.
struct lvector_traits {
    using value_type = std::int32_t;
    static constexpr const char* name = "lvector";
    // "%*d" with width w.
    static void format(std::string& out, std::int32_t v, int w) { vecdetail::appendf(out, "%*d", w, v); }
};
// The 1-based vector of signed 32-bit integers (lvector.h adds its nested forms).
using lvector = basic_vector<lvector_traits>;

// The extremes of a vector: indices and values of its smallest and largest element.
template <class T>
struct vector_extremes {
    int imin = 0;
    int imax = 0;
    T vmin{};
    T vmax{};
};
// The smallest and largest element of a vector.
template <class T>
struct vector_range {
    T vmin{};
    T vmax{};
};

// The 1-based vector over Traits::value_type.
template <class Traits>
class basic_vector {
public:
    using traits = Traits;
    using value_type = typename Traits::value_type;
    static_assert(std::is_trivially_copyable_v<value_type>, "elements are moved as bytes");

    static constexpr int first_index = 1;     // the index of the first element
    static constexpr int growth_divisor = 4;  // appends grow to (d + 1) x cap / d + addend
    static constexpr int growth_addend = 8;

    // An empty vector: no storage.
    basic_vector() noexcept = default;
    // create(n, cap).
    explicit basic_vector(int n, int cap = -1) { create(n, cap); }
    basic_vector(const basic_vector&) = delete;
    basic_vector& operator=(const basic_vector&) = delete;
    // Takes the other's storage (as move()).
    basic_vector(basic_vector&& o) : data_(o.data_), count_(o.count_), cap_(o.cap_), ref_(o.ref_) {
        if (ref_) vecdetail::view_move(Traits::name);
        o.clear_header();
    }
    // move(o).
    basic_vector& operator=(basic_vector&& o) { return move(o); }
    // Frees owned storage; never raises.
    ~basic_vector() { free_storage(); }

    // ---- element access (no checks in release builds) ----

    // Element i, 1 <= i <= capacity.
    value_type& operator[](int i) noexcept {
        assert(i >= 1 && i <= cap_);
        return data_[i - 1];
    }
    // Element i, 1 <= i <= capacity.
    const value_type& operator[](int i) const noexcept {
        assert(i >= 1 && i <= cap_);
        return data_[i - 1];
    }
    // Pointer to element 1 (null without storage); element i is elements()[i - 1].
    value_type* elements() noexcept { return data_; }
    const value_type* elements() const noexcept { return data_; }
    // Range over elements 1..count.
    value_type* begin() noexcept { return data_; }
    value_type* end() noexcept { return data_ + count_; }
    const value_type* begin() const noexcept { return data_; }
    const value_type* end() const noexcept { return data_ + count_; }

    // Elements in use.
    int count() const noexcept { return count_; }
    // Positions allocated (or borrowed, for a view).
    int capacity() const noexcept { return cap_; }
    // The view field: 0 for an owned or empty vector, 1 for a view.
    int ref() const noexcept { return ref_; }
    bool is_view() const noexcept { return ref_ != 0; }
    bool empty() const noexcept { return count_ == 0; }
    // Sets the count within the capacity (elements beyond it keep their values).
    void set_count(int n) noexcept {
        assert(n >= 0 && n <= cap_);
        count_ = n;
    }
    // The last element (count >= 1).
    value_type& last() noexcept { return (*this)[count_]; }

    // ---- storage ----

    // Gives a vector storage of max(cap, n) zeroed positions and count n;
    // storage it still owns is released first.
    basic_vector& create(int n, int cap = -1) {
        if (ref_) vecdetail::view_resize(Traits::name, this, count_, cap_, data_, ref_);
        free_storage();
        clear_header();
        check_count(n);
        int c = std::max(cap, n);
        check_count(c);
        if (c >= 1) {
            data_ = vecdetail::allocate_zeroed<value_type>(std::size_t(c) + 1, 1) + 1;
            cap_ = c;
        }
        count_ = n;
        return *this;
    }
    // Sets the count, growing to max(cap, n) when needed; never shrinks.
    // A view raises "Illegal <name> Reference Resize".
    basic_vector& resize(int n, int cap = -1) {
        if (ref_) vecdetail::view_resize(Traits::name, this, count_, cap_, data_, ref_);
        check_count(n);
        int c = std::max(cap, n);
        check_count(c);
        if (cap_ == 0) return create(n, c);
        if (c > cap_) reallocate(c);
        count_ = n;
        return *this;
    }
    // Frees the storage: count 0, capacity 0.  A view raises
    // "Illegal <name> Reference Release".
    void release() {
        if (ref_) vecdetail::view_release(Traits::name);
        if constexpr (vecdetail::has_slot0_guard<Traits>) {
            if (data_ && !slot0_clear()) {
                std::memset(static_cast<void*>(data_ - 1), 0, sizeof(value_type));
                UNCLE(Traits::slot0_message);
            }
        }
        free_storage();
        clear_header();
    }
    // Releases this vector's storage and takes the other's; the other is
    // left empty.  Neither may be a view.
    basic_vector& move(basic_vector& o) {
        if (&o == this) return *this;
        if (ref_ || o.ref_) vecdetail::view_move(Traits::name);
        free_storage();
        data_ = o.data_;
        count_ = o.count_;
        cap_ = o.cap_;
        o.clear_header();
        return *this;
    }

    // ---- editing ----

    // Stores v at count + 1 (growing when full); returns the new count.
    int append(value_type v) {
        int n = count_ + 1;
        if (n > cap_) resize(count_, vecdetail::grown_capacity(Traits::name, cap_, n));
        data_[n - 1] = v;
        count_ = n;
        return n;
    }
    // Appends a then b; returns the new count.
    int append2(value_type a, value_type b) {
        append(a);
        return append(b);
    }
    // Appends a, b and c; returns the new count.
    int append3(value_type a, value_type b, value_type c) {
        append(a);
        append(b);
        return append(c);
    }
    // Inserts v at index i (i >= 1), shifting i..count up; i above the count appends.
    void insert(int i, value_type v) {
        if (i > count_) {
            append(v);
            return;
        }
        append(data_[count_ - 1]);
        std::memmove(static_cast<void*>(data_ + i), data_ + i - 1, sizeof(value_type) * std::size_t(count_ - 1 - i));
        data_[i - 1] = v;
    }
    // Removes and returns the last element; an empty vector gives a zero value.
    value_type pop() {
        if (count_ < 1) return value_type{};
        return data_[--count_];
    }
    // Removes element i (1 <= i <= count), shifting the rest down; other i: nothing.
    void remove(int i) {
        if (i < 1 || i > count_) return;
        std::memmove(static_cast<void*>(data_ + i - 1), data_ + i, sizeof(value_type) * std::size_t(count_ - i));
        --count_;
    }
    // Stores v in every element 1..count.
    basic_vector& fill(value_type v) {
        std::fill(data_, data_ + count_, v);
        return *this;
    }
    // Copies b's elements 1..count into this vector, which takes b's count
    // (resizing to b's count and capacity when its capacity is too small).
    basic_vector& copy_serial(const basic_vector& b) {
        if (&b == this) return *this;
        if (cap_ < b.count_) resize(b.count_, b.cap_);
        if (b.count_ > 0) std::memcpy(static_cast<void*>(data_), b.data_, sizeof(value_type) * std::size_t(b.count_));
        count_ = b.count_;
        return *this;
    }
    // Drops elements 1..i-1 (1 <= i <= count) and returns the new count; other i: nothing.
    int keep_from(int i) {
        if (i < 1 || i > count_) return count_;
        int n = count_ - i + 1;
        std::memmove(static_cast<void*>(data_), data_ + i - 1, sizeof(value_type) * std::size_t(n));
        count_ = n;
        return n;
    }

    // ---- prints ----

    // "\n        <title>\n", then rows "%5u | " + k values (Traits::format with w).
    void print(FILE* f, const char* title, int w, int k) const {
        std::string s;
        vecdetail::appendf(s, "\n        %s\n", title ? title : "");
        if (k < 1) k = 1;
        for (int i = 1; i <= count_; i += k) {
            vecdetail::appendf(s, "%5u | ", unsigned(i));
            for (int j = i; j < i + k && j <= count_; ++j) Traits::format(s, data_[j - 1], w);
            s += '\n';
        }
        vecdetail::put(f, s);
    }
    // The title, then k values per row; continuation rows line up under the
    // title.  Empty: nothing when the title is empty or ends in ']', else the title line.
    void print_list(FILE* f, const char* title, int w, int k) const {
        std::string s;
        const char* t = title ? title : "";
        std::size_t len = std::strlen(t);
        if (count_ < 1) {
            if (len > 0 && t[len - 1] != ']') vecdetail::appendf(s, "%s\n", t);
            vecdetail::put(f, s);
            return;
        }
        if (k < 1) k = 1;
        s += t;
        for (int i = 1; i <= count_; i += k) {
            if (i > 1) vecdetail::continuation(s, len);
            for (int j = i; j < i + k && j <= count_; ++j) Traits::format(s, data_[j - 1], w);
            s += '\n';
        }
        vecdetail::put(f, s);
    }
    // The title, then count values "%*x", k per row.  The elements are read
    // as the 32-bit words 1..count of the position-0-based array (position 0
    // reads as zero); element types with format_hex print one value each.
    void print_hex(FILE* f, const char* title, int w, int k) const {
        std::string s;
        const char* t = title ? title : "";
        std::size_t len = std::strlen(t);
        s += t;
        if (k < 1) k = 1;
        for (int i = 1; i <= count_; i += k) {
            if (i > 1) vecdetail::continuation(s, len);
            for (int j = i; j < i + k && j <= count_; ++j) {
                if constexpr (vecdetail::has_format_hex<Traits>) {
                    Traits::format_hex(s, data_[j - 1], w);
                } else {
                    vecdetail::appendf(s, "%*x", w, unsigned(hex_word(j)));
                }
            }
            s += '\n';
        }
        if (count_ < 1) s += '\n';
        vecdetail::put(f, s);
    }

    // ---- searches and sets ----

    // First index with an element equal to v; 0 when none.
    int find(value_type v) const
        requires std::equality_comparable<value_type>
    {
        for (int i = 0; i < count_; ++i)
            if (data_[i] == v) return i + 1;
        return 0;
    }
    // First index with an element equal to v or to -v; 0 when none.  Both
    // are compared in the promoted type (int for the narrow integers), so an
    // unsigned narrow vector finds only v and a 16-bit one -32768 only itself.
    int find_abs(value_type v) const
        requires std::is_arithmetic_v<value_type>
    {
        using P = decltype(+v);
        P pv = P(v), m = vecdetail::arith<P>::neg(pv);
        for (int i = 0; i < count_; ++i)
            if (P(data_[i]) == pv || P(data_[i]) == m) return i + 1;
        return 0;
    }
    // Index of v, appending it when absent; 0 raises "ENLIST 0".
    int enlist(value_type v)
        requires std::is_arithmetic_v<value_type>
    {
        if (v == value_type(0)) vecdetail::enlist_zero();
        int i = find(v);
        return i ? i : append(v);
    }
    // enlist of every element of o in its order.
    void enlist_all(const basic_vector& o)
        requires std::is_arithmetic_v<value_type>
    {
        for (int i = 1; i <= o.count_; ++i) enlist(o[i]);
    }
    // This vector becomes the distinct elements of a, in a's order, that occur
    // in b; returns the new count.  This vector must be neither a nor b.
    int intersect(const basic_vector& a, const basic_vector& b)
        requires std::is_arithmetic_v<value_type>
    {
        count_ = 0;
        for (int i = 1; i <= a.count_; ++i)
            if (b.find(a[i]) > 0) enlist(a[i]);
        return count_;
    }
    // Equal counts and every element of o found here (multiplicity not compared).
    bool same_set(const basic_vector& o) const
        requires std::equality_comparable<value_type>
    {
        if (count_ != o.count_) return false;
        for (int i = 1; i <= o.count_; ++i)
            if (!find(o[i])) return false;
        return true;
    }
    // Inserts v into an ascending vector at its place; nothing when present.
    void insert_sorted(value_type v)
        requires std::totally_ordered<value_type>
    {
        for (int i = 1; i <= count_; ++i) {
            if (data_[i - 1] == v) return;
            if (data_[i - 1] > v) {
                insert(i, v);
                return;
            }
        }
        append(v);
    }
    // insert_sorted of every element of o in its order.
    void insert_sorted_all(const basic_vector& o)
        requires std::totally_ordered<value_type>
    {
        for (int i = 1; i <= o.count_; ++i) insert_sorted(o[i]);
    }
    // Removes the first element equal to v, keeping the order; absent: nothing.
    void remove_value(value_type v)
        requires std::equality_comparable<value_type>
    {
        remove(find(v));
    }
    // Moves the last element into the place of the first element equal to v
    // and lowers the count; absent: nothing.
    void remove_swap(value_type v)
        requires std::equality_comparable<value_type>
    {
        int i = find(v);
        if (!i) return;
        data_[i - 1] = data_[count_ - 1];
        --count_;
    }
    // Removes every element equal to 0, keeping the order (a NaN stays).
    void compact()
        requires std::is_arithmetic_v<value_type>
    {
        int n = 0;
        for (int i = 0; i < count_; ++i)
            if (!(data_[i] == value_type(0))) data_[n++] = data_[i];
        count_ = n;
    }

    // ---- ordering ----

    // Sorts ascending.  The result is that of the exchange sort (for i < j,
    // swap when a[i] > a[j]); std::sort gives it wherever equal elements are
    // indistinguishable, and exchange_sort_floating when NaN or -0.0 occur
    // (NaNs stay where they are; the order of -0.0 and 0.0 is the exchange
    // sort's).  O(n log n) either way.
    void sort()
        requires std::totally_ordered<value_type>
    {
        if constexpr (std::is_floating_point_v<value_type>) {
            for (int i = 0; i < count_; ++i) {
                if (std::isnan(data_[i]) || (data_[i] == 0 && std::signbit(data_[i]))) {
                    vecdetail::exchange_sort_floating(data_, count_);
                    return;
                }
            }
        }
        std::sort(begin(), end());
    }
    // perm becomes the permutation of 1..count listing the elements in
    // ascending order (heap index sort; ties as heap_index_sort tells).
    void sort_index(lvector& perm) const
        requires std::totally_ordered<value_type>
    {
        prepare_perm(perm, count_);
        vecdetail::heap_index_sort(perm, count_, [this](int t) { return data_[t - 1]; });
    }
    // Gives perm the count n (resize(n, n) when its count differs or its
    // capacity is below n).
    static void prepare_perm(lvector& perm, int n);

    // Smallest and largest element with their first indices; without keep the
    // record starts empty (indices 0, smallest the largest finite value).
    void minmax(vector_extremes<value_type>& r, bool keep = false) const
        requires std::is_arithmetic_v<value_type>
    {
        if (!keep) {
            r.imin = r.imax = 0;
            r.vmin = std::numeric_limits<value_type>::max();
            r.vmax = std::numeric_limits<value_type>::lowest();
        }
        for (int i = 0; i < count_; ++i) {
            if (data_[i] < r.vmin) {
                r.vmin = data_[i];
                r.imin = i + 1;
            }
            if (data_[i] > r.vmax) {
                r.vmax = data_[i];
                r.imax = i + 1;
            }
        }
    }
    // Smallest and largest element; empty: (largest finite, its negation).
    void range(vector_range<value_type>& r) const
        requires std::is_arithmetic_v<value_type>
    {
        vector_extremes<value_type> e;
        minmax(e);
        r.vmin = e.vmin;
        r.vmax = e.vmax;
    }

    // ---- arithmetic: in place over this vector's count ----
    // The pooled members (with a pool of two or more threads) run as one pool
    // pass named "<name>::<member>"; otherwise their _serial form runs.

    // a[i] = -a[i] (the sign flipped).
    basic_vector& negate_serial() requires std::is_arithmetic_v<value_type> { return map1<op_neg>(); }
    // a[i] = -a[i] where a[i] < 0.
    basic_vector& abs_serial() requires std::is_arithmetic_v<value_type> { return map1<op_abs>(); }
    // a[i] += c.
    basic_vector& addc_serial(value_type c) requires std::is_arithmetic_v<value_type> { return map1<op_addc>(c); }
    // a[i] -= c.
    basic_vector& subc_serial(value_type c) requires std::is_arithmetic_v<value_type> { return map1<op_subc>(c); }
    // a[i] *= c.
    basic_vector& mulc_serial(value_type c) requires std::is_arithmetic_v<value_type> { return map1<op_mulc>(c); }
    // a[i] /= c.
    basic_vector& divc_serial(value_type c) requires std::is_arithmetic_v<value_type> { return map1<op_divc>(c); }
    // a[i] = c - a[i] (serial only).
    basic_vector& rsubc(value_type c) requires std::is_arithmetic_v<value_type> { return map1<op_rsubc>(c); }
    // a[i] += b[i] over this count (b at least as long).
    basic_vector& add_serial(const basic_vector& b) requires std::is_arithmetic_v<value_type> { return map2<op_add>(b); }
    // a[i] -= b[i].
    basic_vector& sub_serial(const basic_vector& b) requires std::is_arithmetic_v<value_type> { return map2<op_sub>(b); }
    // a[i] *= b[i].
    basic_vector& mul_serial(const basic_vector& b) requires std::is_arithmetic_v<value_type> { return map2<op_mul>(b); }
    // a[i] /= b[i].
    basic_vector& div_serial(const basic_vector& b) requires std::is_arithmetic_v<value_type> { return map2<op_div>(b); }
    // a[i] += c x b[i].
    basic_vector& addw_serial(value_type c, const basic_vector& b) requires std::is_arithmetic_v<value_type> { return map2<op_addw>(b, c); }
    // a[i] -= c x b[i].
    basic_vector& subw_serial(value_type c, const basic_vector& b) requires std::is_arithmetic_v<value_type> { return map2<op_subw>(b, c); }

    // Pooled negate_serial.
    basic_vector& negate(ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled1<op_neg>(pool, "negate"); }
    // Pooled abs_serial.
    basic_vector& abs(ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled1<op_abs>(pool, "abs"); }
    // Pooled addc_serial.
    basic_vector& addc(value_type c, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled1<op_addc>(pool, "addc", c); }
    // Pooled subc_serial.
    basic_vector& subc(value_type c, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled1<op_subc>(pool, "subc", c); }
    // Pooled mulc_serial.
    basic_vector& mulc(value_type c, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled1<op_mulc>(pool, "mulc", c); }
    // Pooled divc_serial.
    basic_vector& divc(value_type c, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled1<op_divc>(pool, "divc", c); }
    // Pooled: this vector first takes b's count.
    basic_vector& add(const basic_vector& b, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled2<op_add>(pool, "add", b); }
    // Pooled sub_serial (this vector first takes b's count).
    basic_vector& sub(const basic_vector& b, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled2<op_sub>(pool, "sub", b); }
    // Pooled mul_serial (this vector first takes b's count).
    basic_vector& mul(const basic_vector& b, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled2<op_mul>(pool, "mul", b); }
    // Pooled div_serial (this vector first takes b's count).
    basic_vector& div(const basic_vector& b, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled2<op_div>(pool, "div", b); }
    // Pooled addw_serial (this vector first takes b's count).
    basic_vector& addw(value_type c, const basic_vector& b, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled2<op_addw>(pool, "addw", b, c); }
    // Pooled subw_serial (this vector first takes b's count).
    basic_vector& subw(value_type c, const basic_vector& b, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled2<op_subw>(pool, "subw", b, c); }
    // copy_serial, or on the pooled path b's count first, then one pass.
    basic_vector& copy(const basic_vector& b, ServiceThreadVector* pool = nullptr) {
        if (pool_threads_for(pool, b.count_) < 2 || &b == this) return copy_serial(b);
        if (count_ != b.count_) resize(b.count_, -1);
        job_record r{data_, b.data_, nullptr};
        pool_run(pool, &job<op_copy>, &r, count_, label<op_copy>("copy"));
        return *this;
    }

    // ---- arithmetic: three operands (this vector is z) ----

    // z = x + y over x's count (x and y of equal count).
    basic_vector& sum_serial(const basic_vector& x, const basic_vector& y) requires std::is_arithmetic_v<value_type> { return map3<op_sum>(x, y); }
    // z = x - y over x's count.
    basic_vector& diff_serial(const basic_vector& x, const basic_vector& y) requires std::is_arithmetic_v<value_type> { return map3<op_diff>(x, y); }
    // z = x y over x's count.
    basic_vector& prod_serial(const basic_vector& x, const basic_vector& y) requires std::is_arithmetic_v<value_type> { return map3<op_prod>(x, y); }
    // z = x / y over x's count.
    basic_vector& quot_serial(const basic_vector& x, const basic_vector& y) requires std::is_arithmetic_v<value_type> { return map3<op_quot>(x, y); }
    // Pooled sum_serial (z first takes x's count).
    basic_vector& sum(const basic_vector& x, const basic_vector& y, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled3<op_sum>(pool, "sum", x, y); }
    // Pooled diff_serial.
    basic_vector& diff(const basic_vector& x, const basic_vector& y, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled3<op_diff>(pool, "diff", x, y); }
    // Pooled prod_serial.
    basic_vector& prod(const basic_vector& x, const basic_vector& y, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled3<op_prod>(pool, "prod", x, y); }
    // Pooled quot_serial.
    basic_vector& quot(const basic_vector& x, const basic_vector& y, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> { return pooled3<op_quot>(pool, "quot", x, y); }
    // z = a x + y; x and y must have equal counts ("Length Error ... in
    // <name>::zaxpy"); z may be x or y.
    basic_vector& zaxpy_serial(value_type a, const basic_vector& x, const basic_vector& y) requires std::is_arithmetic_v<value_type> {
        prepare_axpy(x, y);
        job_record r{data_, x.data_, y.data_, a};
        op_zaxpy::run(r, 0, x.count_);
        return *this;
    }
    // z = a x + b y, as zaxpy_serial.
    basic_vector& zaxpby_serial(value_type a, const basic_vector& x, value_type b, const basic_vector& y) requires std::is_arithmetic_v<value_type> {
        prepare_axpy(x, y);
        job_record r{data_, x.data_, y.data_, a, b};
        op_zaxpby::run(r, 0, x.count_);
        return *this;
    }
    // Pooled zaxpy; checks and sizes z as the serial form does.
    basic_vector& zaxpy(value_type a, const basic_vector& x, const basic_vector& y, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> {
        if (pool_threads_for(pool, x.count_) < 2) return zaxpy_serial(a, x, y);
        prepare_axpy(x, y);
        job_record r{data_, x.data_, y.data_, a};
        pool_run(pool, &job<op_zaxpy>, &r, count_, label<op_zaxpy>("zaxpy"));
        return *this;
    }
    // Pooled zaxpby.
    basic_vector& zaxpby(value_type a, const basic_vector& x, value_type b, const basic_vector& y, ServiceThreadVector* pool = nullptr) requires std::is_arithmetic_v<value_type> {
        if (pool_threads_for(pool, x.count_) < 2) return zaxpby_serial(a, x, b, y);
        prepare_axpy(x, y);
        job_record r{data_, x.data_, y.data_, a, b};
        pool_run(pool, &job<op_zaxpby>, &r, count_, label<op_zaxpby>("zaxpby"));
        return *this;
    }

    // ---- reductions (double precision, index order) ----

    // Sum of x[i] y[i] for i = 1..n (n 0: this count).
    double dot_serial(const basic_vector& y, int n = 0) const requires std::is_arithmetic_v<value_type> {
        job_record r{const_cast<value_type*>(data_), y.data_, nullptr};
        return op_dot::run(r, 0, n ? n : count_);
    }
    // Sum of x[i]^2 for i = 1..n (n 0: this count).
    double selfdot_serial(int n = 0) const requires std::is_arithmetic_v<value_type> {
        job_record r{const_cast<value_type*>(data_), data_, nullptr};
        return op_dot::run(r, 0, n ? n : count_);
    }
    // dot_serial, or per-worker partial sums added in worker order.
    double dot(const basic_vector& y, int n = 0, ServiceThreadVector* pool = nullptr) const requires std::is_arithmetic_v<value_type> {
        return pooled_sum<op_dot>(pool, data_, y.data_, n ? n : count_, "dot");
    }
    // selfdot_serial, or per-worker partial sums added in worker order.
    double selfdot(int n = 0, ServiceThreadVector* pool = nullptr) const requires std::is_arithmetic_v<value_type> {
        return pooled_sum<op_selfdot>(pool, data_, data_, n ? n : count_, "selfdot");
    }
    // Sum of the elements (0 when empty).
    double total() const requires std::is_arithmetic_v<value_type> {
        double s = 0;
        for (int i = 0; i < count_; ++i) s += double(data_[i]);
        return s;
    }
    // Mean of |a[i]| over 1..n (n 0: the count).
    double mean_abs(int n = 0) const requires std::is_arithmetic_v<value_type> {
        if (!n) n = count_;
        double s = 0;
        for (int i = 0; i < n; ++i) s += std::fabs(double(data_[i]));
        return s / n;
    }
    // Mean of a[i]^2 over 1..n (n 0: the count).
    double mean_square(int n = 0) const requires std::is_arithmetic_v<value_type> {
        if (!n) n = count_;
        return mean_square_range(1, n);
    }
    // Mean of a[i]^2 over lo..hi.
    double mean_square_range(int lo, int hi) const requires std::is_arithmetic_v<value_type> {
        double s = 0;
        for (int i = lo; i <= hi; ++i) s += double(data_[i - 1]) * double(data_[i - 1]);
        return s / (hi - lo + 1);
    }
    // Selector 1: mean |a|; 2: mean a^2; 4: mean a^4; other: max |a| / count.
    double mean_power(int selector) const requires std::is_arithmetic_v<value_type> {
        double s = 0;
        for (int i = 0; i < count_; ++i) {
            double a = std::fabs(double(data_[i]));
            switch (selector) {
                case 1: s += a; break;
                case 2: s += a * a; break;
                case 4: s += a * a * a * a; break;
                default: s = std::max(s, a);
            }
        }
        return s / count_;
    }
    // This vector takes b's count; a[i] = 1 / b[i], 1e300 where b[i] is 0.
    basic_vector& reciprocal(const basic_vector& b) requires std::is_floating_point_v<value_type> {
        take_count(b.count_);
        for (int i = 0; i < b.count_; ++i) data_[i] = b.data_[i] == 0 ? value_type(1e300) : value_type(1) / b.data_[i];
        return *this;
    }
    // This vector takes b's count; a[i] = |b[i]|.
    basic_vector& assign_abs(const basic_vector& b) requires std::is_arithmetic_v<value_type> {
        return assign_abs_range(b, 1, b.count_);
    }
    // This vector takes b's count; a[i] = |b[i]| for i = lo..hi only.
    basic_vector& assign_abs_range(const basic_vector& b, int lo, int hi) requires std::is_arithmetic_v<value_type> {
        take_count(b.count_);
        for (int i = std::max(lo, 1); i <= std::min(hi, b.count_); ++i)
            data_[i - 1] = vecdetail::arith<value_type>::abs(b.data_[i - 1]);
        return *this;
    }
    // Takes o's count and capacity and copies each element with its bytes reversed.
    basic_vector& copy_swapped(const basic_vector& o) {
        if (count_ != o.count_ || cap_ < o.cap_) resize(o.count_, o.cap_);
        for (int i = 0; i < o.count_; ++i) data_[i] = vecdetail::byte_swapped(o.data_[i]);
        return *this;
    }
    // Elements lo..hi of o, bytes reversed, without resizing.
    basic_vector& copy_swapped_range(const basic_vector& o, int lo, int hi) {
        for (int i = lo; i <= hi; ++i) data_[i - 1] = vecdetail::byte_swapped(o.data_[i - 1]);
        return *this;
    }
    // This vector becomes lo, lo + step, ... (each the previous plus step)
    // and finally hi exactly: n = (hi - lo) / step + 1.99999 values.  A
    // quotient that is not finite, or an n below 2, gives the single value
    // hi; an n beyond the largest capacity raises.  Returns the new count.
    int sequence(value_type lo, value_type step, value_type hi) requires std::is_arithmetic_v<value_type> {
        double q = (double(hi) - double(lo)) / double(step);
        double t = std::isfinite(q) ? q + 1.99999 : 0.0;
        if (t >= double(vecdetail::max_capacity)) vecdetail::capacity_overflow(Traits::name, (long long)std::min(t, 9e18));
        int n = t >= 2.0 ? int(t) : 1;
        if (count_ != 0 || n > cap_) resize(0, n);
        value_type v = lo;
        for (int i = 1; i < n; ++i) {
            append(v);
            v = vecdetail::arith<value_type>::add(v, step);
        }
        return append(hi);
    }

    // Every element 1..count becomes a uniform draw scaled to lo..hi (the
    // draw itself for 0..1, the draw times hi for lo 0).
    basic_vector& fill_random(double lo, double hi) requires std::is_floating_point_v<value_type> {
        for (int i = 0; i < count_; ++i) {
            double d = vec_random_draw();
            data_[i] = value_type(lo == 0 && hi == 1 ? d : lo == 0 ? d * hi : d * (hi - lo) + lo);
        }
        return *this;
    }

    // ---- tables: ascending abscissae (this vector is x unless named) ----

    // Interval i with x[i] <= v < x[i+1] inside lo..hi (0: 1 and the count),
    // clamped to the first or last interval outside.
    int locate_between(double v, int lo, int hi) const requires std::is_floating_point_v<value_type> {
        if (count_ < 1) vecdetail::empty_table(Traits::name, "locate");
        if (lo <= 0) lo = 1;
        if (hi <= 0) hi = count_;
        if (!(double(data_[lo - 1]) < v)) return std::max(1, lo - 1);
        if (v >= double(data_[hi - 1])) return std::min(hi, count_ - 1);
        while (hi - lo >= 2) {
            int mid = (lo + hi) / 2;
            if (v < double(data_[mid - 1])) hi = mid;
            else lo = mid;
        }
        return lo;
    }
    // The interval of v, starting from the caller's hint (null, below 1 or
    // beyond the last interval: no hint); stores the result in the hint.
    int locate(double v, int* hint = nullptr) const requires std::is_floating_point_v<value_type> {
        if (!hint) return locate_between(v, 0, 0);
        int h = *hint, i;
        if (h < 1 || h >= count_) {
            i = locate_between(v, 0, 0);
        } else if (double(data_[h - 1]) <= v) {
            i = v > double(data_[h]) ? locate_between(v, h, 0) : h;
        } else {
            i = locate_between(v, 1, h);
        }
        *hint = i;
        return i;
    }
    // The interpolation members below belong to the values y (this vector);
    // x holds the ascending abscissae, of y's count n.  A table of one point
    // is the constant y[1] (its slope 0); a look-up in an empty table raises.

    // Linear interpolation at v, extrapolating from the end intervals.
    double linear_interp(double v, const basic_vector& x, int* hint = nullptr) const requires std::is_floating_point_v<value_type> {
        if (x.count_ < 2) return single_point(x, "linear_interp");
        int i = x.locate(v, hint);
        double x0 = x[i], x1 = x[i + 1], d = x1 - x0;
        return (x1 - v) / d * double(data_[i - 1]) + (v - x0) / d * double(data_[i]);
    }
    // Linear interpolation at v, clamped to y[1] and y[n] outside the table.
    double linear_interp_clamped(double v, const basic_vector& x, int* hint = nullptr) const requires std::is_floating_point_v<value_type> {
        if (x.count_ < 2) return single_point(x, "linear_interp_clamped");
        int n = count_;
        if (v < double(x[1])) return data_[0];
        if (v > double(x[n])) return data_[n - 1];
        int i = x.locate(v, hint);
        double t = (v - double(x[i])) / (double(x[i + 1]) - double(x[i]));
        return t * double(data_[i]) + (1 - t) * double(data_[i - 1]);
    }
    // y2 gets x's count and the second derivatives of the natural cubic
    // spline through (x[i], y[i]); tables of fewer than three points give zeros.
    void spline_setup(basic_vector& y2, const basic_vector& x) const requires std::is_floating_point_v<typename Traits::value_type>;
    // Spline value at v; y[1] below the table, y[n] above it.
    double spline_eval(double v, const basic_vector& y2, const basic_vector& x, int* hint = nullptr) const requires std::is_floating_point_v<value_type> {
        if (x.count_ < 2) return single_point(x, "spline_eval");
        int n = count_;
        if (v < double(x[1])) return data_[0];
        if (v > double(x[n])) return data_[n - 1];
        int i = x.locate(v, hint);
        double h = double(x[i + 1]) - double(x[i]);
        double a = (double(x[i + 1]) - v) / h, b = (v - double(x[i])) / h;
        return a * double(data_[i - 1]) + b * double(data_[i]) +
               (a * (a * a - 1) * double(y2[i]) + b * (b * b - 1) * double(y2[i + 1])) * h * h / 6;
    }
    // Spline first derivative at v; extrapolates outside.
    double spline_deriv(double v, const basic_vector& y2, const basic_vector& x, int* hint = nullptr) const requires std::is_floating_point_v<value_type> {
        if (x.count_ < 2) {
            single_point(x, "spline_deriv");  // raises for an empty table
            return 0.0;
        }
        int i = x.locate(v, hint);
        double h = double(x[i + 1]) - double(x[i]);
        double a = (double(x[i + 1]) - v) / h, b = (v - double(x[i])) / h;
        return (double(data_[i]) - double(data_[i - 1])) / h - (3 * a * a - 1) * h * double(y2[i]) / 6 +
               (3 * b * b - 1) * h * double(y2[i + 1]) / 6;
    }
    // c2 and c1 get x's count: the quadratic and linear coefficients of the
    // parabola through points i-1, i, i+1 (0 at the end points).
    void quad_setup(basic_vector& c2, basic_vector& c1, const basic_vector& x) const requires std::is_floating_point_v<typename Traits::value_type>;
    // Blended parabolic interpolation at v; y[1] and y[n] outside the table.
    double quad_eval(double v, const basic_vector& c2, const basic_vector& c1, const basic_vector& x, int* hint = nullptr) const requires std::is_floating_point_v<typename Traits::value_type>;
    // Trapezoid-rule integral of y over x (0 below two points).
    double trapz(const basic_vector& x) const requires std::is_floating_point_v<value_type> {
        int n = x.count_;
        if (n < 2) return 0.0;
        const value_type* y = data_;
        double s = (double(x[2]) - double(x[1])) * double(y[0]) + (double(x[n]) - double(x[n - 1])) * double(y[n - 1]);
        for (int i = 2; i <= n - 1; ++i) s += (double(x[i + 1]) - double(x[i - 1])) * double(y[i - 1]);
        return 0.5 * s;
    }
    // This vector (the result) takes x's count: the running trapezoid
    // integral of y over x, 0 at the first point.
    void cumtrapz(const basic_vector& y, const basic_vector& x) requires std::is_floating_point_v<value_type> {
        int n = x.count_;
        take_count(n);
        if (n < 1) return;
        data_[0] = 0;
        for (int i = 2; i <= n; ++i)
            data_[i - 1] = value_type(double(data_[i - 2]) + (double(y[i - 1]) + double(y[i])) * (double(x[i]) - double(x[i - 1])) / 2);
    }

private:
    // Views of the thin subclasses (bvector, ddvector ...) set the header too.
    template <class>
    friend class vector_view;
    template <class>
    friend class basic_vector;

    // The job record of one pass: target, operands and scalars.
    struct job_record {
        value_type* z;
        const value_type* x;
        const value_type* y;
        value_type a{};
        value_type b{};
    };
    // A reduction's record adds one partial sum per worker.
    struct sum_record : job_record {
        double partial[65] = {};  // slot t belongs to worker t
    };
    using A = vecdetail::arith<value_type>;
    // Element operations; run(record, lo, hi) covers 0-based positions
    // lo..hi-1.  The record's fields are read into locals first, so that the
    // stores through z cannot be taken to change them and the loop vectorises.
#define QV_VECTOR_OP(op, expr)                                                   \
    struct op {                                                                  \
        static void run(job_record& r, int lo, int hi) {                         \
            value_type* const z = r.z;                                           \
            const value_type* const x = r.x;                                     \
            const value_type* const y = r.y;                                     \
            const value_type a = r.a, b = r.b;                                   \
            (void)x, (void)y, (void)a, (void)b;                                  \
            for (int i = lo; i < hi; ++i) z[i] = expr;                           \
        }                                                                        \
    };
    QV_VECTOR_OP(op_neg, A::neg(z[i]))
    QV_VECTOR_OP(op_abs, A::abs(z[i]))
    QV_VECTOR_OP(op_addc, A::add(z[i], a))
    QV_VECTOR_OP(op_subc, A::sub(z[i], a))
    QV_VECTOR_OP(op_mulc, A::mul(z[i], a))
    QV_VECTOR_OP(op_divc, A::div(z[i], a))
    QV_VECTOR_OP(op_rsubc, A::sub(a, z[i]))
    QV_VECTOR_OP(op_add, A::add(z[i], x[i]))
    QV_VECTOR_OP(op_sub, A::sub(z[i], x[i]))
    QV_VECTOR_OP(op_mul, A::mul(z[i], x[i]))
    QV_VECTOR_OP(op_div, A::div(z[i], x[i]))
    QV_VECTOR_OP(op_addw, A::addw(z[i], a, x[i]))
    QV_VECTOR_OP(op_subw, A::subw(z[i], a, x[i]))
    QV_VECTOR_OP(op_sum, A::add(x[i], y[i]))
    QV_VECTOR_OP(op_diff, A::sub(x[i], y[i]))
    QV_VECTOR_OP(op_prod, A::mul(x[i], y[i]))
    QV_VECTOR_OP(op_quot, A::div(x[i], y[i]))
    QV_VECTOR_OP(op_zaxpy, A::addw(y[i], a, x[i]))
    QV_VECTOR_OP(op_zaxpby, A::axpby(a, x[i], b, y[i]))
#undef QV_VECTOR_OP
    struct op_copy { static void run(job_record& r, int lo, int hi) { if (hi > lo) std::memcpy(static_cast<void*>(r.z + lo), r.x + lo, sizeof(value_type) * std::size_t(hi - lo)); } };
    // Eight running sums over the elements by position modulo 8, added
    // pairwise at the end, then the tail in order: a fixed order whatever
    // the build's vector width, and one the compiler can vectorise.
    struct op_dot {
        static double run(const job_record& r, int lo, int hi) {
            const value_type* const x = r.z;
            const value_type* const y = r.x;
            double s[8] = {};
            int i = lo;
            for (; i + 8 <= hi; i += 8)
                for (int k = 0; k < 8; ++k) s[k] += double(x[i + k]) * double(y[i + k]);
            double t = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
            for (; i < hi; ++i) t += double(x[i]) * double(y[i]);
            return t;
        }
    };

    struct op_selfdot : op_dot {};
    struct op_spline {};

    // The pool job of an operation: chunk lo..hi (1-based, inclusive).
    template <class Op>
    static void job(void* arg, int lo, int hi, int) {
        if (lo <= hi) Op::run(*static_cast<job_record*>(arg), lo - 1, hi);
    }
    static void dot_job(void* arg, int lo, int hi, int w) {
        auto& r = *static_cast<sum_record*>(arg);
        r.partial[w] = lo <= hi ? op_dot::run(r, lo - 1, hi) : 0.0;
    }
    // The label "<name>::<member>" of the member that runs Op (built once).
    template <class Op>
    static const char* label(const char* member) {
        static const std::string text = std::string(Traits::name) + "::" + member;
        return text.c_str();
    }

    template <class Op>
    basic_vector& map1(value_type c = value_type{}) {
        job_record r{data_, nullptr, nullptr, c};
        Op::run(r, 0, count_);
        return *this;
    }
    template <class Op>
    basic_vector& map2(const basic_vector& b, value_type c = value_type{}) {
        job_record r{data_, b.data_, nullptr, c};
        Op::run(r, 0, count_);
        return *this;
    }
    template <class Op>
    basic_vector& map3(const basic_vector& x, const basic_vector& y) {
        if (cap_ < x.count_) resize(x.count_, std::max(x.count_, std::min(x.cap_, y.cap_)));
        count_ = x.count_;
        job_record r{data_, x.data_, y.data_};
        Op::run(r, 0, x.count_);
        return *this;
    }
    template <class Op>
    basic_vector& pooled1(ServiceThreadVector* pool, const char* member, value_type c = value_type{}) {
        if (pool_threads_for(pool, count_) < 2) return map1<Op>(c);
        job_record r{data_, nullptr, nullptr, c};
        pool_run(pool, &job<Op>, &r, count_, label<Op>(member));
        return *this;
    }
    // The pooled forms size the result as a pass would also when the vector
    // is too short for one, so that a result does not depend on the length.
    template <class Op>
    basic_vector& pooled2(ServiceThreadVector* pool, const char* member, const basic_vector& b, value_type c = value_type{}) {
        if (pool_thread_count(pool) < 2) return map2<Op>(b, c);
        if (count_ != b.count_) resize(b.count_, -1);
        if (pool_threads_for(pool, count_) < 2) return map2<Op>(b, c);
        job_record r{data_, b.data_, nullptr, c};
        pool_run(pool, &job<Op>, &r, count_, label<Op>(member));
        return *this;
    }
    template <class Op>
    basic_vector& pooled3(ServiceThreadVector* pool, const char* member, const basic_vector& x, const basic_vector& y) {
        if (pool_thread_count(pool) < 2) return map3<Op>(x, y);
        if (count_ != x.count_) resize(x.count_, -1);
        if (pool_threads_for(pool, count_) < 2) return map3<Op>(x, y);
        job_record r{data_, x.data_, y.data_};
        pool_run(pool, &job<Op>, &r, count_, label<Op>(member));
        return *this;
    }
    template <class Tag>
    double pooled_sum(ServiceThreadVector* pool, const value_type* x, const value_type* y, int n, const char* member) const {
        sum_record r;
        r.z = const_cast<value_type*>(x);
        r.x = y;
        r.y = nullptr;
        int t = pool_threads_for(pool, n);
        if (t < 2) return op_dot::run(r, 0, n);
        if (t > 64) UNCLE(std::string(Traits::name) + "::" + member + ": pool of more than 64 threads");
        pool_run(pool, &dot_job, &r, n, label<Tag>(member));
        double s = r.partial[1];
        for (int w = 2; w <= t; ++w) s += r.partial[w];
        return s;
    }
    void prepare_axpy(const basic_vector& x, const basic_vector& y) {
        if (x.count_ != y.count_) length_error(x.count_, y.count_, label<op_zaxpy>("zaxpy"));
        if (count_ != x.count_ || cap_ < x.count_) resize(x.count_, std::max(x.count_, std::min(x.cap_, y.cap_)));
    }
    // Resizes to count n (capacity -1) when the count differs.
    void take_count(int n) {
        if (count_ != n) resize(n, -1);
    }

    // Word w of the position-0-based element array read as 32-bit words
    // (position 0 reads as zero; nothing outside the storage is read).
    std::uint32_t hex_word(int w) const {
        std::size_t byte = std::size_t(w) * 4;
        if (byte < sizeof(value_type)) return 0;
        std::size_t off = byte - sizeof(value_type);
        std::uint32_t word = 0;
        std::size_t avail = std::size_t(cap_) * sizeof(value_type);
        if (off < avail) std::memcpy(&word, reinterpret_cast<const unsigned char*>(data_) + off, std::min<std::size_t>(4, avail - off));
        return word;
    }
    bool slot0_clear() const {
        static const value_type zero{};
        return std::memcmp(data_ - 1, &zero, sizeof(value_type)) == 0;
    }
    static void check_count(int n) {
        if (n < 0) index_error_in(n, 0, Traits::name);
        if (n > vecdetail::max_capacity) vecdetail::capacity_overflow(Traits::name, n);
    }
    void reallocate(int c) {
        value_type* p = vecdetail::allocate_zeroed<value_type>(std::size_t(c) + 1, 1);
        std::memcpy(static_cast<void*>(p), data_ - 1, sizeof(value_type) * (std::size_t(cap_) + 1));
        vecdetail::free_counted(data_ - 1, std::size_t(cap_) + 1, 1);
        data_ = p + 1;
        cap_ = c;
    }
    // The value of a table of fewer than two points: y[1], or a raise when
    // the table (abscissae or values) is empty.
    double single_point(const basic_vector& x, const char* op) const requires std::is_floating_point_v<value_type> {
        if (x.count_ < 1 || count_ < 1) vecdetail::empty_table(Traits::name, op);
        return double(data_[0]);
    }
    void free_storage() noexcept {
        if (!ref_ && data_) vecdetail::free_counted(data_ - 1, std::size_t(cap_) + 1, 1);
    }
    void clear_header() noexcept {
        data_ = nullptr;
        count_ = 0;
        cap_ = 0;
        ref_ = 0;
    }

    value_type* data_ = nullptr;  // element 1; an owned block starts one position earlier
    int count_ = 0;
    int cap_ = 0;
    int ref_ = 0;
};

// A vector over borrowed storage: count and capacity n, never released or
// resized (those raise "Illegal <name> Reference ..."), cleared when it ends.
template <class V>
class vector_view {
public:
    using value_type = typename V::value_type;
    // A view of n elements starting at p (p[0] is element 1).
    vector_view(value_type* p, int n) noexcept {
        v_.data_ = n > 0 ? p : nullptr;
        v_.count_ = v_.cap_ = std::max(n, 0);
        v_.ref_ = 1;
    }
    // A view of elements first..first+n-1 of another vector (within its capacity).
    vector_view(V& owner, int first, int n) noexcept : vector_view(owner.elements() + (first - 1), n) {
        assert(first >= 1 && first - 1 + n <= owner.capacity());
    }
    vector_view(const vector_view&) = delete;
    vector_view& operator=(const vector_view&) = delete;
    ~vector_view() { v_.clear_header(); }

    // The view as a vector, for every operation that neither releases nor grows it.
    V& vec() noexcept { return v_; }
    const V& vec() const noexcept { return v_; }
    operator V&() noexcept { return v_; }
    operator const V&() const noexcept { return v_; }
    value_type& operator[](int i) noexcept { return v_[i]; }
    int count() const noexcept { return v_.count(); }

private:
    V v_;
};

// ---- out-of-line members ----

template <class Traits>
void basic_vector<Traits>::prepare_perm(lvector& perm, int n) {
    if (perm.count() != n || perm.capacity() < n) perm.resize(n, n);
}

template <class Traits>
void basic_vector<Traits>::spline_setup(basic_vector& y2, const basic_vector& x) const
    requires std::is_floating_point_v<typename Traits::value_type>
{
    QV_TRACE(label<op_spline>("spline_setup"));
    const basic_vector& y = *this;
    int n = x.count_;
    y2.take_count(n);
    y2.fill(0);
    if (n < 3) return;
    basic_vector<Traits> u(n);
    for (int i = 2; i <= n - 1; ++i) {
        double xm = x[i - 1], x0 = x[i], xp = x[i + 1];
        double sig = (x0 - xm) / (xp - xm);
        double p = sig * double(y2[i - 1]) + 2;
        y2[i] = value_type((sig - 1) / p);
        double d = (double(y[i + 1]) - double(y[i])) / (xp - x0) - (double(y[i]) - double(y[i - 1])) / (x0 - xm);
        u[i] = value_type((6 * d / (xp - xm) - sig * double(u[i - 1])) / p);
    }
    y2[n] = 0;
    for (int k = n - 1; k >= 2; --k) y2[k] = value_type(double(y2[k]) * double(y2[k + 1]) + double(u[k]));
}

template <class Traits>
void basic_vector<Traits>::quad_setup(basic_vector& c2, basic_vector& c1, const basic_vector& x) const
    requires std::is_floating_point_v<typename Traits::value_type>
{
    const basic_vector& y = *this;
    int n = x.count_;
    c2.take_count(n);
    c1.take_count(n);
    c2.fill(0);
    c1.fill(0);
    for (int i = 2; i <= n - 1; ++i) {
        double h0 = double(x[i]) - double(x[i - 1]), h1 = double(x[i + 1]) - double(x[i]);
        double d0 = double(y[i]) - double(y[i - 1]), d1 = double(y[i + 1]) - double(y[i]);
        double q = (d1 * h0 - h1 * d0) / ((double(x[i + 1]) - double(x[i - 1])) * h1 * h0);
        c2[i] = value_type(q);
        c1[i] = value_type(q * h0 + d0 / h0);
    }
}

template <class Traits>
double basic_vector<Traits>::quad_eval(double v, const basic_vector& c2, const basic_vector& c1, const basic_vector& x,
                                       int* hint) const
    requires std::is_floating_point_v<typename Traits::value_type>
{
    const basic_vector& y = *this;
    if (x.count_ < 2) return single_point(x, "quad_eval");
    int n = count_;
    if (v < double(x[1])) return y[1];
    if (v > double(x[n])) return y[n];
    if (n < 3) return linear_interp(v, x, hint);
    auto parabola = [&](int i) {
        double d = v - double(x[i]);
        return double(y[i]) + double(c1[i]) * d + double(c2[i]) * d * d;
    };
    int i = x.locate(v, hint);
    if (i == 1) return parabola(2);
    if (i + 1 == n) return parabola(n - 1);
    double t0 = v - double(x[i]), t1 = v - double(x[i + 1]);
    return (parabola(i + 1) * t0 - parabola(i) * t1) / (t0 - t1);
}

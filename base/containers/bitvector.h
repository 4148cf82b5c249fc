// Bit vectors: 1-based sets of numbered items packed into 32-bit words.
//
// Bit i lives in word i >> 5 at position 31 - (i & 31), the most significant
// bit of a word coming first; bit 0 (the top bit of word 0) belongs to no
// item.  The capacity is always one less than a multiple of 32 and grows to
// exactly the bit asked for; storage is counted in the thread's allocated
// bytes like every container's.  Bit vectors are never views.  The domain
// builders, the mesh generators, the plot set-up and the sparse-matrix code
// record membership of regions, faces, nodes and cells in them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/vecnest.h"

// A set of bits 1..count.
class bitvector {
public:
    // An empty vector: no storage.
    bitvector() noexcept = default;
    // create(n, cap).
    explicit bitvector(int n, int cap = -1) { create(n, cap); }
    bitvector(const bitvector&) = delete;
    bitvector& operator=(const bitvector&) = delete;
    // Takes the other's storage.
    bitvector(bitvector&& o) noexcept;
    // move(o).
    bitvector& operator=(bitvector&& o) noexcept { return move(o); }
    ~bitvector() { free_words(); }

    // Storage for max(cap, n) bits (rounded up to 32 x words - 1), all clear;
    // count n.  Storage still held is released first.
    bitvector& create(int n, int cap = -1);
    // Sets the count, growing to max(cap, n) bits when needed; never shrinks.
    bitvector& resize(int n, int cap = -1);
    // Frees the words: count 0, capacity 0.
    void release() noexcept;
    // Releases this vector's words and takes the other's; the other is left empty.
    bitvector& move(bitvector& o) noexcept;
    // Takes the other's count (and capacity when the counts differ), copies
    // its words and clears the rest of this vector's words.
    bitvector& copy(const bitvector& o);
    // copy (the name the nested form calls).
    bitvector& copy_serial(const bitvector& o) { return copy(o); }

    // Bit i; false above the count.
    bool test(int i) const {
        if (i > count_ || i < 0 || !words_) return false;
        return (words_[i >> 5] >> (31 - (i & 31))) & 1u;
    }
    // Sets bit i, growing the count to i first when i lies beyond it.
    void set(int i) {
        if (i > count_ || i < 0 || !words_) grow_to(i);
        words_[i >> 5] |= 1u << (31 - (i & 31));
    }
    // Clears bit i, growing the count to i first when i lies beyond it.
    void clear(int i) {
        if (i > count_ || i < 0 || !words_) grow_to(i);
        words_[i >> 5] &= ~(1u << (31 - (i & 31)));
    }
    // Sets bits lo..hi (1 <= lo <= hi <= count) word by word.
    void set_range(int lo, int hi);
    // Clears every word of the storage; the count stays.
    void clearall();
    // Stores the pattern in every word of the storage, bit 0 and the bits
    // beyond the count included.
    void fill(std::uint32_t pattern);

    // Word by word over this vector's words 0..count >> 5, where the other's
    // words beyond its own last word (count >> 5) read as zero; nothing when
    // the other's count is below 1.
    // this = this OR other.
    bitvector& unite(const bitvector& o) { return combine(o, [](std::uint32_t a, std::uint32_t b) { return a | b; }); }
    // this = this AND other.
    bitvector& intersect(const bitvector& o) { return combine(o, [](std::uint32_t a, std::uint32_t b) { return a & b; }); }
    // this = this AND NOT other.
    bitvector& subtract(const bitvector& o) { return combine(o, [](std::uint32_t a, std::uint32_t b) { return a & ~b; }); }
    // this = this XOR other.
    bitvector& toggle(const bitvector& o) { return combine(o, [](std::uint32_t a, std::uint32_t b) { return a ^ b; }); }
    // this = NOT this AND other.
    bitvector& complement_and(const bitvector& o) { return combine(o, [](std::uint32_t a, std::uint32_t b) { return ~a & b; }); }
    // intersect, returning the OR of the resulting words (non-zero when a bit is common).
    std::uint32_t intersect_any(const bitvector& o);

    // Set bits in the words 0..count >> 5, whole words (bit 0 and the bits
    // beyond the count in the last word included).
    int count_set() const;
    // The smallest set bit j > i with j <= count; def when there is none.
    int next(int i, int def) const;
    // "        <title>\n", then the words 0..count >> 5, ten per row, each
    // row labelled "%5u | " with the 1-based number of its first word and
    // each word " %08x".  Nothing for a vector without storage.
    void print(FILE* f, const char* title) const;

    // The mask of positions a..b (0 <= a <= b <= 31) of a word, most significant first.
    static std::uint32_t mask_between(int a, int b) noexcept {
        return (0xFFFFFFFFu >> a) & ~(b >= 31 ? 0u : 0xFFFFFFFFu >> (b + 1));
    }
    // The nested prints write no count line of their own.
    static constexpr bool nested_count_line = false;
    // Raises TRAP "Incompatible Length %d::%d in bitvector".
    [[noreturn]] static void length_error(int a, int b);

    // Bits in use.
    int count() const noexcept { return count_; }
    // Bits allocated: 32 x words - 1, or 0.
    int capacity() const noexcept { return cap_; }
    // Words of storage.
    int words() const noexcept { return cap_ > 0 ? (cap_ >> 5) + 1 : 0; }
    // Word k, 0 <= k < words().
    std::uint32_t word(int k) const { return words_[k]; }
    // Sets the count within the capacity (bits beyond it keep their values).
    void set_count(int n) noexcept { count_ = n; }
    // The index of the last word that holds bits of the count.
    int last_word() const noexcept { return count_ >> 5; }

private:
    // Grows to count i (resize(i, i), at least one word); a negative i raises an index error.
    void grow_to(int i);
    template <class Op>
    bitvector& combine(const bitvector& o, Op op) {
        if (o.count_ < 1 || !words_ || !o.words_) return *this;
        int last = last_word(), theirs = o.last_word();
        for (int k = 0; k <= last; ++k) words_[k] = op(words_[k], k <= theirs ? o.words_[k] : 0u);
        return *this;
    }
    void free_words() noexcept;

    std::uint32_t* words_ = nullptr;
    int count_ = 0;
    int cap_ = 0;
};

// A vector of bit vectors.
using bitvector2 = nested_vector<bitvector>;

// Bit vectors: storage, word-wise set operations, scans and the print.
#include "base/containers/bitvector.h"

#include <bit>
#include <string>
#include <utility>

#include "base/containers/vecbase.h"

namespace {

// Words for a capacity request of c bits.
inline std::size_t words_for(int c) { return std::size_t(c >> 5) + 1; }

}  // namespace

bitvector::bitvector(bitvector&& o) noexcept : words_(o.words_), count_(o.count_), cap_(o.cap_) {
    // The pointer must be dropped here, since o's destructor still runs and would free the same
    // words a second time.
    o.words_ = nullptr;
    o.count_ = o.cap_ = 0;
}

// Leaves words_ and cap_ as they were, so callers reset them afterwards. The size handed back
// comes from cap_, which must still describe the block at this point.
void bitvector::free_words() noexcept {
    if (words_) vecdetail::free_counted(words_, std::size_t(words()));
}

bitvector& bitvector::create(int n, int cap) {
    if (n < 0) index_error_in(n, 0, "bitvector::create");
    free_words();
    words_ = nullptr;
    cap_ = 0;
    int c = std::max(cap, n);
    if (c >= 1) {
        std::size_t w = words_for(c);
        words_ = vecdetail::allocate_zeroed<std::uint32_t>(w);
        // Bit 0 takes a place too, so c = 32 needs w = 2 and gives cap_ = 63, from which words()
        // finds 2 again.
        cap_ = int(32 * w - 1);
    }
    count_ = n;
    return *this;
}

bitvector& bitvector::resize(int n, int cap) {
    if (n < 0) index_error_in(n, 0, "bitvector::resize");
    int c = std::max(cap, n);
    if (!words_) return create(n, c);
    if (c > cap_) {
        std::size_t w = words_for(c), old = std::size_t(words());
        std::uint32_t* p = vecdetail::allocate_zeroed<std::uint32_t>(w);
        std::copy(words_, words_ + old, p);
        vecdetail::free_counted(words_, old);
        words_ = p;
        cap_ = int(32 * w - 1);
    }
    // Lowering the count leaves the bits above it in place, and a later growth uncovers them,
    // because only newly allocated words are zeroed.
    count_ = n;
    return *this;
}

void bitvector::release() noexcept {
    free_words();
    words_ = nullptr;
    count_ = cap_ = 0;
}

bitvector& bitvector::move(bitvector& o) noexcept {
    if (&o == this) return *this;
    free_words();
    words_ = std::exchange(o.words_, nullptr);
    count_ = std::exchange(o.count_, 0);
    cap_ = std::exchange(o.cap_, 0);
    return *this;
}

bitvector& bitvector::copy(const bitvector& o) {
    if (&o == this) return *this;
    if (count_ != o.count_) resize(o.count_, o.cap_);
    int n = words(), k = 0;
    if (o.words_)
        for (; k <= o.last_word() && k < n; ++k) words_[k] = o.words_[k];
    // resize never shrinks, so this vector may own more words than o; old bits there are wiped.
    for (; k < n; ++k) words_[k] = 0;
    return *this;
}

void bitvector::grow_to(int i) {
    QV_TRACE("bitvector::grow");
    if (i < 0) index_error_in(i, count_, "bitvector");
    // The floor of 1 makes resize allocate a word even for i = 0, which set(0) on an empty vector
    // is about to write.
    resize(i, std::max(i, 1));
}

void bitvector::set_range(int lo, int hi) {
    if (lo > hi) return;
    if (lo < 0 || hi > count_) {
        QV_TRACE("bitvector::set_range");
        index_error_in(lo < 0 ? lo : hi, count_, "bitvector::set_range");
    }
    // With lo = 30 and hi = 70, wl is 0 and wh is 2: word 0 gets positions 30..31, word 1 is
    // filled whole and word 2 gets positions 0..6.
    int wl = lo >> 5, wh = hi >> 5;
    if (wl == wh) {
        words_[wl] |= mask_between(lo & 31, hi & 31);
        return;
    }
    words_[wl] |= mask_between(lo & 31, 31);
    for (int k = wl + 1; k < wh; ++k) words_[k] = 0xFFFFFFFFu;
    words_[wh] |= mask_between(0, hi & 31);
}

void bitvector::clearall() { fill(0u); }

void bitvector::fill(std::uint32_t pattern) {
    int n = words();
    for (int k = 0; k < n; ++k) words_[k] = pattern;
}

std::uint32_t bitvector::intersect_any(const bitvector& o) {
    intersect(o);
    // Under these same conditions combine leaves this vector untouched, so its bits are no
    // intersection and 0 is returned instead.
    if (o.count_ < 1 || !words_ || !o.words_) return 0;
    std::uint32_t any = 0;
    for (int k = 0; k <= last_word(); ++k) any |= words_[k];
    return any;
}

int bitvector::count_set() const {
    if (!words_) return 0;
    int n = 0;
    for (int k = 0; k <= last_word(); ++k) n += std::popcount(words_[k]);
    return n;
}

int bitvector::next(int i, int def) const {
    int j = std::max(i + 1, 0);
    if (j > count_ || !words_) return def;
    int k = j >> 5;
    // Blanks the positions before j: i = 33 gives j = 34, and the mask 0x3FFFFFFF drops bits 32
    // and 33.
    std::uint32_t w = words_[k] & (0xFFFFFFFFu >> (j & 31));
    while (w == 0) {
        if (++k > last_word()) return def;
        w = words_[k];
    }
    int bit = 32 * k + std::countl_zero(w);
    // The last word can hold set bits above the count; as bits are met in ascending order, one
    // past the count means none is left.
    return bit <= count_ ? bit : def;
}

void bitvector::print(FILE* f, const char* title) const {
    if (!words_) return;
    std::string s;
    vecdetail::appendf(s, "        %s\n", title ? title : "");
    int n = last_word() + 1;
    for (int k = 0; k < n; k += 10) {
        vecdetail::appendf(s, "%5u | ", unsigned(k + 1));
        for (int j = k; j < k + 10 && j < n; ++j) vecdetail::appendf(s, " %08x", unsigned(words_[j]));
        s += '\n';
    }
    vecdetail::put(f, s);
}

void bitvector::length_error(int a, int b) {
    QV_TRACE("bitvector::length_error");
    TRAP("Incompatible Length " + std::to_string(a) + "::" + std::to_string(b) + " in bitvector");
}

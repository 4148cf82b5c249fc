// The vector of byte strings.
#include "base/text/bstringvector.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "base/containers/vecbase.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

// The vector keeps string headers in one array whose slot 0 is spare, so a 1-based index addresses
// it directly. Appends pass through next_slot, which raises the count and, when the array is full,
// goes through resize to grow, where buffers move to the larger array. Slots above the count stay
// valid strings and may still hold old text, so code that takes such a slot has to overwrite it.
// allocate_strings and free_strings keep the thread's byte counter balanced, provided both get the
// same capacity.
constexpr const char* type_name = "bstringvector";

// A header without a buffer; the text it pointed to is not freed.
void forget(bstring& s) noexcept {
    s.text = nullptr;
    s.length = 0;
    // The limit has to be cleared with the pointer, since bstring::release reports a limit without
    // a buffer as corrupt.
    s.limit = 0;
}

bstring* allocate_strings(int c) {
    bstring* p = new bstring[std::size_t(c) + 1];
    count_allocated(std::int64_t((std::size_t(c) + 1) * sizeof(bstring)));
    return p;
}

void free_strings(bstring* p, int c) noexcept {
    delete[] p;
    count_allocated(-std::int64_t((std::size_t(c) + 1) * sizeof(bstring)));
}

}  // namespace

bstring& bstringvector::operator[](int i) {
    assert(i >= 1 && i <= cap_);
    return data_[i];
}

const bstring& bstringvector::operator[](int i) const {
    assert(i >= 1 && i <= cap_);
    return data_[i];
}

void bstringvector::create(int n, int c) {
    release(true);
    // The old array is already gone here, so a negative n is reported on an empty vector.
    if (n < 0) index_error_in(n, 0, type_name);
    int cap = std::max(n, c);
    if (cap >= 1) {
        data_ = allocate_strings(cap);
        cap_ = cap;
    }
    count_ = n;
}

// Needs cap_ >= 1 and c >= cap_: every old slot is moved, and free_strings would otherwise deduct
// a header that was never counted.
void bstringvector::grow(int c) {
    bstring* p = allocate_strings(c);
    for (int i = 1; i <= cap_; ++i) p[i].move(data_[i]);
    free_strings(data_, cap_);
    data_ = p;
    cap_ = c;
}

void bstringvector::resize(int n, int c) {
    if (n < 0) index_error_in(n, 0, type_name);
    int cap = std::max(n, c);
    if (cap_ == 0) {
        create(n, cap);
        return;
    }
    if (cap_ < cap) grow(cap);
    count_ = n;
}

bstring& bstringvector::next_slot() {
    long long n = (long long)count_ + 1;
    if (n > cap_) {
        if (n > vecdetail::max_capacity) vecdetail::capacity_overflow(type_name, n);
        // From an empty vector the capacities run 10, 22, 37: 5 * 10 / 4 + 10 = 22, then 5 * 22 /
        // 4 + 10 = 37.
        long long g = std::min<long long>(std::max<long long>(5LL * cap_ / 4 + 10, n), vecdetail::max_capacity);
        resize(int(n), int(g));
    } else {
        count_ = int(n);
    }
    return data_[count_];
}

int bstringvector::push_text(const char* s) {
    next_slot().assign(s ? s : "");
    return count_;
}

int bstringvector::push(const bstring& s) {
    next_slot().copy(s);
    return count_;
}

void bstringvector::remove(int i) {
    if (i < 1 || i > count_) return;
    // Needed for the last string, where the loop below does not run; otherwise each move releases
    // its target and leaves its source empty.
    data_[i].release();
    for (int k = i; k < count_; ++k) data_[k].move(data_[k + 1]);
    --count_;
}

int bstringvector::find_nocase(const bstring& s) const {
    for (int i = 1; i <= count_; ++i)
        if (data_[i].casecmp(s) == 0) return i;
    return 0;
}

int bstringvector::find(const bstring& s) const {
    for (int i = 1; i <= count_; ++i)
        if (data_[i].compare(s) == 0) return i;
    return 0;
}

void bstringvector::copy(const bstringvector& o) {
    if (&o == this) return;
    if (cap_ < o.count_) resize(o.count_, o.cap_);
    for (int i = 1; i <= o.count_; ++i) data_[i].copy(o.data_[i]);
    count_ = o.count_;
}

void bstringvector::move(bstringvector& o) noexcept {
    // Without this test the release below would free the very array being taken.
    if (&o == this) return;
    release(true);
    data_ = o.data_;
    count_ = o.count_;
    cap_ = o.cap_;
    o.data_ = nullptr;
    o.count_ = o.cap_ = 0;
}

void bstringvector::release(bool free_texts) noexcept {
    if (cap_ >= 1 && data_) {
        // Headers are emptied over the whole capacity, because delete[] destroys the slots above
        // the count as well.
        if (!free_texts)
            for (int i = 1; i <= cap_; ++i) forget(data_[i]);
        free_strings(data_, cap_);
    }
    data_ = nullptr;
    count_ = cap_ = 0;
}

int bstringvector::remove_value(const bstring& s) {
    int i = find(s);
    // With three strings a removal returns 2 and a miss returns 4, so the result tells both cases
    // apart.
    if (!i) return count_ + 1;
    remove(i);
    return count_;
}

void bstringvector::clear_string(const bstring& s) {
    int i = find(s);
    if (i && data_[i].text) {
        data_[i].length = 0;
        data_[i].text[0] = 0;
    }
}

void bstringvector::fill(const bstring& s) {
    for (int i = 1; i <= count_; ++i) data_[i].copy(s);
}

void bstringvector::sort() {
    // Equal strings are indistinguishable, so any correct sort gives the
    // exchange sort's result; buffers move, texts are not copied.
    if (count_ < 2) return;
    std::sort(data_ + 1, data_ + 1 + count_, [](const bstring& a, const bstring& b) { return a.compare(b) < 0; });
}

int bstringvector::insert_sorted(const bstring& s) {
    int i = 1;
    for (; i <= count_; ++i) {
        int c = data_[i].compare(s);
        if (c == 0) return 0;
        if (c > 0) break;
    }
    next_slot();
    // Runs from the top down so that each string moves into a vacated slot. Inserting "b" into
    // "a", "c", "dd" stops at i = 2, moves "dd" to 4 and "c" to 3, and returns 2.
    for (int k = count_; k > i; --k) data_[k].move(data_[k - 1]);
    data_[i].copy(s);
    return i;
}

int bstringvector::enlist(const bstring& s) {
    if (int i = find(s)) return i;
    // Reuses a slot emptied by clear_string, so the indexes of the other strings stay the same.
    for (int i = 1; i <= count_; ++i)
        if (data_[i].length == 0) {
            data_[i].copy(s);
            return i;
        }
    return push(s);
}

void bstringvector::swap(int i, int j) {
    if (i == j || i < 1 || j < 1 || i > count_ || j > count_) return;
    std::swap(data_[i].text, data_[j].text);
    std::swap(data_[i].length, data_[j].length);
    std::swap(data_[i].limit, data_[j].limit);
}

void bstringvector::print(FILE* f, const char* title) const {
    if (!f) return;
    std::string s;
    vecdetail::appendf(s, "\n        %s\n", title ? title : "");
    for (int i = 1; i <= count_; ++i) vecdetail::appendf(s, "%5u | %s\n", unsigned(i), data_[i].c_str());
    vecdetail::put(f, s);
}

void bstringvector::dump(FILE* f, const char* prefix, const char* suffix) const {
    if (!f) return;
    std::fprintf(f, "%s(%d,%d,%p)%s", prefix ? prefix : "", count_, cap_, static_cast<const void*>(data_),
                 suffix ? suffix : "\n");
}

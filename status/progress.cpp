// The progress record's setters and the frame the GUI thread takes.
#include "status/progress.h"

#include <limits>

// Holds one phase's label, count and total under a mutex; the setters mark it dirty, and take
// copies it into a frame and clears the mark. A total of 0 means no phase has started, and then
// increment, update and take do nothing. The title travels only in the first frame after start,
// busy or reset.
void progress_record::start(const char* label, int total, bool percent_mode) {
    std::lock_guard<std::mutex> lock(m_);
    title_changed_ = true;
    label_ = label ? label : "";
    total_ = total;
    percent_mode_ = percent_mode;
    busy_ = false;
    count_ = 0;
    dirty_.store(true, std::memory_order_release);
}

void progress_record::busy(const char* label) {
    std::lock_guard<std::mutex> lock(m_);
    title_changed_ = true;
    label_ = label ? label : "";
    // Any total above 0 would let take deliver a frame; the count stays at 0 beside it.
    total_ = 100;
    count_ = 0;
    percent_mode_ = false;
    busy_ = true;
    dirty_.store(true, std::memory_order_release);
}

void progress_record::increment(int n) {
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(m_);
    if (total_ == 0) return;
    // Saturates rather than wraps: a count past the total shows 100 % anyway.
    count_ = n > std::numeric_limits<int>::max() - count_ ? std::numeric_limits<int>::max() : count_ + n;
    dirty_.store(true, std::memory_order_release);
}

void progress_record::update(int n) {
    std::lock_guard<std::mutex> lock(m_);
    // Setting the same count again leaves the dirty flag alone, so it causes no refresh.
    if (total_ == 0 || n == count_) return;
    count_ = n;
    dirty_.store(true, std::memory_order_release);
}

void progress_record::idle() {
    std::lock_guard<std::mutex> lock(m_);
    // Label, count and total stay as they are. start does not turn the box on again; that takes
    // set_active.
    active_.store(false, std::memory_order_release);
    dirty_.store(true, std::memory_order_release);
}

void progress_record::reset() {
    std::lock_guard<std::mutex> lock(m_);
    // The count is kept, so the next frame carries the title together with the progress already
    // made.
    title_changed_ = true;
    dirty_.store(true, std::memory_order_release);
}

int progress_record::percent_of(int count, int total) {
    if (total <= 0) return 0;
    // Widened before multiplying, since count x 100 overflows a 32-bit int beyond about 21
    // million. Two of three items give 201 / 3 = 67.
    long long p = (static_cast<long long>(count) * 100 + 1) / total;
    if (p > 100) p = 100;
    // update accepts negative counts, which would otherwise give a negative percentage.
    if (p < 0) p = 0;
    return int(p);
}

bool progress_record::take(frame& out) {
    std::lock_guard<std::mutex> lock(m_);
    if (total_ <= 0) return false;
    out.new_phase = title_changed_;
    out.title = title_changed_ ? label_ : std::string();
    out.busy = busy_;
    out.percent_mode = percent_mode_;
    out.count = count_;
    out.total = total_;
    out.percent = percent_of(count_, total_);
    title_changed_ = false;
    dirty_.store(false, std::memory_order_release);
    return true;
}

progress_record::frame progress_record::peek() const {
    std::lock_guard<std::mutex> lock(m_);
    frame f;
    f.new_phase = title_changed_;
    // Unlike take, this gives the label whether or not the title is new, and clears nothing.
    f.title = label_;
    f.busy = busy_;
    f.percent_mode = percent_mode_;
    f.count = count_;
    f.total = total_;
    f.percent = percent_of(count_, total_);
    return f;
}

// The status records of a problem page.
#include "gui/pages/pagerecords.h"

// Keeps one snapshot that writers change piece by piece and readers copy whole. Each accepted
// change moves the serial number under the same lock, so a copy from read() carries the serial
// that belongs to its contents. Handles, panes and traces count from 1 and are shifted to vector
// indexes here; a call turned away by its range test leaves the serial alone.
void page_records::clear_report() {
    std::lock_guard<std::mutex> lock(m_);
    s_.lines.clear();
    ++s_.serial;
}

// The handle is the line count after the append, so the first line gets 1. After clear_report()
// the numbers start again, and a handle kept from before may then name a new line.
int page_records::report(const char* label, const char* value) {
    std::lock_guard<std::mutex> lock(m_);
    s_.lines.push_back(line{label ? label : "", value ? value : ""});
    ++s_.serial;
    return int(s_.lines.size());
}

void page_records::report_value(int handle, const char* value) {
    std::lock_guard<std::mutex> lock(m_);
    // With three lines, handles 1 to 3 pass, while 0 and 4 return.
    if (handle < 1 || std::size_t(handle) > s_.lines.size()) return;
    s_.lines[std::size_t(handle - 1)].value = value ? value : "";
    ++s_.serial;
}

void page_records::report_line(int handle, const char* label, const char* value) {
    std::lock_guard<std::mutex> lock(m_);
    if (handle < 1 || std::size_t(handle) > s_.lines.size()) return;
    s_.lines[std::size_t(handle - 1)] = line{label ? label : "", value ? value : ""};
    ++s_.serial;
}

void page_records::set_threads(int count) {
    std::lock_guard<std::mutex> lock(m_);
    s_.threads = count;
    ++s_.serial;
}

void page_records::set_idle(bool idle) {
    std::lock_guard<std::mutex> lock(m_);
    s_.idle = idle;
    ++s_.serial;
}

void page_records::progress_start(const char* label, int steps) {
    std::lock_guard<std::mutex> lock(m_);
    s_.progress_label = label ? label : "";
    s_.progress_steps = steps > 0 ? steps : 1;
    s_.progress_count = 0;
    ++s_.serial;
}

void page_records::progress_step(int n) {
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(m_);
    // The sum is not capped: 8 and then 5 of 10 steps leave 13.
    s_.progress_count += n;
    ++s_.serial;
}

void page_records::progress_idle() {
    std::lock_guard<std::mutex> lock(m_);
    s_.progress_label.clear();
    s_.progress_steps = 100;
    s_.progress_count = 0;
    ++s_.serial;
}

void page_records::clear_panes() {
    std::lock_guard<std::mutex> lock(m_);
    s_.panes = 0;
    s_.captions.clear();
    ++s_.serial;
}

void page_records::set_panes(int panes) {
    std::lock_guard<std::mutex> lock(m_);
    s_.panes = panes > 0 ? panes : 0;
    // Captions of remaining panes are kept: going from 2 to 4 adds two empty ones, going to 1
    // drops the second.
    s_.captions.resize(std::size_t(s_.panes));
    ++s_.serial;
}

void page_records::set_caption(int pane, const char* caption) {
    if (pane < 1) return;
    std::lock_guard<std::mutex> lock(m_);
    // Only the caption list grows here, not the pane count, so it can be longer than the count.
    if (s_.captions.size() < std::size_t(pane)) s_.captions.resize(std::size_t(pane));
    s_.captions[std::size_t(pane - 1)] = caption ? caption : "";
    ++s_.serial;
}

void page_records::start_convergence(int traces) {
    std::lock_guard<std::mutex> lock(m_);
    s_.convergence.assign(std::size_t(traces > 0 ? traces : 0), {});
    ++s_.serial;
}

bool page_records::convergence_last_x(int trace, float& x) const {
    std::lock_guard<std::mutex> lock(m_);
    if (trace < 1 || std::size_t(trace) > s_.convergence.size()) return false;
    const auto& t = s_.convergence[std::size_t(trace - 1)];
    // An empty trace gives 0 and true; for a missing trace x is left untouched.
    x = t.empty() ? 0.0f : t.back().first;
    return true;
}

void page_records::convergence_push(int trace, float x, float y) {
    std::lock_guard<std::mutex> lock(m_);
    if (trace < 1 || std::size_t(trace) > s_.convergence.size()) return;
    s_.convergence[std::size_t(trace - 1)].emplace_back(x, y);
    ++s_.serial;
}

std::uint64_t page_records::serial() const {
    std::lock_guard<std::mutex> lock(m_);
    return s_.serial;
}

page_records::snapshot page_records::read() const {
    std::lock_guard<std::mutex> lock(m_);
    // The copy is made before the lock is released.
    return s_;
}

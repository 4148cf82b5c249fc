// The report record's writers and readers.
#include "status/report.h"

#include <cstdio>

#include "base/text/bstring.h"

// Stores label and value pairs as lines numbered from 1. Passing 0 appends a line and returns its
// number, which the caller passes again to rewrite it; the typed variants format their value and
// go through here. Readers get copies made under the lock, and take also clears the dirty flag.
int report_record::report(int n, const char* label, const char* value) {
    std::lock_guard<std::mutex> lock(m_);
    // A number past the last line is refused, not appended; the returned 0 is never a line number.
    if (n < 0 || n > int(lines_.size())) return 0;
    if (n == 0) {
        lines_.push_back(line{label ? label : "", value ? value : ""});
        n = int(lines_.size());
    } else {
        line& l = lines_[std::size_t(n - 1)];
        // When rewriting, null keeps the old part, so a value can change without repeating its
        // label.
        if (label) l.label = label;
        if (value) l.value = value;
    }
    dirty_.store(true, std::memory_order_release);
    return n;
}

int report_record::report_int(int n, const char* label, int v) {
    char text[24];
    std::snprintf(text, sizeof text, "%d", v);
    return report(n, label, text);
}

int report_record::report_double(int n, const char* label, double v) {
    // The temporary string lives until report returns, long enough for its characters to be
    // copied.
    return report(n, label, bstring::double_text(v, 7, true).c_str());
}

int report_record::report_int_pair(int n, const char* label, int a, int b) {
    char text[48];
    std::snprintf(text, sizeof text, "%d,%d", a, b);
    return report(n, label, text);
}

void report_record::clear(int n) {
    std::lock_guard<std::mutex> lock(m_);
    if (n < 1) n = 1;
    if (std::size_t(n - 1) < lines_.size()) lines_.resize(std::size_t(n - 1));
    dirty_.store(true, std::memory_order_release);
}

void report_record::show_threads(int n) {
    std::lock_guard<std::mutex> lock(m_);
    threads_ = n;
}

int report_record::threads() const {
    std::lock_guard<std::mutex> lock(m_);
    return threads_;
}

int report_record::count() const {
    std::lock_guard<std::mutex> lock(m_);
    return int(lines_.size());
}

int report_record::reserved() const {
    std::lock_guard<std::mutex> lock(m_);
    return reserved_;
}

bool report_record::reserve() {
    std::lock_guard<std::mutex> lock(m_);
    // The reservation only grows, and true tells the caller that it just did.
    if (int(lines_.size()) <= reserved_) return false;
    reserved_ = int(lines_.size());
    return true;
}

std::vector<report_record::line> report_record::lines() const {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
}

std::vector<report_record::line> report_record::take() {
    std::lock_guard<std::mutex> lock(m_);
    dirty_.store(false, std::memory_order_release);
    return lines_;
}

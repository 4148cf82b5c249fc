// The legend record's setters.
#include "status/legend.h"

#include <algorithm>

// Guards the legend texts, the shown count and the target flag with one mutex; both setters raise
// the version while still holding it, and get copies the whole view under it, so a copy never
// mixes two changes.
legend_record::legend_record() {
    for (auto& t : v_.texts) t = "This is a dialog to explain status plots.";
}

void legend_record::set_text(int k, const char* text) {
    if (k < 0 || k >= max_lines) return;
    std::lock_guard<std::mutex> lock(m_);
    v_.texts[std::size_t(k)] = text ? text : "";
    version_.fetch_add(1, std::memory_order_acq_rel);
}

void legend_record::post(int n, bool target) {
    std::lock_guard<std::mutex> lock(m_);
    v_.shown = std::clamp(n, 0, max_lines);
    v_.target = target;
    version_.fetch_add(1, std::memory_order_acq_rel);
}

legend_record::view legend_record::get() const {
    std::lock_guard<std::mutex> lock(m_);
    return v_;
}

// The plot panel records of a problem page.
#include "gui/pages/pagerecords.h"

void page_records::clear_panes() {
    std::lock_guard<std::mutex> lock(m_);
    s_.panes = 0;
    s_.captions.clear();
    ++s_.serial;
}

void page_records::set_panes(int panes) {
    std::lock_guard<std::mutex> lock(m_);
    s_.panes = panes > 0 ? panes : 0;
    s_.captions.resize(std::size_t(s_.panes));
    ++s_.serial;
}

void page_records::set_caption(int pane, const char* caption) {
    if (pane < 1) return;
    std::lock_guard<std::mutex> lock(m_);
    if (s_.captions.size() < std::size_t(pane)) s_.captions.resize(std::size_t(pane));
    s_.captions[std::size_t(pane - 1)] = caption ? caption : "";
    ++s_.serial;
}

std::uint64_t page_records::serial() const {
    std::lock_guard<std::mutex> lock(m_);
    return s_.serial;
}

page_records::snapshot page_records::read() const {
    std::lock_guard<std::mutex> lock(m_);
    return s_;
}

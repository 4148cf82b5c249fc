// What a run shows in its problem page's plot panel, kept apart from the widgets.
//
// The solver thread writes the plot panel's pane count and captions through
// the page's run host; the panel reads a copy on a timer and lays its panes
// out again when the serial number has moved.  Every field is read and
// written under the record's lock.  (The status column's report lines,
// progress and convergence traces are the status panel's own records.)
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The plot panel records of one problem page.
class page_records {
public:
    // A copy of everything, taken under the lock.
    struct snapshot {
        int panes = 0;                      // panes of the plot panel
        std::vector<std::string> captions;  // caption of pane k at index k - 1
        std::uint64_t serial = 0;           // moves on every change
    };

    // Empties the plot panel (its pane count and captions).
    void clear_panes();
    // The plot panel gets the given pane count.
    void set_panes(int panes);
    // Sets the caption of pane k (1-based; the list grows to it).
    void set_caption(int pane, const char* caption);

    // The serial number of the last change.
    std::uint64_t serial() const;
    snapshot read() const;

private:
    mutable std::mutex m_;
    snapshot s_;
};

// The plot kind names and the masks of the export family.
#include "plots/plotkinds.h"

// Indexed by kind code, so the order must follow plotkind::code; a missing entry would be a null
// pointer.
const char* const plot_kind_names[plotkind::count] = {
    "noplot",      "lineout",     "gridplot1",      "gridplot",  "gridplot3", "contourplot",
    "surfaceplot", "vectorplot",  "flowplot",       "historyplot", "summaryplot", "modesummaryplot",
    "cdfexport",   "tecpexport",  "tblexport",      "xferexport",  "vtkexport", "vtklinexport",
};

namespace {
// Counts from the top bit: kind 12 gives bit 19, 0x80000. k must lie in 0 to 31 for a valid shift.
constexpr std::uint32_t kind_bit(int k) { return std::uint32_t(1) << (31 - k); }
}  // namespace

const std::uint32_t plot_kind_masks[plotkind::count] = {
    kind_bit(0),  kind_bit(1),  kind_bit(2),  kind_bit(3),  kind_bit(4),  kind_bit(5),
    kind_bit(6),  kind_bit(7),  kind_bit(8),  kind_bit(9),  kind_bit(10), kind_bit(11),
    kind_bit(12), kind_bit(13), kind_bit(14), kind_bit(15), kind_bit(16), kind_bit(17),
};

const std::uint32_t plot_export_mask =
    kind_bit(12) | kind_bit(13) | kind_bit(14) | kind_bit(15) | kind_bit(16) | kind_bit(17);

const char* plot_kind_name(int kind) {
    return kind >= 0 && kind < plotkind::count ? plot_kind_names[kind] : "?";
}

// The range is tested first, so a code outside the table gives false without being used as an
// index.
bool is_export_kind(int kind) {
    return kind >= 0 && kind < plotkind::count && (plot_kind_masks[kind] & plot_export_mask) != 0;
}

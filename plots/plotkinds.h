// The plot kind codes: what a plot record draws or writes.
//
// Every plot request of the PLOTS, MONITORS and HISTORIES sections carries
// one of these codes.  Codes 12 to 17 are the export family: they write
// files only, never a picture.  Membership of the family is tested through
// one 32-bit mask per kind (kind k has only bit 31 - k set) and the export
// mask, the OR of the masks of kinds 12 to 17.
#pragma once

#include <cstdint>

// The plot kind codes.
namespace plotkind {
enum code : int {
    noplot = 0,            // never made by the reader
    lineout = 1,           // ELEVATION
    gridplot1 = 2,         // GRID(f)
    gridplot = 3,          // GRID(f, g)
    gridplot3 = 4,         // GRID(f, g, h)
    contourplot = 5,       // CONTOUR
    surfaceplot = 6,       // SURFACE
    vectorplot = 7,        // VECTOR
    flowplot = 8,          // never made by the reader
    historyplot = 9,       // HISTORY
    summaryplot = 10,      // SUMMARY
    modesummaryplot = 11,  // MODE_SUMMARY
    cdfexport = 12,        // CDF
    tecpexport = 13,       // TECPLOT and ACUMESH
    tblexport = 14,        // TABLE
    xferexport = 15,       // TRANSFER
    vtkexport = 16,        // VTK
    vtklinexport = 17,     // VTKLIN
    count = 18
};
}  // namespace plotkind

// The system's names of the kinds, by code.
extern const char* const plot_kind_names[plotkind::count];
// One mask per kind: kind k has bit 31 - k.
extern const std::uint32_t plot_kind_masks[plotkind::count];
// The OR of the masks of the export kinds 12 to 17.
extern const std::uint32_t plot_export_mask;

// The name of a kind ("?" outside 0..17).
const char* plot_kind_name(int kind);
// Whether the kind is one of the exports (12 to 17).
bool is_export_kind(int kind);

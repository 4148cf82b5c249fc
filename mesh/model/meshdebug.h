// The mesh debug display: a picture of a troubled spot of a mesh, shown
// while the user is asked whether to continue or to stop and edit.
//
// A show operation (on the solver thread that found the fault) takes the
// spot (a cell, up to three nodes, or the whole mesh), copies what the
// picture needs out of the mesh into a picture record (coloured segments
// and node labels), renders it into the debug drawing and asks the
// Edit/Continue question through the message service.  The picture record
// sits behind a lock; the plot pane that repaints while the question is open
// replays it (`draw_cells`, `draw_edges`) and never reads the mesh, which the
// solver thread may change again as soon as the question is answered.  The
// picture is cleared on both ways out of the question.
#pragma once

#include <string>
#include <vector>

#include "base/containers/bvector.h"
#include "numeric/geometry/dbox.h"
#include "numeric/geometry/dpoint.h"

class coremesh;
class drawing;
struct viewspec;

namespace meshdebug {

// One coloured line of a picture.
struct segment {
    dpoint3 a, b;  // ends
    int color;     // palette index
};

// One node label.
struct label {
    dpoint3 at;        // position
    std::string text;  // node number
    int size;          // text size
};

// What a show operation drew: the cell view or the edge view.
struct picture {
    int view = 0;                   // 0 none, 1 cell view, 2 edge view
    dbox3 box;                      // framed box
    std::vector<segment> segments;  // lines in drawing order
    std::vector<label> labels;      // labels in drawing order
};

// Points the display at a run's debug drawing and view (null: none).
void set_drawing(drawing* d, viewspec* view);
// Points the display at no drawing when it points at d (its owner is going).
void release_drawing(const drawing* d);
// Shows a cell (red), its face neighbours (green) and the cells around its vertices (gray75), then asks.
void show_cell(coremesh* m, int cell, const char* message);
// Shows up to three nodes (joined pairwise with connect) and the cells around them, then asks.
void show_nodes(coremesh* m, int count, int n1, int n2, int n3, bool connect, const char* message);
// show_cell with a segment a-b in blue.
void show_segment(coremesh* m, int cell, const dpoint3& a, const dpoint3& b, const char* message);
// Shows every live cell's edges, then asks.
void show_mesh(coremesh* m, const char* message);
// Shows the cells whose code equals code (blue 2, magenta 1, gray75 else), then asks.
void show_cells_by_code(coremesh* m, const bvector& codes, int code, const char* message);
// Shows the mesh with the face edges between flagged nodes in magenta, then asks.
void show_node_flags(coremesh* m, const bvector& flags, const char* message);

// Renders the current cell-view picture into d through the view (GUI repaint); false when none.
bool draw_cells(drawing& d, viewspec& view);
// Renders the current edge-view picture; false when none.
bool draw_edges(drawing& d, viewspec& view);
// A copy of the current picture (view 0 when none).
picture current();
// Clears the picture.
void clear();

}  // namespace meshdebug

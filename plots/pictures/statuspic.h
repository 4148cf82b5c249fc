// Status pictures: what the mesh pane shows while a run builds and solves.
//
// While the domain is built the mesh pane (pane 0 of a problem page) shows
// the domain outline; once a mesh exists, the mesh with the outline over
// it; after every refinement the solvers ask for the recorded picture
// again, which shows the refined mesh.  A status_picture is the run's
// status drawing (attached to pane 0, drawn in the grid style) with the
// state that draws the last picture again.  Solution control makes one per
// run and calls these operations on the solver thread; the domain builder
// and the mesh builders reach them through their run hosts.
// Three-dimensional pictures (the layered domain and the visible surface of
// a volume mesh) are not drawn: mode 3 leaves the picture as it is.
#pragma once

#include <cstdint>
#include <string>

#include "drawing/drawing.h"
#include "numeric/geometry/dpoint.h"

class Mutex;
class coremesh;
class domain;

// The run's status drawing and the state of its last picture.
class status_picture {
public:
    status_picture() = default;
    status_picture(const status_picture&) = delete;
    status_picture& operator=(const status_picture&) = delete;

    // What the picture shows.
    enum shown_kind : int { shows_nothing = 0, shows_domain = 1, shows_mesh = 2 };

    drawing canvas;                     // the status drawing (pane 0's picture once attached)
    // ---- what the run lends (not owned) ----
    Mutex* plot_lock = nullptr;         // the run's plot lock, held while a mesh is drawn (null: none)
    const domain* dom = nullptr;        // the run's domain, which show_status draws again
    std::string xname = "x", yname = "y";  // the first two coordinate names (axis titles)
    std::uint8_t paintgrid = 1;         // "PAINTGRID": cells painted in their region's colour
    // ---- the state of the last picture ----
    shown_kind shown = shows_nothing;
    const coremesh* mesh = nullptr;     // the mesh shown (null: none)
    int mode = 0;                       // the mesh picture's dimension
    std::string title;                  // the picture's title ("" none)
    bool has_point = false;             // a point is highlighted with "X"
    dpoint3 point;                      // the highlighted point
    int colors = 0;                     // the colour count of painted cells (0: the domain's region count)
    int fixed_color = 0;                // a colour index for every cell (0: by region)
};

namespace doplot {
// Draws the domain outline (black) over the domain's box with the title at
// the top left and an "X" at the point (null: none), publishes it and
// records it as the status picture.
void status_domain(status_picture& s, const domain& dom, const char* title, const dpoint3* point);
// Draws the mesh (mode 0: the mesh's own dimension) at its node positions
// over its box, cells painted in their region's colour under "PAINTGRID"
// (else wire sides), then the domain outline in black and the title;
// publishes it and records it.  A one-dimensional mesh (mode 1) and a
// three-dimensional picture (mode 3, not built) leave the drawing and the
// state as they are.  colors and fixed_color as in status_picture.
void status_mesh(status_picture& s, const coremesh& mesh, int mode, const char* title, int colors, int fixed_color);
// Draws the recorded picture again: the domain, or the recorded mesh as it
// is now (refined meshes show their new cells) with the domain outline in
// "gray90"; nothing when no picture was drawn.
void show_status(status_picture& s);
}  // namespace doplot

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
// A three-dimensional mesh (mode 3) is shown as the visible surface of its
// selected regions and layers through the status view; the surface is kept,
// so that turning the view (the rotate window, on the GUI thread) draws it
// again without reading the mesh, which the solver may be changing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/containers/lvector.h"
#include "drawing/drawing.h"
#include "drawing/surfplot.h"
#include "drawing/viewrequest.h"
#include "numeric/geometry/bounds.h"
#include "numeric/geometry/dpoint.h"
#include "plots/pictures/turnview.h"

class Mutex;
class coremesh;
class domain;
class domainspec;

namespace doplot3 {
// A line of a three-dimensional picture kept for drawing again: its palette colour and points.
struct space_curve {
    int color = 0;
    std::vector<dpoint3> points;
};
}  // namespace doplot3

// The run's status drawing and the state of its last picture.
class status_picture : public turnable_picture {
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
    // The domain of the last domain picture: the run's own, or a surface or
    // layer domain of the layered build, which may be gone before the next
    // picture (only the run's own is drawn again).
    const domain* picture_dom = nullptr;
    const coremesh* mesh = nullptr;     // the mesh shown (null: none)
    int mode = 0;                       // the mesh picture's dimension
    std::string title;                  // the picture's title ("" none)
    bool has_point = false;             // a point is highlighted with "X"
    dpoint3 point;                      // the highlighted point
    int colors = 0;                     // the colour count of painted cells (0: the domain's region count)
    int fixed_color = 0;                // a colour index for every cell (0: by region)
    // ---- three-dimensional pictures ----
    viewspec view;                      // the status view, which the rotate window turns
    std::string zname = "z";            // the third coordinate name
    lvector regions, layers;            // the plan regions and layers a 3-D picture shows (empty: all)
    std::unique_ptr<surfplot> surface;  // the visible surface of the last 3-D picture (null: none)
    std::vector<doplot3::space_curve> curves;  // the lines of the last layered-domain picture
    boundsrec curve_bounds;             // their box
    std::function<void(bool)> set_rotatable;  // tells pane 0 whether its picture turns (lent by the run; may be empty)

    // Withdraws the picture from pane 0's rotation.
    ~status_picture() override;
    // The status view.
    viewspec current_view() override { return view; }
    // Sets the status view and draws the kept surface through it (the plot
    // lock is the caller's: the rotate window holds it while it is open).
    void turn(const viewspec& v) override;
};

namespace doplot {
// Draws the domain outline (black) over the domain's box with the title at
// the top left and an "X" at the point (null: none), publishes it and
// records it as the status picture.  A layered domain is drawn in three
// dimensions through the status view, and pane 0 then turns.
void status_domain(status_picture& s, const domain& dom, const char* title, const dpoint3* point);
// Draws the mesh (mode 0: the mesh's own dimension) at its node positions
// over its box, cells painted in their region's colour under "PAINTGRID"
// (else wire sides), then the domain outline in black and the title;
// publishes it and records it.  Mode 3 draws the visible surface of the
// regions and layers in s.regions and s.layers through the status view and
// keeps it; pane 0 turns exactly then.  A one-dimensional mesh (mode 1)
// leaves the drawing and the state as they are.  colors and fixed_color as
// in status_picture.
void status_mesh(status_picture& s, const coremesh& mesh, int mode, const char* title, int colors, int fixed_color);
// Draws the recorded picture again: the domain, or the recorded mesh as it
// is now (refined meshes show their new cells) with the domain outline in
// "gray90"; nothing when no picture was drawn.  On the solver thread: it
// reads the mesh.
void show_status(status_picture& s);
// Draws the kept three-dimensional surface (or the layered domain, which no
// longer changes once built) again through the status view, with the title;
// reads no mesh (any thread that holds the plot lock or otherwise excludes
// the solver's status pictures).  Nothing for a two-dimensional picture.
void show_status_view(status_picture& s);
}  // namespace doplot

namespace doplot3 {
// The three-dimensional picture of a mesh: its visible surface (the faces
// of the listed regions and layers that face no listed cell; a surface mesh
// of triangles: all its triangles) collected into `surface`, which is then
// drawn in d's grid list over its box through the view.  Faces are white,
// or with paint in the style's colour of the fixed colour, or of the cell's
// region (by_region) or material among `colors` (0: the region or material
// count; regions are counted from dom when given).  Returns the number of faces.
int mesh_picture(const coremesh& mesh, drawing& d, viewspec& view, surfplot& surface, bool paint, bool by_region,
                 const lvector& regions, const lvector& layers, int colors, int fixed_color, const char* const names[3],
                 const domain* dom);
// Fills the surface with the visible faces of a tetrahedral mesh (see
// mesh_picture): linear faces whole, quadratic faces in four, cubic faces in
// nine, outlined only along the tetrahedron's own face edges.  Plan regions
// and layers of the mesh's regions come from dom (without one: the region
// itself, and layer 0).
void surface_list(const coremesh& mesh, const drawing& d, surfplot& surface, bool paint, bool by_region,
                  int fixed_color, int colors, const lvector& regions, const lvector& layers, const domain* dom);
// Fills the surface with every live triangle of a surface mesh, outlined whole.
void triangle_list(const coremesh& mesh, const drawing& d, surfplot& surface, bool paint, bool by_region,
                   int fixed_color, int colors);
// Draws a kept surface over its box through the view in d's grid list
// (nothing with two vertices or fewer).
void draw_surface(drawing& d, viewspec& view, surfplot& surface);
// The lines of a layered domain's picture: each surface's layout on the
// surface (its heights evaluated along every live edge) in colour s of the
// surface count (from d's style), and a vertical line at each joint between
// one surface and the next; their box in `box`.  Empty without surfaces.
std::vector<space_curve> domain_curves(const domainspec& dom, const drawing& d, boundsrec& box);
// Draws kept lines in d's grid list over the box with the three names
// through the view (nothing without lines).
void draw_curves(drawing& d, viewspec& view, const std::vector<space_curve>& curves, const boundsrec& box,
                 const char* const names[3]);
}  // namespace doplot3

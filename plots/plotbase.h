// Plot geometry records: where a plot request samples its functions.
//
// A plot request (plots/plotrec.h) names what to plot; its plotbase holds
// where: the sample counts, the boundary path, the regions, layers or
// surface it is restricted to, the zoom and frame windows, a cut plane or a
// FROM-TO line, the abscissa trees of array plots and the mapped-grid trees
// of ON GRID.  The reader makes one record per statement (plotbasevector::
// push, plotbase::init), fills it clause by clause, and when the statement
// ends merges it with an earlier record of the same geometry
// (plotbasevector::assign_plot_mesh), so that requests of one geometry share
// one plot mesh.  The record owns every tree it holds.
//
// The plot mesh itself and the work data of its builders (cut-plane frame,
// line walk, vector sample points, selected cells) are added by the plot-mesh
// builder; this header holds what the reader sets and what the sharing test
// compares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "base/containers/bvector.h"
#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "base/text/bstring.h"
#include "base/text/textloc.h"
#include "expr/trees/treevector.h"
#include "expr/records/recordlist.h"
#include "numeric/geometry/dbox.h"
#include "numeric/geometry/plane.h"

class problem_base;
class plotmesh;
class drawing;
struct plotrange;
class compmesh;
class evalcontext;
namespace fem {
class element;
class localize;
}  // namespace fem

// What validating a plot mesh needs of the run.
struct plot_context {
    int dimension = 2;                // the problem's space dimension
    int coord_code = 0;               // coordinate system code (5 XCYLINDER, 6 YCYLINDER)
    std::uint8_t feature_shade = 255; // FEATUREPLOT shade; 255 off
    const char* names[3] = {"x", "y", "z"};  // the coordinate names
    evalcontext* ctx = nullptr;       // the run's evaluation context (zoom and cut-plane trees)
    fem::element* elem = nullptr;     // the run's element record, set up for the mesh's basis (ON GRID)
    fem::localize* point = nullptr;   // the run's local-point record (ON GRID, plot data, vector sampling)
    std::function<void()> tick;       // the run's progress tick (polls for an interrupt); may be empty
    std::uint8_t quiet = 0;           // a batch slave or a silent batch run: no warning boxes or log lines
};

// One plot geometry record.
class plotbase {
public:
    std::int32_t pbasenum = 0;      // the record's own index in the run's vector
    std::int32_t npointx = 0;       // sample count along x: the plot resolution
    std::int32_t npointy = 0;       // sample count along y (0: as npointx)
    std::int32_t npointz = 0;       // sample count along z
    std::int32_t onloop = 0;        // boundary path of a plot along the boundary; 0 none
    std::int32_t onsurface = 0;     // surface of a plot on a surface of a 3-D problem; 0 none
    std::int32_t numgroup = 0;      // a group number (not read by the plot code)
    lvector OnRegion;               // regions the plot is restricted to; empty: all
    lvector OnLayer;                // layers the plot is restricted to (3-D)
    std::uint8_t pvalid = 0;        // the plot mesh fits the current mesh and solution
    std::uint64_t built_for = 0;    // the mark of the computational mesh the plot mesh was built on (0: none)
    std::uint8_t oncutplane = 0;    // a plot on the cut plane cutplanetree = 0
    std::uint8_t zoomed = 0;        // a ZOOM clause was given
    std::uint8_t zoomfit = 0;       // ZOOM without a box: the zoom trees are not evaluated
    std::uint8_t framed = 0;        // a FRAME clause was given: framebox is the shown box
    std::uint8_t fromto = 0;        // a line plot given by FROM and TO points
    std::uint8_t vectors = 0;       // a vector plot: sample points are laid
    std::uint8_t splittable = 0;    // the plot mesh may be refined to the resolution
    std::uint8_t fullgrid = 1;      // the plot covers the whole domain box (cleared by ZOOM boxes and cuts)
    std::uint8_t closed = 0;        // the boundary path of a line plot returns to its start
    std::uint8_t byregion = 0;      // grid plots painted by region
    std::uint8_t arraygrid = 0;     // the plotted argument is an array over the abscissa array xtree
    std::uint8_t matrixgrid = 0;    // the plotted argument is a matrix over its index grid
    std::uint8_t rightnormal = 0;   // along a line, the right-hand normal is used
    std::int32_t normaltag = 0;     // axis closest to the cut plane's normal: 1 x, 2 y, 3 z
    std::int32_t axistag = 0;       // abscissa of a 1-D plot: 0 or 9 the plot position, 1-3 x, y, z
    double cellsize = 0;            // target cell size of a splittable plot mesh
    tree* zxtree = nullptr;         // ZOOM low corner x, y, z (owned)
    tree* zytree = nullptr;
    tree* zztree = nullptr;
    tree* zdxtree = nullptr;        // ZOOM widths in x, y, z (owned)
    tree* zdytree = nullptr;
    tree* zdztree = nullptr;
    double zoombox[6] = {};         // shown box: low x, y, z, high x, y, z (also the ON REGION n box)
    double framebox[6] = {};        // FRAME box: low x, y, z, high x, y, z
    tree* xtree = nullptr;          // first VS tree: abscissa array of array plots (owned)
    tree* ytree = nullptr;          // second VS tree (owned)
    bstring axlabel;                // first VS label (GRID(f): the form's text)
    bstring aylabel;                // second VS label
    bstring filename;               // a file name
    tree* cutplanetree = nullptr;   // the cut plane's equation a - b (owned)
    treevector cutplanenormal;      // its derivatives by x, y and z (owned)
    double pmatrix[7] = {};         // cut plane: 1..3 the plot's x axis in space, 4..6 its y axis
    double pnormal[4] = {};         // cut plane: 1..3 its unit normal
    double pcoef[5] = {};           // cut plane: 1..4 the normalised (a, b, c, d) of a x + b y + c z + d = 0
    double bmatrix[7] = {};         // cut plane: plane (s, t) back to space, rows x, y, z: 1..2, 3..4, 5..6
    dplane cutplane;                // cut plane: unit normal N and offset D0 of N . p = D0
    tree* gonxtree = nullptr;       // ON GRID(f, g): the trees that move the plot grid (owned)
    tree* gonytree = nullptr;
    tree* fromtree = nullptr;       // FROM point (owned)
    tree* totree = nullptr;         // TO point (owned)
    textloc formpos;                // where the plot form stands
    textloc zoompos;                // where the ZOOM clause stands
    problem_base* run = nullptr;    // the run's problem record (not owned)
    std::unique_ptr<plotmesh> pmesh;   // the plot mesh of this geometry (null until built)
    std::unique_ptr<plotmesh> pmesh1;  // a plot mesh being built; replaces pmesh when done
    compmesh* refmesh = nullptr;    // the computational mesh the plot mesh was copied from (not owned)
    bvector selnodes;               // per computational node: selected for the copy
    bvector selcells;               // per computational cell: selected for the copy
    double keepbox[4] = {};         // the shown box widened by 0.1 %: xmin, ymin, xmax, ymax
    double fitbox[4] = {};          // the x-y extent of the plot mesh's plot positions
    int ccorners[5] = {};           // 1..4: computational cells holding the zoom box corners
    int pcorners[5] = {};           // 1..4: the same corners' cells in the plot mesh
    dvector gridx;                  // matrix grid row positions
    dvector gridy;                  // matrix grid column positions
    std::uint8_t feature_shade = 255; // FEATUREPLOT shade of feature lines, from the last validation (255 none)
    std::function<void()> tick;     // the run's progress tick, from the last validation; may be empty
    dpoint3vector vpoints;          // vector plots: the sample points (z 0)
    lvector vcells;                 // vector plots: the plot cell of each sample point
    double vxspace = 0;             // vector plots: sample spacing in x
    double vyspace = 0;             // vector plots: sample spacing in y
    dvector surfweight;             // per plot node: true over projected area of a surface of a 3-D problem
    // ---- elevation paths and line walks (plots/meshes/elevpath.h) ----
    double eleng = 0;               // length of the elevation path
    double edist = 0;               // distance along the path reached by the walk
    dpoint3 epoint1;                // start of a straight path
    dpoint3 epoint2;                // end of a straight path
    dpoint3 edir;                   // unit direction from epoint1 to epoint2
    double qcoef[5] = {};           // 3-D path: 1..4 the second plane holding the path's line
    lvector breaknodes;             // line plot nodes where curves may break (piece ends, material changes)
    lvector sectionnodes;           // line plot nodes bounding the path's sections, first and last included
    dvector nodex;                  // per line plot node: the abscissa of the last elevation drawing

    // An empty record (the plot mesh type is complete only in the implementation).
    plotbase();
    plotbase(const plotbase&) = delete;
    plotbase& operator=(const plotbase&) = delete;
    // Destroys the owned trees.
    ~plotbase();

    // A new statement's geometry: index, first sample count, splittable
    // flag and position; every other selection cleared, fullgrid 1, the
    // zoom box empty (low 1e300, high -1e300).
    void init(int index, int npoints, std::uint8_t split, const textloc& pos);
    // Sets the cut plane to horizontal: normal (0, 0, 1), in-plane axes x and y.
    void flatten();
    // Whether the two records describe the same geometry (the sharing test).
    static bool same_geometry(const plotbase& e, const plotbase& l);
    // Evaluates the zoom trees into zoombox; a box that misses the domain box
    // (x first, then y; no test in 3-D) is a script error at the ZOOM clause.
    void check_zoom(const plot_context& pc, const dbox3& domain_box);
    // Rebuilds the plot mesh from the computational mesh unless it is valid
    // (or a matrix grid, built with its data); returns pvalid.
    int validate_plot_mesh(compmesh& mesh, const plot_context& pc);
    // Builds pmesh as a copy of refmesh: every node and cell (all) or the
    // selected ones; SPACEPOS = POS, HOSTCELL the source cell, neighbours
    // mapped (links to cells not copied become boundary sides).  The
    // computational mesh is only read.  Without lists the node-cell lists
    // are left out (plotmesh::need_nodecells fills them when a step asks).
    void copy_pmesh(bool all, bool lists = true);
    // The axis labels: on a cut plane of a 3-D problem the combinations of
    // the coordinate names along the plot axes, else the names of x and y.
    void fix_labels(int dimension, const char* xname, const char* yname, const char* zname);
    // The abscissa of plot node n by axistag (0, 9: POS x; 1-3: SPACEPOS x, y, z), its log when asked.
    double plot_spot(int n, bool log) const;
    // ---- plot data (the run's evaluation context must be bound to the solution) ----
    // Evaluates the per-region expressions at every plot node, each node
    // once, at its space point located in its first cell's host cell (so it
    // takes that cell's side of a jump); widens the range (reset first
    // unless keep_range); with surface_weights also fills surfweight.
    void build_contour_data(const plot_context& pc, dvector& values, plotrange& range, const treevector& exprs,
                            bool surface_weights, bool keep_range);
    // Evaluates the per-region vector expressions at every plot node; the
    // range is that of the vector lengths.
    void build_vector_data(const plot_context& pc, dpointvector& arrows, plotrange& range, const treevector& exprs);
    // Lays the vector sample grid over fitbox into vpoints and vcells.
    void vector_plot_mesh(const plot_context& pc);
    // Evaluates every item's per-region expressions at the end nodes of a
    // line plot mesh, with the line's tangent and normal; one range for all items.
    void build_line_data(const plot_context& pc, dvector2& data, plotrange& range, const treevector2& exprs);
    // A 1-D grid plot: each node's plot x becomes the expression's value,
    // data[i] = i, the range 0 .. node count.
    void build_meshplot1(const plot_context& pc, dvector& data, plotrange& range, const treevector& exprs);

    // ---- contour drawing ----
    // Draws every level's lines in its colour, labelled by label_number
    // (negative: none, 0: the letter, n > 0: n and the letter), then the boundary.
    void show_contours(drawing& d, const dvector& values, const dvector& levels, dpointvector& label_points,
                       int label_number, FILE* print);
    // Paints each plot cell in the colour bands of the levels, then the boundary.
    void paint_contours(drawing& d, const dvector& values, const dvector& levels, bool fixed);
    // Draws the sides with a positive boundary id: black, feature lines (id 2) in the feature shade.
    void show_boundary(drawing& d) const;

    // ((a * 8 | b) * 2) | (x > 0): a crossing code of the line walk.
    static std::int32_t pack_code(std::int32_t a, std::int32_t b, double x);
    // The three parts of a packed code.
    static void unpack_code(std::int32_t v, std::int32_t& a, std::int32_t& b, std::int32_t& x);
};

// The run's plot geometry records, grown by 32 slots at a time.
class plotbasevector : public record_list<plotbase, 32> {
public:
    // Appends a new record of the run; returns its index.
    int push(problem_base* run);
    // Merges the last record into the first earlier record of the same
    // geometry (the last one is destroyed) and returns that record's index;
    // with no match the last record stays and its index is returned.
    int assign_plot_mesh();
    // Marks every plot mesh for rebuilding (the mesh or the solution changed).
    void invalidate_plotmeshes();
    // Marks the plot meshes of ON GRID plots for rebuilding (their grid follows the solution).
    void invalidate_ongrids();
};

// The plot mesh: the cells a plot is evaluated and drawn on.
//
// A plot mesh is a mesh (mesh/model/coremesh.h) built for one plot geometry: a
// copy of the covered part of the computational mesh, refined, linearised,
// trimmed to a zoom box and split along material interfaces, or the cells
// of a cut, a line or a matrix grid.  The base mesh's POS is where a node is
// drawn; SPACEPOS is where it lies in problem space (where the plotted
// expressions are evaluated), and HOSTCELL names the computational cell
// that holds each plot cell.  The hooks keep both in step with every change
// the base mesh makes (growth, splits, linearisation, compression).
//
// A negative NABOR entry -n is an interface link: cell n lies across the
// side but no longer shares its nodes (replicate2 gave each material its
// own copies), so values may jump there.  In a 2-D plot mesh BDID is 0 for
// no line, 1 for the outer boundary or a material interface, 2 for a
// feature line inside one material.
//
// A plot mesh never shares storage with the computational mesh: builders
// copy what they need, and the computational mesh is never changed.  The
// copy of a large mesh that is drawn as it is leaves out the node-cell
// lists (a list per node, the largest table of a mesh): only the steps
// that edit the mesh (refinement, linearisation, trimming, replication,
// vector sampling) read them, and they ask for them first (need_nodecells).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "base/containers/bvector.h"
#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "mesh/model/coremesh.h"

class domain;
class drawing;

// The mesh of one plot geometry.
class plotmesh : public coremesh {
public:
    dpoint3vector SPACEPOS;      // per node: its position in problem space
    lvector HOSTCELL;            // per cell: the computational cell holding it (0 unmapped)
    bvector PIECEFLAG;           // per node of a line plot: 1 inner, 2 first, 3 last node of a piece
    domain* space = nullptr;     // the problem's domain (not owned)
    bool nodecells_listed = true;  // NODECELLS holds every live cell of each node (false: left empty)

    // An empty plot mesh of basis b over the domain (may be null).
    explicit plotmesh(meshbasis::selector b = 0, domain* d = nullptr);
    ~plotmesh() override;

    // ---- hooks of the base mesh ----
    void print_cell_extra(FILE* f, int c) override;
    int print_node_extra(FILE* f, int n) override;
    void resize_cell_extras() override;
    void trim_cell_extras() override;
    void copy_cell_extras(int dst, int src) override;
    void resize_node_extras() override;
    void new_node_extras() override;
    void copy_node_extras(int dst, int src) override;
    void linearize_extras(lvector2& maps) override;
    void after_split1(const split_record& s) override;
    void after_split2(const split_record& s) override;
    void after_edge_node3(int a, int b, int n, int c) override;
    void after_split3(int x, const std::uint8_t* row, int x2, int prev, int next) override;
    void cell_compress(const lvector& map) override;
    void compress_node_extras(const lvector& map) override;
    int pause_quit(const char* message) override;

    // Fills NODECELLS from the live cells when the copy left them out.
    void need_nodecells();
    // A node at plot and space position p (SPACEPOS = POS); returns its number.
    int new_plot_node(const dpoint3& p, int kindex);
    // Cuts the mesh down to the box (xmin, ymin, xmax, ymax) without new
    // nodes or cells: straddling cells have nodes moved onto the box edge,
    // outside cells are deleted.  Linear triangles only; else nothing.
    void trimbox(const double box[4]);
    // Gives each node shared by cells of different materials one copy per
    // material run around it and turns the interface sides into negative
    // links on both sides.  A mesh of one material is left as it is.
    void replicate2();
    // The integral of a nodal field over the cells, measured in SPACEPOS
    // with the vertex values (lines: trapezoid; triangles: mean times area).
    double plot_integrate(const dvector& field) const;

    // ---- contour lines ----
    // Traces every crossing of the level once (from the boundary, then from
    // material interfaces, then closed loops) and hands each traced line to
    // the sink; a closed loop ends with its first point repeated.
    void contour_lines(const dvector& values, double level, const std::function<void(const dpointvector&)>& sink);
    // Draws the lines of one level with the label; with a print stream
    // also writes them under the title "CONTOUR <label letter> <level>".
    void start_contour(drawing& d, const dvector& values, double level, dpointvector& label_points,
                       const char* label, FILE* print);
    // Traces one line entering cell c through side s (internal to contour_lines).
    void trace_contour(dpointvector& points, const dvector& values, int c, int s, double level, bvector& done);

private:
    // Moves node n of triangle c to the first box corner strictly inside c.
    void corner_node(int n, int c, const double box[4]);
};

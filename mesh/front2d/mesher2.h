// The two-dimensional mesh pipeline and grid builder.
//
// `compmesh2::newmesh` fills a prepared plane domain (joint nodes and the
// boundary node lists laid out) with linear triangles, from the advancing
// front or, for a surface given by a data table, from the table mesh, and
// finishes the result: materials, boundary ids and geometry bases, one-cell
// holes closed, the validity check, midside nodes for quadratic and cubic
// cells, periodic node pairs and cell links, and jump twins.
// `mesher2::grid2d` is the grid stage of a two-dimensional run: it lays out
// the boundary and calls the pipeline.
//
// Between the front and the validity check, the front mesh is finished
// (finish2.h) when the host's RELAX is on: smoothing, long-leg splits and
// diagonal flips; a layered surface first follows its creases.
#pragma once

#include "mesh/front2d/nodefront2.h"
#include "mesh/model/compmesh.h"

// The front's view of a run through its mesh: questions and interrupt
// polls go to the mesh's run, the user spacing is the domain's (the
// domain-wide and the region's mesh-spacing expressions, as the boundary
// layout used them).  A run derives from it to give its GROW2 and NODELIMIT.
class mesh_front_host : public front_host {
public:
    explicit mesh_front_host(compmesh& m) : m_(m) {}
    void pause_quit(const char* message) override;
    void test_interrupt() override;
    drawing* debug_drawing() override;
    bool debug_grid() const override;
    void progress_start(const char* title, int total) override;
    void progress_update(int count) override;
    void report_counts(int nodes, int cells) override;
    double user_spacing(int region, const nvector* exprs, const dpoint3& p, double start) override;
    bool spacing_unset(int region, const nvector* exprs) const override;

private:
    compmesh& m_;
};

namespace compmesh2 {
// Meshes the mesh's domain; false when the front failed (the mesh is left
// as the front left it).  midsides allows the midside step; title names the
// mesh in stop points (may be null); method and relax_flag go to the node
// smoothing; surface is 0 for a plane run.  host gives the front the run's
// spacing expressions and limits (null: the mesh's run alone).
bool newmesh(compmesh& m, int ignored, bool midsides, const char* title, int method, int relax_flag, int surface,
             front_host* host = nullptr);
// Re-derives one triangle's boundary ids, its boundary flag and geometry basis.
void infer_bdid2(compmesh& m, int c);
// Pairs the nodes of periodic edges and links the cells across them.
void map_periodics(compmesh& m);
// Links the boundary side of edge e starting at node a with the side of
// image edge f ending at its image b.
void link_periodic_sides(compmesh& m, int e, int a, int f, int b);
// Raises the linear mesh to basis b (tri6 or tri9) by adding the side nodes.
void midsides2(compmesh& m, meshbasis::selector b);
// The structured triangle mesh over the data grid of a tabulated surface.
void tablemesh(compmesh& m, const char* title, int surface);
}  // namespace compmesh2

namespace mesher2 {
// Builds the run's triangle mesh from its domain; returns 6, the analysis
// stage.  A failure raises the script error "Mesh Generation Failed".
int grid2d(compmesh& m, front_host* host = nullptr);
}  // namespace mesher2

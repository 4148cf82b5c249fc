// What the computational mesh and the grid builders need of the run that
// owns them.  The run's problem-data record lies above the mesh library; it
// implements this interface and hands it to the meshes it creates.  Every
// service has a default that suits a mesh made without a run (tests, the
// fronts' scratch meshes): no interrupts, questions through the message
// service, no periodic node list, the linear line basis.
#pragma once

#include "base/containers/lvector.h"
#include "mesh/model/cellshape.h"
#include "numeric/geometry/dpoint.h"

class ServiceThreadVector;
class compmesh;
class domain;
class mesh_import;
class drawing;
class evalcontext;

// The run as the mesh sees it.
class mesh_run {
public:
    virtual ~mesh_run() = default;
    // Polls the run: a pause waits, an abort or stop leaves by exception.
    virtual void test_interrupt() {}
    // Shows a problem and lets the user continue or end the run; the default
    // asks through the message service (Edit ends the run).
    virtual int pause_quit(const char* message);
    // ---- warnings of the build ----
    // A warning the build goes on past (a setting it cannot honour); the
    // default writes it to the log stream.
    virtual void warn(const char* message);
    // The nodes whose values the run ties to their periodic images (null: none).
    virtual const lvector* periodic_nodes() const { return nullptr; }
    // Tells the run that node compression renumbered the nodes (old-to-new
    // map, 0 for removed), so that node numbers it keeps follow.
    virtual void nodes_renumbered(const lvector& map) { (void)map; }
    // The same for cell compression.
    virtual void cells_renumbered(const lvector& map) { (void)map; }
    // The run's basis code (the one-dimensional builder's cell basis).
    virtual meshbasis::selector basis_code() const { return meshbasis::lin2; }
    // The run's mesh-density setting "NGRID".
    virtual int ngrid() const { return 10; }
    // The evaluation context of point evaluations (null: none).
    virtual evalcontext* eval_context() { return nullptr; }
    // The switch "BREAKS".
    virtual bool breaks() const { return false; }
    // The mesh of surface s of a layered domain (null: none).
    virtual const compmesh* surface_mesh(int s) const { (void)s; return nullptr; }
    // Reports that surface s + 1 of a layered domain lies below surface s
    // (by gap) at plan point p; the build goes on when the run does.  The
    // default passes the report to pause_quit.
    virtual void cross_layers(int s, dpoint p, double gap);
    // Builds the domain's mesh-density features (the edges' spacing samples)
    // for about ngrid cells across the domain before meshing; a run calls
    // the domain's build with its settings.  The default leaves the samples
    // as they are (a caller that built them already).
    virtual void build_features(domain& d, int ngrid) { (void)d, (void)ngrid; }
    // Starts the node status plot afresh with its two traces (nodes, cells).
    virtual void node_plot_reset() {}
    // Appends one point to each trace of the node status plot at the next x.
    virtual void node_plot_add(double nodes, double cells) { (void)nodes, (void)cells; }
    // The run's debug drawing, where the mesh builders show their trouble
    // spots before they ask (null: none, nothing is drawn).
    virtual drawing* debug_drawing() { return nullptr; }
    // The debug switch "GRID": the builders show each stage and ask.
    virtual bool debug_grid() const { return false; }
    // The level of the debug switch "REFINE" (0 off).
    virtual int debug_refine() const { return 0; }
    // The share of dead nodes or cells beyond which refinement compacts the mesh ("DEADSHARE").
    virtual double dead_share() const { return 0.5; }
    // Starts the progress box with a label and a total.
    virtual void progress_start(const char* label, int total) { (void)label, (void)total; }
    // Sets the progress count.
    virtual void progress_update(int count) { (void)count; }
    // Advances the progress count by a step.
    virtual void progress_increment(int step) { (void)step; }
    // Shows the mesh's node and cell counts in the run's status lines.
    virtual void report_counts(int nodes, int cells) { (void)nodes, (void)cells; }
    // Whether the run shows only the domain and its mesh.
    virtual bool domain_only() const { return false; }
    // The transfer file whose mesh the run starts from (null: the mesh is generated).
    virtual const mesh_import* mesh_source() const { return nullptr; }
    // The run starts at the imported time and with the imported time step (each when read).
    virtual void transfer_time(bool has_time, double time, bool has_step, double step) {
        (void)has_time, (void)time, (void)has_step, (void)step;
    }
    // The run's worker pool, which the checks of a large mesh share out (null: none).
    virtual ServiceThreadVector* worker_pool() const { return nullptr; }
    // Shows a built or imported mesh as the run's status picture (the default shows nothing).
    virtual void status_mesh(const compmesh& m, const char* title) { (void)m, (void)title; }
};

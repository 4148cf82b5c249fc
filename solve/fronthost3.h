// The run as the three-dimensional front and the layered build see it: the
// script's GROW2, GROW3, EXCLUDERANGE, RELAX, RELAX3 and NODELIMIT, its
// MESH_SPACING expressions, the debug switch GRID3, and the run's
// questions, progress, interrupt poll and status lines through the mesh's
// run.
#pragma once

#include "mesh/front3d/nodefront3.h"
#include "mesh/layered/mesher3.h"
#include "mesh/model/compmesh.h"
#include "reader/runcontrol.h"

class run_front3_host : public front3_host {
public:
    // spec gives the values of the problem's spacing expressions (null: none).
    run_front3_host(compmesh& m, const runcontrol& run, const domainspec* spec) : m_(m), run_(run), spec_(spec) {}
    double grow() const override { return run_.grofac > 0 ? run_.grofac : 0.3; }
    double grow3() const override { return run_.grow3 > 0 ? run_.grow3 : 0.25; }
    double exclude_range() const override { return run_.excluderange > 0 ? run_.excluderange : 0.5; }
    int relax3_method() const override { return run_.relax3; }
    bool relax() const override { return run_.relax != 0; }
    int node_limit() const override { return run_.nodelimit > 0 ? run_.nodelimit : 40000000; }
    bool debug_grid3() const override;
    void pause_quit(const char* message) override;
    void test_interrupt() override { m_.test_interrupt(); }
    drawing* debug_drawing() override { return m_.pde ? m_.pde->debug_drawing() : nullptr; }
    void progress_start(const char* title, int total) override;
    void progress_update(int count) override;
    void report_counts(int nodes, int cells) override;
    // The front's debug pictures and its sheet links: LINKHALT, LINKMOVIE,
    // SHOWREGION, SHOWVERTEX, SHOWVERTEX2 and SHEETLINKS.
    bool link_halt() const override { return run_.debug[dbg::linkhalt] != 0; }
    bool link_movie() const override { return run_.debug[dbg::linkmovie] != 0; }
    int show_region() const override { return run_.debug_counter[dbg::showregion]; }
    int show_vertex() const override { return run_.debug_counter[dbg::showvertex]; }
    int show_vertex2() const override { return run_.debug_counter[dbg::showvertex2]; }
    bool sheet_links_on() const override { return run_.sheetlinks != 0; }
    // LINKCHECK: every link of the front is checked for vertices inside cells.
    bool link_check_on() const override { return run_.debug[dbg::linkcheck] != 0; }
    double spacing_value(int k, const dpoint3& p) override;

private:
    compmesh& m_;
    const runcontrol& run_;
    const domainspec* spec_;
};

// The settings of the layered build from the run's.
layeredmesh::build3_settings build3_settings_of(const runcontrol& run, bool domain_only);

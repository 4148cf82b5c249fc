// The run's host of the three-dimensional front and of the layered build.
#include "solve/fronthost3.h"

bool run_front3_host::debug_grid3() const { return run_.debug[dbg::grid3d] != 0; }

void run_front3_host::pause_quit(const char* message) {
    // Without a problem attached to the mesh the base class handles the message, whereas progress
    // and counts are simply dropped.
    if (m_.pde) m_.pde->pause_quit(message);
    else front3_host::pause_quit(message);
}

void run_front3_host::progress_start(const char* title, int total) {
    if (m_.pde) m_.pde->progress_start(title, total);
}

void run_front3_host::progress_update(int count) {
    if (m_.pde) m_.pde->progress_update(count);
}

void run_front3_host::report_counts(int nodes, int cells) {
    if (m_.pde) m_.pde->report_counts(nodes, cells);
}

// Without a domain specification the spacing is 1e300, large enough to set no practical limit.
double run_front3_host::spacing_value(int k, const dpoint3& p) { return spec_ ? spec_->spacing_at(k, p, 0) : 1e300; }

layeredmesh::build3_settings build3_settings_of(const runcontrol& run, bool domain_only) {
    layeredmesh::build3_settings s;
    // A setting that is zero or negative counts as not given and takes the default.
    s.ngrid = run.ngrid > 0 ? run.ngrid : 10;
    s.aspect = run.aspect > 0 ? run.aspect : 2;
    s.gridarc = run.gridarc > 0 ? run.gridarc : 30;
    s.grow3 = run.grow3 > 0 ? run.grow3 : 0.25;
    // This must follow grow3, whose settled value is the fallback: with both unset, grofac becomes
    // 0.25.
    s.grofac = run.grofac > 0 ? run.grofac : s.grow3;
    s.bend_fraction = run.bend_fraction;
    s.proximity = run.proximity != 0;
    s.regular = run.regular_mesh != 0;
    s.domain_only = domain_only;
    s.print_grid = run.print_grid != 0 || run.debug[dbg::grid3d] != 0;
    s.debug_domain = run.debug[dbg::domain] != 0;
    return s;
}

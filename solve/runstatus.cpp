// The run's status pictures in the mesh pane (solve/runstatus.h).
#include "solve/runstatus.h"

#include "plots/pictures/statuspic.h"
#include "plots/plotrun.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace runstatus {

// Pane 0 is looked up through the thread's host, and every early exit happens before the canvas is
// touched, so shown() keeps its earlier answer.
void attach(pdedat& p) {
    QV_TRACE("runstatus::attach");
    status_picture& s = p.status_pic;
    PlotWindow* w = p.thread ? p.thread->host()->pane_window(p.thread, 0) : nullptr;
    if (!w) return;
    s.canvas.attach(w, &p.styles[stylefamily::grid]);
    // The lock and the domain are lent by address from the record, so a later change to p.domain
    // needs no new attach.
    s.plot_lock = &p.status_mutex;
    s.dom = &p.domain;
    // Names count from 1; with two coordinates, x and y are set and zname is left alone.
    if (p.coord_names.count() >= 1) s.xname = p.coord_names[1].c_str();
    if (p.coord_names.count() >= 2) s.yname = p.coord_names[2].c_str();
    if (p.coord_names.count() >= 3) s.zname = p.coord_names[3].c_str();
    s.paintgrid = p.run.paintgrid;
    // Pane 0 turns while it shows a three-dimensional picture; the picture withdraws itself when it goes.
    PDEThread* t = p.thread;
    // t cannot be null here: without a thread, w was null and the function has returned.
    run_host* host = t->host();
    // s is captured by reference, so the record must outlive this callback and stay at its
    // address.
    s.set_rotatable = [t, host, &s](bool on) { host->turnable(t, 0, on ? &s : nullptr); };
}

bool shown(const pdedat& p) { return p.status_pic.canvas.window != nullptr; }

void show_domain(pdedat& p, const domain& d, const char* title) {
    if (shown(p)) doplot::status_domain(p.status_pic, d, title, nullptr);
}

void show_mesh(pdedat& p, const compmesh& m, const char* title) {
    if (shown(p)) doplot::status_mesh(p.status_pic, m, 0, title, 0, 0);
}

void redraw(pdedat& p) {
    if (shown(p)) doplot::show_status(p.status_pic);
}

}  // namespace runstatus

// ---- the hosts of the domain and the mesh builders ----

void pdedat::mesh_link::status_mesh(const compmesh& m, const char* title) { runstatus::show_mesh(p_, m, title); }

void pdedat::domain_link::status_domain(const ::domain& d, const char* title) {
    runstatus::show_domain(p_, d, title);
}

void pdedat::domain_link::status_domain_at(const ::domain& d, const char* title, dpoint at) {
    const dpoint3 mark{at.x, at.y, 0};
    // Calls doplot directly because show_domain passes no mark.
    if (runstatus::shown(p_)) doplot::status_domain(p_.status_pic, d, title, &mark);
}

void pdedat::domain_link::debug_domain(const ::domain& d, const char* title, bool pause) {
    if (!p_.run.debug[dbg::domain]) return;
    runstatus::show_domain(p_, d, title);
    // Not tied to shown(): with the debug switch on, a run without a pane still reaches this call.
    if (pause) p_.pause_quit(title, false);
}

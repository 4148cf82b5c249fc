// A host that halts a run (as the Halt button does, with "Dump for Restart"
// on or off, or by a stop-menu code) inside the work that follows an
// accepted state, keeping a copy of the last state the run accepted.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "idlerun.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"

namespace runtests {

// Halts the run inside the work that follows an accepted state: once the
// trigger is reached the host keeps every state the run accepts (the status
// line "Time" of a time step, the convergence point of a Newton step) and
// asks for the halt at the `delay`-th progress or convergence report after
// the trigger (convergence reports count unless count_points is off), which
// comes from within a later Newton step or time step.
class halting_host : public quiet_host {
public:
    double halt_at_time = -1;  // the status line "Time" at or past this (time runs)
    int halt_at_point = 0;     // the n-th Newton step's convergence point (steady runs)
    int delay = 1;             // reports after the trigger until the halt
    bool dump = false;         // "Dump for Restart" at the halt
    bool at_once = false;      // halt at the first progress report (the grid stage)
    int stop_code = 0;         // a stop-menu code in place of the halt (103 "Finish Timestep")
    bool count_points = true;  // convergence reports count toward the delay
    bool armed = false, requested = false;
    dvector2 accepted;         // the last values the run accepted (a step finished after the request too)
    double accepted_time = 0;
    std::vector<std::string> boxes;  // the information boxes shown

    int report(PDEThread* t, const char* label, const char* value) override {
        int h = quiet_host::report(t, label, value);
        if (halt_at_time >= 0 && std::string(label) == "Time" && std::atof(value) >= halt_at_time) keep(t);
        return h;
    }
    void convergence_push(PDEThread* t, int trace, float x, float y) override {
        quiet_host::convergence_push(t, trace, x, y);
        if (trace == 1 && halt_at_point > 0 && ++points_ >= halt_at_point) {
            keep(t);
            return;
        }
        if (count_points) inside(t);
    }
    void progress_start(PDEThread* t, const char* label, int steps) override {
        quiet_host::progress_start(t, label, steps);
        inside(t);
    }
    void progress_step(PDEThread* t, int n) override {
        quiet_host::progress_step(t, n);
        inside(t);
    }
    void info_box(PDEThread* t, const char* caption, const char* text) override {
        boxes.push_back(text);
        quiet_host::info_box(t, caption, text);
    }

private:
    int points_ = 0, seen_ = 0;
    // An accepted state after the trigger: kept, the last one too when a step
    // in progress at the halt request still finishes and is accepted.
    void keep(PDEThread* t) {
        armed = true;
        const pdedat& p = *t->record();
        accepted.Create(p.values.count());
        for (int v = 1; v <= p.values.count(); ++v) accepted[v].copy_serial(p.values[v]);
        accepted_time = p.time;
    }
    void inside(PDEThread* t) {
        if (at_once) armed = true;
        if (!armed || requested || ++seen_ < delay) return;
        requested = true;
        t->dump_restart = dump ? 1 : 0;
        if (stop_code > 0)
            t->set_stop_code(stop_code);
        else
            t->request(4);
    }
};

}  // namespace runtests

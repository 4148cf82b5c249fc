// The solve stage of a time-dependent run.
//
// `timsolve::time_stage` checks the time range, maps the equations of the
// mesh, sets the start values (the initial values, the mesh refined until
// it resolves them, their value conditions, SMOOTHINIT), and
// runs the time stepper (solve/time/timestep.h) from STARTTIME to ENDTIME with
// the run's settings and its equation groups as PDE sets; the run is the
// stepper's host: the evaluator's time, the fits, interrupts and stop
// codes, the halt condition of the TIME section, the step lines of the run
// log, the status lines, the spatial error of each step with the regridding
// it calls for, and the plots due at each step.  The run's values (the evaluator's
// solution) take each accepted state, and only accepted states, so whatever
// reads or dumps them after a halt or a stop sees the last accepted step.
#pragma once

class pdedat;

namespace timsolve {

// The solve stage of a time-dependent run; returns the next run state.
int time_stage(pdedat& p);
// Refines the mesh (REGRID on, at most INITGRIDLIMIT passes, below ten times
// the start's node count and NODELIMIT) while the start values do not
// resolve the initial-value expressions to XERRLIM: per cell the
// difference of the integrals of their squares, scaled per variable; the
// start values are evaluated again on each new mesh.  The start values are
// measured before the value conditions are imposed on them: where initial
// and boundary values disagree (a body at 1 cooled by 0 on its faces) no
// mesh resolves the jump, refining only moves it into thinner cells, and
// SMOOTHINIT is what blurs it.  Returns the overall error of the last pass.
double resolve_initial(pdedat& p, double t0);
// The value conditions imposed on the run's values at t0 (the nodes of
// plain VALUE conditions take the condition's value; coupled ones are left).
void impose_values(pdedat& p, double t0);
// SMOOTHINIT (on by default): each time-dependent variable's start values
// become their L2 fit smoothed by a gradient term of the SMOOTHINIT length
// (a negative length is replaced by a tenth of the mean cell edge); the
// nodes of value conditions keep their values.
void smooth_initial(pdedat& p, double t0);
// A time-dependent run whose ENDTIME is not after its STARTTIME (also one
// that gives no end time) is a script error at END, before any step.
void check_range(const pdedat& p);

// Draws the plot groups due at time t in the cycle (the FOR clauses' times
// passed by t + dt / 100, their cycle intervals reached; every one once a
// halt request is pending), or only the monitors; the histories too when
// AUTOHIST is set and something was drawn.
void showplots(pdedat& p, double t, double dt, int cycle, bool monitors_only);
// Draws every plot group that is not a monitor group, due or not.
void forceplots(pdedat& p);

}  // namespace timsolve

// The run stages and the run settings.
//
// A run is a fixed sequence of stage operations, each a function of the
// run's record that returns the run state the solver thread runs next:
// parse, grid, analyse, solve, final plots, next stage, and the endings stop
// and close.  This module also holds the run settings' completion
// (`preset` before the script is read, `sizes` when the grid stage begins),
// the plot output start and the eigenvalue file.  A stage whose subsystem
// is not built yet says so: it raises the error code `rt_not_built` with a
// message naming the stage, which ends the run with that message in the run
// log and the exit code of an unbuilt stage.
#pragma once

#include <string>

#include "solve/pdedat.h"

// The error code of a stage that is not built yet.
inline constexpr int rt_not_built = 3;

namespace control {

// ---- stages (each returns the next run state) ----
int do_parse(pdedat& p);
// Reads the script into the record: RUN_GRID, or RUN_CLOSE when it cannot be read.
int parse_file(pdedat& p);
int do_gridgen(pdedat& p);
int do_analyze(pdedat& p);
int do_runjob(pdedat& p);
int do_finalplots(pdedat& p);
int do_nextstage(pdedat& p);
int do_stop(pdedat& p, int state);
int do_close(pdedat& p);

// ---- helpers of the stages ----
// Restamps the run's start and forms the header and date texts.
void build_header(pdedat& p);
// The mesh's debug flag from the print switch "GRID".
void set_debug(pdedat& p);
// Fills the plot-axis names the script left empty.
void aliases(pdedat& p);
// Pane and group numbers of the plot records; the plot-file header at stage 1.
void initialize_plots(pdedat& p);
// The domain review of a run started to show its domain, or with "DOMAIN"
// debugging (nothing otherwise): each region, then the whole domain, in the
// mesh pane, each picture followed by the run's Continue/Edit pause.
void review_domain(pdedat& p, const domain& d);
// Writes the plot-file header.
void plot_header(pdedat& p);
// Writes folder + name + ".eig"; raises "Can't open Eigenvalue File".
void eig_write(pdedat& p);
// Writes the restart file of a halted run: the run's variables (nodal, then
// scalar) at every node of the mesh, by material, in the transfer format, named folder +
// problem name + ".rst"; tells the user where it is (an information box,
// and the run log).  Returns the file's full name, "" when none was written.
std::string restart_dump(pdedat& p);

// ---- run settings ----
// Writes every default into the fresh record before the script is read.
void preset(pdedat& p);
// Completes the settings from the parsed problem and builds the status lines.
void sizes(pdedat& p);
// The parameter number of a named definition, 0 when the script defines none.
int find_magic(pdedat& p, const char* name);
// The worker count of a THREADS value: 1 to 8.
int clamp_threads(int n);

}  // namespace control

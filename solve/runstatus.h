// The run's status pictures in the mesh pane.
//
// A run with a window draws its status pictures on the mesh pane (pane 0 of
// its problem page): the domain once it is built, the mesh once it is
// generated or imported, and the mesh again after every refinement and
// every move of a moving mesh.  The record's status picture
// (plots/pictures/statuspic.h) is attached to the pane when the run's plots
// are set up; a run without a mesh pane (a hidden run, a record without a
// thread) draws nothing, so that its cost and its results stay as they are.
#pragma once

class compmesh;
class domain;
class pdedat;

namespace runstatus {
// Attaches the record's status drawing to the mesh pane with the grid
// style, and lends it the plot lock, the domain, the coordinate names and
// "PAINTGRID"; without a mesh pane the status pictures stay off.
void attach(pdedat& p);
// Whether the run draws status pictures (its status drawing has a pane).
bool shown(const pdedat& p);
// The domain picture (nothing when the pictures are off).
void show_domain(pdedat& p, const domain& d, const char* title);
// The mesh picture (nothing when the pictures are off).
void show_mesh(pdedat& p, const compmesh& m, const char* title);
// The last picture again, after the mesh changed (nothing when the pictures are off).
void redraw(pdedat& p);
}  // namespace runstatus

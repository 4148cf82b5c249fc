// Initial values of a run.
//
// Before a run is solved every unknown needs a starting value: a steady
// run starts Newton iteration from the values the script's INITIAL VALUES
// give (0 where it gives none).  Each nodal variable's value at a node is
// the average, over the cells around the node in which the variable
// exists, of that cell region's initial-value expression evaluated at the
// node pulled slightly into the cell (so an expression that jumps across a
// region boundary is evaluated on each side); a mesh-moving variable starts
// at its node's coordinate.  A large mesh's cells evaluate on the run's
// worker pool; the averages take the values in cell order, so any worker
// count gives the same values bit for bit.  A later stage keeps the previous stage's
// values unless it regrids or reinitialises.
#pragma once

class pdedat;

namespace init {

// The entry of the solve stage: the start values of the run at time t0.
void initial_val(pdedat& p, double t0);
// The nodal values from the initial-value expressions, averaged per node.
void init_ss(pdedat& p, double t0);

}  // namespace init

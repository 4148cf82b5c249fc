// The Tecplot export: the run's mesh split into straight cells with the
// items' nodal values in the Tecplot ASCII finite-element point format, one
// zone per material (named by the material's named region, else "MATERIAL
// n"), so a node on a material interface is written in each of its
// materials' zones with that material's values.  "ACUMESH" writes the same
// to its own extension and, in three dimensions, tags each tetrahedron's
// sides with the surfaces they lie on.  Under MERGE (the default) later
// outputs append their zones, with their time in time-dependent runs.
#pragma once

class plotrec;
class plot_run;

namespace exporter {

// One output of a "TECPLOT" or "ACUMESH" export.
void tecp_export(plotrec& rec, plot_run& run);

}  // namespace exporter

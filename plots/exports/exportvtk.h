// The VTK exports: the run's mesh with the items' nodal values in the
// legacy VTK ASCII format ("VTK": the mesh's own cells, quadratic ones
// included; "VTKLIN": the mesh split into straight cells).  Every material
// is its own set of points, so a node on a material interface is written
// once per material with that material's values; each cell carries its
// material as cell data.
#pragma once

class plotrec;
class plot_run;

namespace exporter {

// The VTK cell type of a mesh basis (lin2 3, lin3 21, tri3 5, tri6 22, tet4 10, tet10 24); 0 when VTK has none.
int vtk_cell_type(int basis);
// Position (1-based) in the cell's node list of the k-th node VTK expects (k = 1 .. nodes per cell).
int vtk_node_slot(int basis, int k);
// One output of a "VTK" export: the computational mesh; a cubic basis is
// reported ("VTK format does not support selected basis") and nothing written.
void vtk_export(plotrec& rec, plot_run& run);
// One output of a "VTKLIN" export: the mesh split into linear cells.
void vtklin_export(plotrec& rec, plot_run& run);

}  // namespace exporter

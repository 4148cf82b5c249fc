// The transfer file writer: a solved problem handed to a later run.
//
// The transfer file is the system's own text format for carrying a solved
// problem into another run: the topology of the problem domain (joints,
// edges, faces, regions), the computational mesh split into one group per
// material, and the values of the export's items at every node of every
// group.  It serves the TRANSFER export of the plot sections and the
// restart file that a halted run writes (the run's variables, each as
// itself, in a file named after the problem with ".rst").  The transfer
// reader of a later run reads it back (TRANSFER, TRANSFERMESH,
// TRANSFERMESHTIME).
//
// Real numbers are written with the shortest digits that read back to the
// same double (C locale), so a run continued from the file starts from
// exactly the state that was written.  The file is written under a
// temporary name and renamed when complete.
#pragma once

#include <string>

class plotrec;
class plot_run;

namespace exporter {

// Writes the transfer file of the export record and leaves its full name in
// rec.export_name.  Without FILE the name is the script's base name, "_",
// the record's two-digit list number, the run's suffix (none when the record
// has no plot-geometry record) and ".dat".  A file that cannot be opened or
// written is reported through the run ("Can't Open TRANSFER Output File"),
// not thrown; a live cell without a material raises "Zero material index".
// Returns whether the file was written.
bool transfer_export(plotrec& rec, plot_run& run);

// A real number as the transfer file writes it: a blank or "-", then the
// shortest digits that read back to the same double; magnitudes below
// 1e-300 are written as 0.
std::string transfer_number(double v);

}  // namespace exporter

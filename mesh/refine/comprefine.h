// The adaptive refinement pass and the merges that undo earlier splits.
//
// Between solution passes the run adapts its computational mesh to the
// error measures of the last solution: `comprefine::refine` merges groups of
// cells whose errors lie far below the merge threshold back into the cells
// they were split from, splits the cells whose errors exceed the split
// threshold, largest error first, while the live node count stays within the
// node limit, repeats while it keeps splitting, and compacts the mesh when
// the merges left enough dead entries behind.  The splits are those of
// refine.h; a merge is driven only by the split history (SPLITNODE), so it
// can never coarsen the generated mesh itself: the cells of one split merge
// back when the last code of each names the same split node, and the merge
// restores their rows, neighbours and boundary ids exactly as they were.
#pragma once

#include "base/containers/dvector.h"

class compmesh;
class coremesh;

namespace comprefine {
// One refinement pass: merges below merge_threshold (when merge is set),
// splits above split_threshold under node_limit, cycles, compaction; returns
// the cells removed by merges plus the splits started.
int refine(compmesh& mesh, double split_threshold, double merge_threshold, int node_limit, bool merge);
// The live cells whose MEASURE lies above split_threshold or below merge_threshold.
int count_splits(compmesh& mesh, double split_threshold, double merge_threshold);
// Merges the line cell c back with its split partner; the cells removed (0 or 1).
int merge1(compmesh& mesh, int c, double merge_threshold);
// Merges the triangle group of c's last split (with its periodic image); cells removed (0, 1 or 2).
int merge2(compmesh& mesh, int c, double merge_threshold);
// Whether the two cells at line node m are the mergeable halves of one split.
bool node_mergeable1(compmesh& mesh, int m, double merge_threshold);
// Whether the two or four cells at triangle node m are the mergeable children of one split.
bool node_mergeable2(compmesh& mesh, int m, double merge_threshold);
// Nodes of the mesh less the dead ones, counted now.
int live_nodes(const coremesh& mesh);
}  // namespace comprefine

namespace corerefine {
// The live cells c with errors[c] above split_threshold or below merge_threshold.
int count_splits(coremesh& mesh, double split_threshold, double merge_threshold, const dvector& errors);
// Undoes the line split at node m; returns 1.
int merge1(coremesh& mesh, int m);
// Undoes the split of a triangle alone at m (two cells); returns 1.
int merge2_tri3(coremesh& mesh, int m);
int merge2_tri6(coremesh& mesh, int m);
int merge2_tri9(coremesh& mesh, int m);
// Undoes the pair split at m (four cells); returns 2.
int merge4_tri3(coremesh& mesh, int m);
int merge4_tri6(coremesh& mesh, int m);
int merge4_tri9(coremesh& mesh, int m);
}  // namespace corerefine

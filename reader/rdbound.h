// The state of the BOUNDARIES section that the domain actions share between
// reductions: where the reader stands (region block, path, segment), the
// joints the path has reached, the spline being read, the condition lists
// collected for the following segments, points and region surfaces, the
// periodic clause in force and the mesh-spacing numbers.  The actions
// (rdomain.cpp paths and regions, rdbcs.cpp conditions, rdarcs.cpp arcs)
// turn them into domain records and condition tags in the problem's domain.
#pragma once

#include <vector>

#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/text/bstringvector.h"
#include "base/text/textloc.h"

class idrec;
class parse_pde;
class domainspec;
struct parsevalue;

// The boundary reader state.
struct boundary_state {
    int surface = 0;        // the surface qualifier in force; 0 none
    int nsurfaces = 1;      // surfaces of the extrusion; 1 in one and two dimensions
    int curperiodic = 0;    // the pairing opened for the segment being read; 0 none
    int curloop = 0;        // the path being read; 0 outside a path
    int startjoint = 0;     // the path's first joint (or a node point's joint)
    int curjoint = 0;       // the joint the path has reached
    lvector splinejoints, splineedges;  // the spline segment being read
    int bcseq = 0;          // sequence word of the conditions being read
    bool infeature = false; // the current region is a FEATURE
    textloc regionpos;      // the keyword that opened the current block
    textloc mappos;         // the first MAP clause of a periodic pairing (refused at END); no position: none
    bstringvector pathlabels;   // path labels: names,
    lvector labelloops;         // their loops,
    std::vector<bool> labelactive;  // and whether each is open
    // Conditions.
    int bcvar = 0, npointbcs = 0, bckind = 0, lookupkind = 0;
    idrec* lookuprec = nullptr;
    textloc bcpos;          // the kind form of the condition being read
    nvector mergescratch;   // a tag's list copied for merging
    lvector mergelayers;    // layers named by MERGE in the region's paths
    nvector2 segbcs, pointbcs, regionbcs, globalbcs, segsurfbcs;  // condition lists (one per surface)
    int segspacing = 0;     // the mesh-spacing number for the following segments
    nvector seglayerspacing, segsurfspacing;  // layer- and surface-qualified spacing numbers
    bool started = false;   // BOUNDARIES was read
    textloc extrusionpos;   // the EXTRUSION keyword: the position of the surfaces of its list form

    // Empties the state for a new section.
    void reset();
};

namespace rdomain {
// Whether the domain actions build records: a problem record is bound (a
// reader bound to none reads the section for its grammar only).
bool building(parse_pde& r);
// The domain of the reader's problem record.
domainspec& domain_of(parse_pde& r);
// The variable number of the name in the cell (a Variable, VariableArray,
// ComplexVariable or VectorVariable), noting its kind and record;
// "The name of a VARIABLE is required" at the name otherwise.
int varnum(parse_pde& r, parsevalue& name);
// Empties the path and segment condition lists (the region lists return to the section's).
void clear_bc(parse_pde& r);
// Enters a path edge (signed number) at the position: loop, edge record, periodic list, conditions.
void log_seg(parse_pde& r, int e, const textloc& pos);
// Attaches the waiting point conditions to the joint.
void apply_pointbcs(parse_pde& r, int joint);
// Merges list `from` into the tag's list and returns the tag of the result;
// a conflict is the condition-conflict error at pos.
int merge_into_tag(parse_pde& r, int tag, const nvector& from, const textloc& pos);
// Raises the negative-radius error for a point the cylindrical system refuses.
void check_joint(parse_pde& r, double x, double y, const textloc& pos);
}  // namespace rdomain

namespace rdomain3 {
// At the end of BOUNDARIES: two constant surfaces listed upside down bound
// no volume wherever a region is present in their layer.
void check_order(parse_pde& r);
}  // namespace rdomain3

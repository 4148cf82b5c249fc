// The evaluation sets of a run's fits and the mesh nodes of its named points.
//
// An integral or boundary position of a script may be restricted to parts
// of the domain named in its call (INTEGRAL(u, 'plate'), BINTEGRAL(u,
// 'outer', 'plate')): region names, boundary paths, features and the word
// "ALL".  The mapping turns the selector names and numbers of a fit request
// into its evaluation sets (regions, boundaries) over the run's domain, and
// reports a name that means nothing or a selection that is empty.  Named
// points (POINT parameters) are tied to the mesh node of a domain joint
// lying at them, so that values there are read at the node.
#pragma once

#include <cstdint>
#include <vector>

#include "base/containers/ivector.h"
#include "expr/trees/treevector.h"

class constraint;
class pdedat;
class tree;
struct fit_request;

// The evaluation sets of one fit: one flag per region, per edge and per face of a layered domain (index number - 1).
struct fit_cover {
    std::vector<std::uint8_t> regions;
    std::vector<std::uint8_t> boundaries;
    std::vector<std::uint8_t> faces;
    // Whether face f is in the set.
    bool face(int f) const { return f >= 1 && std::size_t(f) <= faces.size() && faces[std::size_t(f - 1)]; }
    // Whether region r, or edge e, is in the set.
    bool region(int r) const { return r >= 1 && std::size_t(r) <= regions.size() && regions[std::size_t(r - 1)]; }
    bool boundary(int e) const {
        return e >= 1 && std::size_t(e) <= boundaries.size() && boundaries[std::size_t(e - 1)];
    }
};

namespace fitting {

// Flags of the selector names a mapping has matched (index = position; null: not kept).
using selector_marks = std::vector<std::uint8_t>;

// The region named at selector position k (1..3): 0 for "ALL" or no name;
// script errors "Can't Find Region %s" (when required) and "%s Does not Enclose a REGION".
int check_fit_region(pdedat& p, const fit_request& f, int k, bool required, selector_marks* used = nullptr);
// The boundary path named at position k; 0 when none ("Can't Find Boundary %s" when required).
int check_fit_path(pdedat& p, const fit_request& f, int k, bool required, selector_marks* used = nullptr);
// The feature's region record named at position k; 0 for "ALL" or no name ("Can't Find
// FEATURE %s" when required; "%s Does not Label a BOUNDARY" for a region when required).
int check_fit_feature(pdedat& p, const fit_request& f, int k, bool required, selector_marks* used = nullptr);
// The layer named at position k of a layered domain; 0 for "ALL" or none ("Can't Find Layer %s" when required).
int check_fit_layer(pdedat& p, const fit_request& f, int k, bool required, selector_marks* used = nullptr);
// The surface (between layers) named at position k; 0 when none ("Can't Find Surface %s" when
// required); the name is left unmatched.
int check_fit_surface(pdedat& p, const fit_request& f, int k, bool required);
// 2 for "UPPER", 1 for "LOWER" at position k (both matched), else 0.
int check_fit_upper(const fit_request& f, int k, selector_marks* used = nullptr);
// The regions of a volume integral (in a layered domain by region and
// layer); an empty selection asks Continue or Abort (a run without dialogs
// aborts) unless BLINDINTEGRALS.
void map_fit_regions(pdedat& p, const fit_request& f, fit_cover& out);
// The edges (and beside them the regions) of a boundary integral or boundary position in two dimensions.
void map_fit_boundaries(pdedat& p, const fit_request& f, fit_cover& out);
// The faces (and beside them the regions) of a surface integral or boundary
// position of a layered domain: a surface between layers (its layer above,
// or below with "LOWER"), a boundary path's sidewalls (in one layer), a
// region's outer faces, or the domain's outside; a name no check matches is
// "The Selector %s is Undefined"; an empty selection is asked about as for
// the regions, faces first.
void map_fit_faces(pdedat& p, const fit_request& f, fit_cover& out);
// The sets of every fit of the run (covers[k - 1] for fit k); fits of other kinds cover everything.
void map_fits(pdedat& p, std::vector<fit_cover>& covers);
// Sizes and clears the constraint's four sets, then adds the sets of every
// integral its tree refers to (through parameters too; time integrals add nothing).
void map_constraint_fits(pdedat& p, constraint& c);
// Adds the sets of the integrals of the tree to the constraint's sets.
void find_integrals(pdedat& p, constraint& c, const tree* t);
// For every POINT parameter: the mesh node of the last domain joint at its point, or 0.
void tag_movable_points(pdedat& p);
// For each point tree whose tag is positive: the tag becomes the mesh node of
// the last domain joint at the point, or 0 (also when that node does not fit
// in a tag, so that a tag never names another node); other tags stay.
void tag_movable_atpoints(pdedat& p, const treevector& points, ivector& tags);

}  // namespace fitting

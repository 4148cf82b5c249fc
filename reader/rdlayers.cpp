// The layer and surface forms of a layered domain (the EXTRUSION section and
// the LAYER and SURFACE qualifiers of the BOUNDARIES section) as a one- or
// two-dimensional script meets them.  Such a script has a single placeholder
// surface and no layer, so every one of these forms is a script error there
// rather than a silent change of meaning.  In a three-dimensional script the
// forms are read for their grammar only, since the layered domain is not
// built from the script yet.
#include "base/runtime/rtexception.h"
#include "reader/grammar/pdeactions.h"
#include "reader/rdpde.h"
#include "reader/rdproblem.h"

namespace {

// Whether the script is a layered three-dimensional one.
bool layered(parse_pde& r) { return r.data().dimension == 3; }

// An extrusion keyword: legal in three dimensions only.
void extrusion_start(parse_pde& r, parsevalue& kw) {
    if (!layered(r)) Thrower::parse_error(kw.pos, "Illegal in 2D Geometry");
    r.unbuilt();
}

// A qualifier by number: no layer and no surface exists to name.
void qualifier(parse_pde& r, parsevalue& tag, parsevalue& n) {
    if (!layered(r)) Thrower::parse_error(n.pos, "Bad Layer Number");
    tag.pos = n.pos;
    r.unbuilt();
}

// A qualifier by name: no name is declared.
void named_qualifier(parse_pde& r, parsevalue& tag, parsevalue& name, const char* message) {
    if (!layered(r)) Thrower::parse_error(name.pos, message);
    tag.pos = name.pos;
    r.unbuilt();
}

}  // namespace

void rdomain3::extrusion(parse_pde& r, parsevalue& kw) { extrusion_start(r, kw); }
void rdomain3::pextrusion(parse_pde& r, parsevalue&, parsevalue& kw) { extrusion_start(r, kw); }
void rdomain3::apextrusion(parse_pde& r, parsevalue&, parsevalue& kw) { extrusion_start(r, kw); }
void rdomain3::layertag(parse_pde& r, parsevalue& tag, parsevalue& n) { qualifier(r, tag, n); }
void rdomain3::surfacetag(parse_pde& r, parsevalue& tag, parsevalue& n) { qualifier(r, tag, n); }
void rdomain3::layername(parse_pde& r, parsevalue& tag, parsevalue& name) {
    named_qualifier(r, tag, name, "Unknown Layer Name");
}
void rdomain3::surfacename(parse_pde& r, parsevalue& tag, parsevalue& name) {
    named_qualifier(r, tag, name, "Unknown Surface Name");
}

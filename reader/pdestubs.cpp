// The actions of the grammar whose sections are not read yet: each only
// records that it was reached (parse_pde::unbuilt).  An action moves out of
// this file into its module when its section is built.
#include "reader/grammar/pdeactions.h"
#include "reader/rdpde.h"

void rdomain3::alignmesh(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain3::cylindersurf(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::endextrud(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain3::labelayer(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::laydefine1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::laydefine2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::named_layer(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::named_zsurface(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::namedz0(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::nextlayer(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::planesurf(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::spheresurf(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::voidlayer(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::zsurface(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::mergelayer(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }

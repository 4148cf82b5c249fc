// The actions of the grammar whose sections are not read yet: each only
// records that it was reached (parse_pde::unbuilt).  An action moves out of
// this file into its module when its section is built.
#include "reader/pdeactions.h"
#include "reader/rdpde.h"

void rdomain3::alignmesh(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain3::apextrusion(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::cylindersurf(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::endextrud(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain3::extrusion(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain3::labelayer(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::laydefine1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::laydefine2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::layername(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::layertag(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::named_layer(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::named_zsurface(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::namedz0(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::nextlayer(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::pextrusion(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::planesurf(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::spheresurf(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::surfacename(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::surfacetag(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::voidlayer(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain3::zsurface(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::aperflag(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::applybc(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arcc(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arcc1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arccangle(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arccenter(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arcctilt1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arcctilt1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arcctopoint(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arcr(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arcrtopoint(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arcstopoint(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::arctoptop(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::barepoint1(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::barepoint2(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::barepoint3(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::bcfreeze(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::bcoff(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::bevel(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::bmerge(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::boundstart(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::constpoint(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::contactbc(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::defpoint(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::defpoint1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::defpoint3(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::degtorad(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::dtbc(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::endbdry(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::endregion(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::endsegment(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::endspline(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::fillet(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::fixedpoint(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::globalize(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::inactive1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::inactivevar(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::inactivevar2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::limitexclude(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::limitfeature(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::limitregion(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::linearray(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::linematrix(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::mergelayer(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::meshdens(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::meshspace(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::moreline(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::moreloop(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::morespline(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::nameregion(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::namestart(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::natbc(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::nodepoint(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::oldname(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pathendlabel(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pathlabel(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::perflag(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::periodic1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::periodic2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::periodic3(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::periodicmap(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointbcs(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointcontact(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointcontact1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointload(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointload1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointperiodic(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointvalue(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointvalue1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointvelocity(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::pointvelocity1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::radtodeg(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::segkey(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::setdir(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::setradius(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::splinearray(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::splinematrix(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::startexclude(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::startfeature(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::startline(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::startpoint(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::startregion(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::startspline(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::tagregion(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::tofinish(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::tofinisherr(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::tofinisherr2(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::topoint(parse_pde& r, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::usepoint(parse_pde& r, parsevalue&) { r.unbuilt(); }
void rdomain::usepoint2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::valbc(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::varindex(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void rdomain::velocitybc(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::blockmod(parse_pde& r, parsevalue&) { r.unbuilt(); }
void tables::blockmod2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::coordrange1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::coordrange2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::coordrange3(parse_pde& r, parsevalue&) { r.unbuilt(); }
void tables::modtabledefx(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::modtableq(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::modtabulatex(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::modtabulatex(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::simplextable(parse_pde& r, parsevalue&) { r.unbuilt(); }
void tables::smoothmod(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::splinemod(parse_pde& r, parsevalue&) { r.unbuilt(); }
void tables::splinetable1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::table1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::table2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::tabledef1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::tabledef2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::tabledefx(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::tableq(parse_pde& r, parsevalue&, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void tables::tabulate0(parse_pde& r, parsevalue&) { r.unbuilt(); }
void tables::tabulate1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void transfer::needfilename(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void transfer::transfer1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void transfer::transfer2(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void transfer::transfermesh1(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void transfer::transfermesht(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }
void transfer::transferx(parse_pde& r, parsevalue&, parsevalue&, parsevalue&) { r.unbuilt(); }

// The surface and layer domains of a layered domain: the plan holds every
// region of every layer; surface domain s holds the regions present on
// surface s with its joints lifted to the surface, layer domain L the
// regions present in layer L.  Each is copied from the plan with the
// qualifiers of its layer or surface and analysed as a two-dimensional
// domain.
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layered.h"

using layered::holds;
using layered::row;

namespace {

// Enters edge e of the plan and its end joints in D's lists.
void include_edge(const domain& plan, domain& D, int e) {
    // Out-of-range edge numbers are skipped, so a loop entry of 0 adds nothing. The plan's own
    // numbers are listed here; domain_copy turns them into numbers local to D.
    if (e < 1 || e > plan.edges.count) return;
    const edgerec& E = plan.edges[e];
    D.edgelist.enlist(e);
    if (E.joint1 > 0) D.jointlist.enlist(E.joint1);
    if (E.joint2 > 0) D.jointlist.enlist(E.joint2);
}

// Copies plan region r into D with its loops, edges and joints listed; returns its number there.
int include_region(const domain& plan, domain& D, int r) {
    const regionrec& R = plan.regions[r];
    int q = D.regions.copy_region(R);
    regionrec& Q = D.regions[q];
    // The link back to the plan is what later steps use to look up merge and align lists and to
    // test points, since q and r differ as soon as one plan region is absent from D.
    Q.baseregion = r;
    Q.name.copy(R.name);
    for (int l = 1; l <= R.loops.count(); ++l) {
        int lp = R.loops[l];
        // A loop number outside the plan's table is left out of looplist. The region still carries
        // it until domain_copy maps it to 0 and compacts the list.
        if (lp < 1 || lp > plan.loops.count) continue;
        D.looplist.enlist(lp);
        const lvector& le = plan.loops[lp].edges;
        // Loop entries are signed by direction of travel, so the sign is dropped to reach the edge
        // record.
        for (int k = 1; k <= le.count(); ++k) include_edge(plan, D, std::abs(le[k]));
    }
    return q;
}

// Moves the surface trees of index r to index q (the trees at q destroyed).
void move_sheet(treevector& v, int r, int q) {
    // Nothing moves when the region kept its number, or when either index lies outside the tree
    // table.
    if (q == r || r > v.count || q > v.count) return;
    v.replace(q, v[r]);
    // Ownership has passed to slot q, so slot r is emptied; otherwise two slots would hold the
    // same tree.
    v[r] = nullptr;
}

}  // namespace

// Returns 1 if at least one region in the list has kind includereg, otherwise 0. The caller uses
// that as the live state of the edge or joint named by kind and number, which also appear in the
// error text.
int domainspec::region_check(const domain& D, const lvector& list, const char* kind, int number, const textloc& at) {
    int found = 0;
    for (int k = 1; k <= list.count(); ++k) {
        int r = list[k];
        // The upper bound is tested before D.regions[r] is read below. Entries under 1 raise no
        // error; they simply don't count as a region.
        if (r > D.regions.count) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "%s %d has referenced an illegal Region number.\nThis may indicate improper overlaying of regions.",
                          kind, number);
            Thrower::parse_error(at, text);
        }
        if (!found && r >= 1 && D.regions[r].kind == includereg) found = 1;
    }
    return found;
}

// Fills surface domain s and, for s > 1, layer domain s - 1 with regions and with lists of plan
// loops, edges and joints. domain_copy later builds the records from those lists, so this must run
// first, and sheet_funs before it, because the trees moved here are the ones it made per plan
// region.
void domainspec::domain_inclusions(int s) {
    QV_TRACE("domainspec::domain_inclusions");
    domain& SD = surfdomains[s];
    domain* LD = s > 1 ? &layerdomains[s - 1] : nullptr;
    SD.dimension = 2;
    SD.jointlist.set_count(0);
    SD.edgelist.set_count(0);
    SD.looplist.set_count(0);
    if (LD) {
        LD->dimension = 2;
        LD->jointlist.set_count(0);
        LD->edgelist.set_count(0);
        LD->looplist.set_count(0);
    }
    for (int r = 1; r <= regions.count; ++r) {
        // A region is on surface s if it is in the layer above (s), in the layer below (s - 1), or
        // listed for the surface itself. A region in layer 2 only thus enters surfaces 2 and 3,
        // and enters layer domain 2 when s is 3.
        const bool below = s > 1 && layered::bit(regionlayers, r, s - 1);
        if (!layered::bit(regionlayers, r, s) && !below && !layered::bit(regionsurfaces, r, s)) continue;
        int q = include_region(*this, SD, r);
        // sheet_funs indexed the trees by plan region, while sheet_height looks them up by the
        // domain's own region number. If plan regions 2 and 5 are the ones present, they become 1
        // and 2: trees 2 move to slot 1, then trees 5 to slot 2. Going through r in rising order
        // means a slot is vacated before a later region takes it.
        move_sheet(SD.sheets, r, q);
        move_sheet(SD.sheetgrads, r, q);
        move_sheet(SD.sheetcurves, r, q);
        // The table marks follow their trees to the new index, and the old entry is cleared so
        // that it can't be read as the mark of another region.
        if (q != r && r <= SD.flatsheets.count()) {
            SD.flatsheets[q] = SD.flatsheets[r];
            SD.flatsheets[r] = 0;
        }
        if (below) include_region(*this, *LD, r);
    }
    // A fixed point belongs to the domains whose regions hold it: a point in
    // a region of some layers only is no point outside the other surfaces.
    bound_regions();
    // The point is tested against the plan's region r, reached through baseregion, because at this
    // stage D has region records but its joints and edges have not been copied yet. Regions of a
    // kind other than includereg hold no points.
    auto holds_point = [&](const domain& D, dpoint p) {
        for (int q = 1; q <= D.regions.count; ++q) {
            const int r = D.regions[q].baseregion;
            if (r >= 1 && r <= regions.count && regions[r].kind == includereg && test_region(p, r) >= 0) return true;
        }
        return false;
    };
    for (int j = 1; j <= joints.count; ++j) {
        if ((joints[j].kind & 7) != joint_fixed) continue;
        // The test against the whole plan doesn't depend on s, so it is made for the first surface
        // only.
        if (s == 1 && !holds_point(*this, joints[j].xy()))
            Thrower::parse_error(joints[j].aux, "Fixed Point is Outside Domain!", "\nClick 'Domain'");
        // Fixed points need this separate pass because include_region lists only joints that are
        // ends of loop edges.
        if (holds_point(SD, joints[j].xy())) SD.jointlist.enlist(j);
        if (LD && holds_point(*LD, joints[j].xy())) LD->jointlist.enlist(j);
    }
}

void domainspec::mix_domains(int s) {
    QV_TRACE("domainspec::mix_domains");
    // Every plan joint is looked up in the two surface domains' lists; the
    // lookups decide nothing, so neither domain changes.
    if (s < 1 || s + 1 > surfdomains.count) return;
    const lvector& a = surfdomains[s].jointlist;
    const lvector& b = surfdomains[s + 1].jointlist;
    for (int j = 1; j <= joints.count; ++j) (void)(a.find(j) + b.find(j));
}

// Builds D's joints, edges and loops from the plan numbers in its lists, then rewrites references
// through jmap, emap and lmap, which take a plan number to a local one with 0 for "not in D".
// Joints come first, then edges, then loops, since each step reads the map made before it. L > 0
// adds the qualifiers of layer L, s > 0 those of surface s; domain_surface passes one of them as
// 0.
void domainspec::domain_copy(domain& D, int L, int s) {
    QV_TRACE("domainspec::domain_copy");
    lvector jmap, emap, lmap;
    layered::zeros(jmap, joints.count);
    layered::zeros(emap, edges.count);
    layered::zeros(lmap, loops.count);
    D.induction = induction;
    D.nvars = nvars;
    D.gridarc = gridarc;
    D.features = features;
    D.ghost_boundaries = ghost_boundaries;
    for (int k = 1; k <= D.jointlist.count(); ++k) {
        int pj = D.jointlist[k];
        int j = D.joints.copy_joint(joints[pj]);
        D.joints[j].base = pj;
        D.joints[j].name.copy(joints[pj].name);
        jmap[pj] = j;
    }
    for (int k = 1; k <= D.edgelist.count(); ++k) {
        int pe = D.edgelist[k];
        const edgerec& P = edges[pe];
        int e = D.edges.copy_edge(P);
        edgerec& E = D.edges[e];
        E.joint1 = layered::at(jmap, P.joint1);
        E.joint2 = layered::at(jmap, P.joint2);
        // Sides, regions and faces copied from the plan would be plan numbers, which mean nothing
        // in D, so they are cleared.
        E.regions.set_count(0);
        E.side1 = E.side2 = 0;
        E.bloops.set_count(0);
        E.faces.set_count(0);
        if (L > 0) {
            layered::merge_into(E.spaces, row(layerspaces, L));
            layered::merge_into(E.spaces, row(layeredgespaces, L, pe));
            // The layer's tag is merged into the one the edge already has from the plan: with a
            // plan tag of 0 the layer's tag stands alone.
            E.bctag = layered::combine_tags(*this, E.bctag, layered::at(row(layeredgebc, L), pe));
        }
        if (s > 0) {
            layered::merge_into(E.spaces, row(surfspaces, s));
            layered::merge_into(E.spaces, row(surfedgespaces, s, pe));
            E.bctag = layered::combine_tags(*this, E.bctag, layered::at(row(surfedgebc, s), pe));
        }
        emap[pe] = e;
    }
    for (int k = 1; k <= D.looplist.count(); ++k) {
        int pl = D.looplist[k];
        int l = D.loops.copy_loop(loops[pl]);
        looprec& Lp = D.loops[l];
        Lp.aux[0] = pl;
        Lp.aux[2] = s;
        for (int i = 1; i <= Lp.edges.count(); ++i) {
            int pe = Lp.edges[i];
            int e = layered::at(emap, std::abs(pe));
            // The direction sign is kept on the local number: if plan edge 7 became local edge 3,
            // an entry of -7 becomes -3. bloops, by contrast, records the plan's loop number pl.
            Lp.edges[i] = pe < 0 ? -e : e;
            if (e > 0) D.edges[e].bloops.enlist(pl);
        }
        Lp.edges.compact();
        lmap[pl] = l;
    }
    for (int q = 1; q <= D.regions.count; ++q) {
        lvector& rl = D.regions[q].loops;
        // The region copies still hold plan loop numbers up to here; a loop that was not copied
        // maps to 0.
        for (int i = 1; i <= rl.count(); ++i) rl[i] = layered::at(lmap, rl[i]);
        rl.compact();
    }
    D.periodics.copy(periodics, false, emap);
    // Periodic images are remapped only after the joints and edges are all copied, because an
    // image may have a higher number than its partner.
    for (int j = 1; j <= D.joints.count; ++j) D.joints[j].pimage = layered::at(jmap, D.joints[j].pimage);
    for (int e = 1; e <= D.edges.count; ++e) D.edges[e].pimage = layered::at(emap, D.edges[e].pimage);
    D.bounds = bounds;
    D.excludes.copy(excludes);
    D.regionnames.copy(regionnames);
}

// Copies and analyses layer domain s - 1, then surface domain s, and gives the surface's joints
// their heights. Surfaces have to be handled in rising order: the alignment test at the end
// compares with surface s - 1 and with the layer domain finished here.
void domainspec::domain_surface(int s) {
    QV_TRACE("domainspec::domain_surface");
    domain& SD = surfdomains[s];
    SD.dimension = 2;
    if (s > 1) {
        domain& LD = layerdomains[s - 1];
        domain_copy(LD, s - 1, 0);
        LD.dimension = 2;
        show_dbdomain(LD, "Raw Layer", s - 1, LD.layername.c_str(), false);
        LD.domain_analysis2();
        LD.periodic_edges();
        show_dbdomain(LD, "Layer", s - 1, LD.layername.c_str(), true);
    }
    domain_copy(SD, 0, s);
    show_dbdomain(SD, "Raw Surface", s, SD.sheetname.c_str(), false);
    SD.domain_analysis2();
    SD.periodic_edges();
    show_dbdomain(SD, "Surface", s, SD.sheetname.c_str(), true);
    // For s = 1 the index is 0 and row returns an empty list, so the bottom surface has no merged
    // regions.
    const lvector& merged = row(mergelists, s - 1);
    for (int j = 1; j <= SD.joints.count; ++j) {
        jointrec& J = SD.joints[j];
        if (!J.live || J.regions.count() == 0) continue;
        // The height comes from the joint's first region unless one of its regions is merged in
        // the layer below. Then the merged region's definition is used, which is that of surface s
        // - 1, so the two surfaces meet at the joint. zregion records that choice, and
        // sheet_continuity passes over such joints.
        int hr = J.regions[1];
        if (s > 1 && merged.count() > 0)
            for (int k = 1; k <= J.regions.count(); ++k) {
                int q = J.regions[k];
                if (q >= 1 && q <= SD.regions.count && holds(merged, SD.regions[q].baseregion)) {
                    hr = q;
                    J.zregion = q;
                }
            }
        const double z = sheet_height(SD, hr, J.x, J.y);
        SD.joints.set_position(j, J.x, J.y, z);
        check_bounds(bounds, J.x, J.y, z);
    }
    if (s > 1 && (alignall || row(alignlists, s - 1).count() > 0 || merged.count() > 0)) {
        const domain& below = surfdomains[s - 1];
        const domain& LD = layerdomains[s - 1];
        const lvector& aligned = row(alignlists, s - 1);
        for (int q = 1; q <= SD.regions.count; ++q) {
            const regionrec& Q = SD.regions[q];
            if (Q.kind != includereg) continue;
            // A region can be aligned or merged only if it has a counterpart both on the surface
            // below and in the layer between.
            if (!match_region(below.regions, Q) || !match_region(LD.regions, Q)) continue;
            if (alignall || holds(aligned, Q.baseregion)) SD.alignedregions.enlist(q);
            if (holds(merged, Q.baseregion)) SD.mergedregions.enlist(q);
        }
    }
}

// Drops edges and joints that touch no included region, then ties edges of aligned or merged
// regions to the matching edges of surface s - 1. It relies on alignedregions and mergedregions,
// which domain_surface fills.
void domainspec::surface_domain(int s) {
    QV_TRACE("domainspec::surface_domain");
    domain& SD = surfdomains[s];
    // domain_surface passes the plan's bounds to check_bounds after domain_copy has copied them,
    // so the surface takes them afresh.
    SD.bounds = bounds;
    for (int e = 1; e <= SD.edges.count; ++e) {
        edgerec& E = SD.edges[e];
        if (!E.live()) continue;
        if (!region_check(SD, E.regions, "Edge", e, E.carry)) E.flags &= ~std::uint32_t(edge_live);
    }
    for (int j = 1; j <= SD.joints.count; ++j) {
        jointrec& J = SD.joints[j];
        if (J.live) J.live = std::uint8_t(region_check(SD, J.regions, "Joint", j, J.aux));
    }
    if (s < 2) return;
    const domain& below = surfdomains[s - 1];
    auto report = [&](const edgerec& E) {
        const jointrec& a = SD.joints[E.joint1];
        const jointrec& b = SD.joints[E.joint2];
        char text[256];
        std::snprintf(text, sizeof text,
                      "Can't Align Edge %d in Layer %d\n(%g,%g) to (%g,%g)\nClick 'Domain' to examine boundaries.",
                      E.base.count() ? E.base[E.base.count()] : E.number, s - 1, a.x, a.y, b.x, b.y);
        if (FILE* f = current_context()->log_stream) std::fprintf(f, "%s\n", text);
        show_sheets(a.xy());
        if (host) host->pause_quit(text);
    };
    for (int e = 1; e <= SD.edges.count; ++e) {
        edgerec& E = SD.edges[e];
        if (!E.live()) continue;
        const int a = E.side1, b = E.side2;
        const bool am = a > 0 && SD.mergedregions.find(a), bm = b > 0 && SD.mergedregions.find(b);
        // A and B keep the side's region number only if that region is aligned or merged, and are
        // 0 otherwise. An edge with sides 4 and 6 where only 6 is aligned gives A = 0 and B = 6,
        // and only region 6 gets a belowregion.
        const int A = a > 0 && (SD.alignedregions.find(a) || am) ? a : 0;
        const int B = b > 0 && (SD.alignedregions.find(b) || bm) ? b : 0;
        if (A == 0 && B == 0) continue;
        int m = match_edge(below.edges, below.joints, E, SD.joints);
        if (!m) {
            report(E);
            continue;
        }
        E.alignedge = m;
        for (int side : {A, B}) {
            if (side == 0) continue;
            E.mergeregion = SD.mergedregions.find(side) ? side : 0;
            SD.regions[side].belowregion = match_region(below.regions, SD.regions[side]);
        }
    }
    if (alignall)
        for (int e = 1; e <= SD.edges.count; ++e) {
            const edgerec& E = SD.edges[e];
            if (E.live() && E.alignedge == 0) report(E);
        }
}

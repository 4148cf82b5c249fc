// The three-dimensional topology of a layered domain: from the prepared
// surface and layer domains, the built domain's joints (one per distinct
// position, so that touching surfaces share them), horizontal edges (one
// per surface unless the edge coincides with the edge below), horizontal
// faces (one per surface and ordinary region), and, layer by layer, the
// vertical edges, sidewalls and bricks (bricks.cpp); then liveness, the
// periodic pairings of a z-periodic extrusion, conditions, materials and
// the active variables of every brick.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layered.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/symbolic/modifier.h"
#include "expr/trees/treecse.h"
#include "expr/trees/trees.h"

using layered::at;
using layered::holds;
using layered::row;

namespace {

// Decides whether a face counts as flat: a missing gradient passes as constant, a gradient that is
// not a vector node is tested whole, and a vector passes only if each of its first three operands
// is absent or constant. surface_faces turns the answer into the face's curved flag.
bool constant_vector(const tree* g) {
    if (!g) return true;
    if (g->op != ops::vector) return g->is_constant();
    for (int k = 1; k <= 3; ++k)
        if (g->operand(k) && !g->operand(k)->is_constant()) return false;
    return true;
}

// The detail goes to the log, when there is one, before the throw, because the exception itself
// carries only the fixed text. It never returns, so periodic_top_face can go on after its tests as
// if they held.
[[noreturn]] void periodic_mismatch(const char* detail) {
    if (FILE* f = current_context()->log_stream) std::fprintf(f, "%s\n", detail);
    Thrower::internal_error("Periodic top and bottom surfaces don't match!");
}

}  // namespace

// Compares plan positions only and ignores z, so that a joint can be found on another surface at a
// different height. It returns the first joint strictly nearer than the fuzz, as a number from 1,
// or 0 for none.
int domainspec::match_joint(const jointvec& v, const jointrec& j) const {
    for (int i = 1; i <= v.count; ++i)
        if (std::hypot(v[i].x - j.x, v[i].y - j.y) < bounds.fuzz) return i;
    return 0;
}

// Finds the edge of the lower surface whose ends lie over the ends of e in the plan. Joint 1 is
// compared with joint 1 and joint 2 with joint 2, so an edge running the other way does not match,
// and edges without both joints are passed over.
int domainspec::match_edge(const ::edges& lower, const jointvec& lower_joints, const edgerec& e,
                           const jointvec& joints_of_e) const {
    if (e.joint1 < 1 || e.joint2 < 1) return 0;
    const jointrec& a = joints_of_e[e.joint1];
    const jointrec& b = joints_of_e[e.joint2];
    for (int i = 1; i <= lower.count; ++i) {
        const edgerec& c = lower[i];
        if (c.joint1 < 1 || c.joint2 < 1) continue;
        const jointrec& ca = lower_joints[c.joint1];
        const jointrec& cb = lower_joints[c.joint2];
        if (std::hypot(ca.x - a.x, ca.y - a.y) < bounds.fuzz && std::hypot(cb.x - b.x, cb.y - b.y) < bounds.fuzz)
            return i;
    }
    return 0;
}

// Regions of different surfaces are matched by the plan region they derive from, since their own
// numbers need not agree from one surface to the next.
int domainspec::match_region(const regionvec& v, const regionrec& r) {
    for (int i = 1; i <= v.count; ++i)
        if (v[i].baseregion == r.baseregion) return i;
    return 0;
}

// Second chance for a joint that find3 did not place: if the layer below surface s is merged at
// this joint, the built joint of the surface below is used whatever the height difference. Layer s
// - 1 lies between surfaces s - 1 and s, hence the s - 1 in the merge tables. It reads jointmap[s
// - 1], so the lower surface must have been done first.
int domainspec::test_merge_joint(int s, int j) {
    if (!anymerged || s < 2) return 0;
    domain& SD = surfdomains[s];
    const domain& SDb = surfdomains[s - 1];
    const jointrec& J = SD.joints[j];
    bool merged = false;
    // One merged region touching the joint is enough, even if the other regions around it keep
    // their thickness.
    const lvector& ml = row(mergelists, s - 1);
    for (int k = 1; k <= J.regions.count() && !merged; ++k) {
        int q = J.regions[k];
        if (q >= 1 && q <= SD.regions.count && holds(ml, SD.regions[q].baseregion)) merged = true;
    }
    // Failing a merged region, a merged plan edge meeting at the joint also counts. Edge numbers
    // are signed here, so the sign is dropped before the lookup, and each surface edge is traced
    // back to the plan edges in its base list.
    const nvector& em = row(layeredgemerge, s - 1);
    for (int k = 1; k <= J.edges.count() && !merged; ++k) {
        int e = std::abs(J.edges[k]);
        if (e < 1 || e > SD.edges.count) continue;
        const lvector& b = SD.edges[e].base;
        for (int i = 1; i <= b.count() && !merged; ++i)
            if (at(em, b[i]) != 0) merged = true;
    }
    if (!merged) return 0;
    int m = match_joint(SDb.joints, J);
    if (m == 0) return 0;
    const jointrec& M = SDb.joints[m];
    // The surface joint itself is moved onto the one below, so later steps that read this
    // surface's positions, such as the edge sampling and the bounds check, see the merged
    // position.
    SD.joints.set_position(j, M.x, M.y, M.z);
    return at(jointmap[s - 1], m);
}

// Decides whether edge e of surface s coincides with an edge of the surface below, and returns
// that edge's built number, or 0 when a new edge is needed. The answer is also kept in E.merge. It
// needs jointmap for both surfaces and edgemap for the lower one, which is why surface_edges runs
// after surface_joints and surfaces are taken upwards.
int domainspec::find_edge_replica(int s, int e) {
    QV_TRACE("domainspec::find_edge_replica");
    domain& SD = surfdomains[s];
    const domain& SDb = surfdomains[s - 1];
    edgerec& E = SD.edges[e];
    const double tol = bounds.gridlock;
    const int m1 = at(jointmap[s], E.joint1), m2 = at(jointmap[s], E.joint2);
    const int q = E.regions.count() ? E.regions[1] : 0;
    // True if either surface has a nonzero flatsheets entry. In that case agree does not report a
    // merge that begins or ends within the edge.
    const bool tables = [&] {
        for (const domain* D : {static_cast<const domain*>(&SD), &SDb})
            for (int i = 1; i <= D->flatsheets.count(); ++i)
                if (D->flatsheets[i]) return true;
        return false;
    }();
    // Samples the heights of the two surfaces along E: false when some
    // sample differs by more than the lock.  A crossing is a script error,
    // found before a sample that lands on the crossing itself could be
    // taken for the end of a merge.
    auto agree = [&](const edgerec& c, const char* detail) {
        const int qc = c.regions.count() ? c.regions[1] : 0;
        double dz[32];
        // The 31 samples divide the edge into 32 equal parts and leave out both ends: an edge of
        // length 3.2 is sampled at 0.1, 0.2 and so on up to 3.1. All differences are taken before
        // the second loop judges any of them.
        for (int i = 1; i <= 31; ++i) {
            dpoint p = ::edges::move_dist(E, SD.joints, i * E.length / 32);
            dz[i] = sheet_height(SD, q, p.x, p.y) - sheet_height(SDb, qc, p.x, p.y);
            // The sign matters here: a difference is upper minus lower height, so only an upper
            // surface more than the lock below the lower one is a crossing. A large positive
            // difference is ordinary thickness.
            if (dz[i] < -tol) surfaces_crossed(s - 1, p, detail);
        }
        bool ok = true, previous_within = true;
        for (int i = 1; i <= 31; ++i) {
            dpoint p = ::edges::move_dist(E, SD.joints, i * E.length / 32);
            const bool within = std::abs(dz[i]) <= tol;
            if (!within) ok = false;
            // A change between neighbouring samples from within the lock to outside it, or back,
            // means the surfaces join part way along the edge. The first sample has no neighbour
            // before it, so the comparison starts at the second.
            if (i >= 2 && within != previous_within && !tables)
                cross_layers(s - 1, p, dz[i], "merge mid-segment", detail);
            previous_within = within;
        }
        return ok;
    };
    for (int c = 1; c <= SDb.edges.count; ++c) {
        const edgerec& C = SDb.edges[c];
        if (!C.live()) continue;
        // The candidate must join the same two built joints in the same order. The first live one
        // that does settles the question, and later edges are not tried.
        if (at(jointmap[s - 1], C.joint1) != m1 || at(jointmap[s - 1], C.joint2) != m2) continue;
        int R = at(edgemap[s - 1], c);
        bool replica = false;
        // The tests run from cheap to costly: a merged plan edge, a merged region beside the edge,
        // identical surface formulas, and only then the sampling of heights. Any one of them makes
        // the edge a replica.
        const nvector& em = row(layeredgemerge, s - 1);
        for (int i = 1; i <= C.base.count() && !replica; ++i)
            if (at(em, C.base[i]) != 0) replica = true;
        const lvector& ml = row(mergelists, s - 1);
        for (int i = 1; i <= E.regions.count() && !replica; ++i) {
            int r = E.regions[i];
            if (r >= 1 && r <= SD.regions.count && holds(ml, SD.regions[r].baseregion)) replica = true;
        }
        // Equal expression trees for the regions beside the two edges prove equal heights without
        // evaluating anything. If either region has no tree of its own, this test decides nothing
        // and the sampling follows.
        if (!replica) {
            const int qc = C.regions.count() ? C.regions[1] : 0;
            const tree* a = SD.sheets.at(q);
            const tree* b = SDb.sheets.at(qc);
            replica = a && b && trees::tree_equal(a, b);
        }
        if (!replica) replica = agree(C, nullptr);
        E.merge = replica ? R : 0;
        return E.merge;
    }
    // No lower edge shares both built joints, so the edge will be new. The lower edges from the
    // same plan joints, in either direction, are still sampled, but only for the crossings and
    // partial merges that agree reports; its result is dropped.
    const int b1 = E.joint1 ? SD.joints[E.joint1].base : 0, b2 = E.joint2 ? SD.joints[E.joint2].base : 0;
    for (int c = 1; c <= SDb.edges.count; ++c) {
        const edgerec& C = SDb.edges[c];
        if (!C.live() || C.joint1 < 1 || C.joint2 < 1) continue;
        const int c1 = SDb.joints[C.joint1].base, c2 = SDb.joints[C.joint2].base;
        if ((c1 == b1 && c2 == b2) || (c1 == b2 && c2 == b1))
            agree(C, "You should split this region into merged and unmerged subregions");
    }
    E.merge = 0;
    return 0;
}

// Builds upwards, one surface at a time, because each surface looks up joints, edges and faces of
// the one below in the maps. Within a surface the order is fixed too: edges need jointmap, loops
// need edgemap, faces need loopmap, and edge_faces needs facemap.
void domainspec::build_3d_domain() {
    QV_TRACE("domainspec::build_3d_domain");
    if (!built) Thrower::internal_error("The layered domain has no built domain");
    domain& B = *built;
    const int n = sheet_count();
    start_3d_domain();
    modifier m;
    m.setup(problem, 0, 0);
    const dpoint3 lock = joint_lock();
    for (int s = 1; s <= n; ++s) {
        surface_joints(s, lock);
        surface_edges(s);
        surface_loops(s);
        surface_faces(s);
        edge_faces(s);
        // Layer s - 1 is closed only once its upper surface s exists, so the first surface has no
        // walls or bricks to make and n surfaces give n - 1 layers.
        if (s >= 2) {
            sidewalls(s, m);
            find_bricks(s - 1);
        }
        edge_bricks(s);
        if (host) host->poll();
    }
    // These passes need the finished domain. The fixed points and the completed brick lists of the
    // joints must be there before mark_live judges them, and sort_materials is handed the
    // activity, so build_activity comes before it.
    fixed_point_joints();
    edge_joint_regions();
    mark_live();
    periodic_walls();
    B.edge_bcs();
    B.joint_bcs();
    brick_variables();
    B.build_activity();
    if (problem && problem->forms) B.sort_materials(*problem->forms, B.activity);
    B.map_jumps3();
}

// The surface maps sized, the built domain emptied of joints, edges, loops,
// faces and bricks, and given this record's sizes, periodic pairings and
// transforms.
void domainspec::start_3d_domain() {
    QV_TRACE("domainspec::start_3d_domain");
    domain& B = *built;
    const int n = sheet_count();
    jointmap.Create(n);
    edgemap.Create(n);
    loopmap.Create(n);
    facemap.Create(n);
    brickmap.Create(n);
    wallmap.Create(n);
    const int cells = grid_cells();
    smallest = bounds.shortseg;
    // The largest cell is the grid range divided by the cell count, and spacing_at measures its
    // lower limit against it: a range of 10 with 20 cells gives 0.5, so a spacing below 5e-7 is
    // refused.
    maxsize = bounds.gridrange / cells;
    B.joints.release();
    B.edges.release();
    B.loops.release();
    B.faces.release();
    B.regions.release();
    B.aspect = settings.aspect;
    B.smallest = B.bounds.shortseg;
    B.maxsize = B.bounds.gridrange / cells;
    B.nvars = nvars;
    B.periodics.copy(periodics, false, lvector{});
    B.get_transforms(3);
}

// The distances within which a surface joint is a built joint already there.
dpoint3 domainspec::joint_lock() const {
    QV_TRACE("domainspec::joint_lock");
    const domain& B = *built;
    // Each axis takes the larger of its lock and the fuzz, but a positive user lock then replaces
    // that value even if it is smaller: lock 0.001 and fuzz 0.01 give 0.01, and a user lock of
    // 0.002 gives 0.002.
    dpoint3 lock{std::max(B.bounds.lock.x, B.bounds.fuzz), std::max(B.bounds.lock.y, B.bounds.fuzz),
                 std::max(B.bounds.lock.z, B.bounds.fuzz)};
    if (B.bounds.user_lock.x > 0) lock.x = B.bounds.user_lock.x;
    if (B.bounds.user_lock.y > 0) lock.y = B.bounds.user_lock.y;
    if (B.bounds.user_lock.z > 0) lock.z = B.bounds.user_lock.z;
    return lock;
}

// Joints.
void domainspec::surface_joints(int s, const dpoint3& lock) {
    QV_TRACE("domainspec::surface_joints");
    domain& B = *built;
    domain& SD = surfdomains[s];
    layered::zeros(jointmap[s], SD.joints.count);
    for (int j = 1; j <= SD.joints.count; ++j) {
        // Position comes first, then a declared merge, and only a joint that fails both becomes a
        // new one. The plan joint in base is set just for a new joint, while aux and kind take the
        // values of the latest surface to share it.
        int J = B.joints.find3(SD.joints[j].xyz(), lock);
        if (!J) J = test_merge_joint(s, j);
        const jointrec& sj = SD.joints[j];
        if (!J) {
            J = B.joints.new_joint(sj.xyz());
            B.joints[J].base = sj.base;
        }
        jointmap[s][j] = J;
        jointrec& BJ = B.joints[J];
        BJ.aux = sj.aux;
        BJ.kind = sj.kind;
        // A point's conditions (POINT VALUE, POINT LOAD) go with its joint.
        if (sj.bctag) BJ.bctag = sj.bctag;
        BJ.surfaces.enlist(std::uint16_t(s));
        check_bounds(B.bounds, sj.xyz());
    }
    adjust_bounds(B.bounds);
    // A second pass, because a periodic image may have a higher number than the joint itself and
    // jointmap must be complete before it is looked up. The image gets the reverse link in rimage.
    for (int j = 1; j <= SD.joints.count; ++j) {
        const jointrec& sj = SD.joints[j];
        if (sj.periodic <= 0) continue;
        jointrec& BJ = B.joints[jointmap[s][j]];
        BJ.periodic = sj.periodic;
        BJ.pimage = at(jointmap[s], sj.pimage);
        if (BJ.pimage > 0) B.joints[BJ.pimage].rimage = jointmap[s][j];
    }
}

// Horizontal edges.
void domainspec::surface_edges(int s) {
    QV_TRACE("domainspec::surface_edges");
    domain& B = *built;
    domain& SD = surfdomains[s];
    layered::zeros(edgemap[s], SD.edges.count);
    for (int e = 1; e <= SD.edges.count; ++e) {
        int E = s >= 2 ? find_edge_replica(s, e) : 0;
        const edgerec& se = SD.edges[e];
        if (!E) {
            E = B.edges.copy_edge(se);
            edgerec& BE = B.edges[E];
            // The copy still carries region, face and side numbers of the surface domain, which
            // mean nothing in the built domain. They are cleared here and the built faces and
            // bricks are entered later by edge_faces and edge_bricks.
            BE.regions.set_count(0);
            BE.faces.set_count(0);
            BE.side1 = BE.side2 = 0;
            BE.merge = 0;
        }
        edgemap[s][e] = E;
        edgerec& BE = B.edges[E];
        // A shared edge passes here once for each surface that uses it, so it ends with the number
        // of the highest one, while its bloops gather from all of them.
        BE.sheet = s;
        BE.joint1 = at(jointmap[s], se.joint1);
        BE.joint2 = at(jointmap[s], se.joint2);
        if (BE.joint1) B.joints[BE.joint1].edges.enlist(E);
        if (BE.joint2) B.joints[BE.joint2].edges.enlist(E);
        layered::merge_into(BE.bloops, se.bloops);
    }
    // Images are linked after every edge of the surface has its built number, since an image may
    // come later in the list.
    for (int e = 1; e <= SD.edges.count; ++e) {
        const edgerec& se = SD.edges[e];
        if (se.periodic <= 0 || se.pimage <= 0) continue;
        edgerec& BE = B.edges[edgemap[s][e]];
        BE.periodic = se.periodic;
        BE.pimage = at(edgemap[s], se.pimage);
        if (BE.pimage > 0) B.edges[BE.pimage].rimage = edgemap[s][e];
    }
}

// Loops.
void domainspec::surface_loops(int s) {
    QV_TRACE("domainspec::surface_loops");
    domain& B = *built;
    domain& SD = surfdomains[s];
    layered::zeros(loopmap[s], SD.loops.count);
    for (int l = 1; l <= SD.loops.count; ++l) {
        int L = B.loops.copy_loop(SD.loops[l]);
        lvector& le = B.loops[L].edges;
        for (int k = 1; k <= le.count(); ++k) {
            // The sign of a loop entry is its direction and must survive the renumbering: if
            // surface edge 3 became built edge 7, an entry of -3 becomes -7.
            int e = at(edgemap[s], std::abs(le[k]));
            le[k] = le[k] < 0 ? -e : e;
        }
        loopmap[s][l] = L;
    }
}

// Horizontal faces.
void domainspec::surface_faces(int s) {
    QV_TRACE("domainspec::surface_faces");
    domain& B = *built;
    domain& SD = surfdomains[s];
    const int n = sheet_count();
    layered::zeros(facemap[s], SD.regions.count);
    for (int q = 1; q <= SD.regions.count; ++q) {
        const regionrec& Q = SD.regions[q];
        // Regions of another kind get no face and keep 0 in facemap, which later lookups take to
        // mean that there is none.
        if (Q.kind != includereg) continue;
        const int r = Q.baseregion;
        // Where the layer below has no thickness (the region is merged
        // there) this surface coincides with the one below: the face
        // below is shared, so the bricks on either side meet in one face.
        if (s > 1 && holds(row(mergelists, s - 1), r))
            if (int qb = match_region(surfdomains[s - 1].regions, Q))
                if (int G = at(facemap[s - 1], qb)) {
                    // The lower entry may itself be a shared face, so a run of merged layers
                    // collapses onto the lowest face. That face keeps the level, function and tags
                    // it was made with. If no lower face is found, a new one is made below.
                    facemap[s][q] = G;
                    continue;
                }
        int F = B.faces.new_face(1);
        facemap[s][q] = F;
        facerec& BF = B.faces[F];
        BF.surfregion = q;
        BF.entity = r;
        BF.level = s;
        layered::merge_into(BF.spaces, row(surfspaces, s));
        layered::merge_into(BF.spaces, row(regionspaces, r));
        // A face borders the layer below it and the layer above it, and belongs to the spaces of
        // both. The bottom surface has no layer s - 1 and the top one no layer s, hence the two
        // tests.
        if (s > 1) layered::merge_into(BF.spaces, row(layerregionspaces, s - 1, r));
        if (s < n) layered::merge_into(BF.spaces, row(layerregionspaces, s, r));
        layered::merge_into(BF.spaces, row(surfregionspaces, s, r));
        BF.function = trees::copy_tree(SD.sheets.at(q));
        BF.gradient = trees::copy_tree(SD.sheetgrads.at(q));
        BF.curved = constant_vector(BF.gradient) ? 0 : 1;
        BF.bctag = layered::combine_tags(*this, layered::combine_tags(*this, 0, at(surfbc, s)),
                                         at(row(surfregionbc, s), r));
        // Loops are appended in the order of the region's own list, and periodic_top_face relies
        // on that order when it pairs loops by position.
        for (int l = 1; l <= Q.loops.count(); ++l)
            if (int L = at(loopmap[s], Q.loops[l])) BF.loops.append(L);
        if (s == n && n > 1 && zperiodic != 0) periodic_top_face(q, F);
        if (host) host->poll();
    }
}

// A z-periodic extrusion: the top surface's face F of region q pairs with the
// bottom's face of the same region, and their loops' edges and joints pair too.
void domainspec::periodic_top_face(int q, int F) {
    QV_TRACE("domainspec::periodic_top_face");
    domain& B = *built;
    const domain& SD = surfdomains[sheet_count()];
    const domain& SD1 = surfdomains[1];
    facerec& BF = B.faces[F];
    int G = q <= SD1.regions.count ? at(facemap[1], q) : 0;
    char text[400];
    // The pairing goes by region number, so both surfaces must hold the same number of regions,
    // and the bottom one must have a face for this region. The entity test after it makes sure
    // that equal numbers also mean the same plan region.
    if (SD1.regions.count != SD.regions.count || G == 0) {
        std::snprintf(text, sizeof text, "Bottom and top surfaces hold %d and %d regions", SD1.regions.count,
                      SD.regions.count);
        periodic_mismatch(text);
    }
    facerec& GF = B.faces[G];
    if (GF.entity != BF.entity) {
        std::snprintf(text, sizeof text,
                      "Periodic top and bottom surfaces don't match!\nBottom region %d derives from "
                      "plan region %d\nTop region %d derives from plan region %d\n",
                      q, GF.entity, q, BF.entity);
        periodic_mismatch(text);
    }
    for (int p = 1; p <= B.periodics.count; ++p) {
        if (!B.periodics[p].layered) continue;
        BF.periodic = p;
        BF.pimage = G;
        GF.rimage = F;
        if (BF.loops.count() != GF.loops.count()) periodic_mismatch("Top and bottom loop counts differ");
        // Loops, and edges within loops, are paired by position, and the counts are checked first
        // so that the indexing stays in range. The plan edge behind each pair is then compared,
        // which catches loops that start at different edges.
        for (int l = 1; l <= BF.loops.count(); ++l) {
            const lvector& tl = B.loops[BF.loops[l]].edges;
            const lvector& bl = B.loops[GF.loops[l]].edges;
            if (tl.count() != bl.count()) periodic_mismatch("Top and bottom loop lengths differ");
            for (int k = 1; k <= tl.count(); ++k) {
                const int t = std::abs(tl[k]), b = std::abs(bl[k]);
                if (t == 0 || b == 0) continue;
                edgerec& TE = B.edges[t];
                edgerec& BE = B.edges[b];
                const int tb = TE.base.count() ? TE.base[1] : 0, bb = BE.base.count() ? BE.base[1] : 0;
                if (tb != bb) {
                    std::snprintf(text, sizeof text,
                                  "Periodic top and bottom surfaces don't match!\nBottom edge %d derives "
                                  "from plan edge %d\nTop edge %d derives from plan "
                                  "edge %d",
                                  b, bb, t, tb);
                    periodic_mismatch(text);
                }
                // The top is the image's source throughout: top faces, edges and joints point down
                // through pimage, and the bottom ones point back through rimage. Joints pair end
                // for end.
                TE.pimage = b;
                TE.periodic = p;
                BE.rimage = t;
                for (auto [tj, bj] : {std::pair{TE.joint1, BE.joint1}, std::pair{TE.joint2, BE.joint2}}) {
                    if (tj < 1 || bj < 1) continue;
                    B.joints[tj].periodic = p;
                    B.joints[tj].pimage = bj;
                    B.joints[bj].rimage = tj;
                }
            }
        }
    }
}

// Faces at the horizontal edges.
void domainspec::edge_faces(int s) {
    QV_TRACE("domainspec::edge_faces");
    domain& B = *built;
    const domain& SD = surfdomains[s];
    for (int e = 1; e <= SD.edges.count; ++e) {
        const edgerec& se = SD.edges[e];
        edgerec& BE = B.edges[edgemap[s][e]];
        BE.joint1 = at(jointmap[s], se.joint1);
        BE.joint2 = at(jointmap[s], se.joint2);
        for (int k = 1; k <= se.regions.count(); ++k) {
            int F = at(facemap[s], se.regions[k]);
            if (!F) continue;
            BE.faces.enlist(F);
            if (BE.joint1) B.joints[BE.joint1].faces.enlist(F);
            if (BE.joint2) B.joints[BE.joint2].faces.enlist(F);
        }
    }
}

// Bricks at the horizontal edges.
void domainspec::edge_bricks(int s) {
    QV_TRACE("domainspec::edge_bricks");
    domain& B = *built;
    const domain& SD = surfdomains[s];
    for (int e = 1; e <= SD.edges.count; ++e) {
        const edgerec& se = SD.edges[e];
        const int E = edgemap[s][e];
        edgerec& BE = B.edges[E];
        BE.joint1 = at(jointmap[s], se.joint1);
        BE.joint2 = at(jointmap[s], se.joint2);
        for (int k = 1; k <= se.regions.count(); ++k) {
            int F = at(facemap[s], se.regions[k]);
            if (!F) continue;
            // The two sides of a face are read here and not in edge_faces because find_bricks runs
            // between the two calls. A side without a positive brick number is skipped.
            for (int K : {B.faces[F].region1, B.faces[F].region2}) {
                if (K <= 0) continue;
                B.edges[E].regions.enlist(K);
                if (BE.joint1) B.joints[BE.joint1].regions.enlist(K);
                if (BE.joint2) B.joints[BE.joint2].regions.enlist(K);
            }
        }
    }
}

// The fixed points of the plan that lie inside a layer: a joint each.
void domainspec::fixed_point_joints() {
    QV_TRACE("domainspec::fixed_point_joints");
    domain& B = *built;
    for (int j = 1; j <= joints.count; ++j) {
        const jointrec& P = joints[j];
        // Only the low three bits of kind are compared. The joint is made directly, without a
        // search for one already at that position, and it belongs to no surface map.
        if ((P.kind & 7) != joint_fixed3) continue;
        int J = B.joints.new_joint(P.xyz());
        B.joints[J].kind = joint_fixed3;
        B.joints[J].base = j;
        B.joints[J].aux = P.aux;
        B.joints[J].bctag = P.bctag;
    }
}

// The bricks of every edge's joints, and of every edge those its two joints share.
void domainspec::edge_joint_regions() {
    QV_TRACE("domainspec::edge_joint_regions");
    domain& B = *built;
    for (int e = 1; e <= B.edges.count; ++e) {
        edgerec& E = B.edges[e];
        if (E.joint1 < 1 || E.joint2 < 1) continue;
        // The edge's own bricks are added to both joints before the intersection, so they cannot
        // be lost by it. With edge bricks {4} and joint bricks {1,2} and {2,3}, the joints become
        // {1,2,4} and {2,3,4} and the edge ends with {2,4}.
        layered::merge_into(B.joints[E.joint1].regions, E.regions);
        layered::merge_into(B.joints[E.joint2].regions, E.regions);
        lvector common;
        common.intersect(B.joints[E.joint1].regions, B.joints[E.joint2].regions);
        E.regions.copy_serial(common);
    }
}

// Liveness: of the joints by their bricks, of the faces by the bricks on
// their sides, of the edges by their faces (bricks beyond the domain's are
// dropped from the edges' lists first).
void domainspec::mark_live() {
    QV_TRACE("domainspec::mark_live");
    domain& B = *built;
    for (int j = 1; j <= B.joints.count; ++j) {
        jointrec& J = B.joints[j];
        // A fixed point inside a layer lies on no edge: it belongs to the domain.
        const int kind = J.kind & 7;
        J.live = kind == joint_fixed || kind == joint_fixed3 ? 1 : std::uint8_t(region_check(B, J.regions, "Joint", j, J.aux));
    }
    // A brick counts only if its number is in range and it is of the included kind. One such side
    // keeps a face live, so the outer faces of the domain stay.
    auto ordinary = [&](int r) { return r >= 1 && r <= B.regions.count && B.regions[r].kind == includereg; };
    for (int f = 1; f <= B.faces.count; ++f) {
        facerec& F = B.faces[f];
        F.live = ordinary(F.region1) || ordinary(F.region2) ? 1 : 0;
    }
    for (int e = 1; e <= B.edges.count; ++e) {
        edgerec& E = B.edges[e];
        // Runs backwards because a removal shifts the entries after it, which a forward loop would
        // then skip.
        for (int k = E.regions.count(); k >= 1; --k)
            if (E.regions[k] <= 0 || E.regions[k] > B.regions.count) E.regions.remove(k);
        // Faces must have been judged before this loop. An edge whose first joint is a fixed one
        // is live without any face; otherwise one live face is enough.
        bool live = E.joint1 >= 1 && (B.joints[E.joint1].kind & 7) == joint_fixed;
        for (int k = 1; k <= E.faces.count() && !live; ++k) {
            int f = std::abs(E.faces[k]);
            live = f >= 1 && f <= B.faces.count && B.faces[f].live;
        }
        if (live)
            E.flags |= edge_live;
        else
            E.flags &= ~std::uint32_t(edge_live);
    }
}

// The periodic images of the sidewall faces, from their layer domain's edges.
void domainspec::periodic_walls() {
    QV_TRACE("domainspec::periodic_walls");
    domain& B = *built;
    for (int f = 1; f <= B.faces.count; ++f) {
        facerec& F = B.faces[f];
        // Type 2 marks the sidewalls, as against the type 1 faces of surface_faces, and for them
        // level is the number of the layer, so it selects the layer domain.
        if (F.type != 2 || F.periodic <= 0 || F.level < 1 || F.level > layerdomains.count) continue;
        const domain& LD = layerdomains[F.level];
        for (int e = 1; e <= LD.edges.count; ++e) {
            // The wall is traced back to the layer edge it stands on, that edge's image is taken,
            // and the walls table turns it into a face again. The first edge that carries the wall
            // decides.
            if (at(LD.walls, e) != f) continue;
            const int image = at(LD.walls, LD.edges[e].pimage);
            F.pimage = image;
            if (image > 0) B.faces[image].rimage = f;
            break;
        }
    }
}

// The variables of every brick: all but those its plan region leaves out in
// every layer or in its own.
void domainspec::brick_variables() {
    QV_TRACE("domainspec::brick_variables");
    domain& B = *built;
    for (int r = 1; r <= B.regions.count; ++r) {
        regionrec& K = B.regions[r];
        // Every variable starts active at 1 and the two lists only switch some off: with three
        // variables and a list holding 2, the result is 1, 0, 1. A variable in both lists is
        // simply cleared twice, and numbers outside 1 to nvars are ignored.
        K.extras.resize(nvars);
        K.extras.fill(1);
        const int b = K.baseregion;
        for (const nvector* off : {&row(regionvoidvars, b), &row(layerregionvoidvars, K.layer, b)})
            for (int k = 1; k <= off->count(); ++k) {
                const int v = (*off)[k];
                if (v >= 1 && v <= nvars) K.extras[v] = 0;
            }
    }
}

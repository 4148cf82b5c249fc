// The layers of the built domain: once surfaces L and L + 1 are built,
// layer L gets a vertical edge at every plan joint where it has height, a
// sidewall face over every plan edge where it has height (its loop runs
// along the bottom surface, up, back along the top and down), and a brick
// for every ordinary region of the layer, linked to its bottom and top faces
// and its sidewalls.
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layered.h"

using layered::at;
using layered::holds;
using layered::row;

namespace {

// The edge of D joining joints a and b in either direction; 0 none.
int joining(const domain& D, int a, int b) {
    if (a < 1 || b < 1) return 0;
    // Only the edges listed at joint a are searched, so an edge missing from that list is not
    // found. The entries can be signed, hence the abs before one is used as an index. If several
    // live edges join the pair, the first in the list wins.
    const lvector& l = D.joints[a].edges;
    for (int k = 1; k <= l.count(); ++k) {
        int e = std::abs(l[k]);
        if (e < 1 || e > D.edges.count || !D.edges[e].live()) continue;
        const edgerec& E = D.edges[e];
        if ((E.joint1 == a && E.joint2 == b) || (E.joint1 == b && E.joint2 == a)) return e;
    }
    return 0;
}

// A path of candidate edges from joint f to joint t (signed edge numbers in
// order of travel).  The search is depth first over the candidates in their
// order, with an explicit stack: no edge and no joint is used twice, so it
// ends after at most one visit of each candidate per stack level.
bool wander(lvector& path, int f, int t, const domain& D, const lvector& candidates) {
    // The path is emptied first and again on failure, so a false result leaves no edges behind.
    // Equal ends count as failure, which means a true result has at least one edge in the path.
    path.set_count(0);
    if (f == t) return false;
    struct level {
        int joint;   // where this step starts
        int next;    // the next candidate position to try
    };
    // The stack and on_path_joint grow and shrink together, and path holds one entry fewer because
    // no edge led to the start joint.
    std::vector<level> stack{{f, 1}};
    std::vector<int> on_path_joint{f};
    const int nc = candidates.count();
    while (!stack.empty()) {
        level& top = stack.back();
        bool advanced = false;
        while (top.next <= nc) {
            // The position moves on before the candidate is tested, so when the search backs up to
            // this level it resumes with the next candidate instead of retrying the same one.
            const int c = candidates[top.next++];
            if (path.find_abs(c)) continue;
            const edgerec& C = D.edges[c];
            int other = 0, sign = 0;
            // The sign records the direction of travel. With candidates 3 (joints 1 to 2) and 5
            // (joints 4 to 2), a search from joint 1 to joint 4 takes 3 forward, then 5 from its
            // second end, and returns the path 3, -5.
            if (C.joint1 == top.joint) other = C.joint2, sign = 1;
            else if (C.joint2 == top.joint) other = C.joint1, sign = -1;
            if (!sign) continue;
            bool seen = false;
            for (int j : on_path_joint) seen = seen || j == other;
            if (seen) continue;
            path.append(sign * c);
            if (other == t) return true;
            on_path_joint.push_back(other);
            // Growing the vector may move its levels, so the reference top must not be used after
            // this push; the loop fetches it afresh on its next turn.
            stack.push_back({other, 1});
            advanced = true;
            break;
        }
        if (advanced) continue;
        // Dead end: the level, its joint and the edge that led to it go together. The start level
        // has no such edge, hence the test on the path count.
        stack.pop_back();
        on_path_joint.pop_back();
        if (path.count() > 0) path.set_count(path.count() - 1);
    }
    path.set_count(0);
    return false;
}

// Tells the host first when there is one, then throws in every case. Callers rely on this: they
// read the first entry of a chain straight after the call that would have failed.
[[noreturn]] void untraceable(domain_host* host, int L, int s, int e) {
    char text[160];
    std::snprintf(text, sizeof text, "Failed Tracing Boundary of Sidewall\non Layer %d Surface %d Segment %d\n", L, s,
                  e);
    if (host) host->pause_quit(text);
    Thrower::internal_error(text);
}

}  // namespace

// Finds the edges of surface domain SD that together run along edge e of layer domain LD, as the
// surface may have cut it into pieces. The chain holds signed surface edge numbers in order from
// e's joint1 to its joint2. It returns false with an empty chain when an end joint has no match on
// the surface or no path connects the two.
bool domainspec::list_fragments(lvector& chain, const domain& SD, const domain& LD, int e) const {
    chain.set_count(0);
    const edgerec& E = LD.edges[e];
    lvector candidates;
    for (int c = 1; c <= SD.edges.count; ++c) {
        const edgerec& C = SD.edges[c];
        if (!C.live()) continue;
        // A candidate must carry every base number of the layer edge but may carry more: for base
        // {4}, surface edges with {4} and {4, 7} qualify and one with {7} does not. An empty base
        // lets every live edge through.
        bool all = true;
        for (int k = 1; k <= E.base.count() && all; ++k) all = C.base.find(E.base[k]) > 0;
        if (all) candidates.append(c);
    }
    if (E.joint1 < 1 || E.joint2 < 1) return false;
    const int j1 = match_joint(SD.joints, LD.joints[E.joint1]);
    const int j2 = match_joint(SD.joints, LD.joints[E.joint2]);
    if (!j1 || !j2) return false;
    return wander(chain, j1, j2, SD, candidates);
}

// Records face F on each built edge of the chain and on that edge's end joints. The chain holds
// surface-domain numbers, so emap must be the edge map of the same surface; entries that map to 0
// are passed over.
void domainspec::face_tags(const lvector& chain, const lvector& emap, int F) {
    domain& B = *built;
    for (int k = 1; k <= chain.count(); ++k) {
        const int E = at(emap, std::abs(chain[k]));
        if (!E) continue;
        edgerec& BE = B.edges[E];
        BE.faces.enlist(F);
        if (BE.joint1) B.joints[BE.joint1].faces.enlist(F);
        if (BE.joint2) B.joints[BE.joint2].faces.enlist(F);
    }
}

// Tells whether the surfaces have grown together along an edge: the joints a1, a2 of surface s1
// and b1, b2 of surface s2 must each be joined by an edge, and both must map to the same built
// edge. Two unmapped edges, both 0, do not count as the same.
bool domainspec::same_edge(int s1, int a1, int a2, int s2, int b1, int b2) const {
    if (s1 < 1 || s2 < 1 || s1 > surfdomains.count || s2 > surfdomains.count) return false;
    const int d1 = joining(surfdomains[s1], a1, a2), d2 = joining(surfdomains[s2], b1, b2);
    if (!d1 || !d2) return false;
    const int E1 = at(edgemap[s1], d1), E2 = at(edgemap[s2], d2);
    return E1 > 0 && E1 == E2;
}

// Builds the vertical edges and sidewall faces of layer s - 1, between surfaces s - 1 and s. The
// joint and edge maps of both surfaces must be filled beforehand. Verticals come first because the
// wall loops are closed with them.
void domainspec::sidewalls(int s, modifier& m) {
    QV_TRACE("domainspec::sidewalls");
    domain& B = *built;
    const int L = s - 1;
    domain& LD = layerdomains[L];
    const domain& SDb = surfdomains[L];
    const domain& SDt = surfdomains[s];
    layered::zeros(LD.verticals, LD.joints.count);
    layered::zeros(LD.walls, LD.edges.count);
    for (int j = 1; j <= LD.joints.count; ++j) {
        const int a = match_joint(SDb.joints, LD.joints[j]);
        const int b = match_joint(SDt.joints, LD.joints[j]);
        if (!a || !b) continue;
        const int A = at(jointmap[L], a), T = at(jointmap[s], b);
        // When both surfaces map to one built joint, the layer has no height here and the vertical
        // stays 0, which the wall loops below read as a pinched end.
        if (!A || !T || A == T) continue;
        if (B.joints[T].z < B.joints[A].z) surfaces_crossed(L, B.joints[A].xy());
        // The edge runs from the bottom joint to the top one. The signs of the verticals in the
        // wall loops depend on this direction.
        const int V = B.edges.new_edge(A, T);
        edgerec& VE = B.edges[V];
        VE.shape = shape_vline;
        ::edges::make_vline_params(VE, B.joints);
        ::edges::bound_edge(VE, B.joints, B.bounds);
        VE.layer = L;
        VE.base.set_count(0);
        B.joints[A].edges.enlist(V);
        B.joints[T].edges.enlist(V);
        VE.periodic = SDt.joints[b].periodic;
        if (globalspace > 0) VE.spaces.enlist(std::uint16_t(globalspace));
        LD.verticals[j] = V;
    }
    // Periodic partners are linked in a second pass because the image of a joint may have a higher
    // number, and its vertical must exist before it can be named.
    for (int j = 1; j <= SDt.joints.count; ++j) {
        const jointrec& J = SDt.joints[j];
        if (J.periodic <= 0 || J.pimage < 1 || J.pimage > SDt.joints.count) continue;
        const int i = match_joint(LD.joints, J), i2 = match_joint(LD.joints, SDt.joints[J.pimage]);
        const int V1 = at(LD.verticals, i), V2 = at(LD.verticals, i2);
        if (!V1 || !V2) continue;
        B.edges[V1].periodic = J.periodic;
        B.edges[V1].pimage = V2;
        B.edges[V2].rimage = V1;
    }
    layered::zeros(wallmap[L], LD.edges.count);
    lvector C1, C2;
    for (int e = 1; e <= LD.edges.count; ++e) {
        const edgerec& E = LD.edges[e];
        if (!E.live()) continue;
        if (!list_fragments(C1, SDb, LD, e)) untraceable(host, L, L, e);
        if (!list_fragments(C2, SDt, LD, e)) untraceable(host, L, s, e);
        const int first1 = at(edgemap[L], std::abs(C1[1])), first2 = at(edgemap[s], std::abs(C2[1]));
        // Both chains start on the same built edge, so the surfaces meet along this edge and no
        // wall is made. The wall's boundary tag is combined into the shared edge instead, and the
        // wall map keeps its 0.
        if (first1 > 0 && first1 == first2) {
            B.edges[first1].bctag = layered::combine_tags(*this, B.edges[first1].bctag, E.bctag);
            continue;
        }
        const int F = B.faces.new_face(2);
        facerec& W = B.faces[F];
        W.curved = (E.flags & edge_arcflag) || E.is_arc() || E.shape == shape_cubic ? 1 : 0;
        W.level = L;
        W.entity = E.base.count() ? E.base[1] : 0;
        W.periodic = E.periodic;
        W.bloops.copy_serial(E.bloops);
        face_function(W, E, m);
        if (globalspace > 0) W.spaces.enlist(std::uint16_t(globalspace));
        layered::merge_into(W.spaces, row(layerspaces, L));
        for (int k = 1; k <= E.base.count(); ++k) layered::merge_into(W.spaces, row(layeredgespaces, L, E.base[k]));
        W.bctag = E.bctag;
        LD.walls[e] = F;
        wallmap[L][e] = F;
        face_tags(C1, edgemap[L], F);
        face_tags(C2, edgemap[s], F);
        const int V1 = at(LD.verticals, E.joint1), V2 = at(LD.verticals, E.joint2);
        if (V1) B.edges[V1].faces.enlist(F);
        if (V2) B.edges[V2].faces.enlist(F);
        // The loop goes along the bottom chain, up V2, back along the top chain and down V1. If
        // the bottom chain maps to 13, -15, the top chain to 22, and V1, V2 are 31, 32, the loop
        // is 13, -15, 32, -22, -31. At a pinched end the vertical is 0 and is left out.
        const int loop = B.loops.new_loop();
        lvector& le = B.loops[loop].edges;
        for (int k = 1; k <= C1.count(); ++k) {
            const int b = at(edgemap[L], std::abs(C1[k]));
            le.append(C1[k] < 0 ? -b : b);
        }
        if (V2) le.append(V2);
        // The top chain was traced in the same direction as the bottom one, so going back means
        // reading it from its end with each sign reversed.
        for (int k = C2.count(); k >= 1; --k) {
            const int t = at(edgemap[s], std::abs(C2[k]));
            le.append(C2[k] < 0 ? t : -t);
        }
        if (V1) le.append(-V1);
        W.loops.append(loop);
    }
}

// Makes the bricks of layer L and ties them to their faces, joints and sidewalls. It reads the
// wall map, so sidewalls for this layer must have run, and the face maps of surfaces L and L + 1
// must be filled. All bricks are made before any joint or wall is linked, since those steps look
// them up through the brick map.
void domainspec::find_bricks(int L) {
    QV_TRACE("domainspec::find_bricks");
    domain& B = *built;
    domain& LD = layerdomains[L];
    const domain& SDb = surfdomains[L];
    const domain& SDt = surfdomains[L + 1];
    layered::zeros(brickmap[L], LD.regions.count);
    const lvector& voids = row(voidlists, L);
    for (int q = 1; q <= LD.regions.count; ++q) {
        regionrec& Q = LD.regions[q];
        if (Q.kind != includereg) continue;
        const int r = Q.baseregion;
        const int K = B.regions.new_region(includereg, r, L);
        regionrec& KR = B.regions[K];
        if (r >= 1 && r <= regions.count) KR.name.copy(regions[r].name);
        KR.tag = Q.tag;
        brickmap[L][q] = K;
        // A merged region has no thickness in the layer: its brick is void
        // like a "VOID" one, whatever the lists the reader filled.
        const bool is_void = holds(voids, r) || holds(row(mergelists, L), r);
        if (is_void) {
            // A void brick is still created and lists its faces, but the faces do not name it as a
            // neighbour. The layer region gets the flag too, though its own kind is unchanged.
            KR.flags[0] = 1;
            KR.kind = voidreg;
            Q.flags[0] = 1;
        }
        // A horizontal face has the brick below as region1 and the brick above as region2. A face
        // 8 between two layers is thus listed as 8 by the lower brick, whose top it is, and as -8
        // by the upper one.
        if (int qb = match_region(SDb.regions, Q))
            if (int F = at(facemap[L], qb)) {
                KR.faces.append(-F);
                if (!is_void) B.faces[F].region2 = K;
            }
        if (int qt = match_region(SDt.regions, Q))
            if (int F = at(facemap[L + 1], qt)) {
                KR.faces.append(F);
                if (!is_void) B.faces[F].region1 = K;
            }
        if (globalspace > 0) KR.spaces.enlist(std::uint16_t(globalspace));
        layered::merge_into(KR.spaces, row(layerspaces, L));
        layered::merge_into(KR.spaces, row(regionspaces, r));
        layered::merge_into(KR.spaces, row(layerregionspaces, L, r));
    }
    // The match above gives a brick at most one face per surface. These calls find by position the
    // further faces that touch it, where the regions of the surface and the layer are divided
    // differently.
    face_patches(L, L);
    face_patches(L + 1, L);
    for (int e = 1; e <= LD.edges.count; ++e) {
        const edgerec& E = LD.edges[e];
        if (!E.live() || E.joint1 < 1 || E.joint2 < 1) continue;
        const int W = at(wallmap[L], e);
        if (!W) continue;
        const int a1 = match_joint(SDb.joints, LD.joints[E.joint1]), a2 = match_joint(SDb.joints, LD.joints[E.joint2]);
        const int b1 = match_joint(SDt.joints, LD.joints[E.joint1]), b2 = match_joint(SDt.joints, LD.joints[E.joint2]);
        // If one built edge serves as both bottom and top between these corners, the wall has no
        // height and is not tied to any brick.
        if (same_edge(L, a1, a2, L + 1, b1, b2)) continue;
        facerec& WF = B.faces[W];
        if (WF.loops.count() != 1) Thrower::internal_error("Multi-loop Sidewall");
        const int four[4] = {at(jointmap[L], a1), at(jointmap[L], a2), at(jointmap[L + 1], b1), at(jointmap[L + 1], b2)};
        // A feature edge has its region on both sides: the brick lists its
        // sidewall with both signs, one for each side of the sheet.
        for (int which = 1; which <= 2; ++which) {
            // The brick on side1 lists the wall with a plus sign and becomes its region1; the one
            // on side2 lists it with a minus sign and becomes region2. A side of 0, or one without
            // a brick, is skipped.
            const int side = which == 1 ? E.side1 : E.side2;
            const int K = side > 0 ? at(brickmap[L], side) : 0;
            if (!K) continue;
            regionrec& KR = B.regions[K];
            const bool is_void = KR.kind == voidreg;
            if (which == 1) {
                KR.faces.enlist(W);
                if (!is_void) WF.region1 = K;
            } else {
                KR.faces.enlist(-W);
                if (!is_void) WF.region2 = K;
            }
            for (int J : four)
                if (J > 0) B.joints[J].regions.enlist(K);
            // The wall takes over the spacing features of the bricks on both sides, void ones
            // included, so the bricks' own lists must be complete by now.
            layered::merge_into(WF.spaces, KR.spaces);
        }
    }
}

// Ties the faces of surface s to the bricks of layer L by position. For every boundary edge of a
// surface region it picks a point just inside that region, looks up the layer region there, and
// links that region's brick with the face and the edge's two joints.
void domainspec::face_patches(int s, int L) {
    QV_TRACE("domainspec::face_patches");
    domain& B = *built;
    const domain& SD = surfdomains[s];
    const domain& LD = layerdomains[L];
    for (int q = 1; q <= SD.regions.count; ++q) {
        const regionrec& Q = SD.regions[q];
        for (int l = 1; l <= Q.loops.count(); ++l) {
            const int lp = Q.loops[l];
            if (lp < 1 || lp > SD.loops.count) continue;
            const lvector& le = SD.loops[lp].edges;
            for (int k = 1; k <= le.count(); ++k) {
                const int e = std::abs(le[k]);
                if (e < 1 || e > SD.edges.count) continue;
                const edgerec& E = SD.edges[e];
                if (E.joint1 < 1 || E.joint2 < 1) continue;
                // The midpoint is taken by length along the edge, so on a curved edge it lies on
                // the curve and not on the chord; only the normal comes from the chord.
                const dpoint mid = ::edges::move_dist(E, SD.joints, 0.5 * E.length);
                const dpoint a = SD.joints[E.joint1].xy(), b = SD.joints[E.joint2].xy();
                const double dx = b.x - a.x, dy = b.y - a.y, chord = std::hypot(dx, dy);
                dpoint nrm{-dy, dx};
                if (chord > 0) nrm = dpoint{-dy / chord, dx / chord};
                for (int probe = 0; probe < 2; ++probe) {
                    const double sgn = probe == 0 ? 1 : -1;
                    // The probe is offset by a thousandth of the edge length: 0.002 for an edge of
                    // length 2. The first side tried is to the left of the direction from joint1
                    // to joint2.
                    const dpoint p{mid.x + sgn * 0.001 * E.length * nrm.x, mid.y + sgn * 0.001 * E.length * nrm.y};
                    if (SD.find_region(p) != q) continue;
                    const int lq = LD.find_region(p);
                    const int K = lq > 0 ? at(brickmap[L], lq) : 0;
                    // Void bricks are left out here, so this step gives them no joints or faces.
                    if (K && B.regions[K].kind == includereg) {
                        const int F = at(facemap[s], q);
                        if (F) {
                            for (int j : {E.joint1, E.joint2}) {
                                const int J = at(jointmap[s], j);
                                if (!J) continue;
                                B.joints[J].regions.enlist(K);
                                B.joints[J].faces.enlist(F);
                            }
                            // Surface s is the bottom of layer L when the numbers are equal and
                            // its top otherwise. The signs and the region1 and region2 sides
                            // follow the same rule as in find_bricks.
                            if (s == L) {
                                B.regions[K].faces.enlist(-F);
                                B.faces[F].region2 = K;
                            } else {
                                B.regions[K].faces.enlist(F);
                                B.faces[F].region1 = K;
                            }
                        }
                    }
                    // One side lying in region q settles the edge, even when no brick was found
                    // there; the other side is tried only if the first probe fell outside q.
                    break;
                }
            }
        }
    }
}

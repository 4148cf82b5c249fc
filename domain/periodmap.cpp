// Jump and periodic mapping.  Jump boundaries (conditions of the contact
// kind) are flagged on the joints, edges and faces that carry them and
// listed in the domain, so that the mesh can give each side its own nodes.
// Each periodic pairing's point map becomes an affine transform and its
// inverse, and every joint and edge the script wrote after the periodic
// clause is matched with its image, so that the mesher places the same
// nodes on both sides; partner edges then share the smaller spacing.
//
// A point map is checked at a further point beside the origin and the unit
// points it is read from: a map that is not affine is reported instead of
// being replaced by its affine interpolation.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"

namespace {

// The field variables whose conditions are examined.
int field_variables(const domain& d) {
    // Without a problem, or with no field variables in it, the domain's own variable count is
    // used.
    int n = d.problem ? d.problem->field_count : 0;
    return n > 0 ? n : d.nvars;
}

// Whether tag t gives some variable 1..n a jump condition.
bool has_jump(const bcs* s, int tag, int n) {
    if (!s || tag <= 0) return false;
    for (int v = 1; v <= n; ++v) {
        int b = s->tag_entry(tag, v);
        // An entry outside 1..count is taken as no condition, so the condition table is never read
        // out of range.
        if (b >= 1 && b <= s->count && (*s)[b].kind == bc_jump) return true;
    }
    return false;
}

std::string xy_text(const char* format, double x, double y) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, x, y);
    return buf;
}

// The map's script position: the tree's, else the first operand's that has one.
[[noreturn]] void map_error(tree* map, const char* msg, const char* extra1 = nullptr, const char* extra2 = nullptr) {
    // A null map gives an empty position, and the search through the operands is then skipped.
    textloc at = map ? map->position : textloc{};
    for (int k = 1; map && !at.file && !at.line && k <= map->arity; ++k)
        if (map->operand(k)) at = map->operand(k)->position;
    Thrower::parse_error(at, msg, extra1, extra2);
}

}  // namespace

// ---- jumps ----

void domain::map_jumps1() {
    QV_TRACE("domain::map_jumps1");
    const bcs* s = store();
    int n = field_variables(*this);
    for (int j = 1; j <= joints.count; ++j) {
        jointrec& J = joints[j];
        // Only an earlier jump mark is cleared: a fixed point keeps its kind.
        if ((J.kind & 7) == joint_jump) J.kind &= ~7;
        if (!has_jump(s, J.bctag, n)) continue;
        // A jump needs a region on each side, so both of the joint's first two regions must be
        // present and nonzero.
        if (J.regions.count() < 2 || J.regions[1] == 0 || J.regions[2] == 0)
            Thrower::parse_error(J.aux, "JUMP condition on exterior boundary");
        // Only the low three bits hold the kind. A jump replaces whatever kind was there, a fixed
        // point's included, and the higher bits are kept.
        J.kind = (J.kind & ~7) | joint_jump;
        jumpjoints.enlist(j);
    }
}

void domain::map_jumps2() {
    QV_TRACE("domain::map_jumps2");
    const bcs* s = store();
    int n = field_variables(*this);
    for (int i = 1; i <= edges.count; ++i) {
        edgerec& E = edges[i];
        // The flag is worked out afresh on each call, so a mark from an earlier call cannot
        // linger.
        E.flags &= ~std::uint32_t(edge_jump);
        if (has_jump(s, E.bctag, n)) {
            // Only a 2D edge is tested by its two sides.
            if (dimension == 2 && (E.side1 == 0 || E.side2 == 0))
                Thrower::parse_error(E.carry, "JUMP condition on exterior boundary");
            E.flags |= edge_jump;
            jumpedges.enlist(i);
        }
        // An edge touching a jump face gets the flag but is not listed in jumpedges, which takes
        // only edges with a jump condition of their own.
        for (int k = 1; k <= E.faces.count(); ++k) {
            int f = E.faces[k];
            if (f >= 1 && f <= faces.count && faces[f].jump) E.flags |= edge_jump;
        }
    }
}

void domain::map_jumps3() {
    QV_TRACE("domain::map_jumps3");
    const bcs* s = store();
    int n = field_variables(*this);
    for (int f = 1; f <= faces.count; ++f) {
        facerec& F = faces[f];
        F.jump = 0;
        if (has_jump(s, F.bctag, n)) {
            F.jump = 1;
            jumpfaces.enlist(f);
        }
    }
    // This must come last, because map_jumps2 reads the jump marks of the faces set just above.
    map_jumps2();
}

// ---- transforms ----

void domain::get_transforms(int d) {
    QV_TRACE("domain::get_transforms");
    if (periodics.count == 0) return;
    evalcontext& ctx = context();
    for (int p = 1; p <= periodics.count; ++p) {
        pairing& P = periodics[p];
        if (!P.PMAP) continue;
        auto at = [&](double x, double y, double z, double out[3]) {
            // Cleared first, so a component that the evaluation does not write reads as 0.
            out[0] = out[1] = out[2] = 0;
            treeval::vector_at(ctx, out, P.PMAP, x, y, z);
        };
        dtransform& W = P.warpto;
        // The matrix is three rows of four: a[0..3] give x, a[4..7] give y and a[8..11] give z,
        // with the shift last in each row.
        for (int k = 0; k < 12; ++k) W.a[k] = 0;
        // Coordinates beyond the dimension map to themselves. Without these ones a 2D map would
        // have an empty z row and could not be inverted.
        W.a[5] = W.a[10] = 1;
        double t[3], X[3], Y[3];
        at(0, 0, 0, t);
        W.a[3] = t[0];
        if (d > 1) W.a[7] = t[1];
        if (d > 2) W.a[11] = t[2];
        at(1, 0, 0, X);
        // The image of a unit point less the image of the origin is one column. For the map (x+2,
        // y) the origin gives (2,0) and the point (1,0) gives (3,0), so a[0] is 1, a[4] is 0 and
        // the shift a[3] is 2.
        W.a[0] = X[0] - t[0];
        if (d > 1) W.a[4] = X[1] - t[1];
        if (d > 2) W.a[8] = X[2] - t[2];
        at(0, 1, 0, Y);
        W.a[1] = Y[0] - t[0];
        if (d > 1) W.a[5] = Y[1] - t[1];
        if (d > 2) W.a[9] = Y[2] - t[2];
        // With fewer than three operands the z column stays as set up above: 0, 0, 1.
        if (d == 3 && P.PMAP->arity >= 3) {
            double Z[3];
            at(0, 0, 1, Z);
            W.a[2] = Z[0] - t[0];
            W.a[6] = Z[1] - t[1];
            W.a[10] = Z[2] - t[2];
        }
        // The check point: inside the domain's box, off every axis.
        const double frac[3] = {0.6180339887, 0.4142135624, 0.7320508076};
        double q[3] = {frac[0], d > 1 ? frac[1] : 0, d > 2 ? frac[2] : 0};
        if (bounds.gridrange > 0) {
            const double lo[3] = {bounds.box.min.x, bounds.box.min.y, bounds.box.min.z};
            const double span[3] = {bounds.range.x, bounds.range.y, bounds.range.z};
            // An axis with no finite lower bound or no extent keeps the bare fraction as its check
            // coordinate.
            for (int k = 0; k < d; ++k)
                if (std::isfinite(lo[k]) && span[k] > 0) q[k] = lo[k] + frac[k] * span[k];
        }
        double M[3];
        // A map such as x*x passes through 0 and 1 like the identity, so the matrix alone cannot
        // tell them apart. At 0.618 it gives 0.382 where the matrix gives 0.618, and the test
        // below rejects it.
        at(q[0], q[1], q[2], M);
        dpoint3 image;
        W.apply(image, dpoint3{q[0], q[1], q[2]});
        const double I[3] = {image.x, image.y, image.z};
        // The leading 1 keeps the tolerance above zero however small the domain is; a gridrange of
        // 10 allows at least 1.1e-6.
        double scale = 1 + bounds.gridrange + std::abs(q[0]) + std::abs(q[1]) + std::abs(q[2]);
        for (int k = 0; k < std::min(d, 3); ++k)
            if (!(std::abs(M[k] - I[k]) <= 1e-7 * (scale + std::abs(M[k]))))
                map_error(P.PMAP, "Periodic Boundary Transformation is not affine\n"
                                  "The map must be a shift, rotation, reflection or other linear change of the coordinates");
        // Fills warpfrom from warpto; a zero result means there is no inverse, as for the map (x,
        // x).
        if (dtransform::invert(P.warpfrom, P.warpto) == 0)
            map_error(P.PMAP, "Periodic Boundary Transformation is Singular\nTransformations must be invertible");
    }
}

int domain::periodic_joint(int j, int p) const {
    if (j < 1 || j > joints.count || p < 1 || p > periodics.count) return 0;
    dpoint3 image;
    // Uses warpto, so get_transforms must have run before joints are matched.
    periodics[p].warpto.apply(image, joints[j].xyz());
    for (int k = 1; k <= joints.count; ++k) {
        const jointrec& J = joints[k];
        // Only x and y are compared. The lowest-numbered joint strictly within the fuzz wins, and
        // a joint that the map leaves in place is its own image.
        if (std::hypot(J.x - image.x, J.y - image.y) < bounds.fuzz) return k;
    }
    return 0;
}

// ---- pairing ----

void domain::periodic_edges() {
    QV_TRACE("domain::periodic_edges");
    for (int p = 1; p <= periodics.count; ++p) {
        pairing& P = periodics[p];
        if (P.layered || P.point) continue;
        // FromEdge runs parallel to ToEdge: entry k is the partner of ToEdge[k], and 0 means none
        // found.
        P.FromEdge.resize(P.ToEdge.count());
        P.FromEdge.fill(0);
        for (int k = 1; k <= P.ToEdge.count(); ++k) {
            int e = P.ToEdge[k];
            if (e < 1 || e > edges.count) continue;
            edgerec& E = edges[e];
            int a = E.joint1, b = E.joint2;
            int ia = periodic_joint(a, p), ib = periodic_joint(b, p);
            // Both ends are checked before any link is written, since 0 must not be used as a
            // joint number below.
            for (auto [j, image] : {std::pair{a, ia}, std::pair{b, ib}}) {
                const jointrec& J = joints[j];
                if (image == 0)
                    map_error(P.PMAP, "Periodic Boundaries Don't Match\nNo Image of Point",
                              xy_text("(%g,%g)", J.x, J.y).c_str(), "\nClick 'Domain'");
                // A joint may belong to two pairings only if both send it to the same image. A
                // corner that one pairing shifts in x and another shifts in y is refused.
                if (J.periodic > 0 && J.periodic != p && periodic_joint(j, J.periodic) != image)
                    map_error(P.PMAP, "Multiple Periodic Images of Point", xy_text("(%g,%g)\n", J.x, J.y).c_str(),
                              "\nClick 'Domain'");
            }
            // The links run both ways: pimage leads from a joint to its image, and rimage leads
            // from the image back.
            joints[a].periodic = p, joints[a].pimage = ia, joints[ia].rimage = a;
            joints[b].periodic = p, joints[b].pimage = ib, joints[ib].rimage = b;
            for (int f = 1; f <= edges.count; ++f) {
                edgerec& F = edges[f];
                // The partner may run in either direction between the two image joints.
                bool joins = (F.joint1 == ia && F.joint2 == ib) || (F.joint1 == ib && F.joint2 == ia);
                // The shapes must agree, and an edge mapped onto itself is not its own partner.
                if (!joins || F.shape != E.shape || f == e) continue;
                if (E.is_arc()) {
                    dpoint3 c;
                    // Two arcs can share both end joints and still bulge differently, so the
                    // mapped centre must also fall on the partner's centre.
                    P.warpto.apply(c, dpoint3{E.arc.cx, E.arc.cy, 0});
                    if (std::hypot(c.x - F.arc.cx, c.y - F.arc.cy) > bounds.fuzz) {
                        if (FILE* log = current_context()->log_stream)
                            std::fprintf(log, "ARC CENTER (%g,%g) MAPS TO (%g,%g) IMAGE CENTER IS (%g,%g)\n", E.arc.cx,
                                         E.arc.cy, c.x, c.y, F.arc.cx, F.arc.cy);
                        map_error(P.PMAP, "Periodic Arc Centers Don't Match", "\nClick 'Domain'");
                    }
                }
                // The loop does not stop at the first match, so a second edge that fits ends here.
                // It also relies on pimage being 0 before this edge is first matched.
                if (E.pimage != 0) map_error(P.PMAP, "Multiple Periodic Images of Segment", "\nClick 'Domain'");
                E.periodic = p;
                E.pimage = f;
                F.rimage = e;
                P.FromEdge[k] = f;
            }
            // An edge whose image joints no edge of its shape joins has no partner:
            // the mesher would read edge 0, so it is reported here.
            if (P.FromEdge[k] == 0) {
                const jointrec& J = joints[a];
                map_error(P.PMAP, "Periodic Boundaries Don't Match\nNo Image of Segment",
                          xy_text("(%g,%g)", J.x, J.y).c_str(), "\nClick 'Domain'");
            }
        }
    }
}

void domain::periodic_points() {
    QV_TRACE("domain::periodic_points");
    for (int p = 1; p <= periodics.count; ++p) {
        pairing& P = periodics[p];
        // Pairings without a valid joint are passed over here.
        if (P.layered || P.joint < 1 || P.joint > joints.count) continue;
        int image = periodic_joint(P.joint, p);
        if (image == 0) {
            const jointrec& J = joints[P.joint];
            map_error(P.PMAP, "Periodic Boundaries Don't Match\nNo Image of Point", xy_text("(%g,%g)", J.x, J.y).c_str(),
                      "\nClick 'Domain'");
        }
        // For a point pairing, spare holds the number of the image joint.
        P.spare = image;
        joints[image].periodic = p;
        joints[image].rimage = P.joint;
        joints[P.joint].pimage = image;
    }
}

void domain::mix_periodics() {
    QV_TRACE("domain::mix_periodics");
    for (int p = 1; p <= periodics.count; ++p) {
        pairing& P = periodics[p];
        if (P.layered) continue;
        // Taking the shorter list means nothing is mixed while the partners have not been found.
        int n = std::min(P.ToEdge.count(), P.FromEdge.count());
        for (int k = 1; k <= n; ++k) {
            int e = P.ToEdge[k], f = P.FromEdge[k];
            if (e < 1 || e > edges.count || f < 1 || f > edges.count) continue;
            edgerec& E = edges[e];
            edgerec& F = edges[f];
            // Both edges need spacings of their own, or there is nothing to compare.
            if (F.fspacing.count() == 0 || E.fspacing.count() == 0) continue;
            for (int i = 1; i <= E.fpoints.count() && i <= E.fspacing.count(); ++i) {
                dpoint3 m;
                P.warpto.apply(m, E.fpoints[i]);
                // Each point of E is carried to F's side, and the smaller spacing is kept: 0.5
                // here against 0.2 there becomes 0.2.
                E.fspacing[i] = std::min(E.fspacing[i], ::edges::feature_spacing(F, joints, dpoint{m.x, m.y}));
            }
            for (int i = 1; i <= F.fpoints.count() && i <= F.fspacing.count(); ++i) {
                dpoint3 m;
                // The way back uses the inverse map, and it runs after E's spacings have been
                // lowered.
                P.warpfrom.apply(m, F.fpoints[i]);
                F.fspacing[i] = std::min(F.fspacing[i], ::edges::feature_spacing(E, joints, dpoint{m.x, m.y}));
            }
        }
    }
}

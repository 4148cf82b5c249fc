// The improvers of a finished two-dimensional mesh (see finish2.h).
#include "mesh/improve/finish2.h"

#include <cmath>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "domain/domain.h"
#include "expr/eval/treeval.h"
#include "expr/trees/treevector.h"
#include "mesh/model/safemove.h"
#include "mesh/refine/refine.h"

namespace {

// Improves a triangle mesh in place, by splitting and flipping in scan_legs2 and by fitting nodes
// to the creases of a surface in follow_breaks. The two are tied by the node_break flag:
// follow_breaks sets it on each node it puts on a crease, and scan_legs2 will not flip a side
// whose two ends carry it. Both take the cell count once at the start, so cells added beyond it
// wait for another call. split_reaches looks ahead before a split, and movable decides whether a
// node may be pulled onto a crease.
inline double cross_z(const dpoint3& a, const dpoint3& b) { return a.x * b.y - a.y * b.x; }

bool in_list(const lvector* l, int v) {
    // No list means nothing is listed.
    if (!l) return false;
    for (int i = 1; i <= l->count(); ++i)
        if ((*l)[i] == v) return true;
    return false;
}

// Whether the split of cell c would cut into a cell of a skipped region:
// the path of longest sides the split follows from c up to the first pair
// it splits.
bool split_reaches(coremesh& m, int c, const lvector* skip) {
    if (!skip || skip->count() == 0) return false;
    int x = c;
    // The step count bounds the walk, so it ends even if the path should run in a circle.
    for (int step = 0; step <= m.NCELLS; ++step) {
        const int s = corerefine::choose_side(m, x, 0);
        const int n = s > 0 ? m.NABOR(x, s) : 0;
        // The path has come to a side with no cell beyond it, and no listed region was met.
        if (n < 1) return false;
        if (in_list(skip, m.CELLREG[n])) return true;
        // The path ends where two cells choose the side between them. If 5 leads to 8, 8 to 3 and
        // 3 back to 8, the regions of 8 and 3 have been tested.
        if (m.NABOR(n, corerefine::choose_side(m, n, x)) == x) return false;
        x = n;
    }
    return false;
}

}  // namespace

// Refuses a node of nonzero kind, then counts the break vertices of each cell around it. A cell
// that already has two would have all three flagged once x became a break too.
bool front2finish::movable(const coremesh& m, int x) {
    if (m.NODEKIND[x] != 0) return false;
    const lvector& l = m.NODECELLS[x];
    for (int i = 1; i <= l.count(); ++i) {
        const int c = l[i];
        int breaks = 0;
        for (int k = 1; k <= 3; ++k) breaks += (m.NODEFLAGS[m.NODIX(c, k)] & node_break) ? 1 : 0;
        if (breaks >= 2) return false;
    }
    return true;
}

// Each cell gets at most one change per scan. The split is tried first; only a cell that was not
// split goes on to the flip tests, side by side.
int front2finish::scan_legs2(compmesh& m, const lvector* skip) {
    QV_TRACE("nodefront2::scan_legs2");
    const int cells = m.NCELLS;
    int count = 0;
    FILE* lf = current_context()->log_stream;
    // On a surface in space there is no common turning sense, so there only the normals of the two
    // new triangles are compared.
    const bool plane = m.space_dim <= 2;
    for (int c = 1; c <= cells; ++c) {
        if (!m.cell_live(c) || in_list(skip, m.CELLREG[c])) continue;
        const int a = m.NODIX(c, 1), b = m.NODIX(c, 2), c3 = m.NODIX(c, 3);
        const double lmax = std::max({norm(m.POS[b] - m.POS[a]), norm(m.POS[c3] - m.POS[b]),
                                      norm(m.POS[a] - m.POS[c3])});
        const double mean = (m.SCALE[a] + m.SCALE[b] + m.SCALE[c3]) / 3;
        // Spacings 1, 1 and 1.5 have the mean 1.17, so a longest side of 2.4 exceeds the limit of
        // 2.33 and the cell is split.
        if (lmax > 2 * mean && !split_reaches(m, c, skip)) {
            if (lf) std::fprintf(lf, "SUBDIVIDE %d\n", c);
            const int before = m.NCELLS;
            corerefine::split2(m, c);
            // A split that added no cell is not counted, and the cell still has its chance of a
            // flip.
            if (m.NCELLS > before) {
                ++count;
                continue;
            }
        }
        for (int k = 1; k <= 3; ++k) {
            const std::uint8_t* r = coremesh::tri_rotation[k - 1];
            const int va = m.NODIX(c, r[0]), vb = m.NODIX(c, r[1]), vc = m.NODIX(c, r[2]);
            const int nb = m.NABOR(c, k);
            if (nb <= 0) continue;
            if (m.common_edge(vb, vc) != 0) continue;
            // A side between two break nodes lies along a crease, and flipping it would undo the
            // work of follow_breaks.
            if ((m.NODEFLAGS[vb] & node_break) && (m.NODEFLAGS[vc] & node_break)) continue;
            const int j = m.nabor_index(nb, c);
            if (j == 0) continue;
            const int vd = m.NODIX(nb, j);
            const dpoint3 &A = m.POS[va], &B = m.POS[vb], &C = m.POS[vc], &D = m.POS[vd];
            // The new diagonal must be more than a fifth shorter: below 8 for an old one of 10.
            // The same pair therefore cannot flip back, since 10 is not below 0.8 times 8.
            if (!(norm(D - A) < 0.8 * norm(C - B))) continue;
            const dpoint3 N1 = cross(C - A, C - D), N2 = cross(B - D, B - A);
            // Refuses new triangles that face opposite ways, and also one of no area, whose normal
            // is zero.
            if (!(dot(N1, N2) > 0)) continue;
            // Both new triangles (A, B, D) and (A, D, C) keep their turn.
            if (plane && !(cross_z(B - A, D - A) > 0 && cross_z(D - A, C - A) > 0)) continue;
            // These lengths are twice the triangle areas; the factor cancels in the ratios.
            const double o1 = norm(cross(B - A, C - A)), o2 = norm(cross(B - D, C - D));
            const double n1 = norm(N1), n2 = norm(N2);
            // Keeps the two divisions below from having a zero divisor.
            if (!(std::max(o1, o2) > 0) || !(std::max(n1, n2) > 0)) continue;
            const double rold = std::min(o1, o2) / std::max(o1, o2);
            const double rnew = std::min(n1, n2) / std::max(n1, n2);
            // A ratio of 1 means equal areas. Old areas 2 and 8 give 0.25 and new ones 5 and 5
            // give 1, so 0.75 against 0 makes the flip.
            if (std::fabs(rold - 1) > std::fabs(rnew - 1)) {
                m.flip_edge(c, k, nb, j);
                ++count;
                // After the flip the vertices and neighbours read for c no longer hold, so its
                // other sides are left for another scan.
                break;
            }
        }
    }
    return count;
}

// For each inner side, the surface's unit gradients at the two ends are compared. Where they
// differ, bisection finds the place of the turn, and the nearer end is moved there if it may be;
// from the second pass on, a new node can be inserted instead.
int front2finish::follow_breaks(compmesh& m, const smoothing_surface& surface) {
    QV_TRACE("nodefront2::follow_breaks");
    if (!surface.active()) return 0;
    m.forget_node_grid();
    evalcontext& ctx = *surface.ctx;
    const int cells = m.NCELLS;
    int count = 0;
    auto unit_gradient = [&](tree* G, const dpoint3& p, dpoint3& out) {
        double g[3] = {0, 0, 0};
        treeval::vector_at(ctx, g, G, p.x, p.y, p.z);
        dpoint3 v{g[0], g[1], g[2]};
        const double l = norm(v);
        // A zero gradient or one that is not a number ends the side.
        if (!(l > 0) || !std::isfinite(l)) return false;
        out = (1 / l) * v;
        return true;
    };
    // The fraction of the side a node may travel. The first pass only moves nodes; the later ones
    // reach further and may also insert.
    const double tolerances[3] = {0.2, 0.3, 0.4};
    for (int pass = 0; pass < 3; ++pass) {
        const double tol = tolerances[pass];
        for (int c = 1; c <= cells; ++c) {
            if (!m.cell_live(c)) continue;
            int breaks = 0;
            for (int k = 1; k <= 3; ++k) breaks += (m.NODEFLAGS[m.NODIX(c, k)] & node_break) ? 1 : 0;
            if (breaks > 1) continue;
            const int reg = m.CELLREG[c];
            // A region whose mesh repeats the sheet below keeps the copy.
            if (m.dom && (m.dom->alignedregions.find(reg) || m.dom->mergedregions.find(reg))) continue;
            tree* S = surface.A->at(reg);
            tree* G = surface.B->at(reg);
            if (!S || !G) continue;
            for (int k = 1; k <= 3; ++k) {
                // Side k joins the two vertices other than k: 2 and 3 for k = 1, 3 and 1 for k =
                // 2.
                const int s = m.NODIX(c, k % 3 + 1), t = m.NODIX(c, (k + 1) % 3 + 1);
                if ((m.NODEFLAGS[s] & node_break) || (m.NODEFLAGS[t] & node_break)) continue;
                const int nb = m.NABOR(c, k);
                if (nb < 1 || !m.cell_live(nb) || m.CELLREG[nb] != reg) continue;
                const double L = norm(m.POS[s] - m.POS[t]);
                dpoint3 A = m.POS[s], B = m.POS[t], nA, nB;
                if (!unit_gradient(G, A, nA) || !unit_gradient(G, B, nB)) continue;
                // The absolute value treats opposite gradients as parallel; 0.999 corresponds to a
                // turn of about 2.6 degrees.
                if (!(std::fabs(dot(nA, nB)) < 0.999)) continue;
                double e = 0;
                bool found = true;
                // Bisection toward the crease; at most 60 halvings.
                for (int it = 0; it < 60 && norm(A - B) >= 0.001 * L; ++it) {
                    // Ten halvings bring the interval to L / 1024, just under the limit of 0.001
                    // L.
                    const dpoint3 M = 0.5 * (A + B);
                    dpoint3 nM;
                    if (!unit_gradient(G, M, nM)) {
                        found = false;
                        break;
                    }
                    // When the midpoint's gradient is more like A's, the turn lies between M and
                    // B, so A moves up. e keeps the cosine across the half that remains.
                    if (std::fabs(dot(nM, nB)) <= std::fabs(dot(nM, nA))) {
                        A = M;
                        nA = nM;
                        e = std::fabs(dot(nM, nB));
                    } else {
                        B = M;
                        nB = nM;
                        e = std::fabs(dot(nM, nA));
                    }
                }
                // A gradual bend fades as the interval shrinks: 40 degrees spread evenly leave
                // about 0.04 after ten halvings, and e is nearly 1. Only an abrupt turn survives.
                if (!found || e >= 0.999) continue;
                dpoint3 X = 0.5 * (A + B);
                // The crease point goes onto the surface when the side's ends
                // lie on it; a mesh still in its plan keeps it in the plan.
                const double offset_s = treeval::eval_at3(ctx, S, m.POS[s].x, m.POS[s].y, m.POS[s].z);
                const double offset_t = treeval::eval_at3(ctx, S, m.POS[t].x, m.POS[t].y, m.POS[t].z);
                const double near = 1e-6 * std::max(L, 1e-300);
                // One correction by the value of S brings the point onto the surface when S grows
                // one for one with z.
                if (std::fabs(offset_s) <= near && std::fabs(offset_t) <= near)
                    X.z = 0.5 * (A.z + B.z) - treeval::eval_at3(ctx, S, X.x, X.y, X.z);
                else X.z = 0.5 * (m.POS[s].z + m.POS[t].z);
                if (!std::isfinite(X.z)) continue;
                const double ds = norm(m.POS[s] - X), dt = norm(m.POS[t] - X);
                if (!(ds + dt > 0)) continue;
                // The nearer end weighs more: ds = 1 and dt = 3 with spacings 2 and 6 give (3 * 2
                // + 1 * 6) / 4 = 3.
                const double SX = (dt * m.SCALE[s] + ds * m.SCALE[t]) / (ds + dt);
                const double R = tol * L;
                auto snap = [&](int v) {
                    // A refused move leaves spacing, flag and count alone, and the search goes on
                    // with the next side.
                    if (safemove::move_node(m, v, X, 0) == 0) return false;
                    m.SCALE[v] = SX;
                    m.NODEFLAGS[v] |= node_break;
                    ++count;
                    return true;
                };
                // The farther end t also gets its turn when s is nearer but may not move.
                if (ds < dt && ds <= R && movable(m, s)) {
                    if (snap(s)) break;
                } else if (dt <= R && movable(m, t)) {
                    if (snap(t)) break;
                } else if (pass > 0 && ds > 0.1 * L && dt > 0.1 * L) {
                    // Only a point more than a tenth of the side away from both ends gets here,
                    // which avoids very short new edges.
                    const int j = m.nabor_index(nb, c);
                    if (j == 0) continue;
                    const int v = corerefine::split_pair3(m, c, k, nb, j);
                    if (v > 0) {
                        safemove::move_node(m, v, X);
                        m.SCALE[v] = SX;
                        m.NODEFLAGS[v] |= node_break;
                        ++count;
                    }
                    // The pair has been cut, so k no longer names the side that was examined.
                    break;
                }
            }
        }
    }
    m.test_interrupt();
    return count;
}

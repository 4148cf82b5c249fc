// Mesh-density features: before a mesh is generated every joint gets a
// desired cell size and every live edge a spacing table (sample points along
// it with the size at each).  Sizes come from the domain's extent and the
// requested cell count, the closeness of other boundaries and joints, the
// curvature of arcs and splines, the user's mesh-spacing formulas, fixed
// points and periodic partners; the advancing-front mesher reads the tables
// and asks the point queries here for sizes inside the domain.
//
// The growth rule throughout: at distance d from a feature of size s0 the
// size may be s0 + rate x d.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/boxtree.h"
#include "domain/domain.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"

namespace {

constexpr double deg = std::numbers::pi / 180;

bool shares_joint(const edgerec& a, const edgerec& b) {
    return a.joint1 == b.joint1 || a.joint1 == b.joint2 || a.joint2 == b.joint1 || a.joint2 == b.joint2;
}

}  // namespace

// The trees of the feature build: the edges by their boxes and the joints by
// their points.  A search for what lies within distance R of a point asks
// for the boxes meeting the box around it widened by R and a margin, which
// covers the tolerance by which a distance to an edge may fall short of the
// distance to its box; the candidates come ascending, so every loop below
// meets the edges and joints it acts on in the order of the plain scan.
struct domain::feature_index {
    box_tree edges, joints;
    std::vector<dbox3> edge_boxes, joint_boxes;
    double margin = 0;
    mutable std::vector<int> scratch;  // candidates of the build thread's queries

    feature_index(const domain& d) {
        edge_boxes.resize(std::size_t(d.edges.count) + 1);
        for (int i = 1; i <= d.edges.count; ++i) edge_boxes[std::size_t(i)] = ::edges::edge_box(d.edges[i], d.joints);
        joint_boxes.resize(std::size_t(d.joints.count) + 1);
        for (int j = 1; j <= d.joints.count; ++j) {
            dbox3& b = joint_boxes[std::size_t(j)];
            b.min = b.max = d.joints[j].xyz();
        }
        edges.build(d.edges.count, [&](int i) -> const dbox3& { return edge_boxes[std::size_t(i)]; });
        joints.build(d.joints.count, [&](int j) -> const dbox3& { return joint_boxes[std::size_t(j)]; });
        margin = 2 * std::max(d.bounds.fuzz, 0.0) + 1e-9 * std::max(d.bounds.gridrange, 0.0);
    }
    // The candidates of tree t near the box widened by R, ascending.
    const std::vector<int>& near(const box_tree& t, const dbox3& b, double R) const {
        double w = R + margin;
        t.query(b.min.x - w, b.max.x + w, b.min.y - w, b.max.y + w, scratch);
        return scratch;
    }
};


double domain::user_feature(dpoint p, int region, int e) const {
    if (!problem || !problem->forms) return 1e300;
    const treevector& list = problem->forms->spacings;
    evalcontext& ctx = context();
    double best = 1e300;
    auto take = [&](int n) {
        if (n < 1 || n > list.count || !list[n]) return;
        double v = treeval::eval_at_in(ctx, list[n], p.x, p.y, 0, region);
        if (!(v >= 1e-6 * maxsize)) Thrower::node_error(list[n], "Mesh Control Size is too small!");
        best = std::min(best, v);
    };
    if (e >= 1 && e <= edges.count)
        for (int k = 1; k <= edges[e].spaces.count(); ++k) take(edges[e].spaces[k]);
    take(globalspace);
    if (region >= 1 && region <= regions.count)
        for (int k = 1; k <= regions[region].spaces.count(); ++k) take(regions[region].spaces[k]);
    return best;
}

double domain::space_feature(dpoint p, double rate) const {
    double best = maxsize;
    for (int i = 1; i <= edges.count; ++i) {
        const edgerec& E = edges[i];
        if (!E.live() || !(E.shape == shape_line || E.is_arc()) || E.fspacing.count() == 0) continue;
        dpoint q;
        double d = ::edges::edge_distance(E, joints, p, q, bounds.fuzz);
        best = std::min(best, ::edges::feature_spacing(E, joints, q) + rate * d);
    }
    for (int k = 1; k <= pointfeatures.count(); ++k) {
        int j = pointfeatures[k];
        if (j < 1 || j > joints.count) continue;
        best = std::min(best, joints[j].size + rate * norm(p - joints[j].xy()));
    }
    return best;
}

double domain::threed_feature(dpoint p, dpoint t, int r) const {
    if (r < 1 || r > sheetgrads.count || !sheetgrads[r]) return 1;
    evalcontext& ctx = context();
    double g[3] = {0, 0, 0};
    const dpoint n{t.y, -t.x};
    const dpoint tries[3] = {p, p + 0.1 * n, p - 0.1 * n};
    bool ok = false;
    for (const dpoint& at : tries) {
        try {
            treeval::vector_at(ctx, g, sheetgrads[r], at.x, at.y, 0);
            ok = std::isfinite(g[0]) && std::isfinite(g[1]);
        } catch (const rt_exception&) {
            ok = false;
        }
        if (ok) break;
    }
    if (!ok) {
        char text[96];
        std::snprintf(text, sizeof text, "\nat (%g,%g)", p.x, p.y);
        tree* f = r <= sheets.count ? sheets[r] : sheetgrads[r];
        Thrower::node_error(f, "Surface function is not computable", text);
    }
    double tt = t.x * t.x + t.y * t.y;
    if (!(tt > 0)) return 1;
    double q = (g[0] * t.x + g[1] * t.y) * (g[0] * t.x + g[1] * t.y) / tt;
    return std::max(1 / std::sqrt(1 + q), 0.01);
}

double domain::bdry_feature(dpoint p, int e, double size, double rate) const {
    const edgerec* self = e >= 1 && e <= edges.count ? &edges[e] : nullptr;
    // An edge at distance d counts only while d * rate < size, and size only falls.
    const std::vector<int>* near = nullptr;
    if (findex_ && rate > 0 && std::isfinite(size / rate)) {
        dbox3 at;
        at.min = at.max = dpoint3{p.x, p.y, 0};
        near = &findex_->near(findex_->edges, at, size / rate);
    }
    const int scan = near ? int(near->size()) : edges.count;
    for (int n = 1; n <= scan; ++n) {
        const int f = near ? (*near)[std::size_t(n - 1)] : n;
        if (f == e) continue;
        const edgerec& F = edges[f];
        if (!F.live() || F.fspacing.count() == 0) continue;
        dpoint q;
        double d = ::edges::edge_distance(F, joints, p, q, bounds.fuzz);
        if (!(d * rate < size)) continue;
        double cand = ::edges::feature_spacing(F, joints, q) + rate * d;
        if (!self || !shares_joint(*self, F)) cand = std::min(cand, d * aspect);
        // Only a size that would lower this one asks whether the way to q runs inside.
        if (!(cand <= size) || find_region(0.99 * p + 0.01 * q) == 0) continue;
        size = cand;
    }
    return size;
}

void domain::resolve_features() {
    QV_TRACE("domain::resolve_features");
    const double rate = features.grofac, f = gridarc * deg;
    // The live fixed points, ascending, that cap the size at every sample.
    std::vector<int> fixed;
    for (int j = 1; j <= joints.count; ++j)
        if ((joints[j].kind & 7) == joint_fixed && joints[j].live) fixed.push_back(j);
    for (int i = 1; i <= edges.count; ++i) {
        if (host) host->progress("Breakup", i, edges.count);
        edgerec& E = edges[i];
        double cap = maxsize;
        if (E.shape == shape_arc) cap = std::min(cap, std::abs(E.arc.a) * f);
        if (!E.live()) continue;
        int region = E.mergeregion > 0 ? E.mergeregion : std::max(E.side1, E.side2);
        if (region == 0 && dimension != 1) {
            E.flags &= ~std::uint32_t(edge_live);
            continue;
        }
        double L = E.length;
        double h = L / 15;
        // Only joints nearer than L / 15 can lower h.
        const std::vector<int>* near =
            findex_ && std::isfinite(h) ? &findex_->near(findex_->joints, findex_->edge_boxes[std::size_t(i)], h) : nullptr;
        const int scan = near ? int(near->size()) : joints.count;
        for (int n = 1; n <= scan; ++n) {
            const int k = near ? (*near)[std::size_t(n - 1)] : n;
            const jointrec& K = joints[k];
            if (k == E.joint1 || k == E.joint2 || !K.live) continue;
            dpoint q;
            double d = ::edges::edge_distance(E, joints, K.xy(), q, bounds.fuzz);
            if (d < h) {
                h = d;
                if (d < L * 0.0001 && host) {
                    char text[400];
                    std::snprintf(text, sizeof text,
                                  "A near-miss boundary proximity at (%g, %g)\nDemands extremely dense meshing\n"
                                  "and may cause mesh generation failure.\n\nYou can use the MERGEDIST selector to "
                                  "control\nthe merging of nearby points.",
                                  q.x, q.y);
                    host->pause_quit(text);
                }
            }
        }
        double ratio = h > 0 ? L / h : 1e9;
        long n = ratio < 1e9 ? long(ratio) : 1000000000L;
        long count = n + 1;
        double step;
        if (count < 16) {
            count = 16;
            step = L / 15;
        } else if (count >= 2000) {
            count = 2000;
            step = L / 1999;
        } else {
            step = L / double(n);
        }
        std::vector<double> pos(static_cast<std::size_t>(count));
        for (long k = 1; k < count; ++k) pos[std::size_t(k - 1)] = double(k - 1) * step;
        pos[std::size_t(count - 1)] = L - 0.001 * step;
        const double sa = E.joint1 >= 1 ? joints[E.joint1].size : maxsize;
        const double sb = E.joint2 >= 1 ? joints[E.joint2].size : maxsize;
        std::vector<double> size;
        std::vector<dpoint3> pts;
        tree* sheet = region >= 1 && region <= sheets.count ? sheets[region] : nullptr;
        for (;;) {
            std::size_t m = pos.size();
            size.assign(m, 0);
            pts.assign(m, dpoint3{});
            for (std::size_t k = 0; k < m; ++k) {
                double s = pos[k];
                dpoint p = ::edges::move_dist(E, joints, s);
                double z = 0;
                if (sheet && dimension == 3) z -= treeval::eval_at_in(context(), sheet, p.x, p.y, 0, region);
                pts[k] = dpoint3{p.x, p.y, z};
                double v = std::min(sa + rate * s, sb + rate * (L - s));
                v = std::min(v, cap);
                if (E.shape == shape_erc) v = std::min(v, ::edges::erc_rad(E, p) * f);
                if (E.shape == shape_cubic) v = std::min(v, E.spl.curve_radius(p) * f);
                for (int r = 1; r <= E.regions.count(); ++r) v = std::min(v, user_feature(p, E.regions[r], i));
                // A fixed point near the edge asks for its distance; one that ends
                // the edge (a point placed on it) has its size in sa or sb already.
                for (int j : fixed)
                    if (j != E.joint1 && j != E.joint2) v = std::min(v, norm(p - joints[j].xy()));
                size[k] = v;
            }
            // Corners inside the table halve the size there.
            for (std::size_t k = 1; k + 1 < m; ++k) {
                dpoint3 a = pts[k] - pts[k - 1], b = pts[k + 1] - pts[k];
                double la = std::sqrt(a.x * a.x + a.y * a.y), lb = std::sqrt(b.x * b.x + b.y * b.y);
                if (a.x * b.x + a.y * b.y < 0.5 * la * lb) size[k] *= 0.5;
            }
            // Refinement: intervals much longer than their sizes get a middle point.
            std::vector<double> npos;
            npos.reserve(m * 2);
            bool inserted = false;
            std::size_t total = m;
            int first_region = E.regions.count() > 0 ? E.regions[1] : 0;
            for (std::size_t k = 0; k < m; ++k) {
                npos.push_back(pos[k]);
                if (k + 1 == m) break;
                dpoint chord{pts[k + 1].x - pts[k].x, pts[k + 1].y - pts[k].y};
                if (!(norm(chord) > 0.5 * smallest)) continue;
                dpoint mid{0.5 * (pts[k].x + pts[k + 1].x), 0.5 * (pts[k].y + pts[k + 1].y)};
                double sf = threed_feature(mid, chord, first_region);
                double mean = 0.5 * (size[k] + size[k + 1]);
                if ((pos[k + 1] - pos[k]) / (sf * mean) > 0.1 && total < 2000) {
                    npos.push_back(0.5 * (pos[k] + pos[k + 1]));
                    ++total;
                    inserted = true;
                }
            }
            if (host) host->poll();
            if (!inserted) break;
            pos.swap(npos);
        }
        std::size_t m = pos.size();
        E.fpoints.resize(int(m));
        E.fspacing.resize(int(m));
        E.fdistance.resize(int(m));
        for (std::size_t k = 0; k < m; ++k) {
            E.fpoints[int(k) + 1] = pts[k];
            E.fspacing[int(k) + 1] = size[k];
            E.fdistance[int(k) + 1] = pos[k];
        }
    }
}

void domain::build_features(int cells) {
    QV_TRACE("domain::build_features");
    if (cells < 1) cells = 1;
    gridarc = features.gridarc;
    const double a = std::min(features.gridarc * deg, std::numbers::pi / 2);
    aspect = features.aspect;
    smallest = bounds.shortseg;
    maxsize = bounds.gridrange / cells;
    // The grids hold while the build runs; shapes they do not bound take the plain scans.
    std::unique_ptr<feature_index> grids;
    bool boxed = feature_grids && dimension == 2;
    for (int i = 1; i <= edges.count && boxed; ++i)
        boxed = edges[i].shape == shape_line || edges[i].is_arc() || edges[i].shape == shape_cubic;
    if (boxed) grids = std::make_unique<feature_index>(*this);
    findex_ = grids.get();
    struct unhold {
        const feature_index*& held;
        ~unhold() { held = nullptr; }
    } release{findex_};
    std::unique_ptr<ray_scope> rays;
    if (boxed) rays = std::make_unique<ray_scope>(*this);
    // Boundary proximity: an edge counts while d * aspect < size, or when it
    // passes within the merge lock (an error).
    const double lockreach = 2 * std::max({bounds.lock.x, bounds.lock.y, 0.0});
    for (int j = 1; j <= joints.count; ++j) {
        jointrec& J = joints[j];
        J.size = maxsize;
        if (dimension < 2) continue;
        const std::vector<int>* near = nullptr;
        if (findex_ && aspect > 0 && std::isfinite(J.size / aspect))
            near = &findex_->near(findex_->edges, findex_->joint_boxes[std::size_t(j)], std::max(J.size / aspect, lockreach));
        const int scan = near ? int(near->size()) : edges.count;
        for (int n = 1; n <= scan; ++n) {
            const int i = near ? (*near)[std::size_t(n - 1)] : n;
            const edgerec& E = edges[i];
            if (!E.live() || E.joint1 == j || E.joint2 == j) continue;
            dpoint q;
            double d = ::edges::edge_distance(E, joints, J.xy(), q, bounds.fuzz);
            if (J.near(dpoint3{q.x, q.y, J.z}, bounds.lock)) {
                char text[128];
                std::snprintf(text, sizeof text, "(%g, %g, %g)", J.x, J.y, J.z);
                Thrower::parse_error(J.aux, "A Boundary Joint is too close to a Boundary", text, "\nClick 'Domain'");
            }
            if (d * aspect < J.size && find_region(0.99 * J.xy() + 0.01 * q) > 0) J.size = d * aspect;
        }
        smallest = std::min(smallest, J.size);
    }
    // Joint proximity: a joint counts while d * aspect < size.
    for (int j = 1; j <= joints.count; ++j) {
        jointrec& J = joints[j];
        const bool pruned = findex_ && aspect > 0 && std::isfinite(J.size / aspect);
        std::vector<int> close;
        if (pruned) close = findex_->near(findex_->joints, findex_->joint_boxes[std::size_t(j)], J.size / aspect);
        const int scan = pruned ? int(close.size()) : joints.count;
        for (int n = 1; n <= scan; ++n) {
            const int k = pruned ? close[std::size_t(n - 1)] : n;
            if (k == j) continue;
            double d = norm(joints[k].xy() - J.xy());
            if (d * aspect < J.size && find_region(0.99 * J.xy() + 0.01 * joints[k].xy()) > 0) J.size = d * aspect;
        }
        smallest = std::min(smallest, J.size);
    }
    // Periodic joints and their images share the smaller size.
    for (int j = 1; j <= joints.count; ++j) {
        int k = joints[j].pimage;
        if (k < 1 || k > joints.count) continue;
        double s = std::min(joints[j].size, joints[k].size);
        joints[j].size = joints[k].size = s;
    }
    // Edge lengths.
    for (int j = 1; j <= joints.count; ++j) {
        jointrec& J = joints[j];
        double m1 = 1e37, m2 = 1e37;
        for (int k = 1; k <= J.edges.count(); ++k) {
            int e = std::abs(J.edges[k]);
            if (e < 1 || e > edges.count) continue;
            double L = edges[e].length;
            if (L < m1) {
                m2 = m1;
                m1 = L;
            } else if (L < m2) {
                m2 = L;
            }
        }
        if (m1 < 1e37) J.size = std::min({J.size, std::sqrt(m1 * m2), aspect * m1});
        if (J.edges.count() == 1) J.size = std::min(J.size, 0.5 * m1);
    }
    // Edge end sizes.
    for (int i = 1; i <= edges.count; ++i) {
        const edgerec& E = edges[i];
        if (E.joint1 < 1 || E.joint2 < 1) continue;
        jointrec& A = joints[E.joint1];
        jointrec& B = joints[E.joint2];
        double L = E.length;
        if (L != 0) {
            A.size = std::min(A.size, aspect * L);
            B.size = std::min(B.size, aspect * L);
        }
        for (int r = 1; r <= E.regions.count(); ++r) {
            A.size = std::min(A.size, user_feature(A.xy(), E.regions[r], i));
            B.size = std::min(B.size, user_feature(B.xy(), E.regions[r], i));
        }
        double ca = 1e300, cb = 1e300;
        if (E.shape == shape_arc) {
            ca = cb = std::abs(E.arc.a) * a;
        } else if (E.shape == shape_erc) {
            ca = ::edges::erc_rad(E, A.xy()) * a;
            cb = ::edges::erc_rad(E, B.xy()) * a;
        } else if (E.shape == shape_cubic) {
            ca = E.spl.curve_radius(A.xy()) * a;
            cb = E.spl.curve_radius(B.xy()) * a;
        }
        A.size = std::min(A.size, ca);
        B.size = std::min(B.size, cb);
        smallest = std::min({smallest, ca, cb});
    }
    resolve_features();
    mix_periodics();
    for (int pass = 1; pass <= induction; pass += 2) {
        int changed = 0;
        for (int i = 1; i <= edges.count; ++i) {
            if (host) host->progress("Features", i, edges.count);
            edgerec& E = edges[i];
            if (!E.live()) continue;
            for (int k = 1; k <= E.fspacing.count(); ++k) {
                const dpoint3& p = E.fpoints[k];
                double s = bdry_feature(dpoint{p.x, p.y}, i, E.fspacing[k], features.grofac);
                if (s < E.fspacing[k]) {
                    E.fspacing[k] = s;
                    ++changed;
                }
            }
            if (host) host->poll();
        }
        mix_periodics();
        if (changed == 0) break;
    }
    for (int j = 1; j <= joints.count; ++j) joints[j].size = std::max(joints[j].size, features.min_feature);
    for (int i = 1; i <= edges.count; ++i)
        for (int k = 1; k <= edges[i].fspacing.count(); ++k)
            edges[i].fspacing[k] = std::max(edges[i].fspacing[k], features.min_feature);
}

// The triangle meshes of the sidewall faces of a layered domain.
//
// A sidewall is a plan edge swept vertically between two surfaces, so it
// unrolls onto a plane without stretching: the chart (distance along the
// plan edge, height) measures lengths on the face exactly.  The front of the
// plane mesher grows there, inside the chart images of the face's boundary
// nodes, and every node it makes is mapped back onto the face.  The boundary
// nodes themselves keep the volume mesh's positions.  The column layout of a
// regular mesh stacks node columns between the bottom and top rows; the
// image of a periodic face is its partner's mesh mapped over.
//
// Every face mesh comes out oriented the same way: each triangle's normal
// (by the right-hand rule on its node order) points the way the face's
// surface function grows, to the right of the plan edge's direction.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "domain/edges.h"
#include "expr/eval/treeval.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/improve/smooth2.h"
#include "mesh/layered/facemesh.h"
#include "mesh/layered/layeredwork.h"

namespace layeredmesh {

namespace {

// The built domain of the volume mesh.
domain* built_of(domainspec& spec, const compmesh& M) { return M.dom ? M.dom : spec.built; }

// Prepares the (new, empty) face mesh: on the built domain, three coordinates, SCALE kept.
void start_face_mesh(domainspec& spec, const compmesh& M, compmesh& F) {
    if (!F.dom) F.dom = built_of(spec, M);
    F.space_dim = 3;
    F.keep_scale = 1;
}

// The coincidence tolerance of the face's nodes: the domain's, or a tiny
// share of the volume mesh's size when the domain has none.
double node_tolerance(const domainspec& spec, const compmesh& M) {
    double t = spec.bounds.fuzz;
    if (t > 0) return t;
    double extent = 0;
    for (int n = 1; n <= M.NODES; ++n) extent = std::max(extent, norm(M.POS[n]));
    return std::max(1e-12 * extent, 1e-300);
}

// One boundary node of the face as the walk meets it: the face-mesh node
// and the signed built edge it came from.
struct walked {
    int node;
    int edge;
};

// The walk around a face: for every loop, its boundary nodes in order
// (consecutive repeats dropped, the closing node not repeated).
struct face_border {
    std::vector<std::vector<walked>> loops;
    // Per signed edge of the loops: its face-mesh nodes in the order of
    // travel, both end nodes included.
    std::vector<std::pair<int, std::vector<int>>> edges;
    int count = 0;  // distinct face-mesh nodes
};

// The nodes of BLIST[|e|] of M in the order of travel along the signed
// edge e: forwards for e > 0, backwards for e < 0.  A list stored the other
// way round (its last node at the joint the travel starts from) is read
// the other way.
std::vector<int> edge_nodes(const domain& B, const compmesh& M, int e) {
    std::vector<int> out;
    const int a = std::abs(e);
    if (a < 1 || a > M.BLIST.count()) return out;
    const lvector& list = M.BLIST[a];
    for (int k = 1; k <= list.count(); ++k)
        if (list[k] >= 1 && list[k] <= M.NODES) out.push_back(list[k]);
    if (out.size() < 2) return out;
    bool forward = e > 0;
    if (a <= B.edges.count) {
        const edgerec& E = B.edges[a];
        const int j1 = E.joint1, j2 = E.joint2;
        if (j1 >= 1 && j1 <= B.joints.count && j2 >= 1 && j2 <= B.joints.count && j1 != j2) {
            const dpoint3 p1 = B.joints[j1].xyz();
            const double first = norm(M.POS[out.front()] - p1), last = norm(M.POS[out.back()] - p1);
            if (last < first) forward = !forward;
        }
    }
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
}

// Removes the runs where a closed chain goes out and comes back the same
// way (a stretch where the layer has no thickness, its top edge lying on
// its bottom edge): no cell can lie there.  Each removal drops two entries.
void drop_spikes(std::vector<walked>& chain) {
    bool changed = true;
    while (changed && chain.size() >= 3) {
        changed = false;
        const size_t n = chain.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t before = (k + n - 1) % n, after = (k + 1) % n;
            if (chain[before].node != chain[after].node) continue;
            // Drop the tip k and the repeat after it.
            const size_t hi = std::max(k, after), lo = std::min(k, after);
            chain.erase(chain.begin() + long(hi));
            chain.erase(chain.begin() + long(lo));
            changed = true;
            break;
        }
    }
    if (chain.size() < 3) chain.clear();
}

// Walks the loops of face f, copying every boundary node of M into F (one
// face node per volume node, and nodes within the tolerance merged) with
// its position, SCALE, NODEKIND and KINDEX.
face_border walk_border(domainspec& spec, int f, const compmesh& M, compmesh& F, double tol) {
    face_border out;
    const domain* B = built_of(spec, M);
    if (!B || f < 1 || f > B->faces.count) return out;
    const facerec& W = B->faces[f];
    const bool scaled = M.SCALE.count() >= M.NODES;
    std::unordered_map<int, int> copied;
    for (int l = 1; l <= W.loops.count(); ++l) {
        const int loop = W.loops[l];
        if (loop < 1 || loop > B->loops.count) continue;
        const lvector& edges = B->loops[loop].edges;
        std::vector<walked> chain;
        for (int k = 1; k <= edges.count(); ++k) {
            const int e = edges[k];
            out.edges.emplace_back(e, std::vector<int>{});
            for (int m : edge_nodes(*B, M, e)) {
                auto it = copied.find(m);
                int n;
                if (it != copied.end()) {
                    n = it->second;
                } else {
                    const int before = F.NODES;
                    n = F.unique_node(M.POS[m], tol, 0);
                    if (n > before) {
                        F.POS[n] = M.POS[m];
                        F.NODEKIND[n] = M.NODEKIND[m];
                        F.KINDEX[n] = M.KINDEX[m];
                        F.SCALE[n] = scaled ? M.SCALE[m] : 0;
                        ++out.count;
                    }
                    copied.emplace(m, n);
                }
                out.edges.back().second.push_back(n);
                if (chain.empty() || chain.back().node != n) chain.push_back({n, e});
            }
        }
        while (chain.size() > 1 && chain.back().node == chain.front().node) chain.pop_back();
        drop_spikes(chain);
        if (chain.size() >= 3) out.loops.push_back(std::move(chain));
    }
    return out;
}

// Finishes a face mesh: boundary ids, neighbours, the validity check, region 1.
void finish_face_mesh(compmesh& F) {
    // Boundary nodes no cell reaches (on a stretch without thickness) leave the mesh.
    for (int n = 1; n <= F.NODES; ++n)
        if (F.node_live(n) && F.NODECELLS[n].count() == 0) F.kill_node(n);
    for (int c = 1; c <= F.NCELLS; ++c)
        if (F.cell_live(c)) compmesh2::infer_bdid2(F, c);
    F.resolve_nabors2();
    F.check_mesh(meshbasis::tri3, 9);
    for (int c = 1; c <= F.NCELLS; ++c) F.CELLREG[c] = 1;
}

// Appends the triangle unless two of its nodes are one.
void add_triangle(compmesh& F, int a, int b, int c) {
    if (a == b || b == c || a == c) return;
    F.new_triangle(a, b, c, 1);
}

// Puts n first in the row unless it is there.
void put_first(std::vector<int>& row, int n) {
    if (std::find(row.begin(), row.end(), n) == row.end()) row.insert(row.begin(), n);
}
// Appends n to the row unless it is there.
void append_new(std::vector<int>& row, int n) {
    if (std::find(row.begin(), row.end(), n) == row.end()) row.push_back(n);
}

// The developed chart of a sidewall: distance along its plan edge from the
// edge's start, and height.  Lines and arcs give the distance themselves; a
// spline segment's parameter is not its length, so its chart reads a table
// of the length along it.  A face whose plan edge is not known is charted
// along the straight line through its two plan extremes.
class face_chart {
public:
    face_chart(const edgerec* edge, const jointvec* joints) : edge_(edge), joints_(joints) {
        if (edge_ && edge_->shape == shape_cubic) {
            const spline& c = edge_->spl;
            t_.resize(table_size + 1);
            s_.resize(table_size + 1);
            dpoint last = c.point_at(0);
            for (int i = 0; i <= table_size; ++i) {
                const double t = c.h * i / table_size;
                const dpoint p = c.point_at(t);
                t_[size_t(i)] = t;
                s_[size_t(i)] = i == 0 ? 0 : s_[size_t(i - 1)] + norm(p - last);
                last = p;
            }
        }
    }
    // A straight chart from o along the unit direction u.
    face_chart(dpoint o, dpoint u) : origin_(o), dir_(u) {}

    // The chart point of a point of the face.
    dpoint to_chart(const dpoint3& p) const {
        const dpoint q{p.x, p.y};
        if (!edge_) return {dot(q - origin_, dir_), p.z};
        if (edge_->shape == shape_cubic) return {lookup(t_, s_, nearest(edge_->spl, q)), p.z};
        return {::edges::get_dist(*edge_, *joints_, q), p.z};
    }
    // The point of the face at a chart point.
    dpoint3 to_space(const dpoint& c) const {
        dpoint q;
        if (!edge_) q = origin_ + c.x * dir_;
        else if (edge_->shape == shape_cubic) q = edge_->spl.point_at(lookup(s_, t_, c.x));
        else q = ::edges::move_dist(*edge_, *joints_, c.x);
        return {q.x, q.y, c.y};
    }

private:
    static constexpr int table_size = 1024;
    const edgerec* edge_ = nullptr;
    const jointvec* joints_ = nullptr;
    dpoint origin_, dir_;
    std::vector<double> t_, s_;  // spline parameter and length along it

    // The parameter of the point of the segment nearest q: the segment's own
    // search, then Newton's method on (P(t) - q) . P'(t) = 0 to the rounding.
    static double nearest(const spline& c, dpoint q) {
        double t = c.nearest_t(q);
        for (int it = 0; it < 8; ++it) {
            const dpoint d = c.point_at(t) - q, t1 = c.tangent_at(t), t2 = c.second_at(t);
            const double g = dot(d, t1), dg = dot(t1, t1) + dot(d, t2);
            if (!(dg > 0)) break;
            const double next = std::clamp(t - g / dg, 0.0, c.h);
            if (next == t) break;
            t = next;
        }
        return t;
    }
    // The value in to at the place of v in from (ascending), linear between samples.
    static double lookup(const std::vector<double>& from, const std::vector<double>& to, double v) {
        if (from.size() < 2) return v;
        if (v <= from.front()) return to.front();
        if (v >= from.back()) return to.back();
        const size_t i = size_t(std::upper_bound(from.begin(), from.end(), v) - from.begin());
        const double w = from[i] - from[i - 1];
        const double f = w > 0 ? (v - from[i - 1]) / w : 0;
        return to[i - 1] + f * (to[i] - to[i - 1]);
    }
};

// The plan edge a sidewall sweeps: the edge of its layer domain that the
// layer's wall map sends to the face; null when there is none.
const edgerec* plan_edge(const domainspec& spec, int f, int L, const jointvec*& joints) {
    const domain* LD = spec.layer_domain_of(L);
    if (!LD || L < 1 || L > spec.wallmap.count()) return nullptr;
    const lvector& walls = spec.wallmap[L];
    for (int e = 1; e <= walls.count() && e <= LD->edges.count; ++e)
        if (walls[e] == f && LD->edges[e].live()) {
            const edgerec& E = LD->edges[e];
            if (E.shape == shape_line || E.is_arc() || E.shape == shape_cubic) {
                joints = &LD->joints;
                return &E;
            }
        }
    return nullptr;
}

// The straight chart of a face without a known plan edge: along the line
// through the two boundary nodes farthest apart in plan, directed so that
// the chart's turn agrees with the face's gradient where it is known.
face_chart straight_chart(const compmesh& F, int nodes, const dpoint3& normal) {
    auto plan = [&](int n) { return dpoint{F.POS[n].x, F.POS[n].y}; };
    int a = 1, b = 1;
    double far = -1;
    for (int n = 1; n <= nodes; ++n)
        if (double d = norm(plan(n) - plan(1)); d > far) far = d, a = n;
    far = -1;
    for (int n = 1; n <= nodes; ++n)
        if (double d = norm(plan(n) - plan(a)); d > far) far = d, b = n;
    dpoint u = far > 0 ? (1 / far) * (plan(b) - plan(a)) : dpoint{1, 0};
    // The chart's normal u x z is (u.y, -u.x).
    if (u.y * normal.x - u.x * normal.y < 0) u = -1.0 * u;
    return face_chart(plan(a), u);
}

// The run's host seen from a face's chart: the spacing the user asks for
// at a chart point is the spacing at the point of the face it maps to, by
// the problem's spacing expressions (in the brick beside the face) and by
// whatever the run's host says of them there.  The growth, limits,
// questions and polls are the run's.
class chart_host : public front_host {
public:
    chart_host(front_host* run, const face_chart& chart, const domainspec& spec, int region)
        : run_(run), chart_(chart), spec_(spec), region_(region) {}
    double grow() const override { return run_ ? run_->grow() : front_host::grow(); }
    int node_limit() const override { return run_ ? run_->node_limit() : front_host::node_limit(); }
    double spacing_value(int k, const dpoint3& p) override {
        const dpoint3 q = chart_.to_space(dpoint{p.x, p.y});
        const double own = spec_.spacing_at(k, q, region_);
        return run_ ? std::min(own, run_->spacing_value(k, q)) : own;
    }
    tree* spacing_tree(int k) override { return run_ ? run_->spacing_tree(k) : nullptr; }
    void pause_quit(const char* message) override {
        if (run_) run_->pause_quit(message);
        else front_host::pause_quit(message);
    }
    void test_interrupt() override {
        if (run_) run_->test_interrupt();
    }
    bool relax() const override { return run_ ? run_->relax() : front_host::relax(); }
    int relax_method() const override { return run_ ? run_->relax_method() : front_host::relax_method(); }

private:
    front_host* run_;
    const face_chart& chart_;
    const domainspec& spec_;
    int region_;
};

// The signed area of a closed chain of chart points.
double chain_area(const std::vector<dpoint>& pts, const std::vector<walked>& chain) {
    double a = 0;
    for (size_t k = 0; k < chain.size(); ++k) {
        const dpoint& p = pts[size_t(chain[k].node)];
        const dpoint& q = pts[size_t(chain[(k + 1) % chain.size()].node)];
        a += p.x * q.y - q.x * p.y;
    }
    return 0.5 * a;
}

}  // namespace

bool mesh_face(domainspec& spec, int f, compmesh& M, compmesh& F, front_host* host) {
    QV_TRACE("layeredmesh::mesh_face");
    start_face_mesh(spec, M, F);
    domain* B = built_of(spec, M);
    if (!B || f < 1 || f > B->faces.count) return false;
    const facerec& W = B->faces[f];
    const double tol = node_tolerance(spec, M);
    face_border border = walk_border(spec, f, M, F, tol);
    const int nb = F.NODES;
    if (nb < 3) return false;

    // The chart, and the face's boundary nodes in it.
    dpoint3 normal{0, 0, 0};
    // The face functions are the built domain's: they evaluate in its context.
    evalcontext* ctx = &B->evaluation_context();
    for (const auto& loop : border.loops)
        for (const walked& w : loop) avg_normal(normal, W.gradient, F.POS[w.node], ctx);
    const jointvec* joints = nullptr;
    const edgerec* edge = plan_edge(spec, f, W.level, joints);
    const face_chart chart = edge ? face_chart(edge, joints) : straight_chart(F, nb, normal);
    std::vector<dpoint> at(size_t(nb) + 1);
    for (int n = 1; n <= nb; ++n) at[size_t(n)] = chart.to_chart(F.POS[n]);

    // The chart domain: a joint at every boundary node and a line between
    // each two that follow in a loop, the loops turned so that the largest
    // runs anticlockwise and the others (holes) clockwise.
    size_t outer = 0;
    for (size_t l = 0; l < border.loops.size(); ++l)
        if (std::fabs(chain_area(at, border.loops[l])) > std::fabs(chain_area(at, border.loops[outer]))) outer = l;
    for (size_t l = 0; l < border.loops.size(); ++l) {
        const double a = chain_area(at, border.loops[l]);
        if ((l == outer) != (a > 0)) std::reverse(border.loops[l].begin(), border.loops[l].end());
    }
    domain D(nullptr, nullptr);
    D.dimension = 2;
    const int r = D.regions.new_region(includereg, 0, 0);
    for (int n = 1; n <= nb; ++n) D.joints.new_joint(at[size_t(n)].x, at[size_t(n)].y);
    compmesh C(nullptr, meshbasis::tri3, true, false);
    C.dom = &D;
    C.space_dim = 2;
    for (int n = 1; n <= nb; ++n) {
        const int c = C.new_node_xy(at[size_t(n)].x, at[size_t(n)].y, n);
        C.NODEKIND[c] = 1;
        C.KINDEX[c] = n;
        C.SCALE[c] = F.SCALE[n];
    }
    C.JOINTNODE.resize(nb);
    for (int n = 1; n <= nb; ++n) C.JOINTNODE[n] = n;
    for (const auto& loop : border.loops) {
        if (loop.size() < 2) continue;
        const int lp = D.loops.new_loop();
        for (size_t k = 0; k < loop.size(); ++k) {
            const int a = loop[k].node, b = loop[(k + 1) % loop.size()].node;
            const int e = D.edges.new_edge(a, b);
            ::edges::make_line_params(D.edges[e], D.joints);
            ::edges::bound_edge(D.edges[e], D.joints, D.bounds);
            D.edges[e].side1 = r;
            D.edges[e].regions.append(r);
            D.loops.add_edge(lp, e);
            C.BLIST.Resize(e);
            C.BLIST[e].append(a);
            C.BLIST[e].append(b);
        }
        D.regions[r].loops.append(lp);
    }
    D.edges.joinings(D.joints);
    for (int j = 1; j <= D.joints.count; ++j) D.joints[j].regions.append(r);
    // The face's own spacing expressions and those of the bricks on either side.
    nvector& spaces = D.regions[r].spaces;
    auto take = [&](const nvector& list) {
        for (int k = 1; k <= list.count(); ++k)
            if (!spaces.find(list[k])) spaces.append(list[k]);
    };
    take(W.spaces);
    for (int q : {W.region1, W.region2})
        if (q >= 1 && q <= B->regions.count) take(B->regions[q].spaces);
    D.bound_regions();
    D.bounds.fuzz = tol;
    D.maxsize = spec.maxsize > 0 ? spec.maxsize : 1e36;
    D.spare_setting = spec.spare_setting;

    // Fixed points of the layered domain on the face (within tol of it, inside
    // its border, at no border node) become fixed nodes of the chart mesh, so
    // the face mesh, and the shell of every brick beside it, holds them.
    lvector fixed;
    std::vector<std::pair<int, dpoint3>> fixed_at;  // chart node, the point
    double border_size = 0;
    for (int n = 1; n <= nb; ++n)
        if (F.SCALE[n] > 0 && (border_size == 0 || F.SCALE[n] < border_size)) border_size = F.SCALE[n];
    for (int j = 1; j <= B->joints.count; ++j) {
        const jointrec& J = B->joints[j];
        if (!J.live || (J.kind & 7) != joint_fixed3) continue;
        const dpoint u = chart.to_chart(J.xyz());
        if (!(norm(chart.to_space(u) - J.xyz()) <= tol) || D.find_region(u) != r) continue;
        // A point on the border (a surface edge or a vertical edge) is not this face's to take.
        bool at_border = false;
        for (const auto& loop : border.loops)
            for (size_t k = 0; k < loop.size() && !at_border; ++k) {
                const dpoint a = at[size_t(loop[k].node)], b = at[size_t(loop[(k + 1) % loop.size()].node)];
                const dpoint d = b - a;
                const double l2 = dot(d, d);
                const double t = l2 > 0 ? std::clamp(dot(u - a, d) / l2, 0.0, 1.0) : 0.0;
                at_border = norm(a + t * d - u) <= tol;
            }
        if (at_border) continue;
        const int c = C.new_node_xy(u.x, u.y, 0);
        C.NODEKIND[c] = 1;  // held where it is by the smoothing
        C.SCALE[c] = border_size;
        fixed.append(c);
        fixed_at.emplace_back(c, J.xyz());
    }

    // The front, grown in the chart.
    chart_host face_host(host, chart, spec, W.region1 > 0 ? W.region1 : W.region2);
    front_target target{&C, &C.SCALE, &C.BLIST, fixed.count() > 0 ? &fixed : nullptr};
    nodefront2 front(&face_host, target, &D, D.maxsize, D.spare_setting);
    front.tolerance = tol;
    bool grown = false;
    if (front.lay_region(r, 0)) {
        front.region_area();
        char title[40];
        std::snprintf(title, sizeof title, "FACE %d", f);
        C.compute_bounds();
        grown = front.growfront2(title, r);
    }
    C.resolve_nabors2();
    // A fixed node the front did not link goes into the cell that holds it.
    for (const auto& [c, q] : fixed_at)
        if (grown && C.NODECELLS[c].count() == 0) corerefine::place_node2(C, c);
    // Smoothed in the chart by the run's method; only the grown nodes move,
    // so the border stays the volume mesh's.  (Weighted centroids, method 1,
    // left walls whose layer the volume front could not fill.)
    if (grown && face_host.relax())
        compmesh2::smooth_mesh(C, tol, face_host.relax_method(), 0, C.SCALE, smoothing_surface{}, nullptr);

    // Back onto the face: the boundary nodes keep their places, every grown
    // node goes to the face point of its chart point.
    std::vector<int> map(size_t(C.NODES) + 1, 0);
    for (int n = 1; n <= C.NODES; ++n) {
        if (!C.node_live(n)) continue;
        if (n <= nb) {
            map[size_t(n)] = n;
            if (C.SCALE[n] > 0) F.SCALE[n] = C.SCALE[n];
            continue;
        }
        dpoint3 p = chart.to_space(dpoint{C.POS[n].x, C.POS[n].y});
        for (const auto& [c, q] : fixed_at)
            if (c == n) p = q;  // a fixed point keeps its own position
        const int k = F.new_node(p, f);
        F.NODEKIND[k] = 3;
        F.KINDEX[k] = f;
        F.SCALE[k] = C.SCALE[n];
        map[size_t(n)] = k;
    }
    for (int c = 1; c <= C.NCELLS; ++c) {
        if (!C.cell_live(c)) continue;
        const int a = map[size_t(C.NODIX(c, 1))], b = map[size_t(C.NODIX(c, 2))], d = map[size_t(C.NODIX(c, 3))];
        if (a && b && d) add_triangle(F, a, b, d);
    }
    finish_face_mesh(F);
    return grown;
}

void avg_normal(dpoint3& sum, tree* vector_expr, const dpoint3& p, evalcontext* ctx) {
    if (!vector_expr || !ctx) return;
    double v[3] = {0, 0, 0};
    treeval::vector_at(*ctx, v, vector_expr, p.x, p.y, p.z);
    sum = sum + dpoint3{v[0], v[1], v[2]};
}

bool table_face(domainspec& spec, int f, compmesh& M, compmesh& F, int L) {
    QV_TRACE("layeredmesh::table_face");
    start_face_mesh(spec, M, F);
    const domain* B = built_of(spec, M);
    if (!B || f < 1 || f > B->faces.count) return true;
    const double tol = node_tolerance(spec, M);
    const face_border border = walk_border(spec, f, M, F, tol);
    // The rows by the edge each node came from: the layer's bottom surface,
    // a surface above it, or a vertical edge walked up (rising, at the far
    // end) or down (falling, at the start).
    std::vector<int> bottom, top, rising, falling;
    for (const auto& [e, nodes] : border.edges) {
        const edgerec& E = B->edges[std::abs(e)];
        for (int n : nodes) {
            if (E.shape != shape_vline && E.sheet == L) append_new(bottom, n);
            else if (E.shape != shape_vline && E.sheet > L) put_first(top, n);
            else if (e > 0) append_new(rising, n);
            else put_first(falling, n);
        }
    }
    if (border.loops.size() != 1 || bottom.size() < 2 || bottom.size() != top.size()) {
        // Columns need one loop with rows of one length; any other face is
        // meshed by the front.
        return mesh_face(spec, f, M, F, nullptr) || true;
    }
    if (falling.empty()) falling.push_back(bottom.front());
    if (rising.empty()) rising.push_back(bottom.back());
    if (falling.front() != bottom.front()) {
        if (spec.host) spec.host->info_box("SIDEWALL LOOP IS NOT CLOSED!");
        else domain_host().info_box("SIDEWALL LOOP IS NOT CLOSED!");
    }
    const int count = int(bottom.size());
    std::vector<int> prev = falling, column;
    dvector offsets, scales;
    for (int k = 2; k <= count; ++k) {
        const int b = bottom[size_t(k - 1)], t = top[size_t(k - 1)];
        column.clear();
        if (k < count) {
            column.push_back(b);
            const dpoint3 pb = F.POS[b], pt = F.POS[t];
            const double len = norm(pt - pb);
            if (b != t && len > 0) {
                const double hb = F.SCALE[b] > 0 ? F.SCALE[b] : len, ht = F.SCALE[t] > 0 ? F.SCALE[t] : hb;
                coremesh::spreadout(offsets, scales, hb, std::max(hb, ht), ht, len, 1.2, 1);
                const int m = offsets.count();
                for (int i = 2; i < m; ++i) {
                    // The column runs straight from b to t: up the face when
                    // the two rows agree in plan, as they do in a regular mesh.
                    const dpoint3 p = pb + (offsets[i] / len) * (pt - pb);
                    const int before = F.NODES;
                    const int n = F.unique_node(p, tol, 0);
                    if (n > before) {
                        F.NODEKIND[n] = 3;
                        F.KINDEX[n] = f;
                        F.SCALE[n] = scales[i];
                    }
                    if (n != column.back()) column.push_back(n);
                }
            }
            if (t != column.back()) column.push_back(t);
        } else {
            column = rising;
        }
        // Zip the two columns upwards, the higher next node waiting; on
        // equal heights (within the node tolerance, so that rounding does
        // not decide) the new column advances first.
        size_t i = 0, j = 0;
        const size_t steps = prev.size() + column.size();
        for (size_t step = 0; step < steps; ++step) {
            const double zp = i + 1 < prev.size() ? F.POS[prev[i + 1]].z : 1e37;
            const double zc = j + 1 < column.size() ? F.POS[column[j + 1]].z : 1e37;
            if (i + 1 >= prev.size() && j + 1 >= column.size()) break;
            if (zc <= zp + tol) {
                add_triangle(F, prev[i], column[j], column[j + 1]);
                ++j;
            } else {
                add_triangle(F, prev[i], column[j], prev[i + 1]);
                ++i;
            }
        }
        prev = column;
    }
    finish_face_mesh(F);
    return true;
}

void mirror_mesh_face(domainspec& spec, int f, const compmesh& G, compmesh& F) {
    QV_TRACE("layeredmesh::mirror_mesh_face");
    domain* B = G.dom ? G.dom : spec.built;
    if (!B || f < 1 || f > B->faces.count) Thrower::internal_error("Periodic faces don't match!");
    const facerec& W = B->faces[f];
    const int g = W.pimage, P = W.periodic;
    if (g < 1 || g > B->faces.count || P < 1 || P > B->periodics.count)
        Thrower::internal_error("Periodic faces don't match!");
    const pairing& pair = B->periodics[P];
    F.copy_mesh(G, 0);
    F.dom = B;
    F.space_dim = 3;
    // The pairing's map that carries the partner onto this face: of its two
    // directions, the one that puts the partner's joint nodes on this face's joints.
    std::vector<dpoint3> corners;
    for (int l = 1; l <= W.loops.count(); ++l) {
        const int loop = W.loops[l];
        if (loop < 1 || loop > B->loops.count) continue;
        const lvector& le = B->loops[loop].edges;
        for (int k = 1; k <= le.count(); ++k) {
            const edgerec& E = B->edges[std::abs(le[k])];
            for (int j : {E.joint1, E.joint2})
                if (j >= 1 && j <= B->joints.count) corners.push_back(B->joints[j].xyz());
        }
    }
    auto misfit = [&](const dtransform& t) {
        double worst = 0;
        for (int n = 1; n <= G.NODES; ++n) {
            if (!G.node_live(n) || G.NODEKIND[n] != 1) continue;
            dpoint3 q;
            t.apply(q, G.POS[n]);
            double best = 1e300;
            for (const dpoint3& c : corners) best = std::min(best, norm(q - c));
            worst = std::max(worst, best);
        }
        return worst;
    };
    const dtransform& map = misfit(pair.warpfrom) < misfit(pair.warpto) ? pair.warpfrom : pair.warpto;
    const double d0 = B->bounds.gridlock > 0 ? B->bounds.gridlock : B->bounds.fuzz;
    evalcontext* ctx = &B->evaluation_context();
    const jointvec* plan_joints = nullptr;
    const edgerec* plan = plan_edge(spec, f, W.level, plan_joints);
    lvector around;
    for (int n = 1; n <= F.NODES; ++n) {
        if (!G.node_live(n)) continue;
        dpoint3 q;
        map.apply(q, G.POS[n]);
        dpoint3 on = q;
        if (plan) {
            // A sidewall is its plan edge swept up: the plan projection is
            // exact, where the face function's root search stops at its tolerance.
            dpoint xy{on.x, on.y};
            ::edges::push_to_bdry(*plan, xy);
            on.x = xy.x;
            on.y = xy.y;
        } else if (W.function && W.gradient) {
            const double h = n <= G.SCALE.count() && G.SCALE[n] > 0 ? G.SCALE[n] : d0;
            B->push_to_surface(on, W.function, W.gradient, h, *ctx);
        }
        const double moved = norm(on - q);
        if (moved > d0) {
            G.node_nabors(around, n);
            double reach = 0;
            for (int k = 1; k <= around.count(); ++k) reach = std::max(reach, norm(G.POS[around[k]] - G.POS[n]));
            if (moved > 1e-4 * reach) Thrower::internal_error("Periodic faces don't match!");
        }
        F.POS[n] = on;
        // The joint or edge of this face whose image is the partner's.
        const int k = G.KINDEX[n];
        switch (G.NODEKIND[n]) {
        case 1: {
            int J = 0;
            for (int j = 1; j <= B->joints.count; ++j)
                if (B->joints[j].pimage == k) J = j;
            F.KINDEX[n] = J;
            break;
        }
        case 2: {
            int E = 0;
            for (int e = 1; e <= B->edges.count; ++e)
                if (B->edges[e].pimage == k) E = e;
            F.KINDEX[n] = E;
            break;
        }
        case 3: F.KINDEX[n] = f; break;
        default: break;
        }
    }
    F.forget_node_grid();
    // Orientation: the first edge of this face's first loop against its
    // image in the partner's first loop; loops that run opposite ways turn
    // every triangle over.
    auto first_loop = [&](const facerec& face) -> const lvector* {
        if (face.loops.count() < 1) return nullptr;
        const int loop = face.loops[1];
        return loop >= 1 && loop <= B->loops.count ? &B->loops[loop].edges : nullptr;
    };
    const lvector* mine = first_loop(W);
    const lvector* theirs = first_loop(B->faces[g]);
    if (!mine || !theirs || mine->count() < 1) Thrower::internal_error("Periodic edges don't match!");
    const int s1 = (*mine)[1], e1 = std::abs(s1);
    const int image = B->edges[e1].pimage;
    int s2 = 0;
    for (int k = 1; k <= theirs->count() && !s2; ++k)
        if (image > 0 && std::abs((*theirs)[k]) == image) s2 = (*theirs)[k];
    if (!s2) Thrower::internal_error("Periodic edges don't match!");
    const int start = B->edges[e1].joint1;
    const int j = start >= 1 && start <= B->joints.count ? B->joints[start].pimage : 0;
    const edgerec& E2 = B->edges[std::abs(s2)];
    int direction = 0;
    if (j > 0 && j == E2.joint1) direction = 1;
    else if (j > 0 && j == E2.joint2) direction = -1;
    else Thrower::internal_error("Periodic edges don't match!");
    if (s1 < 0) direction = -direction;
    if (s2 < 0) direction = -direction;
    if (direction < 0)
        for (int c = 1; c <= F.NCELLS; ++c) {
            if (!F.cell_live(c)) continue;
            std::swap(F.NODIX(c, 2), F.NODIX(c, 3));
            std::swap(F.NABOR(c, 2), F.NABOR(c, 3));
            std::swap(F.BDID(c, 2), F.BDID(c, 3));
        }
    for (int c = 1; c <= F.NCELLS; ++c)
        if (F.cell_live(c)) compmesh2::infer_bdid2(F, c);
    F.check_mesh(meshbasis::tri3, 9);
    work::poll(spec);
}

}  // namespace layeredmesh

// The boundary layout on surfaces of a layered domain: edge nodes at the
// grid lines of a tabulated surface (corners taken whole), and edge nodes
// moved or added where a crease of the surface crosses an edge.  Domains
// and surfaces are built directly in code; the surfaces have known creases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../meshfixtures.h"
#include "domain/domain.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/trees/trees.h"
#include "mesh/model/compmesh.h"

namespace {

// A straight edge from (x0, y0) to (x1, y1) in region 1.
int plan_edge(domain& d, dpoint a, dpoint b) {
    int ja = d.joints.new_joint(a.x, a.y), jb = d.joints.new_joint(b.x, b.y);
    int e = std::abs(d.edges.make_line_edge(d.joints, ja, jb, d.bounds));
    edgerec& r = d.edges[e];
    r.side1 = 1;
    r.side2 = 0;
    r.regions.resize(0);
    r.regions.append(1);
    return e;
}

// A table over the unit grid xs x ys with heights 2x + 3y (exact under
// bilinear interpolation).
void plane_table(domain& d, const std::vector<double>& xs, const std::vector<double>& ys) {
    d.tabulated = 1;
    d.tablecoords[1].create(int(xs.size()));
    d.tablecoords[2].create(int(ys.size()));
    for (std::size_t i = 0; i < xs.size(); ++i) d.tablecoords[1][int(i) + 1] = xs[i];
    for (std::size_t j = 0; j < ys.size(); ++j) d.tablecoords[2][int(j) + 1] = ys[j];
    d.tablevalues2.Resize(int(ys.size()));
    for (std::size_t j = 0; j < ys.size(); ++j) {
        d.tablevalues2[int(j) + 1].create(int(xs.size()));
        for (std::size_t i = 0; i < xs.size(); ++i) d.tablevalues2[int(j) + 1][int(i) + 1] = 2 * xs[i] + 3 * ys[j];
    }
}

}  // namespace

TEST(SurfaceTableLayout, NodesAtGridLinesAndCorners) {
    struct Case {
        const char* name;
        dpoint a, b;
        std::vector<dpoint> inner;  // the edge nodes between the joints, in order
    };
    const Case cases[] = {
        // Crosses x = 0, x = 1 and y = 1 far from every corner; x = 2 lies
        // beyond the extended line x = 2 (y below 1.1).
        {"three crossings", {-0.5, 0.3}, {2.5, 1.5}, {{0, 0.5}, {1, 0.9}, {1.25, 1}}},
        // Passes 0.003 from the corner (1, 0): one node at the corner.
        {"corner", {0.503, -0.5}, {1.503, 0.5}, {{1, 0}}},
        // Runs backwards: the nodes still go from its start to its end.
        {"reversed", {2.5, 1.5}, {-0.5, 0.3}, {{1.25, 1}, {1, 0.9}, {0, 0.5}}},
        // Starts on the line x = 0: its joint node is not doubled there.
        {"starts on a grid line", {0, 0.5}, {1.5, 0.5}, {{1, 0.5}}},
        // Runs along the line y = 1: it meets x = 1 at a corner.
        {"along a grid line", {0.5, 1}, {1.5, 1}, {{1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        domain d;
        d.dimension = 3;
        plane_table(d, {0, 1, 2}, {0, 1});
        int e = plan_edge(d, c.a, c.b);
        d.edges.joinings(d.joints);
        compmesh m(nullptr, meshbasis::tri3, true, false);
        m.dom = &d;
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 1);
        const lvector& L = m.BLIST[e];
        ASSERT_EQ(L.count(), int(c.inner.size()) + 2);
        EXPECT_EQ(L[1], m.JOINTNODE[d.edges[e].joint1]);
        EXPECT_EQ(L[L.count()], m.JOINTNODE[d.edges[e].joint2]);
        EXPECT_EQ(m.NODEKIND[L[1]], 1);
        EXPECT_EQ(m.FIXEDPOINTS.count(), 0);
        for (std::size_t k = 0; k < c.inner.size(); ++k) {
            int n = L[int(k) + 2];
            const dpoint3& p = m.POS[n];
            EXPECT_NEAR(p.x, c.inner[k].x, 1e-9);
            EXPECT_NEAR(p.y, c.inner[k].y, 1e-9);
            EXPECT_NEAR(p.z, 2 * p.x + 3 * p.y, 1e-9);  // on the table's surface
            EXPECT_EQ(m.NODEKIND[n], 2);
            EXPECT_EQ(m.KINDEX[n], e);
            EXPECT_NEAR(m.SCALE[n], 1.4, 1e-9);  // 1.4 times the unit grid spacing
        }
        EXPECT_NEAR(m.SCALE[L[1]], 1, 1e-9);
    }
}

TEST(SurfaceTableLayout, EdgeWithoutRegionIsRefused) {
    domain d;
    d.dimension = 3;
    plane_table(d, {0, 1}, {0, 1});
    int e = plan_edge(d, {0.2, 0.2}, {0.8, 0.7});
    d.edges[e].regions.resize(0);
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.dom = &d;
    compmesh1::joint_nodes(m);
    fixtures::StreamCapture cap;
    EXPECT_THROW(compmesh1::edge_table(m, e), rt_exception);
    EXPECT_NE(cap.log_text().find("LREGION=0"), std::string::npos);
}

namespace {

// A run with an evaluation context and "BREAKS" selected.
struct BreakRun : mesh_run {
    evalcontext context;
    element cell;
    localize point;
    evalcontext* ctx = &context;
    BreakRun() {
        treeval::bind_context(context, nullptr, nullptr);
        point.owner = &cell;
        cell.dim = 3;
        context.point = &point;
        context.cell = &cell;
    }
    BreakRun(const BreakRun&) = delete;
    evalcontext* eval_context() override { return ctx; }
    bool breaks() const override { return true; }
};

// The surface z = k |x - c| of region 1 (its expression z - k |x - c| and gradient).
void crease_surface(domain& d, double k, double c) {
    modifier md;
    md.setup(nullptr, 0, 0);
    tree* x = trees::make_node(ops::xcoord);
    trees::coord_node(x, 1);
    tree* z = trees::make_node(ops::zcoord);
    trees::coord_node(z, 3);
    tree* ridge = trees::new_binary(ops::mulop, trees::make_constant(k),
                                    trees::new_unary(trees::new_binary(ops::subop, x, trees::make_constant(c)), ops::abs));
    tree* F = trees::new_binary(ops::subop, z, ridge);
    tree* G = treedif::gradient3(md, F);
    d.sheets.append(F);
    d.sheetgrads.append(G);
}

// The edge from (0, 0) to (1, 0) of region 1 on the surface, its nodes at
// the distances xs (the first and last at its joints).
struct CreaseEdge {
    domain d;
    BreakRun run;
    compmesh m{nullptr, meshbasis::tri3, true, false};
    int e = 0;
    CreaseEdge(double k, double c, const std::vector<double>& xs) {
        d.dimension = 3;
        d.regions.new_region(includereg, 0, 1);
        crease_surface(d, k, c);
        e = plan_edge(d, {0, 0}, {1, 0});
        d.edges.joinings(d.joints);
        m.dom = &d;
        m.pde = &run;
        compmesh1::joint_nodes(m);
        m.BLIST.Resize(d.edges.count);
        lvector& L = m.BLIST[e];
        L.append(m.JOINTNODE[d.edges[e].joint1]);
        for (std::size_t i = 1; i + 1 < xs.size(); ++i) {
            int n = m.new_node({xs[i], 0, k * std::fabs(xs[i] - c)}, 0);
            m.NODEKIND[n] = 2;
            m.KINDEX[n] = e;
            m.SCALE[n] = 0.25;
            L.append(n);
        }
        L.append(m.JOINTNODE[d.edges[e].joint2]);
        for (int i = 1; i <= L.count(); ++i) m.SCALE[L[i]] = 0.25;
        m.POS[L[1]].z = k * c;
        m.POS[L[L.count()]].z = k * std::fabs(1 - c);
    }
    std::vector<double> xs() const {
        std::vector<double> out;
        for (int i = 1; i <= m.BLIST[e].count(); ++i) out.push_back(m.POS[m.BLIST[e][i]].x);
        return out;
    }
};

}  // namespace

TEST(SurfaceBreaks, NodesMoveOrJoinOnTheCrease) {
    struct Case {
        const char* name;
        double k, c;
        std::vector<double> before, after;
    };
    const Case cases[] = {
        {"a flat surface changes nothing", 0, 0.625, {0, 0.25, 0.5, 0.75, 1}, {0, 0.25, 0.5, 0.75, 1}},
        {"midway between edge nodes: the second moves", 1, 0.625, {0, 0.25, 0.5, 0.75, 1},
         {0, 0.25, 0.5, 0.625, 1}},
        {"near the first node: it moves", 1, 0.53, {0, 0.25, 0.5, 0.75, 1}, {0, 0.25, 0.53, 0.75, 1}},
        {"before a joint node: a node is added", 1, 0.75, {0, 0.5, 1}, {0, 0.5, 0.75, 1}},
        {"within a hundredth of a node: nothing", 1, 0.501, {0, 0.25, 0.5, 0.75, 1}, {0, 0.25, 0.5, 0.75, 1}},
        {"close to a joint node: nothing", 1, 0.96, {0, 0.5, 1}, {0, 0.5, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreaseEdge t(c.k, c.c, c.before);
        compmesh1::find_breaks(t.m, t.e);
        std::vector<double> got = t.xs();
        ASSERT_EQ(got.size(), c.after.size());
        const double tol = 0.002;  // the bisection stops at a thousandth of the pair's span
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.after[i], tol) << "node " << i + 1;
        const lvector& L = t.m.BLIST[t.e];
        for (int i = 2; i < L.count(); ++i) {
            int n = L[i];
            EXPECT_EQ(t.m.NODEKIND[n], 2);
            EXPECT_EQ(t.m.KINDEX[n], t.e);
            EXPECT_NEAR(t.m.POS[n].z, c.k * std::fabs(t.m.POS[n].x - c.c), 1e-12);  // on the surface
            EXPECT_NEAR(t.m.SCALE[n], 0.25, 1e-12);
        }
    }
}

TEST(SurfaceBreaks, LayoutOfASurfaceEdgeFindsItsCrease) {
    // The whole layout of a surface edge: spacing samples, then the break.
    CreaseEdge t(1, 0.6, {0, 1});
    edgerec& r = t.d.edges[t.e];
    for (double s : {0.0, 1.0}) {
        r.fdistance.append(s);
        r.fspacing.append(0.36);  // 1 / (0.36 times the slope factor 0.707): four intervals
        r.fpoints.append(dpoint3{s, 0, 0});
    }
    compmesh1::grid_edges(t.m, 1);
    std::vector<double> got = t.xs();
    // Four intervals of equal count (the slope factor is the same on both
    // sides of the crease), the node nearest it moved onto it.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_NEAR(got[2], 0.5, 1e-9);
    EXPECT_NEAR(got[3], 0.6, 0.002);
}

TEST(SurfaceBreaks, CreaseTest) {
    CreaseEdge t(1, 0.4, {0, 1});
    compmesh1::crease_work w;
    w.F = t.d.sheets[1];
    w.G = t.d.sheetgrads[1];
    w.ctx = t.run.ctx;
    const edgerec& e = t.d.edges[t.e];
    // Normals that agree: false at once, without a bisection step.
    EXPECT_FALSE(compmesh1::crease_between(w, {0.5, 0, 0.1}, {0.9, 0, 0.5}, e, t.d.joints));
    EXPECT_EQ(w.mid, w.lo);
    // Across the crease: found, with the last midpoint on it and on the surface.
    EXPECT_TRUE(compmesh1::crease_between(w, {0.1, 0, 0.3}, {0.9, 0, 0.5}, e, t.d.joints));
    EXPECT_NEAR(w.mid, 0.4, 0.001);
    EXPECT_NEAR(w.at.x, w.mid, 1e-12);
    EXPECT_NEAR(w.at.z, std::fabs(w.at.x - 0.4), 1e-12);
    EXPECT_NEAR(w.lo, 0.1, 1e-12);
    EXPECT_NEAR(w.span, 0.8, 1e-12);
    // A gradient that cannot be evaluated finds no crease and raises nothing.
    tree* bad = trees::make_node(ops::cubicf);
    w.G = bad;
    fixtures::StreamCapture cap;
    EXPECT_FALSE(compmesh1::crease_between(w, {0.1, 0, 0.3}, {0.9, 0, 0.5}, e, t.d.joints));
    trees::destruct_tree(&bad);
}

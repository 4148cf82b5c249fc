// Refinement records and the line and triangle splits: split codes and the
// periodic split record, line splits of every basis, the side choice, random
// sequences of splits that must keep the mesh conforming with its area, the
// number and place of the nodes a higher-order split makes, and splits of
// boundary sides.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/runtime/rtexception.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/model/compmesh.h"
#include "mesh/refine/refine.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/meshrefine.h"

using refinetest::conformity_fault;
using refinetest::total_area;

namespace {

// A chain of line cells over [0, 1] in the given basis, neighbours linked.
void line_chain(compmesh& m, int cells) {
    const int np = m.nodes_per_cell;
    std::vector<int> ends;
    for (int i = 0; i <= cells; ++i) ends.push_back(m.new_node_x(double(i) / cells, 0));
    for (int i = 0; i < cells; ++i) {
        int c = m.new_cell(1);
        const double x0 = double(i) / cells, h = 1.0 / cells;
        m.NODIX(c, 1) = ends[size_t(i)];
        m.NODIX(c, 2) = ends[size_t(i) + 1];
        if (np == 3) m.NODIX(c, 3) = m.new_node_x(x0 + h / 2, 0);
        if (np == 4) {
            m.NODIX(c, 3) = m.new_node_x(x0 + h / 3, 0);
            m.NODIX(c, 4) = m.new_node_x(x0 + 2 * h / 3, 0);
        }
        for (int k = 1; k <= np; ++k) m.new_nodecell(m.NODIX(c, k), c);
    }
    for (int c = 1; c <= cells; ++c) {
        m.NABOR(c, 1) = c < cells ? c + 1 : 0;
        m.NABOR(c, 2) = c > 1 ? c - 1 : 0;
    }
    for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 1.0;
}

// The unit square meshed by the pipeline at spacing h in basis b.
compmesh& square(refinetest::plane_run& p, double h, meshbasis::selector b) {
    p.h = h;
    p.run.basis = b;
    p.region({p.polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}})});
    p.prepare();
    mesher2::grid2d(*p.mesh);
    compmesh& m = *p.mesh;
    for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 1.0;
    return m;
}

}  // namespace

TEST(RefineRecords, SplitCodesAndTheSplitRecord) {
    compmesh m(nullptr, meshbasis::lin2, false, false);
    line_chain(m, 1);
    comprefine::record_split(m, 1, 17, 3);
    ASSERT_EQ(m.SPLITNODE[1].count(), 1);
    EXPECT_EQ(m.SPLITNODE[1][1], 0x13);

    // A line split with and without the history.
    for (int keep : {1, 0}) {
        SCOPED_TRACE(keep);
        compmesh l(nullptr, meshbasis::lin2, false, false);
        line_chain(l, 1);
        l.keep_history = std::uint8_t(keep);
        EXPECT_EQ(corerefine::split1(l, 1), 1);
        ASSERT_EQ(l.NCELLS, 2);
        EXPECT_EQ(l.SPLITNODE[1].count(), keep);
        EXPECT_EQ(l.SPLITNODE[2].count(), keep);
        if (keep) {
            EXPECT_EQ(l.SPLITNODE[1][1], 0x12);
            EXPECT_EQ(l.SPLITNODE[2][1], 0x21);
        }
        EXPECT_DOUBLE_EQ(l.MEASURE[1], 0.25);
        EXPECT_DOUBLE_EQ(l.MEASURE[2], 0.25);
        EXPECT_TRUE(l.CELLFLAGS[1] & cell_split);
        EXPECT_TRUE(l.CELLFLAGS[2] & cell_split);
    }

    fixtures::StreamCapture capture;
    btrace t;
    t.start(3, 1, 7, 1);
    t.set_leg(4, 5);
    t.shift();
    t.start(9, 2, 11, 2);
    t.add(12, 3, 13, 3);
    EXPECT_EQ(t.left_count, 2);
    EXPECT_EQ(t.right_count, 1);
    EXPECT_EQ(t.right_a[0], 3);
    EXPECT_EQ(t.right_leg[1], 5);
    t.add(1, 1, 2, 2);
    t.add(1, 1, 2, 2);
    EXPECT_THROW(t.add(1, 1, 2, 2), rt_exception);  // a fifth entry
    EXPECT_NE(capture.log_text().find("BAD BTRACE LEFT LEG (4,5) RIGHT LEG (4,5)"), std::string::npos);
}

TEST(LineSplit, EveryBasis) {
    struct Case { meshbasis::selector basis; int new_nodes; };
    const Case cases[] = {{meshbasis::lin2, 1}, {meshbasis::lin3, 2}, {meshbasis::lin4, 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(meshbasis::label(k.basis));
        compmesh m(nullptr, k.basis, true, false);
        line_chain(m, 2);
        const int nodes = m.NODES;
        corerefine::split1(m, 1);
        EXPECT_EQ(m.NODES - nodes, k.new_nodes);
        ASSERT_EQ(m.NCELLS, 3);
        // Chain 1 -> 3 -> 2 in x, with the node positions of each basis.
        EXPECT_EQ(m.NABOR(1, 1), 3);
        EXPECT_EQ(m.NABOR(3, 2), 1);
        EXPECT_EQ(m.NABOR(3, 1), 2);
        EXPECT_EQ(m.NABOR(2, 2), 3);
        double length = 0;
        for (int c = 1; c <= 3; ++c) {
            const double x1 = m.POS[m.NODIX(c, 1)].x, x2 = m.POS[m.NODIX(c, 2)].x;
            EXPECT_GT(x2, x1);
            length += x2 - x1;
            if (k.basis == meshbasis::lin3) {
                EXPECT_NEAR(m.POS[m.NODIX(c, 3)].x, (x1 + x2) / 2, 1e-15);
            }
            if (k.basis == meshbasis::lin4) {
                EXPECT_NEAR(m.POS[m.NODIX(c, 3)].x, x1 + (x2 - x1) / 3, 1e-15);
                EXPECT_NEAR(m.POS[m.NODIX(c, 4)].x, x1 + 2 * (x2 - x1) / 3, 1e-15);
            }
            for (int j = 1; j <= m.nodes_per_cell; ++j) EXPECT_TRUE(m.in_nodecells(m.NODIX(c, j), c));
        }
        EXPECT_NEAR(length, 1.0, 1e-15);
        EXPECT_NEAR(m.POS[m.NODIX(1, 2)].x, 0.25, 1e-15);
        // The middle node of a lin3 cell becomes the new vertex.
        if (k.basis == meshbasis::lin3) {
            EXPECT_EQ(m.NODIX(1, 2), m.NODIX(3, 1));
        }
    }
}

TEST(TriangleSplit, SideChoice) {
    // Ties go to the lower side.
    compmesh m(nullptr, meshbasis::tri3, true, false);
    m.new_node_xy(0, 0, 1);
    m.new_node_xy(2, 0, 1);
    m.new_node_xy(1, 1, 1);
    m.new_triangle(1, 2, 3, 1);
    m.resolve_nabors2();
    EXPECT_EQ(corerefine::choose_side(m, 1, 0), 3);  // side 3 (1-2) is the longest
    compmesh r(nullptr, meshbasis::tri3, true, false);
    r.new_node_xy(0, 0, 1);
    r.new_node_xy(1, 0, 1);
    r.new_node_xy(0, 1, 1);
    r.new_triangle(1, 2, 3, 1);
    EXPECT_EQ(corerefine::choose_side(r, 1, 0), 1);  // the hypotenuse
    compmesh e(nullptr, meshbasis::tri3, true, false);
    e.new_node_xy(0, 0, 1);
    e.new_node_xy(1, 0, 1);
    e.new_node_xy(0.5, std::sqrt(0.75), 1);
    e.new_triangle(1, 2, 3, 1);
    e.POS[3] = {0.5, 10, 0};  // sides 1 and 2 of exactly equal length
    EXPECT_EQ(corerefine::choose_side(e, 1, 0), 1);

    // Asked by a neighbour: its shared side must be longer than 0.8 of the longest.
    for (double share : {0.81, 0.79}) {
        SCOPED_TRACE(share);
        compmesh a(nullptr, meshbasis::tri3, true, false);
        // Right triangle with legs 1 (side 3: 1-2 on the x axis) and long hypotenuse.
        a.new_node_xy(0, 0, 1);
        a.new_node_xy(share, 0, 1);
        a.new_node_xy(0, std::sqrt(1 - share * share), 1);
        a.new_node_xy(share, -1, 1);
        a.new_triangle(1, 2, 3, 1);
        a.new_triangle(2, 1, 4, 1);
        a.resolve_nabors2();
        // Side 3 of cell 1 is shared with cell 2; the longest is side 1 (length 1).
        EXPECT_EQ(corerefine::choose_side(a, 1, 0), 1);
        EXPECT_EQ(corerefine::choose_side(a, 1, 2), share > 0.8 ? 3 : 1);
    }
}

TEST(TriangleSplit, RandomPairSplitsKeepTheMeshConformingAndItsArea) {
    struct Case { meshbasis::selector basis; int per; };
    const Case cases[] = {{meshbasis::tri3, 0}, {meshbasis::tri6, 1}, {meshbasis::tri9, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(meshbasis::label(k.basis));
        fixtures::StreamCapture capture;
        refinetest::plane_run p;
        compmesh& m = square(p, 0.25, k.basis);
        ASSERT_EQ(conformity_fault(m), "");
        std::mt19937 gen(12345);
        for (int step = 0; step < 150; ++step) {
            std::uniform_int_distribution<int> pick(1, m.NCELLS);
            const int c = pick(gen);
            ASSERT_GT(corerefine::split2(m, c), 0) << "step " << step;
            const std::string fault = conformity_fault(m);
            ASSERT_EQ(fault, "") << "step " << step;
        }
        EXPECT_NEAR(total_area(m), 1.0, 1e-12);
        // Side nodes of the straight cells lie at the exact chord fractions;
        // nodes on the boundary carry its edge.
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int s = 1; s <= 3; ++s) {
                const int a = m.NODIX(c, s % 3 + 1), b = m.NODIX(c, (s + 1) % 3 + 1);
                for (int t = 1; t <= k.per; ++t) {
                    const int n = m.NODIX(c, 3 + s + 3 * (t - 1));
                    const double f = k.per == 1 ? 0.5 : t / 3.0;
                    const dpoint3 chord = (1 - f) * m.POS[a] + f * m.POS[b];
                    EXPECT_NEAR(norm(m.POS[n] - chord), 0, 1e-14);
                    if (m.NABOR(c, s) == 0) {
                        EXPECT_EQ(m.NODEKIND[n], 2);
                        EXPECT_EQ(m.KINDEX[n], m.BDID(c, s));
                    }
                }
                if (m.NABOR(c, s) == 0) {
                    EXPECT_GT(m.BDID(c, s), 0);
                    EXPECT_EQ(m.NODEKIND[a] != 0 && m.NODEKIND[b] != 0, true);
                }
            }
    }
}

TEST(TriangleSplit, NodeCountsOfOnePairSplit) {
    // A pair split creates 1, 4 and 7 nodes; a boundary cell alone 1, 3 and 5.
    struct Case { meshbasis::selector basis; int pair, alone; };
    const Case cases[] = {{meshbasis::tri3, 1, 1}, {meshbasis::tri6, 4, 3}, {meshbasis::tri9, 7, 5}};
    for (const auto& k : cases) {
        SCOPED_TRACE(meshbasis::label(k.basis));
        fixtures::StreamCapture capture;
        refinetest::plane_run p;
        compmesh& m = square(p, 0.5, k.basis);
        // An interior cell whose longest side is shared and agreed on.
        int c = 0;
        for (int i = 1; i <= m.NCELLS && !c; ++i) {
            const int s = corerefine::choose_side(m, i, 0), n = m.NABOR(i, s);
            if (n > 0 && m.NABOR(n, corerefine::choose_side(m, n, i)) == i) c = i;
        }
        ASSERT_GT(c, 0);
        int nodes = m.NODES, cells = m.NCELLS;
        ASSERT_GT(corerefine::split2(m, c), 0);
        EXPECT_EQ(m.NODES - nodes, k.pair);
        EXPECT_EQ(m.NCELLS - cells, 2);
        EXPECT_EQ(conformity_fault(m), "");
        // A cell whose longest side lies on the boundary.
        int b = 0;
        for (int i = 1; i <= m.NCELLS && !b; ++i)
            if (m.NABOR(i, corerefine::choose_side(m, i, 0)) == 0) b = i;
        ASSERT_GT(b, 0);
        nodes = m.NODES;
        const int edge = m.BDID(b, corerefine::choose_side(m, b, 0));
        ASSERT_GT(edge, 0);
        ASSERT_GT(corerefine::split2(m, b), 0);
        EXPECT_EQ(m.NODES - nodes, k.alone);
        EXPECT_EQ(conformity_fault(m), "");
        for (int n = nodes + 1; n <= m.NODES; ++n) {
            const dpoint3& at = m.POS[n];
            const bool on_edge = at.x == 0 || at.y == 0 || at.x == 1 || at.y == 1;
            EXPECT_EQ(m.NODEKIND[n], on_edge ? 2 : 0) << n;
            if (on_edge) {
                EXPECT_EQ(m.KINDEX[n], edge);
            }
        }
        EXPECT_NEAR(total_area(m), 1.0, 1e-14);
    }
}

TEST(TriangleSplit, SplitCodesOfAPairAndEdgeSplit) {
    // The square as two triangles (1,2,3) and (1,3,4) sharing the diagonal.
    compmesh m(nullptr, meshbasis::tri3, true, false);
    fixtures::grid(m, 1);
    for (int c = 1; c <= 2; ++c) m.MEASURE[c] = 1.0;
    m.keep_history = 1;
    const int v = corerefine::split2(m, 1);
    ASSERT_EQ(v, 5);
    ASSERT_EQ(m.NCELLS, 4);
    // c child 1, n child 2, n' child 3, c' child 4; low = the new vertex's slot.
    EXPECT_EQ(m.SPLITNODE[1][1] >> 4, 1);
    EXPECT_EQ(m.SPLITNODE[2][1] >> 4, 2);
    EXPECT_EQ(m.SPLITNODE[4][1] >> 4, 3);
    EXPECT_EQ(m.SPLITNODE[3][1] >> 4, 4);
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(m.NODIX(c, m.SPLITNODE[c][1] & 15), v) << c;
        EXPECT_DOUBLE_EQ(m.MEASURE[c], 0.25);
    }
    // split_edge2 refuses an edge of one cell and splits an inner one.
    EXPECT_EQ(corerefine::split_edge2(m, 1, 2), 0);
    EXPECT_GT(corerefine::split_edge2(m, v, 1), 0);
    EXPECT_EQ(conformity_fault(m), "");
}

TEST(TriangleSplit, NewNodesOnArcsLieOnTheRadius) {
    // A split of a boundary side puts every new node of that side on the
    // circle, in every basis.
    struct Case { meshbasis::selector basis; double tol; };
    const Case cases[] = {{meshbasis::tri3, 1e-12}, {meshbasis::tri6, 1e-12}, {meshbasis::tri9, 1e-12}};
    for (const auto& k : cases) {
        SCOPED_TRACE(meshbasis::label(k.basis));
        fixtures::StreamCapture capture;
        refinetest::plane_run p;
        p.h = 0.3;
        p.run.basis = k.basis;
        p.region({p.disk(1.0)});
        p.prepare();
        mesher2::grid2d(*p.mesh);
        compmesh& m = *p.mesh;
        m.snap_new_nodes = 1;
        const int first = m.NODES + 1;
        int splits = 0;
        for (int c = 1; c <= m.NCELLS && splits < 6; ++c) {
            const int s = corerefine::choose_side(m, c, 0);
            if (m.NABOR(c, s) != 0) continue;
            ASSERT_GT(corerefine::split2(m, c), 0);
            ++splits;
        }
        ASSERT_GT(splits, 0);
        ASSERT_EQ(conformity_fault(m), "");
        int on_circle = 0;
        for (int n = first; n <= m.NODES; ++n) {
            if (m.NODEKIND[n] == 0) continue;
            EXPECT_NEAR(std::hypot(m.POS[n].x, m.POS[n].y), 1.0, k.tol) << n;
            EXPECT_GT(m.SCALE[n], 0);
            ++on_circle;
        }
        EXPECT_GE(on_circle, splits);
    }
}

namespace {

// The area inside the boundary sides of a triangle mesh, each side the
// polynomial through its nodes (straight, quadratic or cubic): the sum over
// the boundary sides of (x dy - y dx) / 2, by three-point Gauss rules, exact
// for these degrees.  *folds counts the boundary sides whose curve turns
// back against their chord somewhere (a folded cell).
double curved_area(const coremesh& m, int* folds) {
    const int per = m.nodes_per_cell == 6 ? 1 : m.nodes_per_cell == 9 ? 2 : 0;
    const double g[3] = {0.5 - std::sqrt(0.15), 0.5, 0.5 + std::sqrt(0.15)}, w[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    double area = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            if (m.NABOR(c, k) != 0) continue;
            std::vector<dpoint3> P{m.POS[m.NODIX(c, k % 3 + 1)]};
            for (int t = 1; t <= per; ++t) P.push_back(m.POS[m.NODIX(c, 3 + k + 3 * (t - 1))]);
            P.push_back(m.POS[m.NODIX(c, (k + 1) % 3 + 1)]);
            const int deg = per + 1;
            // Lagrange interpolation at equal steps, with its derivative.
            auto curve = [&](double u, dpoint3& X, dpoint3& D) {
                X = D = dpoint3{0, 0, 0};
                for (int i = 0; i <= deg; ++i) {
                    double l = 1, dl = 0;
                    for (int j = 0; j <= deg; ++j) {
                        if (j == i) continue;
                        const double den = double(i - j) / deg, num = u - double(j) / deg;
                        dl = dl * num / den + l / den;
                        l *= num / den;
                    }
                    X = X + l * P[size_t(i)];
                    D = D + dl * P[size_t(i)];
                }
            };
            dpoint3 X, D;
            for (int q = 0; q < 3; ++q) {
                curve(g[q], X, D);
                area += w[q] * 0.5 * (X.x * D.y - X.y * D.x);
            }
            const dpoint3 chord = P.back() - P.front();
            bool folded = false;
            for (int i = 0; i <= 8; ++i) {
                curve(i / 8.0, X, D);
                folded = folded || dot(D, chord) <= 0;
            }
            *folds += folded;
        }
    }
    return area;
}

// The longest chord of a boundary side.
double longest_boundary_side(const coremesh& m) {
    double h = 0;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c))
            for (int k = 1; k <= 3; ++k)
                if (m.NABOR(c, k) == 0)
                    h = std::max(h, norm(m.POS[m.NODIX(c, (k + 1) % 3 + 1)] - m.POS[m.NODIX(c, k % 3 + 1)]));
    return h;
}

}  // namespace

TEST(TriangleSplit, RefinedDiscAreaConvergesToPi) {
    // Passes that halve the boundary sides of a disc of radius 1: the area
    // error must fall at least like h^(order + 1) (the straight mesh like
    // h^2), so each pass divides it by about 2^(order + 1) or more.
    struct Case { meshbasis::selector basis; int order; };
    const Case cases[] = {{meshbasis::tri3, 1}, {meshbasis::tri6, 2}, {meshbasis::tri9, 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(meshbasis::label(k.basis));
        fixtures::StreamCapture capture;
        refinetest::plane_run p;
        p.h = 0.5;
        p.run.basis = k.basis;
        p.region({p.disk(1.0)});
        p.prepare();
        mesher2::grid2d(*p.mesh);
        compmesh& m = *p.mesh;
        if (k.basis == meshbasis::tri3) m.curved = 0;  // as a run of order 1 has it
        for (int c = 1; c <= m.NCELLS; ++c) m.MEASURE[c] = 1.0;
        int folds = 0;
        std::vector<double> errors{std::fabs(curved_area(m, &folds) - M_PI)};
        for (int pass = 0; pass < 3; ++pass) {
            const double target = 0.55 * longest_boundary_side(m);
            for (int round = 0; round < 50; ++round) {
                bool split = false;
                for (int c = 1, last = m.NCELLS; c <= last; ++c) {
                    if (!m.cell_live(c)) continue;
                    for (int s = 1; s <= 3 && m.cell_live(c); ++s)
                        if (m.NABOR(c, s) == 0 &&
                            norm(m.POS[m.NODIX(c, (s + 1) % 3 + 1)] - m.POS[m.NODIX(c, s % 3 + 1)]) > target) {
                            ASSERT_GT(corerefine::split2(m, c), 0);
                            split = true;
                            break;
                        }
                }
                if (!split) break;
            }
            ASSERT_LE(longest_boundary_side(m), target);
            ASSERT_EQ(conformity_fault(m), "") << "pass " << pass;
            errors.push_back(std::fabs(curved_area(m, &folds) - M_PI));
            EXPECT_EQ(folds, 0) << "pass " << pass;
        }
        for (size_t i = 1; i < errors.size(); ++i) {
            SCOPED_TRACE("pass " + std::to_string(i));
            EXPECT_GT(errors[i - 1] / errors[i], 0.7 * std::pow(2.0, k.order + 1)) << errors[i - 1] << " " << errors[i];
        }
    }
}

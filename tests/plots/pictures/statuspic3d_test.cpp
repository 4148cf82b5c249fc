// Three-dimensional status pictures: the visible surface of a tetrahedral
// mesh is its boundary (of the selected regions), with the boundary's area;
// quadratic and cubic faces are split with only the tetrahedron's own edges
// outlined; a turn of the view draws the kept surface again without reading
// the mesh, which may have changed meanwhile; pane 0 turns exactly while a
// three-dimensional picture is shown; a layered domain is drawn in three
// dimensions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drawing/palette.h"
#include "drawrecords.h"
#include "mesh/model/compmesh.h"
#include "plots/pictures/statuspic.h"
#include "tests/domain/layered/layeredfixtures.h"
#include "tests/plots/meshes/cubemesh.h"

namespace {

double face_area(const surfplot& s, int f) {
    const lpoint3& t = s.faces[f];
    const dpoint3 &a = s.vertices[t.x], &b = s.vertices[t.y], &c = s.vertices[t.z];
    const dpoint3 u = b - a, v = c - a;
    return 0.5 * std::sqrt(std::pow(u.y * v.z - u.z * v.y, 2) + std::pow(u.z * v.x - u.x * v.z, 2) +
                           std::pow(u.x * v.y - u.y * v.x, 2));
}

double total_area(const surfplot& s) {
    double a = 0;
    for (int f = 1; f <= s.faces.count(); ++f) a += face_area(s, f);
    return a;
}

// The length of the outlined face edges (bit 1 edge 1-2, bit 2 edge 3-1, bit 4 edge 2-3).
double outlined_length(const surfplot& s) {
    double l = 0;
    for (int f = 1; f <= s.faces.count(); ++f) {
        const lpoint3& t = s.faces[f];
        const dpoint3 &a = s.vertices[t.x], &b = s.vertices[t.y], &c = s.vertices[t.z];
        const int m = s.edges[f];
        if (m & 1) l += norm(b - a);
        if (m & 2) l += norm(a - c);
        if (m & 4) l += norm(c - b);
    }
    return l;
}

struct picture {
    plotstyle style;
    std::vector<bool> rotatable;  // before the picture, which reports to it as it goes
    status_picture s;
    picture() {
        style.init(0);
        s.canvas.setstyle(&style);
        s.set_rotatable = [this](bool on) { rotatable.push_back(on); };
    }
    std::vector<drawrecords::record> records() { return drawrecords::read(s.canvas, 1); }
};

}  // namespace

TEST(StatusPicture3D, TheVisibleSurfaceIsTheBoundaryOfTheSelectedRegions) {
    struct Case {
        const char* what;
        std::vector<int> regions, layers;
        int faces;
        double area;
    };
    // A 4 x 4 x 4 cube, region 1 where x < 0.5 and 2 beyond.
    const Case cases[] = {
        {"all regions", {}, {}, 6 * 16 * 2, 6},
        {"region 1", {1}, {}, (2 * 16 + 4 * 8) * 2, 4},
        {"region 2", {2}, {}, (2 * 16 + 4 * 8) * 2, 4},
        {"both regions listed", {1, 2}, {}, 6 * 16 * 2, 6},
        {"a layer no region lies in", {}, {3}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        compmesh m(nullptr, meshbasis::tet4, true, false);
        cubemesh::build(m, 4, [](double x, double, double) { return x < 0.5 ? 1 : 2; });
        picture p;
        for (int r : k.regions) p.s.regions.append(r);
        for (int l : k.layers) p.s.layers.append(l);
        doplot::status_mesh(p.s, m, 0, "Mesh", 0, 0);
        ASSERT_TRUE(p.s.surface);
        EXPECT_EQ(p.s.surface->faces.count(), k.faces);
        EXPECT_NEAR(total_area(*p.s.surface), k.area, 1e-12);
        EXPECT_EQ(p.s.mode, 3);
        const auto rs = p.records();
        if (k.faces > 0) {
            EXPECT_GE(drawrecords::count(rs, dl::polyfill), k.faces);
            EXPECT_EQ(drawrecords::texts(rs).back(), "Mesh");
        } else {
            EXPECT_EQ(drawrecords::count(rs, dl::polyfill), 0);
        }
    }
}

TEST(StatusPicture3D, CurvedFacesAreSplitAndOutlinedAlongTheTetrahedronsEdges) {
    // One tetrahedron of each basis, its nodes where the basis places them.
    const dpoint3 V[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<std::vector<double>> w10 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                                  {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 2, 0, 0}, {2, 0, 0, 2},
                                                  {0, 2, 0, 2}, {0, 0, 2, 2}};
    const std::vector<std::vector<double>> w20 = {
        {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 6, 3, 0}, {3, 0, 6, 0}, {6, 3, 0, 0},
        {3, 0, 0, 6}, {0, 3, 0, 6}, {0, 0, 3, 6}, {0, 3, 6, 0}, {6, 0, 3, 0}, {3, 6, 0, 0}, {6, 0, 0, 3},
        {0, 6, 0, 3}, {0, 0, 6, 3}, {0, 3, 3, 3}, {3, 0, 3, 3}, {3, 3, 0, 3}, {3, 3, 3, 0}};
    const std::vector<std::vector<double>> w4 = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    struct Case {
        const char* what;
        meshbasis::selector basis;
        const std::vector<std::vector<double>>* weights;
        int faces;
    };
    const Case cases[] = {{"linear", meshbasis::tet4, &w4, 4},
                          {"quadratic", meshbasis::tet10, &w10, 16},
                          {"cubic", meshbasis::tet20, &w20, 36}};
    const double s2 = std::sqrt(2.0), area = 1.5 + std::sqrt(3.0) / 2, edges = 3 + 3 * s2;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        compmesh m(nullptr, k.basis, true, false);
        int nodes[20];
        for (std::size_t i = 0; i < k.weights->size(); ++i) {
            const auto& w = (*k.weights)[i];
            const double sum = w[0] + w[1] + w[2] + w[3];
            dpoint3 p{0, 0, 0};
            for (int j = 0; j < 4; ++j) p = p + (w[std::size_t(j)] / sum) * V[j];
            nodes[i] = m.new_node(p, 0);
        }
        const int c = m.new_cell(1);
        for (std::size_t i = 0; i < k.weights->size(); ++i) {
            m.NODIX(c, int(i) + 1) = nodes[i];
            m.new_nodecell(nodes[i], c);
        }
        picture p;
        doplot::status_mesh(p.s, m, 3, "", 0, 0);
        ASSERT_TRUE(p.s.surface);
        EXPECT_EQ(p.s.surface->faces.count(), k.faces);
        EXPECT_NEAR(total_area(*p.s.surface), area, 1e-12);
        // Every edge of the tetrahedron is outlined once on each of its two faces.
        EXPECT_NEAR(outlined_length(*p.s.surface), 2 * edges, 1e-12);
    }
}

TEST(StatusPicture3D, ATurnDrawsTheKeptSurfaceWithoutReadingTheMesh) {
    compmesh m(nullptr, meshbasis::tet4, true, false);
    cubemesh::build(m, 2);
    picture p;
    doplot::status_mesh(p.s, m, 0, "Mesh", 0, 0);
    ASSERT_EQ(p.rotatable, std::vector<bool>({true}));
    const auto first = p.records();
    const int faces = p.s.surface->faces.count();
    ASSERT_EQ(faces, 6 * 4 * 2);
    // The solver moves on: the mesh is stretched and half its cells die.
    for (int n = 1; n <= m.NODES; ++n) m.POS[n] = 5.0 * m.POS[n];
    for (int c = 1; c <= m.NCELLS; c += 2) m.kill_cell(c);
    viewspec v = p.s.current_view();
    v.setangles(3, 20, 40);
    p.s.turn(v);
    EXPECT_EQ(p.s.surface->faces.count(), faces);
    EXPECT_NEAR(total_area(*p.s.surface), 6, 1e-12);
    EXPECT_EQ(p.s.view.polar, v.polar);
    const auto turned = p.records();
    EXPECT_EQ(drawrecords::count(turned, dl::polyfill), drawrecords::count(first, dl::polyfill));
    EXPECT_EQ(drawrecords::texts(turned).back(), "Mesh");
    // The same faces seen from elsewhere: the picture's points moved.
    std::vector<float> a, b;
    for (const auto& r : first)
        if (r.op == dl::polyfill)
            for (auto q : r.points()) a.push_back(q.first);
    for (const auto& r : turned)
        if (r.op == dl::polyfill)
            for (auto q : r.points()) b.push_back(q.first);
    EXPECT_NE(a, b);
}

TEST(StatusPicture3D, PaneZeroTurnsExactlyWhileAThreeDimensionalPictureIsShown) {
    compmesh cube(nullptr, meshbasis::tet4, true, false);
    cubemesh::build(cube, 1);
    compmesh flat(nullptr, meshbasis::tri3, true, false);
    fixtures::two_triangles(flat);
    std::vector<bool> seen;
    {
        picture p;
        doplot::status_mesh(p.s, cube, 0, "", 0, 0);
        doplot::status_mesh(p.s, flat, 0, "", 0, 0);
        doplot::status_mesh(p.s, cube, 0, "", 0, 0);
        seen = p.rotatable;
        // A turn of a two-dimensional picture draws nothing.
        doplot::status_mesh(p.s, flat, 0, "", 0, 0);
        p.records();
        viewspec v;
        v.setangles(3, 10, 10);
        p.s.turn(v);
        EXPECT_EQ(p.s.canvas.page->list(1)->load_blocks(), 0);
        p.s.set_rotatable = [&seen](bool on) { seen.push_back(on); };
    }
    // The picture withdraws itself from pane 0 when it goes.
    EXPECT_EQ(seen, std::vector<bool>({true, false, true, false}));
}

// A layered domain: its box, each surface's layout in its own colour and a
// vertical line at each joint between the two surfaces; pane 0 turns, and
// a turn draws the domain again through the new view.
TEST(StatusPicture3D, ALayeredDomainIsDrawnInThreeDimensions) {
    domainspec d;
    layeredtest::block(d, 0, 0, 2, 1);
    layeredtest::surfaces(d, {layeredtest::flat(0), layeredtest::slope(1, 0.5)});
    domain built;
    d.build_layered(built);
    ASSERT_EQ(d.surface_count(), 2);
    picture p;
    doplot::status_domain(p.s, d, "Domain", nullptr);
    EXPECT_EQ(p.rotatable, std::vector<bool>({true}));
    EXPECT_EQ(p.s.mode, 3);
    auto lines_in = [&](const std::vector<drawrecords::record>& rs, int color) {
        int n = 0;
        for (const auto& r : rs) n += r.op == dl::line && r.color == color;
        return n;
    };
    const auto rs = p.records();
    const int first = lines_in(rs, p.style.level_color(1, 2)), second = lines_in(rs, p.style.level_color(2, 2));
    ASSERT_GT(second, 4 * 10) << "four edges in pieces on the top surface";
    EXPECT_EQ(first - second, 4) << "the four corners joined from the bottom surface to the top";
    EXPECT_EQ(drawrecords::texts(rs).back(), "Domain");
    // The layouts lie on their surfaces: z = 0 below, z = 1 + x / 2 above, verticals between.
    int on_top = 0;
    for (const auto& c : p.s.curves)
        for (const dpoint3& q : c.points) {
            const bool top = std::fabs(q.z - (1 + 0.5 * q.x)) < 1e-12, bottom = std::fabs(q.z) < 1e-12;
            EXPECT_TRUE(top || bottom) << q.x << " " << q.y << " " << q.z;
            on_top += top && c.color == p.style.level_color(2, 2);
        }
    EXPECT_EQ(on_top, 4 * 21);
    viewspec v;
    v.setangles(3, 30, 10);
    p.s.turn(v);
    const auto turned = p.records();
    EXPECT_EQ(lines_in(turned, p.style.level_color(1, 2)), first);
    // The built domain given for the run's layered description draws the same.
    p.s.dom = &d;
    doplot::status_domain(p.s, built, "Built", nullptr);
    EXPECT_EQ(p.s.mode, 3);
    EXPECT_EQ(p.s.dom, &d);
    EXPECT_EQ(lines_in(p.records(), p.style.level_color(1, 2)), first);
    p.rotatable.pop_back();
    // A plane domain is not turned.
    domain plane;
    doplot::status_domain(p.s, plane, "Plane", nullptr);
    EXPECT_EQ(p.rotatable, std::vector<bool>({true, false}));
}

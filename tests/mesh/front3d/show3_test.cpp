// The three-dimensional front's debug pictures: the debug-switch filter,
// the picture of a spot and when it pauses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/bstring.h"
#include "drawing/drawing.h"
#include "drawing/drawlist.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "tests/mesh/front3d/shells3.h"

namespace {

// The lines and texts of the published list at each repaint.
struct snapshots : drawing {
    struct shot {
        int lines = 0;
        std::vector<std::string> texts;
    };
    std::vector<shot> shots;
    void refresh() override {
        shot p;
        drawlist* l = page->list(1);
        l->rewind();
        for (;;) {
            int n = 0;
            const int op = l->getheader(n);
            if (op == dl::end) break;
            if (op == dl::text) {
                bstring t;
                l->gettext(t, n);
                p.texts.emplace_back(t.c_str());
                continue;
            }
            if (op == dl::line) ++p.lines;
            for (int k = 0; k < n; ++k) l->getword();
        }
        shots.push_back(p);
    }
};

struct show_host : front3_host {
    snapshots canvas;
    int region = 0, halt = 0, movie = 0, v1 = 0, v2 = 0;
    int asked = 0;
    std::string said;
    drawing* debug_drawing() override { return &canvas; }
    bool link_halt() const override { return halt; }
    bool link_movie() const override { return movie; }
    int show_region() const override { return region; }
    int show_vertex() const override { return v1; }
    int show_vertex2() const override { return v2; }
    void pause_quit(const char* message) override {
        said += message;
        ++asked;
    }
};

// The front of a cube of 2^3 voxels: 26 vertices, 48 faces.
struct cube_front {
    compmesh m{nullptr, meshbasis::tet4, true, false};
    show_host host;
    nodefront3 f{&host, &m, 1e36};
    explicit cube_front(bool faces = true) {
        const shell3 s = shells::cube(2);
        std::vector<int> v(s.nodes.size());
        if (!faces) return;
        for (size_t i = 1; i < s.nodes.size(); ++i) v[i] = f.new_vertex(m.new_node(s.nodes[i], 0), s.nodes[i], 0.5);
        for (const auto& t : s.tris)
            if (t.front_region == 1) f.new_face(v[size_t(t.a)], v[size_t(t.b)], v[size_t(t.c)], t.face);
            else f.new_face(v[size_t(t.a)], v[size_t(t.c)], v[size_t(t.b)], t.face);
        f.region = 1;
    }
};

}  // namespace

TEST(Show3, FilterFollowsTheDebugSwitches) {
    // Another region is never shown; LINKHALT or LINKMOVIE show every
    // vertex; otherwise the SHOWVERTEX range is shown, and its pictures pause.
    struct Case { const char* name; int region, halt, movie, v1, v2, vertex; bool shown, pauses; };
    const Case cases[] = {
        {"another region, halted", 2, 1, 0, 0, 0, 3, false, false},
        {"this region, halted", 1, 1, 0, 0, 0, 3, true, true},
        {"movie", 0, 0, 1, 0, 0, 3, true, false},
        {"in range", 0, 0, 0, 2, 4, 3, true, true},
        {"range end", 0, 0, 0, 2, 4, 4, true, true},
        {"past range", 0, 0, 0, 2, 4, 5, false, false},
        {"no switch", 0, 0, 0, 0, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cube_front cf;
        cf.host.region = c.region, cf.host.halt = c.halt, cf.host.movie = c.movie;
        cf.host.v1 = c.v1, cf.host.v2 = c.v2;
        // A caller shows what the filter lets through.
        EXPECT_EQ(cf.f.show_filter(c.vertex), c.shown);
        if (c.shown) cf.f.show_trouble(c.vertex, "SPOT", false);
        EXPECT_EQ(int(cf.host.canvas.shots.size()), c.shown ? 1 : 0);
        EXPECT_EQ(cf.host.asked, c.pauses ? 1 : 0);
        EXPECT_FALSE(cf.f.showing());
        EXPECT_EQ(cf.f.show_node, 0);
    }
}

TEST(Show3, PicturesOfASpot) {
    // An empty front with nothing highlighted draws nothing.  A spot's
    // picture draws the front's edges once each (72 for 48 faces), the
    // box and the lines to its highlighted items, numbers the vertices
    // near it, pauses when forced and clears its items.
    {
        cube_front empty(false);
        empty.f.show_shell(empty.host.canvas);
        EXPECT_TRUE(empty.host.canvas.shots.empty());
    }
    struct Case { const char* name; int kind; int least_lines; bool pauses; };
    const Case cases[] = {
        {"trouble, forced", 0, 72 + 8, true},
        {"trouble", 1, 72 + 8, false},
        {"link error, forced", 2, 72 + 4, true},
        {"faces", 3, 72 + 6 + 3, false},
        {"nodes", 4, 72 + 1, false},
        {"target", 5, 72, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cube_front cf;
        const std::vector<int> list = {1, 2, 3};
        switch (c.kind) {
            case 0: cf.f.show_trouble(5, "TROUBLE", true); break;
            case 1: cf.f.show_trouble(5, "TROUBLE", false); break;
            case 2: cf.f.show_link_error(1, 2, 3, 4, "LINK", true, true); break;
            case 3: cf.f.show_faces(1, 1, 2, 2, "FACES"); break;
            case 4: cf.f.show_nodes(list, "NODES"); break;
            default: cf.f.show_target(5, "TARGET"); break;
        }
        ASSERT_EQ(cf.host.canvas.shots.size(), 1u);
        const auto shot = cf.host.canvas.shots[0];
        EXPECT_GE(shot.lines, c.least_lines);
        int numbers = 0;
        for (const auto& t : shot.texts) numbers += !t.empty() && t[0] >= '0' && t[0] <= '9';
        EXPECT_GT(numbers, 0);
        EXPECT_EQ(cf.host.asked, c.pauses ? 1 : 0);
        EXPECT_EQ(cf.f.show_node, 0);
        EXPECT_EQ(cf.f.show_target_node, 0);
        // With the items cleared the next picture is of the whole front.
        cf.f.show_shell(cf.host.canvas);
        ASSERT_EQ(cf.host.canvas.shots.size(), 2u);
        EXPECT_LT(cf.host.canvas.shots[1].lines, shot.lines + 1);
    }
}

// The front's debug pictures: a front in trouble (a broken boundary, the
// node limit) draws itself into the host's drawing before it asks; the
// mesh pictures (whole and close-up) hold one line per cell side and the
// cell numbers; the GRID switch shows every region's front, draws every
// cell it makes and asks after its growth, without changing the mesh; the generation reports its
// progress (the share of the domain covered) and the mesh's counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drawing/drawing.h"
#include "drawing/plotstyle.h"
#include "tests/mesh/front2d/front2dfixture.h"
#include "tests/mesh/meshfixtures.h"

using namespace front2d;

namespace {

// What the published grid list holds: line records and the texts.
struct picture {
    int lines = 0;
    int fills = 0;  // filled polygons
    std::vector<std::string> texts;
    int count(const char* t) const {
        int n = 0;
        for (const std::string& s : texts) n += s == t;
        return n;
    }
};

picture published(drawing& d) {
    picture p;
    drawlist* l = d.page->list(1);
    l->rewind();
    for (;;) {
        int n = 0;
        int op = l->getheader(n);
        if (op == dl::end) break;
        if (op == dl::text) {
            bstring s;
            l->gettext(s, n);
            p.texts.emplace_back(s.c_str());
            continue;
        }
        if (op == dl::line) ++p.lines;
        if (op == dl::polyfill) ++p.fills;
        for (int k = 0; k < n; ++k) l->getword();
    }
    return p;
}

// A drawing that keeps every picture published to it (the repaint after the swap).
struct snapshot_drawing : drawing {
    std::vector<picture> shots;
    void refresh() override { shots.push_back(published(*this)); }
};

// A host with a drawing of its own and the GRID switch.
class drawing_host_front : public recording_host {
public:
    snapshot_drawing canvas;
    bool grid = false;
    drawing* debug_drawing() override { return &canvas; }
    bool debug_grid() const override { return grid; }
    std::string progress_title;
    int progress_total = 0;
    std::vector<int> progress;
    int nodes = -1, cells = -1;
    void progress_start(const char* title, int total) override {
        progress_title = title;
        progress_total = total;
    }
    void progress_update(int count) override { progress.push_back(count); }
    void report_counts(int n, int c) override { nodes = n, cells = c; }
};

void square(plane_case& c) {
    c.h = 0.1;
    c.region({c.polygon(rect(0, 0, 1, 1))});
}

}  // namespace

TEST(Front2DShow, TroubleDrawsTheFrontBeforeItAsks) {
    // An open boundary: the front laid so far (three sides of ten segments)
    // with the title and the shadowed mark at the broken node.
    {
        fixtures::StreamCapture capture;
        plane_case c;
        square(c);
        c.lay();
        c.d.edges[2].flags &= ~std::uint32_t(edge_live);
        drawing_host_front host;
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        EXPECT_FALSE(front.meshgen("open square", 0));
        ASSERT_FALSE(host.messages.empty());
        EXPECT_NE(host.messages.front().find("Boundary is broken"), std::string::npos);
        picture p = published(host.canvas);
        EXPECT_EQ(p.lines, 30);
        EXPECT_EQ(p.count("open square"), 1);
        EXPECT_EQ(p.count("X"), 2);
        EXPECT_NE(capture.log_text().find("SHOW_SHELL"), std::string::npos);
    }
    // The node limit: the front where it stopped, no mark.
    {
        fixtures::StreamCapture capture;
        plane_case c;
        square(c);
        c.d.regions[1].spaces.append(1);
        c.lay();
        drawing_host_front host;
        host.constant = {0, 0.001};
        host.limit = 2000;
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        EXPECT_FALSE(front.meshgen("limit", 0));
        ASSERT_FALSE(host.messages.empty());
        EXPECT_NE(host.messages.front().find("node limit"), std::string::npos);
        picture p = published(host.canvas);
        EXPECT_GT(p.lines, 0);  // the front segments left (the front is cleared after)
        EXPECT_LT(p.lines, 3 * c.mesh.NCELLS);
        EXPECT_EQ(p.count("limit"), 1);
        EXPECT_EQ(p.count("X"), 0);
    }
    // A drawing with a style frames the front with labelled axes.
    {
        fixtures::StreamCapture capture;
        plane_case c;
        square(c);
        c.lay();
        c.d.edges[2].flags &= ~std::uint32_t(edge_live);
        drawing_host_front host;
        plotstyle style;
        host.canvas.setstyle(&style);
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        EXPECT_FALSE(front.meshgen("open square", 0));
        picture p = published(host.canvas);
        EXPECT_GT(p.lines, 30);  // the front and the ticks
        EXPECT_EQ(p.count("Y"), 1);
        EXPECT_EQ(p.count("open square"), 1);
    }
}

TEST(Front2DShow, MeshPictures) {
    fixtures::StreamCapture capture;
    plane_case c;
    square(c);
    c.lay();
    recording_host host;
    nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
    ASSERT_TRUE(front.meshgen("square", 0));
    c.mesh.title = "the square";
    const int cells = c.mesh.NCELLS;
    drawing d;
    // The whole mesh: three sides and the number of every cell, then the title.
    front.show_mesh(d, 1, nullptr, 0);
    picture whole = published(d);
    EXPECT_EQ(whole.lines, 3 * cells);
    EXPECT_EQ(int(whole.texts.size()), cells + 1);
    EXPECT_EQ(whole.count("1"), 1);
    EXPECT_EQ(whole.count(std::to_string(cells).c_str()), 1);
    EXPECT_EQ(whole.texts.back(), "the square");
    // A close-up of an interior cell: the cell and two rings of neighbours
    // (at least 1 + 3 + 3 cells), the point marked.
    int inner = 0;
    for (int k = 1; k <= cells && !inner; ++k)
        if (c.mesh.NABOR(k, 1) > 0 && c.mesh.NABOR(k, 2) > 0 && c.mesh.NABOR(k, 3) > 0) inner = k;
    ASSERT_GT(inner, 0);
    dpoint3 at = c.mesh.POS[c.mesh.NODIX(inner, 1)];
    front.show_mesh(d, 1, &at, inner);
    picture close = published(d);
    EXPECT_EQ(close.lines % 3, 0);
    EXPECT_GE(close.lines, 3 * 7);
    EXPECT_LT(close.lines, 3 * cells);
    EXPECT_EQ(close.count("X"), 1);
    EXPECT_EQ(close.texts.back(), "the square");
}

TEST(Front2DShow, GridSwitchShowsTheFrontAndAsks) {
    int plain_cells = 0;
    {
        fixtures::StreamCapture capture;
        plane_case c;
        square(c);
        c.lay();
        recording_host host;
        nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
        ASSERT_TRUE(front.meshgen("grid", 0));
        plain_cells = c.mesh.NCELLS;
    }
    fixtures::StreamCapture capture;
    plane_case c;
    square(c);
    c.lay();
    drawing_host_front host;
    host.grid = true;
    plotstyle style;
    host.canvas.setstyle(&style);
    nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
    ASSERT_TRUE(front.meshgen("grid", 0));
    EXPECT_EQ(c.mesh.NCELLS, plain_cells);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages.front(), "grid");
    picture p = published(host.canvas);
    EXPECT_EQ(p.fills, c.mesh.NCELLS);  // every cell, filled in the colour of its move
    EXPECT_EQ(p.texts.size(), 0u);
    // Before that, the laid front (forty segments) framed with axes and the title.
    ASSERT_EQ(host.canvas.shots.size(), 2u);
    EXPECT_GT(host.canvas.shots[0].lines, 40);
    EXPECT_EQ(host.canvas.shots[0].fills, 0);
    EXPECT_EQ(host.canvas.shots[0].count("grid"), 1);
}

TEST(Front2DShow, ProgressAndCounts) {
    // A fine square (thousands of links): the progress box opens with the
    // generation's title, its count never falls and ends at the whole
    // domain; the last counts are the mesh's.
    fixtures::StreamCapture capture;
    plane_case c;
    c.h = 0.02;
    c.region({c.polygon(rect(0, 0, 1, 1))});
    c.lay();
    drawing_host_front host;
    nodefront2 front(&host, c.target(), &c.d, 1e36, 4.0);
    ASSERT_TRUE(front.meshgen("progress", 0));
    EXPECT_EQ(host.progress_title, "Mesh Generation");
    EXPECT_EQ(host.progress_total, 100);
    ASSERT_GE(host.progress.size(), 3u);
    for (size_t k = 1; k < host.progress.size(); ++k) EXPECT_GE(host.progress[k], host.progress[k - 1]);
    EXPECT_LT(host.progress.front(), 100);
    EXPECT_EQ(host.progress.back(), 100);
    EXPECT_EQ(host.nodes, c.mesh.NODES);
    EXPECT_EQ(host.cells, c.mesh.NCELLS);
    EXPECT_TRUE(published(host.canvas).texts.empty());  // nothing drawn when nothing went wrong
}

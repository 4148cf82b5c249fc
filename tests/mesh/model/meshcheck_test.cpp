// Validity checks: each seeded corruption is caught with its fault line and
// report title, a valid mesh passes silently, and the grid report's layout.
#include <gtest/gtest.h>

#include <string>

#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "drawing/drawing.h"
#include "drawing/palette.h"
#include "mesh/meshfixtures.h"
#include "mesh/model/coremesh.h"
#include "mesh/model/meshdebug.h"
#include "status/dialog.h"

using namespace meshbasis;

namespace {

// The search resumes one character past the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
int occurrences(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) ++n;
    return n;
}

// A tri6 version of the two triangles with midside nodes at fraction f of side 1-3.
void two_tri6(coremesh& m, double f) {
    // The fixture fills in only the three corners of each cell; the basis is switched afterwards
    // and the loop adds the midside slots. A caller therefore starts from a tri3 mesh and checks
    // it as tri6.
    fixtures::two_triangles(m);
    m.set_basis(tri6);
    for (int c = 1; c <= 2; ++c)
        for (int k = 1; k <= 3; ++k) {
            // The entries of e are used as first corner, midside slot and last corner of side k.
            const std::uint8_t* e = edge_nodes(tri6, k);
            int a = m.NODIX(c, e[0]), b = m.NODIX(c, e[2]);
            // The two cells may run along the shared side 1-3 in opposite directions, so the
            // fraction is mirrored when the walk starts at node 3. With f = 0.502 one direction
            // uses t = 0.502 from node 1 and the other t = 0.498 from node 3, which is the same
            // point. The remaining sides get their true midpoint.
            double t = ((a == 1 && b == 3) || (a == 3 && b == 1)) ? (a == 1 ? f : 1 - f) : 0.5;
            dpoint3 p = (1 - t) * m.POS[a] + t * m.POS[b];
            // The second cell on side 1-3 arrives at the same point up to rounding. The tolerance
            // lets both cells share one midside node, where two separate nodes would break the
            // side apart.
            int n = m.unique_node(p, 1e-9, 0);
            m.NODIX(c, e[1]) = n;
            m.new_nodecell(n, c);
        }
}

}  // namespace

TEST(MeshCheck, ValidMeshesPassSilently) {
    for (const auto& k : fixtures::valid_cases) {
        SCOPED_TRACE(k.name);
        coremesh m(k.basis);
        k.build(m);
        m.compute_bounds();
        // Capturing starts after the build, so the text compared with "" comes from the check
        // alone.
        fixtures::StreamCapture cap;
        m.check_mesh(k.basis, 1 | 4 | 8 | 32 | 128 | 256);
        EXPECT_EQ(cap.log_text(), "");
        EXPECT_EQ(cap.msg_text(), "");
    }
    coremesh q(tri3);
    two_tri6(q, 0.5);
    q.compute_bounds();
    fixtures::StreamCapture cap;
    q.check_mesh(tri6, 1 | 8 | 32 | 256);
    EXPECT_EQ(cap.log_text(), "");
}

// Each row builds a sound mesh, damages it in one place and runs the check with the flag meant to
// notice it. A new kind of fault needs just a new row.
TEST(MeshCheck, SeededCorruptionsAreCaught) {
    struct Case {
        const char* name;
        selector basis;
        // Bits passed to check_mesh, as the rows use them: 1 for node lists and neighbour links
        // agreeing both ways, 4 for boundary ids, 8 for inverted cells, 32 for neighbours against
        // the node lists, 128 for coincident nodes. Bit 256, for unbalanced midside nodes, is
        // exercised in SkewedMidsideNode.
        int flags;
        void (*build)(coremesh&);
        void (*corrupt)(coremesh&);
        const char* fault;
        // For most rows this is the heading expected before "  GRID REPORT". The value
        // "INCONSISTENT" is a marker instead: the loop compares it to pick the branch for a fault
        // that is expected to give a warning and not the tangled-mesh question.
        const char* title;
    };
    const Case cases[] = {
        {"missing list entry", tri3, 1, fixtures::two_triangles, [](coremesh& m) { m.drop_nodecell(4, 2); },
         "EEK! Cell 2 Vertex 4 Nonreciprocal!", "BAD NODIX"},
        {"non-reciprocal neighbour", tri3, 1, fixtures::two_triangles,
         [](coremesh& m) { m.NABOR(2, m.nabor_index(2, 1)) = 0; }, "EEK! Cell 1 Nabor 2 Nonreciprocal!",
         "BAD NABOR"},
        {"neighbour against lists", tri3, 32, fixtures::fan8,
         [](coremesh& m) {
             // Both sides forget each other: reciprocal, but the lists disagree.
             int k = m.nabor_index(1, 2), j = m.nabor_index(2, 1);
             m.NABOR(1, k) = 0;
             m.NABOR(2, j) = 0;
         },
         "EEK! Cell 1 Nabor 2 Nonreciprocal!", "BAD NABOR"},
        // The list keeps its length: the missing entry must still be found.
        {"missing entry replaced by a stray one", tri3, 1, fixtures::two_triangles,
         [](coremesh& m) {
             m.drop_nodecell(4, 2);
             m.new_nodecell(4, 1);
         },
         "EEK! Cell 2 Vertex 4 Nonreciprocal!", "BAD NODIX"},
        {"cell listed twice", tri3, 1, fixtures::two_triangles, [](coremesh& m) { m.NODECELLS[1].append(1); },
         "EEK! Node 1 Cell 1 Listed Twice!", "BAD NODECELL"},
        {"stray list entry", tri3, 1, fixtures::two_triangles, [](coremesh& m) { m.new_nodecell(2, 2); },
         "EEK! Node 2 Cell 2 Nonreciprocal!", "BAD NODECELL"},
        {"inverted triangle", tri3, 8, fixtures::two_triangles,
         [](coremesh& m) { std::swap(m.NODIX(2, 2), m.NODIX(2, 3)); }, "EEK! Cell 2 Is Inverted!", "BAD AREA"},
        {"inverted tetrahedron", tet4, 8, fixtures::cube5,
         [](coremesh& m) { std::swap(m.NODIX(3, 1), m.NODIX(3, 2)); }, "EEK! Cell 3 Is Inverted!", "BAD AREA"},
        {"duplicate node", tri3, 128, fixtures::two_triangles,
         [](coremesh& m) {
             // The two triangles use nodes 1 to 4, so this becomes node 5, lying on node 3. The
             // bounds are computed again because the loop computed them before the corruption
             // added a node.
             m.new_node_xy(1, 1, 0);
             m.compute_bounds();
         },
         "EEK! Node 3 Duplicates Node 5!", "DUPLICATE NODE"},
        {"boundary side without id", tri3, 4, fixtures::two_triangles, [](coremesh& m) { m.BDID(1, 3) = 0; },
         "1 Cells have Inconsistent Boundary Identifiers!", "INCONSISTENT"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        coremesh m(k.basis);
        k.build(m);
        m.compute_bounds();
        k.corrupt(m);
        fixtures::StreamCapture cap;
        m.check_mesh(k.basis, k.flags);
        std::string log = cap.log_text();
        EXPECT_NE(log.find(k.fault), std::string::npos) << log.substr(0, 400);
        if (std::string(k.title) != "INCONSISTENT") {
            EXPECT_NE(log.find(std::string(k.title) + "  GRID REPORT"), std::string::npos);
            EXPECT_NE(cap.msg_text().find("Mesh is tangled near ("), std::string::npos);  // the question was asked
        } else {
            EXPECT_NE(cap.msg_text().find("Boundary Conditions may be mis-applied."), std::string::npos);
        }
    }
}

// A mesh whose checks may use a pool of workers.
class pooled_mesh : public coremesh {
public:
    // The pool is borrowed and must outlive the mesh. A null pool gives the single-thread run that
    // serves as reference.
    explicit pooled_mesh(ServiceThreadVector* pool) : coremesh(tri3), pool_(pool) {}
    ServiceThreadVector* check_workers() const override { return pool_; }

private:
    ServiceThreadVector* pool_;
};

// The one-thread run sets the expected text, and the pooled run must give the same log and
// messages character for character, whichever worker meets the fault first.
TEST(MeshCheck, ALargeMeshCheckedOnAPoolReportsAsOnOneThread) {
    // 2 x 100 x 100 triangles: enough for the checks to share out the cells and nodes.
    ServiceThreadVector pool(8, stdout, stdout);
    struct Case {
        const char* name;
        int flags;
        void (*corrupt)(coremesh&);
        const char* fault;  // null: a sound mesh, no report
    };
    const Case cases[] = {
        {"sound", 1 | 4 | 8 | 32 | 128, [](coremesh&) {}, nullptr},
        {"missing list entry", 1, [](coremesh& m) { m.drop_nodecell(m.NODIX(12345, 2), 12345); },
         "Vertex"},
        {"non-reciprocal neighbour", 1, [](coremesh& m) { m.NABOR(15000, 1) = 0; }, "Nabor"},
        {"neighbour against lists", 32,
         [](coremesh& m) {
             // The neighbour is read before the link is cleared, since it is needed to find the
             // matching side in the other cell. Side 2 of cell 9000 must be an inner side for this
             // to work.
             const int o = m.NABOR(9000, 2);
             m.NABOR(9000, 2) = 0;
             m.NABOR(o, m.nabor_index(o, 9000)) = 0;
         },
         "Nabor"},
        {"cell listed twice", 1, [](coremesh& m) { m.NODECELLS[5000].append(m.NODECELLS[5000][1]); }, "Listed Twice"},
        {"stray list entry", 1, [](coremesh& m) { m.new_nodecell(7000, 1); }, "Nonreciprocal"},
        {"inverted triangle", 8, [](coremesh& m) { std::swap(m.NODIX(19999, 2), m.NODIX(19999, 3)); }, "Is Inverted"},
        {"boundary side without id", 4, [](coremesh& m) { m.BDID(1, m.nabor_index(1, 0)) = 0; },
         "Inconsistent Boundary Identifiers"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string logs[2], msgs[2];
        // The mesh is built afresh for each run because the corruption changes it.
        for (int pooled = 0; pooled < 2; ++pooled) {
            pooled_mesh m(pooled ? &pool : nullptr);
            fixtures::grid(m, 100);
            fixtures::mark_boundary(m);
            m.compute_bounds();
            // Guards the point of the test: below this size the comparison might not exercise the
            // pool at all. The grid gives 2 x 100 x 100 = 20000 cells, which also keeps the fixed
            // cell numbers in the table, up to 19999, in range.
            ASSERT_GE(m.NCELLS, ServiceThreadVector::min_pass_size);
            k.corrupt(m);
            fixtures::StreamCapture cap;
            m.check_mesh(tri3, k.flags);
            logs[pooled] = cap.log_text();
            msgs[pooled] = cap.msg_text();
        }
        if (k.fault) EXPECT_NE(logs[0].find(k.fault), std::string::npos) << logs[0].substr(0, 300);
        else EXPECT_EQ(logs[0], "");
        // Comparing inside EXPECT_TRUE keeps a failure readable: at most 300 characters are
        // printed, where EXPECT_EQ would dump both reports.
        EXPECT_TRUE(logs[1] == logs[0]) << logs[1].substr(0, 300);
        EXPECT_TRUE(msgs[1] == msgs[0]) << msgs[1].substr(0, 300);
    }
}

TEST(MeshCheck, SkewedMidsideNode) {
    coremesh m(tri3);
    // The midside node of side 1-3 sits 0.002 of the side length off the middle. The same mesh
    // with f = 0.5 passes silently in ValidMeshesPassSilently, so the two tests bracket the
    // tolerance.
    two_tri6(m, 0.502);
    m.compute_bounds();
    fixtures::StreamCapture cap;
    m.check_mesh(tri6, 256);
    std::string log = cap.log_text();
    EXPECT_NE(log.find("Segment is Unbalanced!"), std::string::npos);
    EXPECT_NE(log.find("SKEWED NODE  GRID REPORT"), std::string::npos);
}

TEST(MeshCheck, OneQuestionPerArming) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    m.new_node_xy(0, 0, 0);
    m.compute_bounds();
    // Two list faults are seeded. Cell 1 comes first in the check although its entry is dropped
    // second, so its fault is the one reported and the one at node 4 stays out of the log.
    m.drop_nodecell(4, 2);
    m.drop_nodecell(2, 1);
    fixtures::StreamCapture cap;
    m.check_mesh(tri3, 1 | 128);
    std::string msg = cap.msg_text();
    // The first list fault and, re-armed, the duplicate node.
    EXPECT_EQ(occurrences(msg, "Mesh is tangled near"), 2);
    EXPECT_EQ(occurrences(cap.log_text(), "EEK! Cell 1 Vertex 2 Nonreciprocal!"), 2);
    EXPECT_EQ(occurrences(cap.log_text(), "Vertex 4"), 0);
}

TEST(MeshCheck, ZeroSlotIsReportedWithoutQuestion) {
    coremesh m(tri3);
    fixtures::two_triangles(m);
    m.NODIX(1, 2) = 0;
    fixtures::StreamCapture cap;
    // With no flag set the empty slot is still found, so this check does not depend on the flags.
    m.check_mesh(tri3, 0);
    EXPECT_NE(cap.log_text().find("EEK! Cell 1 Vertex 0 Nonreciprocal!"), std::string::npos);
    EXPECT_EQ(cap.msg_text().find("Vertex 0"), std::string::npos);
}

TEST(GridReport, Layout) {
    coremesh m(tri3);
    fixtures::fan8(m);
    // Deleting leaves the cell's number in use: the heading still says 8 CELLS, while the hub's
    // row lists 7 and the totals below leave the dead cell out.
    m.delete_cell(8);
    fixtures::StreamCapture cap;
    m.print(cap.log, "FAN", 0);
    std::string s = cap.log_text();
    EXPECT_NE(s.find(" FAN  GRID REPORT   tri3 (tri3)\n\n 9 NODES   8 CELLS\n\n"), std::string::npos);
    EXPECT_NE(s.find(" node  |" + std::string(23, ' ') + "| bdry |    scale   | image | ( #)  cells\n"), std::string::npos);
    EXPECT_NE(s.find("     1 |"), std::string::npos);
    EXPECT_NE(s.find("| i  0 | ( 7)      1      2"), std::string::npos);
    EXPECT_NE(s.find("     0 DEAD NODES"), std::string::npos);
    EXPECT_NE(s.find("     1 DEAD CELLS"), std::string::npos);
    EXPECT_EQ(m.report_cells, 7);
    // Each triangle of the fan has two unit sides enclosing 45 degrees, so its area is 0.5 *
    // sin(45°) = 0.3536, and the seven live ones add up to about 2.475.
    EXPECT_NEAR(m.report_total, 7 * 0.5 * std::sin(M_PI / 4), 1e-12);
    EXPECT_NE(s.find("AREA MIN("), std::string::npos);
}

TEST(GridReport, NodeRowsWrapAfterTenCells) {
    coremesh m(tri3);
    m.new_node_xy(0, 0, 0);
    // The listed cells need not exist, as the row prints just the numbers in the list.
    for (int c = 1; c <= 11; ++c) m.NODECELLS[1].append(c);
    fixtures::StreamCapture cap;
    m.print_node(cap.log, 1);
    std::string s = cap.log_text();
    EXPECT_EQ(occurrences(s, "\n"), 2);
    m.NODECELLS[1].set_count(10);
    m.print_node(cap.log, 1);
    // The capture accumulates: two lines from the row of 11 cells plus one from the row of 10 make
    // 3.
    EXPECT_EQ(occurrences(cap.log_text(), "\n"), 3);
}

TEST(MeshDebug, InvertedTetrahedronPicture) {
    // A host that copies the picture while the question is open.
    struct Peek : dialog_host {
        meshdebug::picture seen;
        void serve(dialog_kind, DialogRequest& r) override {
            // The picture is copied here because it is cleared once the question is answered, as
            // the last check of this test confirms.
            seen = meshdebug::current();
            r.answer = 1;
        }
    } host;
    coremesh m(tet4);
    fixtures::cube5(m);
    set_dialog_host(&host);
    meshdebug::show_cell(&m, 1, "Cell 1 Is Inverted!");
    // The host is a local object, so it is unregistered before it goes out of scope.
    set_dialog_host(nullptr);
    EXPECT_EQ(host.seen.view, 1);
    const palette& pal = palettes[0];
    int red = 0, green = 0, gray = 0;
    for (const auto& s : host.seen.segments) {
        red += s.color == pal.red;
        green += s.color == pal.green;
        gray += s.color == pal.gray75;
    }
    EXPECT_EQ(red, 6);
    // Segments are counted per cell drawn, so an edge shared by several cells counts once for
    // each: 24 green here, and 4 vertices x 4 cells x 6 edges = 96 gray below.
    EXPECT_EQ(green, 6 * 4);       // the central tetrahedron has four face neighbours
    EXPECT_EQ(gray, 4 * 4 * 6);  // each of the four vertices lies in four cells
    EXPECT_EQ(host.seen.labels.size(), 8u);  // four vertices and the four other corners
    EXPECT_EQ(meshdebug::current().view, 0);  // cleared after the answer
}

TEST(MeshDebug, RendersIntoTheDebugDrawingAndClearsOnEdit) {
    plotstyle style;
    style.init(0);
    drawing d;
    d.setstyle(&style);
    viewspec view;
    meshdebug::set_drawing(&d, &view);
    coremesh m(tet4);
    fixtures::cube5(m);
    fixtures::StreamCapture cap;
    no_dialogs = true;  // Edit: the question ends the run
    // EXPECT_THROW lets the test go on after a failure, so the global no_dialogs and the drawing
    // pointers to local objects are still reset below.
    EXPECT_THROW(meshdebug::show_nodes(&m, 3, 1, 2, 3, true, "Ambiguous Common_Face (1,2,3)"), rt_exception);
    no_dialogs = false;
    meshdebug::set_drawing(nullptr, nullptr);
    // The picture must be cleared even though show_nodes was left by an exception.
    EXPECT_EQ(meshdebug::current().view, 0);
    EXPECT_GT(d.page->list(1)->display_blocks(), 0);  // the picture went into the grid list, published
    // The repaint path draws nothing once the picture is cleared.
    EXPECT_FALSE(meshdebug::draw_cells(d, view));
    EXPECT_FALSE(meshdebug::draw_edges(d, view));
}

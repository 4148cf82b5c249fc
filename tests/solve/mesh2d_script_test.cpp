// Scripts to meshes: a script's BOUNDARIES read into the run's domain, the
// domain built, its spacing features and boundary layout made, and the plane
// filled by the advancing front.  Each mesh is checked against the script's
// own geometry (area, cell regions, positive cells, boundary ids on open
// sides) and the mesh model's checks; a bad spacing expression is a script
// error at its position.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstringvector.h"
#include "mesh/front2d/mesher2.h"
#include "reader/rdpde.h"
#include "solve/pdedat.h"

namespace {

// A run that counts the mesh's fault questions.
class counting_run : public mesh_run {
public:
    int questions = 0;
    std::string last;   // the last question
    bool only = false;  // the run shows the domain only
    int pause_quit(const char* q) override {
        ++questions;
        last = q;
        return 0;
    }
    bool domain_only() const override { return only; }
    meshbasis::selector basis_code() const override { return meshbasis::tri3; }
};

std::string script(const std::string& boundaries) {
    return "TITLE 'mesh'\nSELECT ngrid = 20\nCOORDINATES cartesian2\nVARIABLES u\nEQUATIONS u: del2(u) + 1 = 0\n"
           "BOUNDARIES\n" +
           boundaries + "END\n";
}

// Reads the script, builds the domain and meshes it; "ok" or the error.
std::string mesh_script(const std::string& text, pdedat& p, compmesh& m, mesh_run& run, bool grid = false) {
    thread_context* c = current_context();
    FILE* log = c->log_stream;
    FILE* msg = c->message_stream;
    c->log_stream = c->message_stream = nullptr;
    std::string out = "ok";
    try {
        parse_pde r(&p);
        bstringvector lines;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_text(text.substr(start, end - start).c_str());
            start = end + 1;
        }
        r.read("mesh.pde", nullptr, &lines);
        if (grid) p.run.debug[dbg::grid] = 1;
        p.domain.build_2d_domain();
        p.domain.build_features(p.run.ngrid);
        m.dom = &p.domain;
        m.pde = &run;
        m.space_dim = 2;
        mesher2::grid2d(m);
    } catch (const rt_exception& e) {
        out = (e.location ? "Line " + std::to_string(e.location->line) + ": " : "") + e.message;
    }
    c->log_stream = log;
    c->message_stream = msg;
    return out;
}

}  // namespace

TEST(ScriptMesh, BoundariesToTriangles) {
    struct Case {
        const char* name;
        std::string boundaries;
        double area;  // of the script's geometry
        double tol;   // chords of arcs cut a little off
    };
    const Case cases[] = {
        {"square", "REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n", 1, 1e-12},
        {"disk", "REGION 1 START(1, 0) VALUE(u) = 0 ARC(CENTER = 0, 0) ANGLE = 360\n", M_PI, 2e-2},
        {"hole and a second region",
         "REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
         "START(0.5, 0.3) LINE TO (0.5, 0.7) TO (0.9, 0.7) TO (0.9, 0.3) TO CLOSE\n"
         "REGION 2 START(2, 0) LINE TO (3, 0) TO (3, 1) TO (2, 1) TO CLOSE\n",
         2.84, 1e-12},
        {"graded spacing",
         "REGION 1 MESH_SPACING = 0.02 + 0.1*x START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO "
         "CLOSE\n",
         1, 1e-12},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pdedat p;
        counting_run run;
        compmesh m(&run, meshbasis::tri3, true, false);
        ASSERT_EQ(mesh_script(script(k.boundaries), p, m, run), "ok");
        EXPECT_EQ(run.questions, 0);
        double area = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            ASSERT_TRUE(m.cell_live(c));
            const dpoint3& a = m.POS[m.NODIX(c, 1)];
            const dpoint3& b = m.POS[m.NODIX(c, 2)];
            const dpoint3& e = m.POS[m.NODIX(c, 3)];
            double s = 0.5 * ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x));
            EXPECT_GT(s, 0);
            area += s;
            dpoint g{(a.x + b.x + e.x) / 3, (a.y + b.y + e.y) / 3};
            EXPECT_EQ(p.domain.find_region(g), m.CELLREG[c]);
            for (int j = 1; j <= 3; ++j) {
                if (m.NABOR(c, j) == 0) {
                    EXPECT_GT(m.BDID(c, j), 0);
                }
            }
        }
        EXPECT_NEAR(area, k.area, k.tol * k.area);
        EXPECT_GT(m.NCELLS, 100);
    }
}

TEST(ScriptMesh, PeriodicPartnersGetMutualImagesAtTheMappedPositions) {
    struct Case {
        const char* name;
        std::string boundaries;
    };
    const Case cases[] = {
        {"right side periodic in x",
         "REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) PERIODIC(x - 1) LINE TO (1, 1) VALUE(u) = 0 LINE TO (0, 1) "
         "TO CLOSE\n"},
        {"left side periodic in x",
         "REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) PERIODIC(x + 1) LINE TO CLOSE\n"},
        {"written clockwise",
         "REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (0, 1) TO (1, 1) PERIODIC(x - 1) LINE TO (1, 0) VALUE(u) = 0 "
         "LINE TO CLOSE\n"},
        {"periodic in y", "REGION 1 START(0, 0) PERIODIC(x, y + 1) LINE TO (1, 0) VALUE(u) = 0 LINE TO (1, 1) TO (0, 1) TO CLOSE\n"},
        {"antiperiodic",
         "REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) ANTIPERIODIC(x - 1) LINE TO (1, 1) VALUE(u) = 0 LINE TO "
         "(0, 1) TO CLOSE\n"},
        {"quarter turn onto the adjacent side",
         "REGION 1 START(0, 0) LINE TO (1, 0) VALUE(u) = 0 LINE TO (1, 1) TO (0, 1) PERIODIC(y, -x) LINE TO CLOSE\n"},
        {"graded along the partners",
         "REGION 1 MESH_SPACING = 0.02 + 0.2*y START(0, 0) VALUE(u) = 0 LINE TO (1, 0) PERIODIC(x - 1) LINE TO (1, 1) "
         "VALUE(u) = 0 LINE TO (0, 1) TO CLOSE\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pdedat p;
        counting_run run;
        compmesh m(&run, meshbasis::tri3, true, false);
        ASSERT_EQ(mesh_script(script(k.boundaries), p, m, run), "ok");
        EXPECT_EQ(run.questions, 0);
        double area = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            const dpoint3& a = m.POS[m.NODIX(c, 1)];
            const dpoint3& b = m.POS[m.NODIX(c, 2)];
            const dpoint3& e = m.POS[m.NODIX(c, 3)];
            double s = 0.5 * ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x));
            EXPECT_GT(s, 0);
            area += s;
        }
        EXPECT_NEAR(area, 1, 1e-12);
        ASSERT_EQ(p.domain.periodics.count, 1);
        const pairing& P = p.domain.periodics[1];
        ASSERT_EQ(P.ToEdge.count(), 1);
        const int to = std::abs(int(P.ToEdge[1])), from = std::abs(int(P.FromEdge[1]));
        // Every node of either partner edge, its end joints too, has a mutual
        // image on the other edge where the map puts it.
        int on_to = 0, on_from = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            const dpoint3& q = m.POS[n];
            bool in_to = m.NODEKIND[n] == 2 && m.KINDEX[n] == to;
            bool in_from = m.NODEKIND[n] == 2 && m.KINDEX[n] == from;
            if (m.NODEKIND[n] == 1) {
                // A joint the two edges share (a quarter turn's centre) is on both.
                const edgerec& T = p.domain.edges[to];
                const edgerec& F = p.domain.edges[from];
                int j = m.KINDEX[n];
                in_to = j == T.joint1 || j == T.joint2;
                in_from = j == F.joint1 || j == F.joint2;
            }
            if (!in_to && !in_from) continue;
            on_to += in_to;
            on_from += in_from;
            const int e = in_to ? to : from;
            int b = m.IMAGE[n];
            ASSERT_GE(b, 1) << "node " << n << " at (" << q.x << "," << q.y << ")";
            EXPECT_EQ(m.IMAGE[b], n);
            dpoint3 w;
            (e == to ? P.warpto : P.warpfrom).apply(w, q);
            EXPECT_NEAR(norm(w - m.POS[b]), 0, 1e-9) << "node " << n;
        }
        EXPECT_EQ(on_to, on_from);
        EXPECT_GT(on_to, 10);
    }
}

TEST(ScriptMesh, BadSpacingIsAPositionedScriptError) {
    pdedat p;
    counting_run run;
    compmesh m(&run, meshbasis::tri3, true, false);
    std::string out = mesh_script(
        script("REGION 1\nMESH_SPACING = x - 0.5\nSTART(0, 0) LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"), p, m,
        run);
    EXPECT_EQ(out.rfind("Line 8: ", 0), 0u) << out;
}

TEST(ScriptMesh, GridSwitchDrawsIntoTheRunsDebugDrawing) {
    // The run's own mesh link: its debug drawing and its GRID switch reach
    // the front, which shows the region's front, then the cells it made, and goes on.
    pdedat p;
    p.mesh_basis = meshbasis::tri3;  // what the size stage sets
    EXPECT_EQ(p.mesh_host.debug_drawing(), &p.debug_draw);
    EXPECT_FALSE(p.mesh_host.debug_grid());
    compmesh m(&p.mesh_host, meshbasis::tri3, true, false);
    ASSERT_EQ(mesh_script(script("REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"), p,
                          m, p.mesh_host, true),
              "ok");
    EXPECT_TRUE(p.mesh_host.debug_grid());
    EXPECT_GT(m.NCELLS, 0);
    drawlist* l = p.debug_draw.page->list(1);
    l->rewind();
    int fills = 0;
    for (;;) {
        int n = 0;
        int op = l->getheader(n);
        if (op == dl::end) break;
        fills += op == dl::polyfill;
        for (int k = 0; k < n; ++k) l->getword();
    }
    EXPECT_GT(fills, 10);  // the cells the front made (the finishing may change the count after)
}

TEST(ScriptMesh, DomainOnlyRunPausesOnTheFinalMesh) {
    for (bool only : {false, true}) {
        SCOPED_TRACE(only);
        pdedat p;
        counting_run run;
        run.only = only;
        compmesh m(&run, meshbasis::tri3, true, false);
        ASSERT_EQ(mesh_script(script("REGION 1 START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"),
                              p, m, run),
                  "ok");
        EXPECT_EQ(run.questions, only ? 1 : 0);
        EXPECT_EQ(run.last, only ? "Final Mesh" : "");
    }
}

// The BOUNDARIES section read into a domain and built as the grid stage
// builds it: areas of drawn regions, shared and crossing edges, fillets and
// bevels, condition kinds and their precedence, jumps, periodic pairing with
// its transform, spacing tables, and the script errors of the section.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "decl_fixture.h"
#include "domain/layered/layerdomain.h"
#include "expr/records/bcs.h"
#include "expr/records/params.h"
#include "expr/trees/optable.h"
#include "reader/grammar/idrec.h"
#include "reader/rdexpr.h"

namespace {

constexpr double pi = std::numbers::pi;

// A script of one variable u (and a complex c and vector w when asked) with
// the given BOUNDARIES text.
std::string script(const std::string& boundaries, const std::string& extra_vars = "",
                   const std::string& extra_eqs = "") {
    return "VARIABLES\n  u\n" + extra_vars + "DEFINITIONS\n  k = 1\nEQUATIONS\n  u: u = 1\n" + extra_eqs +
           "BOUNDARIES\n" + boundaries + "\nEND\n";
}

// A script read and its domain built in two dimensions.
struct built : decl_read {
    // Stays empty when the read failed or when no build was asked for, so checking it for "ok"
    // covers both stages. Errors of the read are in the base's outcome and errors of the build are
    // here, which lets a test tell which stage refused the script.
    std::string build_outcome;
    explicit built(const std::string& text, bool build = true) : decl_read(text) {
        // The base constructor has already read the text by now. A script that was refused has no
        // complete domain, so the build is skipped.
        if (outcome != "ok" || !build) return;
        quiet_logs quiet;
        try {
            dom().build_2d_domain();
            build_outcome = "ok";
        } catch (const rt_exception& e) {
            int line = e.location ? e.location->line : 0, col = e.location ? e.location->column : 0;
            build_outcome = "Line " + std::to_string(line) + " Col " + std::to_string(col) + ": " + e.message;
        }
    }
    domainspec& dom() { return p().domain; }
    // The edge joining the two points (either direction); 0 none.
    int edge(double x1, double y1, double x2, double y2) {
        // Only the end points are compared, not the shape, so an arc is found by the two points it
        // joins. When several edges join the same points, the lowest number is returned.
        domainspec& d = dom();
        for (int e = 1; e <= d.edges.count; ++e) {
            const jointrec& a = d.joints[d.edges[e].joint1];
            const jointrec& b = d.joints[d.edges[e].joint2];
            auto at = [](const jointrec& j, double x, double y) { return std::hypot(j.x - x, j.y - y) < 1e-9; };
            if ((at(a, x1, y1) && at(b, x2, y2)) || (at(a, x2, y2) && at(b, x1, y1))) return e;
        }
        // The tables count from 1, so 0 cannot be confused with an entry. Callers check for it
        // before they index with the result.
        return 0;
    }
    // The joint at the point; 0 none.
    int joint(double x, double y) {
        domainspec& d = dom();
        for (int j = 1; j <= d.joints.count; ++j)
            if (std::hypot(d.joints[j].x - x, d.joints[j].y - y) < 1e-9) return j;
        return 0;
    }
    // The kind of u's condition under a tag (0 none).
    int kind_of(int tag, int v = 1) {
        // The tag leads to one entry per variable; v is the variable's number, and the default 1
        // is u, the first one declared. A missing entry gives kind 0, so a removed condition reads
        // the same as one never written.
        int b = f().bcs.tag_entry(tag, v);
        return b ? f().bcs[b].kind : 0;
    }
};

// Counter-clockwise from the origin, so the bottom side is drawn first. The right side, (1,0) to
// (1,1), is the one the tests share with a second region.
const char* const square = "START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE";

// Compares the built area of region 1 with an area worked out by hand, so a hole counted with the
// wrong sign shows up as a wrong number.
TEST(Boundaries, RegionAreas) {
    struct Case {
        const char* name;
        std::string text;
        double area;
    };
    // The hole cases are a 2 by 1 rectangle less a square of side 0.4: 2 - 0.16 = 1.84, the same
    // for each direction of travel. The island is nested twice and counts again: 9 - 1 + 0.25 =
    // 8.25. The round hole has radius 0.25 and takes away pi/16.
    const Case cases[] = {
        {"square with a round hole",
         std::string("REGION 1 ") + square + "\nEXCLUDE START(0.75,0.5) ARC(CENTER=0.5,0.5) ANGLE=360", 1 - pi / 16},
        {"L of three unit squares", "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (1,1) TO (1,2) TO (0,2) TO CLOSE", 3},
        {"square from a point list",
         "REGION 1 START(0,0) LINE LIST(px, py) TO CLOSE", 1},
        {"half disc by a three-point arc", "REGION 1 START(-1,0) LINE TO (1,0) ARC TO (0,1) TO (-1,0)", pi / 2},
        // A second loop of the same region inside the first is a hole, whichever way either runs.
        {"rectangle with a square hole loop, both counter-clockwise",
         "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
         "START(0.8,0.3) LINE TO (1.2,0.3) TO (1.2,0.7) TO (0.8,0.7) TO CLOSE",
         1.84},
        {"rectangle with a clockwise square hole loop",
         "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
         "START(0.8,0.3) LINE TO (0.8,0.7) TO (1.2,0.7) TO (1.2,0.3) TO CLOSE",
         1.84},
        {"clockwise rectangle with a square hole loop",
         "REGION 1 START(0,0) LINE TO (0,1) TO (2,1) TO (2,0) TO CLOSE\n"
         "START(0.8,0.3) LINE TO (1.2,0.3) TO (1.2,0.7) TO (0.8,0.7) TO CLOSE",
         1.84},
        {"rectangle with a square EXCLUDE",
         "REGION 1 START(0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
         "EXCLUDE START(0.8,0.3) LINE TO (1.2,0.3) TO (1.2,0.7) TO (0.8,0.7) TO CLOSE",
         1.84},
        {"square with a hole holding an island, all one region",
         "REGION 1 START(0,0) LINE TO (3,0) TO (3,3) TO (0,3) TO CLOSE\n"
         "START(1,1) LINE TO (2,1) TO (2,2) TO (1,2) TO CLOSE\n"
         "START(1.25,1.25) LINE TO (1.75,1.25) TO (1.75,1.75) TO (1.25,1.75) TO CLOSE",
         9 - 1 + 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These arrays serve the point-list case: with the start (0,0) they give the corners
        // (1,0), (1,1) and (0,1). They belong under DEFINITIONS, where script() takes no
        // additions, so the whole text is put together here.
        std::string extra = "  px = ARRAY(1, 1, 0)\n  py = ARRAY(0, 1, 1)\n";
        std::string text = "VARIABLES\n  u\nDEFINITIONS\n" + extra + "EQUATIONS\n  u = 1\nBOUNDARIES\n" + c.text + "\nEND\n";
        built b(text);
        ASSERT_EQ(b.outcome, "ok");
        ASSERT_EQ(b.build_outcome, "ok");
        EXPECT_NEAR(b.dom().region_area(1), c.area, 1e-6);
    }
}

TEST(Boundaries, ArcAndSplineForms) {
    // For a refused path only the error text is compared, so its two counts are left at 0.
    struct Case {
        const char* path;
        int edges;        // edges of the path
        int curved;       // of them arcs or spline segments
        const char* error;
    };
    // An arc without sweep adds no edge: ANGLE=0 followed by two lines leaves 2 edges, none
    // curved, and so does an arc back to its own start. The angle limit applies to the size of the
    // sweep in either direction and after conversion: -3601 degrees is refused, and so is 63
    // radians, about 3610 degrees. The path refused as a bad arc goes from (0,1) to (0,-1),
    // opposite points about the centre.
    const Case cases[] = {
        {"START(1,0) ARC(CENTER=0,0) ANGLE=360", 4, 4, nullptr},
        {"START(1,0) ARC(CENTER=0,0) ANGLE=90 LINE TO CLOSE", 2, 1, nullptr},
        {"START(1,0) ARC(CENTER=0,0) ANGLE=1.5707963267948966 RADIANS LINE TO CLOSE", 2, 1, nullptr},
        {"START(1,0) ARC(CENTER=0,0) ANGLE=0 LINE TO (1,1) TO CLOSE", 2, 0, nullptr},
        {"START(0,0) ARC TO (1,1) TO (0,2) LINE TO CLOSE", 3, 2, nullptr},
        {"START(1,0) ARC(CENTER=0,0) TO (0,1) TO (-1,0) LINE TO CLOSE", 3, 2, nullptr},
        {"START(0,0) ARC(CENTER=1,0) TO (0,0) LINE TO (1,1) TO CLOSE", 2, 0, nullptr},
        {"START(0,0) LINE TO (2,0) ARC(RADIUS=1) TO (2,2) LINE TO CLOSE", 3, 1, nullptr},
        {"START(0,0) SPLINE TO (1,0.2) TO (2,0) TO (2,1) LINE TO CLOSE", 4, 3, nullptr},
        {"START(1,0) ARC(CENTER=0,0) TO (0,1) TO (0,-1) LINE TO CLOSE", 0, 0, "BAD ARC SPECIFICATION"},
        {"START(1,0) ARC(CENTER=0,0) ANGLE=1e30", 0, 0, "ARC ANGLE too large (more than 3600 degrees)"},
        {"START(1,0) ARC(CENTER=0,0) ANGLE=-3601", 0, 0, "ARC ANGLE too large (more than 3600 degrees)"},
        {"START(1,0) ARC(CENTER=0,0) ANGLE=63 RADIANS", 0, 0, "ARC ANGLE too large (more than 3600 degrees)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Reading alone fills the loops and finds these errors, so the domain is not built.
        built b(script(std::string("REGION 1 ") + c.path), false);
        if (c.error) {
            EXPECT_NE(b.outcome.find(c.error), std::string::npos) << b.outcome;
            // A refused script has no finished loop to count.
            continue;
        }
        ASSERT_EQ(b.outcome, "ok");
        const lvector& le = b.dom().loops[1].edges;
        EXPECT_EQ(le.count(), c.edges);
        int curved = 0;
        // A loop lists its edges with a sign for the direction of travel; the absolute value is
        // the index into the edge table.
        for (int k = 1; k <= le.count(); ++k) curved += b.dom().edges[std::abs(le[k])].shape != shape_line;
        EXPECT_EQ(curved, c.curved);
    }
    // The sweep of a whole circle is split in four quarter arcs about the centre.
    built q(script("REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=360"));
    ASSERT_EQ(q.build_outcome, "ok");
    // The sweep is signed, so its size is compared: 2 pi over four arcs is pi/2 each.
    for (int e = 1; e <= q.dom().edges.count; ++e) EXPECT_NEAR(std::abs(q.dom().edges[e].arc.dang), pi / 2, 1e-9);
    EXPECT_NEAR(q.dom().region_area(1), pi, 1e-9);
}

TEST(Boundaries, SharedSideAndCrossingPaths) {
    {
        built b(script(std::string("REGION 1 ") + square + "\nREGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE"));
        ASSERT_EQ(b.build_outcome, "ok");
        // Two squares have eight sides, and the common one is stored once: 4 + 4 - 1 = 7.
        EXPECT_EQ(b.dom().edges.count, 7);
        int e = b.edge(1, 0, 1, 1);
        ASSERT_GT(e, 0);
        const edgerec& E = b.dom().edges[e];
        EXPECT_EQ(E.regions.count(), 2);
        // Which region lies on which side depends on the direction the edge is stored in, so both
        // orders are accepted.
        EXPECT_TRUE((E.side1 == 1 && E.side2 == 2) || (E.side1 == 2 && E.side2 == 1));
        EXPECT_TRUE(E.live());
        // The second loop travels the shared edge backwards.
        const lvector& l2 = b.dom().loops[2].edges;
        bool reversed = false;
        // Region 1 draws this side from (1,0) up to (1,1), while region 2 closes from (1,1) down
        // to (1,0). The shared edge therefore stands in the second loop with a minus sign.
        for (int k = 1; k <= l2.count(); ++k) reversed = reversed || l2[k] == -e;
        EXPECT_TRUE(reversed);
    }
    {
        built b(script("REGION 1 START(0,0) LINE TO (2,0) TO (2,2) TO (0,2) TO CLOSE\n"
                       "FEATURE START(0.5,1) LINE TO (1.5,1)\nFEATURE START(1,0.5) LINE TO (1,1.5)"));
        ASSERT_EQ(b.build_outcome, "ok");
        // The features cross at (1,1) and each is cut in two there: 4 outer sides + 2 x 2 halves =
        // 8 edges. The crossing gets a joint of its own where the four halves meet, each 0.5 long.
        EXPECT_EQ(b.dom().edges.count, 8);
        int j = b.joint(1, 1);
        ASSERT_GT(j, 0);
        EXPECT_EQ(b.dom().joints[j].edges.count(), 4);
        for (int k = 1; k <= 4; ++k) {
            const edgerec& E = b.dom().edges[b.dom().joints[j].edges[k]];
            EXPECT_TRUE(E.flags & edge_feature);
            EXPECT_TRUE(E.live());
            EXPECT_NEAR(E.length, 0.5, 1e-12);
        }
    }
}

TEST(Boundaries, FilletAndBevel) {
    // FILLET and BEVEL act on the corner just reached: the fillet rounds (2,0) and the bevel cuts
    // (2,2). The other two corners stay sharp.
    built b(script("REGION 1 START(0,0) LINE TO (2,0) FILLET(1) TO (2,2) BEVEL=1 TO (0,2) TO CLOSE"));
    ASSERT_EQ(b.build_outcome, "ok");
    // The fillet's tangent points lie 1 from the corner (2,0).
    int arc = b.edge(1, 0, 2, 1);
    ASSERT_GT(arc, 0);
    const edgerec& A = b.dom().edges[arc];
    EXPECT_EQ(A.shape, shape_arc);
    EXPECT_NEAR(A.arc.a, 1, 1e-12);
    EXPECT_NEAR(A.arc.cx, 1, 1e-12);
    EXPECT_NEAR(A.arc.cy, 1, 1e-12);
    // The bevel of length 1 moves its joints 1/sqrt(2) from the corner (2,2).
    double s = 2 - 1 / std::sqrt(2.0);
    // s is about 1.2929, so the cut runs from (2, 1.2929) to (1.2929, 2).
    int cut = b.edge(2, s, s, 2);
    ASSERT_GT(cut, 0);
    EXPECT_EQ(b.dom().edges[cut].shape, shape_line);
    EXPECT_NEAR(b.dom().edges[cut].length, 1, 1e-12);
    // The fillet removes a unit square less a quarter disc, 1 - pi/4. The bevel removes a right
    // triangle with legs 1/sqrt(2), which is 0.25. About 3.535 of the 4 remains.
    EXPECT_NEAR(b.dom().region_area(1), 4 - (1 - pi / 4) - 0.25, 1e-6);
}

TEST(Boundaries, ConditionKindsAndPrecedence) {
    // Each kind reaches the edges after it; a second region's VALUE on a shared
    // natural edge wins; POINT conditions land on the joint reached.
    built b(script("REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) NATURAL(u)=1 LINE TO (1,1) POINT VALUE(u)=5\n"
                   "  LOAD(u)=2 LINE TO (0,1) NOBC(u) LINE TO CLOSE\n"
                   "REGION 2 START(1,0) VALUE(u)=3 LINE TO (1,1) NATURAL(u)=0 LINE TO (2,1) TO (2,0) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    ASSERT_EQ(b.build_outcome, "ok");
    struct Case {
        double x1, y1, x2, y2;
        int kind;
    };
    // A condition holds for the following edges until another one for the same variable replaces
    // it, so region 2's NATURAL still reaches the side from (1,1) to (2,1).
    const Case cases[] = {
        {0, 0, 1, 0, bc_value},  {1, 0, 1, 1, bc_value},  // natural of region 1 yields to region 2's value
        {1, 1, 0, 1, bc_natural}, {0, 1, 0, 0, 0},        // LOAD is natural; NOBC removes it
        {1, 1, 2, 1, bc_natural},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " " + std::to_string(c.x2) + "," +
                     std::to_string(c.y2));
        int e = b.edge(c.x1, c.y1, c.x2, c.y2);
        ASSERT_GT(e, 0);
        // Kinds are looked up through the edge's tag, the same way for edges with and without a
        // condition; 0 is the expected result where NOBC took effect.
        EXPECT_EQ(b.kind_of(b.dom().edges[e].bctag), c.kind);
    }
    // The shared edge's value is region 2's 3.
    int shared = b.edge(1, 0, 1, 1);
    int idx = b.f().bcs.tag_entry(b.dom().edges[shared].bctag, 1);
    ASSERT_GT(idx, 0);
    EXPECT_EQ(b.f().bcs[idx].kind, bc_value);
    // The point value stays on its joint, with the point sequence word.
    int j = b.joint(1, 1);
    // Joints have a tag separate from those of the edges meeting there. The value at (1,1) is thus
    // found through the joint and has its own kind, bc_vpoint, not bc_value.
    int pb = b.f().bcs.tag_entry(b.dom().joints[j].bctag, 1);
    ASSERT_GT(pb, 0);
    EXPECT_EQ(b.f().bcs[pb].kind, bc_vpoint);
    EXPECT_EQ(b.f().bcs[pb].seq, 3);

    built c(script(std::string("REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n") +
                   "REGION 2 START(1,0) VALUE(u)=1 LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE"));
    // A value wins over a natural condition, but two different values on one edge cannot both
    // hold. Region 1's 0 reaches all its sides, and region 2's 1 is still in force when it closes
    // along the shared side. The read itself reports the conflict.
    EXPECT_NE(c.outcome.find("Boundary Condition Conflict!"), std::string::npos) << c.outcome;
}

// A condition on a complex or vector variable is spread over its component variables, each with
// its own entry under the edge's tag.
TEST(Boundaries, ComplexAndVectorConditions) {
    built b(script("REGION 1 START(0,0) VALUE(c)=COMPLEX(1,2) VALUE(w)=VECTOR(3,4) LINE TO (1,0) TO (1,1) TO CLOSE",
                   "  c = COMPLEX(cr, ci)\n  w = VECTOR(wx, wy)\n", "  c: c = 0\n  w: w = VECTOR(0, 0)\n"));
    ASSERT_EQ(b.outcome, "ok");
    int e = b.edge(0, 0, 1, 0);
    ASSERT_GT(e, 0);
    int tag = b.dom().edges[e].bctag;
    int filled = 0;
    for (int v = 1; v <= b.p().variable_count; ++v) filled += b.kind_of(tag, v) == bc_value;
    // The four are cr, ci, wx and wy; u has no condition here and adds nothing.
    EXPECT_EQ(filled, 4);
    built s(script("REGION 1 START(0,0) VALUE(c)=1 LINE TO (1,0) TO (1,1) TO CLOSE", "  c = COMPLEX(cr, ci)\n",
                   "  c: c = 0\n"));
    EXPECT_NE(s.outcome.find("Complex value required"), std::string::npos) << s.outcome;
}

TEST(Boundaries, JumpConditions) {
    built outside(script("REGION 1 START(0,0) CONTACT(u)=0 LINE TO (1,0) NATURAL(u)=0 LINE TO (1,1) TO (0,1) TO CLOSE"));
    // The read accepts the jump and only the build refuses it. The NATURAL after the first edge
    // ends the CONTACT, so just the bottom side is at fault.
    ASSERT_EQ(outside.outcome, "ok");
    // At the edge's target, where the edge was written.
    EXPECT_EQ(outside.build_outcome, "Line 8 Col 47: JUMP condition on exterior boundary");
    built inside(script(std::string("REGION 1 ") + square +
                        "\nREGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) CONTACT(u)=0 LINE TO CLOSE"));
    // The CONTACT is written just before the closing line, so it covers only the side shared by
    // both regions.
    ASSERT_EQ(inside.build_outcome, "ok");
    int e = inside.edge(1, 0, 1, 1);
    EXPECT_TRUE(inside.dom().edges[e].flags & edge_jump);
    ASSERT_EQ(inside.dom().jumpedges.count(), 1);
    EXPECT_EQ(inside.dom().jumpedges[1], e);
}

// PERIODIC(x-1) is written on the right side x=1 and carries it to the left side x=0 with y
// unchanged. The build must find the edge lying there and link the two.
TEST(Boundaries, PeriodicPairing) {
    built b(script("REGION 1 START(0,0) LINE TO (1,0) PERIODIC(x-1) LINE TO (1,1) LINE TO (0,1) TO CLOSE"));
    ASSERT_EQ(b.build_outcome, "ok");
    ASSERT_EQ(b.dom().periodics.count, 1);
    const pairing& P = b.dom().periodics[1];
    ASSERT_EQ(P.ToEdge.count(), 1);
    ASSERT_EQ(P.FromEdge.count(), 1);
    EXPECT_EQ(P.ToEdge[1], b.edge(1, 0, 1, 1));
    EXPECT_EQ(P.FromEdge[1], b.edge(0, 1, 0, 0));
    EXPECT_EQ(P.sign, 1);
    dpoint3 to, back;
    // warpto follows the script's transform: (1, 0.5) goes to (0, 0.5). warpfrom is its inverse
    // and brings (0, 0.25) back to (1, 0.25).
    P.warpto.apply(to, dpoint3{1, 0.5, 0});
    P.warpfrom.apply(back, dpoint3{0, 0.25, 0});
    EXPECT_NEAR(to.x, 0, 1e-12);
    EXPECT_NEAR(to.y, 0.5, 1e-12);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 0.25, 1e-12);
    const edgerec& E = b.dom().edges[P.ToEdge[1]];
    // The link runs both ways: the edge carrying the condition names its image in pimage, and the
    // image names it in rimage.
    EXPECT_EQ(E.pimage, P.FromEdge[1]);
    EXPECT_EQ(b.dom().edges[P.FromEdge[1]].rimage, P.ToEdge[1]);

    built bad(script("REGION 1 START(0,0) LINE TO (1,0) PERIODIC(x*x-1) LINE TO (1,1) LINE TO (0,1) TO CLOSE"));
    // Each of the three refusals comes from a different demand on the transform, and all are found
    // in the build. x*x-1 is not affine; 0*x is affine but sends every x to 0 and so has no
    // inverse; x-0.5 has an inverse but puts the side at x=0.5, where the square has none.
    EXPECT_NE(bad.build_outcome.find("Periodic Boundary Transformation is not affine"), std::string::npos)
        << bad.build_outcome;
    built single(script("REGION 1 START(0,0) LINE TO (1,0) PERIODIC(0*x) LINE TO (1,1) LINE TO (0,1) TO CLOSE"));
    EXPECT_NE(single.build_outcome.find("Singular"), std::string::npos) << single.build_outcome;
    built nomatch(script("REGION 1 START(0,0) LINE TO (1,0) PERIODIC(x-0.5) LINE TO (1,1) LINE TO (0,1) TO CLOSE"));
    EXPECT_NE(nomatch.build_outcome.find("No Image of Point"), std::string::npos) << nomatch.build_outcome;
}

TEST(Boundaries, SpacingTables) {
    {
        built b(script(std::string("REGION 1 ") + square));
        ASSERT_EQ(b.build_outcome, "ok");
        // The spacing tables are filled by this separate step, which needs the built edges.
        b.dom().build_features(1);
        const edgerec& E = b.dom().edges[1];
        ASSERT_EQ(E.fdistance.count(), 16);
        // Sixteen samples divide the unit edge into 15 equal steps: the second lies at 1/15, the
        // fifteenth at 14/15. The last is held back from the end by a thousandth of a step, so it
        // lies just under 1 and is checked apart from the others.
        for (int k = 1; k < 16; ++k) EXPECT_NEAR(E.fdistance[k], (k - 1) / 15.0, 1e-12);
        EXPECT_NEAR(E.fdistance[16], 1 - 0.001 / 15, 1e-12);
    }
    {
        built b(script(std::string("REGION 1 MESH_SPACING=0.05\n") + "START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"));
        ASSERT_EQ(b.outcome, "ok");
        ASSERT_EQ(b.build_outcome, "ok");
        b.dom().build_features(1);
        const edgerec& E = b.dom().edges[1];
        // A finer spacing may need more samples than the 16 of a plain edge; the table may grow,
        // up to 2000. Its distances must rise strictly.
        ASSERT_GE(E.fspacing.count(), 16);
        EXPECT_LE(E.fspacing.count(), 2000);
        for (int k = 1; k <= E.fspacing.count(); ++k) EXPECT_LE(E.fspacing[k], 0.05 + 1e-12);
        for (int k = 2; k <= E.fdistance.count(); ++k) EXPECT_GT(E.fdistance[k], E.fdistance[k - 1]);
    }
    {
        built b(script(std::string("REGION 1 START(0,0) MESH_SPACING=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE")));
        // A zero spacing passes both the read and the build; only the spacing step refuses it.
        ASSERT_EQ(b.build_outcome, "ok");
        quiet_logs quiet;
        try {
            b.dom().build_features(1);
            ADD_FAILURE() << "a zero density is refused";
        } catch (const rt_exception& e) {
            EXPECT_NE(e.message.find("Mesh Control Size is too small!"), std::string::npos);
        }
    }
}

TEST(Boundaries, JointSizesFromProximityAndTheFloor) {
    // A hole 0.02 above the outer edge: its low joints may not be larger than
    // ASPECT times the gap; the far corners keep the extent's size.
    built b(script(std::string("REGION 1 ") + square +
                   "\nEXCLUDE START(0.1,0.02) LINE TO (0.2,0.02) TO (0.2,0.1) TO (0.1,0.1) TO CLOSE"));
    ASSERT_EQ(b.build_outcome, "ok");
    domainspec& d = b.dom();
    d.build_features(1);
    // The gap is 0.02 and the factor 2, so the joint's size may be at most 0.04.
    EXPECT_LE(d.joints[b.joint(0.1, 0.02)].size, 2 * 0.02 + 1e-12);
    EXPECT_GT(d.joints[b.joint(1, 1)].size, 0.1);
    // Every table size lies between zero and the largest size.
    for (int e = 1; e <= d.edges.count; ++e)
        for (int k = 1; k <= d.edges[e].fspacing.count(); ++k) {
            EXPECT_GT(d.edges[e].fspacing[k], 0);
            EXPECT_LE(d.edges[e].fspacing[k], d.maxsize + 1e-12);
        }
    // MIN_FEATURE above every size raises them all to it.
    d.features.min_feature = 10;
    d.build_features(1);
    for (int j = 1; j <= d.joints.count; ++j) EXPECT_EQ(d.joints[j].size, 10);
    for (int e = 1; e <= d.edges.count; ++e)
        for (int k = 1; k <= d.edges[e].fspacing.count(); ++k) EXPECT_EQ(d.edges[e].fspacing[k], 10);
}

TEST(Boundaries, RegionRedefinitionsReachTheRegion) {
    built b(script(std::string("REGION 1 ") + square + "\nREGION 2\n  k = 10\n  START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    const paramtable& t = b.f().params;
    // Names are looked up in upper case, so the script's k is found as K.
    idrec* k = b.name("K");
    ASSERT_NE(k, nullptr);
    // The last two arguments are region and layer, with layer 0 in this plane script. Region 1 has
    // no redefinition but must still give a tree, and one different from region 2's, or the 10
    // would have reached both regions.
    tree* r2 = params::region_layer_param(t, k->number, 2, 0);
    tree* r1 = params::region_layer_param(t, k->number, 1, 0);
    ASSERT_NE(r2, nullptr);
    ASSERT_NE(r1, nullptr);
    EXPECT_NE(r1, r2);
    EXPECT_EQ(b.dom().regions.count, 2);
}

TEST(Boundaries, ScriptErrors) {
    struct Case {
        std::string text;
        const char* message;
    };
    // The first case pins the exact position, just after foo on the first boundaries line; the
    // others match only part of the message. In the LINE LIST case k is the scalar 1 from
    // script(), not an array.
    const Case cases[] = {
        {"REGION 1 START(0,0) VALUE(u)=foo LINE TO (1,0) TO (1,1) TO CLOSE", "Line 8 Col 33: Undefined Name: FOO"},
        {"REGION 1 VALUE(u)=0 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE", "Boundary conditions must be placed"},
        {"REGION 1 START(0,0) MERGE LINE TO (1,0) TO (1,1) TO CLOSE", "MERGE needs a LAYER qualifier"},
        {"REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nNODE POINT (0.5,0.2) POINT PERIODIC(x+1)",
         "POINT PERIODIC must follow a point of a boundary path"},
        {"REGION 1 START(0,0) VELOCITY(u)=1 LINE TO (1,0) TO (1,1) TO CLOSE", "Variable is not a Mesh Mover"},
        {"REGION 1 START(0,0) FREEZE(u) LINE TO (1,0) TO (1,1) TO CLOSE", "Variable is not a Mesh Mover"},
        // A plane script has no layers: the qualifier itself is refused.
        {"LAYER 1 INACTIVE(u)\nREGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE", "Bad Layer Number"},
        {"REGION 1 LAYER 'rock' INACTIVE(u) START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE", "Unknown Layer Name"},
        {"REGION 1 START(0) LINE TO (1,0) TO (1,1) TO CLOSE", "Geometry is not 1D"},
        {"REGION 1 FIXED POINT (0,0)", "FIXED POINT has been renamed NODE POINT"},
        {"REGION 1 START(0,0) LINE TO (1,0) PERIODIC(x) MAP(u)=u MAP(u)=u LINE TO (1,1) TO CLOSE",
         "Duplicate Periodic Map"},
        {"REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE FILLET(0.1)\n"
         "REGION 2 START(0,0) LINE TO (-1,0) TO (-1,-1) TO CLOSE",
         ""},
        {"REGION 1 START(0,0) LINE LIST(k) TO CLOSE", "Matrix Required"},
        {"REGION 1 START(0,0) USE 'x'", "Label does not exist"},
        {"", "No BOUNDARIES Specified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        built b(script(c.text), false);
        // An empty message means that the outcome is not judged; the script only has to be read
        // without an exception of another type.
        if (*c.message == 0) continue;
        EXPECT_NE(b.outcome.find(c.message), std::string::npos) << b.outcome;
    }
}

TEST(Boundaries, InactiveVariablesAndNodePoints) {
    built b(script(std::string("REGION 1 INACTIVE(c) ") + square +
                       "\nNODE POINT (0.5,0.5) POINT VALUE(u)=2\nREGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE",
                   "  c = COMPLEX(cr, ci)\n", "  c: c = 0\n"));
    ASSERT_EQ(b.outcome, "ok");
    ASSERT_EQ(b.build_outcome, "ok");
    const regionrec& R = b.dom().regions[1];
    int inactive = 0;
    for (int v = 1; v <= R.extras.count(); ++v) inactive += R.extras[v] == 0;
    // INACTIVE(c) switches off both components of the complex variable, cr and ci, so two entries
    // are zero.
    EXPECT_EQ(inactive, 2);
    EXPECT_EQ(b.dom().activity.count(), b.p().variable_count);
    int j = b.joint(0.5, 0.5);
    ASSERT_GT(j, 0);
    // The joint's kind sits in the low three bits, so the other bits are masked off before
    // comparing.
    EXPECT_EQ(b.dom().joints[j].kind & 7, joint_fixed);
    EXPECT_EQ(b.kind_of(b.dom().joints[j].bctag), bc_vpoint);
    // The point lies inside region 1 and away from region 2, so it belongs to one region only.
    EXPECT_EQ(b.dom().joints[j].regions.count(), 1);

    // A node point after an arc keeps the plane tolerances (the arc leaves the
    // z axis of the bounds unset).
    built arc(script("REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=360\nFEATURE START(-0.5,-0.2) LINE TO (0.5,-0.2)\n"
                     "NODE POINT (0.2,0.2)"));
    ASSERT_EQ(arc.build_outcome, "ok");
    EXPECT_LT(arc.dom().bounds.fuzz, 1e-5);
    // Four quarter arcs and the feature line; a node point adds a joint but no edge.
    EXPECT_EQ(arc.dom().edges.count, 5);

    built out(script(std::string("REGION 1 ") + square + "\nNODE POINT (5,5)"));
    // The position of a node point is tested against the regions in the build, so the read alone
    // would accept (5,5).
    EXPECT_NE(out.build_outcome.find("Fixed Point is Outside Domain!"), std::string::npos) << out.build_outcome;
}

}  // namespace

namespace {

// The constant value of a tree in the read's context (NaN when not constant).
double value_of(decl_read& d, tree* t) {
    // A null tree is caught before the evaluation and also gives NaN. NaN equals nothing, so a
    // comparison with any expected number then fails instead of crashing.
    double v = 0;
    return t && rdexpr::if_constant(*d.reader, t, v) ? v : std::nan("");
}

TEST(PointForms, PointsAnglesTensorsAndFills) {
    // Written out in full because the definitions themselves are under test; the triangle only
    // completes the script.
    decl_read d("VARIABLES\n  u\nDEFINITIONS\n  P = POINT(0.25, 0.75)\n  px = XCOMP(P)\n  py = YCOMP(P)\n"
                "  a = SIN(30 DEGREES)\n  T2 = TENSOR((1,2),(3,4))\n  xs = ARRAY VERSUS x (0 BY 0.5 TO 1) : x*2\n"
                "  m = MATRIX VERSUS s (1, 2) VERSUS t2 (0, 1, 2) : s*10 + t2\n  v = VAL(u, P)\n"
                "EQUATIONS\n  u = 1\nBOUNDARIES\n  REGION 1\n    START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nEND\n");
    ASSERT_EQ(d.outcome, "ok");
    const paramtable& t = d.f().params;
    // The name must be one the script defines, given in upper case, since its record is used
    // without a null check.
    auto def = [&](const char* n) { return params::param_tree(t, d.name(n)->number, 0); };
    ASSERT_NE(d.name("P"), nullptr);
    EXPECT_EQ(d.name("P")->kind, ids::PointParameter);
    EXPECT_EQ(d.name("P")->size, 2);
    EXPECT_DOUBLE_EQ(value_of(d, def("A")), 0.5);
    tree* T2 = def("T2");
    ASSERT_NE(T2, nullptr);
    EXPECT_EQ(T2->op, ops::tensor);
    EXPECT_EQ(T2->operand(2)->op, ops::vector);
    // The fills: xs = (0, 1, 2), m[s][t] = 10 s + t.
    const param& xs = t[d.name("XS")->number];
    ASSERT_EQ(xs.elements.count, 3);
    // x takes 0, 0.5 and 1, and x*2 gives 0, 1 and 2.
    for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(value_of(d, xs.elements[k]), k - 1);
    const param& m = t[d.name("M")->number];
    ASSERT_EQ(m.matrix.count, 2);
    ASSERT_EQ(m.matrix[2].count, 3);
    // The first index follows s and the second t2: s = 2 and t2 = 2 give 2*10 + 2 = 22.
    EXPECT_DOUBLE_EQ(value_of(d, m.matrix[2][3]), 22);
    // XCOMP and YCOMP of the point, and VAL at both of its coordinates.
    EXPECT_EQ(def("PX")->op, ops::nodexyz);
    EXPECT_EQ(def("PY")->index, 2);
    tree* v = def("V");
    ASSERT_NE(v, nullptr);
    // The tree of VAL holds only the number of its request; the point it is evaluated at is kept
    // in that record.
    fit_request& fr = d.p().fit_record(v->index);
    ASSERT_NE(fr.second, nullptr);
    // Each coordinate of VAL's point reads the named point (its node when tied, else these constants).
    for (int k = 1; k <= 3; ++k) {
        const tree* c = fr.second->operand(k);
        ASSERT_EQ(c->op, ops::nodexyz) << k;
        EXPECT_EQ(c->index, k);
        EXPECT_EQ(c->word(2), d.name("P")->number);
        ASSERT_EQ(c->operand(1)->op, ops::pointval) << k;
        // Each of the three coordinate nodes holds the whole point below it, so these two
        // constants are the same for every k; the node's index tells which coordinate it takes.
        EXPECT_DOUBLE_EQ(c->operand(1)->operand(1)->u.value, 0.25);
        EXPECT_DOUBLE_EQ(c->operand(1)->operand(2)->u.value, 0.75);
    }
}

}  // namespace

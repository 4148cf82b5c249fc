// Checks of a script read into a run's problem record: the time coordinate's
// name (a problem that becomes time dependent through a time derivative may
// not have given that name to a definition already), and the history points,
// which the domain build checks against the drawn domain.
#include <gtest/gtest.h>

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstringvector.h"
#include "reader/rdpde.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "expr/records/bcs.h"
#include "expr/trees/trees.h"
#include "solve/pdedat.h"

namespace {

// Parses a script held in memory into p and returns "ok" or the error as "Line L Col C: message",
// so a test can compare the outcome with one string. A refused script leaves p as far as the
// reader got; the caller owns p and may go on to build its domain after "ok".
std::string read(const std::string& text, pdedat& p) {
    thread_context* c = current_context();
    FILE* log = c->log_stream;
    FILE* msg = c->message_stream;
    // The streams belong to the current thread's context, not to this call, so they are silenced
    // only for the parse and put back below on both the "ok" and the rt_exception path.
    c->log_stream = c->message_stream = nullptr;
    std::string out = "ok";
    try {
        parse_pde r(&p);
        bstringvector lines;
        size_t start = 0;
        // The <= lets a text that ends in a newline push one last empty line: "a\n" gives "a" and
        // "", and an empty text gives a single empty line.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_text(text.substr(start, end - start).c_str());
            start = end + 1;
        }
        r.read("t.pde", nullptr, &lines);
    } catch (const rt_exception& e) {
        out = "Line " + std::to_string(e.location ? e.location->line : 0) + " Col " +
              std::to_string(e.location ? e.location->column : 0) + ": " + e.message;
    }
    c->log_stream = log;
    c->message_stream = msg;
    return out;
}

TEST(TimeName, DuplicateUseOfTheTimeVariable) {
    const std::string tail = "EQUATIONS\n  u: dt(u) = 1\nBOUNDARIES\n  REGION 1\n"
                             "    START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nTIME 0 TO 1\nEND\n";
    {
        pdedat p;
        EXPECT_EQ(read("VARIABLES\n  u\nDEFINITIONS\n  t = 5\n" + tail, p),
                  "Line 6 Col 8: Duplicate use of time variable T");
    }
    {
        pdedat p;
        EXPECT_EQ(read("VARIABLES\n  u\n" + tail, p), "ok");
        EXPECT_TRUE(p.time_dependent);
    }
}

TEST(HistoryPoints, InsideOnTheBoundaryAndOutside) {
    struct Case {
        const char* at;
        bool accepted;
    };
    // The triangle's right side is x = 1, so the second point lies 0.005 outside it and is still
    // accepted, while (2,2) is far beyond it.
    const Case cases[] = {{"(0.5, 0.2)", true}, {"(1.005, 0.5)", true}, {"(2, 2)", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        pdedat p;
        std::string text = std::string("VARIABLES\n  u\nEQUATIONS\n  u: dt(u) = 1\nBOUNDARIES\n  REGION 1\n") +
                           "    START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\nTIME 0 TO 1\nHISTORIES\n  HISTORY(u) AT " +
                           c.at + "\nEND\n";
        // The read accepts all three points; the outside one is refused only when the domain is
        // built.
        ASSERT_EQ(read(text, p), "ok");
        std::string out = "ok";
        try {
            p.domain.build_2d_domain();
        } catch (const rt_exception& e) {
            out = "Line " + std::to_string(e.location ? e.location->line : 0) + ": " + e.message;
        }
        if (c.accepted)
            EXPECT_EQ(out, "ok");
        else
            EXPECT_EQ(out, "Line 10: History point is outside domain.\n(2,2)\nClick 'Domain'");
    }
}

TEST(OneDimension, PointConditionsPairingsAndErrors) {
    const std::string head = "COORDINATES cartesian1\nVARIABLES\n  u\nEQUATIONS\n  u: dx(dx(u)) + 1 = 0\nBOUNDARIES\n";
    {
        pdedat p;
        // Two segments, 0 to 1 and 1 to 3, with a load at the right end and a pairing that sends x
        // = 0 to 0 + 3 = 3.
        ASSERT_EQ(read(head + "  REGION 1\n    START(0) POINT VALUE(u)=0 POINT PERIODIC(x+3) LINE TO (1)\n"
                              "  REGION 2\n    START(1) LINE TO (3) POINT LOAD(u)=1\nEND\n",
                       p),
                  "ok");
        domainspec& d = p.domain;
        d.build_1d_domain();
        ASSERT_EQ(d.edges.count, 2);
        EXPECT_EQ(d.edges[1].side1, 1);
        EXPECT_EQ(d.edges[2].side2, 2);
        // The middle joint lies between both regions; the ends carry the point conditions.
        int mid = 0, right = 0;
        // Joints are numbered from 1, so 0 can mean "not found" in mid and right. The exact
        // comparison suits these small whole coordinates.
        for (int j = 1; j <= d.joints.count; ++j) {
            if (d.joints[j].x == 1) mid = j;
            if (d.joints[j].x == 3) right = j;
        }
        ASSERT_GT(mid, 0);
        ASSERT_GT(right, 0);
        EXPECT_EQ(d.joints[mid].regions.count(), 2);
        const bcs& store = p.forms->bcs;
        // Looks up the entry for variable 1 under the joint's condition tag; it must be positive
        // before it can index the store.
        int b = store.tag_entry(d.joints[right].bctag, 1);
        ASSERT_GT(b, 0);
        EXPECT_EQ(store[b].kind, bc_lpoint);
        // The point pairing maps the joint at 0 onto the joint at 3.
        ASSERT_EQ(d.periodics.count, 1);
        // The pairing is checked from both ends: the record names the right joint, and that
        // joint's image leads back to the record's own joint.
        EXPECT_EQ(d.periodics[1].spare, right);
        EXPECT_EQ(d.joints[right].rimage, d.periodics[1].joint);
    }
    struct Case {
        const char* path;
        // Text expected within the read's error; empty when the read must succeed and the domain
        // build must fail instead.
        const char* message;
    };
    const Case cases[] = {
        {"START(0) VALUE(u)=0 LINE TO (1)", "1D scripts support only POINT boundary conditions."},
        {"START(0) LINE TO (1) TO CLOSE", "1D Layout should not retrace to start."},
        {"START(0) POINT CONTACT(u)=0 LINE TO (1)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        pdedat p;
        std::string out = read(head + "  REGION 1\n    " + c.path + "\nEND\n", p);
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
            continue;
        }
        ASSERT_EQ(out, "ok");
        try {
            p.domain.build_1d_domain();
            ADD_FAILURE() << "a jump at the outer end is refused";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.message, "JUMP condition on exterior boundary");
        }
    }
}

TEST(Cylinders, NegativeRadius) {
    struct Case {
        const char* system;
        const char* start;
        bool refused;
    };
    // The radius is the second coordinate in xcylinder and the first in ycylinder, so a start at
    // -1 is refused only on that axis; cartesian2 has no radius and takes both negative.
    const Case cases[] = {
        {"xcylinder('Z','R')", "(0,-1)", true},
        {"xcylinder('Z','R')", "(-1,0)", false},
        {"ycylinder('R','Z')", "(-1,0)", true},
        {"cartesian2", "(-1,-1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.start);
        pdedat p;
        std::string out = read(std::string("COORDINATES ") + c.system + "\nVARIABLES\n  u\nEQUATIONS\n  u: u = 1\n" +
                                   "BOUNDARIES\n  REGION 1 START" + c.start + " LINE TO (1,1) TO (2,1) TO CLOSE\nEND\n",
                               p);
        // Both refused starts are six characters long, so the column just after the closing
        // parenthesis is 23 in either case.
        EXPECT_EQ(out, c.refused ? "Line 7 Col 23: Negative Radius is Illegal in Cylindrical Geometry." : "ok");
    }
}

// A read that fails inside VAL, as the classification of its expression
// refuses it, releases the expression's and the point's trees.
TEST(ScriptChecks, AFailedValReleasesItsTrees) {
    const std::string head = "VARIABLES\n  u\nDEFINITIONS\n";
    const std::string tail = "EQUATIONS\n  u: div(grad(u)) + 4 = 0\nEND\n";
    // The point is given once by plain numbers and once with a coordinate that is itself an
    // expression, 0.5 + 1/3.
    for (const char* def : {"  v = VAL(2*+dx(u), 0.5, 0.5)\n", "  v = VAL(2*+dx(u), 0.5, 0.5 + 1/3)\n"}) {
        SCOPED_TRACE(def);
        // Taken before p exists, so the check compares a difference and doesn't depend on nodes
        // already alive.
        const std::int64_t before = trees::live_nodes();
        {
            // The inner scope destroys p before the second count; nodes that p still owned would
            // otherwise be counted as left over.
            pdedat p;
            EXPECT_NE(read(head + def + tail, p), "ok");
        }
        EXPECT_EQ(trees::live_nodes(), before);
    }
}

}  // namespace

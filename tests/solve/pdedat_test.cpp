// The reader over a problem-data record: COORDINATES chooses the system of
// the coordinate-system record, whose build registers the coordinate names
// and their derivative operators for the script.
#include <gtest/gtest.h>

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstringvector.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "reader/rdpde.h"
#include "reader/rdshow.h"
#include "solve/pdedat.h"

namespace {

std::string last_tree;

void capture(parse_pde&, int rule, parsevalue* cells, int) {
    if (rule == 137) last_tree = rdexpr::show(cells[2].tree);
}

// Reads the text over the record; "ok" or the error message.
std::string read_over(pdedat& p, parse_pde& r, const std::string& text) {
    thread_context* c = current_context();
    FILE* log = c->log_stream;
    FILE* msg = c->message_stream;
    c->log_stream = c->message_stream = nullptr;
    bstringvector lines;
    lines.push_text(text.c_str());
    r.observer = capture;
    std::string out = "ok";
    try {
        r.read("coords.pde", nullptr, &lines);
    } catch (const rt_exception& e) {
        out = e.message;
    }
    c->log_stream = log;
    c->message_stream = msg;
    (void)p;
    return out;
}

// The identifier of a name in the reader's outermost scope (null: none).
const idrec* outer(parse_pde& r, const char* name) {
    return dynamic_cast<const idrec*>(r.scopes->tables[1]->find(name));
}

}  // namespace

TEST(Coordinates, SystemsRegisterNamesAndOperators) {
    struct Case {
        const char* text;
        int dimension;
        const char* names;     // the spatial names, blank-separated
        const char* op;        // one derivative operator registered
        int sub1, sub2;        // its coordinates
    };
    const Case cases[] = {
        {"COORDINATES cartesian2 END", 2, "X Y", "DXY", 1, 2},
        {"COORDINATES xcylinder('Z', 'R') END", 2, "Z R", "DR", 2, 0},
        {"COORDINATES ycylinder END", 2, "R Z", "DRZ", 1, 2},
        {"COORDINATES cartesian(3) END", 3, "X Y Z", "DZZ", 3, 3},
        {"COORDINATES cartesian2 TIME('tau') SELECT ENDTIME = 1 END", 2, "X Y", "DTAU", 4, 0},
        {"DEFINITIONS v = 1 END", 0, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pdedat p;
        parse_pde r(&p);
        EXPECT_EQ(read_over(p, r, c.text), "ok");
        if (c.dimension == 0) continue;
        EXPECT_EQ(p.dimension, c.dimension);
        std::string names;
        for (int k = 1; k <= c.dimension; ++k) {
            names += (k > 1 ? " " : "") + std::string(p.coord_names[k].view());
            const idrec* id = outer(r, p.coord_names[k].c_str());
            ASSERT_NE(id, nullptr);
            EXPECT_EQ(id->kind, ids::Coordinate);
            EXPECT_EQ(id->number, k);
        }
        EXPECT_EQ(names, c.names);
        const idrec* d = outer(r, c.op);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->kind, ids::DifferentialOp);
        EXPECT_EQ(d->number, ops::deriv);
        EXPECT_EQ(d->sub1, c.sub1);
        EXPECT_EQ(d->sub2, c.sub2);
    }
}

TEST(Coordinates, DerivativeCallsAndTheDefaultSystem) {
    pdedat p;
    parse_pde r(&p);
    // No COORDINATES: the first name not yet defined builds the Cartesian plane.
    EXPECT_EQ(read_over(p, r, "DEFINITIONS v = r END"), "ok");
    EXPECT_EQ(p.dimension, 2);
    EXPECT_EQ(read_over(p, r, "DEFINITIONS v = dxy(x*y) END"), "ok");
    EXPECT_EQ(last_tree, "deriv(mulop(X,Y))");
    EXPECT_FALSE(p.time_dependent);
    EXPECT_EQ(read_over(p, r, "DEFINITIONS v = dt(x) TIME 0 TO 1 END"), "ok");
    EXPECT_TRUE(p.time_dependent);
    EXPECT_TRUE(r.has_time_derivative);
    EXPECT_EQ(read_over(p, r, "COORDINATES cartesian3 END"), "SECTION OUT OF ORDER");
}

TEST(Coordinates, IntegralsCarryTheSystemsWeight) {
    pdedat p;
    p.metric.revolution = 6.283185307179586;  // the full turn (set by the run's presets)
    parse_pde r(&p);
    EXPECT_EQ(read_over(p, r, "COORDINATES xcylinder('Z', 'R') DEFINITIONS v = INTEGRAL(z) w = AREA_INTEGRAL(z) END"),
              "ok");
    ASSERT_EQ(p.fits.size(), 2u);
    // The axisymmetric weight multiplies the volume integrand, not the area one.
    EXPECT_NE(rdexpr::show(p.fits[0]->first), rdexpr::show(p.fits[1]->first));
    EXPECT_EQ(rdexpr::show(p.fits[1]->first), "Z");
    // The weight is 2 pi times the radius, the second coordinate.
    auto has_radius = [](auto&& self, const tree* t) -> bool {
        if (!t) return false;
        if (t->op == ops::ycoord) return true;
        if (t->arity == 0) return false;
        for (int k = 1; k <= t->arity; ++k)
            if (self(self, t->operand(k))) return true;
        return false;
    };
    EXPECT_TRUE(has_radius(has_radius, p.fits[0]->first));
}

// The EXTRUSION section and the layered forms of BOUNDARIES read into the
// layered domain record: surfaces as trees z - f with names, layers, the
// surface-function terms, periodic extrusions, region presence, voids and
// merges, surface and sidewall conditions, mesh spacing and definitions per
// layer, and the script errors of malformed extrusions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "decl_fixture.h"
#include "domain/layered/layerdomain.h"
#include "expr/eval/treeval.h"
#include "expr/records/bcs.h"
#include "expr/records/params.h"
#include "expr/trees/optable.h"
#include "reader/grammar/idrec.h"

namespace {

// A three-dimensional script of one variable u and a parameter k, with the
// extrusion and boundaries given (lines 1 to 7 are the head).
std::string script3(const std::string& extrusion, const std::string& boundaries,
                    const std::string& defs = "  k = 1\n") {
    return "COORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n" + defs + "EQUATIONS\n  u: div(k*grad(u)) = 0\n" +
           "EXTRUSION\n" + extrusion + "\nBOUNDARIES\n" + boundaries + "\nEND\n";
}

// A unit square drawn counterclockwise from the origin, so its edges come in the order bottom,
// right, top, left.
const char* const square = "START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE";
const std::string region1 = std::string("REGION 1 ") + square;

// Constructing one of these reads the script, so a test looks at outcome straight after it. The
// helpers assume that the read succeeded and that the domain tables count from 1, which is why
// tests assert "ok" before calling them.
struct layered_read : decl_read {
    using decl_read::decl_read;
    domainspec& dom() { return p().domain; }
    // The height of surface s at (x, y): the negated value of its tree at z = 0.
    double height(int s, double x, double y) {
        // The tree is z - f, so at z = 0 it gives -f and the sign has to be turned. For z=1+x at x
        // = 0.5 the tree gives -1.5 and the height is 1.5.
        return -treeval::eval_at3(reader->context(), dom().sheetdefs[s], x, y, 0);
    }
    // The kind of u's condition under a tag (0 none).
    int kind_of(int tag) {
        // The 1 is the variable's number: u is the one variable of these scripts. An entry of 0
        // means the tag holds no condition for it.
        int b = f().bcs.tag_entry(tag, 1);
        return b ? f().bcs[b].kind : 0;
    }
    // The value of u's condition under a tag, evaluated at the origin.
    double value_of(int tag) {
        int b = f().bcs.tag_entry(tag, 1);
        // NAN stands for "no condition" because it compares unequal to every number, so a missing
        // condition fails EXPECT_EQ instead of passing for a value of 0.
        return b ? treeval::eval_at3(reader->context(), f().bcs[b].formula, 0, 0, 0) : NAN;
    }
    std::string names(const bstringvector& v) {
        // Unnamed entries still leave their commas: two unnamed layers give ",", three unnamed
        // surfaces give ",,". One unnamed entry and an empty list both give "", so the number of
        // surfaces has to be checked separately.
        std::string out;
        for (int i = 1; i <= v.count(); ++i) out += std::string(i > 1 ? "," : "") + v[i].c_str();
        return out;
    }
};

TEST(Extrusion, SurfacesAndLayers) {
    // The length of heights is also the expected number of surfaces, and layers lists one name
    // fewer than surfaces does.
    struct Case {
        const char* name;
        std::string extrusion;
        const char* layers;    // layer names, comma-separated
        const char* surfaces;  // surface names
        double x, y;           // where the heights are taken
        std::vector<double> heights;
    };
    // The plane through (0,0,1), (1,0,3), (0,1,0) is z = 1 + 2x - y, or 1.5 at (0.5, 0.5). For the
    // cylinder along x, y = 0.6 leaves sqrt(1 - 0.36) = 0.8. The diagonal cylinder is probed
    // 0.5*sqrt(2) above the line y = x, a distance of 0.5 from the axis, hence 2 + sqrt(1 - 0.25).
    // At (2, 0) the unit sphere has no real height, since 1 - 4 is negative, and the expected
    // result is 0.
    const Case cases[] = {
        {"surface form", "SURFACE z=0 SURFACE z=1 SURFACE z=2", ",", ",,", 0.3, 0.4, {0, 1, 2}},
        {"list form", "z = 0, 1, 2", ",", ",,", 0.3, 0.4, {0, 1, 2}},
        {"list form with labels", "z = 0 'bottom' 1, 'top', 2", "bottom,top", ",,", 0.3, 0.4, {0, 1, 2}},
        {"named surfaces and layers", "SURFACE 'base' z=0 LAYER 'rock' SURFACE 'cap' z=1+x", "rock", "base,cap", 0.5,
         0.4, {0, 1.5}},
        {"surfaces from a loop", "REPEAT i = 0 TO 3 SURFACE z = i/2 ENDREPEAT", ",,", ",,,", 0.1, 0.1,
         {0, 0.5, 1, 1.5}},
        {"plane through three points", "SURFACE z = -1 SURFACE z = PLANE((0,0,0),(1,0,0),(0,1,1))", "", ",", 0.7,
         0.25, {-1, 0.25}},
        {"tilted plane", "SURFACE z = -5 SURFACE z = PLANE((0,0,1),(1,0,3),(0,1,0))", "", ",", 0.5, 0.5,
         {-5, 1 + 2 * 0.5 - 0.5}},
        {"sphere at its pole", "SURFACE z = 0 SURFACE z = 1 + SPHERE((0,0,0), 1)", "", ",", 0, 0, {0, 2}},
        {"sphere off its disc", "SURFACE z = -1 SURFACE z = SPHERE((0,0,0), 1)", "", ",", 2, 0, {-1, 0}},
        {"cylinder along x", "SURFACE z = -1 SURFACE z = CYLINDER((0,0,0),(1,0,0), 1)", "", ",", 5, 0.6,
         {-1, std::sqrt(1 - 0.36)}},
        {"cylinder across the diagonal", "SURFACE z = -1 SURFACE z = CYLINDER((0,0,2),(1,1,2), 1)", "", ",", 0.5,
         0.5 + 0.5 * std::sqrt(2.0), {-1, 2 + std::sqrt(0.75)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered_read b(script3(c.extrusion, region1));
        // An assertion, because after a failed read the domain tables below could not be relied
        // on.
        ASSERT_EQ(b.outcome, "ok");
        EXPECT_EQ(b.reader->unbuilt_count, 0);
        domainspec& d = b.dom();
        // This must stop the test on a mismatch: the loop below runs to the number of surfaces
        // read and would index past the end of c.heights if there were more.
        ASSERT_EQ(d.sheetdefs.count, int(c.heights.size()));
        EXPECT_EQ(d.dimension, 3);
        EXPECT_EQ(b.names(d.layernames), c.layers);
        EXPECT_EQ(b.names(d.sheetnames), c.surfaces);
        EXPECT_EQ(d.sheetlocs.count, d.sheetdefs.count);
        // Layers lie between neighbouring surfaces, so n surfaces make n - 1 layers: three
        // surfaces give a last layer of 2.
        EXPECT_EQ(b.p().last_layer, d.sheetdefs.count - 1);
        for (int s = 1; s <= d.sheetdefs.count; ++s) {
            // The shape z - f is asserted before its first operand is touched, and height()
            // depends on it: a tree stored as f - z would come out with the wrong sign.
            ASSERT_EQ(d.sheetdefs[s]->op, ops::subop);
            EXPECT_EQ(d.sheetdefs[s]->operand(1)->op, ops::zcoord);
            // Surfaces count from 1 and the expected heights from 0, hence s - 1. The tolerance
            // leaves room for rounding in the square roots.
            EXPECT_NEAR(b.height(s, c.x, c.y), c.heights[std::size_t(s - 1)], 1e-12) << "surface " << s;
        }
        // Every per-layer and per-surface table has a row per surface.
        EXPECT_EQ(d.voidlists.count(), d.sheetdefs.count);
        EXPECT_EQ(d.surfflags.count(), d.sheetdefs.count);
        EXPECT_EQ(d.surfregionbc.count(), d.sheetdefs.count);
        // This table is indexed by layer, yet it is sized by surface, so its last row belongs to
        // no layer: three surfaces give three rows for two layers.
        EXPECT_EQ(d.layeredgebc.count(), d.sheetdefs.count);
        EXPECT_EQ(d.surfbc.count(), d.sheetdefs.count);
    }
}

TEST(Extrusion, PlaneThroughThreePointsIsTheHeightY) {
    // The term itself, in a definition: z = y, coefficients 0 for x, 1 for y, constant 0.
    layered_read b(script3("SURFACE z = 0 SURFACE z = 1 + p", region1, "  k = 1\n  p = PLANE((0,0,0),(1,0,0),(0,1,1))\n"));
    ASSERT_EQ(b.outcome, "ok");
    // The script writes p but the lookup uses P, since names are kept in capitals; the error texts
    // below show TOPO and Q in the same way.
    idrec* p = b.name("P");
    ASSERT_NE(p, nullptr);
    // The points reach outside the unit square and below zero on purpose: the plane term is a
    // formula over the whole of x and y, not bound to the region or to the triangle of its three
    // points.
    for (double x : {-3.0, 0.0, 2.5})
        for (double y : {-1.0, 0.0, 0.75}) {
            EXPECT_NEAR(treeval::eval_at3(b.reader->context(), p->value, x, y, 0), y, 1e-14);
            // Surface 2 is 1 + p, so this also shows that a definition used inside a surface is
            // evaluated at the surface's own point: at y = 0.75 the height is 1.75.
            EXPECT_NEAR(b.height(2, x, y), 1 + y, 1e-14);
        }
}

TEST(Extrusion, PeriodicExtrusionCarriesTheBottomToTheTop) {
    struct Case {
        const char* head;
        int sign;
    };
    // The plain EXTRUSION is the control, with sign 0 and no layered pairing expected.
    for (const Case& c : {Case{"PERIODIC EXTRUSION", 1}, Case{"ANTIPERIODIC EXTRUSION", -1}, Case{"EXTRUSION", 0}}) {
        SCOPED_TRACE(c.head);
        std::string text = script3("", region1);
        // The 10 characters replaced are the word EXTRUSION and its line break, so the surfaces
        // follow the new head on the same line. The empty extrusion passed to script3 still leaves
        // a line break before BOUNDARIES.
        text.replace(text.find("EXTRUSION\n"), 10, std::string(c.head) + " SURFACE z=0 SURFACE z=2 SURFACE z=5+x");
        layered_read b(text);
        ASSERT_EQ(b.outcome, "ok");
        domainspec& d = b.dom();
        EXPECT_EQ(d.zperiodic, c.sign);
        int layered = 0;
        for (int k = 1; k <= d.periodics.count; ++k) {
            const pairing& P = d.periodics[k];
            // Pairings without this flag are passed over, so the count below concerns the
            // extrusion's own pairing.
            if (!P.layered) continue;
            ++layered;
            EXPECT_EQ(P.sign, c.sign);
            // The pairing joins the bottom surface to the top one, so it lists no plan edges.
            EXPECT_EQ(P.ToEdge.count(), 0);
            ASSERT_NE(P.PMAP, nullptr);
            // The map's form is asserted before its operands are read: a vector of three parts,
            // the images of x, y and z.
            ASSERT_EQ(P.PMAP->op, ops::vector);
            ASSERT_EQ(P.PMAP->arity, 3);
            // (x, y, z) goes to (x, y, z + 5 + x): a bottom point reaches the top.
            for (double x : {0.0, 0.5})
                for (double z : {0.0, 1.0}) {
                    // The shift is the top height less the bottom one, (5 + x) - 0, and the middle
                    // surface z=2 plays no part. At x = 0.5, z = 1 the third part is 1 + 5.5 =
                    // 6.5, so the map shifts points above the bottom by the same amount.
                    evalcontext& ctx = b.reader->context();
                    EXPECT_NEAR(treeval::eval_at3(ctx, P.PMAP->operand(1), x, 0.25, z), x, 1e-14);
                    EXPECT_NEAR(treeval::eval_at3(ctx, P.PMAP->operand(2), x, 0.25, z), 0.25, 1e-14);
                    EXPECT_NEAR(treeval::eval_at3(ctx, P.PMAP->operand(3), x, 0.25, z), z + 5 + x, 1e-14);
                }
        }
        // Exactly one pairing when periodic or antiperiodic, none for the plain form.
        EXPECT_EQ(layered, c.sign != 0 ? 1 : 0);
    }
}

TEST(Extrusion, RegionPresenceVoidsAndMerges) {
    // Four surfaces make three layers. Region 1 is everywhere, region 2 is limited to what it
    // names, region 3 is void in layer 1 and merged in layer 3, region 4 is limited but names
    // nothing, and region 5 aligns its mesh in layer 2.
    layered_read b(script3("z = 0, 1, 2, 3",
                           "REGION 1 START(0,0) LINE TO (2,0) TO (2,2) TO (0,2) TO CLOSE\n"
                           "LIMITED REGION 2 LAYER 2 SURFACE 3 START(0.5,0.5) LINE TO (1,0.5) TO (1,1) TO (0.5,1) TO CLOSE\n"
                           "REGION 3 LAYER 1 VOID LAYER 3 MERGE START(1.2,1.2) LINE TO (1.5,1.2) TO (1.5,1.5) TO CLOSE\n"
                           "LIMITED REGION 4 START(1.6,0.2) LINE TO (1.8,0.2) TO (1.8,0.4) TO CLOSE\n"
                           "REGION 5 LAYER 2 ALIGN_MESH START(0.1,1.6) LINE TO (0.3,1.6) TO (0.3,1.8) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    domainspec& d = b.dom();
    ASSERT_EQ(d.regions.count, 5);
    // Writes the bits from index 1, leftmost first, so "010" means layer 2 alone.
    auto bits = [](const bitvector& v, int n) {
        std::string out;
        for (int i = 1; i <= n; ++i) out += v.test(i) ? '1' : '0';
        return out;
    };
    // Layers 1..3, surfaces 1..4.
    EXPECT_EQ(bits(d.regionlayers[1], 3), "111");
    EXPECT_EQ(bits(d.regionsurfaces[1], 4), "1111");
    EXPECT_EQ(bits(d.regionlayers[2], 3), "010");
    // Layer 2 lies between surfaces 2 and 3, but surface 2 stays clear: a limited region is marked
    // on the surfaces it names, and naming a layer does not add the surfaces around it.
    EXPECT_EQ(bits(d.regionsurfaces[2], 4), "0010");
    EXPECT_EQ(bits(d.regionlayers[4], 3), "000");  // named no layer: present in none
    EXPECT_EQ(bits(d.regionsurfaces[4], 4), "0000");
    // The first index is the layer and the entries are region numbers: layer 1 holds one void,
    // region 3.
    EXPECT_EQ(d.voidlists[1].count(), 1);
    EXPECT_EQ(d.voidlists[1][1], 3);
    EXPECT_EQ(d.voidlists[3].count(), 1);  // a merge removes the region from the layer too
    EXPECT_EQ(d.voidlists[3][1], 3);
    EXPECT_EQ(d.mergelists[3].count(), 1);
    EXPECT_EQ(d.mergelists[3][1], 3);
    // The reverse does not hold: a void puts the region in the void list without adding it to the
    // merge list.
    EXPECT_EQ(d.mergelists[1].count(), 0);
    EXPECT_EQ(d.anymerged, 1);
    EXPECT_EQ(d.alignlists[2].count(), 1);
    EXPECT_EQ(d.alignlists[2][1], 5);
}

TEST(Extrusion, SurfaceAndSidewallConditions) {
    // Surface 1 gets 7 from the section level and region 2 puts its own 8 there. The path of
    // region 1 then changes conditions as it goes: layer 2 from the bottom edge, surface 2 from
    // the right edge, and an unqualified one from the top edge.
    layered_read b(script3("z = 0, 1, 2",
                           "SURFACE 1 VALUE(u) = 7\n"
                           "REGION 1 SURFACE 3 NATURAL(u) = 2\n"
                           "  START(0,0) LAYER 2 VALUE(u) = 5 LINE TO (1,0) SURFACE 2 NATURAL(u) = 3 LINE TO (1,1)\n"
                           "  VALUE(u) = 4 LINE TO (0,1) TO CLOSE\n"
                           "REGION 2 SURFACE 1 VALUE(u) = 8 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"));
    ASSERT_EQ(b.outcome, "ok");
    domainspec& d = b.dom();
    // Whole-surface conditions reach every region on that surface; a region's
    // own replaces them on its face.
    EXPECT_EQ(d.surfbc.count(), 3);
    // Indexed by surface, then region; the entry is a condition tag, which kind_of and value_of
    // look up.
    EXPECT_EQ(b.kind_of(d.surfregionbc[1][1]), bc_value);
    EXPECT_EQ(b.value_of(d.surfregionbc[1][1]), 7);
    EXPECT_EQ(b.kind_of(d.surfregionbc[3][1]), bc_natural);
    EXPECT_EQ(b.value_of(d.surfregionbc[3][1]), 2);
    EXPECT_EQ(d.surfregionbc[2][1], 0);
    EXPECT_EQ(b.value_of(d.surfregionbc[1][2]), 8);
    // Region 1's own condition on surface 3 stays with region 1.
    EXPECT_EQ(d.surfregionbc[3][2], 0);
    // Finds a plan edge by its end points, so the test does not depend on how edges are numbered.
    // Returns 0 when there is none.
    auto edge = [&](double x1, double y1, double x2, double y2) {
        for (int e = 1; e <= d.edges.count; ++e) {
            const jointrec& a = d.joints[d.edges[e].joint1];
            const jointrec& c = d.joints[d.edges[e].joint2];
            auto at = [](const jointrec& j, double x, double y) { return std::hypot(j.x - x, j.y - y) < 1e-9; };
            // Both directions are tried because an edge may be stored from either end; the right
            // edge is also a side of region 2, which runs along it the other way.
            if ((at(a, x1, y1) && at(c, x2, y2)) || (at(a, x2, y2) && at(c, x1, y1))) return e;
        }
        return 0;
    };
    int bottom = edge(0, 0, 1, 0), right = edge(1, 0, 1, 1), top = edge(1, 1, 0, 1);
    // Edges count from 1, so a 0 here is a failed search and must not be used as an index below.
    ASSERT_TRUE(bottom && right && top);
    // The bottom sidewall carries its condition in layer 2 only.
    EXPECT_EQ(d.layeredgebc[1][bottom], 0);
    EXPECT_EQ(b.value_of(d.layeredgebc[2][bottom]), 5);
    // The layer condition stays in force along the path; the surface one
    // lies on surface 2 along the right edge.
    EXPECT_EQ(b.value_of(d.layeredgebc[2][right]), 5);
    EXPECT_EQ(b.kind_of(d.surfedgebc[2][right]), bc_natural);
    // The surface condition is given after the bottom edge has been drawn, so it does not reach
    // back to it.
    EXPECT_EQ(d.surfedgebc[2][bottom], 0);
    // An unqualified condition holds in every layer.
    EXPECT_EQ(b.value_of(d.layeredgebc[1][top]), 4);
    // In layer 2 the unqualified 4 replaces the 5 that was in force up to the right edge.
    EXPECT_EQ(b.value_of(d.layeredgebc[2][top]), 4);
    // The plan edge itself carries no plane condition in a layered domain.
    EXPECT_EQ(d.edges[top].bctag, 0);
}

TEST(Extrusion, SpacingMergesAndInactiveVariablesPerLayer) {
    // Spacings are given at three levels, for the section, the region and the path, and each is
    // expected in a table of its own. Different numbers tell them apart, save that the density of
    // 4 also comes to 0.25.
    layered_read b(script3("z = 0, 1, 2",
                           "LAYER 1 MESH_SPACING = 0.5\nSURFACE 2 MESH_SPACING = 0.25\n"
                           "REGION 1 LAYER 2 MESH_SPACING = 0.1 k = 3 INACTIVE(u) SURFACE 1 MESH_DENSITY = 4\n"
                           "  START(0,0) LAYER 1 MESH_SPACING = 0.2 LINE TO (1,0) LAYER 2 MERGE LINE TO (1,1) TO (0,1) TO CLOSE"));
    ASSERT_EQ(b.outcome, "ok");
    domainspec& d = b.dom();
    formulas& f = b.f();
    // The space tables hold numbers of entries in f.spacings, not the spacings themselves, so each
    // is looked up and evaluated here.
    auto value = [&](int n) { return treeval::eval_at3(b.reader->context(), f.spacings[n], 0, 0, 0); };
    ASSERT_EQ(d.layerspaces[1].count(), 1);
    EXPECT_EQ(value(d.layerspaces[1][1]), 0.5);
    ASSERT_EQ(d.surfspaces[2].count(), 1);
    EXPECT_EQ(value(d.surfspaces[2][1]), 0.25);
    ASSERT_EQ(d.layerregionspaces[2][1].count(), 1);
    EXPECT_EQ(value(d.layerregionspaces[2][1][1]), 0.1);
    ASSERT_EQ(d.surfregionspaces[1][1].count(), 1);
    // A density is stored as its reciprocal spacing: 1/4 = 0.25.
    EXPECT_EQ(value(d.surfregionspaces[1][1][1]), 0.25);
    // Spacings qualified by a layer or surface stay out of the region's unqualified list.
    EXPECT_EQ(d.regionspaces[1].count(), 0);
    // The path's layer spacing lies on the sidewalls of layer 1 only.
    int first = d.loops[1].edges[1];
    // Loop entries can be signed, which is why the next edge is taken through std::abs; this one
    // must be positive, as it is used directly as an index.
    ASSERT_GT(first, 0);
    ASSERT_EQ(d.layeredgespaces[1][first].count(), 1);
    EXPECT_EQ(value(d.layeredgespaces[1][first][1]), 0.2);
    EXPECT_EQ(d.layeredgespaces[2][first].count(), 0);
    // MERGE in the path: the edges after it are merged in layer 2.
    EXPECT_EQ(d.layeredgemerge[2][first], 0);
    int second = std::abs(d.loops[1].edges[2]);
    // The second edge is the one from (1,0) to (1,1), the first drawn after the MERGE.
    EXPECT_EQ(d.layeredgemerge[2][second], 1);
    EXPECT_EQ(d.anymerged, 1);
    // The layer's redefinition and inactive variable.
    int k = b.name("K")->number;
    const paramtable& table = f.params;
    // The last two arguments are region and layer. Layer 2 gives the redefined 3, and layer 1
    // falls back to the 1 from DEFINITIONS.
    EXPECT_EQ(treeval::eval_at3(b.reader->context(), params::region_layer_param(table, k, 1, 2), 0, 0, 0), 3);
    EXPECT_EQ(treeval::eval_at3(b.reader->context(), params::region_layer_param(table, k, 1, 1), 0, 0, 0), 1);
    ASSERT_EQ(d.layerregionvoidvars[2][1].count(), 1);
    EXPECT_EQ(d.layerregionvoidvars[2][1][1], 1);
    EXPECT_EQ(d.regions[1].extras[1], 1);  // still active in the other layers
}

TEST(Extrusion, LayerQualifiersByNumberAndName) {
    // Three surfaces and two named layers, so number 3 is valid for a surface but not for a layer,
    // and 4 is not valid for either.
    const std::string ext = "z = 0 'bottom' 1, 'top', 2";
    struct Case {
        std::string boundaries;
        const char* outcome;
    };
    // Error columns point just past the qualifier: in "REGION 1 LAYER 3" the digit is in column 16
    // and the error in column 17, and the closing quote of 'middle' in column 23 gives 24. Names
    // match whatever their case, as 'TOP' shows.
    const Case cases[] = {
        {"REGION 1 LAYER 2 k = 4 " + std::string(square), "ok"},
        {"REGION 1 LAYER 'top' k = 4 " + std::string(square), "ok"},
        {"REGION 1 LAYER 'TOP' k = 4 " + std::string(square), "ok"},
        {"REGION 1 SURFACE 3 VALUE(u) = 0 " + std::string(square), "ok"},
        // At the level of the section a layer block redefines for the layer in every region.
        {"LAYER 'top' k = 4\n" + region1, "ok"},
        {"REGION 1 LAYER 3 k = 4 " + std::string(square), "Line 11 Col 17: Bad Layer Number"},
        {"REGION 1 LAYER 0 k = 4 " + std::string(square), "Line 11 Col 17: Bad Layer Number"},
        {"REGION 1 SURFACE 4 VALUE(u) = 0 " + std::string(square), "Line 11 Col 19: Bad Layer Number"},
        {"REGION 1 LAYER 'middle' k = 4 " + std::string(square), "Line 11 Col 24: Unknown Layer Name"},
        {"REGION 1 SURFACE 'lid' VALUE(u) = 0 " + std::string(square), "Line 11 Col 23: Unknown Surface Name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boundaries);
        layered_read b(script3(ext, c.boundaries));
        EXPECT_EQ(b.outcome, c.outcome);
        // The case that sets a surface condition reads well but leaves k alone, so it is kept out
        // of the checks on k.
        if (b.outcome == "ok" && c.boundaries.find("k = 4") != std::string::npos) {
            int k = b.name("K")->number;
            const paramtable& table = b.f().params;
            EXPECT_EQ(treeval::eval_at3(b.reader->context(), params::region_layer_param(table, k, 1, 2), 0, 0, 0), 4);
            EXPECT_EQ(treeval::eval_at3(b.reader->context(), params::region_layer_param(table, k, 1, 1), 0, 0, 0), 1);
            // Region 0 and layer 0 ask for the definition outside any region, which a layer's
            // redefinition must leave at 1.
            EXPECT_EQ(treeval::eval_at3(b.reader->context(), params::region_layer_param(table, k, 0, 0), 0, 0, 0), 1);
        }
    }
}

// Malformed extrusions: each is a script error at its place.
TEST(Extrusion, MalformedExtrusions) {
    struct Case {
        const char* name;
        std::string text;
        const char* outcome;
    };
    const Case cases[] = {
        {"a single surface makes no layer", script3("SURFACE z = 0", region1),
         "Line 10 Col 11: 3D Requires at least two surfaces\nin the EXTRUSION section"},
        {"no extrusion at all",
         "COORDINATES cartesian3\nVARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n" + region1 + "\nEND\n",
         "Line 5 Col 11: 3D Requires at least two surfaces\nin the EXTRUSION section"},
        {"a layer name with no surface above it", script3("SURFACE z = 0 LAYER 'a'", region1),
         "Line 10 Col 11: Quorvan grammar does not allow 'BOUNDARIES' in this location."},
        {"surfaces upside down", script3("SURFACE z = 0 SURFACE z = 2 SURFACE z = 1", region1),
         "Line 9 Col 36: Surfaces 2 and 3 are crossed everywhere: surface 3 (z=1) lies below surface 2 (z=2)\n"
         "List the EXTRUSION surfaces from the bottom up"},
        {"list form upside down", script3("z = 1, 0", region1),
         "Line 8 Col 10: Surfaces 1 and 2 are crossed everywhere: surface 2 (z=0) lies below surface 1 (z=1)\n"
         "List the EXTRUSION surfaces from the bottom up"},
        {"a surface of an unknown table", script3("SURFACE z = 0 SURFACE z = topo", region1),
         "Line 9 Col 31: Undefined Name: TOPO\n"},
        {"a vector surface", script3("SURFACE z = 0 SURFACE z = w", region1, "  k = 1\n  w = vector(1, 2)\n"),
         "Line 10 Col 28: Scalar value required"},
        {"unknown layer number at the section level", script3("z = 0, 1", "LAYER 2 MESH_SPACING = 1\n" + region1),
         "Line 11 Col 8: Bad Layer Number"},
        {"unknown surface name in a path",
         script3("SURFACE 'bed' z = 0 SURFACE z = 1", "REGION 1 START(0,0) SURFACE 'lid' VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO CLOSE"),
         "Line 11 Col 34: Unknown Surface Name"},
        {"void at the section level", script3("z = 0, 1", "LAYER 1 VOID\n" + region1),
         "Line 11 Col 13: VOID must be given inside a REGION\n(it names the region's part of a layer)"},
        {"merge at the section level", script3("z = 0, 1", "LAYER 1 MERGE\n" + region1),
         "Line 11 Col 14: MERGE must be given inside a REGION\n(it names the region's part of a layer)"},
        {"aligned mesh without a layer", script3("z = 0, 1", "REGION 1 ALIGN_MESH " + std::string(square)),
         "Line 11 Col 20: ALIGN_MESH needs a LAYER qualifier\n(the layer whose mesh follows the layer below)"},
        {"vertical plane", script3("SURFACE z = 0 SURFACE z = PLANE((0,0,0),(1,0,0),(0,0,1))", region1),
         "Line 9 Col 32: PLANE Declaration is Invalid.\nPlane is vertical or points are co-linear."},
        {"plane of collinear points", script3("SURFACE z = 0 SURFACE z = PLANE((0,0,0),(1,1,1),(2,2,2))", region1),
         "Line 9 Col 32: PLANE Declaration is Invalid.\nPlane is vertical or points are co-linear."},
        {"sphere of no radius", script3("SURFACE z = 0 SURFACE z = SPHERE((0,0,0), 0)", region1),
         "Line 9 Col 44: SPHERE declaration is Invalid.\nRadius is zero."},
        {"cylinder of no radius", script3("SURFACE z = 0 SURFACE z = CYLINDER((0,0,0),(1,0,0), 0)", region1),
         "Line 9 Col 54: CYLINDER declaration is Invalid.\nRadius is zero."},
        {"tilted cylinder", script3("SURFACE z = 0 SURFACE z = CYLINDER((0,0,0),(1,0,1), 1)", region1),
         "Line 9 Col 35: CYLINDER declaration is Invalid.\nZ-tilt is not allowed."},
        {"a surface that depends on the height", script3("SURFACE z = 0 SURFACE z = 1 + z/10", region1),
         "Line 9 Col 35: A surface is a height Z = f(x, y): it cannot depend on Z"},
        {"a surface through a parameter of the height", script3("SURFACE z = 0 SURFACE z = h", region1, "  k = 1\n  h = 2 - z\n"),
         "Line 10 Col 28: A surface is a height Z = f(x, y): it cannot depend on Z"},
        {"two surfaces of one name", script3("SURFACE 'a' z = 0 SURFACE 'A' z = 1", region1),
         "Line 9 Col 26: Duplicate Surface Name"},
        {"two layers of one name", script3("z = 0 'rock' 1 'Rock' 2", region1), "Line 9 Col 22: Duplicate Layer Name"},
        {"a surface qualifier of no name", script3("SURFACE z = 0 SURFACE z = 1", "SURFACE '' VALUE(u) = 0\n" + region1),
         "Line 11 Col 11: Unknown Surface Name"},
        {"extrusion in a plane script",
         "VARIABLES u\nEQUATIONS\n  u: div(grad(u)) = 0\nEXTRUSION z = 0, 1\nBOUNDARIES\n" + region1 + "\nEND\n",
         "Line 4 Col 10: Illegal in 2D Geometry"},
        {"parameter left undefined in a layer",
         script3("z = 0, 1, 2", "REGION 1 LAYER 1 q = 2 " + std::string(square), "  k = 1\n  q\n"),
         "Line 12 Col 7: Q is undefined in Layer 2   Region 1\nProvide a definition in that region/layer,or declare a "
         "default value in Definitions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layered_read b(c.text);
        // Compares the start of the message, so further text after the expected part is allowed;
        // the whole message is printed on a failure. Where the expected text ends in a line break,
        // the name before it must match in full.
        EXPECT_EQ(b.outcome.substr(0, std::string(c.outcome).size()), c.outcome) << b.outcome;
    }
}

// Where the upside-down layer holds no region (void or merged everywhere),
// its surfaces bound nothing and the script reads.
TEST(Extrusion, UpsideDownLayerThatHoldsNoRegionReads) {
    // Layer 2 runs from z = 2 down to z = 1. Region 1 merges it away and region 2 is limited to
    // layers 1 and 3, so nothing is left in it. A region still present there would meet the
    // crossed-surfaces error tested above.
    layered_read b(script3("z = 0, 2, 1, 3", "REGION 1 LAYER 2 MERGE " + std::string(square) +
                                                 "\nLIMITED REGION 2 LAYER 1 LAYER 3 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE"));
    EXPECT_EQ(b.outcome, "ok");
}

}  // namespace

namespace {

// A surface that moves from stage to stage makes the domain staged; a fixed one does not.
TEST(Extrusion, StagedSurfaceMakesTheDomainStaged) {
    struct Case {
        const char* surface;
        int staged;
    };
    // The stage reaches the surface through the parameter h in the first case and directly in the
    // second. In the third h is still defined as staged but no surface uses it, so the definition
    // alone must not make the domain staged.
    for (const Case& c : {Case{"SURFACE z = h", 1}, Case{"SURFACE z = 1 + STAGE/10", 1}, Case{"SURFACE z = 2", 0}}) {
        SCOPED_TRACE(c.surface);
        std::string text = script3(std::string("SURFACE z = 0 ") + c.surface, region1, "  k = 1\n  h = STAGED(1, 2)\n");
        layered_read b("SELECT STAGES = 2\n" + text);
        ASSERT_EQ(b.outcome, "ok");
        EXPECT_EQ(b.p().staged_domain, c.staged);
    }
}

}  // namespace

namespace {

// name = LAYERED(a, b) is the definition a in layer 1 and b in layer 2.
TEST(Extrusion, LayeredDefinitionsGiveEachLayerItsValue) {
    // The arrays are indexed by layer, and index 0 is the value asked for without a layer.
    struct Case {
        std::string boundaries;
        const char* outcome;
        double region1[3];  // k in region 1, layers 0 (none), 1, 2
        double region2[3];
    };
    const std::string second = "\nREGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE";
    // A list shorter than the layers leaves the rest at the default, so LAYERED(3) gives 3 in
    // layer 1 and 1 in layer 2. Given under a section-level LAYER, it reaches both regions and
    // sets layer 2 as well. In the last case LAYERED(4) would define layer 1 a second time, after
    // k = 3, and is refused.
    const Case cases[] = {
        {"REGION 1 k = LAYERED(3, 4) " + std::string(square) + second, "ok", {1, 3, 4}, {1, 1, 1}},
        {"REGION 1 k = LAYERED(3) " + std::string(square) + second, "ok", {1, 3, 1}, {1, 1, 1}},
        {"LAYER 1 MESH_SPACING = 1 k = LAYERED(5, 6)\n" + region1 + second, "ok", {1, 5, 6}, {1, 5, 6}},
        {"REGION 1 k = LAYERED(3, 4, 5) " + std::string(square),
         "Line 11 Col 29: LAYERED gives more values than the 2 layers of the EXTRUSION", {}, {}},
        {"REGION 1 m = LAYERED(3) " + std::string(square), "Line 11 Col 11: Undefined Name: M\n", {}, {}},
        {"REGION 1 k = 2 LAYER 1 k = 3 k = LAYERED(4) " + std::string(square),
         "Line 11 Col 43: Name has already been defined", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boundaries);
        layered_read b(script3("z = 0, 1, 2", c.boundaries));
        EXPECT_EQ(b.outcome, c.outcome);
        // The error cases leave their value arrays at zero, and some have no region 2, so they
        // must stop here.
        if (b.outcome != "ok") continue;
        int k = b.name("K")->number;
        const paramtable& table = b.f().params;
        // Starting from 0 also checks that LAYERED leaves the value outside the layers at 1.
        for (int L = 0; L <= 2; ++L) {
            EXPECT_EQ(treeval::eval_at3(b.reader->context(), params::region_layer_param(table, k, 1, L), 0, 0, 0),
                      c.region1[L]) << "layer " << L;
            EXPECT_EQ(treeval::eval_at3(b.reader->context(), params::region_layer_param(table, k, 2, L), 0, 0, 0),
                      c.region2[L]) << "layer " << L;
        }
    }
}

}  // namespace

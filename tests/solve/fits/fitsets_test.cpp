// Evaluation sets of integrals in a layered (three-dimensional) domain:
// a plate of one two-dimensional region in two layers 'bottom' and 'top'
// between the surfaces 'base', 'middle' and 'lid', with one sidewall per
// layer along the boundary path 'outer'.  The domain records are built by
// hand, as the layered build leaves them; the selectors of volume and
// surface integrals map to regions and faces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "expr/trees/optable.h"
#include "reader/rdproblem.h"
#include "solve/fits/fitsets.h"
#include "solve/pdedat.h"

namespace {

// Regions and faces are known by the numbers that new_region and new_face return, kept here so
// that the expected lists can name them. A face ties the two together through region1 and region2,
// where 0 stands for the outside of the domain.
struct plate {
    pdedat p;
    int lower = 0, upper = 0;             // region records of the layers
    int base = 0, middle = 0, lid = 0;    // horizontal faces
    int wall1 = 0, wall2 = 0;             // sidewalls
    plate() {
        p.dimension = 3;
        domainspec& d = p.domain;
        d.dimension = 3;
        lower = d.regions.new_region(includereg, 1, 1);
        upper = d.regions.new_region(includereg, 1, 2);
        // Names are held by region record, so the second, blank entry belongs to the upper layer's
        // record. The selector "plate" is still expected to find both records, though just the
        // first carries the name.
        d.regionnames.push(bstring("plate"));
        d.regionnames.push(bstring(""));
        d.layernames.push(bstring("bottom"));
        d.layernames.push(bstring("top"));
        for (const char* s : {"base", "middle", "lid"}) d.sheetnames.push(bstring(s));
        int loop = d.loops.new_loop();
        d.loops[loop].name.assign("outer");
        // The edge number listed here is the one both sidewalls carry as their entity; keep the
        // two in step, or the path 'outer' and its walls no longer agree.
        d.loops[loop].edges.append(1);
        // For a horizontal face, level counts surfaces from 1 to 3, region1 is the region below
        // and region2 the one above.
        auto horizontal = [&](int level, int below, int above) {
            int f = d.faces.new_face(1);
            d.faces[f].type = 1, d.faces[f].level = level, d.faces[f].surfregion = 1;
            d.faces[f].region1 = below, d.faces[f].region2 = above;
            return f;
        };
        // For a sidewall, level counts layers instead, 1 or 2, and region2 stays 0 because nothing
        // lies beyond the outer path.
        auto wall = [&](int layer, int inside) {
            int f = d.faces.new_face(2);
            d.faces[f].type = 2, d.faces[f].level = layer, d.faces[f].entity = 1;
            d.faces[f].region1 = inside, d.faces[f].region2 = 0;
            return f;
        };
        // The expected lists below name faces in this order of creation, and they are compared
        // with numbers in ascending order, so moving one of these calls means reordering those
        // lists.
        base = horizontal(1, 0, lower);
        middle = horizontal(2, lower, upper);
        lid = horizontal(3, upper, 0);
        wall1 = wall(1, lower);
        wall2 = wall(2, upper);
        p.run.blindintegrals = 0;
    }
};

// Turns a flag vector into record numbers: entry i stands for record i + 1, so {0, 1, 0, 1} gives
// {2, 4}. The result is ascending, and empty when no flag is set.
std::vector<int> flagged(const std::vector<std::uint8_t>& v) {
    std::vector<int> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i]) out.push_back(int(i) + 1);
    return out;
}

// Names are appended to those already in the request, so each case needs a fresh one.
void request(fit_request& f, int op, const std::vector<const char*>& names) {
    f.op = op;
    for (const char* n : names) f.names.push(bstring(n));
}

}  // namespace

TEST(FitSets, LayeredVolumeIntegralsSelectRegionsByLayer) {
    plate P;
    struct Case { std::vector<const char*> names; std::vector<int> regions; };
    const Case cases[] = {
        {{}, {P.lower, P.upper}},
        {{"top"}, {P.upper}},  // a layer name alone: every region of the layer
        {{"plate", "bottom"}, {P.lower}},
        {{"plate"}, {P.lower, P.upper}},
    };
    for (const Case& c : cases) {
        fit_request f;
        request(f, ops::volint, c.names);
        fit_cover out;
        fitting::map_fit_regions(P.p, f, out);
        // The first name labels a failure; the check for an empty list keeps names[0] from being
        // read in the case without selectors.
        EXPECT_EQ(flagged(out.regions), c.regions) << (c.names.empty() ? "" : c.names[0]);
    }
    fit_request bad;
    request(bad, ops::volint, {"nowhere"});
    fit_cover out;
    try {
        fitting::map_fit_regions(P.p, bad, out);
        // Reached when the unknown name is accepted without an exception, which would otherwise
        // let the test pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_NE(e.message.find("Can't Find Layer nowhere"), std::string::npos) << e.message;
    }
}

TEST(FitSets, LayeredSurfaceIntegralsSelectFacesAndTheirSides) {
    plate P;
    // A case expects either flagged faces and regions or, when error is set, an exception whose
    // message contains that text.
    struct Case {
        const char* what;
        std::vector<const char*> names;
        std::vector<int> faces, regions;
        const char* error;
    };
    // The regions tell from which side a face is seen. The middle face has region1 = lower and
    // region2 = upper: by itself it yields upper, with LOWER it yields lower. Having a region on
    // both sides, it is absent from the outside cases, where base and wall1 give lower, lid and
    // wall2 give upper.
    const Case cases[] = {
        {"an inner surface: the layer above", {"middle"}, {P.middle}, {P.upper}, nullptr},
        {"an inner surface, LOWER: the layer below", {"middle", "LOWER"}, {P.middle}, {P.lower}, nullptr},
        // Surface 2 lies on top of layer 1: seen from the layer below.
        {"an inner surface of a region, from the layer named", {"middle", "plate", "bottom"}, {P.middle}, {P.lower},
         nullptr},
        {"the outside of the domain", {}, {P.base, P.lid, P.wall1, P.wall2}, {P.lower, P.upper}, nullptr},
        {"a path's sidewalls", {"outer"}, {P.wall1, P.wall2}, {P.lower, P.upper}, nullptr},
        {"a path's sidewall in one layer", {"outer", "top"}, {P.wall2}, {P.upper}, nullptr},
        {"a region's outer faces", {"plate"}, {P.base, P.lid, P.wall1, P.wall2}, {P.lower, P.upper}, nullptr},
        {"a third name nothing matches", {"middle", "plate", "bogus"}, {}, {}, "The Selector bogus is Undefined"},
        {"a region that is a feature", {"middle", "ribbon"}, {}, {}, "ribbon Does not Enclose a REGION"},
    };
    // A feature record named 'ribbon'.
    int ribbon = P.p.domain.regions.new_region(featurereg, 0, 0);
    while (P.p.domain.regionnames.count() < ribbon) P.p.domain.regionnames.push(bstring(""));
    // The padding loop above must run first, so that a name entry exists at this record's number.
    // The feature then stays in the domain for all the cases, including those that must not flag
    // it.
    P.p.domain.regionnames[ribbon].assign("ribbon");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fit_request f;
        request(f, ops::surfint, c.names);
        fit_cover out;
        try {
            fitting::map_fit_faces(P.p, f, out);
            // Fails when a case that should raise an error returns normally; the comparisons after
            // it still run.
            EXPECT_EQ(c.error, nullptr) << "no error";
            EXPECT_EQ(flagged(out.faces), c.faces);
            EXPECT_EQ(flagged(out.regions), c.regions);
        } catch (const rt_exception& e) {
            // This has to be an ASSERT: it leaves the test before the null error text of a success
            // case could reach find on the next line.
            ASSERT_NE(c.error, nullptr) << e.message;
            EXPECT_NE(e.message.find(c.error), std::string::npos) << e.message;
        }
    }
}

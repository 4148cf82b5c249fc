// A layered plan side that the plan analysis splits where another region's
// sides cross it: every piece keeps the per-layer sidewall condition the
// script gave the side, in its own layer only.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/runtime/rtexception.h"
#include "decl_fixture.h"
#include "domain/layered/layerdomain.h"
#include "expr/eval/treeval.h"
#include "expr/records/bcs.h"

namespace {

TEST(LayeredSplit, PiecesOfASplitSideKeepTheirLayerCondition) {
    decl_read b("COORDINATES cartesian3\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n"
                "EXTRUSION z = 0, 1, 2\nBOUNDARIES\n"
                "  REGION 1 START(0,0) LAYER 1 VALUE(u) = 5 LINE TO (2,0) NATURAL(u) = 0 LINE TO (2,1) TO (0,1) TO CLOSE\n"
                "  REGION 2 START(0.5,-0.5) LINE TO (1.5,-0.5) TO (1.5,0.5) TO (0.5,0.5) TO CLOSE\nEND\n");
    ASSERT_EQ(b.outcome, "ok");
    domainspec& d = b.p().domain;
    int bottom = 0;
    for (int e = 1; e <= d.edges.count; ++e) {
        const jointrec& a = d.joints[d.edges[e].joint1];
        const jointrec& c = d.joints[d.edges[e].joint2];
        if (a.x == 0 && a.y == 0 && c.x == 2 && c.y == 0) bottom = e;
    }
    ASSERT_GT(bottom, 0);
    domain B;
    try {
        d.build_layered(B);
    } catch (const rt_exception& e) {
        FAIL() << e.message;
    }
    auto value = [&](int tag) {
        const int k = b.f().bcs.tag_entry(tag, 1);
        if (!k) return -1.0;
        const auto& r = b.f().bcs[k];
        return r.kind == bc_value ? treeval::eval_at3(b.reader->context(), r.formula, 0, 0, 0) : -2.0;
    };
    int outer[3] = {};
    for (int f = 1; f <= B.faces.count; ++f) {
        const facerec& F = B.faces[f];
        if (F.type != 2 || !F.live || F.entity != bottom) continue;
        // Pieces outside region 2 bound the domain; the one inside it does not.
        if (F.region1 != 0 && F.region2 != 0) continue;
        ++outer[F.level];
        if (F.level == 1)
            EXPECT_EQ(value(F.bctag), 5) << "face " << f;
        else
            EXPECT_EQ(F.bctag, 0) << "face " << f;
    }
    // The side lies outside region 2 on both sides of it: two pieces per layer.
    EXPECT_EQ(outer[1], 2);
    EXPECT_EQ(outer[2], 2);
}

}  // namespace

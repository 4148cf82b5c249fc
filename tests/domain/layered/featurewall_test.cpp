// A feature line inside a plan region of a layered domain: its sidewall
// lies inside the region's brick, which holds it with both signs (one for
// each side of the sheet), and the face has the brick on both sides.
#include <gtest/gtest.h>

#include <cstdlib>

#include "domain/domain.h"
#include "domain/layered/layered.h"
#include "layeredfixtures.h"

using layeredtest::block;
using layeredtest::flat;
using layeredtest::surfaces;

TEST(LayeredFeatureWall, TheBrickHoldsTheFeatureSheetOnBothSides) {
    domainspec d;
    const int r = block(d, 0, 0, 2, 1);
    // The feature: an open path of one line inside the block.
    const int a = d.joints.joint_at2(0.3, 0.2, d.bounds), b = d.joints.joint_at2(1, 0.8, d.bounds);
    const int loop = d.loops.new_loop();
    const int e = d.edges.make_line_edge(d.joints, a, b, d.bounds);
    d.loops.add_edge(loop, e);
    d.edges[std::abs(e)].flags |= edge_feature;
    const int f = d.regions.new_region(featurereg, 0, 0);
    d.regions[f].loops.append(loop);
    surfaces(d, {flat(0), flat(1), flat(3)});
    domain B;
    d.build_layered(B);
    int bricks = 0;
    for (int k = 1; k <= B.regions.count; ++k) {
        const regionrec& K = B.regions[k];
        if (K.kind != includereg || K.baseregion != r) continue;
        ++bricks;
        // The one sidewall listed with both signs: the feature's sheet.
        int twins = 0;
        for (int i = 1; i <= K.faces.count(); ++i)
            for (int j = 1; j <= K.faces.count(); ++j)
                if (K.faces[i] > 0 && K.faces[j] == -K.faces[i]) {
                    ++twins;
                    const facerec& W = B.faces[K.faces[i]];
                    EXPECT_EQ(W.type, 2);
                    EXPECT_EQ(W.region1, k);
                    EXPECT_EQ(W.region2, k);
                }
        EXPECT_EQ(twins, 1) << "brick " << k;
    }
    EXPECT_EQ(bricks, 2);
}

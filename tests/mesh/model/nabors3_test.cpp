// Face neighbours of tetrahedra linked in one pass over the node lists
// (coremesh::resolve_nabors3) against the look-up of every face of every
// cell in the lists of its three nodes (coremesh::find_neighbors, cell by
// cell): the same links, the same untouched sides, the same reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "mesh/model/coremesh.h"
#include "tests/mesh/meshfixtures.h"
#include "tests/mesh/tetmesh.h"

namespace {

using meshbasis::tet4;

// Every side of every cell, live or not.
std::vector<int> links(const coremesh& m) {
    std::vector<int> out;
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f) out.push_back(m.NABOR(c, f));
    return out;
}

// The face-by-face linking of the cells of a region (all when 0), in cell order.
void face_by_face(coremesh& m, int region) {
    lvector scratch;
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c) && (region <= 0 || m.CELLREG[c] == region)) m.find_neighbors(c, scratch);
}

// A cube of 3 x 3 x 3 blocks of six cells, the blocks with x above 1/2 in
// region 2, one cell removed, every side given a stale link first.
void two_regions(coremesh& m) {
    tetmesh::cube6(m, 3);
    for (int c = 1; c <= m.NCELLS; ++c) {
        double x = 0;
        for (int k = 1; k <= 4; ++k) x += 0.25 * m.POS[m.NODIX(c, k)].x;
        m.CELLREG[c] = x > 0.5 ? 2 : 1;
    }
    m.delete_cell(40);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f) m.NABOR(c, f) = -7;
}

// Two cells on a face and a third on the same face.
void crowded(coremesh& m) {
    fixtures::two_tetra(m);
    m.new_node_xyz(0.2, 0.2, -2, 0);
    m.new_tetra(2, 1, 3, 6, 1);
    for (int c = 1; c <= m.NCELLS; ++c)
        for (int f = 1; f <= 4; ++f) m.NABOR(c, f) = -7;
}

}  // namespace

TEST(Nabors3, OnePassLinksAsTheFaceByFaceLookUp) {
    struct row {
        const char* name;
        std::function<void(coremesh&)> build;
        int region;
    };
    const row rows[] = {
        {"two regions, all", two_regions, 0},
        {"two regions, the first", two_regions, 1},
        {"two regions, the second", two_regions, 2},
        {"a region with no cells", two_regions, 5},
        {"three cells on a face", crowded, 0},
        {"cube of 4", [](coremesh& m) { tetmesh::cube6(m, 4); }, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        coremesh want(tet4), got(tet4);
        r.build(want);
        r.build(got);
        std::string want_log, got_log, want_msg, got_msg;
        {
            fixtures::StreamCapture cap;
            face_by_face(want, r.region);
            want_log = cap.log_text(), want_msg = cap.msg_text();
        }
        {
            fixtures::StreamCapture cap;
            got.resolve_nabors3(r.region);
            got_log = cap.log_text(), got_msg = cap.msg_text();
        }
        EXPECT_EQ(links(got), links(want));
        EXPECT_EQ(got_log, want_log);
        EXPECT_EQ(got_msg, want_msg);
    }
    // The two regions' interface is linked from either side: every live
    // cell's sides point at live cells or are open.
    coremesh m(tet4);
    two_regions(m);
    m.resolve_nabors3(1);
    m.resolve_nabors3(2);
    EXPECT_EQ(tetmesh::link_fault(m), "");
}

// A cell missing from the list of one of its nodes is the internal failure
// the look-up of that face gives.
TEST(Nabors3, ACellMissingFromAListFailsAsTheLookUpDoes) {
    coremesh want(tet4), got(tet4);
    tetmesh::cube6(want, 2);
    tetmesh::cube6(got, 2);
    const int n = want.NODIX(7, 2);
    want.drop_nodecell(n, 7);
    got.drop_nodecell(n, 7);
    EXPECT_THROW(face_by_face(want, 0), rt_exception);
    EXPECT_THROW(got.resolve_nabors3(0), rt_exception);
}

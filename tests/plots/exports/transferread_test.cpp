// The transfer reader on small files written by hand from the format: the
// unit square cut along its diagonal into two materials, an item that is
// linear on each side and jumps across the diagonal, and a constant item.
// The values interpolate exactly (linear cells, a linear field), each side
// of the diagonal reads its own material's copy of the interface nodes, the
// two groups are joined into neighbours, numbers read back bit for bit, and
// every damaged file gives its message at the file's line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/transferread.h"
#include "tests/mesh/meshfixtures.h"

namespace {

// Two groups of one triangle each; the diagonal's nodes carry run numbers 1 and 3 in both.
const char* const square = R"({ a comment header
  over two lines }
Quorvan v600 Transfer File
Two materials
 2 DIMENSIONS
X
Y
 4 BASIS
 3 DOF
TIME = 0.25
DELTAT = 0.01
 2 VARIABLES
f
"c+1" =  3 
 4 JOINTS
 1 0 1 0 1
 2 0 2 0 1
 3 0 3 0 1
 4 0 4 0 1
 2 REGIONS
 1 1 0 1 1 "below"
 2 2 0 2 1 "above"
 3 NODES
 0 0 0 : 1 1 1 0
 1 0 1 : 2 1 2 0
 1 1 3 : 3 1 3 0
 1 CELLS
 4 1 2 3 : 1 1 1 0 0 0
 3 NODES
 0 0 10 : 1 1 1 0
 1 1 13 : 3 1 3 0
 0 1 0.30000000000000004 : 4 1 4 0
 1 CELLS
 4 1 2 3 : 2 2 2 0 0 0
 0 NODES
)";

// The file with the first occurrence of `from` replaced by `to`.
std::string edited(const std::string& from, const std::string& to) {
    std::string s = square;
    std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Reads a text into a fresh record; returns the script error's message ("" when read).
std::string read(transfer_file& t, const std::string& text, int* line = nullptr) {
    fixtures::StreamCapture quiet;
    try {
        transfer_read::load_text(t, "bad.dat", text.c_str());
        transfer_read::finish(t);
    } catch (const rt_exception& e) {
        if (line) *line = e.location ? e.location->line : -1;
        return e.message;
    }
    return "";
}

}  // namespace

TEST(TransferRead, ItemsInterpolateOnTheFilesMeshPerMaterial) {
    transfer_file t;
    ASSERT_EQ(read(t, square), "");
    EXPECT_EQ(t.version, 6);
    EXPECT_EQ(t.dimension, 2);
    ASSERT_EQ(t.item_count(), 2);
    EXPECT_EQ(t.nodal[0], 1);
    EXPECT_EQ(t.nodal[1], 0);
    EXPECT_EQ(t.items[2][1], 3.0);
    EXPECT_EQ(t.mesh->NODES, 6);  // the diagonal's two nodes exist twice
    EXPECT_EQ(t.mesh->NCELLS, 2);
    // Below the diagonal f = x + 2y; above it the nodes (0,0), (1,1), (0,1)
    // carry 10, 13, 0.3, so there f = 10 + 12.7x - 9.7y.
    struct Case { double x, y, value, dx, dy; };
    const Case cases[] = {
        {0.75, 0.25, 1.25, 1, 2},
        {0.5, 0.1, 0.7, 1, 2},
        {0.25, 0.75, 5.9, 12.7, -9.7},
        {0.1, 0.9, 2.54, 12.7, -9.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_GT(t.locate(c.x, c.y, 0), 0);
        EXPECT_NEAR(t.field_value(t.items[1], 0, 0, 0), c.value, 1e-12);
        EXPECT_NEAR(t.field_value(t.items[1], 1, 0, 0), c.dx, 1e-12);
        EXPECT_NEAR(t.field_value(t.items[1], 2, 0, 0), c.dy, 1e-12);
    }
    // A point on the diagonal reads the side of the region it is evaluated in
    // (each region's material is its group), on the side or at a node.
    struct Side { double x, y; int region; double value; };
    const Side sides[] = {
        {0.5, 0.5, 1, 1.5}, {0.5, 0.5, 2, 11.5}, {1, 1, 1, 3}, {1, 1, 2, 13}, {0, 0, 2, 10}, {0, 0, 1, 0},
    };
    for (const auto& c : sides) {
        SCOPED_TRACE(c.value);
        ASSERT_GT(t.locate_near(0, c.region, c.x, c.y, 0), 0);
        EXPECT_NEAR(t.field_value(t.items[1], 0, 0, 0), c.value, 1e-12);
    }
    EXPECT_EQ(t.locate(2, 2, 0), 0);   // outside the file's mesh
    EXPECT_EQ(t.items[1][6], 0.1 + 0.2);  // seventeen digits read back bit for bit
    ASSERT_GT(t.locate(0, 1, 0), 0);      // and a node gives its value unrounded
    EXPECT_EQ(t.field_value(t.items[1], 0, 0, 0), 0.1 + 0.2);
    // The groups are joined across the diagonal; nothing is periodic.
    bool linked = false;
    for (int k = 1; k <= 3; ++k) linked = linked || t.mesh->NABOR(1, k) == 2;
    EXPECT_TRUE(linked);
    EXPECT_EQ(t.mesh->IMAGE.count(), 0);
    EXPECT_EQ(t.imaging, 0);
    // A plain transfer keeps the time but does not want it.
    EXPECT_EQ(t.time, 0.25);
    EXPECT_EQ(t.time_step, 0.01);
    EXPECT_EQ(t.time_read, 0);
    ASSERT_EQ(t.numbering.node_number.count(), 6);
    EXPECT_EQ(t.numbering.node_number[4], 1);
    EXPECT_EQ(t.numbering.node_number[5], 3);
}

// The sides follow the materials the cells carry, not the order of the
// groups: here material 2 has no cells, so the file's second group is material 3.
TEST(TransferRead, AnInterfaceSideIsTheRegionsMaterial) {
    std::string text = edited(" 2 2 0 2 1 \"above\"", " 2 2 0 3 1 \"above\"");
    text.replace(text.find(" 4 1 2 3 : 2 2 2 0 0 0"), 22, " 4 1 2 3 : 2 2 3 0 0 0");
    for (int mesh = 0; mesh <= 1; ++mesh) {
        SCOPED_TRACE(mesh);
        transfer_file t;
        t.mesh_wanted = std::uint8_t(mesh);
        ASSERT_EQ(read(t, text), "");
        for (int region = 1; region <= 2; ++region) {
            ASSERT_GT(t.locate_near(0, region, 0.5, 0.5, 0), 0);
            EXPECT_NEAR(t.field_value(t.items[1], 0, 0, 0), region == 1 ? 1.5 : 11.5, 1e-12);
        }
    }
}

// A registered thread evaluates in records of its own, without the lock; a
// thread the registry does not know shares the record's under its mutex.
// Both read the same values.
TEST(TransferRead, ThreadsEvaluateInRecordsOfTheirOwn) {
    transfer_file t;
    ASSERT_EQ(read(t, square), "");
    auto value_at = [&](double x, double y, int region) {
        return t.locate_near(0, region, x, y, 0) > 0 ? t.field_value(t.items[1], 0, 0, 0) : -1.0;
    };
    const double shared = value_at(0.5, 0.5, 2);
    Mutex* other = nullptr;
    double there = 0;
    std::thread([&] {
        other = t.lock_for_thread();
        there = value_at(0.25, 0.75, 2);
    }).join();
    EXPECT_EQ(other, &t.mutex);
    EXPECT_NEAR(there, 5.9, 1e-12);
    if (current_context()->registry_index < 0) GTEST_SKIP() << "the test's thread is not registered";
    EXPECT_EQ(t.lock_for_thread(), nullptr);
    EXPECT_EQ(value_at(0.5, 0.5, 2), shared);
    EXPECT_NEAR(value_at(0.75, 0.25, 1), 1.25, 1e-12);
}

// An old file (v301: no images, no side ids) still serves its values.
TEST(TransferRead, AnOldFileServesItsValues) {
    std::string text = edited("Quorvan v600", "Quorvan v301");
    for (const char* row : {" 0 0 0 : 1 1 1 0", " 1 0 1 : 2 1 2 0", " 1 1 3 : 3 1 3 0"}) {
        std::string r = row;
        text.replace(text.find(r), r.size(), r.substr(0, r.size() - 6));  // the run's number only
    }
    text.replace(text.find(" 4 1 2 3 : 1 1 1 0 0 0"), 22, " 4 1 2 3");
    transfer_file t;
    ASSERT_EQ(read(t, text), "");
    EXPECT_EQ(t.version, 3);
    ASSERT_GT(t.locate(0.75, 0.25, 0), 0);
    EXPECT_NEAR(t.field_value(t.items[1], 0, 0, 0), 1.25, 1e-12);
}

TEST(TransferRead, AMeshTransferReadsTheMeshDataAndTheTime) {
    transfer_file t;
    t.mesh_wanted = 1;
    t.time_wanted = 1;
    ASSERT_EQ(read(t, edited(" 2 DIMENSIONS", " 2 dimensions")), "");  // keywords in any case
    EXPECT_EQ(t.time_read, 1);
    EXPECT_EQ(t.step_read, 1);
    EXPECT_EQ(t.time_step, 0.01);
    EXPECT_EQ(t.numbering.highest_node, 4);
    EXPECT_EQ(t.numbering.highest_cell, 2);
    ASSERT_EQ(t.numbering.cell_number.count(), 2);
    EXPECT_EQ(t.mesh->CELLREG[2], 2);
    EXPECT_EQ(t.mesh->CELLMAT[2], 2);
    EXPECT_EQ(t.mesh->NODEKIND[6], 1);
    EXPECT_EQ(t.mesh->KINDEX[6], 4);
    ASSERT_EQ(t.joint_rows.size(), 4u);
    ASSERT_EQ(t.region_rows.size(), 2u);
    EXPECT_EQ(t.region_rows[1][0], 2);
    EXPECT_EQ(t.region_names[2], "above");
    EXPECT_TRUE(t.edge_rows.empty());
}

TEST(TransferRead, DamagedFilesGiveTheirMessageAtTheFilesLine) {
    const std::string invalid = "Invalid Transfer File 'bad.dat'";
    const std::string bad = "Bad Transfer Item\nin Transfer File 'bad.dat'";
    struct Case { const char* what; std::string text; int mesh; std::string message; int line; };
    const Case cases[] = {
        {"product word in lower case", edited("Quorvan v600", "quorvan v600"), 0, invalid, 3},
        {"unknown version", edited("Quorvan v600", "Quorvan v700"), 0, invalid, 3},
        {"missing DOF line", edited(" 3 DOF\n", ""), 0, bad, 9},
        {"DOF not of the basis", edited(" 3 DOF", " 6 DOF"), 0, invalid + "\nthe DOF count does not suit the BASIS", 9},
        {"a word for a number", edited(" 1 0 1 :", " 1 zz 1 :"), 0, bad, 25},
        {"fewer node rows than counted", edited(" 3 NODES\n 0 0 0", " 4 NODES\n 0 0 0"), 0, bad, 27},
        {"a cell's node outside its group", edited(" 4 1 2 3 : 1", " 4 1 2 9 : 1"), 0,
         invalid + "\na cell's node 9 is outside 1..3", 28},
        {"no CELLS line", edited(" 1 CELLS\n 4 1 2 3 : 1", " 1 CELLZ\n 4 1 2 3 : 1"), 0,
         invalid + "\n\"CELLS\" is expected here", 27},
        {"truncated", std::string(square).substr(0, std::string(square).find(" 3 NODES\n 0 0 10")), 0,
         bad + "\n(the file ends here: it is incomplete)", 28},
        {"a mesh from a file without mesh data", edited("v600", "v301"), 1,
         "Transfer File written without mesh data\nin Transfer File 'bad.dat'", 3},
        {"a mesh from rows without their numbers", edited(" 0 0 0 : 1 1 1 0", " 0 0 0"), 1,
         "No Mesh Data in Transfer File", 0},
        {"regions before joints", edited(" 4 JOINTS", " 0 REGIONS\n 4 JOINTS"), 0,
         invalid + "\nthe JOINTS section is out of order", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transfer_file t;
        t.mesh_wanted = std::uint8_t(c.mesh);
        int line = -1;
        EXPECT_EQ(read(t, c.text, &line), c.message);
        EXPECT_EQ(line, c.line);
    }
}

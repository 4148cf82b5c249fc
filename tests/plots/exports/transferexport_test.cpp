// The transfer file writer on a small known problem: the unit square cut
// along its diagonal into two regions of two materials, with an item that
// jumps across the diagonal.  The file is read back line by line against
// the layout (header, dimensions, basis, items, the domain tables, one
// node group per material, the closing line), for linear, quadratic and
// cubic cells: every node of the diagonal is written in both groups with the
// same global number and its own material's value, a variable reads back its
// nodal values exactly, real numbers read back bit for bit, time runs carry
// their time and step, and a file that cannot be opened is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/exporttransfer.h"
#include "plots/plotrec.h"
#include "plots/plotrun.h"
#include "tests/expr/exprparse.h"
#include "tests/mesh/meshfixtures.h"

namespace {

namespace fs = std::filesystem;

// A run that keeps what it is told.
class told_run : public plot_run {
public:
    std::vector<std::string> problems;
    // Returns after keeping the message, so an export that reports a problem goes on to its own
    // end and the test can look at what it left.
    void pause_quit(const char* message) override { problems.push_back(message); }
    void log(const char*) override {}
};

// The square (0,0)-(1,1) as a domain of two triangles: region 1 ("lower",
// material 1) below the diagonal, region 2 ("upper", tag 7, material 2)
// above it; edges 1-4 round the square, edge 5 the diagonal.
struct diagonal_problem {
    // The prefix differs from the one used by the table export tests. As the path is fixed within
    // a process, one problem must be destroyed before the next is built.
    fs::path dir = fs::temp_directory_path() / ("qv_xferexp_" + std::to_string(::getpid()));
    domain d;
    compmesh mesh{nullptr, meshbasis::tri3, true, false};
    evalcontext ctx;
    fem::element elem;
    fem::localize point;
    plot_lists lists;
    told_run run;
    dvector2 solution;
    bstringvector names;

    explicit diagonal_problem(meshbasis::selector basis) {
        fs::create_directories(dir);
        // Joints 1 to 4 go round the square from the origin: (0,0), (1,0), (1,1), (0,1).
        const double cx[4] = {0, 1, 1, 0}, cy[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k) d.joints.new_joint(cx[k], cy[k]);
        d.joints[4].pimage = 2;  // a periodic image, to see the column
        // The remainder closes the ring: edges 1-2, 2-3, 3-4 and, for k = 4, 4-1.
        for (int k = 1; k <= 4; ++k) d.edges.new_edge(k, k % 4 + 1);
        d.edges.new_edge(1, 3);
        // The quote inside the name would end the quoted field early; the file is expected to hold
        // an apostrophe in its place. The jump flag shows as the 1 just before the name in this
        // edge's row.
        d.edges[5].name.assign("diag\"onal");
        d.edges[5].flags |= edge_jump;
        const int lower = d.regions.new_region(includereg, 0, 0), upper = d.regions.new_region(includereg, 0, 0);
        d.regions[lower].name.assign("lower");
        d.regions[lower].material = 1;
        d.regions[upper].name.assign("upper");
        // A tag unlike the region's index 2 shows which of them the row begins with: the file must
        // start it with 7.
        d.regions[upper].tag = 7;
        d.regions[upper].material = 2;
        d.nmaterials = 2;
        fixtures::two_triangles(mesh);
        // Cell, region and material numbers agree on purpose, which lets the layout test use the
        // material number as the cell's index too.
        mesh.CELLREG[1] = 1, mesh.CELLMAT[1] = 1;
        mesh.CELLREG[2] = 2, mesh.CELLMAT[2] = 2;
        mesh.dom = &d;
        // Joint k sits at node k, and the node's kind and index are set to match. The node rows of
        // the file repeat these two numbers after the colon.
        mesh.JOINTNODE.resize(4, 4);
        for (int k = 1; k <= 4; ++k) {
            mesh.JOINTNODE[k] = k;
            mesh.NODEKIND[k] = 1;
            mesh.KINDEX[k] = k;
        }
        // Adds the nodes on the sides for the higher bases. It has to come before the solution is
        // sized, since it raises NODES.
        if (basis != meshbasis::tri3) compmesh2::midsides2(mesh, basis);
        // Variable 1 takes a value of its own at every node.
        solution.Create(1);
        solution[1].create(mesh.NODES);
        // Sevenths mostly have no exact binary form, so a writer that drops digits is caught: node
        // 1 holds 100.142857... No two nodes share a value, so a mixed-up node number shows as
        // well.
        for (int n = 1; n <= mesh.NODES; ++n) solution[1][n] = 100 + n / 7.0;
        treeval::bind_context(ctx, nullptr, nullptr);
        ctx.solution = &solution;
        elem.setup(meshbasis::tri3);
        names.push_text("x");
        names.push_text("y");
        run.mesh = &mesh;
        run.ctx = &ctx;
        run.elem = &elem;
        run.point = &point;
        run.lists = &lists;
        run.coord_names = &names;
        run.folder.assign((dir.string() + "/").c_str());
        run.problem_name.assign("t");
        run.title.assign("two \"materials\"");  // the title line keeps its quotes
        run.header_text.assign("t.pde  now");
        int k = lists.records.append_new();
        plotrec& r = lists.records[k];
        r.kind = plotkind::xferexport;
        // List index 1 and the problem name "t" give t_01.dat, the default that lines() opens.
        r.list_index = 1;
    }
    ~diagonal_problem() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    plotrec& rec() { return lists.records[1]; }
    // An item: its expression in region 1 and (when given) another in region 2.
    void item(const char* name, const char* lower, const char* upper = nullptr) {
        rec().function_labels.push_text(name);
        rec().functions.append(testparse::parse(lower));
        // The count after appending is the new item's index, from 1. region_trees grows to the
        // same length, so that both lists describe item k.
        const int k = rec().functions.count;
        rec().region_trees.Resize(k, k);
        rec().region_trees[k].create(2, 2);
        // The text is parsed again for this slot, so the region's tree is separate from the one in
        // functions. Without an upper expression both regions get the same formula.
        rec().region_trees[k][1] = testparse::parse(lower);
        rec().region_trees[k][2] = testparse::parse(upper ? upper : lower);
    }
    // A missing file gives an empty list, so callers check the size before they index.
    std::vector<std::string> lines(const char* file = "t_01.dat") {
        std::ifstream in(dir / file);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};

// A node row read back: coordinates and values, then the fields after ":".
struct node_row {
    std::vector<double> numbers;
    int global = 0, kind = 0, kindex = 0, image = 0;
};

node_row read_node(const std::string& line) {
    node_row r;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a row.
    const std::size_t colon = line.find(" : ");
    EXPECT_NE(colon, std::string::npos) << line;
    std::istringstream head(line.substr(0, colon)), tail(line.substr(colon + 3));
    // The count of numbers before the colon is left open; it depends on how many items have a
    // column, and the caller checks it.
    for (std::string w; head >> w;) r.numbers.push_back(std::strtod(w.c_str(), nullptr));
    tail >> r.global >> r.kind >> r.kindex >> r.image;
    return r;
}

}  // namespace

TEST(TransferExport, TheFileOfTwoMaterialsFollowsTheLayout) {
    struct Case {
        const char* label;
        meshbasis::selector basis;
        // With one triangle per material a group holds just that cell's nodes, so groupnodes
        // equals dof. The diagonal has its two ends plus 0, 1 or 2 nodes between them.
        int dof, groupnodes, interface;
    };
    const Case cases[] = {{"linear", meshbasis::tri3, 3, 3, 2},
                          {"quadratic", meshbasis::tri6, 6, 6, 3},
                          {"cubic", meshbasis::tri9, 9, 9, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        diagonal_problem p(c.basis);
        p.item("f", "x + 2*y", "10 + x");  // jumps across the diagonal
        p.item("u+v", "u");                // the variable itself, name quoted
        p.item("c", "3");                  // a constant: no column
        p.item("k", "1", "3");             // a constant of each region: a column, each material its own
        exporter::transfer_export(p.rec(), p.run);
        EXPECT_TRUE(p.run.problems.empty());
        // The record is given the full path of the file written, folder included.
        EXPECT_EQ(std::string(p.rec().export_name.c_str()), (p.dir / "t_01.dat").string());
        std::vector<std::string> L = p.lines();
        ASSERT_GT(L.size(), 30u);
        // The comment header, then the fixed lines.
        std::size_t i = 0;
        ASSERT_EQ(L[i], "{");
        while (i < L.size() && L[i] != "}") ++i;
        // Steps over the closing brace to the first fixed line.
        ++i;
        // The variable count of 4 includes the constant c, whose value stands on its name line.
        // The name u+v is quoted, while the plain names are not.
        const std::vector<std::string> head = {"Quorvan v600 Transfer File",
                                               "two \"materials\"",
                                               " 2 DIMENSIONS",
                                               "x",
                                               "y",
                                               " " + std::to_string(int(c.basis)) + " BASIS",
                                               " " + std::to_string(c.dof) + " DOF",
                                               " 4 VARIABLES",
                                               "f",
                                               "\"u+v\"",
                                               "c =  3 ",
                                               "k",
                                               " 4 JOINTS",
                                               " 1 0 1 0 1",
                                               " 2 0 2 0 1",
                                               " 3 0 3 0 1",
                                               " 4 2 4 0 1",
                                               " 5 EDGES",
                                               " 1 1 1 2 0 0 0 1 0 0 \"\"",
                                               " 2 2 2 3 0 0 0 1 0 0 \"\"",
                                               " 3 3 3 4 0 0 0 1 0 0 \"\"",
                                               " 4 4 4 1 0 0 0 1 0 0 \"\"",
                                               " 5 5 1 3 0 0 0 1 0 1 \"diag'onal\"",
                                               " 2 REGIONS",
                                               " 1 1 0 1 1 \"lower\"",
                                               " 7 2 0 2 1 \"upper\""};
        for (const std::string& want : head) {
            // Checked before the access, so a file that is too short fails here instead of reading
            // past the end.
            ASSERT_LT(i, L.size());
            EXPECT_EQ(L[i], want);
            ++i;
        }
        // One group per material: the nodes, then the cells.
        std::map<int, std::vector<node_row>> by_global;
        for (int mat = 1; mat <= 2; ++mat) {
            SCOPED_TRACE(mat);
            ASSERT_EQ(L[i++], " " + std::to_string(c.groupnodes) + " NODES");
            std::vector<node_row> rows;
            for (int k = 0; k < c.groupnodes; ++k) rows.push_back(read_node(L[i++]));
            for (const node_row& r : rows) {
                // Item c has no number in the row, as it is the same in both regions. Item k is
                // constant in each region but differs between them, so it needs a column.
                ASSERT_EQ(r.numbers.size(), 5u);  // x, y, f, u, k
                const double x = r.numbers[0], y = r.numbers[1];
                EXPECT_EQ(x, p.mesh.POS[r.global].x);
                EXPECT_EQ(y, p.mesh.POS[r.global].y);
                // At the corner (1,1) the first group must say 1 + 2 = 3 and the second 10 + 1 =
                // 11, although both rows carry the same global number.
                EXPECT_NEAR(r.numbers[2], mat == 1 ? x + 2 * y : 10 + x, 1e-12);
                EXPECT_EQ(r.numbers[3], p.solution[1][r.global]);  // bit for bit
                EXPECT_EQ(r.numbers[4], mat == 1 ? 1.0 : 3.0);
                EXPECT_EQ(r.kind, int(p.mesh.NODEKIND[r.global]));
                EXPECT_EQ(r.kindex, p.mesh.KINDEX[r.global]);
                by_global[r.global].push_back(r);
            }
            ASSERT_EQ(L[i++], " 1 CELLS");
            std::istringstream cell(L[i++]);
            int xbasis = 0;
            cell >> xbasis;
            // The material number serves as the cell index here, because cell 1 has material 1 and
            // cell 2 has material 2.
            EXPECT_EQ(xbasis, int(p.mesh.XBASIS[mat]));
            for (int k = 1; k <= c.dof; ++k) {
                int local = 0;
                cell >> local;
                ASSERT_GE(local, 1);
                ASSERT_LE(local, c.groupnodes);
                // A cell names its nodes by their place in the group, from 1, and not by global
                // number. Going through the row read at that place must lead back to the mesh's
                // own node, in the same order.
                EXPECT_EQ(rows[std::size_t(local - 1)].global, p.mesh.NODIX(mat, k));
            }
            std::string colon;
            int number = 0, region = 0, material = 0;
            cell >> colon >> number >> region >> material;
            EXPECT_EQ(colon, ":");
            EXPECT_EQ(number, mat);
            EXPECT_EQ(region, mat);
            EXPECT_EQ(material, mat);
            for (int s = 1; s <= 3; ++s) {
                int id = -1;
                cell >> id;
                EXPECT_EQ(id, p.mesh.BDID(mat, s));
            }
            std::string rest;
            // The sides are the last fields: a further word would mean a row longer than the
            // layout.
            EXPECT_FALSE(cell >> rest) << "after the sides: " << rest;
        }
        EXPECT_EQ(L[i++], " 0 NODES");
        // The zero count is the end mark, and no line may follow it.
        EXPECT_EQ(i, L.size());
        // The diagonal's nodes are written twice, each copy with its material's value.
        int twice = 0;
        for (const auto& [global, copies] : by_global) {
            const dpoint3& q = p.mesh.POS[global];
            // The tolerance allows for rounding in the positions of the nodes between the corners.
            const bool diagonal = std::fabs(q.x - q.y) < 1e-12;
            ASSERT_EQ(copies.size(), diagonal ? 2u : 1u) << global;
            if (!diagonal) continue;
            ++twice;
            // Group 1 was read first, so copies[0] is the lower material's row and copies[1] the
            // upper one's.
            EXPECT_NEAR(copies[0].numbers[2], q.x + 2 * q.y, 1e-12);
            EXPECT_NEAR(copies[1].numbers[2], 10 + q.x, 1e-12);
        }
        EXPECT_EQ(twice, c.interface);
        // Shared nodes count once: 3 + 3 - 2 = 4 for linear cells, 6 + 6 - 3 = 9 for quadratic and
        // 9 + 9 - 4 = 14 for cubic ones.
        EXPECT_EQ(int(by_global.size()), p.mesh.NODES);
        // Nothing of the temporary file is left.
        int files = 0;
        for (auto& e : fs::directory_iterator(p.dir)) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1);
    }
}

TEST(TransferExport, RealNumbersReadBackBitForBit) {
    struct Case {
        double value;
        const char* text;  // the exact text, or null: only the round trip is checked
    };
    // The first column is a blank or a minus sign. 1e-310 lies below the limit of 1e-300 and is
    // written as zero, -1e-299 lies above it and is kept, and negative zero loses its sign.
    const Case cases[] = {
        {0.5, " 0.5"},          {-0.25, "-0.25"},       {3, " 3"},
        {1e-310, " 0"},         {-1e-299, "-1e-299"},   {-0.0, " 0"},
        {1e-5, " 1e-05"},       {0.1, " 0.1"},          {1.0 / 3, nullptr},
        {M_PI * 1e20, nullptr}, {-2.5e-7, nullptr},     {123456789.123456789, nullptr},
        {1.7976931348623157e308, nullptr},
    };
    for (const auto& c : cases) {
        std::string t = exporter::transfer_number(c.value);
        SCOPED_TRACE(t);
        if (c.text) {
            EXPECT_EQ(t, c.text);
        }
        ASSERT_TRUE(t[0] == ' ' || t[0] == '-');
        const double back = std::strtod(t.c_str(), nullptr);
        const double want = std::fabs(c.value) < 1e-300 ? 0.0 : c.value;
        // Comparing the bytes catches an error in the last bit. The second half lets a zero of
        // either sign pass, which a byte comparison would tell apart.
        EXPECT_EQ(std::memcmp(&back, &want, sizeof back) == 0 || (want == 0 && back == 0), true) << back;
    }
}

TEST(TransferExport, TimeRunsWriteTheirTimeAndStepAfterTheBasis) {
    struct Case {
        const char* label;
        bool time_dependent;
        int geometry;  // the record's plot-geometry record (0 none: no suffix)
        const char* file;
    };
    const Case cases[] = {{"steady", false, 0, "t_01.dat"},
                          {"time, no geometry record", true, 0, "t_01.dat"},
                          {"time, with a geometry record", true, 1, "t_01_4.dat"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        diagonal_problem p(meshbasis::tri3);
        p.item("f", "x");
        p.run.time_dependent = c.time_dependent ? 1 : 0;
        // 0.125 is exact in binary and prints in three digits; a third is not and takes sixteen,
        // so both kinds of number are seen in the time lines.
        p.run.time = 0.125;
        p.run.timestep = 1.0 / 3;
        // Set in all three cases, yet expected in the file name of just the last: the suffix _4
        // needs a time run as well as a geometry record.
        p.rec().draw_count = 4;
        if (c.geometry) p.rec().base_index = std::uint16_t(p.lists.bases.push(nullptr));
        exporter::transfer_export(p.rec(), p.run);
        std::vector<std::string> L = p.lines(c.file);
        // An empty list means that no file of the expected name was written.
        ASSERT_FALSE(L.empty());
        std::size_t dof = 0;
        while (dof < L.size() && L[dof] != " 3 DOF") ++dof;
        ASSERT_LT(dof + 2, L.size());
        if (c.time_dependent) {
            EXPECT_EQ(L[dof + 1], "TIME = 0.125");
            EXPECT_EQ(L[dof + 2], "DELTAT = 0.3333333333333333");
        } else {
            // In a steady run the variable count follows the DOF line directly, with no time lines
            // between.
            EXPECT_EQ(L[dof + 1], " 1 VARIABLES");
        }
    }
}

TEST(TransferExport, AMeshWithoutLiveCellsEndsAfterTheRegions) {
    diagonal_problem p(meshbasis::tri3);
    p.item("f", "x");
    // With both cells killed there is no group to write, but the domain tables still come out in
    // full.
    p.mesh.kill_cell(1);
    p.mesh.kill_cell(2);
    // Without the header the product line is the first of the file, so L[0] can be compared
    // directly.
    p.rec().noheader = 1;
    exporter::transfer_export(p.rec(), p.run);
    std::vector<std::string> L = p.lines();
    ASSERT_GE(L.size(), 2u);
    EXPECT_EQ(L[0], "Quorvan v600 Transfer File");
    EXPECT_EQ(L[L.size() - 2], " 7 2 0 2 1 \"upper\"");
    EXPECT_EQ(L.back(), " 0 NODES");
}

TEST(TransferExport, AFileThatCannotBeOpenedIsReportedNotThrown) {
    diagonal_problem p(meshbasis::tri3);
    p.item("f", "x");
    // The record's own file name replaces the default t_01.dat.
    p.rec().has_file = 1;
    p.rec().file_name.assign("no/such/folder/out.dat");
    EXPECT_NO_THROW(exporter::transfer_export(p.rec(), p.run));
    // The failure reaches the user through pause_quit, once, and its text begins with the message
    // below.
    ASSERT_EQ(p.run.problems.size(), 1u);
    EXPECT_EQ(p.run.problems[0].rfind("Can't Open TRANSFER Output File", 0), 0u) << p.run.problems[0];
    // The absent folder must not be created on the way to the failed open.
    EXPECT_FALSE(fs::exists(p.dir / "no"));
}

TEST(TransferExport, CellsWithoutAMaterialAreRefusedAndLeaveNoFile) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "no cell has a material" : "one cell has none");
        diagonal_problem p(meshbasis::tri3);
        p.item("f", "x");
        p.mesh.CELLMAT[2] = 0;
        // The harder variant: with no material left at all there is no group to write either, and
        // the zero index must still be noticed instead of a file without cells being written.
        if (all) {
            p.mesh.CELLMAT[1] = 0;
            p.d.nmaterials = 0;
        }
        try {
            exporter::transfer_export(p.rec(), p.run);
            FAIL() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_NE(e.message.find("Zero material index"), std::string::npos) << e.message;
        }
        // Counts files of whatever name, so a temporary file left behind by the error would be
        // found too.
        int files = 0;
        for (auto& e : fs::directory_iterator(p.dir)) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 0);
    }
}

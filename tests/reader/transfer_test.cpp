// The transfer statements of DEFINITIONS read into a problem record: each
// listed name becomes a transfer value of its file and position, a mesh
// transfer becomes the problem's, and the statements' errors stand where the
// user must look (the statement, the file name, the name too many).  A
// syntax check opens no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "decl_fixture.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "reader/grammar/idrec.h"

namespace {

namespace fs = std::filesystem;

// A transfer file of two items (a field and a constant) on one triangle, in a folder of its own.
struct transfer_folder {
    fs::path dir;
    transfer_folder() {
        static int serial = 0;
        dir = fs::temp_directory_path() / ("qv_rdtransfer_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        fs::create_directories(dir);
        std::ofstream(dir / "f.dat") << "Quorvan v600 Transfer File\n\n 2 DIMENSIONS\nX\nY\n 4 BASIS\n 3 DOF\n"
                                        " 2 VARIABLES\nf\nc = 2\n 3 NODES\n 0 0 0 : 1 1 1 0\n 1 0 1 : 2 1 2 0\n"
                                        " 0 1 2 : 3 1 3 0\n 1 CELLS\n 4 1 2 3 : 1 1 1 0 0 0\n 0 NODES\n";
    }
    ~transfer_folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file() const { return (dir / "f.dat").string(); }
};

}  // namespace

TEST(TransferStatements, NamesBecomeTheFilesItemsByPosition) {
    transfer_folder f;
    decl_read d("DEFINITIONS\n  TRANSFER('" + f.file() + "', field, constant)\n  TRANSFERMESH('" + f.file() +
                "', again)\nEND");
    ASSERT_EQ(d.outcome, "ok");
    ASSERT_EQ(d.p().transfers.size(), 2u);
    EXPECT_EQ(d.p().mesh_transfer, d.p().transfers[1].get());
    EXPECT_EQ(d.p().transfers[1]->mesh_wanted, 1);
    EXPECT_EQ(d.p().transfers[0]->mesh_wanted, 0);
    struct Case { const char* name; int record, item; };
    const Case cases[] = {{"FIELD", 1, 1}, {"CONSTANT", 1, 2}, {"AGAIN", 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        idrec* id = d.name(c.name);
        ASSERT_NE(id, nullptr);
        ASSERT_NE(id->value, nullptr);
        EXPECT_EQ(id->value->op, ops::xferval);
        EXPECT_EQ(id->value->index, c.record);
        EXPECT_EQ(id->value->word(1), c.item);
    }
}

TEST(TransferStatements, ErrorsStandWhereTheUserMustLook) {
    transfer_folder f;
    const std::string file = "'" + f.file() + "'";
    const int name_end = 13 + int(file.size());  // the column after the file name on its line
    struct Case { std::string script; std::string outcome; };
    const Case cases[] = {
        {"DEFINITIONS\n  TRANSFER(" + file + ", a, b, c)\nEND",
         "Line 2 Col " + std::to_string(name_end + 8) + ": No Data For This Name"},
        {"DEFINITIONS\n  TRANSFERMESH(" + file + ", a)\n  TRANSFERMESHTIME(" + file + ", b)\nEND",
         "Line 3 Col 19: Conflicting Mesh Transfers"},
        {"DEFINITIONS\n  TRANSFER(nowhere, a)\nEND", "Line 2 Col 11: File Name Expected"},
        {"DEFINITIONS\n  TRANSFER('nowhere.dat', a)\nEND", "Line 2 Col 25: Missing Transfer File\n'nowhere.dat'"},
        {"DEFINITIONS\n  a = 1\n  TRANSFER(" + file + ", a)\nEND",
         "Line 3 Col " + std::to_string(name_end + 2) + ": Name has already been defined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(decl_read(c.script).outcome, c.outcome);
    }
}

TEST(TransferStatements, ASyntaxCheckOpensNoFile) {
    quiet_logs quiet;
    problem_record rec;
    rec.syntax_only = 1;
    parse_pde reader(&rec);
    bstringvector lines;
    split_lines("DEFINITIONS\n  TRANSFERMESH('nowhere.dat', a, b, c)\nEND", lines);
    EXPECT_NO_THROW(reader.read("t.pde", nullptr, &lines));
    ASSERT_EQ(rec.transfers.size(), 1u);
    EXPECT_EQ(rec.transfers[0]->names_defined, 3);
    EXPECT_EQ(rec.transfers[0]->item_count(), 0);
}

// Program start-up: by the time a test runs (the tests' main calls it as every
// program does), the tables exist and the registrations are made; a second
// call changes nothing, and the tests' start-up created no user folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "base/runtime/progident.h"
#include "drawing/palette.h"
#include "expr/eval/evalpoint.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/quadrature.h"
#include "fem/startup.h"
#include "mesh/model/cellrecord.h"

namespace fs = std::filesystem;

TEST(StartUp, TablesAndRegistrationsExistBeforeAnyTest) {
    ASSERT_TRUE(startup::initialised());
    // The identity and the program folder.
    EXPECT_EQ(product_identity::short_title, "Quorvan 6.32");
    EXPECT_EQ(std::string(product_identity::full_title.c_str()).rfind("Quorvan Version 6.32/L32  ", 0), 0u);
    EXPECT_EQ(std::string(product_identity::program_dir.c_str()),
              fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
    EXPECT_STREQ(product_identity::user_dir.c_str(), "");  // the tests leave the user folder alone
    // The rules of every Lagrange basis, tabulated for it.
    for (int s = fem::lin2; s <= fem::tet20; ++s) {
        SCOPED_TRACE(fem::basis_name[s]);
        EXPECT_GT(fem::basis_quadrature[s].count, 0);
        EXPECT_NE(fem::basis_quadrature[s].table(fem::basis_selector(s)), nullptr);
    }
    // The four palettes with their ramps.
    for (const palette& p : palettes) {
        EXPECT_EQ(p.ramp_count, 64);
        EXPECT_EQ(p.gray_count, 32);
    }
    // The mesh makes curved cell points: the registered factory is the discretisation's.
    cell_point_factory registered = set_cell_point_factory(nullptr);
    EXPECT_NE(registered, nullptr);
    set_cell_point_factory(registered);
    // The evaluator finds a second basis of the cell's dimension, and none of another.
    EXPECT_EQ(find_basis(fem::tri6, 2), &fem::evalshape::of(fem::tri6));
    EXPECT_EQ(find_basis(fem::tet10, 3), &fem::evalshape::of(fem::tet10));
    EXPECT_EQ(find_basis(fem::tri6, 3), nullptr);
    EXPECT_EQ(find_basis(fem::trierr, 2), nullptr);
}

TEST(StartUp, RunsOncePerProcess) {
    // A later call, even one asking for the user folder, does nothing: HOME is a
    // folder of the test's own, and no user folder appears in it.
    fs::path home = fs::temp_directory_path() / ("qv_startup_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    setenv("HOME", home.c_str(), 1);
    const std::string title = product_identity::full_title.c_str();
    startup::initialise("01:02:03", "Jan 1 2000", startup::user_folder::create);
    EXPECT_EQ(std::string(product_identity::full_title.c_str()), title);
    EXPECT_FALSE(fs::exists(home / "quorvan6user"));
    EXPECT_STREQ(product_identity::user_dir.c_str(), "");
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    fs::remove_all(home);
}

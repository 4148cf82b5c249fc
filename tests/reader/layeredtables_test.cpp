// Layered surfaces given by data tables, read from their files and
// tabulated on one grid: the grid takes the coordinates of every linear
// table inside the plan and fills the wide gaps evenly; each surface keeps
// its heights at the grid points and is marked for the table mesh; a
// spline table is reported in a box without caption and lends the grid
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "decl_fixture.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/evalat.h"
#include "expr/eval/evalcontext.h"
#include "expr/tables/tables.h"

namespace {

// h = 0.1 x on x = 0, 0.5, 4 (exact in bilinear interpolation).
const char* const ramp_x = "x 3\n0 0.5 4\ny 2\n0 2\ndata\n0 0.05 0.4\n0 0.05 0.4\n";
// h = 0.25 y on y = 0, 1.3, 2.
const char* const ramp_y = "x 2\n0 4\ny 3\n0 1.3 2\ndata\n0 0\n0.325 0.325\n0.5 0.5\n";

struct box_host : domain_host {
    std::vector<std::string> boxes;
    void info_box(const char* text) override { boxes.emplace_back(text ? text : ""); }
};

// The problem as the run evaluates it: table values from the problem's tables.
struct table_problem : evalproblem {
    double table_value(tree* node, evalcontext& ctx) override { return treeval::eval_table(ctx, node, forms->tables); }
};

// A script of two surfaces over a 4 by 2 plan, the lower one h1, the upper 2 + h2.
std::string script(const std::string& lower) {
    return "COORDINATES cartesian3\nVARIABLES\n  u\nDEFINITIONS\n  h1 = " + lower +
           "\n  h2 = TABLE('ramp_y.tbl')\nEQUATIONS\n  u: div(grad(u)) = 0\n"
           "EXTRUSION\n  SURFACE z = h1\n  SURFACE z = 2 + h2\nBOUNDARIES\n"
           "  REGION 1 START(0,0) LINE TO (4,0) TO (4,2) TO (0,2) TO CLOSE\nEND\n";
}

// Reads and builds the script in a folder holding the two table files,
// then tabulates its surfaces with NGRID 4.
struct tabled {
    std::string folder;
    std::unique_ptr<decl_read> b;
    box_host host;
    table_problem problem;
    domain B;
    std::string outcome;

    explicit tabled(const std::string& lower) {
        char name[] = "/tmp/layeredtablesXXXXXX";
        folder = mkdtemp(name);
        for (auto [file, text] : {std::pair{"ramp_x.tbl", ramp_x}, std::pair{"ramp_y.tbl", ramp_y}}) {
            FILE* f = std::fopen((folder + "/" + file).c_str(), "w");
            std::fputs(text, f);
            std::fclose(f);
        }
        char here[4096];
        if (!getcwd(here, sizeof here)) here[0] = 0;
        if (chdir(folder.c_str()) != 0) return;
        b = std::make_unique<decl_read>(script(lower));
        outcome = b->outcome;
        if (outcome == "ok") {
            domainspec& d = b->p().domain;
            d.host = &host;
            problem.forms = b->rec->forms;
            d.problem = &problem;
            d.settings.ngrid = 4;
            try {
                d.build_layered(B);
                d.table_sheets();
            } catch (const rt_exception& e) {
                outcome = e.message;
            }
        }
        if (here[0] && chdir(here) != 0) outcome = "cwd lost";
    }
    ~tabled() {
        b.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    domain& SD(int s) { return b->p().domain.surfdomains[s]; }
};

void expect_axis(const dvector& got, const std::vector<double>& want) {
    ASSERT_EQ(got.count(), int(want.size()));
    for (int i = 1; i <= got.count(); ++i) EXPECT_NEAR(got[i], want[std::size_t(i - 1)], 1e-12) << i;
}

TEST(LayeredTables, LinearTablesShareOneGrid) {
    tabled t("TABLE('ramp_x.tbl')");
    ASSERT_EQ(t.outcome, "ok");
    ASSERT_NE(t.SD(1).sheettable, nullptr);
    ASSERT_NE(t.SD(2).sheettable, nullptr);
    EXPECT_TRUE(t.host.boxes.empty());
    // Steps 1 and 0.5: x takes 0.5 from the first table, y 1.3 from the
    // second; gaps over 1.2 steps are divided evenly.
    const std::vector<double> xs{0, 0.5, 0.5 + 3.5 / 3, 0.5 + 7.0 / 3, 4};
    const std::vector<double> ys{0, 1.3 / 3, 2.6 / 3, 1.3, 1.65, 2};
    for (int s = 1; s <= 2; ++s) {
        SCOPED_TRACE(s);
        const domain& SD = t.SD(s);
        EXPECT_EQ(SD.tabulated, 1);
        expect_axis(SD.tablecoords[1], xs);
        expect_axis(SD.tablecoords[2], ys);
        for (std::size_t j = 0; j < ys.size(); ++j)
            for (std::size_t i = 0; i < xs.size(); ++i) {
                const double want = s == 1 ? 0.1 * xs[i] : 2 + 0.25 * ys[j];
                EXPECT_NEAR(SD.tablevalues2[int(j) + 1][int(i) + 1], want, 1e-12) << i << "," << j;
            }
    }
    // The resampled tables joined the problem's list after the two read ones.
    EXPECT_EQ(t.b->f().tables.count, 4);
}

TEST(LayeredTables, SplineTableIsReportedAndLendsNoCoordinates) {
    tabled t("SPLINE TABLE('ramp_x.tbl')");
    ASSERT_EQ(t.outcome, "ok");
    ASSERT_EQ(t.host.boxes.size(), 1u);
    EXPECT_EQ(t.host.boxes[0], "NOT A LINEAR TABLE!");
    // x has only the plan's ends, filled at steps of 4/4; y still takes 1.3.
    expect_axis(t.SD(1).tablecoords[1], {0, 1, 2, 3, 4});
    expect_axis(t.SD(2).tablecoords[2], {0, 1.3 / 3, 2.6 / 3, 1.3, 1.65, 2});
    EXPECT_EQ(t.SD(1).tabulated, 1);
    EXPECT_EQ(t.SD(2).tabulated, 1);
}

}  // namespace

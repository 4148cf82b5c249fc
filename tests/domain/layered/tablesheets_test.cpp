// Tabulated surfaces: with NGRID 10 a 1 by 2 plan gets ten grid values on
// each axis (the gap filled at steps of 1/9 of the range, none thinned);
// each surface becomes a bilinear table of its heights there, exact for a
// plane; a surface within the grid lock above the one beneath takes its
// height; and every surface function reads its own table.
#include <gtest/gtest.h>

#include <cmath>

#include "domain/layered/layeredfixtures.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalat.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/tables/tables.h"

namespace {

using layeredtest::block;
using layeredtest::flat;
using layeredtest::slope;
using layeredtest::surfaces;

TEST(TableSheets, SurfacesBecomeTablesOnOneGrid) {
    formulas forms;
    problem_base problem;
    problem.forms = &forms;
    domainspec d(&problem);
    block(d, 0, 0, 1, 2);
    d.bounds.user_gridlock = 0.01;
    // Surface 3 lies 0.005 above surface 2: within the lock.
    surfaces(d, {flat(0), slope(0.5, 1), slope(0.505, 1)});
    d.settings.ngrid = 10;
    domain B;
    d.build_layered(B);
    d.table_sheets();
    ASSERT_EQ(forms.tables.count, 3);
    for (int s = 1; s <= 3; ++s) {
        SCOPED_TRACE(s);
        const domain& SD = d.surfdomains[s];
        EXPECT_EQ(SD.tabulated, 1);
        ASSERT_EQ(SD.tablecoords[1].count(), 10);
        ASSERT_EQ(SD.tablecoords[2].count(), 10);
        for (int i = 1; i <= 10; ++i) {
            EXPECT_NEAR(SD.tablecoords[1][i], (i - 1) / 9.0, 1e-14);
            EXPECT_NEAR(SD.tablecoords[2][i], 2 * (i - 1) / 9.0, 1e-14);
        }
        for (int j = 1; j <= 10; ++j)
            for (int i = 1; i <= 10; ++i) {
                const double x = SD.tablecoords[1][i];
                const double want = s == 1 ? 0 : 0.5 + x;
                EXPECT_NEAR(SD.tablevalues2[j][i], want, 1e-12);
            }
        const table& t = forms.tables[s];
        EXPECT_EQ(std::string(t.name.c_str()), "_sheet" + std::to_string(s) + ".tbl");
        ASSERT_NE(SD.sheets[1], nullptr);
        ASSERT_EQ(SD.sheets[1]->op, ops::subop);
        tree* leaf = SD.sheets[1]->operand(2);
        ASSERT_EQ(leaf->op, ops::tableval);
        EXPECT_EQ(leaf->index, s);
        evalcontext ctx;
        element cell;
        localize point;
        treeval::bind_context(ctx, nullptr, nullptr);
        ctx.cell = &cell;
        ctx.point = &point;
        point.x = 0.3, point.y = 0.7, point.z = 0;
        EXPECT_NEAR(treeval::eval_table(ctx, leaf, forms.tables), s == 1 ? 0 : 0.8, 1e-12);
    }
    // Surface 3 took surface 2's heights exactly.
    for (int j = 1; j <= 10; ++j)
        for (int i = 1; i <= 10; ++i)
            EXPECT_EQ(d.surfdomains[3].tablevalues2[j][i], d.surfdomains[2].tablevalues2[j][i]);
}

}  // namespace

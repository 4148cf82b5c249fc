// Every plot of a three-dimensional script draws through quorvan -S: contours
// on axis and oblique cut planes, a surface and a vector plot on cuts, a grid
// on a cut and of the whole mesh, contours and a surface plot on extrusion
// surfaces (flat and sloping) and on a cut limited to one layer, an
// elevation through the volume, and a VTK export.  Each picture is an EPS
// of its own that draws lines; the layer and the whole domain have their
// volumes (the top surface slopes).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/e2e.h"

TEST(Plots3D, EveryPlotKindDraws) {
    const std::string script = R"(TITLE 'All 3D plots'
SELECT order=2
COORDINATES cartesian3
VARIABLES u
EQUATIONS
  u: div(grad(u)) + 1 = 0
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'lower'
  SURFACE 'middle' z = 0.5
  LAYER 'upper'
  SURFACE 'top' z = 1 + 0.1*x
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = 0
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) ON z = 0.3 EPS
  CONTOUR(u) ON x + y + z = 1.2 EPS
  SURFACE(u) ON x = 0.5 EPS
  VECTOR(grad(u)) ON y = 0.5 EPS
  GRID(x, y, z) ON z = 0.7 EPS
  CONTOUR(u) ON SURFACE 'middle' EPS
  CONTOUR(u) ON SURFACE 'top' EPS
  CONTOUR(u) ON z = 0.25 ON LAYER 'lower' EPS
  ELEVATION(u) FROM (0, 0, 0) TO (1, 1, 1) EPS
  GRID(x, y, z) EPS
  SURFACE(u) ON SURFACE 'middle' EPS
  VTK(u) FILE 'all3.vtk'
  SUMMARY
    REPORT(INTEGRAL(1, 'lower')) AS 'lower volume'
    REPORT(INTEGRAL(1)) AS 'volume'
END
)";
    e2e::sandbox box;
    box.write("all3.pde", script);
    const e2e::outcome o = box.run("all3.pde", 120);
    ASSERT_EQ(o.exit_code, 0) << o.output << "\n" << o.log;
    const auto lower = e2e::reported(o.output, "lower volume"), volume = e2e::reported(o.output, "volume");
    ASSERT_TRUE(lower && volume) << o.output;
    EXPECT_NEAR(*lower, 0.5, 1e-9);
    EXPECT_NEAR(*volume, 1.05, 1e-9);
    for (int k = 1; k <= 11; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "all3_%02d.eps", k);
        const std::filesystem::path eps = box.dir() / name;
        ASSERT_TRUE(std::filesystem::exists(eps)) << name;
        const std::string text = box.read(name);
        EXPECT_GT(text.size(), 4000u) << name;
        EXPECT_NE(text.find(" LS"), std::string::npos) << name << " draws no lines";
    }
    const std::string vtk = box.read("all3.vtk");
    EXPECT_NE(vtk.find("CELLS"), std::string::npos);
}

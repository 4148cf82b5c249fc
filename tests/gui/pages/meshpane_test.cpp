// The mesh pane of a problem page on the virtual display: after a run of
// the plate example it shows the run's mesh (its
// cells painted in the region's colour, the sides and the domain outline
// drawn dark), after the cooling example the mesh as its last regrid left
// it, and after a one-dimensional run the domain's line.
#include "gui/windowjobs.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

std::string example(const std::string& name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/examples/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The pixels darker than mid gray: lines and texts.
long dark_pixels(const QImage& image) {
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100) ++n;
    return n;
}

// A rod: a one-dimensional run.
const char* rod_script = R"(TITLE 'rod'
COORDINATES cartesian1
VARIABLES u
EQUATIONS u: dxx(u) + 1 = 0
BOUNDARIES
    REGION 'rod'
        START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0
PLOTS
    ELEVATION(u) FROM (0) TO (1)
END
)";

}  // namespace

TEST(MeshPane, ARunDrawsItsDomainAndMeshInTheMeshPane) {
    QV_NEED_WINDOW();
    struct Case {
        const char* name;
        std::string script;
        double dark, coloured;  // least shares of the pane's pixels
    };
    const Case cases[] = {
        {"cooling", example("cooling.pde"), 0.05, 0.1},  // fifty regrids
        {"plate", example("plate.pde"), 0.05, 0.1},      // a painted mesh of some hundred cells
        {"rod", rod_script, 0.001, 0},                  // the domain's line, no cells
    };
    qvtest::window w;
    PageStack* s = w.stack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::scratch dir;
        const std::string script = std::string(c.name) + ".pde", log = std::string(c.name) + ".log";
        dir.write(script, c.script);
        PageJob* job = s->GUIcreatejob(dir.path(script), RUNJOB, nullptr, false);
        PDEThread* t = job->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
        ASSERT_TRUE(qvtest::wait_for(
            [&] { return t->state() == RUN_IDLE && dir.read(log).find("--DONE--") != std::string::npos; }, 60))
            << dir.read(log);
        EXPECT_EQ(t->outcome(), outcome_completed) << dir.read(log);
        // The run made the mesh pane.
        QWidget* mesh = job->problempage->plotpanel->panewindow(0);
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(mesh->isVisible());
        // The pane replays on its change check; give it a moment.
        QImage image;
        ASSERT_TRUE(qvtest::wait_for(
            [&] {
                image = mesh->grab().toImage();
                return dark_pixels(image) > 0;
            },
            5));
        if (const char* shots = std::getenv("QV_SHOT_DIR")) {
            image.scaled(image.size() * 4).save(QString(shots) + "/meshpane_" + c.name + ".png");
            w.main->grab().save(QString(shots) + "/meshpane_window_" + c.name + ".png");
        }
        const double area = double(image.width()) * image.height();
        EXPECT_GT(dark_pixels(image), c.dark * area) << image.width() << "x" << image.height();
        EXPECT_GE(qvtest::coloured_pixels(image), c.coloured * area);
    }
}

// The mesh pane of a problem page on the virtual display: white before the
// first run, and after a run of the plate example it shows the run's mesh
// (its cells painted in the region's colour, the sides and the domain
// outline drawn dark) with the picture's title.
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

}  // namespace

TEST(MeshPane, ARunDrawsItsMeshInTheMeshPane) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("plate.pde", example("plate.pde"));
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* job = s->GUIcreatejob(dir.path("plate.pde"), RUNJOB, nullptr, false);
    ASSERT_TRUE(qvtest::wait_for([&] { return job->problempage->thread()->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
    PDEThread* t = job->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for(
        [&] { return t->state() == RUN_IDLE && dir.read("plate.log").find("--DONE--") != std::string::npos; }, 60))
        << dir.read("plate.log");
    PDEPanel* panel = job->problempage->plotpanel;
    QWidget* mesh = panel->panewindow(0);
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
        image.save(QString(shots) + "/meshpane.png");
        w.main->grab().save(QString(shots) + "/meshpane_window.png");
    }
    // Hundreds of cells: their sides cover a good share of the picture, the paint most of the rest.
    const long area = long(image.width()) * image.height();
    EXPECT_GT(dark_pixels(image), area / 20) << image.width() << "x" << image.height();
    EXPECT_GT(qvtest::coloured_pixels(image), area / 10);
    EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("plate.log");
}

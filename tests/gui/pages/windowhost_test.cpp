// A run in the window feeds its page's status plots through the window's
// run host: once a run has ended the node plot shows its node and cell
// traces, and a time run's time-step plot its steps; a steady run hides
// the time-step plot.
#include "gui/windowjobs.h"
#include "gui/status/sidepanel.h"
#include "gui/status/statusplot.h"

#include <gtest/gtest.h>

namespace {

// The pixels of exactly a trace's colour in a grab of the plot (the traces
// are drawn without smoothing, so a trace gives a run of them).
long pixels_of(QWidget* plot, int trace) {
    const QImage image = plot->grab().toImage();
    const QRgb want = StatusPlot::trace_colours()[std::size_t(trace)].rgb() & 0xffffff;
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xffffff) == want ? 1 : 0;
    return n;
}

const char* steady_script = R"(TITLE 'steady plots'
SELECT order = 1  errlim = 1e-3  ngrid = 4
COORDINATES cartesian2
VARIABLES u
EQUATIONS u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
END
)";

const char* time_script = R"(TITLE 'time plots'
SELECT order = 2  errlim = 1e-3  terrlim = 1e-4  smoothinit = off  ngrid = 4
COORDINATES cartesian2
VARIABLES u
INITIAL VALUES u = sin(pi*x)*sin(pi*y)
EQUATIONS u: div(grad(u)) = dt(u)
BOUNDARIES
    REGION 'square'
        START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 0.05
END
)";

}  // namespace

TEST(WindowRunHost, ARunPaintsItsPagesStatusPlots) {
    QV_NEED_WINDOW();
    struct Case {
        const char* name;
        const char* script;
        bool time;
    };
    const Case cases[] = {{"steady", steady_script, false}, {"time", time_script, true}};
    qvtest::window w;
    PageStack* s = w.stack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::scratch dir;
        const std::string file = std::string(c.name) + ".pde";
        dir.write(file, c.script);
        PageJob* job = s->GUIcreatejob(dir.path(file), RUNJOB, nullptr, false);
        PDEThread* t = job->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
        const std::string log = std::string(c.name) + ".log";
        ASSERT_TRUE(qvtest::wait_for(
            [&] { return t->state() == RUN_IDLE && dir.read(log).find("--DONE--") != std::string::npos; }, 30))
            << dir.read(log);
        QTest::qWait(500);  // the panel's timer brings the plots up to date
        SidePanel* panel = job->problempage->sidepanel;
        StatusPlot* nodes = panel->plot_widget(PLOT_NODES);
        StatusPlot* steps = panel->plot_widget(PLOT_TIMESTEP);
        ASSERT_TRUE(nodes->isVisible());
        if (const char* shots = std::getenv("QV_SHOT_DIR"))
            panel->grab().save(QString(shots) + "/statusplots_" + c.name + ".png");
        // Nodes in the first trace's grey, cells in the second's red.
        EXPECT_GE(pixels_of(nodes, 0), 30);
        EXPECT_GE(pixels_of(nodes, 1), 30);
        EXPECT_EQ(steps->isVisible(), c.time);
        if (c.time) {
            EXPECT_GE(pixels_of(steps, 0), 30);
        }
    }
}

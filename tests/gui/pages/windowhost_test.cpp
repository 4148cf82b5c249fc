// A run in the window feeds its page's status plots through the window's
// run host: once a run has ended the node plot shows its node and cell
// traces, and a time run's time-step plot its steps; a steady run hides
// the time-step plot.  A run in the window reads what the user sees: an
// included script, a data table and a transfer file open in editor pages
// with unsaved changes are saved before the run opens them, whether the
// script and its files are named from their folder or by their full paths.
#include "gui/windowjobs.h"
#include "gui/status/sidepanel.h"
#include "gui/status/statusplot.h"

#include <gtest/gtest.h>

#include <optional>

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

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

namespace {

const char* const main_script =
    "TITLE 'edited files'\n"
    "COORDINATES\n"
    "    cartesian2\n"
    "DEFINITIONS\n"
    "    #INCLUDE 'defs.inc'\n"
    "    tv = TABLE('t.tbl')\n"
    "    TRANSFER('x.dat', f, c)\n"
    "BOUNDARIES\n"
    "    REGION 1\n"
    "        START(0, 0)\n"
    "        LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "    SUMMARY('Files')\n"
    "        REPORT(k) AS 'included'\n"
    "        REPORT(EVAL(tv, 0.5, 0.5)) AS 'tabled'\n"
    "        REPORT(c) AS 'transferred'\n"
    "END\n";

// A transfer file of a field and the constant c = 2 on one triangle.
const char* const transfer_file =
    "Quorvan v600 Transfer File\n\n 2 DIMENSIONS\nX\nY\n 4 BASIS\n 3 DOF\n 2 VARIABLES\nf\nc = 2\n 3 NODES\n"
    " 0 0 0 : 1 1 1 0\n 1 0 1 : 2 1 2 0\n 0 1 2 : 3 1 3 0\n 1 CELLS\n 4 1 2 3 : 1 1 1 0 0 0\n 0 NODES\n";

// Types over the first occurrence of `from` in the page's editor, as a user does.
void retype(PageJob* job, const QString& from, const QString& to) {
    QPlainTextEdit* text = job->editor->editor();
    QTextCursor c = text->document()->find(from);
    ASSERT_FALSE(c.isNull()) << from.toStdString();
    text->setTextCursor(c);
    text->setFocus();
    QTest::keyClicks(text, to);
}

// The lines of the SUMMARY block titled `title` in a run log.
std::string summary(const std::string& log, const std::string& title) {
    std::size_t at = log.rfind("\n" + title + "\n");
    if (at == std::string::npos) return "";
    std::istringstream in(log.substr(at + title.size() + 2));
    std::string out;
    for (std::string line; std::getline(in, line) && line.rfind("  ", 0) == 0;) out += line + "\n";
    return out;
}

// Works in a folder for its life, and returns to where it was.
class working_folder {
public:
    explicit working_folder(const std::filesystem::path& dir) : was_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~working_folder() { std::filesystem::current_path(was_); }

private:
    std::filesystem::path was_;
};

}  // namespace

TEST(WindowRunHost, ARunSavesTheEditorPagesOfTheFilesItReads) {
    QV_NEED_WINDOW();
    qvtest::window w;
    PageStack* s = w.stack();
    // From its folder, as "quorvan main.pde" in a shell names it, the reader
    // names the files relative to it while the pages hold their full paths.
    struct Case { const char* name; bool from_folder; };
    const Case cases[] = {{"full paths", false}, {"from the folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::scratch dir;
        dir.write("main.pde", main_script);
        dir.write("defs.inc", "k = 1\n");
        dir.write("t.tbl", "x 2\n0 1\ndata\n3 3\n");
        dir.write("x.dat", transfer_file);
        std::optional<working_folder> in_folder;
        if (c.from_folder) in_folder.emplace(dir.dir());
        auto name = [&](const char* file) { return c.from_folder ? std::string(file) : dir.path(file); };

        PageJob* defs = s->GUIcreatejob(name("defs.inc"), EDITJOB, nullptr, false);
        PageJob* table = s->GUIcreatejob(name("t.tbl"), EDITJOB, nullptr, false);
        PageJob* transfer = s->GUIcreatejob(name("x.dat"), EDITJOB, nullptr, false);
        retype(defs, "k = 1", "k = 7");
        retype(table, "3 3", "5 5");
        retype(transfer, "c = 2", "c = 4");
        for (PageJob* j : {defs, table, transfer}) EXPECT_TRUE(j->editor->ismodified());
        ASSERT_EQ(dir.read("defs.inc"), "k = 1\n");  // nothing saved yet

        PageJob* run = s->GUIcreatejob(name("main.pde"), RUNJOB, nullptr, false);
        PDEThread* t = run->problempage->thread();
        ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
        w.press(Qt::Key_R, Qt::ControlModifier);  // Run Script
        ASSERT_TRUE(qvtest::wait_for(
            [&] { return t->state() == RUN_IDLE && dir.read("main.log").find("--DONE--") != std::string::npos; }, 20))
            << dir.read("main.log");
        EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("main.log");
        // The run read the edited texts, and the files now hold them.
        EXPECT_EQ(summary(dir.read("main.log"), "Files"),
                  "  included=  7.000000\n  tabled=  5.000000\n  transferred=  4.000000\n")
            << dir.read("main.log");
        EXPECT_EQ(dir.read("defs.inc"), "k = 7\n");
        EXPECT_EQ(dir.read("t.tbl"), "x 2\n0 1\ndata\n5 5\n");
        EXPECT_NE(dir.read("x.dat").find("\nc = 4\n"), std::string::npos);
        for (PageJob* j : {defs, table, transfer}) EXPECT_FALSE(j->editor->ismodified());
        if (const char* shots = std::getenv("QV_SHOT_DIR"))
            w.main->grab().save(QString(shots) + "/saved_before_run_" + QString::number(c.from_folder) + ".png");

        run->problempage->requestclose();
        for (PageJob* j : {defs, table, transfer}) s->GUIclosejob(j);
        ASSERT_TRUE(qvtest::wait_for([&] { return s->countjobs() == 0; }, 20));
    }
}

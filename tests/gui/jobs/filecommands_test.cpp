// The File commands on the virtual display: a chosen name decides the job
// (".pde" anywhere in it a run job, ".pg6" to ".pg3" a view job, ".dxf" a
// conversion whose script opens as a run job, anything else an edit job),
// a new script is the 21-line template, and Save As of an edit job renames
// its tab.
#include "gui/windowjobs.h"

#include <gtest/gtest.h>

#include "gui/viewer/selectlist.h"
#include "gui/viewer/viewthread.h"

namespace {

// A drawing of one region: the square of side 2 on layer "plate".
std::string square_drawing() {
    std::string s = "  0\nSECTION\n  2\nENTITIES\n";
    const double p[5][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};
    for (int k = 0; k < 4; ++k)
        s += "  0\nLINE\n  8\nplate\n 10\n" + std::to_string(p[k][0]) + "\n 20\n" + std::to_string(p[k][1]) +
             "\n 30\n0\n 11\n" + std::to_string(p[k + 1][0]) + "\n 21\n" + std::to_string(p[k + 1][1]) + "\n 31\n0\n";
    return s + "  0\nENDSEC\n  0\nEOF\n";
}

TEST(FileCommands, TheChosenNameDecidesTheJob) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("a.pde.bak", "TITLE 'x'\nEND\n");
    dir.write("notes.txt", "notes\n");
    dir.write("square.dxf", square_drawing());
    qvtest::window w;
    PageStack* s = w.stack();
    struct Case {
        const char* file;
        int kind;
        const char* tab;
    };
    const Case cases[] = {
        {"a.pde.bak", RUNJOB, "a.pde"},  // ".PDE" is found inside the name
        {"notes.txt", EDITJOB, "notes.txt"},
        {"square.dxf", RUNJOB, "square"},  // the converted script
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PageJob* j = s->opensfile(dir.path(c.file));
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->kind, c.kind);
        EXPECT_EQ(j->name, c.tab);
        EXPECT_EQ(s->currentjob(), j);
    }
    // The drawing's script holds its region and runs.
    ASSERT_TRUE(dir.exists("square.pde"));
    EXPECT_NE(dir.read("square.pde").find("plate"), std::string::npos) << dir.read("square.pde");
}

TEST(FileCommands, NewWritesTheTemplateAndSaveAsRenames) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* j = s->newscript(dir.path("model.pde"));
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->kind, RUNJOB);
    EXPECT_EQ(j->name, "model");
    const std::string text = dir.read("model.pde");
    EXPECT_EQ(text, new_script_template);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
    EXPECT_EQ(j->editmode, JOBMODE_EDIT | JOBMODE_IDLE);
    // The template runs as it stands.
    PDEThread* t = j->problempage->thread();
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 10));
    w.press(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() != RUN_IDLE; }, 10));
    ASSERT_TRUE(qvtest::wait_for([&] { return t->state() == RUN_IDLE; }, 60)) << dir.read("model.log");
    EXPECT_EQ(t->outcome(), outcome_completed) << dir.read("model.log");

    // Save As of an edit job: the tab shows the new base name without its extension.
    dir.write("notes.txt", "notes\n");
    PageJob* e = s->opensfile(dir.path("notes.txt"));
    ASSERT_NE(e, nullptr);
    s->saveasjob(e, dir.path("kept.txt"));
    EXPECT_EQ(e->name, "kept");
    EXPECT_EQ(s->tabbar()->tabText(s->tabbar()->currentIndex()), "kept");
    EXPECT_EQ(dir.read("kept.txt"), "notes\n");
    // Save As of an idle run job: a new job for the new script, the old one closes.
    const int before = s->countjobs();
    s->saveasjob(j, dir.path("copy"));
    EXPECT_TRUE(dir.exists("copy.pde"));
    EXPECT_TRUE(qvtest::wait_for([&] { return s->countjobs() == before; }, 10));
    EXPECT_NE(s->findjob(s->currentjob()->tabid), nullptr);
    EXPECT_EQ(s->currentjob()->name, "copy");
}

}  // namespace

// The File commands on the virtual display: a chosen name decides the job
// (".pde" anywhere in it a run job, ".pg6" to ".pg3" a view job, ".dxf" a
// conversion whose script opens as a run job, anything else an edit job),
// a new script is the 21-line template, and Save As of an edit job renames
// its tab.
#include "program/config.h"
#include "program/qvanmain.h"
#include "gui/windowjobs.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFileDialog>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QFontDialog>
#include <QMenu>
#include <QPrintDialog>
#include <QPushButton>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <functional>
#include <memory>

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
        // A drawing's conversion asks for the merge distance: the proposal is taken.
        if (std::string(c.file).find(".dxf") != std::string::npos) qvtest::answer_modal("OK", Qt::Key_Return);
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

namespace {

// The square of side 2 on layer "plate" with a gap of 0.01 at (2, 0): the
// bottom side ends at (2, 0), the right side starts at (2, 0.01).  Joined
// across the gap the path is closed and starts where the drawing does, at
// (0, 0); left open it starts at the gap, at (2, 0.01).
// The drawing is scaled by `scale`.
std::string gap_drawing(double scale) {
    std::string s = "  0\nSECTION\n  2\nENTITIES\n";
    const double p[4][4] = {{0, 0, 2, 0}, {2, 0.01, 2, 2}, {2, 2, 0, 2}, {0, 2, 0, 0}};
    auto at = [scale](double v) { return std::to_string(scale * v); };
    for (const auto& l : p)
        s += "  0\nLINE\n  8\nplate\n 10\n" + at(l[0]) + "\n 20\n" + at(l[1]) + "\n 30\n0\n 11\n" + at(l[2]) +
             "\n 21\n" + at(l[3]) + "\n 31\n0\n";
    return s + "  0\nENDSEC\n  0\nEOF\n";
}

// What the merge question showed.
struct merge_question {
    QString caption, label;
    double value = -1, low = -1, high = -1;
    int decimals = -1;
    bool asked = false;
};

// Answers the next merge question: with `value` (OK), as proposed (value < 0,
// OK), or Cancel.  It waits for the question at most five seconds.
std::shared_ptr<merge_question> answer_merge(double value, bool cancel, int tries = 100) {
    auto seen = std::make_shared<merge_question>();
    auto look = std::make_shared<std::function<void(int)>>();
    *look = [seen, look, value, cancel](int left) {
        QTimer::singleShot(50, [seen, look, value, cancel, left] {
            auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!d) {
                if (left > 0) (*look)(left - 1);
                else *look = nullptr;
                return;
            }
            seen->asked = true;
            seen->caption = d->windowTitle();
            seen->label = d->labelText();
            seen->value = d->doubleValue();
            seen->low = d->doubleMinimum();
            seen->high = d->doubleMaximum();
            seen->decimals = d->doubleDecimals();
            if (cancel) {
                d->reject();
            } else {
                if (value >= 0) d->setDoubleValue(value);
                d->accept();
            }
            *look = nullptr;
        });
    };
    (*look)(tries);
    return seen;
}

}  // namespace

TEST(FileCommands, ADrawingIsJoinedByTheMergeDistanceTheUserEnters) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    qvtest::window w;
    PageStack* s = w.stack();
    struct Case {
        const char* drawing;
        double scale;   // of the drawing: its size is 2 x scale
        double answer;  // < 0: the proposal
        bool cancel;
        const char* start;
    };
    const Case cases[] = {
        {"wide", 1, 0.015, false, "start(0,0)"},              // the gap is joined
        {"proposed", 1, -1, false, "start(2,0.01)"},          // 0.0002 leaves it open
        {"cancelled", 1, -1, true, "start(2,0.01)"},          // Cancel keeps the proposal
        {"narrow", 1, 0.005, false, "start(2,0.01)"},         // below the gap
        {"small", 0.1, -1, false, "start(0.2,0.001)"},        // a proposal of 0.00002 is not shown as 0
        {"small joined", 0.1, 0.0015, false, "start(0,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawing);
        const std::string name = std::string(c.drawing) + ".dxf";
        dir.write(name, gap_drawing(c.scale));
        auto asked = answer_merge(c.answer, c.cancel);
        PageJob* j = s->opensfile(dir.path(name));
        const merge_question& seen = *asked;
        ASSERT_TRUE(seen.asked);
        EXPECT_EQ(seen.caption, "Quorvan DXF Import");
        EXPECT_EQ(seen.label, "Enter a minimum separation for merging points:");
        // 0.0001, 0.000001 and 0.01 x the drawing's size, shown exactly.
        const double size = 2 * c.scale;
        EXPECT_NEAR(seen.value, 0.0001 * size, 1e-12);
        EXPECT_NEAR(seen.low, 0.000001 * size, 1e-12);
        EXPECT_NEAR(seen.high, 0.01 * size, 1e-12);
        EXPECT_GE(seen.decimals, 4);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->kind, RUNJOB);
        const std::string script = dir.read(std::string(c.drawing) + ".pde");
        EXPECT_NE(script.find(c.start), std::string::npos) << script;
        EXPECT_EQ(script.find("start("), script.rfind("start(")) << script;
    }
}

// What a message box showed: its caption and text ("" none yet); stop ends the wait for it.
struct box_seen {
    QString text;
    bool stop = false;
};

// Answers the next message box (not the merge question) with OK; it waits
// for the box at most five seconds, or until stop is set.
std::shared_ptr<box_seen> answer_message_box(int tries = 100) {
    auto seen = std::make_shared<box_seen>();
    auto look = std::make_shared<std::function<void(int)>>();
    *look = [seen, look](int left) {
        QTimer::singleShot(50, [seen, look, left] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (left > 0 && !seen->stop) (*look)(left - 1);
                else *look = nullptr;
                return;
            }
            seen->text = box->windowTitle() + "\n" + box->text();
            QTest::keyClick(box, Qt::Key_Return);
            *look = nullptr;
        });
    };
    (*look)(tries);
    return seen;
}

// A drawing imported again beside its script: the script is kept, the new
// one takes a free name, the window says so, and the new job's tab shows it.
TEST(FileCommands, ADrawingImportedAgainSaysItsNewName) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("square.dxf", square_drawing());
    qvtest::window w;
    PageStack* s = w.stack();
    struct Case {
        const char* script;  // the script the import writes
        const char* told;    // what the window says ("" nothing)
    };
    const Case cases[] = {
        {"square", ""},
        {"square_1", "Quorvan DXF Import\nThe script square.pde exists and is kept:\nthe drawing is converted into square_1.pde"},
        {"square_2", "Quorvan DXF Import\nThe script square.pde exists and is kept:\nthe drawing is converted into square_2.pde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto asked = answer_merge(-1, false);
        auto told = answer_message_box();
        PageJob* j = s->opensfile(dir.path("square.dxf"));
        ASSERT_TRUE(asked->asked);
        ASSERT_NE(j, nullptr);
        QTest::qWait(200);  // a box would have been answered by now
        told->stop = true;
        EXPECT_EQ(told->text.toStdString(), c.told);
        EXPECT_EQ(j->name, c.script);
        EXPECT_EQ(s->currentjob(), j);
        EXPECT_EQ(s->tabbar()->tabText(s->tabbar()->currentIndex()).toStdString(), c.script);
        EXPECT_TRUE(dir.exists(std::string(c.script) + ".pde"));
    }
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

// Clicks the entry of the pop-up menu open now whose text (without '&' and
// what follows a tab) is `text`, once the menu is shown.
void click_menu_entry(const QString& text) {
    qvtest::when_ready(100, [text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        for (QAction* a : menu->actions())
            if (a->text().remove('&').section('\t', 0, 0) == text && a->isEnabled()) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return true;
            }
        menu->close();
        return true;
    });
}

// The Edit and Controls commands of a script job, as a user gives them: Find
// by its shortcut (the text typed into its question), Cut, Undo, Copy, Paste
// and Delete picked in the Edit menu, Show Plots and Show Editor by their
// shortcuts, Font in the Edit menu (kept in the preferences), Print Script
// by its shortcut into a PDF file, and Close by its shortcut with the save
// question declined.
TEST(FileCommands, TheEditMenuAndTheControlsActOnTheScript) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    const std::string script = "TITLE 'edit'\nPLOTS\n  contour(u)\nEND\n";
    dir.write("s.pde", script);
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* j = s->opensfile(dir.path("s.pde"));
    ASSERT_NE(j, nullptr);
    QPlainTextEdit* text = j->editor->text();
    w.main->activateWindow();
    QApplication::setActiveWindow(w.main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.main));
    text->setFocus();
    ASSERT_TRUE(qvtest::wait_for([&] { return QApplication::focusWidget() == text; }, 5));
    auto line = [&](int n) { return text->document()->findBlockByNumber(n - 1).text().toStdString(); };
    auto edit_menu = [&](const QString& entry) {
        click_menu_entry(entry);
        w.main->editmenu->exec(w.main->mapToGlobal(QPoint(100, 100)));
        QTest::qWait(50);
    };

    // Ctrl+F asks for the text and selects it where it is found.
    QString asked;
    qvtest::when_ready(100, [&asked] {
        auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!d) return false;
        asked = d->labelText();
        d->setTextValue("contour");
        QTest::keyClick(d, Qt::Key_Return);
        return true;
    });
    w.press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(asked, "Find What Text:");
    EXPECT_EQ(text->textCursor().selectedText(), "contour");
    EXPECT_EQ(j->editor->cursorline(), 3);

    edit_menu("Cut");
    EXPECT_EQ(line(3), "  (u)");
    edit_menu("Undo");
    EXPECT_EQ(line(3), "  contour(u)");
    // The word is selected again by Find (the last text is proposed), copied and pasted at the end of line 1.
    qvtest::when_ready(100, [] {
        auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!d) return false;
        QTest::keyClick(d, Qt::Key_Return);
        return true;
    });
    j->editor->setcursor(1, 1);
    w.press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(text->textCursor().selectedText(), "contour");
    edit_menu("Copy");
    j->editor->setcursor(1, 13);
    edit_menu("Paste");
    EXPECT_EQ(line(1), "TITLE 'edit'contour");
    QTextCursor c = text->textCursor();
    c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 7);
    text->setTextCursor(c);
    edit_menu("Delete");
    EXPECT_EQ(line(1), "TITLE 'edit'");

    // Show Plots and Show Editor switch the job's page.
    w.press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(j->editmode & JOBMODE_PLOT);
    EXPECT_FALSE(j->editor->isVisible());
    EXPECT_TRUE(j->problempage->isVisible());
    w.press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(j->editmode & JOBMODE_EDIT);
    EXPECT_TRUE(j->editor->isVisible());

    // Font, picked in the Edit menu: the font chosen in its dialog is the editor's and is kept in the preferences.
    const config saved = preferences;
    preferences.path = dir.path("quorvan6.ini");
    qvtest::when_ready(300, [] {
        auto* d = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
        if (!d) return false;
        QFont f = d->currentFont();
        f.setPointSize(17);
        d->setCurrentFont(f);
        QTest::keyClick(d, Qt::Key_Return);
        return true;
    });
    edit_menu("Font");
    EXPECT_EQ(text->font().pointSize(), 17);
    EXPECT_NE(dir.read("quorvan6.ini").find("[EDITFONT] 17 "), std::string::npos) << dir.read("quorvan6.ini");
    preferences = saved;
    EditPage::seteditorfont(EditPage::editorfont());

    // Print Script by Ctrl+P: the print dialog's file gets the script's pages.
    qvtest::when_ready(300, [&dir] {
        auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!d) return false;
        if (auto* file = d->findChild<QLineEdit*>("filename")) file->setText(QString::fromStdString(dir.path("s.pdf")));
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text().remove('&') == "Print") {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        d->reject();
        return true;
    });
    w.press(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(dir.read("s.pdf").rfind("%PDF", 0), 0u);

    // Close asks about the edited script; declined, the file stays as it was and the job goes.
    QString question;
    qvtest::answer_modal("No", Qt::Key_Escape, 50, &question);
    w.press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(qvtest::wait_for([&] { return s->countjobs() == 0; }, 10)) << question.toStdString();
    EXPECT_EQ(dir.read("s.pde"), script);
}

// Answers the modal dialogs as they come, one step each, in order; a step
// tells whether it took the dialog.
class dialog_answers {
public:
    explicit dialog_answers(std::vector<std::function<bool(QWidget*)>> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || next_ >= steps_.size() || w == last_ || !w->isVisible()) return;
            if (steps_[next_](w)) {
                last_ = w;
                ++next_;
            }
        });
        timer_.start(50);
    }
    size_t answered() const { return next_; }

private:
    std::vector<std::function<bool(QWidget*)>> steps_;
    size_t next_ = 0;
    QPointer<QWidget> last_;
    QTimer timer_;
};

// What a file dialog showed when it was answered.
struct file_dialog_seen {
    QString title, filter, folder;
};

// A step that types `path` into a file dialog and presses Return, noting its caption and selected filter.
std::function<bool(QWidget*)> pick_file(const std::string& path, file_dialog_seen* seen) {
    return [path, seen](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d) return false;
        seen->title = d->windowTitle();
        seen->filter = d->selectedNameFilter();
        seen->folder = d->directory().absolutePath();
        auto* name = d->findChild<QLineEdit*>("fileNameEdit");
        if (!name) return false;
        name->setText(QString::fromStdString(path));
        QTest::keyClick(name, Qt::Key_Return);
        return true;
    };
}

// The File menu's dialogs, each command given as a user gives it: Open File
// by Ctrl+O starts with the Scripts filter in the preferences' folder, opens
// the chosen script and keeps its folder in the preferences; DXF
// 2D, picked in the Import submenu, starts with the DXF filter and opens the
// converted drawing; New Script by Ctrl+N asks under its own caption and
// writes the template under the name given, ".pde" added; Open File then
// starts with the Scripts filter again.
TEST(FileCommands, TheFileMenusDialogsOpenWhatIsChosen) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("s.pde", "TITLE 'open me'\nEND\n");
    dir.write("square.dxf", square_drawing());
    qvtest::window w;
    PageStack* s = w.stack();
    w.main->activateWindow();
    QApplication::setActiveWindow(w.main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.main));
    file_dialog_seen open1, dxf, fresh, open2;

    // Without a job the dialog starts in the folder the preferences name; the folder used is kept there.
    const config saved = preferences;
    preferences.dir = (dir.dir() / "sub").string() + "/";
    std::filesystem::create_directories(dir.dir() / "sub");
    {
        dialog_answers answers({pick_file(dir.path("s.pde"), &open1)});
        w.press(Qt::Key_O, Qt::ControlModifier);
        ASSERT_TRUE(qvtest::wait_for([&] { return s->currentjob() && s->currentjob()->name == "s"; }, 10));
        EXPECT_EQ(s->currentjob()->kind, RUNJOB);
        EXPECT_EQ(open1.filter, "Scripts(*.pde)");
        EXPECT_EQ(open1.folder.toStdString(), (dir.dir() / "sub").string());
        EXPECT_EQ(preferences.dir, dir.dir().string() + "/");
    }
    preferences = saved;
    {
        dialog_answers answers({pick_file(dir.path("square.dxf"), &dxf), [](QWidget* m) {
                                    auto* q = qobject_cast<QInputDialog*>(m);
                                    if (q) q->accept();  // the proposed merge distance
                                    return q != nullptr;
                                }});
        // The entry is clicked once the menu has popped up, however long a
        // loaded machine takes to show it; a menu without it is closed.
        QTimer pick;
        pick.setInterval(50);
        QObject::connect(&pick, &QTimer::timeout, [&pick] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            pick.stop();
            for (QAction* a : menu->actions())
                if (a->text().remove('&') == "DXF 2D") {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                    return;
                }
            menu->close();
        });
        pick.start();
        w.main->importmenu->exec(w.main->mapToGlobal(QPoint(100, 100)));
        pick.stop();
        ASSERT_TRUE(qvtest::wait_for([&] { return s->currentjob() && s->currentjob()->name == "square"; }, 10));
        EXPECT_EQ(dxf.filter, "DXF(*.dxf)");
        EXPECT_NE(dir.read("square.pde").find("plate"), std::string::npos) << dir.read("square.pde");
    }
    {
        dialog_answers answers({pick_file(dir.path("fresh"), &fresh)});
        w.press(Qt::Key_N, Qt::ControlModifier);
        ASSERT_TRUE(qvtest::wait_for([&] { return s->currentjob() && s->currentjob()->name == "fresh"; }, 10));
        EXPECT_EQ(fresh.title, "--- CREATE what New File? ---");
        EXPECT_EQ(dir.read("fresh.pde"), new_script_template);
    }
    {
        dialog_answers answers({[&open2](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            if (!d) return false;
            open2.filter = d->selectedNameFilter();
            d->reject();
            return true;
        }});
        w.press(Qt::Key_O, Qt::ControlModifier);
        EXPECT_TRUE(qvtest::wait_for([&] { return answers.answered() == 1; }, 10));
        EXPECT_EQ(open2.filter, "Scripts(*.pde)");
    }
    EXPECT_EQ(s->countjobs(), 3);
}

TEST(FileCommands, SaveAsAnswersItsShortcutInTheEditor) {
    QV_NEED_WINDOW();
    qvtest::scratch dir;
    dir.write("notes.txt", "first line\nsecond line\n");
    qvtest::window w;
    PageStack* s = w.stack();
    PageJob* e = s->opensfile(dir.path("notes.txt"));
    ASSERT_NE(e, nullptr);
    QPlainTextEdit* text = e->editor->text();
    w.main->activateWindow();
    QApplication::setActiveWindow(w.main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.main));
    text->setFocus();
    ASSERT_TRUE(qvtest::wait_for([&] { return QApplication::focusWidget() == text; }, 5));
    // Ctrl+A in the editor selects the text, as editors do.
    w.press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(text->textCursor().selectedText().size(), QString("first line\nsecond line\n").size());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Ctrl+Shift+S, the shortcut the File menu shows, opens Save As from the editor; the name typed is saved.
    // The dialog is answered once it is open and has listed its folder, however long a slow
    // build takes: the dialog fills its file name box with the current file when the folder
    // has loaded, which may come after the typing; the name must then stand for a tick.  A question the dialog's answer raises (the file exists) is refused, so a
    // wrong name fails the test instead of hanging it.
    QString shown;
    QTimer answer;
    answer.setInterval(50);
    const QString wanted = QString::fromStdString(dir.path("renamed.txt"));
    int stood = 0;
    bool typed = false;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->reject();
            return;
        }
        auto* d = qobject_cast<QFileDialog*>(modal);
        if (!d || typed) return;
        shown = d->windowTitle();
        // Typed once the folder's files are listed, after which the dialog leaves the box alone.
        auto* list = d->findChild<QAbstractItemView*>("listView");
        if (!list || !list->model() || list->model()->rowCount(list->rootIndex()) == 0) return;
        auto* name = d->findChild<QLineEdit*>("fileNameEdit");
        if (!name) return;
        // Typed with the box focused, as a user's typing is: only then does the dialog drop the
        // listed file it had selected, which would otherwise be its answer.  Without a window
        // manager the dialog is not made active by being shown, so the test activates it as a
        // user's click would.
        if (!name->hasFocus()) {
            d->activateWindow();
            QApplication::setActiveWindow(d);
            name->setFocus();
            stood = 0;
            return;
        }
        if (name->text() != wanted) {
            name->setText(wanted);
            stood = 0;
            return;
        }
        for (const QModelIndex& row : list->selectionModel()->selectedRows())
            if (row.data().toString() != "renamed.txt") {
                list->selectionModel()->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
                stood = 0;
            }
        if (++stood < 2) return;
        typed = true;
        QTest::keyClick(name, Qt::Key_Return);
    });
    answer.start();
    w.press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(qvtest::wait_for([&] { return dir.exists("renamed.txt"); }, 5)) << "Save As did not open";
    EXPECT_EQ(dir.read("renamed.txt"), "first line\nsecond line\n");
    EXPECT_EQ(e->name, "renamed");
    EXPECT_EQ(w.main->saveasact->shortcut().toString(QKeySequence::NativeText), "Ctrl+Shift+S");
}

}  // namespace

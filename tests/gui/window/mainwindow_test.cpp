// The main window: its place on the screen from the preference record, the
// commands that the job's button bits enable, the shortcuts, the icons'
// grey disabled forms and the Help command's box.
#include <gtest/gtest.h>

// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "program/config.h"
#include "program/qvanmain.h"
#include "gui/dialogs/dialoghost.h"
#include "gui/jobs/pagestack.h"
#include "gui/window/about.h"
#include "gui/window/mainwindow.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "gui/xdisplay.h"

namespace {

config window_prefs(int x, int y, int w, int h) {
    config c;
    c.window_x = x, c.window_y = y, c.window_width = w, c.window_height = h;
    return c;
}

// The preference record's window fields on a 1280 x 1024 screen, and the
// window shown on the virtual display's screen of that size.
TEST(MainWindow, PlacesItselfFromThePreferences) {
    QV_NEED_WINDOW();
    struct Case { const char* what; int x, y, w, h; QRect expected; };
    const Case cases[] = {
        {"WINDOW 0 0 0 0: the screen less 3 left, 7 right, 5 top, 25 bottom", 0, 0, 0, 0, {3, 5, 1270, 994}},
        {"a width of 100 counts as never saved", 400, 300, 100, 500, {3, 5, 1270, 994}},
        {"width 5000 and x 2000 are kept on the screen", 2000, 40, 5000, 600, {1180, 40, 1270, 600}},
        {"height 50 becomes 100", 50, 60, 400, 50, {50, 60, 400, 100}},
        {"a negative corner comes back to 3, 5", -40, -40, 300, 200, {3, 5, 300, 200}},
        {"y beyond the screen stops 100 above its foot", 10, 5000, 300, 4000, {10, 924, 300, 994}},
    };
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 1024));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config prefs = window_prefs(c.x, c.y, c.w, c.h);
        EXPECT_EQ(MainWindow::placement(prefs, QRect(0, 0, 1280, 1024)), c.expected);
        preferences = prefs;
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_EQ(QRect(w.pos(), w.size()), c.expected);
        // What the window was given is what it would write back.
        EXPECT_EQ(QRect(preferences.window_x, preferences.window_y, preferences.window_width,
                        preferences.window_height),
                  c.expected);
    }
    preferences = config();
}

TEST(MainWindow, TheJobsBitsEnableTheirCommands) {
    QV_NEED_WINDOW();
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Each command group and its bit.
    struct Group { const char* what; int bit; std::vector<std::function<bool()>> enabled; };
    const Group groups[] = {
        {"run", BUTTON_RUN, {[&] { return w.runact->isEnabled(); }, [&] { return w.domainact->isEnabled(); }}},
        {"stop",
         BUTTON_STOP,
         {[&] { return w.stopid->isEnabled(); }, [&] { return w.stopmenubutton->isEnabled(); },
          [&] { return w.stopbutton->isEnabled(); }}},
        {"modify", BUTTON_MODIFY, {[&] { return w.modifyact->isEnabled(); }}},
        {"show", BUTTON_SHOW, {[&] { return w.showact->isEnabled(); }}},
        {"edit", BUTTON_EDIT, {[&] { return w.editid->isEnabled(); }, [&] { return w.editmenubutton->isEnabled(); }}},
        {"view", BUTTON_VIEW, {[&] { return w.viewid->isEnabled(); }}},
        {"print", BUTTON_PRINT, {[&] { return w.printact->isEnabled(); }}},
        {"save", BUTTON_SAVE, {[&] { return w.saveact->isEnabled(); }, [&] { return w.saveasact->isEnabled(); }}},
    };
    const int states[] = {0, BUTTON_RUN, BUTTON_STOP | BUTTON_SHOW, BUTTON_RUN | BUTTON_MODIFY | BUTTON_SAVE,
                          BUTTON_EDIT | BUTTON_VIEW | BUTTON_PRINT, 255, 0};
    for (int bits : states) {
        w.setbuttonstate(bits);
        for (const Group& g : groups) {
            SCOPED_TRACE(std::to_string(bits) + " " + g.what);
            for (const auto& on : g.enabled) EXPECT_EQ(on(), (bits & g.bit) != 0);
        }
        // Commands outside the bits are never touched.
        EXPECT_TRUE(w.newact->isEnabled());
        EXPECT_TRUE(w.openact->isEnabled());
        EXPECT_TRUE(w.exitact->isEnabled());
        EXPECT_FALSE(w.nextact->isEnabled());  // the job stack enables the View menu's commands for view jobs
    }
    // The same bits again change nothing, even what was changed by hand since.
    w.setbuttonstate(BUTTON_RUN);
    w.runact->setEnabled(false);
    w.setbuttonstate(BUTTON_RUN);
    EXPECT_FALSE(w.runact->isEnabled());
    // A greyed command shows its grey icon: the run icon's green is gone.
    w.setbuttonstate(0);
    QImage on = w.runact->icon().pixmap(16, 16, QIcon::Normal).toImage();
    QImage off = w.runact->icon().pixmap(16, 16, QIcon::Disabled).toImage();
    EXPECT_GT(qvtest::coloured_pixels(on), 30);
    EXPECT_EQ(qvtest::coloured_pixels(off), 0);
    QImage shot = w.grab().toImage();
    shot.save("/tmp/w-window/mainwindow.png");
    EXPECT_TRUE(qvtest::has_content(shot));
}

TEST(MainWindow, CommandsHaveTheirShortcutsAndMenus) {
    QV_NEED_WINDOW();
    MainWindow w;
    struct Case { QAction* action; const char* text; const char* keys; };
    const Case cases[] = {
        {w.newact, "&New Script", "Ctrl+N"},      {w.saveasact, "Save &As...", "Ctrl+Shift+S"},
        {w.closeact, "&Close", "Ctrl+W"},          {w.deleteact, "&Delete", "Del"},
        {w.runact, "&Run Script", "Ctrl+R"},       {w.showact, "Show &Plots", "Ctrl+L"},
        {w.helpact, "&Help", "Ctrl+H"},            {w.nextact, "&Next Frame", "Ctrl+Shift+N"},
        {w.framedelayact, "Frame &Delay", "Ctrl+Shift+D"}, {w.viewfileact, "&View File", "Ctrl+Shift+V"},
        {w.exitact, "E&xit", ""},                  {w.stop0act, "Stop Now!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.action->text(), c.text);
        EXPECT_EQ(c.action->shortcut().toString(), c.keys);
    }
    // Save As keeps Ctrl+A where the editor does not take it.
    EXPECT_EQ(w.saveasact->shortcuts().size(), 2);
    EXPECT_EQ(w.saveasact->shortcuts().value(1).toString(), "Ctrl+A");
    // No two commands share a shortcut, but for Save As and Stop Movie, which a job never has both of
    // (only a view job plays a movie, and it has nothing to save): the job's bits and the View menu show it.
    QList<QAction*> all = w.actions();
    for (int i = 0; i < all.size(); ++i)
        for (int j = i + 1; j < all.size(); ++j)
            for (const QKeySequence& k : all[i]->shortcuts()) {
                if (k.isEmpty() || !all[j]->shortcuts().contains(k)) continue;
                const bool exclusive = (all[i] == w.saveasact && all[j] == w.stopmovieact) ||
                                       (all[j] == w.saveasact && all[i] == w.stopmovieact);
                EXPECT_TRUE(exclusive) << all[i]->text().toStdString() << " and " << all[j]->text().toStdString();
            }
    EXPECT_EQ(w.stopmovieact->shortcut().toString(), "Ctrl+Shift+S");
    for (int bits : {0, 255, BUTTON_VIEW | BUTTON_STOP}) {
        w.setbuttonstate(bits);
        EXPECT_FALSE(w.saveasact->isEnabled() && w.stopmovieact->isEnabled()) << bits;
    }
    // The Stop menu ends with "Dump for Restart"; Help ends with "About Quorvan".
    EXPECT_EQ(w.dumpcheck->text(), "Dump for Restart");
    EXPECT_EQ(w.helpmenu->actions().last()->text(), "About Quorvan");
    QStringList pane;
    for (QAction* a : w.panemenu->actions()) pane << a->text();
    EXPECT_EQ(pane.join(","), "Maximize,Restore,Print,Export,Rotate");
    EXPECT_EQ(w.windowTitle().left(8), "Quorvan ");
}

// Stands in for the desktop's handler of local files: keeps what it was asked to open.
class file_handler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST(MainWindow, HelpOpensTheWindowGuide) {
    QV_NEED_WINDOW();
    window_dialogs::start();
    file_handler handler;
    QDesktopServices::setUrlHandler("file", &handler, "open");
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // A box in its place (the old "Direct your browser" one, say) is noted and closed.
    QString seen;
    QTimer::singleShot(100, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = box->windowTitle() + "|" + box->text();
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    EXPECT_TRUE(w.helpact->isEnabled()) << w.helpact->toolTip().toStdString();
    QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_H));
    ASSERT_EQ(handler.opened.size(), 1) << seen.toStdString();
    EXPECT_EQ(seen, "");
    const QString page = handler.opened[0].toLocalFile();
    EXPECT_TRUE(page.endsWith("/docs/window.md")) << page.toStdString();
    EXPECT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
    QDesktopServices::unsetUrlHandler("file");
    window_dialogs::stop();
    // A program with no documents near it finds none (and greys Help).
    EXPECT_EQ(MainWindow::help_document("/proc/self"), "");
    const QString root = QDir::cleanPath(QFileInfo(page).absolutePath() + "/..");
    EXPECT_EQ(QFileInfo(MainWindow::help_document(root + "/build")).canonicalFilePath(),
              QFileInfo(page).canonicalFilePath());
}

}  // namespace

#include "mainwindow_test.moc"

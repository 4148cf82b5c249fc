// The main window.
// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "base/runtime/progident.h"
#include "program/qvanmain.h"
#include "program/tasklist.h"
#include "status/dialog.h"
#include "gui/window/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QMenuBar>
#include <QScreen>
#include <QWidgetAction>

#include <algorithm>

#include "gui/jobs/pagestack.h"
#include "gui/window/about.h"
#include "gui/window/icons.h"

// Set by the constructor before it builds any child and cleared by the destructor.
MainWindow* mainwindow = nullptr;

namespace {

// One action of the table: its text, shortcut, icon and where its activation goes.
QAction* make(QMainWindow* w, QAction*& slot, const char* text, const QKeySequence& key, const QIcon& icon = {}) {
    // The slot is a reference to one of the window's action members, so this line fills that
    // member. The window is the action's parent and deletes it.
    slot = new QAction(icon, QString::fromUtf8(text), w);
    // An empty key sequence means the command has no shortcut.
    if (!key.isEmpty()) slot->setShortcut(key);
    // The menu bar is hidden: the window itself holds every action so that its shortcut works.
    w->addAction(slot);
    return slot;
}

// Adds a button that opens the given menu. The bar shows buttons in the order of the calls. The
// result is needed only where the button's state is changed later.
QToolButton* menubutton(QToolBar* bar, QMenu* menu, const char* text, const char* tip) {
    auto* b = new QToolButton(bar);
    b->setText(QString::fromUtf8(text));
    b->setToolTip(QString::fromUtf8(tip));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setMenu(menu);
    // A press anywhere on the button opens the menu at once; the button has no action of its own.
    b->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(b);
    return b;
}

}  // namespace

// The order of the steps matters: the actions connect to the job stack, the menus take the
// actions, the tool bars take both, and the button state touches objects from all of them.
MainWindow::MainWindow() {
    mainwindow = this;
    setObjectName("MainWindow");
    setWindowTitle(QString::fromUtf8(product_identity::product_name.c_str()) + " " +
                   QString::fromUtf8(product_identity::version.c_str()));
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a 1024 by 768 rectangle stands in, so that placement still has
    // limits to work with.
    QRect place = placement(preferences, screen ? screen->geometry() : QRect(0, 0, 1024, 768));
    move(place.topLeft());
    resize(place.size());
    QApplication::setWindowIcon(QIcon(draw_image(icon_image::window)));
    setWindowIcon(QApplication::windowIcon());
    QFont font = QApplication::font();
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setPixelSize(12);
    // Set for the whole application before the children are built, so that they start with it and
    // makemenus can derive its bold font from it.
    QApplication::setFont(font);

    pagestack = new PageStack(this);
    setCentralWidget(pagestack);
    setstretch(pagestack, 1, 1, false);

    // The job tabs: Show Editor's image for a run job, Run Script's for a running one,
    // Show Plots' for a view job, New Script's for an edit job; grey for a tab not in front.
    const icon_image tabimages[4] = {icon_image::editor, icon_image::run, icon_image::plots, icon_image::new_script};
    for (int k = 0; k < 4; ++k) {
        QPixmap normal = draw_image(tabimages[k]);
        // Each kind fills two neighbouring entries in the order of tab_icon_index: for a running
        // job k is 1, so entry 2 is the current tab and entry 3 the greyed one. The table above
        // must keep the order of that enum.
        tabicons[2 * k] = QIcon(normal);
        tabicons[2 * k + 1] = QIcon(greyed(normal));
    }
    makeactions();
    makemenus();
    maketoolbars();
    // The size equals that of the background image in icons.cpp; change both together.
    about = new About(this, "About", 480, 200);
    // The remembered state starts at -1, so these zero bits are really applied, and the
    // bit-controlled commands start disabled.
    setbuttonstate(0);
}

MainWindow::~MainWindow() {
    // The test keeps a window that is no longer the registered one from clearing another's
    // pointer.
    if (mainwindow == this) mainwindow = nullptr;
}

// On a 1024 by 768 screen at the origin, a saved 2000 by 900 window at (1500, -20) becomes 1014 by
// 738 at (924, 5). Size and position are limited separately, so the window may run past the right
// or bottom edge.
QRect MainWindow::placement(const config& prefs, const QRect& screen) {
    const int W = screen.width(), H = screen.height();
    // The saved width alone decides; with a small one the other three saved fields are ignored.
    if (prefs.window_width <= 100) return {screen.left() + 3, screen.top() + 5, W - 10, H - 30};
    // The lower limit is applied last, so on a very small screen 100 wins over the screen's width.
    int w = std::max(100, std::min(W - 10, prefs.window_width));
    int h = std::max(100, std::min(H - 30, prefs.window_height));
    // Stopping 100 pixels short of the far edge leaves part of the window within reach of the
    // mouse.
    int x = std::max(3, std::min(W - 100, prefs.window_x));
    int y = std::max(5, std::min(H - 100, prefs.window_y));
    return {x, y, w, h};
}

// Creates every command and connects it. It needs the job stack to exist, and it must run before
// the menus and tool bars, which add these pointers.
void MainWindow::makeactions() {
    PageStack* ps = pagestack;
    // Connects an action to a slot of the job stack. The stack is the receiver, so Qt drops the
    // connection when the stack is destroyed.
    auto to = [ps](QAction* a, void (PageStack::*slot)()) { QObject::connect(a, &QAction::triggered, ps, slot); };
    using K = QKeySequence;
    to(make(this, importdxfact, "&DXF 2D", K()), &PageStack::importdxf);
    to(make(this, newact, "&New Script", K(Qt::CTRL | Qt::Key_N), icon_set(icon_image::new_script)),
       &PageStack::newfile);
    to(make(this, openact, "&Open File", K(Qt::CTRL | Qt::Key_O), icon_set(icon_image::open)), &PageStack::openfile);
    to(make(this, saveact, "&Save Script", K(Qt::CTRL | Qt::Key_S), icon_set(icon_image::save)),
       &PageStack::savefile);
    to(make(this, saveasact, "Save &As...", K(Qt::CTRL | Qt::Key_A)), &PageStack::saveasfile);
    // The editor takes Ctrl+A as Select All: Ctrl+Shift+S reaches Save As there, and the menu shows it.
    // Stop Movie has it too; the two are never enabled together (a view job has nothing to save).
    saveasact->setShortcuts({K(Qt::CTRL | Qt::SHIFT | Qt::Key_S), K(Qt::CTRL | Qt::Key_A)});
    to(make(this, closeact, "&Close", K(Qt::CTRL | Qt::Key_W)), &PageStack::closefile);
    to(make(this, undoact, "&Undo\t", K(Qt::CTRL | Qt::Key_Z)), &PageStack::undobutton);
    to(make(this, cutact, "Cu&t", K(Qt::CTRL | Qt::Key_X)), &PageStack::cutbutton);
    to(make(this, copyact, "&Copy", K(Qt::CTRL | Qt::Key_C)), &PageStack::copybutton);
    to(make(this, pasteact, "&Paste", K(Qt::CTRL | Qt::Key_V)), &PageStack::pastebutton);
    to(make(this, deleteact, "&Delete", K(Qt::Key_Delete)), &PageStack::deletebutton);
    to(make(this, findact, "&Find", K(Qt::CTRL | Qt::Key_F)), &PageStack::findbutton);
    to(make(this, fontact, "Font", K()), &PageStack::fontbutton);
    to(make(this, printact, "&Print Script", K(Qt::CTRL | Qt::Key_P), icon_set(icon_image::print)),
       &PageStack::printbutton);
    to(make(this, stop0act, "Stop Now!", K()), &PageStack::stop0button);
    to(make(this, stop1act, "Stop Step Cuts", K()), &PageStack::stop1button);
    to(make(this, stop2act, "Stop Iteration", K()), &PageStack::stop2button);
    to(make(this, stop3act, "Stop Grids", K()), &PageStack::stop3button);
    to(make(this, pauseact, "Pause", K()), &PageStack::pausebutton);
    to(make(this, domainact, "&Domain Review", K(Qt::CTRL | Qt::Key_D), icon_set(icon_image::domain)),
       &PageStack::domainbutton);
    to(make(this, runact, "&Run Script", K(Qt::CTRL | Qt::Key_R), icon_set(icon_image::run)), &PageStack::runbutton);
    to(make(this, modifyact, "Show &Editor", K(Qt::CTRL | Qt::Key_E), icon_set(icon_image::editor)),
       &PageStack::modifybutton);
    to(make(this, showact, "Show &Plots", K(Qt::CTRL | Qt::Key_L), icon_set(icon_image::plots)),
       &PageStack::showbutton);
    make(this, helpact, "&Help", K(Qt::CTRL | Qt::Key_H), icon_set(icon_image::help));
    // Help and Exit bypass the helper above because the window handles them itself.
    connect(helpact, &QAction::triggered, this, &MainWindow::helpbutton);
    // Looked up once, while the window is built; the action is not enabled again if the documents
    // appear later.
    if (help_document(QCoreApplication::applicationDirPath()).isEmpty()) {
        helpact->setEnabled(false);
        helpact->setToolTip("Help: the documents (docs/window.md) are not installed beside the program");
    }
    const auto CS = Qt::CTRL | Qt::SHIFT;
    to(make(this, nextact, "&Next Frame", K(CS | Qt::Key_N)), &PageStack::nextbutton);
    to(make(this, backact, "&Back", K(CS | Qt::Key_B)), &PageStack::backbutton);
    to(make(this, restartact, "&Restart", K(CS | Qt::Key_R)), &PageStack::restartbutton);
    to(make(this, endact, "&Last Frame", K(CS | Qt::Key_L)), &PageStack::endbutton);
    to(make(this, selectact, "Select &Frame", K(CS | Qt::Key_F)), &PageStack::selectbutton);
    to(make(this, movieact, "&Movie", K(CS | Qt::Key_M)), &PageStack::moviebutton);
    to(make(this, exmovieact, "&Export Movie", K(CS | Qt::Key_E)), &PageStack::exmoviebutton);
    // Ctrl+Shift and a letter of the text, as the other View commands; M is the Movie's.
    to(make(this, framedelayact, "Frame &Delay", K(CS | Qt::Key_D)), &PageStack::framedelaybutton);
    to(make(this, stopmovieact, "&Stop Movie", K(CS | Qt::Key_S)), &PageStack::stopmoviebutton);
    to(make(this, viewfileact, "&View File", K(CS | Qt::Key_V)), &PageStack::viewfile);
    make(this, exitact, "E&xit", K());
    connect(exitact, &QAction::triggered, this, &MainWindow::exitbutton);
}

// The menus hold the same action objects as the tool bars, so enabling or disabling a command once
// shows everywhere.
void MainWindow::makemenus() {
    importmenu = new QMenu("&Import...", this);
    importmenu->addAction(importdxfact);
    filemenu = new QMenu("&File", this);
    filemenu->addActions({newact, openact, saveact, saveasact, closeact});
    filemenu->addSeparator();
    filemenu->addMenu(importmenu);
    filemenu->addAction(viewfileact);
    filemenu->addSeparator();
    filemenu->addAction(exitact);

    editmenu = new QMenu("&Edit", this);
    editmenu->addAction(undoact);
    editmenu->addSeparator();
    editmenu->addActions({cutact, copyact, pasteact, deleteact});
    editmenu->addSeparator();
    editmenu->addAction(findact);
    editmenu->addSeparator();
    editmenu->addActions({fontact, printact});
    // The signal comes just before the menu appears, which lets the job stack bring the items up
    // to date each time.
    connect(editmenu, &QMenu::aboutToShow, pagestack, &PageStack::buildeditmenu);

    stopmenu = new QMenu("&Stop", this);
    stopmenu->addActions({stop0act, stop1act, stop2act, stop3act, pauseact});
    dumpcheck = new QCheckBox("Dump for Restart", stopmenu);
    auto* dumpitem = new QWidgetAction(stopmenu);
    // The widget action puts a real check box into the menu and takes ownership of it. The pointer
    // in dumpcheck gives access to its state.
    dumpitem->setDefaultWidget(dumpcheck);
    stopmenu->addAction(dumpitem);
    connect(stopmenu, &QMenu::aboutToShow, pagestack, &PageStack::buildstopmenu);
    // The Stop menu also reports its closing, so opening and closing reach the job stack as a
    // pair.
    connect(stopmenu, &QMenu::aboutToHide, pagestack, &PageStack::exitstopmenu);

    controlsmenu = new QMenu("&Controls", this);
    controlsmenu->addActions({domainact, runact, modifyact, showact});

    viewmenu = new QMenu("&View", this);
    viewmenu->addActions({nextact, backact, restartact, endact, selectact});
    viewmenu->addSeparator();
    viewmenu->addActions({movieact, exmovieact, framedelayact, stopmovieact});
    viewmenu->addSeparator();
    viewmenu->addAction(viewfileact);
    connect(viewmenu, &QMenu::aboutToShow, pagestack, &PageStack::buildviewmenu);
    // The job stack enables the frame commands for view jobs; View File applies always.
    for (QAction* a : {nextact, backact, restartact, endact, selectact, movieact, exmovieact, framedelayact,
                       stopmovieact})
        a->setEnabled(false);

    helpmenu = new QMenu("Help", this);
    helpmenu->addAction(helpact);
    helpmenu->addSeparator();
    connect(helpmenu->addAction("About Quorvan"), &QAction::triggered, this, &MainWindow::aboutbutton);

    // The panes' context menus act on the chosen item's position.
    panemenu = new QMenu(this);
    // Nothing is connected to these items here. Because they are told apart by position, adding or
    // reordering one changes what the others mean.
    for (const char* item : {"Maximize", "Restore", "Print", "Export", "Rotate"}) panemenu->addAction(item);
    viewpanemenu = new QMenu(this);
    viewpanemenu->addActions({nextact, backact, restartact, endact});
    viewpanemenu->addSeparator();
    viewpanemenu->addActions({movieact, exmovieact, framedelayact, stopmovieact});
    viewpanemenu->addSeparator();
    // Separators count in a menu's action list: here Maximize has index 10, after eight commands
    // and two separators, while in the other pane menu it has index 0.
    for (const char* item : {"Maximize", "Restore", "Print", "Export"}) viewpanemenu->addAction(item);

    QMenuBar* bar = menuBar();
    QFont bold = QApplication::font();
    bold.setWeight(QFont::Bold);
    bar->setFont(bold);
    bar->addMenu(filemenu);
    // Adding a menu returns the action that stands for it in the bar. Four of these are kept, so
    // that a whole menu can be enabled or disabled through one.
    controlsid = bar->addMenu(controlsmenu);
    viewid = bar->addMenu(viewmenu);
    stopid = bar->addMenu(stopmenu);
    editid = bar->addMenu(editmenu);
    bar->addMenu(helpmenu);
    // The bar is built in full although it is hidden; the first tool bar offers the same menus as
    // buttons.
    bar->hide();
}

// The first bar carries the menus as buttons, the second the commands used most directly. Both
// need the finished actions and menus.
void MainWindow::maketoolbars() {
    menutools = new QToolBar("Menu", this);
    menutools->setObjectName("actions");
    addToolBar(menutools);
    menubutton(menutools, filemenu, "&File", "Open Script");
    menubutton(menutools, controlsmenu, "&Controls", "Controls");
    menubutton(menutools, viewmenu, "&View", "View Stored Graphics");
    // The Stop and Edit buttons are kept because setbuttonstate changes them.
    stopmenubutton = menubutton(menutools, stopmenu, "&Stop", " Stop Execution");
    editmenubutton = menubutton(menutools, editmenu, "&Edit", "Edit Controls");
    menubutton(menutools, helpmenu, "Help", "Help");

    actiontools = new QToolBar("Actions", this);
    actiontools->setObjectName("actions");
    addToolBar(actiontools);
    actiontools->addActions({newact, openact, saveact, saveasact, printact});
    actiontools->addSeparator();
    actiontools->addActions({domainact, runact});
    // Stop is a button rather than an action because it opens a menu. It shares that menu with the
    // first bar's button, so the job stack's show and hide handlers serve both.
    stopbutton = new QToolButton(actiontools);
    stopbutton->setObjectName("Stop");
    stopbutton->setIcon(icon_set(icon_image::stop));
    // Matches the stop image's own 22 by 20 pixels, so it is not scaled.
    stopbutton->setIconSize(QSize(22, 20));
    stopbutton->setToolTip(" Stop Execution");
    stopbutton->setMenu(stopmenu);
    stopbutton->setPopupMode(QToolButton::InstantPopup);
    actiontools->addWidget(stopbutton);
    actiontools->addSeparator();
    actiontools->addActions({modifyact, showact, helpact});
}

// One bit may drive several objects: the run bit covers Run Script and Domain Review, the save bit
// both save commands. Commands without a line here, such as Close, are not touched.
void MainWindow::setbuttonstate(int bits) {
    // Because equal bits return early, a state set directly on one of these objects elsewhere is
    // not corrected until the bits change.
    if (bits == laststate_) return;
    laststate_ = bits;
    auto on = [bits](int bit) { return (bits & bit) != 0; };
    runact->setEnabled(on(BUTTON_RUN));
    domainact->setEnabled(on(BUTTON_RUN));
    stopid->setEnabled(on(BUTTON_STOP));
    stopmenubutton->setEnabled(on(BUTTON_STOP));
    stopbutton->setEnabled(on(BUTTON_STOP));
    modifyact->setEnabled(on(BUTTON_MODIFY));
    showact->setEnabled(on(BUTTON_SHOW));
    editid->setEnabled(on(BUTTON_EDIT));
    editmenubutton->setEnabled(on(BUTTON_EDIT));
    viewid->setEnabled(on(BUTTON_VIEW));
    printact->setEnabled(on(BUTTON_PRINT));
    saveact->setEnabled(on(BUTTON_SAVE));
    saveasact->setEnabled(on(BUTTON_SAVE));
}

// Replaces the widget's whole size policy. A layout shares space by the stretch factors:
// neighbours with 1 and 3 get about a quarter and three quarters.
void MainWindow::setstretch(QWidget* w, int hstretch, int vstretch, bool hfw) {
    QSizePolicy p(QSizePolicy::Expanding, QSizePolicy::Expanding);
    p.setHorizontalStretch(hstretch);
    p.setVerticalStretch(vstretch);
    p.setHeightForWidth(hfw);
    w->setSizePolicy(p);
}

// The texts and position are set before the box is shown, so it does not appear unfilled or jump.
// Raising it puts it above the job stack, a sibling that would otherwise cover it.
void MainWindow::aboutbutton() {
    if (!about) return;
    about->settexts();
    about->centre();
    about->show();
    about->raise();
}

QString MainWindow::help_document(const QString& program_dir) {
    // The source tree's docs/ above the build folder (build/, build/tests/), else an installed share/quorvan/docs/.
    QDir dir(program_dir);
    // Looks in the program's folder and up to three above it. From build/tests/ the source tree's
    // guide is found on the third pass; from an installed bin folder the share path is found on
    // the second.
    for (int up = 0; up < 4; ++up) {
        for (const char* at : {"docs/window.md", "share/quorvan/docs/window.md"}) {
            // A folder of that name or an unreadable file does not count, so the search goes on.
            const QFileInfo f(dir.filePath(at));
            if (f.isFile() && f.isReadable()) return f.absoluteFilePath();
        }
        // Stops early when there is no parent folder to move to.
        if (!dir.cdUp()) break;
    }
    return QString();
}

void MainWindow::helpbutton() {
    // Searched again on each use, so documents removed since the start lead to a message instead
    // of a failed opening.
    const QString page = help_document(QCoreApplication::applicationDirPath());
    if (page.isEmpty()) {
        Dialog::warningmsg("Help", "The documents (docs/window.md) are not installed beside the program.");
        return;
    }
    // The desktop's handler of the page's kind shows it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        Dialog::warningmsg("Help", ("No program to show the help was found: open " + page.toStdString() +
                                    " (and the other pages beside it).")
                                       .c_str());
}

// Serves both the Exit command and the window's close button. It only queues the request, so the
// jobs are still open when it returns.
void MainWindow::exitbutton() {
    if (about) about->hide();
    // Deferred: the jobs close at the next pass of the task loop, not inside this event.
    task_list().push(TASK_CLOSEALL, nullptr);
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    // Both x and y include the window frame, as move does in the constructor, so a saved position
    // comes back without drifting by the frame's width.
    preferences.window_x = x();
    preferences.window_y = y();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    // Width and height leave out the frame, matching the resize call in the constructor. Only the
    // preference record in memory is updated here.
    preferences.window_width = width();
    preferences.window_height = height();
    QMainWindow::resizeEvent(e);
    // The box does not follow the window's size by itself, and it may not exist yet when a resize
    // arrives.
    if (about) about->centre();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The window stays until the main loop ends, after every job has closed.
    e->ignore();
    // The close request takes the same deferred route as the Exit command; accepting the event
    // instead would hide the window while jobs were still open.
    exitbutton();
}

// The program's one top-level window.
//
// MainWindow holds every user command as an action (with its shortcut and,
// for the main ones, an icon with a greyed image for the disabled state),
// the pop-up menus that group them, the two tool bars that are the visible
// menu and command bar, the icons of the job tabs, and the enabling of the
// commands by the current job's button bits.  Its central widget is the job
// tab stack (PageStack), whose slots handle almost every command; the window
// itself handles only About, Help and Exit.  It keeps its position and size
// in the preference record.
#pragma once

#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

struct config;
class QCheckBox;
class PageStack;
class About;

// The job tab icons, by kind and state (index into MainWindow::tabicons).
enum tab_icon_index : int {
    TABICON_RUN_CURRENT = 0,
    TABICON_RUN_OTHER = 1,
    TABICON_RUNNING_CURRENT = 2,
    TABICON_RUNNING_OTHER = 3,
    TABICON_VIEW_CURRENT = 4,
    TABICON_VIEW_OTHER = 5,
    TABICON_EDIT_CURRENT = 6,
    TABICON_EDIT_OTHER = 7,
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window, its job stack, actions, menus and tool bars, and
    // places it from the preference record's window fields.
    MainWindow();
    ~MainWindow() override;

    // Enables the bit-controlled commands for the current job's button bits
    // (nothing happens when the bits are those applied last).
    void setbuttonstate(int bits);
    // Gives a widget the expanding size policy with the two stretch factors
    // and the height-for-width flag.
    static void setstretch(QWidget* w, int hstretch, int vstretch, bool hfw);
    // The window's position and size from the preference record's window
    // fields on a screen of this rectangle: the whole screen less a margin
    // when the saved width is at most 100, else the saved rectangle kept
    // on the screen and at least 100 by 100.
    static QRect placement(const config& prefs, const QRect& screen);
    // The window's guide (docs/window.md) that Help opens, found from the
    // program's folder (the source tree above a build folder, or an
    // installed share/quorvan/docs); "" when there is none.
    static QString help_document(const QString& program_dir);

    // The eight job tab icons (tab_icon_index).
    QIcon tabicons[8];

    // The actions, in the order of the action table.
    QAction *importdxfact = nullptr, *newact = nullptr, *openact = nullptr, *saveact = nullptr,
            *saveasact = nullptr, *closeact = nullptr, *undoact = nullptr, *cutact = nullptr, *copyact = nullptr,
            *pasteact = nullptr, *deleteact = nullptr, *findact = nullptr, *fontact = nullptr, *printact = nullptr,
            *stop0act = nullptr, *stop1act = nullptr, *stop2act = nullptr, *stop3act = nullptr,
            *pauseact = nullptr, *domainact = nullptr, *runact = nullptr, *modifyact = nullptr, *showact = nullptr,
            *helpact = nullptr, *nextact = nullptr, *backact = nullptr, *restartact = nullptr, *endact = nullptr,
            *selectact = nullptr, *movieact = nullptr, *exmovieact = nullptr, *framedelayact = nullptr,
            *stopmovieact = nullptr, *viewfileact = nullptr, *exitact = nullptr;

    // The pop-up menus.
    QMenu *importmenu = nullptr, *filemenu = nullptr, *editmenu = nullptr, *stopmenu = nullptr,
          *controlsmenu = nullptr, *viewmenu = nullptr, *helpmenu = nullptr, *panemenu = nullptr,
          *viewpanemenu = nullptr;
    // "Dump for Restart", the last item of the Stop menu.
    QCheckBox* dumpcheck = nullptr;

    // The tool bars and the menu buttons whose state the job's bits set.
    QToolBar *menutools = nullptr, *actiontools = nullptr;
    QToolButton *stopmenubutton = nullptr, *editmenubutton = nullptr, *stopbutton = nullptr;
    // The hidden menu bar's items that the job's bits enable.
    QAction *editid = nullptr, *controlsid = nullptr, *stopid = nullptr, *viewid = nullptr;

public slots:
    // Fills and shows the About box.
    void aboutbutton();
    // Opens the window's guide with the desktop's handler (greyed when the documents are not found).
    void helpbutton();
    // Closes every job and ends the main loop.
    void exitbutton();

protected:
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Does what exitbutton does; the window stays until the main loop ends.
    void closeEvent(QCloseEvent* e) override;

private:
    void makeactions();
    void makemenus();
    void maketoolbars();
    int laststate_ = -1;
};

// The main window (null before the window start and in hidden runs).
extern MainWindow* mainwindow;

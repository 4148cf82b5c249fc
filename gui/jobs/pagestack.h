// The job tab stack: the work area of the main window.
//
// A tab bar (PageBar) with one tab per open job above the page area in
// which the current job's page is shown.  A job (PageJob) is one open file:
// a problem script that is edited and run (RUNJOB), a stored plot file that
// is replayed (VIEWJOB), or a text file that is only edited (EDITJOB).  The
// stack owns the jobs, creates and destroys them with their pages and
// threads, switches the visible page when a tab is picked, keeps each job's
// edit mode and button bits, and through the bits keeps the main window's
// commands in step with the current job.  Every operation here runs on the
// GUI thread; the solver and viewer threads reach the stack through the
// any-thread forms (editmode, settabicon, closejob, exitall, batchjob),
// which post GUI tasks.
#pragma once

#include <QFrame>
#include <QTabBar>
#include <QWidget>
#include <string>

class QMenu;
class PDEPage;
class ViewPage;
class EditPage;
class PDEThread;
class ViewThread;

// Job kinds.
enum job_kind : int { RUNJOB = 1, VIEWJOB = 2, EDITJOB = 3 };

// Button bits of a job: which commands the main window enables.
enum job_buttons : int {
    BUTTON_RUN = 1,
    BUTTON_STOP = 2,
    BUTTON_MODIFY = 4,
    BUTTON_SHOW = 8,
    BUTTON_EDIT = 16,
    BUTTON_VIEW = 32,
    BUTTON_PRINT = 64,
    BUTTON_SAVE = 128,
};

// Edit mode bits of a job: the page group (EDIT, PLOT) and the run group (RUN, IDLE).
enum job_mode : int { JOBMODE_EDIT = 1, JOBMODE_PLOT = 2, JOBMODE_RUN = 4, JOBMODE_IDLE = 8 };

// One open job.
struct PageJob {
    std::string name;            // the tab's text
    int kind = 0;                // job_kind
    int buttons = 0;             // job_buttons
    int editmode = 0;            // job_mode
    bool hidden = false;         // the tab was hidden
    PDEPage* problempage = nullptr;
    ViewPage* viewpage = nullptr;
    EditPage* editpage = nullptr;
    int tabid = -1;              // the tab bar's identifier of the job's tab
    PageJob* next = nullptr;
    PageJob* prev = nullptr;
};

// The tab bar of the stack: a right click on a tab asks for its menu.
class PageBar : public QTabBar {
    Q_OBJECT
public:
    explicit PageBar(QWidget* parent);
signals:
    // A right click on the tab of this identifier.
    void rightclick(int id);

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

class PageStack : public QWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent);
    ~PageStack() override;

    // ---- jobs (GUI thread) ----
    // Creates a job of a kind for a file; plotmode starts a run job on its problem page.
    PageJob* GUIcreatejob(const std::string& file, int kind, PDEThread* thread, bool plotmode);
    // Destroys a job whose thread has ended.
    void GUIclosejob(PageJob* job);
    // Closes every job that agrees; true when all closed.
    bool closealljobs();
    // Hides a job's tab.
    void GUIhidetab(PageJob* job);
    // Sets a job's edit mode bits (the groups in which mode sets a bit).
    void GUIeditmode(PageJob* job, int mode);
    // Sets a run job's tab icon (running or idle).
    void GUIsettabicon(PageJob* job, bool running);

    // ---- the same from any thread ----
    void editmode(PageJob* job, int mode);
    void settabicon(PageJob* job, bool running);
    void closejob(PageJob* job, void* thread);
    void exitall();

    // ---- the job list ----
    int countjobs() const;
    PageJob* findjob(int tabid) const;
    PageJob* findjobbyfile(const std::string& file) const;
    // The job of the current tab, or null.
    PageJob* currentjob() const;
    void showjob(PageJob* job);
    ViewThread* currentviewthread() const;
    PageJob* firstjob() const { return head_; }

    // The page area that every page is a child of.
    QFrame* pagearea() const { return area_; }
    PageBar* tabbar() const { return bar_; }

public slots:
    void tabpopup(int id);
    void pickjob(int id);
    void closetab();
    void newfile();
    void openfile();
    void savefile();
    void saveasfile();
    void closefile();
    void runbutton();
    void domainbutton();
    void buildstopmenu();
    void exitstopmenu();
    void stop0button();
    void stop1button();
    void stop2button();
    void stop3button();
    void pausebutton();
    void modifybutton();
    void showbutton();
    void importdxf();
    void viewfile();
    void undobutton();
    void cutbutton();
    void copybutton();
    void pastebutton();
    void deletebutton();
    void findbutton();
    void printbutton();
    void fontbutton();
    void buildeditmenu();
    void buildviewmenu();
    void nextbutton();
    void backbutton();
    void endbutton();
    void selectbutton();
    void restartbutton();
    void moviebutton();
    void exmoviebutton();
    void framedelaybutton();
    void stopmoviebutton();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    PageBar* bar_ = nullptr;
    QFrame* area_ = nullptr;
    QMenu* tabmenu_ = nullptr;
    PageJob* head_ = nullptr;
    int rightclicked_ = -1;
};

// The job stack (null before the window start and in hidden runs).
extern PageStack* pagestack;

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

class QAction;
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
    EditPage* editor = nullptr;  // the editor page (run and edit jobs)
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
    // Creates a job of a kind for a file; plotmode starts a run job on its
    // problem page; a run job with a batch master is a slave of its list.
    PageJob* GUIcreatejob(const std::string& file, int kind, PDEThread* thread, bool plotmode,
                          PDEThread* master = nullptr);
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
    // Opens and starts a batch slave job for the script (waits for it off the GUI thread).
    void batchjob(const std::string& script, PDEThread* master);
    void GUIbatchjob(const std::string& script, PDEThread* master);
    // Saves the editor text of the file when it is modified (waits for it off the GUI thread).
    void saveifmodified(const std::string& file);

    // ---- commands on a job (GUI thread) ----
    // Starts a run of a run job (domain: a domain review) after saving its modified script.
    void runjob(PageJob* job, bool domain);
    // The open dialog with a filter (0 scripts, 1 graphics, 2 DXF, 3 all), then opensfile.
    void openwith(int filter);
    // Opens a chosen file as the job its name decides (".pde" a run job,
    // ".pg6" to ".pg3" a view job, ".dxf" a conversion, else an edit job).
    // A conversion asks for the merge distance of the drawing's end points
    // unless ask is false (a drawing named on the command line).
    PageJob* opensfile(const std::string& file, bool ask = true);
    // Writes the template of a new script to the file and opens it; null when it cannot be written.
    PageJob* newscript(const std::string& file);
    // Saves a job under a new name (run jobs: a new job for the new file).
    void saveasjob(PageJob* job, const std::string& file);
    // Closes a job after its questions.
    void closejobfile(PageJob* job);
    // Writes a stop code (102 to 106) and the restart request into the current run.
    void stoprequest(int code);
    // The code of stop entry 1 to 3 as the Stop menu last set it.
    int stopcode(int entry) const { return entry >= 1 && entry <= 3 ? stopcodes_[entry - 1] : 0; }
    // The texts of stop entries 1 to 3 as the Stop menu last set them.
    QString stoptext(int entry) const;

    // ---- the job list ----
    int countjobs() const;
    PageJob* findjob(int tabid) const;
    // The job whose editor page holds the file (its name absolute or relative, EditPage::holds); null when none.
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
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Appends a cleared record to the list; unlinks and frees one.
    PageJob* newjobrecord();
    void unlinkjob(PageJob* job);
    // The tab bar index of a job's tab (-1 none).
    int tabindex(const PageJob* job) const;
    // The icon of a job's tab when current or not.
    QIcon jobicon(const PageJob* job, bool current) const;
    // Sets the window's commands from the bits.
    void setbuttons(int bits);
    // Fits every page to the page area.
    void fitpages();
    // Registers the handlers of the tasks that other threads post to the stack.
    static void register_tasks();

    PageBar* bar_ = nullptr;
    QFrame* area_ = nullptr;
    QMenu* tabmenu_ = nullptr;
    QAction* closeaction_ = nullptr;
    PageJob* head_ = nullptr;
    int rightclicked_ = -1;
    int blanktab_ = -1;      // identifier of the blank tab, -1 none
    int nexttabid_ = 1;      // the next tab identifier to give
    int stopcodes_[3] = {106, 104, 103};
    QString stoptexts_[3] = {"Stop Solver", "Finish Iteration", "Finish Grid"};
};

// The filters of the file dialogs, by index.
extern const char* const open_filters[4];
// The filter index the open dialog starts with (the one last chosen).
extern int open_filter_index;
// The template of a new script.
extern const char* const new_script_template;

// The job stack (null before the window start and in hidden runs).
extern PageStack* pagestack;

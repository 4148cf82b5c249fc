// The job tab stack: the job list, the tabs, edit modes and button bits,
// closing, and the tasks other threads post to the stack.
// The system's headers come before Qt's, whose 'slots' keyword they would meet.
#include "base/runtime/rtexception.h"
#include "gui/viewer/selectlist.h"
#include "gui/viewer/viewthread.h"
#include "gui/app/guistart.h"
#include "program/qvanmain.h"
#include "program/tasklist.h"
#include "solve/pdethread.h"

#include "gui/jobs/pagestack.h"
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstdio>
#include <vector>
#include "gui/pages/pdepage.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/exdialog.h"
#include "gui/editor/editpage.h"
#include "gui/pages/viewpage.h"
#include "gui/window/mainwindow.h"

// Set at the start of the stack's constructor and cleared by its destructor. Task handlers have no
// object of their own, so they reach the stack through this pointer and test it first.
PageStack* pagestack = nullptr;

namespace {

// A developer's switch: with QV_SCREENSHOTS naming a folder, the window is
// saved there as running_NNN.png every second while the program runs and as
// done_NNN.png whenever a run ends (tools/screenshot.sh uses it).
class screenshots {
public:
    // The timer is a child of the stack and uses it as the connection's context, so the captured
    // pointer cannot outlive the widget. With the variable unset or empty the folder stays empty,
    // and that is what save() tests.
    static void start(QWidget* stack) {
        const char* dir = std::getenv("QV_SCREENSHOTS");
        if (!dir || !*dir) return;
        folder() = QString(dir) + "/";
        auto* timer = new QTimer(stack);
        QObject::connect(timer, &QTimer::timeout, stack, [stack] { save(stack, "running"); });
        timer->start(1000);
    }
    // Saves the window now when the switch is on.
    static void save(QWidget* stack, const char* what) {
        if (folder().isEmpty() || !stack->window()->isVisible()) return;
        // The panes replay their pictures now: their own repaints are still queued.
        if (PageJob* job = pagestack ? pagestack->currentjob() : nullptr)
            if (job->problempage)
                for (int n = 0; n <= job->problempage->plotpanel->count(); ++n) job->problempage->plotpanel->redraw(n);
        // One counter serves both kinds of picture, so the numbers give the order of capture:
        // running_001, running_002, done_003.
        static int serial = 0;
        stack->window()->grab().save(folder() + QString("%1_%2.png").arg(what).arg(++serial, 3, 10, QChar('0')));
    }

private:
    static QString& folder() {
        static QString f;
        return f;
    }
};

}  // namespace

namespace {
// The solver thread's request to save a file open in an editor (a code of
// the stack's own, beside the task list's shared codes).
constexpr int TASK_SAVEIFMODIFIED = 60;
}  // namespace

PageBar::PageBar(QWidget* parent) : QTabBar(parent) {}

// A right click on a tab sends the tab's identifier, not its index, because an index shifts when
// another tab is removed. It ends here and does not change the current tab. Presses elsewhere go
// on to QTabBar, which does the selecting.
void PageBar::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        int index = tabAt(e->position().toPoint());
        if (index >= 0) {
            emit rightclick(tabData(index).toInt());
            return;
        }
    }
    QTabBar::mousePressEvent(e);
}

PageStack::PageStack(QWidget* parent) : QWidget(parent) {
    pagestack = this;
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    bar_ = new PageBar(this);
    bar_->setObjectName("PageBar");
    area_ = new QFrame(this);
    area_->setObjectName("PageArea");
    area_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    area_->setLineWidth(2);
    area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    area_->installEventFilter(this);
    box->addWidget(bar_);
    box->addWidget(area_, 1);
    // The bar reports an index, which is -1 once the last tab is removed. The tab's data turns it
    // into the identifier that pickjob expects.
    connect(bar_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0) pickjob(bar_->tabData(index).toInt());
    });
    connect(bar_, &PageBar::rightclick, this, &PageStack::tabpopup);
    closeaction_ = new QAction("&Close", this);
    closeaction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // The accelerator holds inside the tab menu only: the File menu's Close has Ctrl+W in the window.
    tabmenu_ = new QMenu(this);
    tabmenu_->addAction(closeaction_);
    // A menu that only pops up lends its actions' shortcuts nothing: the open menu takes the key itself.
    tabmenu_->installEventFilter(this);
    connect(closeaction_, &QAction::triggered, this, &PageStack::closetab);
    // The blank tab keeps the bar from being empty until the first job comes.
    blanktab_ = nexttabid_++;
    // Adding the first tab makes it current and signals before its data is set, so pickjob gets 0.
    // Identifiers start at 1 and the list is still empty, so nothing is shown or hidden.
    int at = bar_->addTab(QString());
    bar_->setTabData(at, blanktab_);
    register_tasks();
    screenshots::start(this);
    show();
}

PageStack::~PageStack() {
    // The jobs' threads end before their pages go.
    while (head_) {
        // The link is read before the record that holds it is freed.
        PageJob* next = head_->next;
        delete head_->problempage;
        delete head_->viewpage;
        delete head_->editor;
        delete head_;
        head_ = next;
    }
    // Another stack may have taken the pointer over since, and it must then stay as it is.
    if (pagestack == this) pagestack = nullptr;
}

// ---- the job list ----

PageJob* PageStack::newjobrecord() {
    // Records are appended at the tail, so the list runs in order of creation. GUIhidetab chooses
    // a neighbour by these links.
    auto* job = new PageJob;
    if (!head_) {
        head_ = job;
    } else {
        PageJob* tail = head_;
        while (tail->next) tail = tail->next;
        tail->next = job;
        job->prev = tail;
    }
    return job;
}

// Joins the neighbours and frees the record alone. PageJob does not delete its pages, so
// GUIclosejob must do that first, and the pointer is dead after this call.
void PageStack::unlinkjob(PageJob* job) {
    if (job->prev) job->prev->next = job->next;
    if (job->next) job->next->prev = job->prev;
    if (head_ == job) head_ = job->next;
    delete job;
}

// Hidden jobs count too. closealljobs compares this number with the jobs that stay.
int PageStack::countjobs() const {
    int n = 0;
    for (PageJob* j = head_; j; j = j->next) ++n;
    return n;
}

// Null is an ordinary answer: the identifier may be a blank tab's, or that of a job closed in the
// meantime.
PageJob* PageStack::findjob(int tabid) const {
    for (PageJob* j = head_; j; j = j->next)
        if (j->tabid == tabid) return j;
    return nullptr;
}

// Jobs without an editor are passed over. If several editors hold the file, the oldest job is
// returned.
PageJob* PageStack::findjobbyfile(const std::string& file) const {
    for (PageJob* j = head_; j; j = j->next)
        if (j->editor && j->editor->holds(file)) return j;
    return nullptr;
}

PageJob* PageStack::currentjob() const {
    int index = bar_->currentIndex();
    return index < 0 ? nullptr : findjob(bar_->tabData(index).toInt());
}

// The index is searched for on each call and not stored in the job: when tab 0 is removed, the tab
// at 1 becomes 0. A null job gives -1, like a job without a tab.
int PageStack::tabindex(const PageJob* job) const {
    if (!job) return -1;
    for (int i = 0; i < bar_->count(); ++i)
        if (bar_->tabData(i).toInt() == job->tabid) return i;
    return -1;
}

// Changing the bar's index is enough, since its currentChanged signal leads to pickjob, which
// swaps the pages. If the tab is already current, no signal comes.
void PageStack::showjob(PageJob* job) {
    int i = tabindex(job);
    if (i >= 0) bar_->setCurrentIndex(i);
}

// Null also when the current job is a run or edit job, as GUIcreatejob gives a view page to view
// jobs alone.
ViewThread* PageStack::currentviewthread() const {
    PageJob* job = currentjob();
    return job && job->viewpage ? job->viewpage->thread() : nullptr;
}

QIcon PageStack::jobicon(const PageJob* job, bool current) const {
    if (!mainwindow) return QIcon();
    bool running = false;
    // The running state is read from the thread here, while GUIsettabicon takes it from its
    // caller. A run job without a thread counts as idle.
    if (job->kind == RUNJOB && job->problempage && job->problempage->thread())
        running = job->problempage->thread()->state() != RUN_IDLE;
    switch (job->kind) {
        case RUNJOB:
            if (running) return mainwindow->tabicons[current ? TABICON_RUNNING_CURRENT : TABICON_RUNNING_OTHER];
            return mainwindow->tabicons[current ? TABICON_RUN_CURRENT : TABICON_RUN_OTHER];
        case VIEWJOB: return mainwindow->tabicons[current ? TABICON_VIEW_CURRENT : TABICON_VIEW_OTHER];
        case EDITJOB: return mainwindow->tabicons[current ? TABICON_EDIT_CURRENT : TABICON_EDIT_OTHER];
        default: return QIcon();
    }
}

// The bar must already stand on the right tab when this is called, because buildviewmenu asks the
// bar for the current job and does not look at the bits.
void PageStack::setbuttons(int bits) {
    if (mainwindow) mainwindow->setbuttonstate(bits);
    // The frame commands follow the current job too, so that their shortcuts answer without the menu.
    buildviewmenu();
}

// ---- jobs ----

namespace {
// The file's name without its folder; without its extension too unless keep.
std::string leafname(const std::string& file, bool keep_extension) {
    // With keep false, "runs/heat.pde" gives "heat" and "a.b.pde" gives "a.b", as only the last
    // dot counts. A leading dot is no extension, so ".profile" stays whole.
    auto slash = file.rfind('/');
    std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
    if (keep_extension) return leaf;
    auto dot = leaf.rfind('.');
    return dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
}
}  // namespace

// Builds a job in fixed steps: record, tab, pages, tab text, current tab, then layout and display.
// The bar's signals stay blocked to the end, so pickjob cannot run on a half-built job and is
// called by hand as the last step.
PageJob* PageStack::GUIcreatejob(const std::string& file, int kind, PDEThread*, bool plotmode, PDEThread* master) {
    PageJob* job = newjobrecord();
    job->kind = kind;
    job->tabid = nexttabid_++;
    // The job's tab comes before its pages, so that the pages know their identifier.
    const QSignalBlocker quiet(bar_);
    int at = bar_->addTab(QString());
    bar_->setTabData(at, job->tabid);
    switch (kind) {
        case VIEWJOB:
            job->viewpage = new ViewPage(job, file);
            job->name = job->viewpage->basename;
            job->buttons = BUTTON_VIEW | BUTTON_STOP;
            job->viewpage->thread()->command(VIEWOPEN);
            break;
        case EDITJOB:
            job->editor = new EditPage(area_, file, job->tabid);
            job->editor->show();
            job->editmode = JOBMODE_EDIT;
            job->buttons = BUTTON_SAVE | BUTTON_PRINT | BUTTON_EDIT;
            job->name = leafname(file, true);
            break;
        case RUNJOB:
            job->problempage = new PDEPage(job, file, master);
            job->name = job->problempage->basename;
            job->editor = new EditPage(area_, file, job->tabid);
            job->problempage->editor = job->editor;
            // The new tab is not current yet, so this call only stores the mode and the buttons: 2
            // + 8 = 10 for plot and idle, 1 + 8 = 9 for edit and idle. The pickjob call below then
            // shows the page that the mode names.
            GUIeditmode(job, plotmode ? (JOBMODE_PLOT | JOBMODE_IDLE) : (JOBMODE_EDIT | JOBMODE_IDLE));
            break;
        default: QMessageBox::critical(window(), QString(), "Illegal Job Type"); break;
    }
    // The text is set only now because the name of a run or view job comes from its page.
    bar_->setTabText(at, QString::fromStdString(job->name));
    bar_->setCurrentIndex(at);
    // The blank tab goes after the new one is in place, so the bar is never empty in between.
    // Removing it shifts the new tab down by one, so the index 'at' must not be used below.
    if (blanktab_ >= 0) {
        for (int i = 0; i < bar_->count(); ++i)
            if (bar_->tabData(i).toInt() == blanktab_) {
                bar_->removeTab(i);
                break;
            }
        blanktab_ = -1;
    }
    // New pages have no geometry of their own yet, and no resize event comes unless the area
    // changes size.
    fitpages();
    pickjob(job->tabid);
    return job;
}

// One pass over the list hides the pages of every other job and shows those of the chosen one. If
// the identifier belongs to no job, all pages are hidden and the buttons stay as they were, so the
// caller must set them.
void PageStack::pickjob(int id) {
    for (PageJob* j = head_; j; j = j->next) {
        int i = tabindex(j);
        if (j->tabid != id) {
            if (j->problempage) j->problempage->hide();
            if (j->viewpage) j->viewpage->hide();
            if (j->editor) j->editor->hide();
            if (i >= 0) bar_->setTabIcon(i, jobicon(j, false));
            continue;
        }
        if (i >= 0) bar_->setTabIcon(i, jobicon(j, true));
        switch (j->kind) {
            case VIEWJOB:
                if (j->viewpage) j->viewpage->show();
                break;
            case EDITJOB:
                if (j->editor) j->editor->show();
                break;
            case RUNJOB:
                // A run job owns both an editor and a problem page. The page bits of its mode
                // decide which of the two is visible.
                if (j->editmode & JOBMODE_EDIT) {
                    if (j->problempage) j->problempage->hide();
                    if (j->editor) j->editor->show();
                } else {
                    if (j->editor) j->editor->hide();
                    if (j->problempage) j->problempage->show();
                }
                break;
            default: break;
        }
        setbuttons(j->buttons);
    }
    bar_->update();
}

// Merges the request with the stored mode, one group at a time. A group the request leaves out
// keeps its old bit: a job at EDIT and IDLE (9) asked for RUN (4) first gains EDIT and becomes 5,
// and IDLE is dropped.
void PageStack::GUIeditmode(PageJob* job, int mode) {
    if (!job) return;
    if (!(mode & (JOBMODE_EDIT | JOBMODE_PLOT))) mode |= job->editmode & (JOBMODE_EDIT | JOBMODE_PLOT);
    if (!(mode & (JOBMODE_RUN | JOBMODE_IDLE))) mode |= job->editmode & (JOBMODE_RUN | JOBMODE_IDLE);
    // A request sets one bit of a group; the other bit of that group goes.
    if ((mode & JOBMODE_EDIT) && (mode & JOBMODE_PLOT))
        mode &= ~((job->editmode & JOBMODE_EDIT) ? JOBMODE_EDIT : JOBMODE_PLOT);
    // When both bits of a group are asked for, the one the job has now is removed, so the group
    // flips: 12 on an idle job leaves RUN, on a running job IDLE.
    if ((mode & JOBMODE_RUN) && (mode & JOBMODE_IDLE))
        mode &= ~((job->editmode & JOBMODE_RUN) ? JOBMODE_RUN : JOBMODE_IDLE);
    const bool run = mode & JOBMODE_RUN;
    // Pages and window buttons are touched for the current job only. For another job the mode and
    // bits are just stored, and pickjob applies them when its tab is picked.
    const bool current = job == currentjob();
    int buttons = 0;
    if (mode & JOBMODE_EDIT) {
        if (current) {
            if (job->problempage) job->problempage->hide();
            if (job->editor) job->editor->show();
        }
        buttons = BUTTON_SAVE | BUTTON_PRINT | BUTTON_EDIT | BUTTON_SHOW;
        // Run and Stop exclude each other and need a problem page. A run job in edit mode gets 128
        // + 64 + 16 + 8 = 216, plus 1 when idle or 2 when running; a plain edit job stays at 216.
        if (job->problempage) buttons |= run ? BUTTON_STOP : BUTTON_RUN;
    } else if (mode & JOBMODE_PLOT) {
        if (current) {
            if (job->editor) job->editor->hide();
            if (job->problempage) job->problempage->show();
        }
        buttons = BUTTON_SAVE | BUTTON_MODIFY;
        if (job->problempage) buttons |= run ? BUTTON_STOP : BUTTON_RUN;
    }
    // This compares the old mode with the new one, so it must come before the mode is overwritten.
    const bool ended = (job->editmode & JOBMODE_RUN) && !run;
    job->editmode = mode;
    job->buttons = buttons;
    if (current) setbuttons(buttons);
    if (ended && current) screenshots::save(this, "done");
}

// Both the running state and being current choose the icon, four in all. Jobs of other kinds are
// left alone.
void PageStack::GUIsettabicon(PageJob* job, bool running) {
    if (!job || job->kind != RUNJOB || !mainwindow) return;
    int i = tabindex(job);
    if (i < 0) return;
    bool current = job == currentjob();
    int icon = running ? (current ? TABICON_RUNNING_CURRENT : TABICON_RUNNING_OTHER)
                       : (current ? TABICON_RUN_CURRENT : TABICON_RUN_OTHER);
    bar_->setTabIcon(i, mainwindow->tabicons[icon]);
    bar_->update();
}

void PageStack::GUIhidetab(PageJob* job) {
    if (!job) return;
    if (job == currentjob()) {
        // The job before in the list is preferred, then the one after, and neither if it is marked
        // hidden. showjob then hides this job's pages by way of pickjob.
        if (job->prev && !job->prev->hidden) {
            showjob(job->prev);
        } else if (job->next && !job->next->hidden) {
            showjob(job->next);
        } else {
            blanktab_ = nexttabid_++;
            // With the signals blocked, pickjob does not run for the blank tab, so the pages are
            // hidden and the buttons cleared by hand below.
            const QSignalBlocker quiet(bar_);
            int at = bar_->addTab(QString());
            bar_->setTabData(at, blanktab_);
            bar_->setCurrentIndex(at);
            if (job->problempage) job->problempage->hide();
            if (job->editor) job->editor->hide();
            if (job->viewpage) job->viewpage->hide();
            setbuttons(0);
        }
    }
    job->hidden = true;
}

// The job's thread must have ended before this is called. The steps run from what is read through
// the pages, to the pages, the record, the tab and at last the batch master.
void PageStack::GUIclosejob(PageJob* job) {
    if (!job) return;
    try {
        PDEThread* master = nullptr;
        if (job->problempage && job->problempage->thread()) {
            // The master and the outcome are reached through the problem page, so both are read
            // before it is deleted.
            master = job->problempage->thread()->master();
            // The program's exit code is the worst of its closed runs'.
            if (job->problempage->thread()->outcome() != outcome_none)
                note_job_exit(outcome_exit_code(job->problempage->thread()->outcome()));
        }
        delete job->problempage;
        // The record stays in the list until unlinkjob, and pickjob and fitpages test these
        // pointers, so each is cleared as soon as its page is gone.
        job->problempage = nullptr;
        delete job->editor;
        job->editor = nullptr;
        delete job->viewpage;
        job->viewpage = nullptr;
        // The index is looked up while the record still exists. The record leaves the list before
        // its tab does, because removing the tab can signal pickjob, which walks the list.
        int i = tabindex(job);
        unlinkjob(job);
        if (i >= 0) bar_->removeTab(i);
        if (bar_->count() == 0) {
            blanktab_ = nexttabid_++;
            const QSignalBlocker quiet(bar_);
            int at = bar_->addTab(QString());
            bar_->setTabData(at, blanktab_);
            setbuttons(0);
        } else if (PageJob* now = currentjob()) {
            // Picking the current job again brings pages, icons and buttons up to date, whether or
            // not the removal changed the current tab.
            pickjob(now->tabid);
        } else {
            setbuttons(0);
        }
        bar_->update();
        if (switches.close_when_done && !head_) {
            if (mainwindow) mainwindow->exitbutton();
            // The list is empty here, so closealljobs returns true at once and no job is closed
            // from within this call.
            exitall();
        }
        // The master is released last, when its slave's pages, record and tab are gone.
        if (master) master->command.release();
    } catch (const rt_exception& e) {
        std::printf("Caught rt_exception in GUIclosejob (dbf=%p): %s\n%s\n", static_cast<void*>(stdout),
                    e.message.c_str(), e.traceback.c_str());
    }
}

void PageStack::closejob(PageJob* job, void* thread) {
    if (!job) return;
    if (!is_gui_thread()) {
        // Posted without waiting: the handler waits for the job's thread to end, so if that thread
        // waited here, each would wait for the other.
        task_list().push(TASK_CLOSEJOB, job, reinterpret_cast<std::uintptr_t>(thread));
        return;
    }
    std::printf("Mainthread calls closejob!\n");
    if (thread && job->problempage && job->problempage->thread() == thread) {
        PDEThread* t = job->problempage->thread();
        task_list().wait_until([t] { return t->state() == RUN_EXIT; }, 600000);
    } else if (thread && job->viewpage && job->viewpage->thread() == thread) {
        ViewThread* t = job->viewpage->thread();
        task_list().wait_until([t] { return t->finished(); }, 600000);
    }
    GUIclosejob(job);
}

// Works in three steps: pause the runs, ask each job, then wait for those that agreed. View and
// run jobs are only asked to close and go later through their threads' tasks, while edit jobs
// close at once.
bool PageStack::closealljobs() {
    if (!head_) return true;
    // Every run pauses while the questions are open.
    for (PageJob* j = head_; j; j = j->next)
        if (j->problempage && j->problempage->thread()) {
            PDEThread* t = j->problempage->thread();
            // The old word is kept so that a run whose close is refused gets it back. Otherwise
            // that run would stay paused.
            j->problempage->saved_interrupt = t->interrupt_word().load();
            t->interrupt_word().store(1);
        }
    // The jobs are visited by identifier: a question's event loop may close
    // a job (a thread's close task), so no list link is held across one.
    std::vector<int> ids;
    for (PageJob* j = head_; j; j = j->next) ids.push_back(j->tabid);
    bool all = true;
    std::vector<int> staying;
    for (int id : ids) {
        PageJob* j = findjob(id);
        // The job was closed during an earlier question.
        if (!j) continue;
        switch (j->kind) {
            case VIEWJOB:
                if (j->viewpage) j->viewpage->requestclose();
                break;
            case EDITJOB:
                if (!j->editor || j->editor->asksavecancel()) {
                    GUIclosejob(j);
                } else {
                    staying.push_back(id);
                    all = false;
                }
                break;
            case RUNJOB:
                if (j->problempage && j->problempage->mayclose()) {
                    j->problempage->requestclose();
                } else {
                    if (j->problempage && j->problempage->thread())
                        j->problempage->thread()->interrupt_word().store(j->problempage->saved_interrupt);
                    staying.push_back(id);
                    all = false;
                }
                break;
            default: GUIclosejob(j); break;
        }
    }
    // The closing threads post their close tasks; they run here.
    auto closed = [this, &staying] { return countjobs() <= int(staying.size()); };
    // With three jobs and one refusal, the wait lasts until one job is left. If the time limit
    // passes first the loop gives up, and the jobs still in the list make the result false.
    while (!closed())
        if (!task_list().wait_until(closed, 60000)) break;
    return all && !head_;
}

void PageStack::exitall() {
    if (!is_gui_thread()) {
        // The caller goes on at once. closealljobs waits for the threads to end, so a solver or
        // viewer thread must not wait for it in turn.
        task_list().push(TASK_CLOSEALL, nullptr);
        return;
    }
    // A single refusal cancels the exit, and the program goes on with the jobs that are left.
    if (!closealljobs()) return;
    // The main loop ends whichever loop is running, now or once it starts.
    app_running = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
}

// Another thread is held until the GUI thread has applied the mode, so the job's mode and buttons
// are set when it goes on.
void PageStack::editmode(PageJob* job, int mode) {
    if (!job) return;
    if (is_gui_thread()) GUIeditmode(job, mode);
    else task_list().run_and_wait(TASK_EDITMODE, job, std::uintptr_t(mode));
}

void PageStack::settabicon(PageJob* job, bool running) {
    if (!job) return;
    if (is_gui_thread()) GUIsettabicon(job, running);
    else task_list().run_and_wait(TASK_TABICON, job, running ? 1 : 0);
}

void PageStack::batchjob(const std::string& script, PDEThread* master) {
    if (is_gui_thread()) {
        GUIbatchjob(script, master);
        return;
    }
    // Only the string's address is sent. It stays valid because this call returns after the
    // handler has run, so it must not become a plain push.
    task_list().run_and_wait(TASK_BATCHJOB, master, reinterpret_cast<std::uintptr_t>(&script));
}

void PageStack::GUIbatchjob(const std::string& script, PDEThread* master) {
    PageJob* job = GUIcreatejob(script, RUNJOB, nullptr, true, master);
    if (!job || !job->problempage || !job->problempage->thread()) {
        // No slave will ever close and release the master, so it is released here and does not
        // wait for nothing.
        master->command.release();
        return;
    }
    job->problempage->batchslave = true;
    // The slave waits as long as its master before it closes.
    job->problempage->thread()->batch_delay = master->options().parse_only ? 0 : master->batch_delay;
    // The slave is entered in the master before its run starts, so the master can find it from the
    // beginning of the run.
    master->child.store(job->problempage->thread());
    job->problempage->runjob(false);
}

// Does nothing when no editor holds the file or its text is unchanged. The caller's string is
// passed by address, as in batchjob, and the handler calls this method again on the GUI thread,
// where it takes the direct way.
void PageStack::saveifmodified(const std::string& file) {
    if (!is_gui_thread()) {
        task_list().run_and_wait(TASK_SAVEIFMODIFIED, nullptr, reinterpret_cast<std::uintptr_t>(&file));
        return;
    }
    PageJob* j = findjobbyfile(file);
    if (j && j->editor && j->editor->ismodified()) j->editor->savefile();
}

// The handlers capture nothing and are run with a task's object and arguments. Each must cast
// these back to exactly what the posting method put in.
void PageStack::register_tasks() {
    TaskList& tl = task_list();
    tl.set_handler(TASK_EDITMODE, [](TaskEntry& e) {
        if (pagestack) pagestack->GUIeditmode(static_cast<PageJob*>(e.object), int(e.arg1));
    });
    tl.set_handler(TASK_TABICON, [](TaskEntry& e) {
        if (pagestack) pagestack->GUIsettabicon(static_cast<PageJob*>(e.object), e.arg1 != 0);
    });
    tl.set_handler(TASK_HIDETAB, [](TaskEntry& e) {
        if (pagestack) pagestack->GUIhidetab(static_cast<PageJob*>(e.object));
    });
    tl.set_handler(TASK_CLOSEJOB, [](TaskEntry& e) {
        if (!pagestack) return;
        auto* job = static_cast<PageJob*>(e.object);
        // The job may have been closed between the post and now. Its pointer is therefore only
        // compared with the list, and not followed until it is found there.
        bool known = false;
        for (PageJob* j = pagestack->firstjob(); j; j = j->next) known = known || j == job;
        if (!known) return;
        // The job is destroyed only once its thread has left its loop.
        if (job->problempage && job->problempage->thread()) {
            PDEThread* t = job->problempage->thread();
            // If the wait runs out the job is left open, since its pages must not be deleted under
            // a thread that still runs.
            if (!task_list().wait_until([t] { return t->state() == RUN_EXIT; }, 600000)) return;
        } else if (job->viewpage && job->viewpage->thread()) {
            ViewThread* t = job->viewpage->thread();
            if (!task_list().wait_until([t] { return t->finished(); }, 600000)) return;
        }
        pagestack->GUIclosejob(job);
    });
    tl.set_handler(TASK_CLOSEALL, [](TaskEntry&) {
        if (pagestack) pagestack->exitall();
    });
    tl.set_handler(TASK_BATCHJOB, [](TaskEntry& e) {
        if (pagestack)
            pagestack->GUIbatchjob(*reinterpret_cast<const std::string*>(e.arg1), static_cast<PDEThread*>(e.object));
    });
    tl.set_handler(TASK_PARSEERROR, [](TaskEntry& e) {
        if (!pagestack) return;
        auto* job = static_cast<PageJob*>(e.object);
        // The same check as for closing: the page is used only if the job is still in the list.
        // Both arguments are addresses, so the poster has to keep the location and the text alive
        // until this has run.
        for (PageJob* j = pagestack->firstjob(); j; j = j->next)
            if (j == job && job->problempage) {
                job->problempage->GUIcatch_parserror(*reinterpret_cast<const textloc*>(e.arg1),
                                                     *reinterpret_cast<const std::string*>(e.arg2));
                break;
            }
    });
    tl.set_handler(TASK_SAVEIFMODIFIED, [](TaskEntry& e) {
        if (pagestack) pagestack->saveifmodified(*reinterpret_cast<const std::string*>(e.arg1));
    });
    // Does no work, so a thread that waits for this task learns only that the GUI thread has
    // reached it.
    tl.set_handler(TASK_SYNC, [](TaskEntry&) {});
}

// ---- tabs and layout ----

void PageStack::tabpopup(int id) {
    // A right click does not make its tab current, so the identifier is kept to tell which tab the
    // menu was opened on.
    rightclicked_ = id;
    for (int i = 0; i < bar_->count(); ++i)
        if (bar_->tabData(i).toInt() == id) {
            // The menu opens at the tab's lower left corner, and popup returns without waiting for
            // a choice.
            tabmenu_->popup(bar_->mapToGlobal(bar_->tabRect(i).bottomLeft()));
            return;
        }
}

void PageStack::fitpages() {
    // Every page fills the area inside its frame: a page as large as the
    // whole area would hide its lowest row of panes' borders under the frame.
    const QRect inside = area_->contentsRect();
    // Hidden pages are fitted as well, so a page already has the right size when its tab is
    // picked.
    for (PageJob* j = head_; j; j = j->next) {
        if (j->problempage) j->problempage->setGeometry(inside);
        if (j->viewpage) j->viewpage->setGeometry(inside);
        if (j->editor) j->editor->setGeometry(inside);
    }
}

// Watches two objects: the page area for its size and the tab menu for the Close key. The resize
// event is passed on after the pages are fitted, while the key is consumed.
bool PageStack::eventFilter(QObject* watched, QEvent* e) {
    if (watched == area_ && e->type() == QEvent::Resize) fitpages();
    // The key is compared with the action's own shortcut, so changing it in the constructor is
    // enough.
    if (watched == tabmenu_ && e->type() == QEvent::KeyPress &&
        QKeySequence(static_cast<QKeyEvent*>(e)->keyCombination()) == closeaction_->shortcut()) {
        // The menu is closed first, so it is no longer open while the action runs.
        tabmenu_->close();
        closeaction_->trigger();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void PageStack::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    fitpages();
}

// ---- the viewer's frame controls, on the current view job's thread ----

void PageStack::buildviewmenu() {
    // The states are read afresh from the current thread on each call, so this must run again
    // after anything that starts or stops a movie. Without a view job all frame commands are
    // disabled, and only the file command stays enabled.
    if (!mainwindow) return;
    MainWindow* w = mainwindow;
    ViewThread* t = currentviewthread();
    for (QAction* a : {w->nextact, w->backact, w->restartact, w->endact, w->selectact, w->exmovieact,
                       w->framedelayact})
        a->setEnabled(t != nullptr);
    w->movieact->setEnabled(t && t->movie_allowed());
    w->stopmovieact->setEnabled(t && t->movie_running());
    w->viewfileact->setEnabled(true);
}
// Like the other frame commands, this looks up the current view thread at each call and does
// nothing without one, so a shortcut may arrive while another kind of job is current.
void PageStack::nextbutton() {
    if (ViewThread* t = currentviewthread()) t->next();
}
void PageStack::backbutton() {
    if (ViewThread* t = currentviewthread()) t->back();
}
void PageStack::endbutton() {
    if (ViewThread* t = currentviewthread()) t->last();
}
void PageStack::selectbutton() {
    if (ViewThread* t = currentviewthread()) t->GUIselectframe();
}
void PageStack::restartbutton() {
    if (ViewThread* t = currentviewthread()) t->restart();
}
void PageStack::moviebutton() {
    ViewThread* t = currentviewthread();
    if (!t) return;
    t->movie();
    buildviewmenu();  // Stop Movie applies from now on
}
void PageStack::exmoviebutton() {
    ViewThread* t = currentviewthread();
    if (!t) return;
    // The Graphic Export dialog chooses the pictures' format, width and pen.
    t->GUIexportmovie(this);
    // The export can change what movie_running() reports, so the menu is set again.
    buildviewmenu();
}
void PageStack::framedelaybutton() {
    // The delay belongs to the class and not to one thread. The current view job is needed only as
    // a condition for asking.
    if (currentviewthread()) ViewThread::GUIframedelay(this);
}
void PageStack::stopmoviebutton() {
    ViewThread* t = currentviewthread();
    if (!t) return;
    t->stop_movie();
    // Read after the stop, so that Stop Movie follows the new state.
    buildviewmenu();
}

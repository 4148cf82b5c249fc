// The problem page of a run job.
// The system's headers come before Qt's, whose 'slots' keyword they would meet.
#include "base/runtime/progident.h"
#include "base/text/textfile.h"
#include "program/qvanmain.h"
#include "solve/pdethread.h"

#include "gui/pages/pdepage.h"
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QResizeEvent>
#include "gui/jobs/pagestack.h"
#include "gui/editor/editpage.h"
#include "gui/pages/windowhost.h"
#include "gui/panes/pdepanel.h"
#include "gui/panes/plotpane.h"
#include "gui/rotate/rotatewin.h"
#include "gui/status/sidepanel.h"

#include <algorithm>

namespace {

// The options of a run in the window: the command line's and the preferences',
// with an editor to return to after a script error.
run_options window_options() {
    run_options o = run_options_for(switches, preferences);
    o.close_when_done = switches.close_when_done;
    o.headless = false;
    return o;
}

// Whether two names are the same file.
bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    QFileInfo fa(QString::fromStdString(a)), fb(QString::fromStdString(b));
    QString ca = fa.canonicalFilePath(), cb = fb.canonicalFilePath();
    if (!ca.isEmpty() && ca == cb) return true;
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

}  // namespace

PDEPage::PDEPage(PageJob* page_job, const std::string& script, PDEThread* master)
    : GUIPage(page_job, script, true), host_(std::make_unique<window_run_host>(page_job)) {
    host_->setpanels(sidepanel, plotpanel);
    thread_ = std::make_unique<PDEThread>(script.c_str(), host_.get(), window_options(), master);
    fullname = thread_->path.c_str();
    folder = thread_->folder.c_str();
    basename = thread_->name.c_str();
    extension = thread_->extension.c_str();
    sidepanel->setheading(QString::fromStdString(basename));
    // The rotate window, hidden until a pane's menu opens it: taller than the
    // mesh frame it stands in for, so the side panel makes room for it.
    if (RotateWindow* r = plotpanel->rotatewindow(true)) r->installEventFilter(this);
    meshframe->show();
    show();
}

PDEPage::~PDEPage() {
    // The thread ends before the host it reports to.
    thread_.reset();
    host_.reset();
}

void PDEPage::runjob(bool domain) {
    if (thread_) thread_->run(domain);
}

bool PDEPage::checksave() {
    if (!editor || !editor->ismodified()) return true;
    QString text = QString("%1 has been modified.\nDo you want to save the changes?").arg(QString::fromStdString(basename));
    QMessageBox box(QMessageBox::Question, QString::fromStdString(product_identity::product_name.c_str()), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, window());
    box.setEscapeButton(QMessageBox::Cancel);
    int a = box.exec();
    if (a == QMessageBox::Yes) {
        if (!editor->savefile()) return false;
        editor->setmodified(false);
        return true;
    }
    if (a == QMessageBox::No) {
        editor->setmodified(false);
        return true;
    }
    return false;
}

bool PDEPage::mayclose() {
    if (!thread_) return checksave();
    int s = thread_->state();
    if (s == RUN_STARTUP || s == RUN_IDLE || s == RUN_DONE || s == RUN_CLOSE || s == RUN_EXIT) return checksave();
    QString text = s == RUN_BATCH ? QString("Do you want to terminate BATCH run\n %1?").arg(QString::fromStdString(basename))
                                  : QString("Do you want to interrupt\n %1?").arg(QString::fromStdString(basename));
    auto a = QMessageBox::question(window(), QString::fromStdString(product_identity::product_name.c_str()), text,
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (a != QMessageBox::Yes) return false;
    // The run is interrupted; the script's unsaved edits are still the user's to keep.
    return checksave();
}

void PDEPage::requestclose() {
    if (thread_) thread_->close();
}

void PDEPage::GUIcatch_parserror(const textloc& where, const std::string& message) {
    if (batchslave) {
        if (thread_) thread_->request(3);
        return;
    }
    if (pagestack) pagestack->GUIeditmode(job, JOBMODE_EDIT);
    std::string file = where.file ? where.file->name().c_str() : fullname;
    EditPage* target = editor;
    if (!target || !same_file(file, target->filename())) {
        target = nullptr;
        if (pagestack) {
            PageJob* other = pagestack->findjobbyfile(file);
            if (!other) other = pagestack->GUIcreatejob(file, EDITJOB, nullptr, false);
            else pagestack->showjob(other);
            if (other) target = other->editor;
        }
    }
    // The editor page selects the word that ends at the error and warns.
    if (target) target->showerror(where.line, where.column, message);
    else QMessageBox::warning(window(), "Error", QString::fromStdString(message));
}

void PDEPage::resizeEvent(QResizeEvent* e) {
    GUIPage::resizeEvent(e);
    layoutpage();
}

bool PDEPage::eventFilter(QObject* watched, QEvent* e) {
    if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) && watched == plotpanel->rotatewindow(false))
        layoutpage();
    return GUIPage::eventFilter(watched, e);
}

void PDEPage::layoutpage() {
    const int W = width(), H = height(), S = sidewidth;
    bottomheight = 0;
    int side = H - S;
    if (RotateWindow* r = plotpanel->rotatewindow(false); r && r->isVisibleTo(this))
        side = std::clamp(r->y(), 0, side);
    sidepanel->setGeometry(0, 0, S, side);
    meshframe->setGeometry(0, H - S, S, S);
    plotpanel->setGeometry(S, 0, W - S, H);
    bottompanel->setGeometry(S, H, W - S, 0);
}

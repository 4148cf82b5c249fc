// The run controls of the job stack: Run, Domain Review, Show Editor and
// Show Plots, the Stop menu with its graded stops and "Dump for Restart",
// and Pause.  They write the solver thread's command, interrupt word, stop
// code and restart request, all atomic, which the thread polls.
// The system's headers come before Qt's, whose 'slots' keyword they would meet.
#include "gui/viewer/selectlist.h"
#include "gui/viewer/viewthread.h"
#include "solve/pdethread.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include "gui/jobs/pagestack.h"
#include "gui/pages/pdepage.h"
#include "gui/editor/editpage.h"
#include "gui/pages/viewpage.h"
#include "gui/window/mainwindow.h"

namespace {

// The solver thread of a run job, or null.
PDEThread* solver(PageJob* job) {
    return job && job->problempage ? job->problempage->thread() : nullptr;
}

// Whether the thread is in a run (not idle, done, closing or ended).
bool busy(PDEThread* t) {
    if (!t) return false;
    int s = t->state();
    return s != RUN_STARTUP && s != RUN_IDLE && s != RUN_DONE && s != RUN_CLOSE && s != RUN_EXIT;
}

// Whether "Dump for Restart" is ticked.
bool dump_ticked() { return mainwindow && mainwindow->dumpcheck && mainwindow->dumpcheck->isChecked(); }

}  // namespace

void PageStack::runjob(PageJob* job, bool domain) {
    if (!job || !job->problempage) return;
    if (job->editor && job->editor->ismodified() && !job->editor->savefile()) {
        QMessageBox::critical(mainwindow ? static_cast<QWidget*>(mainwindow) : this, "Error",
                              "Quorvan was not able to automatically save the script file.\n"
                              "Run aborted.Please save the script to a new name.");
        return;
    }
    job->problempage->runjob(domain);
}

void PageStack::runbutton() { runjob(currentjob(), false); }

void PageStack::domainbutton() { runjob(currentjob(), true); }

void PageStack::modifybutton() { GUIeditmode(currentjob(), JOBMODE_EDIT); }

void PageStack::showbutton() { GUIeditmode(currentjob(), JOBMODE_PLOT); }

QString PageStack::stoptext(int entry) const { return entry >= 1 && entry <= 3 ? stoptexts_[entry - 1] : QString(); }

void PageStack::buildstopmenu() {
    PageJob* job = currentjob();
    if (job && job->viewpage && job->viewpage->thread()) {
        // A view job: only Stop Now, and only while the file is being read.
        if (!mainwindow) return;
        QAction* acts[4] = {mainwindow->stop0act, mainwindow->stop1act, mainwindow->stop2act, mainwindow->stop3act};
        for (QAction* a : acts)
            if (a) a->setEnabled(false);
        if (mainwindow->stop0act && job->viewpage->thread()->reading()) mainwindow->stop0act->setEnabled(true);
        if (mainwindow->dumpcheck) {
            mainwindow->dumpcheck->setChecked(false);
            mainwindow->dumpcheck->setEnabled(false);
        }
        return;
    }
    PDEThread* t = solver(job);
    if (!t) return;
    const int kind = t->run_kind();
    if (!(kind & kind_parsed)) return;
    struct entry {
        const char* text;
        int code;
    };
    static const entry time_run[3] = {{"Stop Solver", 106}, {"Finish Iteration", 104}, {"Finish Timestep", 103}};
    static const entry staged_run[3] = {{"Finish Iteration", 104}, {"Finish Grid", 103}, {"Finish Stage", 102}};
    static const entry eigen_run[3] = {{"Finish Modes", 105}, {"Finish Iteration", 104}, {"Finish Grid", 103}};
    static const entry steady_run[3] = {{"Stop Solver", 106}, {"Finish Iteration", 104}, {"Finish Grid", 103}};
    // The time-dependent test comes first: a staged time run shows the time entries.
    const entry* e = (kind & kind_time) ? time_run : (kind & kind_staged) ? staged_run
                     : (kind & kind_eigen)  ? eigen_run : steady_run;
    for (int k = 0; k < 3; ++k) {
        stoptexts_[k] = e[k].text;
        stopcodes_[k] = e[k].code;
    }
    if (mainwindow) {
        QAction* acts[4] = {mainwindow->stop0act, mainwindow->stop1act, mainwindow->stop2act, mainwindow->stop3act};
        for (int k = 0; k < 4; ++k)
            if (acts[k]) {
                acts[k]->setEnabled(true);
                if (k > 0) acts[k]->setText(stoptexts_[k - 1]);
            }
        if (mainwindow->dumpcheck) {
            mainwindow->dumpcheck->setEnabled(true);
            mainwindow->dumpcheck->setChecked(false);
        }
    }
}

// Nothing is held while the Stop menu is open: its entries write only the thread's atomic words.
void PageStack::exitstopmenu() {}

void PageStack::stoprequest(int code) {
    PDEThread* t = solver(currentjob());
    if (!t || !(t->run_kind() & kind_parsed)) return;
    t->dump_restart.store(dump_ticked() ? 1 : 0);
    t->set_stop_code(code);
}

void PageStack::stop1button() { stoprequest(stopcodes_[0]); }
void PageStack::stop2button() { stoprequest(stopcodes_[1]); }
void PageStack::stop3button() { stoprequest(stopcodes_[2]); }

void PageStack::stop0button() {
    PageJob* job = currentjob();
    if (job && job->viewpage && job->viewpage->thread()) {
        ViewThread* v = job->viewpage->thread();
        if (!v->reading()) return;
        QString text = QString("Stop Reading %1?").arg(QString::fromStdString(job->viewpage->basename));
        if (QMessageBox::question(this, "Interrupt", text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
            QMessageBox::Yes)
            v->interrupt_word().store(4);
        return;
    }
    PDEThread* t = solver(job);
    if (!t) return;
    int s = t->state();
    if (s == RUN_IDLE || s == RUN_DONE || s == RUN_CLOSE || s == RUN_EXIT) return;
    QString text = QString("Halt %1?").arg(QString::fromStdString(job->problempage->basename));
    if (QMessageBox::question(this, "Interrupt", text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    t->dump_restart.store(dump_ticked() ? 1 : 0);
    // A batch master passes the halt to its running slave.
    t->request(4);
}

void PageStack::pausebutton() {
    PageJob* job = currentjob();
    if (job && job->viewpage && job->viewpage->thread()) {
        ViewThread* v = job->viewpage->thread();
        if (!v->reading()) return;
        v->interrupt_word().store(1);
        QMessageBox box(QMessageBox::Warning, "Pause",
                        QString("Pause %1\nContinue?").arg(QString::fromStdString(job->viewpage->basename)),
                        QMessageBox::NoButton, this);
        QPushButton* go = box.addButton("Continue", QMessageBox::AcceptRole);
        QPushButton* halt = box.addButton("Halt", QMessageBox::RejectRole);
        box.setDefaultButton(go);
        box.setEscapeButton(go);
        box.exec();
        if (currentviewthread() == v) v->interrupt_word().store(box.clickedButton() == halt ? 4 : 0);
        return;
    }
    PDEThread* t = solver(job);
    if (!busy(t)) return;
    t->interrupt_word().store(1);
    QMessageBox box(QMessageBox::Warning, "Pause",
                    QString("Pause %1\nContinue?").arg(QString::fromStdString(job->problempage->basename)),
                    QMessageBox::NoButton, this);
    QPushButton* go = box.addButton("Continue", QMessageBox::AcceptRole);
    QPushButton* edit = box.addButton("Edit", QMessageBox::RejectRole);
    box.setDefaultButton(go);
    box.setEscapeButton(edit);
    box.exec();
    // The job may have closed while the question was open.
    bool alive = false;
    for (PageJob* j = head_; j; j = j->next) alive = alive || j == job;
    if (!alive || solver(job) != t) return;
    t->interrupt_word().store(box.clickedButton() == go ? 0 : 4);
}

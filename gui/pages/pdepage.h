// The problem page of a run job.
//
// It owns the job's solver thread and the thread's run host, knows the job's
// editor page, starts runs, asks the questions that come before the job
// may close, and shows a script error in the editor.  Layout (W, H the
// page's size, S the side width): status column 0,0,S,H-S; mesh frame
// 0,H-S,S,S; plot panel S,0,W-S,H; bottom panel S,H,W-S,0.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "gui/pages/guipage.h"

class PDEThread;
class EditPage;
class window_run_host;

class PDEPage : public GUIPage {
    Q_OBJECT
public:
    // The page of a run job for the script: makes the run host and the solver
    // thread (which starts and waits idle for a command); with a master the
    // thread is a slave of the master's batch list.
    PDEPage(PageJob* job, const std::string& script, PDEThread* master = nullptr);
    // Ends and destroys the solver thread (a close request when it still runs), then the host.
    ~PDEPage() override;

    PDEThread* thread() const { return thread_.get(); }
    window_run_host* host() const { return host_.get(); }

    // Starts a run of the idle thread (domain: a domain review).
    void runjob(bool domain);
    // True when the page may close as far as the script is concerned:
    // unmodified, or saved or not saved as the user answers.
    bool checksave();
    // True when the run job may close: a busy run is interrupted when the
    // user agrees; an idle one may close once its script is settled.
    bool mayclose();
    // Asks the solver thread to close; the job is destroyed when it has ended.
    void requestclose();
    // Shows the error in the editor that holds its file and warns.
    void GUIcatch_parserror(const textloc& where, const std::string& message) override;

    bool batchslave = false;     // the job is a slave of a batch list
    EditPage* editor = nullptr;  // the job's editor page (not owned)
    int saved_interrupt = 0;     // the interrupt word before a close-all paused the run

protected:
    void resizeEvent(QResizeEvent* e) override;
    // The rotate window's showing and hiding lay the page out again.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Places the side panel, the mesh frame and the plot panel; the side
    // panel ends where the rotate window starts while that is shown.
    void layoutpage();

    std::unique_ptr<window_run_host> host_;
    std::unique_ptr<PDEThread> thread_;
};

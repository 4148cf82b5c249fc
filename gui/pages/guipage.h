// The pages of the job stack: the common frame of problem and view pages.
//
// A page fills the stack's page area while its job's tab is current: a
// status column on the left (150 pixels wide), the plot panel on the right
// and a bottom panel below it (given no height).  GUIPage holds those three
// and the parts of the job's file name; PDEPage (a run job's problem page)
// and ViewPage (a view job's page) place them by their own layouts.  The
// status column reads the page's status records (pagerecords.h) on a timer
// and shows the report lines, the worker count and the progress phase.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text/textloc.h"

struct PageJob;
class page_records;

// The status column of a page: report lines, worker count and progress.
class StatusColumn : public QFrame {
    Q_OBJECT
public:
    // A column showing the records (which outlive it).
    StatusColumn(QWidget* parent, const page_records* records);
    // The texts of the report lines now shown, "label value" each.
    QStringList lines() const;
    // The progress phase now shown and its bar.
    QString progresslabel() const { return phase_->text(); }
    QProgressBar* progressbar() const { return bar_; }

public slots:
    // Reads the records and shows them when they have changed.
    void refresh();

private:
    const page_records* records_;
    std::uint64_t shown_ = ~std::uint64_t(0);
    QLabel* lines_;
    QLabel* phase_;
    QProgressBar* bar_;
    QTimer timer_;
};

// The plot panel of a page: one frame per pane with its caption.
class PlotPanelFrame : public QFrame {
    Q_OBJECT
public:
    PlotPanelFrame(QWidget* parent, const page_records* records);
    // The captions now shown.
    QStringList captions() const;

public slots:
    void refresh();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void place();

    const page_records* records_;
    std::uint64_t shown_ = ~std::uint64_t(0);
    std::vector<QLabel*> panes_;
    QTimer timer_;
};

class GUIPage : public QFrame {
    Q_OBJECT
public:
    // A page of the job for the file, child of the stack's page area; its
    // panels show the records given (null: an empty column).
    GUIPage(PageJob* job, const std::string& file, const page_records* records);
    ~GUIPage() override;

    // Shows a script error (problem pages).
    virtual void GUIcatch_parserror(const textloc& where, const std::string& message);

    int sidewidth = 150;       // width of the status column
    int bottomheight = 0;      // height of the bottom panel
    int tabid = -1;            // the job's tab identifier
    bool meshpane = false;     // the plot panel puts a mesh pane into the mesh frame
    bool rotation = false;     // the panes may open the rotate window
    PageJob* job = nullptr;
    PlotPanelFrame* plotpanel = nullptr;
    StatusColumn* sidepanel = nullptr;
    QFrame* bottompanel = nullptr;
    QFrame* meshframe = nullptr;
    std::string fullname, folder, basename, extension;

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

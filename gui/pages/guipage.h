// The pages of the job stack: the common frame of problem and view pages.
//
// A page fills the stack's page area while its job's tab is current: the
// status panel on the left (150 pixels wide), the plot panel on the right
// and a bottom panel below it (given no height).  GUIPage holds those three,
// the mesh frame of a problem page (where the plot panel puts its mesh
// pane) and the parts of the job's file name; PDEPage (a run job's problem
// page) and ViewPage (a view job's page) place them by their own layouts.
#pragma once

#include <QFrame>
#include <string>

#include "base/text/textloc.h"

struct PageJob;
class SidePanel;
class PDEPanel;

class GUIPage : public QFrame {
    Q_OBJECT
public:
    // A page of the job for the file, child of the stack's page area; with
    // meshframe the page has a mesh frame for the plot panel's mesh pane.
    GUIPage(PageJob* job, const std::string& file, bool meshframe);
    ~GUIPage() override;

    // Shows a script error (problem pages).
    virtual void GUIcatch_parserror(const textloc& where, const std::string& message);

    int sidewidth = 150;       // width of the status panel
    int bottomheight = 0;      // height of the bottom panel
    int tabid = -1;            // the job's tab identifier
    bool meshpane = false;     // the plot panel puts a mesh pane into the mesh frame
    bool rotation = false;     // the panes may open the rotate window
    PageJob* job = nullptr;
    SidePanel* sidepanel = nullptr;
    PDEPanel* plotpanel = nullptr;
    QFrame* bottompanel = nullptr;
    QFrame* meshframe = nullptr;
    std::string fullname, folder, basename, extension;

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

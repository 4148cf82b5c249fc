// The common frame of problem and view pages.
#include "gui/pages/guipage.h"

#include <QMouseEvent>

#include "gui/jobs/pagestack.h"
#include "gui/panes/pdepanel.h"
#include "gui/status/sidepanel.h"
#include "gui/window/about.h"
#include "gui/window/bottompanel.h"

// Builds what problem and view pages have in common: the parts of the file's name, the side, plot
// and bottom panels, and a mesh frame when asked for. The mesh frame is made before the plot
// panel, which receives its pointer, null on a page without a mesh. The destructor takes the
// panels down in a fixed order.
GUIPage::GUIPage(PageJob* j, const std::string& file, bool withmesh)
    : QFrame(pagestack ? static_cast<QWidget*>(pagestack->pagearea()) : nullptr), tabid(j ? j->tabid : -1), job(j) {
    setObjectName(QString::fromStdString(file));
    fullname = file;
    auto slash = file.rfind('/');
    folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
    auto dot = leaf.rfind('.');
    // The last dot splits the name: "/a/heat.v2.pde" gives folder "/a/", basename "heat.v2" and
    // extension ".pde". A leading dot belongs to the name, so ".rc" keeps an empty extension.
    basename = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
    extension = dot == std::string::npos || dot == 0 ? "" : leaf.substr(dot);
    // Inside the area's frame, as the job stack fits its pages.
    if (auto* area = qobject_cast<QFrame*>(parentWidget())) setGeometry(area->contentsRect());
    else if (QWidget* other = parentWidget()) setGeometry(0, 0, other->width(), other->height());
    meshpane = rotation = withmesh;
    if (withmesh) {
        meshframe = new QFrame(this);
        meshframe->setObjectName("MeshFrame");
        meshframe->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    }
    sidepanel = new SidePanel(this, parentWidget(), QString::fromStdString(basename));
    plotpanel = new PDEPanel(this, meshframe, sidewidth);
    plotpanel->setObjectName("PDEPanel");
    bottompanel = new BottomPanel(this, "BottomPanel");
}

// The mesh frame is not deleted here; as a child widget it goes with the QFrame base.
GUIPage::~GUIPage() {
    // The plot panel goes first: its mesh pane lives in the mesh frame.
    delete plotpanel;
    delete sidepanel;
    delete bottompanel;
}

void GUIPage::GUIcatch_parserror(const textloc&, const std::string&) {}

void GUIPage::mousePressEvent(QMouseEvent* e) {
    if (about) about->hide();
    QFrame::mousePressEvent(e);
}

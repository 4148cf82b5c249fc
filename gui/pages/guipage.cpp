// The common frame of problem and view pages and their plot panel.
#include "gui/pages/guipage.h"
#include <QMouseEvent>
#include <QResizeEvent>
#include "gui/jobs/pagestack.h"
#include "gui/pages/pagerecords.h"
#include "gui/status/sidepanel.h"

PlotPanelFrame::PlotPanelFrame(QWidget* parent, const page_records* records) : QFrame(parent), records_(records) {
    setObjectName("PDEPanel");
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    connect(&timer_, &QTimer::timeout, this, &PlotPanelFrame::refresh);
    timer_.start(200);
}

QStringList PlotPanelFrame::captions() const {
    QStringList out;
    for (QLabel* l : panes_) out << l->text();
    return out;
}

void PlotPanelFrame::refresh() {
    if (!records_ || records_->serial() == shown_) return;
    page_records::snapshot s = records_->read();
    shown_ = s.serial;
    while (int(panes_.size()) > s.panes) {
        delete panes_.back();
        panes_.pop_back();
    }
    while (int(panes_.size()) < s.panes) {
        auto* l = new QLabel(this);
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
        l->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        l->show();
        panes_.push_back(l);
    }
    for (std::size_t k = 0; k < panes_.size(); ++k)
        panes_[k]->setText(k < s.captions.size() ? QString::fromStdString(s.captions[k]) : QString());
    place();
}

void PlotPanelFrame::place() {
    int n = int(panes_.size());
    if (n == 0) return;
    int cols = 1;
    while (cols * cols < n) ++cols;
    int rows = (n + cols - 1) / cols;
    int w = width() / cols, h = height() / rows;
    for (int k = 0; k < n; ++k) panes_[std::size_t(k)]->setGeometry((k % cols) * w, (k / cols) * h, w, h);
}

void PlotPanelFrame::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    place();
}

GUIPage::GUIPage(PageJob* j, const std::string& file, const page_records* records)
    : QFrame(pagestack ? static_cast<QWidget*>(pagestack->pagearea()) : nullptr), tabid(j ? j->tabid : -1), job(j) {
    setObjectName(QString::fromStdString(file));
    fullname = file;
    auto slash = file.rfind('/');
    folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
    auto dot = leaf.rfind('.');
    basename = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
    extension = dot == std::string::npos || dot == 0 ? "" : leaf.substr(dot);
    if (QWidget* area = parentWidget()) setGeometry(0, 0, area->width(), area->height());
    sidepanel = new SidePanel(this, parentWidget(), QString::fromStdString(basename));
    plotpanel = new PlotPanelFrame(this, records);
    bottompanel = new QFrame(this);
    bottompanel->setObjectName("BottomPanel");
}

GUIPage::~GUIPage() = default;

void GUIPage::GUIcatch_parserror(const textloc&, const std::string&) {}

void GUIPage::mousePressEvent(QMouseEvent* e) { QFrame::mousePressEvent(e); }

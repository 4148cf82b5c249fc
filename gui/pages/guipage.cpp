// The common frame of problem and view pages, its status column and plot panel.
#include "gui/pages/guipage.h"
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include "gui/jobs/pagestack.h"
#include "gui/pages/pagerecords.h"

StatusColumn::StatusColumn(QWidget* parent, const page_records* records) : QFrame(parent), records_(records) {
    setObjectName("SidePanel");
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    lines_ = new QLabel(this);
    lines_->setObjectName("ReportLines");
    lines_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lines_->setTextFormat(Qt::PlainText);
    phase_ = new QLabel(this);
    phase_->setObjectName("ProgressLabel");
    bar_ = new QProgressBar(this);
    bar_->setObjectName("ProgressBar");
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    box->addWidget(lines_, 1);
    box->addWidget(phase_);
    box->addWidget(bar_);
    connect(&timer_, &QTimer::timeout, this, &StatusColumn::refresh);
    timer_.start(100);
}

QStringList StatusColumn::lines() const { return lines_->text().split('\n', Qt::SkipEmptyParts); }

void StatusColumn::refresh() {
    if (!records_ || records_->serial() == shown_) return;
    page_records::snapshot s = records_->read();
    shown_ = s.serial;
    QStringList text;
    for (const auto& l : s.lines)
        text << (QString::fromStdString(l.label) + (l.value.empty() ? "" : " " + QString::fromStdString(l.value)));
    if (s.threads > 0) text << QString("Threads %1").arg(s.threads);
    lines_->setText(text.join('\n'));
    phase_->setText(QString::fromStdString(s.progress_label));
    bar_->setRange(0, s.progress_steps > 0 ? s.progress_steps : 1);
    bar_->setValue(std::min(s.progress_count, bar_->maximum()));
}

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
    sidepanel = new StatusColumn(this, records);
    plotpanel = new PlotPanelFrame(this, records);
    bottompanel = new QFrame(this);
    bottompanel->setObjectName("BottomPanel");
}

GUIPage::~GUIPage() = default;

void GUIPage::GUIcatch_parserror(const textloc&, const std::string&) {}

void GUIPage::mousePressEvent(QMouseEvent* e) { QFrame::mousePressEvent(e); }

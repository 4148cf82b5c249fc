// The job tab stack.
#include "gui/jobs/pagestack.h"

#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

PageStack* pagestack = nullptr;

PageBar::PageBar(QWidget* parent) : QTabBar(parent) {}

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
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    bar_ = new PageBar(this);
    area_ = new QFrame(this);
    area_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    area_->setLineWidth(2);
    box->addWidget(bar_);
    box->addWidget(area_, 1);
}

PageStack::~PageStack() {
    if (pagestack == this) pagestack = nullptr;
}

PageJob* PageStack::GUIcreatejob(const std::string&, int, PDEThread*, bool) { return nullptr; }
void PageStack::GUIclosejob(PageJob*) {}
bool PageStack::closealljobs() { return true; }
void PageStack::GUIhidetab(PageJob*) {}
void PageStack::GUIeditmode(PageJob*, int) {}
void PageStack::GUIsettabicon(PageJob*, bool) {}
void PageStack::editmode(PageJob*, int) {}
void PageStack::settabicon(PageJob*, bool) {}
void PageStack::closejob(PageJob*, void*) {}
void PageStack::exitall() {}
int PageStack::countjobs() const {
    int n = 0;
    for (PageJob* j = head_; j; j = j->next) ++n;
    return n;
}
PageJob* PageStack::findjob(int tabid) const {
    for (PageJob* j = head_; j; j = j->next)
        if (j->tabid == tabid) return j;
    return nullptr;
}
PageJob* PageStack::findjobbyfile(const std::string&) const { return nullptr; }
PageJob* PageStack::currentjob() const {
    int index = bar_->currentIndex();
    return index < 0 ? nullptr : findjob(bar_->tabData(index).toInt());
}
void PageStack::showjob(PageJob*) {}
ViewThread* PageStack::currentviewthread() const { return nullptr; }

void PageStack::tabpopup(int) {}
void PageStack::pickjob(int) {}
void PageStack::closetab() {}
void PageStack::newfile() {}
void PageStack::openfile() {}
void PageStack::savefile() {}
void PageStack::saveasfile() {}
void PageStack::closefile() {}
void PageStack::runbutton() {}
void PageStack::domainbutton() {}
void PageStack::buildstopmenu() {}
void PageStack::exitstopmenu() {}
void PageStack::stop0button() {}
void PageStack::stop1button() {}
void PageStack::stop2button() {}
void PageStack::stop3button() {}
void PageStack::pausebutton() {}
void PageStack::modifybutton() {}
void PageStack::showbutton() {}
void PageStack::importdxf() {}
void PageStack::viewfile() {}
void PageStack::undobutton() {}
void PageStack::cutbutton() {}
void PageStack::copybutton() {}
void PageStack::pastebutton() {}
void PageStack::deletebutton() {}
void PageStack::findbutton() {}
void PageStack::printbutton() {}
void PageStack::fontbutton() {}
void PageStack::buildeditmenu() {}
void PageStack::buildviewmenu() {}
void PageStack::nextbutton() {}
void PageStack::backbutton() {}
void PageStack::endbutton() {}
void PageStack::selectbutton() {}
void PageStack::restartbutton() {}
void PageStack::moviebutton() {}
void PageStack::exmoviebutton() {}
void PageStack::framedelaybutton() {}
void PageStack::stopmoviebutton() {}
void PageStack::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }
